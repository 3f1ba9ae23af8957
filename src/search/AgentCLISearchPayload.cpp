// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchPayload.hpp"

#include "platform/JsonDecode.hpp"
#include "search/SearchJson.hpp"

#include <algorithm>
#include <stdexcept>

namespace nimbrook::search {

namespace {

using platform::JsonValue;
using Object = platform::JsonValue::Object;
using platform::decodeStringArray;
using platform::requiredBool;
using platform::requiredDouble;
using platform::requiredInt;
using platform::requiredMember;
using platform::requiredString;

// An absent key gives nullopt, while a present key is decoded as a string array. This keeps
// "missing" apart from an empty list, so Scope::toJson can omit the key again.
std::optional<std::vector<std::string>> optionalStrings(const JsonValue& object, std::string_view key) {
  if (platform::optionalMember(object, key) == nullptr) {
    return std::nullopt;
  }
  return decodeStringArray(object, key);
}

// The member must exist and be an array, or requiredMember or requireArray fails. Each item is
// read by `read` in array order.
template <typename Record, typename Read>
std::vector<Record> recordsOf(const JsonValue& object, std::string_view key, Read read) {
  std::vector<Record> records;
  for (const JsonValue& item : platform::requireArray(requiredMember(object, key), key)) {
    records.push_back(read(item));
  }
  return records;
}

}  // namespace

// The braced values bind to Scope's members by position, so their order must match the struct's.
// Only workspace_id and where are required; the other four may be absent.
AgentCLISearchPayload::Scope AgentCLISearchPayload::Scope::fromJson(const JsonValue& value) {
  return {requiredString(value, "workspace_id"),         decodeStringArray(value, "where"),
          platform::optionalString(value, "selection_id"), platform::optionalString(value, "folder"),
          optionalStrings(value, "exclude_folders"),     platform::optionalString(value, "metadata_scope")};
}

AgentCLISearchPayload::Algorithm AgentCLISearchPayload::Algorithm::fromJson(const JsonValue& value) {
  return {requiredString(value, "id"),        requiredString(value, "tokenizer"),
          requiredString(value, "segmenter"), requiredDouble(value, "k1"),
          requiredDouble(value, "b"),         requiredString(value, "statistics_unit")};
}

AgentCLISearchPayload::Corpus AgentCLISearchPayload::Corpus::fromJson(const JsonValue& value) {
  return {requiredString(value, "manifest_digest"), requiredString(value, "observed_from"),
          requiredString(value, "observed_to"), requiredInt(value, "passages"), requiredDouble(value, "avg_length")};
}

AgentCLISearchPayload::MatchReason AgentCLISearchPayload::MatchReason::fromJson(const JsonValue& value) {
  return {requiredString(value, "type"), requiredString(value, "term")};
}

AgentCLISearchPayload::Source AgentCLISearchPayload::Source::fromJson(const JsonValue& value) {
  return {requiredString(value, "path"), requiredString(value, "revision"), requiredString(value, "storage")};
}

// The coordinates are read from the same object that holds the excerpt text, not from a nested
// object. This mirrors addTo, which writes them flat.
AgentCLISearchPayload::ExcerptCoordinates AgentCLISearchPayload::ExcerptCoordinates::fromJson(const JsonValue& value) {
  return {requiredInt(value, "start_line"), requiredInt(value, "start_column"), requiredInt(value, "end_line"),
          requiredInt(value, "end_column")};
}

AgentCLISearchPayload::Excerpt AgentCLISearchPayload::Excerpt::fromJson(const JsonValue& value) {
  return {requiredString(value, "text"), ExcerptCoordinates::fromJson(value)};
}

AgentCLISearchPayload::Link AgentCLISearchPayload::Link::fromJson(const JsonValue& value) {
  return {requiredString(value, "url")};
}

AgentCLISearchPayload::ReadMore AgentCLISearchPayload::ReadMore::fromJson(const JsonValue& value) {
  return {requiredString(value, "expected_revision"), decodeStringArray(value, "argv")};
}

// matched_variants is decoded only when present. Otherwise matchedVariants stays unset, so toJson
// omits the key and a round trip keeps the same shape.
AgentCLISearchPayload::Result AgentCLISearchPayload::Result::fromJson(const JsonValue& value) {
  Result result;
  result.rank = requiredInt(value, "rank");
  result.score = requiredDouble(value, "score");
  result.matchedTerms = decodeStringArray(value, "matched_terms");
  result.reasons = recordsOf<MatchReason>(value, "reasons", MatchReason::fromJson);
  result.source = Source::fromJson(requiredMember(value, "source"));
  result.headingPath = decodeStringArray(value, "heading_path");
  result.excerpt = Excerpt::fromJson(requiredMember(value, "excerpt"));
  result.link = Link::fromJson(requiredMember(value, "link"));
  result.readMore = ReadMore::fromJson(requiredMember(value, "read_more"));
  if (platform::optionalMember(value, "matched_variants") != nullptr) {
    result.matchedVariants = recordsOf<AgentCLISearchQueryPlan::Match>(value, "matched_variants", matchFromJson);
  }
  return result;
}

AgentCLISearchPayload::Limits AgentCLISearchPayload::Limits::fromJson(const JsonValue& value) {
  return {requiredInt(value, "limit"),           requiredInt(value, "max_per_file"),
          requiredInt(value, "max_chars"),       requiredInt(value, "max_input_bytes"),
          requiredInt(value, "max_scan_files"), requiredInt(value, "max_scan_bytes")};
}

// excluded_by_reason must be an object. Each member's value is decoded as an integer, and the
// member's key is passed to decodeInt as the name for errors.
AgentCLISearchPayload::Coverage AgentCLISearchPayload::Coverage::fromJson(const JsonValue& value) {
  Coverage coverage;
  coverage.scanComplete = requiredBool(value, "scan_complete");
  coverage.rankingComplete = requiredBool(value, "ranking_complete");
  coverage.outputComplete = requiredBool(value, "output_complete");
  coverage.entriesInspected = requiredInt(value, "entries_inspected");
  coverage.filesRead = requiredInt(value, "files_read");
  coverage.bytesRead = requiredInt(value, "bytes_read");
  coverage.passagesScored = requiredInt(value, "passages_scored");
  coverage.matchedPassagesTotal = platform::optionalInt(value, "matched_passages_total");
  coverage.eligibleFilesTotal = platform::optionalInt(value, "eligible_files_total");
  for (const auto& [reason, count] : platform::requireObject(requiredMember(value, "excluded_by_reason"),
                                                             "excluded_by_reason")
                                         .asObject()) {
    coverage.excludedByReason[reason] = platform::decodeInt(count, reason);
  }
  coverage.omittedResults = requiredInt(value, "omitted_results");
  coverage.reasons = decodeStringArray(value, "reasons");
  coverage.limits = Limits::fromJson(requiredMember(value, "limits"));
  return coverage;
}

// Every member except query_plan is required. queryPlan is set only when the document carries one.
AgentCLISearchPayload AgentCLISearchPayload::fromJson(const JsonValue& value) {
  AgentCLISearchPayload document;
  document.schema = requiredString(value, "schema");
  document.operation = requiredString(value, "operation");
  document.version = requiredInt(value, "version");
  document.query = requiredString(value, "query");
  document.scope = Scope::fromJson(requiredMember(value, "scope"));
  document.algorithm = Algorithm::fromJson(requiredMember(value, "algorithm"));
  document.corpus = Corpus::fromJson(requiredMember(value, "corpus"));
  document.results = recordsOf<Result>(value, "results", Result::fromJson);
  document.coverage = Coverage::fromJson(requiredMember(value, "coverage"));
  if (const JsonValue* plan = platform::optionalMember(value, "query_plan")) {
    document.queryPlan = AgentCLISearchQueryPlan::fromJson(*plan);
  }
  return document;
}

// A JSON syntax error becomes a JsonDecodeError prefixed with "The search document is not JSON: ".
// Errors raised while decoding the fields come from fromJson unchanged.
AgentCLISearchPayload AgentCLISearchPayload::read(std::string_view text) {
  platform::Result<JsonValue> value = platform::parseJson(text);
  if (!value) {
    throw platform::JsonDecodeError("The search document is not JSON: " + value.error().message);
  }
  return fromJson(*value);
}

// Optional fields are written only when set, so a decoded document re-encodes without keys it did
// not have.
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

// The four coordinates are added to an existing object. This lets them share the excerpt's object
// or stand alone under "coordinates".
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

// With withoutText, the object carries a text-free "coordinates" object instead of "excerpt". That
// output cannot be read back by Result::fromJson, which requires "excerpt".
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

// excluded_by_reason is always written, as {} when empty, because Coverage::fromJson requires it.
// The two totals appear only when set.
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

// The "results" key is always an array, possibly empty. "query_plan" is added only when present.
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

// The message is chosen by kind. requiredCharacters carries the needed output size for
// budgetTooSmall and is 0 for sourceChanged.
AgentCLISearchFailure::AgentCLISearchFailure(Kind kind, int64_t requiredCharacters)
    : std::runtime_error(kind == Kind::budgetTooSmall ? "search output budget too small" : "search source changed"),
      m_kind(kind),
      m_requiredCharacters(requiredCharacters) {}

AgentCLISearchFailure AgentCLISearchFailure::budgetTooSmall(int64_t requiredCharacters) {
  return AgentCLISearchFailure(Kind::budgetTooSmall, requiredCharacters);
}

AgentCLISearchFailure AgentCLISearchFailure::sourceChanged() { return AgentCLISearchFailure(Kind::sourceChanged, 0); }

// A write failure is rethrown as std::runtime_error carrying the writer's message.
std::string compactJSON(const JsonValue& value) {
  platform::Result<std::string> written = platform::writeJson(value, platform::kCompactJson);
  if (!written) {
    throw std::runtime_error(written.error().message);
  }
  return std::move(*written);
}

// This returns the longest run of consecutive backticks. For example, "a``b```c" gives 3.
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
  // The fence is one backtick longer than any run in the text, and at least 3 long, so the quoted
  // text can never close it early. Text holding "```" gets the fence "````".
  const std::string fence(std::max<std::size_t>(3, longestBacktickRun(text) + 1), '`');
  std::string block = fence + "markdown\n";
  block += text;
  // A line feed is added when needed so the closing fence starts its own line. Empty text yields
  // the opening line, an empty line and the fence.
  if (text.empty() || text.back() != '\n') {
    block += '\n';
  }
  block += fence;
  return block;
}

// At most one line feed is added, and only when the text lacks one at its end. Existing trailing
// line feeds are kept as they are.
std::string withFinalLineFeed(std::string text) {
  if (text.empty() || text.back() != '\n') {
    text += '\n';
  }
  return text;
}

// This repeats measureWith, feeding each result back in as the next budget, until two passes
// agree. It suits output whose size depends on the budget written into it. For example, 100 gives
// 1203, 1203 gives 1206, and 1206 gives 1206, which is returned.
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

// The layout is a header JSON block, then a results heading with the count, then per result its
// rank heading, metadata JSON, quoteHeading and fenced excerpt, and finally the coverage.
std::string renderSearchMarkdown(const JsonValue& header, const std::vector<MarkdownResultBlock>& results,
                                 std::string_view quoteHeading, const AgentCLISearchPayload::Coverage& coverage) {
  std::string text = "# Nimbrook search\n\n## Query and corpus\n\n```json\n" + compactJSON(header) + "\n```\n\n## Results (" +
                     std::to_string(results.size()) + ")\n\n";
  for (const MarkdownResultBlock& result : results) {
    text += "### Result " + std::to_string(result.rank) + "\n\n```json\n" + compactJSON(result.metadata) + "\n```\n\n" +
            std::string(quoteHeading) + "\n\n" + fencedMarkdown(result.quotedText) + "\n\n";
  }
  // Coverage is wrapped as {"coverage": …}. The text ends at the closing fence with no line feed,
  // which render adds through withFinalLineFeed.
  text += "## Coverage\n\n```json\n" + compactJSON(JsonValue(Object{{"coverage", coverage.toJson()}})) + "\n```";
  return text;
}

}  // namespace nimbrook::search
