// SPDX-License-Identifier: MIT
#include "output/AgentCLIOutputFormat.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrook::output {
namespace {

// Only the four exact lowercase spellings parse. Changed case, a leading or trailing space, the
// long form "markdown", the empty text and unknown names all give nullopt rather than some default
// format.
TEST(AgentCLIOutputFormat, AcceptsExactlyTheFourRawValues) {
  struct Case {
    const char* text;
    std::optional<AgentCLIOutputFormat> expected;
  };
  const Case cases[] = {
      {"table", AgentCLIOutputFormat::table}, {"paths", AgentCLIOutputFormat::paths},
      {"json", AgentCLIOutputFormat::json},   {"md", AgentCLIOutputFormat::md},
      {"JSON", std::nullopt},                 {" json", std::nullopt},
      {"json ", std::nullopt},                {"markdown", std::nullopt},
      {"", std::nullopt},                     {"yaml", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputFormatFromRawValue(c.text), c.expected) << c.text;
  }
  std::string listed;
  // Joining each raw value with a trailing comma pins both the spelling and the order of
  // kAllOutputFormats, so a reordered list fails here as well as a misspelled one.
  for (const AgentCLIOutputFormat format : kAllOutputFormats) {
    listed += std::string(rawValue(format)) + ",";
  }
  EXPECT_EQ(listed, "table,paths,json,md,");
}

}  // namespace
}  // namespace nimbrook::output
