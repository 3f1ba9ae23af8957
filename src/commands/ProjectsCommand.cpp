// SPDX-License-Identifier: MIT
#include "commands/ProjectsCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "output/ProjectOutput.hpp"
#include "projects/ProjectAccess.hpp"
#include "state/CommandError.hpp"

#include <CLI/CLI.hpp>

#include <limits>
#include <memory>

namespace nimbrook::commands {

namespace {

using projects::ProjectGroupMutation;
using state::CommandError;
using state::ExitCode;

// The group's help summary; the subcommands are added without descriptions.
constexpr const char* kAbstract = "Read or change virtual project organization without editing documents.";
// Used only on the writing path; `list` and `show` do not check for the paths format here.
constexpr const char* kPathsRefused = "Projects support json, table, or md output.";

// The second argument to `writeStandardOutput` is true only for JSON output.
void printResult(const records::ProjectsResult& result, output::OutputFormat format) {
  writeStandardOutput(output::ProjectOutput::render(result, format) + '\n', format == output::OutputFormat::json);
}

// Parses in input order and keeps duplicates. The first invalid id throws out of `requireUUID`,
// and no later text is parsed.
std::vector<std::string> parseProjectUUIDs(const std::vector<std::string>& texts) {
  std::vector<std::string> uuids;
  uuids.reserve(texts.size());
  for (const auto& text : texts) {
    uuids.push_back(parseProjectUUID(text));
  }
  return uuids;
}

// Declares a writing subcommand: `declare` adds its own arguments, `build`
// turns the parsed arguments into the mutation.
void addWriter(CLI::App& group, const std::string& name,
               const std::function<void(CLI::App&, ProjectMutationOptions&)>& declare,
               const std::function<ProjectGroupMutation(const ProjectMutationOptions&)>& build) {
  // Each writer gets its own options object, kept alive by the callback's capture, so sibling
  // subcommands never share parsed values.
  auto options = std::make_shared<ProjectMutationOptions>();
  CLI::App* command = group.add_subcommand(name);
  // The subcommand's own arguments are declared before `--if-revision` and the common options.
  declare(*command, *options);
  options->write.addTo(*command);
  // `build` runs only inside `Runtime::run`, after parsing. A malformed project id therefore
  // reaches the runtime's error handling and is never seen at registration or parse time.
  command->callback([options, build] {
    Runtime::run(options->write.options.jsonErrors(), [options, build] { options->write.execute(build(*options)); });
  });
}

// A required positional argument; the option is returned so callers can refine it further.
CLI::Option* addProjectIDArgument(CLI::App& command, ProjectMutationOptions& options) {
  return command.add_option("projectID", options.projectID)->required();
}

// A repeatable option whose every occurrence takes values up to the next option.
void addIDListOption(CLI::App& command, const std::string& name, std::vector<std::string>& target) {
  // `TakeAll` joins the values of every occurrence, and `expected(1, …)` makes each occurrence
  // take at least one value. For example, "--member-id a b --member-id c" gives [a, b, c].
  command.add_option(name, target)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1, CLI::detail::expected_max_vector_size)
      ->type_name("<id>");
}

}  // namespace

// Returns whatever `requireUUID` returns and passes its errors through unchanged.
std::string parseProjectUUID(std::string_view text) {
  return projects::ProjectAccess::requireUUID(text);
}

// Accepts an optional leading '+' followed by decimal digits only; leading zeros are fine. For
// example, "+42" gives 42 and "007" gives 7. An empty string, "+" alone, "-1", " 5" or "1e3" give
// nullopt.
std::optional<uint64_t> parseUnsignedRevision(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    // This test is exact: `value * 10 + digit` fits only when `value <= (max - digit) / 10`.
    // Starting from value 1844674407370955161, a digit of 5 passes, giving exactly 2^64 − 1. A
    // digit of 6 fails, because `(max - 6) / 10` is 1844674407370955160.
    if (value > (kMax - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

void ProjectWriteOptions::addTo(CLI::App& command) {
  // The validator runs before this function, so `revision` is only assigned from text that parses.
  // Without `--if-revision`, `revision` keeps its default.
  command
      .add_option_function<std::string>(
          "--if-revision", [this](const std::string& text) { revision = parseUnsignedRevision(text); },
          "Expected committed organization revision; required for existing-state changes.")
      ->check(CLI::Validator(
          [](std::string& text) {
            // In CLI11 an empty string from a validator means the value is accepted; otherwise the
            // text is the error shown to the user.
            return parseUnsignedRevision(text) ? std::string() : "Value " + text + " is not an unsigned 64-bit integer";
          },
          "UINT64"))
      ->type_name("<if-revision>");
  // The common options come after `--if-revision`, so every writer declares them last.
  options.addTo(command);
}

// The paths format is refused before `write` is called, so a rejected format never changes the
// organization.
void ProjectWriteOptions::execute(const ProjectGroupMutation& mutation) const {
  const output::OutputFormat format = options.outputFormat();
  if (format == output::OutputFormat::paths) {
    throw CommandError(ExitCode::usage, kPathsRefused);
  }
  printResult(projects::ProjectAccess::write({options.workspace, mutation, revision}), format);
}

// Passes no project id, so the read covers every project. Unlike the writers, `show` passes
// `projectID` as typed, without parsing it as a UUID here.
void runProjectList(const ProjectReadOptions& options) {
  const auto result = projects::ProjectAccess::read({options.options.workspace, std::nullopt});
  printResult(result, options.options.outputFormat());
}

void runProjectShow(const ProjectReadOptions& options) {
  const auto result = projects::ProjectAccess::read({options.options.workspace, options.projectID});
  printResult(result, options.options.outputFormat());
}

void registerProjectsCommand(CLI::App& root) {
  CLI::App* group = root.add_subcommand("projects", kAbstract);
  // Allows at most one subcommand. Zero is allowed, so the group's own callback can ask for help.
  group->require_subcommand(0, 1);
  // Without a subcommand the group shows its own help and runs nothing.
  group->callback([group] {
    // `CallForHelp` is the CLI11 exception that makes the parser print this group's help.
    if (group->get_subcommands().empty()) {
      throw CLI::CallForHelp();
    }
  });

  auto list = std::make_shared<ProjectReadOptions>();
  CLI::App* listCommand = group->add_subcommand("list");
  list->options.addTo(*listCommand);
  listCommand->callback([list] { Runtime::run(list->options.jsonErrors(), [list] { runProjectList(*list); }); });

  auto show = std::make_shared<ProjectReadOptions>();
  CLI::App* showCommand = group->add_subcommand("show");
  showCommand->add_option("projectID", show->projectID)->required();
  show->options.addTo(*showCommand);
  showCommand->callback([show] { Runtime::run(show->options.jsonErrors(), [show] { runProjectShow(*show); }); });

  // `create` takes only `--name`, since a new project has no id to parse yet.
  addWriter(
      *group, "create",
      [](CLI::App& command, ProjectMutationOptions& options) {
        command.add_option("--name", options.name)->required()->type_name("<name>");
      },
      [](const ProjectMutationOptions& options) {
        return ProjectGroupMutation{ProjectGroupMutation::Create{options.name}};
      });
  addWriter(
      *group, "rename",
      [](CLI::App& command, ProjectMutationOptions& options) {
        addProjectIDArgument(command, options);
        command.add_option("--name", options.name)->required()->type_name("<name>");
      },
      [](const ProjectMutationOptions& options) {
        return ProjectGroupMutation{ProjectGroupMutation::Rename{parseProjectUUID(options.projectID), options.name}};
      });
  addWriter(
      *group, "delete",
      [](CLI::App& command, ProjectMutationOptions& options) { addProjectIDArgument(command, options); },
      [](const ProjectMutationOptions& options) {
        return ProjectGroupMutation{ProjectGroupMutation::Delete{parseProjectUUID(options.projectID)}};
      });
  // `--reassign` is passed through to the mutation unchanged; what it permits is decided by the
  // write.
  addWriter(
      *group, "add",
      [](CLI::App& command, ProjectMutationOptions& options) {
        addProjectIDArgument(command, options);
        command.add_option("paths", options.paths)->required();
        command.add_flag("--reassign", options.reassign);
      },
      [](const ProjectMutationOptions& options) {
        return ProjectGroupMutation{
            ProjectGroupMutation::Add{parseProjectUUID(options.projectID), options.paths, options.reassign}};
      });
  addWriter(
      *group, "remove",
      [](CLI::App& command, ProjectMutationOptions& options) {
        addProjectIDArgument(command, options);
        command.add_option("paths", options.paths)->required();
      },
      [](const ProjectMutationOptions& options) {
        return ProjectGroupMutation{ProjectGroupMutation::Remove{parseProjectUUID(options.projectID), options.paths}};
      });
  // `reorder` takes the project id as a positional argument and its members from repeatable
  // `--member-id` lists, all parsed as UUIDs.
  addWriter(
      *group, "reorder",
      [](CLI::App& command, ProjectMutationOptions& options) {
        addProjectIDArgument(command, options);
        addIDListOption(command, "--member-id", options.ids);
      },
      [](const ProjectMutationOptions& options) {
        // The project id is parsed before the member ids.
        std::string projectID = parseProjectUUID(options.projectID);
        return ProjectGroupMutation{
            ProjectGroupMutation::Reorder{std::move(projectID), parseProjectUUIDs(options.ids)}};
      });
  // `reorder-groups` has no positional argument. Every project id comes from repeatable
  // `--project-id` lists, and an empty list reaches the mutation as it is.
  addWriter(
      *group, "reorder-groups",
      [](CLI::App& command, ProjectMutationOptions& options) { addIDListOption(command, "--project-id", options.ids); },
      [](const ProjectMutationOptions& options) {
        return ProjectGroupMutation{ProjectGroupMutation::ReorderGroups{parseProjectUUIDs(options.ids)}};
      });
}

}  // namespace nimbrook::commands
