// SPDX-License-Identifier: MIT
#include "commands/AgentCLIVerbGuard.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/CommonOptions.hpp"
#include "state/AgentCLIError.hpp"

#include <gtest/gtest.h>

namespace nimbrook::commands {
namespace {

using state::AgentCLIError;
using state::AgentCLIExitCode;

// Runs the check and returns the AgentCLIError it throws, or nullopt if it returns normally. Any
// other exception type escapes and fails the test. EXPECT_EQ on the result relies on AgentCLIError
// supporting ==.
template <typename Check>
std::optional<AgentCLIError> failureOf(Check check) {
  try {
    check();
  } catch (const AgentCLIError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(AgentCLIVerbGuard, ListCommandsAcceptOnlyListAndLs) {
  // No verb, "list" and "ls" are all accepted. The command name passed in is used only in the
  // error message.
  for (const std::optional<std::string>& verb : {std::optional<std::string>{}, std::optional<std::string>{"list"},
                                                 std::optional<std::string>{"ls"}}) {
    EXPECT_FALSE(failureOf([&] { AgentCLIVerbGuard::checkListCommand(verb, "views"); }));
  }
  // The rejected verb is quoted, and the command name appears between backticks.
  EXPECT_EQ(failureOf([] { AgentCLIVerbGuard::checkListCommand("show", "workspaces"); }),
            AgentCLIError(AgentCLIExitCode::usage,
                          "Unexpected argument 'show'. `nimbrook workspaces` lists on its own; the only accepted "
                          "verbs are: list, ls."));
  // Matching is case-sensitive: "LIST" is rejected.
  EXPECT_TRUE(failureOf([] { AgentCLIVerbGuard::checkListCommand("LIST", "views"); }));
}

TEST(AgentCLIVerbGuard, BriefRejectsEveryVerb) {
  // Omitting the verb is the only accepted form. Any verb, including "list", is a usage error that
  // points to `nimbrook views`.
  EXPECT_FALSE(failureOf([] { AgentCLIVerbGuard::rejectBriefVerb(std::nullopt); }));
  EXPECT_EQ(failureOf([] { AgentCLIVerbGuard::rejectBriefVerb("list"); }),
            AgentCLIError(AgentCLIExitCode::usage,
                          "`nimbrook brief` renders a single Agent Brief; briefs are not stored, so there is no "
                          "`brief list`. To list saved views, use `nimbrook views`."));
}

// The default format is table. jsonErrors is true only for the exact lower-case "json". For
// "JSON", outputFormat throws while jsonErrors just returns false, so the resulting usage error is
// printed as text.
TEST(CommonOptions, OutputFormatIsExactAndListsTheValidFormats) {
  CommonOptions options;
  EXPECT_EQ(options.outputFormat(), output::AgentCLIOutputFormat::table);
  EXPECT_FALSE(options.jsonErrors());
  options.format = "md";
  EXPECT_EQ(options.outputFormat(), output::AgentCLIOutputFormat::md);
  options.format = "json";
  EXPECT_TRUE(options.jsonErrors());
  options.format = "JSON";
  EXPECT_FALSE(options.jsonErrors());
  EXPECT_EQ(failureOf([&] { options.outputFormat(); }),
            AgentCLIError(AgentCLIExitCode::usage, "Unknown format 'JSON'. Valid formats: table, paths, json, md."));
}

TEST(CommandLineSupport, IntegersAreReadInBaseTen) {
  // Leading zeros are decimal, not octal, and one optional sign is allowed. INT64_MAX is accepted,
  // and one more overflows to nullopt. Blanks, hex, exponents and decimal points are all rejected.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},          {"010", 10},          {"+7", 7},          {"-12", -12},
      {"-0", 0},         {"9223372036854775807", INT64_MAX},       {"9223372036854775808", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt},
      {"0x10", std::nullopt}, {"1e3", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseBase10Integer(text), expected) << text;
  }
}

}  // namespace
}  // namespace nimbrook::commands
