// SPDX-License-Identifier: MIT
#pragma once

#include "state/FilterRule.hpp"
#include "state/FilterRuleCombination.hpp"
#include "state/GroupKey.hpp"
#include "state/SmartView.hpp"
#include "state/ViewLayout.hpp"
#include "state/ViewSort.hpp"
#include "state/WorkspaceV2State.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The only writer of a workspace's state document: saves a new smart view
/// (optionally pinned) and changes an existing one. Each operation holds the
/// lock file from before it reads the state until after it wrote it, checks
/// the request against the state as read, changes a copy and commits it with
/// the three-way merge, so that what the companion application wrote meanwhile
/// is kept. Every failure is an `CommandError`; nothing is written when a
/// check fails.
namespace nimbrook::state::SavedViewWriter {

/// A new view, as the `view create` command builds it from its options.
struct CreateRequest {
  /// Taken as given (not trimmed).
  std::string name;
  std::vector<FilterRule> rules;
  FilterRuleCombination combination = FilterRuleCombination::all;
  ViewLayout layout = ViewLayout::rows;
  /// Absent with the kanban layout means "status".
  std::optional<GroupKey> group;
  ViewSort sort;
  /// Absent means the magnifying glass U+1F50D.
  std::optional<std::string> emoji;
  /// Also pin the new view.
  bool pin = false;
};

/// A change to a saved view, as the `view update` command builds it.
struct UpdateRequest {
  /// The view, by exact id or by name.
  std::string nameOrID;
  std::optional<std::string> name;
  /// Replaces all of the view's rules (combined with all).
  std::optional<std::vector<FilterRule>> rules;
  /// Added to the view's filter with all; rules it already has are dropped.
  std::vector<FilterRule> andRules;
  std::optional<ViewLayout> layout;
  std::optional<ViewSort> sort;
};

/// The query-language checks and the saved-view lookup the writer relies on.
/// They live above this layer; the command layer passes the real ones.
struct QueryServices {
  /// Whether a rule is usable (the rule validity check of saved views).
  std::function<bool(const FilterRule&)> ruleIsValid;
  /// Whether a whole saved view is usable.
  std::function<bool(const SmartView&)> viewIsValid;
  /// The view named by id or name; throws `CommandError` (exit 4) when none
  /// or several match.
  std::function<SmartView(const std::string& nameOrID, const WorkspaceV2State& state)> resolveView;
};

/// Saves a new view at the end of the saved views (and, with `pin`, a pin for
/// it at the end of the pins) of the workspace registered as `workspacePath`
/// in the data folder `base`. Returns the view as built. Throws
/// `CommandError`, checked in this order:
/// - exit 4 "No saved view state found for this workspace yet. Open it in
///   Nimbrook once to initialize it." when there is no state file (before any lock);
/// - the lock and read failures of the store (exit 4 or 6);
/// - exit 2 "View name must not be empty." for a blank name;
/// - exit 2 "view create needs at least one --where rule." without rules;
/// - exit 2 "View names, icons and rule values must be valid UTF-8 text." when
///   any text of the new view is not valid UTF-8;
/// - exit 4 "A view named '<name>' already exists in this workspace." when a
///   saved view (hidden and seeded ones too) has the name, ignoring case;
/// - exit 4 "Rule on field '<field>' is invalid for this workspace." for the
///   first rule that fails `ruleIsValid`;
/// - the merge and write failures of the commit (exit 6).
SmartView createView(const CreateRequest& request, const std::string& base, const std::string& workspacePath,
                     const QueryServices& services);

/// Changes the view `request.nameOrID` of the workspace registered as
/// `workspacePath` in the data folder `base`: its name (and the names of its
/// pins), its rules, added rules, layout and sort. Returns the changed view.
/// Throws `CommandError`, checked in this order:
/// - the lock and read failures of the store (a missing workspace folder fails
///   on the lock file, exit 6; a missing state file, exit 4);
/// - exit 4 "View name is ambiguous. Use its UUID." when no id matches exactly
///   and two or more names match ignoring case;
/// - the failures of `resolveView`;
/// - exit 4 "View name is empty or already exists." for a blank new name or one
///   another view has, ignoring case;
/// - exit 2 "Replacement filters must not be empty.";
/// - exit 2 "View names, icons and rule values must be valid UTF-8 text." when
///   any text of the changed view is not valid UTF-8;
/// - exit 4 "Updated view has invalid filters." when the changed view fails
///   `viewIsValid`;
/// - the merge and write failures of the commit (exit 6).
SmartView updateView(const UpdateRequest& request, const std::string& base, const std::string& workspacePath,
                     const QueryServices& services);

}  // namespace nimbrook::state::SavedViewWriter
