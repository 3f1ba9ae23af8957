// SPDX-License-Identifier: MIT
#include "search/Compact.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "search/Tokenizer.hpp"

#include <algorithm>
#include <unordered_set>

namespace nimbrook::search {

namespace {

using platform::JsonValue;
using platform::requiredInt;
using platform::requiredMember;
using platform::requiredString;
using records::member;

}  // namespace

namespace CompactPreview {

// Finds the first token that equals any query term and stores where it starts, counted in Unicode
// scalars rather than bytes. It also counts the passage's scalars. With no terms or no match,
// firstMatchOffset is left as it was before.
Prepared::Prepared(Payload::Excerpt excerpt, const std::vector<std::string>& terms) : passage(std::move(excerpt)) {
  const std::unordered_set<std::string> wanted(terms.begin(), terms.end());
  std::optional<int64_t> matchStart;
  if (!wanted.empty()) {
    for (const auto& token : Tokenizer::tokenize(passage.text)) {
      if (wanted.count(token.value) != 0) {
        matchStart = token.start;
        break;
      }
    }
  }
  const std::string& text = passage.text;
  int64_t scalars = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    // The token start is a byte offset, so it is matched only when the walk lands exactly on that
    // byte at the start of a scalar.
    if (matchStart && static_cast<int64_t>(offset) == *matchStart) {
      firstMatchOffset = scalars;
    }
    const auto byte = static_cast<unsigned char>(text[offset]);
    // ASCII bytes skip decoding, since each is one byte and one scalar.
    offset += byte < 0x80 ? 1 : platform::decodeScalar(text, offset).length;
    ++scalars;
  }
  scalarCount = scalars;
}

// Cuts a window of at most maximumScalars scalars around the first match, aligned to grapheme
// clusters, and reports the window's line and column span.
Excerpt Prepared::make(int64_t maximumScalars) const {
  const Payload::ExcerptCoordinates& at = passage.coordinates;
  // A budget that covers the whole passage returns it unchanged with complete set to true.
  if (maximumScalars >= scalarCount) {
    return Excerpt{passage.text, at.startLine, at.startColumn, at.endLine, at.endColumn, true};
  }
  // The empty result is a zero-width span at the passage's start coordinates.
  const Excerpt empty{"", at.startLine, at.startColumn, at.startLine, at.startColumn, false};
  if (maximumScalars <= 0) {
    return empty;
  }
  // The window begins a little before the match. For example, a budget of 100 gives lead 25, so a
  // match at scalar 200 gives scalars 175 to 275, and windowEnd is capped at scalarCount. The
  // start is not moved back when the cap applies, so the window can hold fewer scalars than the
  // budget.
  const int64_t lead = std::min<int64_t>(maximumScalars / 4, 48);
  const int64_t windowStart = std::max<int64_t>(0, firstMatchOffset - lead);
  const int64_t windowEnd = std::min(windowStart + maximumScalars, scalarCount);
  const std::string& text = passage.text;
  const std::vector<std::size_t> boundaries = platform::graphemeBoundaries(text);
  int64_t line = at.startLine;
  int64_t column = at.startColumn;
  int64_t scalars = 0;
  // Walks one cluster, advancing the line, the column and the scalar count.
  const auto walk = [&](std::size_t from, std::size_t to) {
    for (std::size_t offset = from; offset < to;) {
      const platform::DecodedScalar decoded = platform::decodeScalar(text, offset);
      if (decoded.scalar == U'\n') {
        ++line;
        column = 0;
      } else if (decoded.scalar == U'\r') {
        ++line;
        column = 0;
        // CR LF inside one cluster counts as one line break but two scalars. The extra byte step
        // here plus the decoded length step past both bytes.
        if (offset + 1 < to && text[offset + 1] == '\n') {
          ++scalars;
          offset += 1;
        }
      } else {
        ++column;
      }
      ++scalars;
      offset += decoded.length;
    }
  };
  std::size_t cluster = 0;
  // Whole clusters are skipped until the scalar count reaches windowStart, so the window starts at
  // the first cluster boundary at or after it.
  while (cluster + 1 < boundaries.size() && scalars < windowStart) {
    walk(boundaries[cluster], boundaries[cluster + 1]);
    ++cluster;
  }
  const std::size_t startByte = boundaries[cluster];
  const int64_t startLine = line;
  const int64_t startColumn = column;
  std::size_t taken = cluster;
  // Clusters are added while the total stays within windowEnd. The state is saved before each
  // cluster so a cluster that would cross the limit can be undone.
  while (taken + 1 < boundaries.size()) {
    const int64_t savedLine = line;
    const int64_t savedColumn = column;
    const int64_t savedScalars = scalars;
    walk(boundaries[taken], boundaries[taken + 1]);
    if (scalars > windowEnd) {
      line = savedLine;
      column = savedColumn;
      scalars = savedScalars;
      break;
    }
    ++taken;
  }
  // If not even one cluster fits, for example a single cluster longer than the budget, the result
  // is empty.
  if (taken == cluster) {
    return empty;
  }
  // The end coordinates are the position just after the last cluster taken.
  return Excerpt{text.substr(startByte, boundaries[taken] - startByte), startLine, startColumn, line, column, false};
}

// Keys are written in alphabetical order. The text is written only in the included form.
void Excerpt::write(platform::JsonWriter& writer, ExcerptText form) const {
  writer.openObject();
  member(writer, "complete", complete);
  member(writer, "end_column", endColumn);
  member(writer, "end_line", endLine);
  member(writer, "start_column", startColumn);
  member(writer, "start_line", startLine);
  if (form == ExcerptText::included) {
    member(writer, "text", text);
  }
  writer.close('}');
}

// The text key is required, so an excerpt written without text cannot be read back here.
Excerpt Excerpt::fromJson(const JsonValue& value) {
  return {requiredString(value, "text"),  requiredInt(value, "start_line"), requiredInt(value, "start_column"),
          requiredInt(value, "end_line"), requiredInt(value, "end_column"), platform::requiredBool(value, "complete")};
}

}  // namespace CompactPreview

// The passage coordinates are nested in their own object, written through writeMembers.
void CompactPayload::Result::write(platform::JsonWriter& writer, ExcerptText form) const {
  writer.openObject();
  writer.key("excerpt");
  excerpt.write(writer, form);
  member(writer, "matched_variants", matchedVariants);
  writer.key("passage");
  writer.openObject();
  passage.writeMembers(writer);
  writer.close('}');
  member(writer, "rank", rank);
  member(writer, "read_more", readMore);
  member(writer, "score", score);
  member(writer, "source", source);
  writer.close('}');
}

CompactPayload::Result CompactPayload::Result::fromJson(const JsonValue& value) {
  Result result;
  result.rank = requiredInt(value, "rank");
  result.score = platform::requiredDouble(value, "score");
  result.source = Payload::Source::fromJson(requiredMember(value, "source"));
  result.passage = Payload::ExcerptCoordinates::fromJson(requiredMember(value, "passage"));
  result.excerpt = CompactPreview::Excerpt::fromJson(requiredMember(value, "excerpt"));
  result.readMore = Payload::ReadMore::fromJson(requiredMember(value, "read_more"));
  result.matchedVariants = matchedVariantsOf(value);
  return result;
}

void CompactPayload::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "algorithm", algorithm);
  member(writer, "corpus", corpus);
  member(writer, "coverage", coverage);
  member(writer, "operation", operation);
  member(writer, "presentation", presentation);
  member(writer, "query", query);
  member(writer, "query_plan", queryPlan);
  member(writer, "results", results);
  member(writer, "schema", schema);
  member(writer, "scope", scope);
  member(writer, "version", version);
  writer.close('}');
}

// Reads the shared search document fields, then the presentation string that this payload adds.
CompactPayload CompactPayload::fromJson(const JsonValue& value) {
  CompactPayload document = readSearchDocument<CompactPayload>(value);
  document.presentation = requiredString(value, "presentation");
  return document;
}

// Parses the raw text into a search document first, then decodes it as a compact payload.
CompactPayload CompactPayload::read(std::string_view text) {
  return fromJson(parsedSearchDocument(text));
}

}  // namespace nimbrook::search
