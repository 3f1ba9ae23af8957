// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "projects/ProjectGroupMutation.hpp"
#include "projects/ProjectGroupRepository.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::state {
struct CLIInvocationContext;
}

/// The one door through which the command line and the MCP server reach the
/// project store: chooses the invocation's store, reads it, runs one mutation
/// under the writer lock, and turns every project failure into an
/// `AgentCLIError` with a stable semantic code. The JSON and text layouts of
/// its answers live here; choosing a layout by output format is
/// `output::ProjectOutput::render`.
namespace nimbrook::projects::AgentCLIProjects {

/// One project as printed.
struct Project {
  std::string projectID;
  std::string displayName;
  uint64_t membershipRevision = 0;
  /// Paths of the members stored as available, in member order.
  std::vector<std::string> documentPaths;
  /// Paths of every other member, in member order.
  std::vector<std::string> unavailableDocumentPaths;
  /// All members in stored order.
  std::vector<ProjectDocumentReference> members;

  /// Splits the members by their stored availability; reads nothing on disk.
  static Project from(const ProjectGroup& group);
  platform::JsonValue toJson() const;
  friend bool operator==(const Project&, const Project&) = default;
};

/// The payload of every projects answer; exactly one of `projects` and
/// `project` is set.
struct Result {
  std::string schema = "nimbrook.cli/v1";
  uint64_t organizationRevision = 0;
  /// Every project in stored order: set by a listing and by every write.
  std::optional<std::vector<Project>> projects;
  /// Set only when one project is read by id.
  std::optional<Project> project;

  platform::JsonValue toJson() const;
  friend bool operator==(const Result&, const Result&) = default;
};

/// The store of the context's resolved workspace, under the parent folder of
/// the data folder. Throws `AgentCLIError` (noWorkspace, exit 3) when no
/// workspace was resolved.
ProjectGroupRepository repository(const state::CLIInvocationContext& context);

/// All projects (no `id`) or the one project whose id is `id` (upper-case
/// canonical UUID text). Takes no lock and writes nothing. Throws only
/// `AgentCLIError` (through `translate`).
Result read(const state::CLIInvocationContext& context, const std::optional<std::string>& id);

/// Runs `mutation` as one store transaction against `expected`, and answers
/// with every project as committed afterwards. Throws only `AgentCLIError`.
Result mutate(const state::CLIInvocationContext& context, const ProjectGroupMutation& mutation,
              std::optional<uint64_t> expected);

/// The `table` layout: the revision line, a tab-separated project table and,
/// for one project, its member table. No trailing line feed.
std::string renderTable(const Result& result);

/// The `md` layout: the revision line and Markdown pipe tables.
std::string renderMarkdown(const Result& result);

/// Cell text of the text layouts: line feed, carriage return, tab and "|"
/// written as "\n", "\r", "\t" and "\|" (a backslash is not doubled).
std::string escapedCell(std::string_view text);

/// Rethrows the exception being handled as the `AgentCLIError` the user sees:
/// an `AgentCLIError` unchanged, each project failure with its exit code,
/// semantic code and message, and anything else as "project_storage_unavailable".
/// Call only inside a `catch` block.
[[noreturn]] void rethrowTranslated();

/// Runs `body` and returns its value; whatever it throws reaches the caller
/// as the `AgentCLIError` of `rethrowTranslated`.
template <typename Body>
auto translate(Body&& body) -> decltype(body());

// Inline implementations

template <typename Body>
auto translate(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    rethrowTranslated();
  }
}

}  // namespace nimbrook::projects::AgentCLIProjects
