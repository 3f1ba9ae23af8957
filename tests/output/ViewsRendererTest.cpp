// SPDX-License-Identifier: MIT
#include "output/ViewsRenderer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::output {
namespace {

namespace payload = records;

// Checks the text listing of saved views. Each view prints its icon, its name, a pinned mark when
// set, and its layout after a dash. Its description and id follow on indented lines, with no line
// feed after the last view. An empty listing prints a hint on how to create a view.
TEST(ViewsRenderer, ListsVisibleViewsInStoredOrder) {
  const payload::Views listing{"nimbrook.cli/v1",
                               {"Notes", "/ws"},
                               {payload::ViewRow{"A", "Doing", "\xF0\x9F\x94\x8D", "kanban", "status = doing", true},
                                payload::ViewRow{"C", "Everything", "\xF0\x9F\x94\x8D", "rows", "all files", false}}};
  EXPECT_EQ(ViewsRenderer::renderText(listing), "\xF0\x9F\x94\x8D Doing [pinned] \u2014 kanban\n"
                                                "  status = doing\n"
                                                "  id: A\n"
                                                "\xF0\x9F\x94\x8D Everything \u2014 rows\n"
                                                "  all files\n"
                                                "  id: C");
}

TEST(ViewsRenderer, EmptyListingSaysHowToCreateAView) {
  // The hint replaces the listing entirely.
  const payload::Views listing{"nimbrook.cli/v1", {"Notes", "/ws"}, {}};
  EXPECT_EQ(ViewsRenderer::renderText(listing),
            "No saved views in this workspace yet. Create one with `nimbrook view create`.");
}

}  // namespace
}  // namespace nimbrook::output
