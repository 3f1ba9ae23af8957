// SPDX-License-Identifier: MIT
#include "support/CliRunner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

// A flag takes no value: "--count=false" must be refused by the parser, not
// run as a query with the flag read as false (or "yes" read as true).
TEST(FlagValues, AnAttachedValueIsAParseError) {
  struct Case {
    std::vector<std::string> args;
    std::string flag;
  };
  const std::vector<Case> cases = {
      {{"query", "--where", "a = b", "--count=false"}, "count"},
      {{"query", "--where", "a = b", "--count=yes"}, "count"},
      {{"query", "--where", "a = b", "--any=0"}, "any"},
      {{"query", "--body-contains", "a", "--exact=false"}, "exact"},
      {{"query", "--where", "a = b", "--no-links=no"}, "no-links"},
      {{"query", "--where", "a = b", "--fail-on-empty=false"}, "fail-on-empty"},
      {{"query", "--where", "a = b", "--no-cache=false"}, "no-cache"},
      {{"view", "results", "Inbox", "--count=false"}, "count"},
      {{"view", "create", "--name", "X", "--where", "a = b", "--pin=false"}, "pin"},
      {{"projects", "add", "00000000-0000-0000-0000-000000000000", "a.md", "--reassign=false"}, "reassign"},
  };
  for (const Case& c : cases) {
    const testing::CliResult result = testing::CliRunner().run(c.args);
    EXPECT_EQ(64, result.exitCode) << c.args.back();
    EXPECT_EQ(0u, result.err.rfind("Error: ", 0)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.flag)) << result.err;
    EXPECT_EQ("", result.out) << c.args.back();
  }
}

// The bare flag still parses: the run gets past the parser (here to the
// missing data folder), so exit 64 above comes from the attached value.
TEST(FlagValues, TheBareFlagStillParses) {
  testing::CliRunner cli;
  cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", "/nonexistent-nimbrook-data");
  const testing::CliResult result = cli.run({"query", "--where", "a = b", "--count"});
  EXPECT_NE(64, result.exitCode) << result.err;
  EXPECT_EQ(std::string::npos, result.err.find("Error: ")) << result.err;
}

}  // namespace
}  // namespace nimbrook::cli
