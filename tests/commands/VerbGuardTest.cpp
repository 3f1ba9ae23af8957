// SPDX-License-Identifier: MIT
#include "commands/VerbGuard.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/CommonOptions.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

namespace nimbrook::commands {
namespace {

using state::CommandError;
using state::ExitCode;

// Returns the CommandError the check throws, or nullopt if it completes. Exceptions of other types
// propagate and fail the test.
template <typename Check>
std::optional<CommandError> failureOf(Check check) {
  try {
    check();
  } catch (const CommandError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(VerbGuard, ListCommandsAcceptOnlyListAndLs) {
  // An absent verb and the two list verbs pass. The name "views" matters only when building an
  // error.
  for (const std::optional<std::string>& verb :
       {std::optional<std::string>{}, std::optional<std::string>{"list"}, std::optional<std::string>{"ls"}}) {
    EXPECT_FALSE(failureOf([&] { VerbGuard::checkListCommand(verb, "views"); }));
  }
  // The message quotes the rejected verb and names the command between backticks.
  EXPECT_EQ(failureOf([] { VerbGuard::checkListCommand("show", "workspaces"); }),
            CommandError(ExitCode::usage,
                         "Unexpected argument 'show'. `nimbrook workspaces` lists on its own; the only accepted "
                         "verbs are: list, ls."));
  // Case-sensitive: "LIST" is not one of the accepted verbs.
  EXPECT_TRUE(failureOf([] { VerbGuard::checkListCommand("LIST", "views"); }));
}

TEST(VerbGuard, BriefRejectsEveryVerb) {
  // Brief accepts only an absent verb. Even "list" is a usage error that points to `nimbrook
  // views`.
  EXPECT_FALSE(failureOf([] { VerbGuard::rejectBriefVerb(std::nullopt); }));
  EXPECT_EQ(failureOf([] { VerbGuard::rejectBriefVerb("list"); }),
            CommandError(ExitCode::usage,
                         "`nimbrook brief` renders a single Agent Brief; briefs are not stored, so there is no "
                         "`brief list`. To list saved views, use `nimbrook views`."));
}

TEST(CommonOptions, OutputFormatIsExactAndListsTheValidFormats) {
  CommonOptions options;
  // With no format set, the output is a table and errors are not written as JSON.
  EXPECT_EQ(options.outputFormat(), output::OutputFormat::table);
  EXPECT_FALSE(options.jsonErrors());
  options.format = "md";
  EXPECT_EQ(options.outputFormat(), output::OutputFormat::md);
  options.format = "json";
  EXPECT_TRUE(options.jsonErrors());
  // jsonErrors compares exactly, so "JSON" does not enable it. outputFormat then rejects the
  // value, and the message lists the four valid names.
  options.format = "JSON";
  EXPECT_FALSE(options.jsonErrors());
  EXPECT_EQ(failureOf([&] { options.outputFormat(); }),
            CommandError(ExitCode::usage, "Unknown format 'JSON'. Valid formats: table, paths, json, md."));
}

TEST(CommandLineSupport, IntegersAreReadInBaseTen) {
  // Parsing is strict base ten: leading zeros stay decimal and a single sign is allowed. Any
  // surrounding blank, second sign, hex prefix, exponent or fraction gives nullopt. The value just
  // past INT64_MAX also gives nullopt instead of wrapping.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"010", 10},
      {"+7", 7},
      {"-12", -12},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseBase10Integer(text), expected) << text;
  }
}

}  // namespace
}  // namespace nimbrook::commands
