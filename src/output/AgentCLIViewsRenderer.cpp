// SPDX-License-Identifier: MIT
#include "output/AgentCLIViewsRenderer.hpp"

#include "output/AgentCLIResultsRenderer.hpp"
#include "state/ViewLayout.hpp"

namespace nimbrook::output::AgentCLIViewsRenderer {

// Builds a listing row from a saved view, with the layout as its raw string and the rules
// condensed by filterSummary.
AgentCLIPayload::ViewRow row(const state::SmartView& view) {
  return AgentCLIPayload::ViewRow{view.id,
                                  view.name,
                                  view.emoji,
                                  std::string(state::rawValue(view.layout)),
                                  AgentCLIResultsRenderer::filterSummary(view),
                                  view.pinned};
}

AgentCLIPayload::Views listing(const AgentCLIPayload::WorkspaceRef& workspace,
                               const std::vector<state::SmartView>& savedViews) {
  AgentCLIPayload::Views views{std::string(AgentCLIPayload::kSchema), workspace, {}};
  // Hidden views are skipped, and the rest keep the order of savedViews.
  for (const state::SmartView& view : savedViews) {
    if (!view.hidden) {
      views.views.push_back(row(view));
    }
  }
  return views;
}

std::string renderText(const AgentCLIPayload::Views& views) {
  if (views.views.empty()) {
    return "No saved views in this workspace yet. Create one with `nimbrook view create`.";
  }
  std::string text;
  for (const AgentCLIPayload::ViewRow& view : views.views) {
    // A line feed is added only before the second and later views, so the text never ends with
    // one.
    if (!text.empty()) {
      text += '\n';
    }
    // Each view gives three lines. The third has no line feed of its own; the next view's
    // separator supplies it.
    text += view.icon + " " + view.name + (view.pinned ? " [pinned]" : "") + " \u2014 " + view.layout + "\n";
    text += "  " + view.filterSummary + "\n";
    text += "  id: " + view.id;
  }
  return text;
}

}  // namespace nimbrook::output::AgentCLIViewsRenderer
