// SPDX-License-Identifier: MIT
#include "search/Payload.hpp"

#include "platform/JsonDecode.hpp"
#include "records/RecordJson.hpp"

#include <algorithm>
#include <stdexcept>

namespace nimbrook::search {

namespace {

using platform::decodeStringArray;
using platform::JsonValue;
using platform::requiredBool;
using platform::requiredDouble;
using platform::requiredInt;
using platform::requiredMember;
using platform::requiredString;
using records::member;

// An absent key gives nullopt, while a present one goes through decodeStringArray, so an empty
// array stays distinct from a missing member.
std::optional<std::vector<std::string>> optionalStrings(const JsonValue& object, std::string_view key) {
  if (platform::optionalMember(object, key) == nullptr) {
    return std::nullopt;
  }
  return decodeStringArray(object, key);
}

// Reads the array under `key` with `read` applied to each item in array order; the member must
// exist and be an array, as requiredMember and requireArray demand.
template <typename Record, typename Read>
std::vector<Record> recordsOf(const JsonValue& object, std::string_view key, Read read) {
  std::vector<Record> records;
  for (const JsonValue& item : platform::requireArray(requiredMember(object, key), key)) {
    records.push_back(read(item));
  }
  return records;
}

}  // namespace

// The brace list is positional, so its entries must stay in the order of Scope's fields:
// workspace_id, where, selection_id, folder, exclude_folders, metadata_scope. Only workspace_id
// and where are read with required readers.
Payload::Scope Payload::Scope::fromJson(const JsonValue& value) {
  return {requiredString(value, "workspace_id"),           decodeStringArray(value, "where"),
          platform::optionalString(value, "selection_id"), platform::optionalString(value, "folder"),
          optionalStrings(value, "exclude_folders"),       platform::optionalString(value, "metadata_scope")};
}

// All six members are required; k1 and b are read as doubles, and the others as strings.
Payload::Algorithm Payload::Algorithm::fromJson(const JsonValue& value) {
  return {requiredString(value, "id"), requiredString(value, "tokenizer"), requiredString(value, "segmenter"),
          requiredDouble(value, "k1"), requiredDouble(value, "b"),         requiredString(value, "statistics_unit")};
}

// Positional like Scope: digest, observed_from, observed_to, passage count and average length must
// match Corpus's field order.
Payload::Corpus Payload::Corpus::fromJson(const JsonValue& value) {
  return {requiredString(value, "manifest_digest"), requiredString(value, "observed_from"),
          requiredString(value, "observed_to"), requiredInt(value, "passages"), requiredDouble(value, "avg_length")};
}

Payload::MatchReason Payload::MatchReason::fromJson(const JsonValue& value) {
  return {requiredString(value, "type"), requiredString(value, "term")};
}

Payload::Source Payload::Source::fromJson(const JsonValue& value) {
  return {requiredString(value, "path"), requiredString(value, "revision"), requiredString(value, "storage")};
}

// Reads the four coordinates from the object it is given, not from a nested one. Excerpt::fromJson
// passes the excerpt object itself, so the coordinates sit beside "text", the same flat shape
// writeMembers produces.
Payload::ExcerptCoordinates Payload::ExcerptCoordinates::fromJson(const JsonValue& value) {
  return {requiredInt(value, "start_line"), requiredInt(value, "start_column"), requiredInt(value, "end_line"),
          requiredInt(value, "end_column")};
}

Payload::Excerpt Payload::Excerpt::fromJson(const JsonValue& value) {
  return {requiredString(value, "text"), ExcerptCoordinates::fromJson(value)};
}

Payload::Link Payload::Link::fromJson(const JsonValue& value) {
  return {requiredString(value, "url")};
}

Payload::ReadMore Payload::ReadMore::fromJson(const JsonValue& value) {
  return {requiredString(value, "expected_revision"), decodeStringArray(value, "argv")};
}

// Fields are read one by one in this order, so when several members are missing, the first one
// read here is the one that fails. matched_variants is the only optional member.
Payload::Result Payload::Result::fromJson(const JsonValue& value) {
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
  result.matchedVariants = matchedVariantsOf(value);
  return result;
}

// Positional again: limit, max_per_file, max_chars, max_input_bytes, max_scan_files,
// max_scan_bytes, in Limits's field order.
Payload::Limits Payload::Limits::fromJson(const JsonValue& value) {
  return {requiredInt(value, "limit"),          requiredInt(value, "max_per_file"),
          requiredInt(value, "max_chars"),      requiredInt(value, "max_input_bytes"),
          requiredInt(value, "max_scan_files"), requiredInt(value, "max_scan_bytes")};
}

// matched_passages_total and eligible_files_total may be absent. Every other member is required.
Payload::Coverage Payload::Coverage::fromJson(const JsonValue& value) {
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
  // Each member of excluded_by_reason becomes one map entry, and its name is passed to decodeInt
  // as the label for a bad value.
  for (const auto& [reason, count] :
       platform::requireObject(requiredMember(value, "excluded_by_reason"), "excluded_by_reason").asObject()) {
    coverage.excludedByReason[reason] = platform::decodeInt(count, reason);
  }
  coverage.omittedResults = requiredInt(value, "omitted_results");
  coverage.reasons = decodeStringArray(value, "reasons");
  coverage.limits = Limits::fromJson(requiredMember(value, "limits"));
  return coverage;
}

Payload Payload::fromJson(const JsonValue& value) {
  return readSearchDocument<Payload>(value);
}

// Parses `text` and then decodes the result, so a syntax error and a wrong document shape both
// surface as exceptions from this one call.
Payload Payload::read(std::string_view text) {
  return fromJson(parsedSearchDocument(text));
}

// Absent matched_variants gives nullopt rather than an empty list, so the two cases stay distinct.
std::optional<std::vector<QueryPlan::Match>> matchedVariantsOf(const JsonValue& result) {
  if (platform::optionalMember(result, "matched_variants") == nullptr) {
    return std::nullopt;
  }
  return recordsOf<QueryPlan::Match>(result, "matched_variants", matchFromJson);
}

// Turns the parser's error result into a thrown JsonDecodeError whose message keeps the parser's
// text after a fixed prefix.
JsonValue parsedSearchDocument(std::string_view text) {
  platform::Result<JsonValue> value = platform::parseJson(text);
  if (!value) {
    throw platform::JsonDecodeError("The search document is not JSON: " + value.error().message);
  }
  return std::move(*value);
}

// Every writer here emits keys in byte order of their names (exclude_folders through workspace_id
// here), so equal records always give identical text. A new member must go in its sorted place.
void Payload::Scope::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "exclude_folders", excludeFolders);
  member(writer, "folder", folder);
  member(writer, "metadata_scope", metadataScope);
  member(writer, "selection_id", selectionID);
  member(writer, "where", whereRules);
  member(writer, "workspace_id", workspaceID);
  writer.close('}');
}

void Payload::Algorithm::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "b", b);
  member(writer, "id", id);
  member(writer, "k1", k1);
  member(writer, "segmenter", segmenter);
  member(writer, "statistics_unit", statisticsUnit);
  member(writer, "tokenizer", tokenizer);
  writer.close('}');
}

void Payload::Corpus::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "avg_length", averageLength);
  member(writer, "manifest_digest", manifestDigest);
  member(writer, "observed_from", observedFrom);
  member(writer, "observed_to", observedTo);
  member(writer, "passages", passages);
  writer.close('}');
}

void Payload::MatchReason::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "term", term);
  member(writer, "type", type);
  writer.close('}');
}

void Payload::Source::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "path", path);
  member(writer, "revision", revision);
  member(writer, "storage", storage);
  writer.close('}');
}

// Writes members without opening or closing an object, so the same four keys can be spliced into
// Excerpt's object or Result's "coordinates" object. end_* sorts before start_*, which in turn
// sorts before "text".
void Payload::ExcerptCoordinates::writeMembers(platform::JsonWriter& writer) const {
  member(writer, "end_column", endColumn);
  member(writer, "end_line", endLine);
  member(writer, "start_column", startColumn);
  member(writer, "start_line", startLine);
}

void Payload::Excerpt::write(platform::JsonWriter& writer) const {
  writer.openObject();
  coordinates.writeMembers(writer);
  member(writer, "text", text);
  writer.close('}');
}

void Payload::Link::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "url", url);
  writer.close('}');
}

void Payload::ReadMore::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "argv", argv);
  member(writer, "expected_revision", expectedRevision);
  writer.close('}');
}

// With ExcerptText::omitted, the excerpt's text is dropped and only its coordinates are written
// under "coordinates". Otherwise the full excerpt is written. Result::fromJson reads only the
// "excerpt" form.
void Payload::Result::write(platform::JsonWriter& writer, ExcerptText form) const {
  writer.openObject();
  // "coordinates" sorts before "heading_path" just as "excerpt" does, so either branch keeps the
  // key order.
  if (form == ExcerptText::omitted) {
    writer.key("coordinates");
    writer.openObject();
    excerpt.coordinates.writeMembers(writer);
    writer.close('}');
  } else {
    member(writer, "excerpt", excerpt);
  }
  member(writer, "heading_path", headingPath);
  member(writer, "link", link);
  member(writer, "matched_terms", matchedTerms);
  member(writer, "matched_variants", matchedVariants);
  member(writer, "rank", rank);
  member(writer, "read_more", readMore);
  member(writer, "reasons", reasons);
  member(writer, "score", score);
  member(writer, "source", source);
  writer.close('}');
}

void Payload::Limits::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "limit", limit);
  member(writer, "max_chars", maxChars);
  member(writer, "max_input_bytes", maxInputBytes);
  member(writer, "max_per_file", maxPerFile);
  member(writer, "max_scan_bytes", maxScanBytes);
  member(writer, "max_scan_files", maxScanFiles);
  writer.close('}');
}

void Payload::Coverage::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "bytes_read", bytesRead);
  member(writer, "eligible_files_total", eligibleFilesTotal);
  member(writer, "entries_inspected", entriesInspected);
  member(writer, "excluded_by_reason", excludedByReason);
  member(writer, "files_read", filesRead);
  member(writer, "limits", limits);
  member(writer, "matched_passages_total", matchedPassagesTotal);
  member(writer, "omitted_results", omittedResults);
  member(writer, "output_complete", outputComplete);
  member(writer, "passages_scored", passagesScored);
  member(writer, "ranking_complete", rankingComplete);
  member(writer, "reasons", reasons);
  member(writer, "scan_complete", scanComplete);
  writer.close('}');
}

void Payload::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "algorithm", algorithm);
  member(writer, "corpus", corpus);
  member(writer, "coverage", coverage);
  member(writer, "operation", operation);
  member(writer, "query", query);
  member(writer, "query_plan", queryPlan);
  member(writer, "results", results);
  member(writer, "schema", schema);
  member(writer, "scope", scope);
  member(writer, "version", version);
  writer.close('}');
}

// The message depends only on the kind. sourceChanged passes 0, so requiredCharacters carries a
// figure only for budgetTooSmall.
Failure::Failure(Kind kind, int64_t requiredCharacters)
    : std::runtime_error(kind == Kind::budgetTooSmall ? "search output budget too small" : "search source changed"),
      m_kind(kind), m_requiredCharacters(requiredCharacters) {
}

Failure Failure::budgetTooSmall(int64_t requiredCharacters) {
  return Failure(Kind::budgetTooSmall, requiredCharacters);
}

Failure Failure::sourceChanged() {
  return Failure(Kind::sourceChanged, 0);
}

// Counts consecutive backticks and keeps the longest run. For "a``b```c" the run reaches 2, resets
// at b, then reaches 3, giving 3.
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
  // The fence is one backtick longer than any run in the text and at least three long, so no run
  // inside the text can close it. A text holding "````" gets a five-backtick fence, and a text
  // with no backticks gets three.
  const std::string fence(std::max<std::size_t>(3, longestBacktickRun(text) + 1), '`');
  std::string block = fence + "markdown\n";
  block += text;
  // The closing fence must start its own line, so a line feed is added when the text is empty or
  // does not end in one.
  if (text.empty() || text.back() != '\n') {
    block += '\n';
  }
  block += fence;
  return block;
}

// An empty string becomes "\n". A string already ending in a line feed is returned unchanged.
std::string withFinalLineFeed(std::string text) {
  if (text.empty() || text.back() != '\n') {
    text += '\n';
  }
  return text;
}

// Iterates to a fixed point: measureWith reports the characters needed when rendering under budget
// maxChars, and the loop stops once feeding that figure back returns it unchanged. For example,
// 1000 gives 1200, 1200 gives 1202, and 1202 gives 1202, so 1202 is returned. There is no
// iteration cap, so measureWith must settle on such a value.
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

// Assembles a title, the header JSON in a json fence, a results heading with the count, then for
// each result a rank heading, its metadata JSON, `quoteHeading` and the quoted text in a markdown
// fence. The text ends with the coverage JSON, with no line feed after the last fence.
std::string renderSearchMarkdown(const std::string& header, const std::vector<MarkdownResultBlock>& results,
                                 std::string_view quoteHeading, const Payload::Coverage& coverage) {
  std::string text = "# Nimbrook search\n\n## Query and corpus\n\n```json\n" + header + "\n```\n\n## Results (" +
                     std::to_string(results.size()) + ")\n\n";
  for (const MarkdownResultBlock& result : results) {
    text += "### Result " + std::to_string(result.rank) + "\n\n```json\n" + result.metadata + "\n```\n\n" +
            std::string(quoteHeading) + "\n\n" + fencedMarkdown(result.quotedText) + "\n\n";
  }
  // The coverage object is wrapped as {"coverage": ...} through compactObject rather than written
  // bare.
  text += "## Coverage\n\n```json\n" +
          compactObject([&](platform::JsonWriter& writer) { member(writer, "coverage", coverage); }) + "\n```";
  return text;
}

}  // namespace nimbrook::search
