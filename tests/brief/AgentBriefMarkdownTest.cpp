// SPDX-License-Identifier: MIT
#include "brief/AgentBriefMarkdown.hpp"

#include "platform/Unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::brief {
namespace {

using Warning = ContextBundleWarning;

// Builds an item with only the relative path set, so each test fills in just the members it needs.
ContextBundleItem item(std::string path) {
  ContextBundleItem result;
  result.relativePath = std::move(path);
  return result;
}

// Builds a draft whose bundle has a fixed id, the selected-files source kind and a fixed creation
// time, so the rendered output can be compared byte for byte.
AgentBriefDraft draft(std::vector<ContextBundleItem> items) {
  AgentBriefDraft result;
  result.bundle.id = "ID";
  result.bundle.sourceKind = ContextBundleSourceKind::selectedFiles;
  result.bundle.createdAt = platform::Date(0);  // 2001-01-01T00:00:00Z
  result.bundle.items = std::move(items);
  return result;
}

TEST(AgentBriefMarkdown, RendersTheWholeBriefByteForByte) {
  ContextBundleItem full = item("notes/a.md");
  full.title = "Alpha";
  full.nimbrookLink = "[Alpha](nimbrook://open?path=notes/a.md)";
  full.frontmatterSummary = {{"title", "Alpha"}, {"Zeta", "z"}, {"author", "ada"}, {"due", "2024"}};
  full.excerpt = "has ``` inside";
  ContextBundleItem bare = item("b.md");
  bare.excerpt = "plain";
  // Brings together a fully filled item and a bare one with only an excerpt, to show both the full
  // and the shortest item sections.
  AgentBriefDraft brief = draft({full, bare});
  // The expected text shows the goal trimmed, the blank instruction dropped, the other instruction
  // trimmed, and the local-generation note appended after the caller's instructions.
  brief.goal = "  Fix the build \n";
  brief.instructions = {"  ", " Be brief "};
  brief.sourceLabel = "smart view \"Active\"";
  const std::vector<Warning> warnings = {Warning::missingFile("gone.md"), Warning::outsideWorkspace("/etc/x.md")};
  // Frontmatter keys are sorted by byte, so "Zeta" comes before lowercase keys. An excerpt
  // containing three backticks is fenced with four, and a plain one with three. The
  // outside-workspace warning does not print the path. An item without a title is listed by its
  // path alone. The text ends with no final newline.
  EXPECT_EQ(AgentBriefRenderer::markdown(brief, warnings, {}),
            "# Agent Brief\n"
            "\n"
            "- Source: smart view \"Active\"\n"
            "- Files: 2\n"
            "- Created: 2001-01-01T00:00:00Z\n"
            "\n"
            "## Task\n"
            "\n"
            "Fix the build\n"
            "\n"
            "## Instructions\n"
            "- Be brief\n"
            "- Nimbrook generated this locally. It did not upload or verify this content. Review it before sharing.\n"
            "\n"
            "## Warnings\n"
            "- Skipped missing file: gone.md\n"
            "- Skipped a file outside this workspace.\n"
            "\n"
            "## Context\n"
            "\n"
            "### Primary\n"
            "- `notes/a.md` - Alpha\n"
            "- `b.md`\n"
            "\n"
            "## `notes/a.md`\n"
            "\n"
            "Role: Primary\n"
            "\n"
            "Title: Alpha\n"
            "\n"
            "Link: [Alpha](nimbrook://open?path=notes/a.md)\n"
            "\n"
            "Frontmatter:\n"
            "- Zeta: z\n"
            "- author: ada\n"
            "- due: 2024\n"
            "- title: Alpha\n"
            "\n"
            "Excerpt:\n"
            "\n"
            "````markdown\n"
            "has ``` inside\n"
            "````\n"
            "\n"
            "## `b.md`\n"
            "\n"
            "Role: Primary\n"
            "\n"
            "Excerpt:\n"
            "\n"
            "```markdown\n"
            "plain\n"
            "```");
}

TEST(AgentBriefMarkdown, EmptyBundleAndDefaults) {
  AgentBriefDraft brief = draft({});
  ContextBundleOptions options;
  // With the local note off and no instructions, the only instruction line printed is the default
  // one.
  options.includeLocalFirstNote = false;
  const std::string text = AgentBriefRenderer::markdown(brief, {}, options);
  EXPECT_NE(text.find("- Source: selected files\n- Files: 0\n"), std::string::npos);
  EXPECT_NE(text.find("## Task\n\n_No task goal provided._\n\n## Instructions\n"
                      "- Use the linked local Markdown files as context.\n\n## Context\n- No Markdown files included."),
            std::string::npos)
      << text;
  // With no items, the context section holds one sentence and ends the brief; with no warnings,
  // the Warnings heading is left out altogether.
  EXPECT_TRUE(text.ends_with("## Context\n- No Markdown files included."));
  EXPECT_EQ(text.find("## Warnings"), std::string::npos);
  // An empty source label is printed as empty rather than replaced by the default wording.
  brief.sourceLabel = "";
  EXPECT_NE(AgentBriefRenderer::markdown(brief, {}, options).find("- Source: \n"), std::string::npos);
}

TEST(AgentBriefMarkdown, CutKeepsWithinTheLimitOnGraphemeBoundaries) {
  ContextBundleOptions options;
  // The notice at 30000 is 64 characters, so 29936 characters are kept.
  const std::string longText(40000, 'x');
  // Uses the default options, where the limit is 30000 characters. The result is cut to 30000 − 64
  // = 29936 characters plus the notice, and one `outputTooLarge(30000)` warning is added.
  ContextBundleRenderResult cut = ContextBundleMarkdown::finish(longText, {}, options, kTruncationLabel);
  const std::string notice30000 = "\n\n> Agent brief truncated because it exceeded 30000 characters.\n";
  EXPECT_EQ(platform::graphemeCount(notice30000), 64u);
  EXPECT_EQ(cut.markdown, std::string(29936, 'x') + notice30000);
  EXPECT_EQ(cut.warnings, std::vector<Warning>{Warning::outputTooLarge(30000)});

  // Exactly the limit: whole, no notice, no warning.
  options.maxOutputCharacters = 40000;
  cut = ContextBundleMarkdown::finish(longText, {}, options, kTruncationLabel);
  EXPECT_EQ(cut.markdown, longText);
  EXPECT_TRUE(cut.warnings.empty());

  // A limit below the notice's length gives the notice alone.
  options.maxOutputCharacters = 10;
  // When the given warnings already hold `outputTooLarge(10)`, the list comes back unchanged, with
  // no second copy.
  cut = ContextBundleMarkdown::finish(longText, {Warning::outputTooLarge(10), Warning::outputTooLarge(9)}, options,
                                      kTruncationLabel);
  EXPECT_EQ(cut.markdown, "\n\n> Agent brief truncated because it exceeded 10 characters.\n");
  // The notice for a two-digit limit is 61 characters, which is more than the limit of 10, so the
  // output can exceed a very small limit.
  EXPECT_EQ(platform::graphemeCount(cut.markdown), 61u);
  EXPECT_EQ(cut.warnings, (std::vector<Warning>{Warning::outputTooLarge(10), Warning::outputTooLarge(9)}));
  options.maxOutputCharacters = 0;
  EXPECT_EQ(ContextBundleMarkdown::finish("x", {}, options, kTruncationLabel).markdown,
            "\n\n> Agent brief truncated because it exceeded 0 characters.\n");

  // Emoji and combining marks: every limit keeps whole clusters, never a part of one.
  const std::vector<std::string> clusters = {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "e\xCC\x81\xCC\xA3",
                                             "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", "a",
                                             "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"};
  std::string text;
  for (int round = 0; round < 20; ++round) {
    for (const std::string& cluster : clusters) {
      text += cluster;
    }
  }
  const std::size_t total = platform::graphemeCount(text);
  // For each limit below the full length, the output must be the notice after a prefix of the
  // original that ends on a cluster boundary. The size bound uses 64 because the notice alone can
  // be longer than small limits.
  for (int64_t limit = 60; limit < static_cast<int64_t>(total); ++limit) {
    options.maxOutputCharacters = limit;
    const std::string notice =
        "\n\n> Agent brief truncated because it exceeded " + std::to_string(limit) + " characters.\n";
    const std::string result = ContextBundleMarkdown::finish(text, {}, options, kTruncationLabel).markdown;
    ASSERT_TRUE(result.ends_with(notice));
    const std::string kept = result.substr(0, result.size() - notice.size());
    EXPECT_TRUE(text.starts_with(kept));
    EXPECT_TRUE(platform::isGraphemeBoundary(text, kept.size())) << limit;
    EXPECT_LE(platform::graphemeCount(result), static_cast<std::size_t>(std::max<int64_t>(limit, 64)));
  }
}

// Each warning has two wordings: the one written inside the bundle (`ContextBundleMarkdown`) and
// the one reported around it (`BriefOperation`). Only the outer wording names a path outside the
// workspace.
TEST(AgentBriefMarkdown, WarningSentencesInsideAndOutside) {
  const struct {
    Warning warning;
    const char* inside;
    const char* outside;
  } cases[] = {
      {Warning::tooManyFiles(20), "Only the first 20 Markdown files were included.",
       "Included the first 20 files only."},
      {Warning::outputTooLarge(30000), "The rendered bundle exceeded 30000 characters and was truncated.",
       "Brief truncated at 30000 characters."},
      {Warning::skippedNonMarkdown("a.txt"), "Skipped non-Markdown file: a.txt", "Skipped non-Markdown file a.txt."},
      {Warning::missingFile("m.md"), "Skipped missing file: m.md", "Missing file m.md."},
      {Warning::unreadableFile("u.md"), "Skipped unreadable file: u.md", "Could not read u.md."},
      {Warning::outsideWorkspace("/etc/x.md"), "Skipped a file outside this workspace.",
       "Skipped /etc/x.md: outside the workspace."},
      {Warning::inputTooLarge("big.md", 64000), "Read only the first 64000 bytes of big.md.",
       "Truncated big.md at 64000 bytes."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContextBundleMarkdown::warningText(c.warning), c.inside);
    EXPECT_EQ(BriefOperation::warningText(c.warning), c.outside);
  }
}

}  // namespace
}  // namespace nimbrook::brief
