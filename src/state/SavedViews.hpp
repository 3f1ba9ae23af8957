// SPDX-License-Identifier: MIT
#pragma once

#include "state/SmartView.hpp"
#include "state/WorkspaceV2State.hpp"

#include <string_view>

/// Finding a saved smart view of a workspace's state by the text a user typed.
/// (The snapshot half of the query engine lives in metadata/; the lookup needs
/// only the state model, so it sits here, where the saved-view writer can use
/// it too.)
namespace nimbrook::state::SavedViews {

/// The saved view of `state` that `nameOrID` names, as a copy. The text is
/// used exactly as given (never trimmed or normalised). Up to three passes
/// over `savedViews` in stored order, hidden and seeded views included:
/// 1. the first view whose id equals the text (case-sensitive);
/// 2. else the first view whose name equals the text exactly;
/// 3. else the one view whose name equals the text ignoring case (no locale,
///    diacritics significant).
/// Throws `CommandError` (notFound, exit 4, no semantic code):
/// - two or more matches in pass 3: "View name 'x' is ambiguous. Candidates:
///   \"X\" (id1), \"x\" (id2). Use the id instead.";
/// - none: "No saved view named 'x'. Saved views: \"A\", \"B\"." (every saved
///   view in stored order, or "none" when there are no saved views).
SmartView resolveView(std::string_view nameOrID, const WorkspaceV2State& state);

}  // namespace nimbrook::state::SavedViews
