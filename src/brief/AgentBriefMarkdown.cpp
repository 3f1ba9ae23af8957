// SPDX-License-Identifier: MIT
#include "brief/AgentBriefMarkdown.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>
#include <array>

namespace nimbrook::brief {

namespace {

using Case = ContextBundleWarning::Case;

// Used only when every given instruction trims to nothing.
constexpr std::string_view kDefaultInstruction = "Use the linked local Markdown files as context.";
constexpr std::string_view kLocalFirstNote =
    "Nimbrook generated this locally. It did not upload or verify this content. Review it before sharing.";
constexpr std::string_view kNoGoal = "_No task goal provided._";
constexpr std::string_view kNoFiles = "- No Markdown files included.";
// Sets the order of the role headings in the Context section, whatever the order of the items in
// the bundle.
constexpr std::array<ContextBundleItemRole, 4> kRoles = {
    ContextBundleItemRole::primary, ContextBundleItemRole::reference, ContextBundleItemRole::example,
    ContextBundleItemRole::verification};

std::string backticked(std::string_view text) {
  return "`" + std::string(text) + "`";
}

void appendWarnings(const std::vector<ContextBundleWarning>& warnings, std::vector<std::string>& lines) {
  for (const ContextBundleWarning& warning : warnings) {
    lines.push_back("- " + ContextBundleMarkdown::warningText(warning));
  }
}

// Each file gets a blank line and a level-two heading. Every optional part gets its own blank line
// first, so it renders as a separate paragraph. Parts that are absent leave no line at all.
void appendFileSections(const std::vector<ContextBundleItem>& items, std::vector<std::string>& lines,
                        bool includeRole) {
  for (const ContextBundleItem& item : items) {
    lines.emplace_back();
    lines.push_back("## " + backticked(item.relativePath));
    if (includeRole) {
      lines.emplace_back();
      lines.push_back("Role: " + std::string(displayLabel(item.role)));
    }
    if (item.title) {
      lines.emplace_back();
      lines.push_back("Title: " + *item.title);
    }
    if (item.nimbrookLink) {
      lines.emplace_back();
      lines.push_back("Link: " + *item.nimbrookLink);
    }
    if (!item.frontmatterSummary.empty()) {
      lines.emplace_back();
      lines.emplace_back("Frontmatter:");
      // Sorts pointers to the entries, so nothing is copied. The keys are ordered by Unicode code
      // point, whatever order the summary container iterates in. stable_sort keeps equal keys in
      // their existing order.
      std::vector<const std::pair<const std::string, std::string>*> entries;
      for (const auto& entry : item.frontmatterSummary) {
        entries.push_back(&entry);
      }
      std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return platform::compareCodePointOrder(a->first, b->first) < 0;
      });
      for (const auto* entry : entries) {
        lines.push_back("- " + entry->first + ": " + entry->second);
      }
    }
    if (item.excerpt) {
      // Uses four backticks when the excerpt holds three in a row, so a fence inside the excerpt
      // does not close the block early.
      const std::string fence = item.excerpt->find("```") != std::string::npos ? "````" : "```";
      lines.emplace_back();
      lines.emplace_back("Excerpt:");
      lines.emplace_back();
      // Pushed as one entry with embedded line feeds. The final join supplies the line feeds on
      // either side.
      lines.push_back(fence + "markdown\n" + *item.excerpt + "\n" + fence);
    }
  }
}

}  // namespace

namespace AgentBriefRenderer {

std::vector<std::string> normalizedInstructions(const std::vector<std::string>& instructions,
                                                bool includeLocalFirstNote) {
  std::vector<std::string> normalized;
  for (const std::string& instruction : instructions) {
    std::string trimmed = platform::trimmed(instruction);
    if (!trimmed.empty()) {
      normalized.push_back(std::move(trimmed));
    }
  }
  // The default is added only when nothing survives trimming. The local-first note is still
  // appended after it.
  if (normalized.empty()) {
    normalized.emplace_back(kDefaultInstruction);
  }
  if (includeLocalFirstNote) {
    normalized.emplace_back(kLocalFirstNote);
  }
  return normalized;
}

std::string markdown(const AgentBriefDraft& draft, const std::vector<ContextBundleWarning>& warnings,
                     const ContextBundleOptions& options) {
  const ContextBundle& bundle = draft.bundle;
  std::vector<std::string> lines;
  lines.emplace_back("# Agent Brief");
  lines.emplace_back();
  lines.push_back("- Source: " +
                  (draft.sourceLabel ? *draft.sourceLabel : std::string(displayLabel(bundle.sourceKind))));
  lines.push_back("- Files: " + std::to_string(bundle.items.size()));
  lines.push_back("- Created: " + platform::formatISO8601(bundle.createdAt));
  lines.emplace_back();
  lines.emplace_back("## Task");
  lines.emplace_back();
  // A goal that is absent, or trims to nothing, shows the no-goal placeholder.
  const std::string goal = draft.goal ? platform::trimmed(*draft.goal) : std::string();
  lines.push_back(goal.empty() ? std::string(kNoGoal) : goal);
  lines.emplace_back();
  lines.emplace_back("## Instructions");
  for (const std::string& instruction : normalizedInstructions(draft.instructions, options.includeLocalFirstNote)) {
    lines.push_back("- " + instruction);
  }
  if (!warnings.empty()) {
    lines.emplace_back();
    lines.emplace_back("## Warnings");
    appendWarnings(warnings, lines);
  }
  lines.emplace_back();
  lines.emplace_back("## Context");
  // For an empty bundle, the placeholder is the only context line, because the role loop and the
  // file sections then add nothing.
  if (bundle.items.empty()) {
    lines.emplace_back(kNoFiles);
  }
  // Each role heading is written once, just before the first item with that role. Items keep
  // bundle order within a role, and roles with no items get no heading.
  for (const ContextBundleItemRole role : kRoles) {
    bool headed = false;
    for (const ContextBundleItem& item : bundle.items) {
      if (item.role != role) {
        continue;
      }
      if (!headed) {
        lines.emplace_back();
        lines.push_back("### " + std::string(displayLabel(role)));
        headed = true;
      }
      lines.push_back("- " + backticked(item.relativePath) + (item.title ? " - " + *item.title : std::string()));
    }
  }
  // The per-file sections follow in bundle order, not grouped by role. Each one repeats its role
  // line.
  appendFileSections(bundle.items, lines, true);
  return platform::joined(lines, "\n");
}

}  // namespace AgentBriefRenderer

namespace ContextBundleMarkdown {

ContextBundleRenderResult finish(const std::string& markdown, const std::vector<ContextBundleWarning>& warnings,
                                 const ContextBundleOptions& options, std::string_view truncationLabel) {
  const int64_t limit = options.maxOutputCharacters;
  ContextBundleRenderResult result{markdown, warnings};
  // A text of no more bytes than the limit has no more characters either.
  if (limit >= 0 && markdown.size() <= static_cast<uint64_t>(limit)) {
    return result;
  }
  const std::vector<std::size_t> boundaries = platform::graphemeBoundaries(markdown);
  // The boundary list is read as one offset per cluster start plus the end offset, so its size
  // minus one is the cluster count. The same list later gives the byte offset for the cut.
  const auto characters = static_cast<int64_t>(boundaries.size() - 1);
  if (characters <= limit) {
    return result;
  }
  const ContextBundleWarning cut = ContextBundleWarning::outputTooLarge(limit);
  // The warning is added at most once. An equal warning that is already present is left alone.
  if (std::find(result.warnings.begin(), result.warnings.end(), cut) == result.warnings.end()) {
    result.warnings.push_back(cut);
  }
  const std::string notice = "\n\n> " + std::string(truncationLabel) + " truncated because it exceeded " +
                             std::to_string(limit) + " characters.\n";
  // Compared rather than subtracted: a limit far below zero must not wrap.
  const auto noticeCharacters = static_cast<int64_t>(platform::graphemeCount(notice));
  // For example, with a limit of 100 and a 60-cluster notice, 40 clusters are kept. If the notice
  // alone reaches the limit, nothing is kept and the output is the notice alone.
  const int64_t kept = limit > noticeCharacters ? limit - noticeCharacters : 0;
  // Trimming after the cut can drop trailing whitespace, so the result may be shorter than the
  // limit.
  result.markdown =
      platform::trimmed(std::string_view(markdown).substr(0, boundaries[static_cast<std::size_t>(kept)])) + notice;
  return result;
}

std::string warningText(const ContextBundleWarning& warning) {
  const std::string limit = std::to_string(warning.limit);
  switch (warning.kind) {
  case Case::tooManyFiles:
    return "Only the first " + limit + " Markdown files were included.";
  case Case::outputTooLarge:
    return "The rendered bundle exceeded " + limit + " characters and was truncated.";
  case Case::skippedNonMarkdown:
    return "Skipped non-Markdown file: " + warning.path;
  case Case::missingFile:
    return "Skipped missing file: " + warning.path;
  case Case::unreadableFile:
    return "Skipped unreadable file: " + warning.path;
  case Case::outsideWorkspace:
    return "Skipped a file outside this workspace.";
  case Case::inputTooLarge:
    return "Read only the first " + limit + " bytes of " + warning.path + ".";
  }
  // Reached only for a kind value outside the listed cases. It yields empty text.
  return {};
}

}  // namespace ContextBundleMarkdown

namespace BriefOperation {

// Covers the same cases with shorter wording for use outside the brief. Unlike the in-brief text,
// the outside-workspace sentence here names the path.
std::string warningText(const ContextBundleWarning& warning) {
  const std::string limit = std::to_string(warning.limit);
  switch (warning.kind) {
  case Case::tooManyFiles:
    return "Included the first " + limit + " files only.";
  case Case::outputTooLarge:
    return "Brief truncated at " + limit + " characters.";
  case Case::skippedNonMarkdown:
    return "Skipped non-Markdown file " + warning.path + ".";
  case Case::missingFile:
    return "Missing file " + warning.path + ".";
  case Case::unreadableFile:
    return "Could not read " + warning.path + ".";
  case Case::outsideWorkspace:
    return "Skipped " + warning.path + ": outside the workspace.";
  case Case::inputTooLarge:
    return "Truncated " + warning.path + " at " + limit + " bytes.";
  }
  return {};
}

}  // namespace BriefOperation

}  // namespace nimbrook::brief
