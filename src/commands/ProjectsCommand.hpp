// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"
#include "projects/ProjectGroupMutation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// The option group of the seven writing `projects` subcommands.
struct ProjectWriteOptions {
  /// `--if-revision`: the organization revision the change expects.
  std::optional<uint64_t> revision;
  CommonOptions options;

  /// Declares `--if-revision` and the common options on `command`.
  void addTo(CLI::App& command);

  /// The one write path: checks the format (paths refused) and the presence
  /// of `--if-revision` (only `create` may go without), resolves the context,
  /// runs the mutation through the project service and prints the committed
  /// collection. Throws `state::CommandError`.
  void execute(const projects::ProjectGroupMutation& mutation) const;
};

/// Arguments of `projects list` and `projects show`.
struct ProjectReadOptions {
  /// `show` only: the project id as typed.
  std::string projectID;
  CommonOptions options;
};

/// Arguments of the writing subcommands; each reads only its own fields.
struct ProjectMutationOptions {
  std::string projectID;
  std::string name;
  std::vector<std::string> paths;
  bool reassign = false;
  /// `--member-id` (reorder) or `--project-id` (reorder-groups), in order.
  std::vector<std::string> ids;
  ProjectWriteOptions write;
};

/// Declares the `projects` group and its nine subcommands on the root command.
void registerProjectsCommand(CLI::App& root);

/// `projects list`: resolves the context, reads every project, then checks
/// the format and prints. Throws `state::CommandError`.
void runProjectList(const ProjectReadOptions& options);

/// `projects show`: resolves the context, parses the id, reads the project,
/// then checks the format and prints. Throws `state::CommandError`.
void runProjectShow(const ProjectReadOptions& options);

/// The upper-case canonical text of the UUID `text`; throws
/// `state::CommandError` (usage, "A project or member ID must be a UUID.").
std::string parseProjectUUID(std::string_view text);

/// `text` as an unsigned 64-bit base-10 number (an optional "+", then ASCII
/// digits); nothing for anything else or a value above 2^64 - 1.
std::optional<uint64_t> parseUnsignedRevision(std::string_view text);

}  // namespace nimbrook::commands
