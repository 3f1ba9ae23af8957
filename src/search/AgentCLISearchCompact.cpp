// SPDX-License-Identifier: MIT
#include "search/AgentCLISearchCompact.hpp"

#include "platform/Unicode.hpp"
#include "search/AgentCLISearchTokenizer.hpp"

#include <algorithm>
#include <unordered_set>

namespace nimbrook::search {

namespace AgentCLISearchCompactPreview {

// Finds the first token whose value equals any of the terms, then walks the text one Unicode
// scalar at a time. ASCII bytes advance by one and other bytes by their decoded length. When the
// walk reaches that token's byte start, it records the scalar index there as firstMatchOffset.
// With no terms or no matching token, firstMatchOffset is left as it was. scalarCount ends as the
// number of scalars in the whole passage.
Prepared::Prepared(AgentCLISearchPayload::Excerpt excerpt, const std::vector<std::string>& terms)
    : passage(std::move(excerpt)) {
  const std::unordered_set<std::string> wanted(terms.begin(), terms.end());
  std::optional<int64_t> matchStart;
  if (!wanted.empty()) {
    for (const auto& token : AgentCLISearchTokenizer::tokenize(passage.text)) {
      if (wanted.count(token.value) != 0) {
        matchStart = token.start;
        break;
      }
    }
  }
  const std::string& text = passage.text;
  int64_t scalars = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    if (matchStart && static_cast<int64_t>(offset) == *matchStart) {
      firstMatchOffset = scalars;
    }
    const auto byte = static_cast<unsigned char>(text[offset]);
    offset += byte < 0x80 ? 1 : platform::decodeScalar(text, offset).length;
    ++scalars;
  }
  scalarCount = scalars;
}

Excerpt Prepared::make(int64_t maximumScalars) const {
  const AgentCLISearchPayload::ExcerptCoordinates& at = passage.coordinates;
  // The whole passage fits, so it is returned unchanged with its own coordinates and marked
  // complete.
  if (maximumScalars >= scalarCount) {
    return Excerpt{passage.text, at.startLine, at.startColumn, at.endLine, at.endColumn, true};
  }
  // An empty excerpt collapses both ends to the passage start, so it still has valid coordinates.
  const Excerpt empty{"", at.startLine, at.startColumn, at.startLine, at.startColumn, false};
  if (maximumScalars <= 0) {
    return empty;
  }
  // The window opens up to a quarter of the budget before the first match, capped at 48 scalars.
  // For example, a budget of 100 and a match at scalar 40 give lead 25, windowStart 15 and
  // windowEnd min(115, scalarCount).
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
  // Only whole grapheme clusters are skipped, so a cluster that straddles windowStart pushes the
  // start past it rather than being split.
  while (cluster + 1 < boundaries.size() && scalars < windowStart) {
    walk(boundaries[cluster], boundaries[cluster + 1]);
    ++cluster;
  }
  const std::size_t startByte = boundaries[cluster];
  const int64_t startLine = line;
  const int64_t startColumn = column;
  std::size_t taken = cluster;
  // Clusters are taken while the running count stays within windowEnd. The cluster that would
  // overshoot is undone, so the line, column and scalar count describe the end of the last kept
  // cluster.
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
  // The first cluster alone is larger than the budget, so nothing can be shown without splitting a
  // grapheme.
  if (taken == cluster) {
    return empty;
  }
  // The end coordinates are those just after the last kept cluster. The excerpt is marked
  // incomplete even when it ends at the passage end.
  return Excerpt{text.substr(startByte, boundaries[taken] - startByte), startLine, startColumn, line, column, false};
}

}  // namespace AgentCLISearchCompactPreview

platform::JsonValue AgentCLISearchCompactPayload::Result::toJson(bool withoutText) const {
  using platform::JsonValue;
  JsonValue passageValue = JsonValue::object();
  passage.addTo(passageValue);
  JsonValue excerptValue = JsonValue::object();
  // With withoutText set, only the text key is omitted. The coordinates and the complete flag are
  // still written, so sizes can be measured without the preview.
  if (!withoutText) {
    excerptValue.set("text", excerpt.text);
  }
  excerptValue.set("start_line", excerpt.startLine);
  excerptValue.set("start_column", excerpt.startColumn);
  excerptValue.set("end_line", excerpt.endLine);
  excerptValue.set("end_column", excerpt.endColumn);
  excerptValue.set("complete", excerpt.complete);
  JsonValue object(JsonValue::Object{{"rank", rank},
                                     {"score", score},
                                     {"source", source.toJson()},
                                     {"passage", std::move(passageValue)},
                                     {"excerpt", std::move(excerptValue)},
                                     {"read_more", readMore.toJson()}});
  // The matched_variants key appears only when variants were recorded, not as an empty array.
  if (matchedVariants) {
    JsonValue::Array matches;
    for (const auto& match : *matchedVariants) {
      matches.push_back(search::toJson(match));
    }
    object.set("matched_variants", JsonValue(std::move(matches)));
  }
  return object;
}

platform::JsonValue AgentCLISearchCompactPayload::toJson() const {
  using platform::JsonValue;
  JsonValue::Array resultValues;
  for (const Result& result : results) {
    resultValues.push_back(result.toJson());
  }
  JsonValue object(JsonValue::Object{{"schema", schema},
                                     {"operation", operation},
                                     {"version", version},
                                     {"presentation", presentation},
                                     {"query", query},
                                     {"scope", scope.toJson()},
                                     {"algorithm", algorithm.toJson()},
                                     {"corpus", corpus.toJson()},
                                     {"results", JsonValue(std::move(resultValues))},
                                     {"coverage", coverage.toJson()}});
  // The query_plan key is written only when a plan is present.
  if (queryPlan) {
    object.set("query_plan", queryPlan->toJson());
  }
  return object;
}

}  // namespace nimbrook::search
