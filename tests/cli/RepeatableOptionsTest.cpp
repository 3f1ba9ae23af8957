// SPDX-License-Identifier: MIT
#include "support/CliRunner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

// A repeatable option takes one value per occurrence: a stray word after it
// must be refused by the parser, not read as a second rule or phrase.
TEST(RepeatableOptions, AStrayWordIsAParseError) {
  const std::vector<std::vector<std::string>> cases = {
      {"query", "--where", "status = done", "stray"},
      {"query", "--body-contains", "a", "stray"},
      {"view", "results", "Inbox", "--body-contains", "a", "stray"},
      {"view", "create", "--name", "X", "--where", "status = done", "stray"},
      {"view", "update", "X", "--and", "status = done", "stray"},
  };
  for (const auto& args : cases) {
    const testing::CliResult result = testing::CliRunner().run(args);
    EXPECT_EQ(64, result.exitCode) << args.front() << " " << args.back();
    EXPECT_NE(std::string::npos, result.err.find("stray")) << result.err;
    EXPECT_EQ("", result.out);
  }
}

}  // namespace
}  // namespace nimbrook::cli
