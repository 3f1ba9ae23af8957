// SPDX-License-Identifier: MIT
#include "commands/CommandTable.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::commands {
namespace {

std::vector<std::string> subcommandNames(const CLI::App& root) {
  std::vector<std::string> names;
  for (const CLI::App* subcommand : root.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(subcommand->get_name());
  }
  return names;
}

// A start declares only the subcommands its command line names, so the name
// each one is looked up by must be the name its declaration gives it.
TEST(CommandTable, EachSubcommandIsDeclaredAloneUnderItsOwnName) {
  CLI::App whole{"nimbrook", "nimbrook"};
  configureRootCommand(whole);
  const std::vector<std::string> names = subcommandNames(whole);
  ASSERT_EQ(names.size(), 20u);
  for (const std::string& name : names) {
    CLI::App alone{"nimbrook", "nimbrook"};
    configureRootCommand(alone, [&name](std::string_view candidate) { return candidate == name; });
    EXPECT_EQ(subcommandNames(alone), std::vector<std::string>{name});
  }
  CLI::App none{"nimbrook", "nimbrook"};
  configureRootCommand(none, [](std::string_view) { return false; });
  EXPECT_TRUE(subcommandNames(none).empty());
}

}  // namespace
}  // namespace nimbrook::commands
