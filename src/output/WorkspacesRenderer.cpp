// SPDX-License-Identifier: MIT
#include "output/WorkspacesRenderer.hpp"

namespace nimbrook::output::WorkspacesRenderer {

std::string renderText(const records::WorkspacesAnswer& answer) {
  if (answer.listing.workspaces.empty()) {
    // Unlike the views listing, this sentence and every row end in a line feed.
    return "No registered workspaces. Add one in Nimbrook first.\n";
  }
  std::string text;
  for (const records::WorkspaceRow& row : answer.listing.workspaces) {
    text += row.name;
    if (row.viewCount) {
      text += " (" + std::to_string(*row.viewCount) + " views)";
    }
    // Each row is compared, so rows sharing the resolved root are all marked. Without a resolved
    // root, no row is marked.
    if (answer.activeRoot && *answer.activeRoot == row.root) {
      text += "  [active: " + answer.activeSource + "]";
    }
    text += "\n  " + row.root + "\n";
  }
  return text;
}

}  // namespace nimbrook::output::WorkspacesRenderer
