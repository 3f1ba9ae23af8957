// SPDX-License-Identifier: MIT
#pragma once

#include "projects/ProjectGroupMutation.hpp"
#include "projects/ProjectGroupRepository.hpp"
#include "records/ProjectRecords.hpp"
#include "state/ErrorTranslation.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::state {
struct Invocation;
}

/// The one door through which the command line and the MCP server reach the
/// project store: chooses the invocation's store, reads it, runs one mutation
/// under the writer lock, and turns every project failure into an
/// `CommandError` with a stable semantic code. Its answers are the records
/// of records/ProjectRecords.hpp; output/ProjectOutput.hpp lays them out.
namespace nimbrook::projects::ProjectAccess {

using Project = records::Project;
using Result = records::ProjectsResult;

/// The printed form of `group`: its members split by their stored
/// availability; reads nothing on disk.
Project projectRecord(const ProjectGroup& group);

/// A read as a front end asks it.
struct ReadRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  /// The project to show, as typed; absent: list every project.
  std::optional<std::string> projectID;
};

/// A write as a front end asks it.
struct WriteRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  ProjectGroupMutation mutation;
  /// The committed organization revision the change was made against;
  /// required by every mutation but a create.
  std::optional<uint64_t> expectedRevision;
};

/// Resolves the workspace, then lists every project or shows the one named
/// (usage, "A project or member ID must be a UUID." for a name that is no
/// UUID). Throws only `CommandError`.
Result read(const ReadRequest& request);

/// Requires the expected revision (usage, "--if-revision is required. Read
/// projects list or show first.") unless the mutation creates, resolves the
/// workspace and runs the mutation (`mutate`). Throws only `CommandError`.
Result write(const WriteRequest& request);

/// The upper-case canonical text of the project or member UUID `text`.
/// Throws `CommandError` (usage, "A project or member ID must be a UUID.").
std::string requireUUID(std::string_view text);

/// The store of the context's resolved workspace, under the parent folder of
/// the data folder. Throws `CommandError` (noWorkspace, exit 3) when no
/// workspace was resolved.
ProjectGroupRepository repository(const state::Invocation& context);

/// All projects (no `id`) or the one project whose id is `id` (upper-case
/// canonical UUID text). Takes no lock and writes nothing. Throws only
/// `CommandError` (through `Errors`).
Result read(const state::Invocation& context, const std::optional<std::string>& id);

/// Runs `mutation` as one store transaction against `expected`, and answers
/// with every project as committed afterwards. Throws only `CommandError`.
Result mutate(const state::Invocation& context, const ProjectGroupMutation& mutation, std::optional<uint64_t> expected);

/// The project store's mapping (see state/ErrorTranslation.hpp): every
/// project read and write runs under `state::translateErrors<Errors>`.
struct Errors {
  /// Rethrows `failure` as the `CommandError` the user sees: an
  /// `CommandError` unchanged, each project failure with its exit code,
  /// semantic code and message, and anything else as
  /// "project_storage_unavailable".
  [[noreturn]] static void rethrow(std::exception_ptr failure);
};

}  // namespace nimbrook::projects::ProjectAccess
