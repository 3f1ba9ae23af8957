// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchPayload.hpp"

#include "search/SearchJson.hpp"

#include <algorithm>
#include <stdexcept>

namespace nimbrook::search {

namespace {

using platform::JsonValue;
using Object = platform::JsonValue::Object;

}  // namespace

JsonValue AgentCLISearchPayload::Scope::toJson() const {
  JsonValue object(Object{{"workspace_id", workspaceID}, {"where", jsonStrings(whereRules)}});
  if (selectionID) {
    object.set("selection_id", *selectionID);
  }
  if (folder) {
    object.set("folder", *folder);
  }
  if (excludeFolders) {
    object.set("exclude_folders", jsonStrings(*excludeFolders));
  }
  if (metadataScope) {
    object.set("metadata_scope", *metadataScope);
  }
  return object;
}

JsonValue AgentCLISearchPayload::Algorithm::toJson() const {
  return JsonValue(Object{{"id", id}, {"tokenizer", tokenizer}, {"segmenter", segmenter}, {"k1", k1}, {"b", b},
                          {"statistics_unit", statisticsUnit}});
}

JsonValue AgentCLISearchPayload::Corpus::toJson() const {
  return JsonValue(Object{{"manifest_digest", manifestDigest}, {"observed_from", observedFrom},
                          {"observed_to", observedTo}, {"passages", passages}, {"avg_length", averageLength}});
}

JsonValue AgentCLISearchPayload::Source::toJson() const {
  return JsonValue(Object{{"path", path}, {"revision", revision}, {"storage", storage}});
}

void AgentCLISearchPayload::ExcerptCoordinates::addTo(JsonValue& object) const {
  object.set("start_line", startLine);
  object.set("start_column", startColumn);
  object.set("end_line", endLine);
  object.set("end_column", endColumn);
}

JsonValue AgentCLISearchPayload::Excerpt::toJson() const {
  JsonValue object(Object{{"text", text}});
  coordinates.addTo(object);
  return object;
}

JsonValue AgentCLISearchPayload::ReadMore::toJson() const {
  return JsonValue(Object{{"argv", jsonStrings(argv)}, {"expected_revision", expectedRevision}});
}

JsonValue AgentCLISearchPayload::Result::toJson(bool withoutText) const {
  JsonValue::Array reasonValues;
  for (const MatchReason& reason : reasons) {
    reasonValues.emplace_back(Object{{"type", reason.type}, {"term", reason.term}});
  }
  JsonValue object(Object{{"rank", rank}, {"score", score}, {"reasons", JsonValue(std::move(reasonValues))},
                          {"source", source.toJson()}});
  if (withoutText) {
    JsonValue coordinates = JsonValue::object();
    excerpt.coordinates.addTo(coordinates);
    object.set("coordinates", std::move(coordinates));
  } else {
    object.set("excerpt", excerpt.toJson());
  }
  object.set("link", JsonValue(Object{{"url", link.url}}));
  object.set("matched_terms", jsonStrings(matchedTerms));
  if (matchedVariants) {
    JsonValue::Array matches;
    for (const auto& match : *matchedVariants) {
      matches.push_back(search::toJson(match));
    }
    object.set("matched_variants", JsonValue(std::move(matches)));
  }
  object.set("heading_path", jsonStrings(headingPath));
  object.set("read_more", readMore.toJson());
  return object;
}

JsonValue AgentCLISearchPayload::Limits::toJson() const {
  return JsonValue(Object{{"limit", limit},
                          {"max_per_file", maxPerFile},
                          {"max_chars", maxChars},
                          {"max_input_bytes", maxInputBytes},
                          {"max_scan_files", maxScanFiles},
                          {"max_scan_bytes", maxScanBytes}});
}

JsonValue AgentCLISearchPayload::Coverage::toJson() const {
  JsonValue object(Object{{"reasons", jsonStrings(reasons)},
                          {"limits", limits.toJson()},
                          {"scan_complete", scanComplete},
                          {"ranking_complete", rankingComplete},
                          {"output_complete", outputComplete},
                          {"entries_inspected", entriesInspected},
                          {"files_read", filesRead},
                          {"bytes_read", bytesRead},
                          {"passages_scored", passagesScored}});
  if (matchedPassagesTotal) {
    object.set("matched_passages_total", *matchedPassagesTotal);
  }
  if (eligibleFilesTotal) {
    object.set("eligible_files_total", *eligibleFilesTotal);
  }
  JsonValue excluded = JsonValue::object();
  for (const auto& [reason, count] : excludedByReason) {
    excluded.set(reason, count);
  }
  object.set("excluded_by_reason", std::move(excluded));
  object.set("omitted_results", omittedResults);
  return object;
}

JsonValue AgentCLISearchPayload::toJson() const {
  JsonValue::Array resultValues;
  resultValues.reserve(results.size());
  for (const Result& result : results) {
    resultValues.push_back(result.toJson());
  }
  JsonValue object(Object{{"schema", schema},
                          {"operation", operation},
                          {"version", version},
                          {"query", query},
                          {"scope", scope.toJson()},
                          {"algorithm", algorithm.toJson()},
                          {"corpus", corpus.toJson()},
                          {"results", JsonValue(std::move(resultValues))},
                          {"coverage", coverage.toJson()}});
  if (queryPlan) {
    object.set("query_plan", queryPlan->toJson());
  }
  return object;
}

AgentCLISearchFailure::AgentCLISearchFailure(Kind kind, int64_t requiredCharacters)
    : std::runtime_error(kind == Kind::budgetTooSmall ? "search output budget too small" : "search source changed"),
      m_kind(kind),
      m_requiredCharacters(requiredCharacters) {}

AgentCLISearchFailure AgentCLISearchFailure::budgetTooSmall(int64_t requiredCharacters) {
  return AgentCLISearchFailure(Kind::budgetTooSmall, requiredCharacters);
}

AgentCLISearchFailure AgentCLISearchFailure::sourceChanged() { return AgentCLISearchFailure(Kind::sourceChanged, 0); }

std::string compactJSON(const JsonValue& value) {
  platform::Result<std::string> written = platform::writeJson(value, platform::kCompactJson);
  if (!written) {
    throw std::runtime_error(written.error().message);
  }
  return std::move(*written);
}

std::size_t longestBacktickRun(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string fencedMarkdown(std::string_view text) {
  const std::string fence(std::max<std::size_t>(3, longestBacktickRun(text) + 1), '`');
  std::string block = fence + "markdown\n";
  block += text;
  if (text.empty() || text.back() != '\n') {
    block += '\n';
  }
  block += fence;
  return block;
}

std::string withFinalLineFeed(std::string text) {
  if (text.empty() || text.back() != '\n') {
    text += '\n';
  }
  return text;
}

int64_t selfConsistentBudget(int64_t initialMaxChars, const std::function<int64_t(int64_t maxChars)>& measureWith) {
  int64_t required = measureWith(initialMaxChars);
  for (;;) {
    const int64_t next = measureWith(required);
    if (next == required) {
      return required;
    }
    required = next;
  }
}

std::string renderSearchMarkdown(const JsonValue& header, const std::vector<MarkdownResultBlock>& results,
                                 std::string_view quoteHeading, const AgentCLISearchPayload::Coverage& coverage) {
  std::string text = "# Nimbrook search\n\n## Query and corpus\n\n```json\n" + compactJSON(header) + "\n```\n\n## Results (" +
                     std::to_string(results.size()) + ")\n\n";
  for (const MarkdownResultBlock& result : results) {
    text += "### Result " + std::to_string(result.rank) + "\n\n```json\n" + compactJSON(result.metadata) + "\n```\n\n" +
            std::string(quoteHeading) + "\n\n" + fencedMarkdown(result.quotedText) + "\n\n";
  }
  text += "## Coverage\n\n```json\n" + compactJSON(JsonValue(Object{{"coverage", coverage.toJson()}})) + "\n```";
  return text;
}

}  // namespace nimbrook::search
