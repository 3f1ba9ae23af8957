// SPDX-License-Identifier: MIT
#include "operations/WorkspacesOperation.hpp"

#include "state/StoreAccess.hpp"
#include "state/WorkspaceAccess.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <exception>
#include <string_view>

namespace nimbrook::operations {

namespace payload = nimbrook::records;

namespace {

// Names where the active workspace came from. An unresolved source yields empty text.
std::string_view sourceLabel(state::WorkspaceResolutionSource source) {
  switch (source) {
  case state::WorkspaceResolutionSource::flag:
    return "--workspace";
  case state::WorkspaceResolutionSource::environment:
    return "NIMBROOK_WORKSPACE";
  case state::WorkspaceResolutionSource::workingDirectory:
    return "cwd";
  case state::WorkspaceResolutionSource::unresolved:
    break;
  }
  // Also reached by a value outside the listed sources.
  return "";
}

}  // namespace

// `savedViewCount` is the reader that production uses; `workspacesAnswer` takes the reader as a
// parameter.
payload::WorkspacesAnswer workspaces(records::Diagnostics& /*diagnostics*/) {
  return workspacesAnswer(state::WorkspaceAccess::resolve(std::nullopt), savedViewCount);
}

payload::WorkspacesAnswer workspacesAnswer(const state::Invocation& context, const ViewCountReader& viewCount) {
  payload::WorkspacesAnswer outcome;
  outcome.listing = payload::Workspaces{std::string(payload::kSchema), {}};
  // Each registered workspace costs one state document read through `viewCount`. A failed read
  // shows as a row without a count.
  for (const state::ManagedWorkspace& workspace : context.collection.workspaces) {
    outcome.listing.workspaces.push_back(
        payload::WorkspaceRow{workspace.displayName, workspace.standardizedPath,
                              viewCount(context.persistenceBase, workspace.standardizedPath)});
  }
  // The active root is filled in only when a workspace was resolved. The source label is set in
  // every case.
  if (context.resolvedWorkspace) {
    outcome.activeRoot = context.resolvedWorkspace->standardizedPath;
  }
  outcome.activeSource = sourceLabel(context.resolutionSource);
  return outcome;
}

std::optional<int64_t> savedViewCount(const std::string& base, const std::string& root) {
  // Any failure only drops the count: the listing must work whatever state
  // the workspaces are in.
  try {
    // The count includes hidden views, so it can exceed the number of rows `views` lists.
    return static_cast<int64_t>(state::StoreAccess::readState(base, root).savedViews.size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace nimbrook::operations
