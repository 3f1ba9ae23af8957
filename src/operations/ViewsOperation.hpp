// SPDX-License-Identifier: MIT
#pragma once

#include "records/Diagnostics.hpp"
#include "records/ResultRecords.hpp"
#include "state/Invocation.hpp"
#include "state/SmartView.hpp"

#include <optional>
#include <string>
#include <vector>

/// The saved views of a workspace (`views`).
namespace nimbrook::operations {

struct ViewsRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  /// The invocation context when the front end resolved it itself (the MCP
  /// server); `workspace` is then not read.
  std::optional<state::Invocation> context;
};

/// Resolves the workspace and lists its visible saved views. Throws
/// `state::CommandError`: noWorkspace (3), and the state document's read
/// failures. Adds nothing to `diagnostics` today.
records::Views views(const ViewsRequest& request, records::Diagnostics& diagnostics);

/// The listing record: `schema` "nimbrook.cli/v1", `workspace`, and one row
/// per saved view whose hidden flag is off, in stored order.
records::Views viewsListing(const records::WorkspaceRef& workspace, const std::vector<state::SmartView>& savedViews);

/// The row of one saved view: id, name, emoji as icon, layout name, the
/// one-line filter summary and its own pinned flag.
records::ViewRow viewRow(const state::SmartView& view);

/// "all files" for a view without rules; otherwise its first four rules as
/// "field op value", joined by " AND " (all) or " OR " (any), followed by
/// " …" when the view has five or more. Never fails.
std::string filterSummary(const state::SmartView& view);

}  // namespace nimbrook::operations
