// SPDX-License-Identifier: MIT
#pragma once

#include "context/Errors.hpp"
#include "context/Request.hpp"
#include "metadata/FrontmatterValue.hpp"
#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"
#include "records/RecordJson.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value records of a context result. Each record with invariants is built
// only through its `make`, which throws `ValidationError` with a
// fixed message, so no inconsistent record exists.
namespace nimbrook::context {

/// Which file was read and which content it had.
struct Source {
  std::string path;
  /// Device and inode joined by ":"; absent for an unavailable source.
  std::optional<std::string> fileIdentity;
  /// "sha256:" + 64 lowercase hex digits of the bytes read; absent when unavailable.
  std::optional<std::string> revision;

  static Source make(std::string path, std::optional<std::string> fileIdentity, std::optional<std::string> revision);
  /// "sha256:" followed by exactly 64 lowercase hexadecimal digits.
  static bool isSHA256Revision(std::string_view text);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Source&, const Source&) = default;
};

/// One position: 1-based line, 0-based column in Unicode scalars.
struct Coordinate {
  int64_t line = 1;
  int64_t column = 0;

  static Coordinate make(int64_t line, int64_t column);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

/// The quoted text of one page.
struct Excerpt {
  std::string text;
  std::optional<Coordinate> start;
  std::optional<Coordinate> endExclusive;
  bool requestedRangeComplete = false;
  bool textComplete = false;
  std::optional<bool> reachedEOF;

  /// Absent members are left out.
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Excerpt&, const Excerpt&) = default;
};

enum class Direction { outgoing, incoming };
std::string_view rawValue(Direction direction);

enum class RelationStatus {
  resolvedMarkdown,
  resolvedNonMarkdown,
  missing,
  unreadable,
  outsideWorkspace,
  remote,
  unresolved,
};
std::string_view rawValue(RelationStatus status);

/// One typed direct link between the anchor and another document or resource.
struct Relation {
  std::string source;
  /// "" for outside_workspace, the raw URI for remote, else a relative path.
  std::string target;
  /// "wikilink", "mdlink" or "frontmatter:<field>".
  std::string type;
  std::optional<std::string> field;
  Direction direction = Direction::outgoing;
  RelationStatus status = RelationStatus::resolvedMarkdown;

  static Relation make(std::string source, std::string target, std::string type, std::optional<std::string> field,
                       Direction direction, RelationStatus status);
  static bool isValidType(std::string_view type, const std::optional<std::string>& field);
  /// A scheme (a letter, then letters, numbers, "+", "." or "-") before the first ":".
  static bool hasURIScheme(std::string_view target);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Relation&, const Relation&) = default;
};

enum class DeclaredDateStatus { present, absent, omittedByBudget };
std::string_view rawValue(DeclaredDateStatus status);

/// The value of one requested frontmatter field.
struct DeclaredDate {
  std::string field;
  std::optional<metadata::FrontmatterValue> value;
  DeclaredDateStatus status = DeclaredDateStatus::absent;

  static DeclaredDate make(std::string field, std::optional<metadata::FrontmatterValue> value,
                           DeclaredDateStatus status);
  /// User-perceived characters of the value's compact JSON form; the largest
  /// int64 when it cannot be written.
  static int64_t encodedValueCharacterCount(const metadata::FrontmatterValue& value);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const DeclaredDate&, const DeclaredDate&) = default;
};

/// When the read happened and what the file declares.
struct Observation {
  std::string observedAt;
  std::optional<std::string> modifiedAt;
  std::vector<DeclaredDate> declaredDates;

  static Observation make(std::string observedAt, std::optional<std::string> modifiedAt,
                          std::vector<DeclaredDate> declaredDates);
  /// Ends in "Z" and reads as an internet date-time, with or without fraction.
  static bool isUTCISO8601(std::string_view text);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Observation&, const Observation&) = default;
};

enum class CoverageReason {
  textRange,
  relationLimit,
  outputBudget,
  scanFileLimit,
  scanByteLimit,
  scanExclusions,
  sourceChanged,
  sourceUnavailable,
  inputLimit,
};
std::string_view rawValue(CoverageReason reason);
/// `reasons` without repeats, sorted by wire text.
std::vector<CoverageReason> sortedReasons(std::vector<CoverageReason> reasons);

/// Counters of the incoming-relation scan.
struct Scan {
  int64_t enumeratedFiles = 0;
  int64_t inspectedFiles = 0;
  int64_t bytesRead = 0;
  int64_t catalogEntries = 0;
  int64_t catalogProbes = 0;
  std::map<std::string, int64_t> excluded;

  static Scan make(int64_t enumeratedFiles, int64_t inspectedFiles, int64_t bytesRead, int64_t catalogEntries,
                   int64_t catalogProbes, std::map<std::string, int64_t> excluded);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Scan&, const Scan&) = default;
};

/// The complete arguments of a follow-up read.
struct ContinuationArguments {
  std::string path;
  std::optional<std::string> workspaceID;
  std::optional<int64_t> startLine;
  std::optional<int64_t> startColumn;
  int64_t lines = 40;
  RelationMode relations = RelationMode::outgoing;
  std::vector<std::string> edgeTypes;
  int64_t relationLimit = 20;
  int64_t maxChars = 12000;
  int64_t maxInputBytes = 262144;
  int64_t maxScanFiles = 5000;
  int64_t maxScanBytes = 33554432;
  std::vector<std::string> dateFields;
  bool noCache = false;
  std::optional<std::string> textCursor;
  std::optional<std::string> relationsCursor;

  /// Relation options are left out when the mode is none.
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ContinuationArguments&, const ContinuationArguments&) = default;
};

/// How to fetch the next page: the arguments, the cursor and at most one
/// interface form (a command line or the MCP tool name).
struct Continuation {
  ContinuationArguments arguments;
  std::string cursor;
  std::optional<std::vector<std::string>> argv;
  std::optional<std::string> tool;

  /// Throws `invalidCursor` "continuation must carry its matching cursor and
  /// one interface representation" when a rule is broken.
  static Continuation make(ContinuationArguments arguments, std::string cursor,
                           std::optional<std::vector<std::string>> argv, std::optional<std::string> tool);
  /// The `nimbrook context` command line that performs the read of `arguments`.
  static std::vector<std::string> cliArguments(const ContinuationArguments& arguments);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Continuation&, const Continuation&) = default;
};

/// Whether continuations are expressed as a command line or an MCP tool call.
enum class ContinuationInterface { cli, mcp };

/// Proof that a relations page may be delivered without an excerpt.
struct ValidatedRelationsPage {
  std::string cursor;
  friend bool operator==(const ValidatedRelationsPage&, const ValidatedRelationsPage&) = default;
};

/// How complete a page is, why not, what the scan saw, the limits in force
/// and how to continue.
struct Coverage {
  bool relationsComplete = false;
  std::optional<int64_t> totalRelations;
  int64_t returnedRelations = 0;
  std::vector<CoverageReason> reasons;
  Scan scan;
  Limits limits;
  std::optional<Continuation> textNext;
  std::optional<Continuation> relationsNext;

  /// Throws `invalidCoverage` "coverage completeness, totals, reasons, or
  /// continuation do not agree".
  static Coverage make(bool relationsComplete, std::optional<int64_t> totalRelations, int64_t returnedRelations,
                       std::vector<CoverageReason> reasons, Scan scan, Limits limits,
                       std::optional<Continuation> textNext, std::optional<Continuation> relationsNext);
  void write(platform::JsonWriter& writer) const;
  /// Writes this coverage with `shownLimits` and the continuations `shownTextNext`
  /// and `shownRelationsNext` (records of any kind, null when absent) in place
  /// of its own: for a presentation that re-expresses them.
  template <typename Next>
  void writeWith(platform::JsonWriter& writer, const Limits& shownLimits, const std::optional<Next>& shownTextNext,
                 const std::optional<Next>& shownRelationsNext) const;
  friend bool operator==(const Coverage&, const Coverage&) = default;
};

/// Why a text page stopped.
enum class StopReason { requestedRange, outputBudget, endOfFile };

/// Where a text page stopped.
struct TextReadProgress {
  std::optional<int64_t> nextScalarOffset;
  std::optional<Coordinate> nextCoordinate;
  bool requestedRangeComplete = false;
  bool reachedEOF = false;
  bool madeProgress = false;
  StopReason stopReason = StopReason::requestedRange;
  friend bool operator==(const TextReadProgress&, const TextReadProgress&) = default;
};

enum class Status { readable, empty, missing, unreadable };
std::string_view rawValue(Status status);

/// The envelope of one context read.
struct Result {
  Schema schema = Schema::cliV1;
  std::string operation = "context";
  int64_t version = 1;
  Status status = Status::readable;
  Source source;
  std::optional<Excerpt> excerpt;
  std::vector<Relation> relations;
  Observation observation;
  Coverage coverage;
  /// Never written to JSON.
  std::optional<ValidatedRelationsPage> relationOnlyAuthorization;

  /// Validating constructor; `textProgress` and `allowUnverifiedSuffix` only
  /// steer the checks. Throws `invalidResult` with the first broken rule.
  static Result make(Schema schema, std::string operation, int64_t version, Status status, Source source,
                     std::optional<Excerpt> excerpt, std::vector<Relation> relations, Observation observation,
                     Coverage coverage, std::optional<ValidatedRelationsPage> relationOnlyAuthorization,
                     const std::optional<TextReadProgress>& textProgress, bool allowUnverifiedSuffix);

  /// A validated copy for another schema, with continuations as a command
  /// line (`cli`) or as the tool "nimbrook_context" (`mcp`).
  Result projected(Schema newSchema, ContinuationInterface interface) const;
  void write(platform::JsonWriter& writer) const;
  /// Writes this result with `shownVersion` and the coverage written by
  /// `writeCoverage(writer)` in place of its own.
  template <typename WriteCoverage>
  void writeWith(platform::JsonWriter& writer, int64_t shownVersion, const WriteCoverage& writeCoverage) const;
  friend bool operator==(const Result&, const Result&) = default;
};

/// The member `key` of the object being written: `value` when present, else null.
template <typename Value>
void nullableMember(platform::JsonWriter& writer, std::string_view key, const std::optional<Value>& value) {
  if (value) {
    records::member(writer, key, *value);
  } else {
    writer.key(key);
    writer.null();
  }
}

// Inline implementations

template <typename Next>
void Coverage::writeWith(platform::JsonWriter& writer, const Limits& shownLimits,
                         const std::optional<Next>& shownTextNext,
                         const std::optional<Next>& shownRelationsNext) const {
  writer.openObject();
  records::member(writer, "limits", shownLimits);
  writer.key("reasons");
  writer.array(reasons, [](platform::JsonWriter& each, CoverageReason reason) { each.string(rawValue(reason)); });
  records::member(writer, "relations_complete", relationsComplete);
  nullableMember(writer, "relations_next", shownRelationsNext);
  records::member(writer, "returned_relations", returnedRelations);
  records::member(writer, "scan", scan);
  records::member(writer, "scope", "one_document_direct_relations");
  nullableMember(writer, "text_next", shownTextNext);
  nullableMember(writer, "total_relations", totalRelations);
  writer.close('}');
}

template <typename WriteCoverage>
void Result::writeWith(platform::JsonWriter& writer, int64_t shownVersion, const WriteCoverage& writeCoverage) const {
  writer.openObject();
  writer.key("coverage");
  writeCoverage(writer);
  nullableMember(writer, "excerpt", excerpt);
  records::member(writer, "observation", observation);
  records::member(writer, "operation", operation);
  records::member(writer, "relations", relations);
  records::member(writer, "schema", wireText(schema));
  records::member(writer, "source", source);
  records::member(writer, "status", rawValue(status));
  records::member(writer, "version", shownVersion);
  writer.close('}');
}

}  // namespace nimbrook::context
