// SPDX-License-Identifier: MIT
#include "output/AgentCLIViewsRenderer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::output {
namespace {

// Builds a view with a fixed emoji and the given id, name and rules. Every other member keeps its
// default, and the default layout is listed as rows.
state::SmartView view(std::string id, std::string name, std::vector<state::FilterRule> rules) {
  state::SmartView out;
  out.id = std::move(id);
  out.emoji = "\xF0\x9F\x94\x8D";
  out.name = std::move(name);
  out.rules = std::move(rules);
  return out;
}

// An equals rule on status whose two trailing optional members are left nullopt.
state::FilterRule statusIs(std::string value) {
  return state::FilterRule{"R", "status", state::FilterOperatorID::equals, state::FilterValue::text(std::move(value)),
                           std::nullopt, std::nullopt};
}

// Hidden views are dropped and the rest keep their stored order. Each text entry starts with the
// emoji and name, [pinned] when pinned, then an em dash and the layout. Indented lines follow with
// the filter summary and the id, and there is no trailing newline. A view without rules summarises
// as all files.
TEST(AgentCLIViewsRenderer, ListsVisibleViewsInStoredOrder) {
  state::SmartView first = view("A", "Doing", {statusIs("doing")});
  first.pinned = true;
  first.layout = state::ViewLayout::kanban;
  state::SmartView hidden = view("B", "Secret", {});
  hidden.hidden = true;
  const state::SmartView all = view("C", "Everything", {});

  const AgentCLIPayload::Views listing =
      AgentCLIViewsRenderer::listing(AgentCLIPayload::WorkspaceRef{"Notes", "/ws"}, {first, hidden, all});
  EXPECT_EQ(listing.schema, "nimbrook.cli/v1");
  ASSERT_EQ(listing.views.size(), 2u);
  EXPECT_EQ(listing.views[0], (AgentCLIPayload::ViewRow{"A", "Doing", "\xF0\x9F\x94\x8D", "kanban",
                                                        "status = doing", true}));
  EXPECT_EQ(listing.views[1].filterSummary, "all files");

  EXPECT_EQ(AgentCLIViewsRenderer::renderText(listing),
            "\xF0\x9F\x94\x8D Doing [pinned] \u2014 kanban\n"
            "  status = doing\n"
            "  id: A\n"
            "\xF0\x9F\x94\x8D Everything \u2014 rows\n"
            "  all files\n"
            "  id: C");
}

// When every view is hidden, the text is a hint on how to create one instead of an empty string.
TEST(AgentCLIViewsRenderer, EmptyListingSaysHowToCreateAView) {
  state::SmartView hidden = view("B", "Secret", {});
  hidden.hidden = true;
  const auto listing = AgentCLIViewsRenderer::listing(AgentCLIPayload::WorkspaceRef{"Notes", "/ws"}, {hidden});
  EXPECT_TRUE(listing.views.empty());
  EXPECT_EQ(AgentCLIViewsRenderer::renderText(listing),
            "No saved views in this workspace yet. Create one with `nimbrook view create`.");
}

}  // namespace
}  // namespace nimbrook::output
