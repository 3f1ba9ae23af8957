// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/JsonWriter.hpp"
#include "search/QueryPlan.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrook::search {

/// Whether a result's JSON carries its quoted text: the Markdown form quotes
/// it apart, under the result's JSON block.
enum class ExcerptText { included, omitted };

/// The document of one full search ("nimbrook.cli/v1", operation "search",
/// version 1). Optional members are left out of the JSON when absent, never
/// written as null; the compact writer sorts every object's keys.
struct Payload {
  struct Scope {
    std::string workspaceID;
    std::vector<std::string> whereRules;
    std::optional<std::string> selectionID;
    std::optional<std::string> folder;
    std::optional<std::vector<std::string>> excludeFolders;
    /// "physical_corpus" when a folder or an exclusion is in force.
    std::optional<std::string> metadataScope;
    void write(platform::JsonWriter& writer) const;
    static Scope fromJson(const platform::JsonValue& value);
    friend bool operator==(const Scope&, const Scope&) = default;
  };
  struct Algorithm {
    std::string id = "bm25-v1";
    std::string tokenizer = "lexical-v1";
    std::string segmenter = "passages-v1";
    double k1 = 1.2;
    double b = 0.75;
    std::string statisticsUnit = "passage";
    void write(platform::JsonWriter& writer) const;
    static Algorithm fromJson(const platform::JsonValue& value);
    friend bool operator==(const Algorithm&, const Algorithm&) = default;
  };
  struct Corpus {
    std::string manifestDigest;
    std::string observedFrom;
    std::string observedTo;
    int64_t passages = 0;
    double averageLength = 0;
    void write(platform::JsonWriter& writer) const;
    static Corpus fromJson(const platform::JsonValue& value);
    friend bool operator==(const Corpus&, const Corpus&) = default;
  };
  struct MatchReason {
    std::string type = "text_match";
    std::string term;
    void write(platform::JsonWriter& writer) const;
    static MatchReason fromJson(const platform::JsonValue& value);
    friend bool operator==(const MatchReason&, const MatchReason&) = default;
  };
  struct Source {
    std::string path;
    std::string revision;
    std::string storage = "disk";
    void write(platform::JsonWriter& writer) const;
    static Source fromJson(const platform::JsonValue& value);
    friend bool operator==(const Source&, const Source&) = default;
  };
  /// Coordinates of a passage: lines from 1, columns in scalars from 0, end exclusive.
  struct ExcerptCoordinates {
    int64_t startLine = 1;
    int64_t startColumn = 0;
    int64_t endLine = 1;
    int64_t endColumn = 0;
    /// Writes the four coordinate members into the object being written.
    void writeMembers(platform::JsonWriter& writer) const;
    static ExcerptCoordinates fromJson(const platform::JsonValue& value);
    friend bool operator==(const ExcerptCoordinates&, const ExcerptCoordinates&) = default;
  };
  struct Excerpt {
    std::string text;
    ExcerptCoordinates coordinates;
    void write(platform::JsonWriter& writer) const;
    static Excerpt fromJson(const platform::JsonValue& value);
    friend bool operator==(const Excerpt&, const Excerpt&) = default;
  };
  struct Link {
    std::string url;
    void write(platform::JsonWriter& writer) const;
    static Link fromJson(const platform::JsonValue& value);
    friend bool operator==(const Link&, const Link&) = default;
  };
  struct ReadMore {
    std::string expectedRevision;
    std::vector<std::string> argv;
    void write(platform::JsonWriter& writer) const;
    static ReadMore fromJson(const platform::JsonValue& value);
    friend bool operator==(const ReadMore&, const ReadMore&) = default;
  };
  struct Result {
    int64_t rank = 0;
    double score = 0;
    std::vector<std::string> matchedTerms;
    std::vector<MatchReason> reasons;
    Source source;
    std::vector<std::string> headingPath;
    Excerpt excerpt;
    Link link;
    ReadMore readMore;
    std::optional<std::vector<QueryPlan::Match>> matchedVariants;
    /// The result's JSON; with `ExcerptText::omitted`, "coordinates" in
    /// place of "excerpt" (the hit block of the Markdown form).
    void write(platform::JsonWriter& writer, ExcerptText form = ExcerptText::included) const;
    static Result fromJson(const platform::JsonValue& value);
    friend bool operator==(const Result&, const Result&) = default;
  };
  struct Limits {
    int64_t limit = 0;
    int64_t maxPerFile = 0;
    int64_t maxChars = 0;
    int64_t maxInputBytes = 0;
    int64_t maxScanFiles = 0;
    int64_t maxScanBytes = 0;
    void write(platform::JsonWriter& writer) const;
    static Limits fromJson(const platform::JsonValue& value);
    friend bool operator==(const Limits&, const Limits&) = default;
  };
  struct Coverage {
    bool scanComplete = true;
    bool rankingComplete = true;
    bool outputComplete = true;
    int64_t entriesInspected = 0;
    int64_t filesRead = 0;
    int64_t bytesRead = 0;
    int64_t passagesScored = 0;
    /// Present exactly together.
    std::optional<int64_t> matchedPassagesTotal;
    std::optional<int64_t> eligibleFilesTotal;
    std::map<std::string, int64_t> excludedByReason;
    int64_t omittedResults = 0;
    std::vector<std::string> reasons;
    Limits limits;
    void write(platform::JsonWriter& writer) const;
    static Coverage fromJson(const platform::JsonValue& value);
    friend bool operator==(const Coverage&, const Coverage&) = default;
  };

  std::string schema = "nimbrook.cli/v1";
  std::string operation = "search";
  int64_t version = 1;
  std::string query;
  Scope scope;
  Algorithm algorithm;
  Corpus corpus;
  std::vector<Result> results;
  Coverage coverage;
  std::optional<QueryPlan> queryPlan;

  void write(platform::JsonWriter& writer) const;
  /// Each record reads back the JSON it writes: every member that is always
  /// written must be there with its kind, an optional one may be missing or
  /// null (both absent), other keys are ignored. Throws
  /// `platform::JsonDecodeError` naming the first fault.
  static Payload fromJson(const platform::JsonValue& value);
  /// The document of the JSON text `text`; throws `platform::JsonDecodeError`
  /// also when the text is not JSON.
  static Payload read(std::string_view text);
  friend bool operator==(const Payload&, const Payload&) = default;
};

/// The "matched_variants" of a result object (full or compact): absent when
/// the member is missing or null. Throws `platform::JsonDecodeError`.
std::optional<std::vector<QueryPlan::Match>> matchedVariantsOf(const platform::JsonValue& result);

/// The members both search documents (full and compact) have, read into a
/// `Document` as its `fromJson` does: all but the compact one's
/// "presentation". Throws `platform::JsonDecodeError`.
template <typename Document>
Document readSearchDocument(const platform::JsonValue& value);

/// The JSON value of a search document's text; throws
/// `platform::JsonDecodeError` when the text is not JSON.
platform::JsonValue parsedSearchDocument(std::string_view text);

/// Why a search could not give its output.
class Failure : public std::runtime_error {
 public:
  enum class Kind { budgetTooSmall, sourceChanged };

  static Failure budgetTooSmall(int64_t requiredCharacters);
  static Failure sourceChanged();

  Kind kind() const { return m_kind; }
  /// The smallest sufficient budget of `budgetTooSmall`; 0 otherwise.
  int64_t requiredCharacters() const { return m_requiredCharacters; }

  friend bool operator==(const Failure& a, const Failure& b) {
    return a.m_kind == b.m_kind && a.m_requiredCharacters == b.m_requiredCharacters;
  }

 private:
  Failure(Kind kind, int64_t requiredCharacters);
  Kind m_kind;
  int64_t m_requiredCharacters;
};

/// The compact JSON text of `value` (sorted keys, slashes unescaped, no
/// white space, no final line feed). Throws `std::runtime_error` when the
/// value cannot be written (a non-finite number).
std::string compactJSON(const platform::JsonValue& value);

/// The compact JSON text of the object whose members `members(writer)`
/// writes, in key order. Throws `std::runtime_error` (a non-finite number).
template <typename Members>
std::string compactObject(Members members) {
  std::string text;
  platform::JsonWriter writer(text, platform::JsonWriter::Layout::compact);
  writer.openObject();
  members(writer);
  writer.close('}');
  return text;
}

/// The compact JSON of a result (full or compact) without its quoted text:
/// its block in the Markdown form.
template <typename Result>
std::string compactResultText(const Result& result) {
  std::string text;
  platform::JsonWriter writer(text, platform::JsonWriter::Layout::compact);
  result.write(writer, ExcerptText::omitted);
  return text;
}

/// The length of the longest run of backticks in `text` (0 without any).
std::size_t longestBacktickRun(std::string_view text);

/// A fenced block: max(3, longest backtick run + 1) backticks, "markdown", a
/// line feed, `text`, a line feed unless `text` ends with one, the fence.
std::string fencedMarkdown(std::string_view text);

/// `text` with a final line feed added when missing: what a search body is.
std::string withFinalLineFeed(std::string text);

/// The budget a document needs while it states that budget as its
/// max_chars: starting from `measureWith(initialMaxChars)`, measures again
/// with each answer until two agree. Only the digits of max_chars change
/// between steps, so it ends after a few.
int64_t selfConsistentBudget(int64_t initialMaxChars, const std::function<int64_t(int64_t maxChars)>& measureWith);

/// `selfConsistentBudget` of a document (full or compact) whose
/// `coverage.limits.maxChars` is set on a copy before `measure(copy)`.
template <typename Document, typename Measure>
int64_t selfConsistentBudgetOf(const Document& document, Measure measure) {
  Document copy = document;
  return selfConsistentBudget(document.coverage.limits.maxChars, [&](int64_t maxChars) {
    copy.coverage.limits.maxChars = maxChars;
    return measure(copy);
  });
}

/// One result of the Markdown form: its rank, its compact JSON without the
/// quoted text, and that text.
struct MarkdownResultBlock {
  int64_t rank = 0;
  std::string metadata;
  std::string quotedText;
};

/// The Markdown form shared by both presentations, without a final line
/// feed: the title, the header JSON block (`header`, compact JSON), the
/// results (each a JSON block and the quoted text fenced under
/// `quoteHeading`), the coverage JSON block.
std::string renderSearchMarkdown(const std::string& header, const std::vector<MarkdownResultBlock>& results,
                                 std::string_view quoteHeading, const Payload::Coverage& coverage);

// Inline implementations

template <typename Document>
Document readSearchDocument(const platform::JsonValue& value) {
  Document document;
  document.schema = platform::requiredString(value, "schema");
  document.operation = platform::requiredString(value, "operation");
  document.version = platform::requiredInt(value, "version");
  document.query = platform::requiredString(value, "query");
  document.scope = Payload::Scope::fromJson(platform::requiredMember(value, "scope"));
  document.algorithm = Payload::Algorithm::fromJson(platform::requiredMember(value, "algorithm"));
  document.corpus = Payload::Corpus::fromJson(platform::requiredMember(value, "corpus"));
  for (const platform::JsonValue& item :
       platform::requireArray(platform::requiredMember(value, "results"), "results")) {
    document.results.push_back(Document::Result::fromJson(item));
  }
  document.coverage = Payload::Coverage::fromJson(platform::requiredMember(value, "coverage"));
  if (const platform::JsonValue* plan = platform::optionalMember(value, "query_plan")) {
    document.queryPlan = QueryPlan::fromJson(*plan);
  }
  return document;
}

}  // namespace nimbrook::search
