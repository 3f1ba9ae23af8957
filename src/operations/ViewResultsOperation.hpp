// SPDX-License-Identifier: MIT
#pragma once

#include "operations/QueryOperation.hpp"
#include "records/Diagnostics.hpp"
#include "state/SmartView.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// A saved view's results over the live snapshot of its workspace.
namespace nimbrook::operations {

/// The results of a saved view as a front end asks for them.
struct ViewResultsRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  /// The invocation context when the front end resolved it itself (the MCP
  /// server); `workspace` is then not read.
  std::optional<state::Invocation> context;
  bool noCache = false;
  /// Use the parse cache whatever NIMBROOK_NO_CACHE says (the MCP tools do).
  bool ignoreNoCacheVariable = false;
  /// The saved view, by id or name.
  std::string nameOrID;
  /// The view when the front end found it already (`findView`): `nameOrID`
  /// is then not looked up.
  std::optional<state::SmartView> view;
  /// Maximum number of rows.
  std::optional<int64_t> limit;
  std::vector<std::string> bodyContains;
  std::vector<std::string> bodyMatches;
  /// One body phrase or pattern suffices.
  bool anyCombination = false;
  /// No case and accent folding in body search.
  bool exact = false;
  /// Context lines around matching lines.
  std::optional<int64_t> snippet;
  /// Comma-separated projection.
  std::optional<std::string> fields;
  bool noLinks = false;
  /// Replaces `fields`, `noLinks` and `limit` when set.
  RowsChoice chooseRows;
  bool count = false;
};

/// The saved view `nameOrID` (an id, else a name; hidden views included) of
/// the context's workspace. Throws `state::CommandError`: noWorkspace (3);
/// notFound (4) for a missing state document or an unknown or ambiguous
/// view; the store's other read failures (6).
state::SmartView findView(const state::Invocation& context, const std::string& nameOrID);

/// The refusals of flag combinations, in order; `viewResults` runs them
/// before anything else. Throws `state::CommandError` (usage).
void checkViewResultsRequest(const ViewResultsRequest& request);

/// Checks the flag combinations before anything is read, resolves the
/// workspace, reads its state and finds the view (hidden views included),
/// evaluates it over the live snapshot and narrows by body text: rows
/// (projected with `fields`) or the count. Never fails on an empty result.
/// Throws `state::CommandError`: usage (2) for refused combinations or a bad
/// pattern; noWorkspace (3); notFound (4) for a missing state document, an
/// unknown or ambiguous view, or an unknown `fields` name; the store's other
/// read failures (6). Adds nothing to `diagnostics` today.
QueryOutcome viewResults(const ViewResultsRequest& request, records::Diagnostics& diagnostics);

}  // namespace nimbrook::operations
