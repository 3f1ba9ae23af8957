// SPDX-License-Identifier: MIT
#pragma once

#include "search/Payload.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::search {

/// Short previews of a passage around its first matching word, cut on
/// grapheme cluster boundaries, with their own coordinates.
namespace CompactPreview {

/// One preview: whole grapheme clusters of the passage text.
struct Excerpt {
  std::string text;
  int64_t startLine = 1;
  int64_t startColumn = 0;
  int64_t endLine = 1;
  int64_t endColumn = 0;
  /// True only when `text` is the whole passage.
  bool complete = false;
  /// With `ExcerptText::omitted`, no "text" (the Markdown form quotes it apart).
  void write(platform::JsonWriter& writer, ExcerptText form = ExcerptText::included) const;
  static Excerpt fromJson(const platform::JsonValue& value);
  friend bool operator==(const Excerpt&, const Excerpt&) = default;
};

/// What is computed once per result: the scalar count and where the first
/// token equal to a term starts, in scalars.
struct Prepared {
  Payload::Excerpt passage;
  int64_t scalarCount = 0;
  int64_t firstMatchOffset = 0;

  Prepared(Payload::Excerpt passage, const std::vector<std::string>& terms);

  /// A preview of at most `maximumScalars` scalars (>= 0): the whole passage
  /// when it fits, else a window starting min(m / 4, 48) scalars before the
  /// first match, shrunk to whole clusters; empty at the passage start when
  /// no cluster fits.
  Excerpt make(int64_t maximumScalars) const;
};

}  // namespace CompactPreview

/// The compact search document (version 2, presentation "compact"): the
/// full document's header records with short results.
struct CompactPayload {
  struct Result {
    int64_t rank = 0;
    double score = 0;
    Payload::Source source;
    /// The coordinates of the whole passage.
    Payload::ExcerptCoordinates passage;
    CompactPreview::Excerpt excerpt;
    Payload::ReadMore readMore;
    std::optional<std::vector<QueryPlan::Match>> matchedVariants;
    /// With `ExcerptText::omitted`, the excerpt has no "text" (the Markdown form).
    void write(platform::JsonWriter& writer, ExcerptText form = ExcerptText::included) const;
    static Result fromJson(const platform::JsonValue& value);
    friend bool operator==(const Result&, const Result&) = default;
  };

  std::string schema = "nimbrook.cli/v1";
  std::string operation = "search";
  int64_t version = 2;
  std::string presentation = "compact";
  std::string query;
  Payload::Scope scope;
  Payload::Algorithm algorithm;
  Payload::Corpus corpus;
  std::vector<Result> results;
  Payload::Coverage coverage;
  std::optional<QueryPlan> queryPlan;

  void write(platform::JsonWriter& writer) const;
  /// Reads back what `write` writes, checked as the full document is: every
  /// member that is always written must be there with its kind, an optional
  /// one may be missing or null (both absent), other keys are ignored.
  /// Throws `platform::JsonDecodeError` naming the first fault.
  static CompactPayload fromJson(const platform::JsonValue& value);
  /// The document of the JSON text `text`; throws `platform::JsonDecodeError`
  /// also when the text is not JSON.
  static CompactPayload read(std::string_view text);
  friend bool operator==(const CompactPayload&, const CompactPayload&) = default;
};

}  // namespace nimbrook::search
