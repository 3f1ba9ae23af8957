// SPDX-License-Identifier: MIT
#pragma once

#include "records/Diagnostics.hpp"
#include "records/ResultRecords.hpp"
#include "state/Invocation.hpp"
#include "state/SmartView.hpp"

#include <optional>
#include <string>
#include <vector>

/// Saving a new view and patching a saved one, through the saved view writer.
namespace nimbrook::operations {

/// A new saved view as a front end asks for it (the `view create` options).
struct ViewCreateRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  /// The invocation context when the front end resolved it itself;
  /// `workspace` is then not read.
  std::optional<state::Invocation> context;
  /// Build the snapshot without the parse cache.
  bool noCache = false;
  /// The new view's name, as typed.
  std::string name;
  /// "<field> <op> [value]" rules.
  std::vector<std::string> whereRules;
  /// The rules combine with any (else all).
  bool anyCombination = false;
  /// All, stated (refused together with `anyCombination`).
  bool allCombination = false;
  /// rows, cards, grouped, dense or kanban.
  std::string layout = "rows";
  /// The view's group key.
  std::optional<std::string> groupBy;
  /// "updated|name|path[:asc|desc]".
  std::string sort = "updated:desc";
  /// The view's emoji.
  std::optional<std::string> icon;
  /// Also pin the view in the sidebar.
  bool pin = false;
};

/// Refuses `anyCombination` with `allCombination` and an unknown layout,
/// resolves the workspace, parses the rules and the sort against the live
/// field catalogue and saves the view. Answers what was created. Throws
/// `state::CommandError`: usage (2) for refused flags, layouts, rules and
/// sorts and the writer's name and rule checks; noWorkspace (3); notFound (4)
/// for unknown fields, a missing state document, a taken name or an invalid
/// rule; storeConflict (6) for lock, read and commit failures. Adds nothing to
/// `diagnostics` today.
records::CreateResult createView(const ViewCreateRequest& request, records::Diagnostics& diagnostics);

/// A patch of a saved view (the `view update` options): an absent property
/// stays as it was.
struct ViewUpdateRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  /// The invocation context when the front end resolved it itself;
  /// `workspace` is then not read.
  std::optional<state::Invocation> context;
  /// The view, by id or name.
  std::string nameOrID;
  /// A new name.
  std::optional<std::string> name;
  /// Rules that replace the view's filter (with all).
  std::vector<std::string> whereRules;
  /// Rules added around the existing filter (with all).
  std::vector<std::string> andRules;
  /// Literal workspace-relative folders to leave out.
  std::vector<std::string> excludeFolders;
  std::optional<std::string> layout;
  std::optional<std::string> sort;
};

/// Requires at least one change, resolves the workspace, parses `andRules`,
/// `excludeFolders`, `layout`, `whereRules` and `sort` in that order (walking
/// the workspace, without the parse cache, only when a rule is given) and
/// patches the view. Answers the view as stored. Throws
/// `state::CommandError`: usage (2) for nothing to change, bad folders,
/// layouts, rules and sorts and an empty replacement; noWorkspace (3);
/// notFound (4) for unknown fields, a missing state document, an unknown or
/// ambiguous view, a taken name or invalid filters; storeConflict (6) for
/// lock, read and commit failures. Adds nothing to `diagnostics` today.
records::UpdateResult updateView(const ViewUpdateRequest& request, records::Diagnostics& diagnostics);

}  // namespace nimbrook::operations
