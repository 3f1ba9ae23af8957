// SPDX-License-Identifier: MIT
#include "output/OutputFormat.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrook::output {
namespace {

// Checks that parsing a raw format name accepts only the four exact lowercase spellings. Changed
// case, surrounding spaces, longer names, other names and the empty string all give no value. It
// also checks that kAllOutputFormats lists the formats as table, paths, json, md.
TEST(OutputFormat, AcceptsExactlyTheFourRawValues) {
  struct Case {
    const char* text;
    std::optional<OutputFormat> expected;
  };
  const Case cases[] = {
      {"table", OutputFormat::table}, {"paths", OutputFormat::paths}, {"json", OutputFormat::json},
      {"md", OutputFormat::md},       {"JSON", std::nullopt},         {" json", std::nullopt},
      {"json ", std::nullopt},        {"markdown", std::nullopt},     {"", std::nullopt},
      {"yaml", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputFormatFromRawValue(c.text), c.expected) << c.text;
  }
  std::string listed;
  for (const OutputFormat format : kAllOutputFormats) {
    // A comma follows every name, so the expected string needs no special case for the last entry.
    listed += std::string(rawValue(format)) + ",";
  }
  EXPECT_EQ(listed, "table,paths,json,md,");
}

}  // namespace
}  // namespace nimbrook::output
