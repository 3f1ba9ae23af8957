// SPDX-License-Identifier: MIT
#include "output/WorkspacesRenderer.hpp"

#include <gtest/gtest.h>

namespace nimbrook::output {
namespace {

using records::Workspaces;
using records::WorkspacesAnswer;

// Checks the text listing of registered workspaces. Each row prints its name, a view count when
// one is known, and its path on an indented line. Every row whose path equals the resolved root is
// marked with the source that resolved it, so two entries for the same path are both marked.
TEST(WorkspacesRenderer, TextMarksRowsWithTheResolvedRootAndItsSource) {
  const Workspaces listing{"nimbrook.cli/v1",
                           {{"Notes", "/w/notes", 1}, {"Other", "/w/other", std::nullopt}, {"Again", "/w/notes", 0}}};
  EXPECT_EQ(WorkspacesRenderer::renderText({listing, "/w/notes", "NIMBROOK_WORKSPACE"}),
            "Notes (1 views)  [active: NIMBROOK_WORKSPACE]\n  /w/notes\n"
            "Other\n  /w/other\n"
            "Again (0 views)  [active: NIMBROOK_WORKSPACE]\n  /w/notes\n");
  EXPECT_EQ(WorkspacesRenderer::renderText(
                {{"nimbrook.cli/v1", {{"Notes", "/w/notes", std::nullopt}}}, "/w/notes", "--workspace"}),
            "Notes  [active: --workspace]\n  /w/notes\n");
  EXPECT_EQ(WorkspacesRenderer::renderText({{"nimbrook.cli/v1", {}}, "/w/notes", "cwd"}),
            "No registered workspaces. Add one in Nimbrook first.\n");
  // Without a resolved workspace no row is marked.
  EXPECT_EQ(WorkspacesRenderer::renderText({listing, std::nullopt, ""}),
            "Notes (1 views)\n  /w/notes\nOther\n  /w/other\nAgain (0 views)\n  /w/notes\n");
}

}  // namespace
}  // namespace nimbrook::output
