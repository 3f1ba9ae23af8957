// SPDX-License-Identifier: MIT
#include "output/CommentsRenderer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::output {
namespace {

namespace payload = nimbrook::records;

// A result with only schema and scope set, so it has no groups and zero totals.
payload::CommentsResult emptyAnswer() {
  payload::CommentsResult result;
  result.schema = "nimbrook.cli/v1";
  result.scope = "notes";
  return result;
}

// With nothing to show, the table gives its header, a blank line and the zero totals, md gives its
// heading with the scope, and paths gives nothing. JSON writes an empty groups array and the
// totals keys sorted by name.
TEST(CommentsRendererTest, EmptyAnswerInEveryFormat) {
  const payload::CommentsResult result = emptyAnswer();
  EXPECT_EQ(CommentsRenderer::render(result, OutputFormat::table),
            "DEST                STATUS    ANCHOR  LINE  AUTHOR                BODY\n\n0 open, 0 resolved");
  EXPECT_EQ(CommentsRenderer::render(result, OutputFormat::md), "# Comments \u2014 notes");
  EXPECT_EQ(CommentsRenderer::render(result, OutputFormat::paths), "");
  EXPECT_EQ(CommentsRenderer::render(result, OutputFormat::json),
            "{\n  \"groups\" : [],\n  \"schema\" : \"nimbrook.cli\\/v1\",\n  \"scope\" : \"notes\",\n  \"totals\" : {\n"
            "    \"open\" : 0,\n    \"resolved\" : 0\n  }\n}");
}

// Cells are padded to fixed widths, but a cell at or past its width gets two spaces and pushes the
// rest of the row right. The body cell shows the first non-empty line, split only at a lone \n, so
// a \r\n pair stays in the cell with the text after it. A missing line shows - and a missing
// author shows blanks. An external destination reads External/provider. An unattached reply shows
// unattached as its status and - for anchor and line.
TEST(CommentsRendererTest, TableRowsTakeTheFirstLineAndWideCellsShiftRight) {
  payload::CommentsResult result = emptyAnswer();
  payload::CommentDocumentGroup group;
  group.path = "a.md";
  payload::CommentThread thread;
  thread.id = "t";
  thread.status = "open";
  thread.anchorStatus = "exact";
  thread.destination = "external";
  thread.author = "an author of width twenty-five";
  thread.body = "one\r\ntwo";
  group.threads.push_back(thread);
  thread.destination = "internal";
  thread.author.reset();
  thread.body = "\n\nfirst\nsecond";
  thread.line = 4;
  group.threads.push_back(thread);
  group.unattachedLinkedReplies = std::vector<payload::CommentReply>{
      {"r", "internal", "me", "x\ny", std::nullopt, std::nullopt, std::string("unattached")}};
  result.groups.push_back(group);
  result.totals = {2, 0};
  EXPECT_EQ(CommentsRenderer::render(result, OutputFormat::table),
            "DEST                STATUS    ANCHOR  LINE  AUTHOR                BODY\n"
            "External/provider   open      exact   -     an author of width twenty-five  one\r\ntwo\n"
            "Internal            open      exact   4                           first\n"
            "Internal            unattached  -       -     me                    x\n"
            "\n"
            "2 open, 0 resolved");
  // With no threads left, paths still lists the group's path. Md notes that no threads match, yet
  // still lists the unattached reply with its full multi-line body.
  result.groups[0].threads.clear();
  EXPECT_EQ(CommentsRenderer::render(result, OutputFormat::paths), "a.md");
  EXPECT_EQ(CommentsRenderer::render(result, OutputFormat::md),
            "# Comments \u2014 notes\n\n## a.md\n\n_No matching threads._\n"
            "  - **Internal** \u00B7 unattached reply (me): x\ny");
}

}  // namespace
}  // namespace nimbrook::output
