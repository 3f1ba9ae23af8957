// SPDX-License-Identifier: MIT
#include "output/ViewsRenderer.hpp"


namespace nimbrook::output::ViewsRenderer {

std::string renderText(const records::Views& views) {
  if (views.views.empty()) {
    return "No saved views in this workspace yet. Create one with `nimbrook view create`.";
  }
  std::string text;
  for (const records::ViewRow& view : views.views) {
    // The line feed goes before every view but the first, and the id line ends without one. So
    // views follow with no blank line, and the text ends without a line feed.
    if (!text.empty()) {
      text += '\n';
    }
    text += view.icon + " " + view.name + (view.pinned ? " [pinned]" : "") + " \u2014 " + view.layout + "\n";
    text += "  " + view.filterSummary + "\n";
    text += "  id: " + view.id;
  }
  return text;
}

}  // namespace nimbrook::output::ViewsRenderer
