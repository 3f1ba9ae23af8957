// SPDX-License-Identifier: MIT
#include "state/InvocationResolver.hpp"

#include "platform/Environment.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"
#include "state/StoreAccess.hpp"
#include "state/WorkspacePersistence.hpp"

namespace nimbrook::state::InvocationResolver {

namespace pf = nimbrook::platform;

namespace {

// Gives a copy of the value when the name is present, even an empty one, and nothing when it is
// absent, so callers can tell unset from empty.
std::optional<std::string> lookup(const ProcessEnvironment& environment, const char* name) {
  const auto found = environment.find(name);
  if (found == environment.end()) {
    return std::nullopt;
  }
  return found->second;
}

// The data folder: the override as typed (made absolute, not standardized),
// else the first candidate whose registry is there or unreadable for another
// reason than being absent.
std::string chooseDataFolder(const std::string& homeDirectory, const ProcessEnvironment& environment) {
  // A present override always wins, even when empty: the empty text fails the absolute test below
  // and is joined to the current directory. No registry is probed for it.
  if (const auto override = lookup(environment, "NIMBROOK_CLI_BASE_OVERRIDE")) {
    // Emptiness is tested first because front() on an empty string is undefined.
    if (!override->empty() && override->front() == '/') {
      return *override;
    }
    return pf::joinPath(pf::currentDirectory(), *override);
  }
  for (const std::string& candidate : WorkspacePersistence::candidateBases(homeDirectory)) {
    const pf::FileResult<std::string> probe =
        pf::readRegularFile(WorkspacePersistence::registryPath(candidate), WorkspacePersistence::kMaxDocumentBytes);
    // A candidate is taken when its registry reads, or fails for any reason other than not
    // existing, so that failure is reported by the registry read rather than skipped in favour of
    // the next candidate.
    if (probe || !probe.error().isNotFound()) {
      return candidate;
    }
  }
  throw CommandError(ExitCode::noWorkspace,
                     "No Nimbrook data found. Launch Nimbrook once and add a workspace before using the CLI.");
}

// Exact text match on standardized roots, first in registry order wins; the pointer refers into
// `workspaces`, and the callers copy the entry it points to.
const ManagedWorkspace* firstWithRoot(const std::vector<ManagedWorkspace>& workspaces, const std::string& root) {
  for (const ManagedWorkspace& workspace : workspaces) {
    if (workspace.standardizedPath == root) {
      return &workspace;
    }
  }
  return nullptr;
}

}  // namespace

Invocation resolve(const std::string& workingDirectory, const std::optional<std::string>& explicitWorkspacePath,
                   const std::optional<std::string>& explicitWorkspaceID, const std::string& homeDirectory,
                   const ProcessEnvironment& environment) {
  Invocation context;
  context.workingDirectory = pf::standardizedPath(workingDirectory);
  context.persistenceBase = chooseDataFolder(homeDirectory, environment);
  // The data folder and registry are read before the selection arguments are checked, so their
  // failures are reported even when both a path and an ID were passed.
  context.collection = StoreAccess::readCollection(context.persistenceBase);
  const std::vector<ManagedWorkspace>& workspaces = context.collection.workspaces;

  if (explicitWorkspacePath && explicitWorkspaceID) {
    throw CommandError(ExitCode::usage,
                       "Select a workspace with either its registered path or workspace ID, not both.");
  }
  if (explicitWorkspacePath) {
    // Standardized like the stored roots so the comparison can be plain text; only a registered
    // root itself matches, not a folder inside it.
    const std::string path = pf::standardizedPath(*explicitWorkspacePath);
    const ManagedWorkspace* match = firstWithRoot(workspaces, path);
    if (match == nullptr) {
      throw CommandError(ExitCode::noWorkspace,
                         path + " is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list them.");
    }
    context.resolvedWorkspace = *match;
    context.resolutionSource = WorkspaceResolutionSource::flag;
    return context;
  }
  if (explicitWorkspaceID) {
    for (const ManagedWorkspace& workspace : workspaces) {
      // Byte-for-byte comparison, with no case folding or trimming; the first registered entry
      // with this id wins.
      if (workspace.id.rawValue == *explicitWorkspaceID) {
        context.resolvedWorkspace = workspace;
        context.resolutionSource = WorkspaceResolutionSource::flag;
        return context;
      }
    }
    throw CommandError(ExitCode::noWorkspace,
                       "The requested workspace ID is not registered. Run `nimbrook workspaces` to list registered "
                       "workspaces.");
  }
  // An empty NIMBROOK_WORKSPACE counts as unset and falls through to the working directory.
  if (const auto named = lookup(environment, "NIMBROOK_WORKSPACE"); named && !named->empty()) {
    const std::string path = pf::standardizedPath(*named);
    const ManagedWorkspace* match = firstWithRoot(workspaces, path);
    if (match == nullptr) {
      throw CommandError(ExitCode::noWorkspace,
                         "NIMBROOK_WORKSPACE points at " + path +
                             ", which is not a registered Nimbrook workspace. Run `nimbrook workspaces` to list them.");
    }
    context.resolvedWorkspace = *match;
    context.resolutionSource = WorkspaceResolutionSource::environment;
    return context;
  }
  // Finding no root is not an error here; commands that need a workspace fail later in
  // requireRegisteredWorkspace.
  context.resolvedWorkspace = deepestMatch(context.workingDirectory, workspaces);
  context.resolutionSource =
      context.resolvedWorkspace ? WorkspaceResolutionSource::workingDirectory : WorkspaceResolutionSource::unresolved;
  return context;
}

std::optional<ManagedWorkspace> deepestMatch(std::string_view path, const std::vector<ManagedWorkspace>& workspaces) {
  const ManagedWorkspace* best = nullptr;
  std::size_t bestLength = 0;
  for (const ManagedWorkspace& workspace : workspaces) {
    const std::string& root = workspace.standardizedPath;
    if (!pf::isAtOrBelow(path, root)) {
      continue;
    }
    // Depth is the grapheme count of the root, and the strict comparison keeps the earliest among
    // equals. For path /a/b/c with roots /a and /a/b, both contain it and /a/b wins, 4 against 2.
    const std::size_t length = pf::graphemeCount(root);
    if (best == nullptr || length > bestLength) {
      best = &workspace;
      bestLength = length;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return *best;
}

std::string userHandle(const ProcessEnvironment& environment) {
  // A present USER wins even when empty; otherwise the system user name is used, else the empty
  // text. "  Alice " becomes "alice".
  std::string name = lookup(environment, "USER").value_or(pf::systemUserName().value_or(""));
  return pf::lowercased(pf::trimmed(name));
}

}  // namespace nimbrook::state::InvocationResolver
