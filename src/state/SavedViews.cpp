// SPDX-License-Identifier: MIT
#include "state/SavedViews.hpp"

#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrook::state::SavedViews {

namespace pf = nimbrook::platform;

namespace {

// Used only for the view names listed in error messages; the id printed after each candidate stays
// unquoted.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

SmartView resolveView(std::string_view nameOrID, const WorkspaceV2State& state) {
  const std::vector<SmartView>& views = state.savedViews;

  // Ids are machine texts: plain byte equality, as typed.
  const auto byID =
      std::find_if(views.begin(), views.end(), [nameOrID](const SmartView& view) { return view.id == nameOrID; });
  if (byID != views.end()) {
    return *byID;
  }
  // Pass 2 compares with `canonicallyEqual`, the same test `operator==` of `SmartView` applies to
  // names.
  const auto byName = std::find_if(views.begin(), views.end(), [nameOrID](const SmartView& view) {
    return pf::canonicallyEqual(view.name, nameOrID);
  });
  if (byName != views.end()) {
    return *byName;
  }

  // Pass 3 collects every match instead of stopping at the first, because two or more mean the
  // text is ambiguous: views "Inbox" and "INBOX" with the text "inbox" give two candidates and the
  // error below.
  std::vector<const SmartView*> candidates;
  for (const SmartView& view : views) {
    if (pf::caseInsensitiveEqual(view.name, nameOrID)) {
      candidates.push_back(&view);
    }
  }
  if (candidates.size() == 1) {
    return *candidates.front();
  }

  // Here the candidate count is either zero or at least two.
  const std::string text(nameOrID);
  std::string list;
  if (candidates.size() >= 2) {
    for (const SmartView* view : candidates) {
      list += list.empty() ? "" : ", ";
      list += quoted(view->name) + " (" + view->id + ")";
    }
    throw CommandError(ExitCode::notFound,
                       "View name '" + text + "' is ambiguous. Candidates: " + list + ". Use the id instead.");
  }
  // `list` is still empty here, because the ambiguous branch always throws.
  for (const SmartView& view : views) {
    list += list.empty() ? "" : ", ";
    list += quoted(view.name);
  }
  throw CommandError(ExitCode::notFound,
                     "No saved view named '" + text + "'. Saved views: " + (list.empty() ? "none" : list) + ".");
}

}  // namespace nimbrook::state::SavedViews
