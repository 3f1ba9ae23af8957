// SPDX-License-Identifier: MIT
#pragma once

#include "brief/ContextBundle.hpp"

#include <optional>
#include <string>
#include <vector>

/// The Agent Brief: a bundle rendered as a Markdown handoff, its cut to the
/// output limit, and the warning sentences inside and outside the brief.
namespace nimbrook::brief {

/// What a brief is rendered from.
struct AgentBriefDraft {
  std::string id;
  std::optional<std::string> goal;
  std::vector<std::string> instructions;
  /// Names the source on the source line; the bundle's kind when absent.
  std::optional<std::string> sourceLabel;
  ContextBundle bundle;

  /// JSON: keys are the field names, absent optionals left out, the bundle
  /// as `ContextBundle` writes it. Throws as `ContextBundle` does.
  void write(platform::JsonWriter& writer) const;
  static AgentBriefDraft fromJson(const platform::JsonValue& json);
  friend bool operator==(const AgentBriefDraft&, const AgentBriefDraft&) = default;
};

/// A finished brief and its final warnings.
struct ContextBundleRenderResult {
  std::string markdown;
  std::vector<ContextBundleWarning> warnings;
};

/// The label both callers give the truncation notice.
inline constexpr std::string_view kTruncationLabel = "Agent brief";

namespace AgentBriefRenderer {

/// The brief text before the cut: header, task, instructions, `warnings`
/// (when any), the files by role and one section per file. Lines joined by
/// line feeds, none after the last.
std::string markdown(const AgentBriefDraft& draft, const std::vector<ContextBundleWarning>& warnings,
                     const ContextBundleOptions& options);

/// The instructions trimmed, empty ones dropped, the default instruction when
/// none is left, and the local-first note after them when asked for.
std::vector<std::string> normalizedInstructions(const std::vector<std::string>& instructions,
                                                bool includeLocalFirstNote);

}  // namespace AgentBriefRenderer

namespace ContextBundleMarkdown {

/// `markdown` cut to `maxOutputCharacters` grapheme clusters: unchanged when
/// it fits; otherwise its leading characters, trimmed, and the notice
/// "\n\n> <label> truncated because it exceeded <n> characters.\n", the whole
/// at most the limit long unless the notice alone is longer, and
/// `outputTooLarge` added to the warnings unless they hold it for this limit.
/// Cuts fall on grapheme cluster boundaries only.
ContextBundleRenderResult finish(const std::string& markdown, const std::vector<ContextBundleWarning>& warnings,
                                 const ContextBundleOptions& options, std::string_view truncationLabel);

/// The sentence for `warning` inside the brief.
std::string warningText(const ContextBundleWarning& warning);

}  // namespace ContextBundleMarkdown

namespace BriefOperation {

/// The short sentence for `warning` outside the brief (standard error, the
/// tool's warning list).
std::string warningText(const ContextBundleWarning& warning);

}  // namespace BriefOperation

}  // namespace nimbrook::brief
