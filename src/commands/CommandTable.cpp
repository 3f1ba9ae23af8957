// SPDX-License-Identifier: MIT
#include "commands/CommandTable.hpp"

#include "commands/BriefCommand.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/CommentsCommand.hpp"
#include "commands/ContextBatchCommand.hpp"
#include "commands/ContextCommand.hpp"
#include "commands/FieldsCommand.hpp"
#include "commands/GraphCommand.hpp"
#include "commands/LinkCommand.hpp"
#include "commands/LintCommand.hpp"
#include "commands/MCPCommand.hpp"
#include "commands/OpenCommand.hpp"
#include "commands/PathCommand.hpp"
#include "commands/ProjectsCommand.hpp"
#include "commands/QueryCommand.hpp"
#include "commands/RefsCommand.hpp"
#include "commands/ScopeCommand.hpp"
#include "commands/SearchCommand.hpp"
#include "commands/SourceUnitsCommand.hpp"
#include "commands/ViewCommand.hpp"
#include "commands/ViewsCommand.hpp"
#include "commands/WorkspacesCommand.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

namespace nimbrook::commands {

namespace {

constexpr const char* kAbstract =
    "Local-first Nimbrook context for terminal agents: consume, create, and update smart views, query "
    "frontmatter, and copy Agent Briefs from the workspace you are standing in.";

// The subcommands of the root command, in the order of the help listing,
// each with the function that declares it (its options, nested subcommands
// and callback) on the root.
struct Subcommand {
  std::string_view name;
  void (*declare)(CLI::App& root);
};

constexpr std::array kSubcommands{
    Subcommand{"workspaces", registerWorkspacesCommand},
    Subcommand{"projects", registerProjectsCommand},
    Subcommand{"views", registerViewsCommand},
    Subcommand{"view", registerViewCommand},
    Subcommand{"query", registerQueryCommand},
    Subcommand{"search", registerSearchCommand},
    Subcommand{"scope", registerScopeCommand},
    Subcommand{"brief", registerBriefCommand},
    Subcommand{"open", registerOpenCommand},
    Subcommand{"link", registerLinkCommand},
    Subcommand{"fields", registerFieldsCommand},
    Subcommand{"lint", registerLintCommand},
    Subcommand{"refs", registerRefsCommand},
    Subcommand{"graph", registerGraphCommand},
    Subcommand{"path", registerPathCommand},
    Subcommand{"context", registerContextCommand},
    Subcommand{"context-batch", registerContextBatchCommand},
    Subcommand{"units", registerSourceUnitsCommand},
    Subcommand{"comments", registerCommentsCommand},
    Subcommand{"mcp", registerMCPCommand},
};

// CLI11's usage line shows a hidden positional (the redundant list verbs)
// as "[]"; it has no name to show, so it is left out.
class NimbrookFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    for (std::size_t at = usage.find(" []"); at != std::string::npos; at = usage.find(" []")) {
      usage.erase(at, 3);
    }
    return usage;
  }
};

// The command whose help a parse failure should point to: the deepest
// subcommand the parser had reached.
std::string commandPath(const CLI::App& root) {
  std::string path = root.get_name();
  const CLI::App* current = &root;
  while (true) {
    const auto selected = current->get_subcommands();
    if (selected.empty()) {
      return path;
    }
    current = selected.front();
    path += " " + current->get_name();
  }
}

}  // namespace

void configureRootCommand(CLI::App& root, const std::function<bool(std::string_view name)>& declares) {
  // An option given twice keeps its last value, and only one subcommand may
  // follow the root: a second command word is an error, not a second command.
  // A flag takes no value: "--count=false" is refused, never read as false.
  root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
  root.require_subcommand(0, 1);
  root.set_version_flag("--version", kVersion, "Show the version.");
  root.formatter(std::make_shared<NimbrookFormatter>());
  for (const Subcommand& subcommand : kSubcommands) {
    if (declares(subcommand.name)) {
      subcommand.declare(root);
    }
  }
}

void configureRootCommand(CLI::App& root) {
  configureRootCommand(root, [](std::string_view) { return true; });
}

int runMain(int argc, char** argv) {
  // Declaring every subcommand with all its options is most of the work of
  // a process start. The parser selects a subcommand only by its exact name,
  // so only the subcommands named by some word of the command line are
  // declared; the others could not be selected, and no message of the parser
  // names them. Only the root's own help lists them all: it is taken from a
  // root with every subcommand declared.
  const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + std::max(argc, 0));
  CLI::App root{kAbstract, "nimbrook"};
  configureRootCommand(
      root, [&words](std::string_view name) { return std::find(words.begin(), words.end(), name) != words.end(); });
  const auto help = [&root](CLI::AppFormatMode mode) {
    if (!root.get_subcommands().empty()) {
      return root.help("", mode);  // the help of the selected subcommand
    }
    CLI::App whole{kAbstract, "nimbrook"};
    configureRootCommand(whole);
    return whole.help("", mode);
  };

  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << help(CLI::AppFormatMode::Normal);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << help(CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& error) {
    writeStandardError(std::string("Error: ") + error.what() + "\nSee '" + commandPath(root) +
                       " --help' for more information.\n");
    return 64;
  } catch (const std::exception& error) {
    // Command bodies run inside the runtime and end the process there; this
    // only catches a command that lets an error escape its own handling.
    std::cout.flush();
    writeStandardError(std::string("nimbrook: ") + error.what() + "\n");
    return 2;
  }
  // Every leaf command ends the process in its callback; getting here means
  // no subcommand was given (or a command group without a default one).
  std::cout << help(CLI::AppFormatMode::Normal);
  return 0;
}

}  // namespace nimbrook::commands
