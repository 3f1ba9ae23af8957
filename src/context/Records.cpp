// SPDX-License-Identifier: MIT
#include "context/Records.hpp"

#include "platform/Dates.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace nimbrook::context {

namespace {

using Case = ValidationCase;
using records::member;

// Every factory in this file reports a broken rule through here, so the caller gets a
// ValidationError tagged with the failing case instead of a partly built record.
[[noreturn]] void fail(Case validationCase, const char* message) {
  throw ValidationError(validationCase, message);
}

// These reasons mean the scan or the source did not cover everything, so relationsComplete cannot
// be set while any of them is listed. textRange, relationLimit and outputBudget are not in this
// set, so they may appear alongside a complete relation set.
bool isRelationIncompletenessReason(CoverageReason reason) {
  return reason == CoverageReason::scanFileLimit || reason == CoverageReason::scanByteLimit ||
         reason == CoverageReason::scanExclusions || reason == CoverageReason::sourceChanged ||
         reason == CoverageReason::sourceUnavailable || reason == CoverageReason::inputLimit;
}

// Compares (line, column) pairs strictly and is true only when end lies before start, so equal
// coordinates, an empty range, still pass. Example: end 3:0 against start 3:2 gives true; end 4:0
// against start 3:9 gives false.
bool precedes(const Coordinate& end, const Coordinate& start) {
  return end.line < start.line || (end.line == start.line && end.column < start.column);
}

// Shorthand for the checks in Result::make, which all report the invalidResult case.
void failResult(const char* message) {
  fail(Case::invalidResult, message);
}

}  // namespace

// ---------------------------------------------------------------------------
// Source and coordinate

Source Source::make(std::string path, std::optional<std::string> fileIdentity, std::optional<std::string> revision) {
  // The path must pass platform::isSafeRelativePath before anything is stored.
  if (!platform::isSafeRelativePath(path)) {
    fail(Case::invalidResult, "source path must be workspace-relative");
  }
  // An absent identity is allowed. A present one must be non-empty and free of NUL bytes;
  // otherwise its content is not inspected.
  if (fileIdentity && (fileIdentity->empty() || fileIdentity->find('\0') != std::string::npos)) {
    fail(Case::invalidResult, "file_identity must be a non-empty opaque value");
  }
  // An absent revision is allowed. A present one must match isSHA256Revision exactly.
  if (revision && !isSHA256Revision(*revision)) {
    fail(Case::invalidResult, "revision must use the sha256:<64 lowercase hex> format");
  }
  return Source{std::move(path), std::move(fileIdentity), std::move(revision)};
}

bool Source::isSHA256Revision(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  // The length check comes first and requires exactly 7 + 64 = 71 characters with the literal
  // prefix, so the loop below sees only the 64 digits. Uppercase hex such as 'A' fails the lambda.
  if (text.size() != kPrefix.size() + 64 || text.substr(0, kPrefix.size()) != kPrefix) {
    return false;
  }
  return std::all_of(text.begin() + kPrefix.size(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keys are written in alphabetical order, as in the other write methods here. The optional members
// go through nullableMember, and storage is always the constant "disk".
void Source::write(platform::JsonWriter& writer) const {
  writer.openObject();
  nullableMember(writer, "file_identity", fileIdentity);
  member(writer, "path", path);
  nullableMember(writer, "revision", revision);
  member(writer, "storage", "disk");
  writer.close('}');
}

// The line is 1-based and the column 0-based, so (1, 0) is the first scalar of a file, while (0,
// 5) or (2, -1) throws invalidRange.
Coordinate Coordinate::make(int64_t line, int64_t column) {
  if (line < 1 || column < 0) {
    fail(Case::invalidRange, "coordinates require a 1-based line and a non-negative Unicode-scalar column");
  }
  return Coordinate{line, column};
}

void Coordinate::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "column", column);
  member(writer, "line", line);
  writer.close('}');
}

void Excerpt::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "end_exclusive", endExclusive);
  member(writer, "reached_eof", reachedEOF);
  member(writer, "requested_range_complete", requestedRangeComplete);
  member(writer, "start", start);
  member(writer, "text", text);
  member(writer, "text_complete", textComplete);
  writer.close('}');
}

// ---------------------------------------------------------------------------
// Relation

std::string_view rawValue(Direction direction) {
  // Any value other than outgoing serializes as "incoming".
  return direction == Direction::outgoing ? "outgoing" : "incoming";
}

std::string_view rawValue(RelationStatus status) {
  switch (status) {
  case RelationStatus::resolvedMarkdown:
    return "resolved_markdown";
  case RelationStatus::resolvedNonMarkdown:
    return "resolved_non_markdown";
  case RelationStatus::missing:
    return "missing";
  case RelationStatus::unreadable:
    return "unreadable";
  case RelationStatus::outsideWorkspace:
    return "outside_workspace";
  case RelationStatus::remote:
    return "remote";
  case RelationStatus::unresolved:
    return "unresolved";
  }
  // Reached only for a value that matches no case above; such a value serializes as "unresolved".
  return "unresolved";
}

// Link types "wikilink" and "mdlink" must have no field. "frontmatter:<name>" needs a valid name
// and a field equal to it: "frontmatter:related" with field "related" passes, but with field
// "tags" or no field it fails. Every other type string is rejected.
bool Relation::isValidType(std::string_view type, const std::optional<std::string>& field) {
  constexpr std::string_view kPrefix = "frontmatter:";
  if (type == "wikilink" || type == "mdlink") {
    return !field.has_value();
  }
  if (type.substr(0, kPrefix.size()) == kPrefix) {
    const std::string_view name = type.substr(kPrefix.size());
    return Request::isNonEmptyFieldName(name) && field && *field == name;
  }
  return false;
}

bool Relation::hasURIScheme(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return false;
  }
  // The scheme is converted to scalars so the letter and number tests apply to whole Unicode
  // characters, not single UTF-8 bytes.
  const std::u32string scheme = platform::toScalars(target.substr(0, colon));
  if (!platform::isLetter(scheme.front())) {
    return false;
  }
  return std::all_of(scheme.begin(), scheme.end(), [](char32_t c) {
    return platform::isLetter(c) || platform::isNumber(c) || c == U'+' || c == U'.' || c == U'-';
  });
}

Relation Relation::make(std::string source, std::string target, std::string type, std::optional<std::string> field,
                        Direction direction, RelationStatus status) {
  // The source is always a workspace path, whatever the status.
  if (!platform::isSafeRelativePath(source)) {
    fail(Case::invalidRelation, "relation source must be workspace-relative");
  }
  if (!isValidType(type, field)) {
    fail(Case::invalidRelation, "relation type and field do not match");
  }
  // Targets outside the workspace are redacted, so the only accepted target is the empty string.
  if (status == RelationStatus::outsideWorkspace) {
    if (!target.empty()) {
      fail(Case::invalidRelation, "outside-workspace targets must be redacted");
    }
  } else if (status == RelationStatus::remote) {
    // Remote targets are checked for a URI scheme instead of a workspace path, so they skip the
    // relative-path check below.
    if (!hasURIScheme(target) || (field && type.rfind("frontmatter:", 0) != 0)) {
      fail(Case::invalidRelation, "remote relation target must be an opaque URI");
    }
  } else if (!platform::isSafeRelativePath(target)) {
    fail(Case::invalidRelation, "relation target must be workspace-relative");
  }
  return Relation{std::move(source), std::move(target), std::move(type), std::move(field), direction, status};
}

void Relation::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "direction", rawValue(direction));
  member(writer, "field", field);
  member(writer, "source", source);
  member(writer, "status", rawValue(status));
  member(writer, "target", target);
  member(writer, "type", type);
  writer.close('}');
}

// ---------------------------------------------------------------------------
// Declared dates and observation

std::string_view rawValue(DeclaredDateStatus status) {
  switch (status) {
  case DeclaredDateStatus::present:
    return "present";
  case DeclaredDateStatus::absent:
    return "absent";
  case DeclaredDateStatus::omittedByBudget:
    return "omitted_by_budget";
  }
  return "absent";
}

// Length is counted in grapheme clusters of the compact JSON encoding, not in bytes. A string
// value ab encodes as "ab" with its quotes, which is 4 characters. A serialization failure or
// invalid UTF-8 returns INT64_MAX, so the 256 limit in make rejects it.
int64_t DeclaredDate::encodedValueCharacterCount(const metadata::FrontmatterValue& value) {
  const platform::Result<std::string> text = platform::writeJson(value.toJson(), platform::kCompactJson);
  if (!text || !platform::isValidUTF8(*text)) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(platform::graphemeCount(*text));
}

DeclaredDate DeclaredDate::make(std::string field, std::optional<metadata::FrontmatterValue> value,
                                DeclaredDateStatus status) {
  if (!Request::isNonEmptyFieldName(field)) {
    fail(Case::invalidObservation, "declared date field must be non-empty");
  }
  // Only present dates carry a value, and its encoding may be at most 256 characters. absent and
  // omittedByBudget must carry no value at all.
  if (status == DeclaredDateStatus::present) {
    if (!value || encodedValueCharacterCount(*value) > 256) {
      fail(Case::invalidObservation, "present date values must contain at most 256 encoded characters");
    }
  } else if (value) {
    fail(Case::invalidObservation, "absent or omitted date values cannot expose source text");
  }
  return DeclaredDate{std::move(field), std::move(value), status};
}

void DeclaredDate::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "field", field);
  member(writer, "origin", "frontmatter");
  member(writer, "status", rawValue(status));
  // The value key is always emitted, as null when there is no value, so readers see the same shape
  // for every status.
  writer.key("value");
  if (value) {
    records::writeJsonValue(writer, value->toJson());
  } else {
    writer.null();
  }
  writer.close('}');
}

bool Observation::isUTCISO8601(std::string_view text) {
  // The trailing 'Z' requirement limits input to UTC. The two parses then accept a timestamp
  // either with fractional seconds or without them.
  if (text.empty() || text.back() != 'Z') {
    return false;
  }
  return platform::parseISO8601(text, platform::FractionalSeconds::required).has_value() ||
         platform::parseISO8601(text, platform::FractionalSeconds::rejected).has_value();
}

Observation Observation::make(std::string observedAt, std::optional<std::string> modifiedAt,
                              std::vector<DeclaredDate> declaredDates) {
  // observedAt is mandatory and modifiedAt optional, and both use the same UTC rule. declaredDates
  // are not rechecked here; each was validated by DeclaredDate::make.
  if (!isUTCISO8601(observedAt) || (modifiedAt && !isUTCISO8601(*modifiedAt))) {
    fail(Case::invalidObservation, "observation dates must be ISO-8601 UTC timestamps ending in Z");
  }
  return Observation{std::move(observedAt), std::move(modifiedAt), std::move(declaredDates)};
}

void Observation::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "declared_dates", declaredDates);
  nullableMember(writer, "modified_at", modifiedAt);
  member(writer, "observed_at", observedAt);
  writer.close('}');
}

// ---------------------------------------------------------------------------
// Coverage reasons and scan

std::string_view rawValue(CoverageReason reason) {
  switch (reason) {
  case CoverageReason::textRange:
    return "text_range";
  case CoverageReason::relationLimit:
    return "relation_limit";
  case CoverageReason::outputBudget:
    return "output_budget";
  case CoverageReason::scanFileLimit:
    return "scan_file_limit";
  case CoverageReason::scanByteLimit:
    return "scan_byte_limit";
  case CoverageReason::scanExclusions:
    return "scan_exclusions";
  case CoverageReason::sourceChanged:
    return "source_changed";
  case CoverageReason::sourceUnavailable:
    return "source_unavailable";
  case CoverageReason::inputLimit:
    return "input_limit";
  }
  // Reached only for a value that matches no case above.
  return "text_range";
}

// Sorts by serialized name rather than enum order, then removes adjacent duplicates, which works
// because sorting puts equal values next to each other. Example: {outputBudget, inputLimit,
// outputBudget} becomes {inputLimit, outputBudget}.
std::vector<CoverageReason> sortedReasons(std::vector<CoverageReason> reasons) {
  std::sort(reasons.begin(), reasons.end(), [](auto a, auto b) { return rawValue(a) < rawValue(b); });
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  return reasons;
}

Scan Scan::make(int64_t enumeratedFiles, int64_t inspectedFiles, int64_t bytesRead, int64_t catalogEntries,
                int64_t catalogProbes, std::map<std::string, int64_t> excluded) {
  // catalogProbes may only be 0 or 1. bytesRead and catalogEntries are only required to be
  // non-negative, and inspected files may not exceed enumerated files.
  bool valid = enumeratedFiles >= 0 && inspectedFiles >= 0 && bytesRead >= 0 && catalogEntries >= 0 &&
               inspectedFiles <= enumeratedFiles && (catalogProbes == 0 || catalogProbes == 1);
  // Each excluded entry needs a non-empty key and a non-negative count. A failure here produces
  // the same error message as the count checks.
  for (const auto& [key, count] : excluded) {
    valid = valid && !key.empty() && count >= 0;
  }
  if (!valid) {
    fail(Case::invalidCoverage, "scan counts must be non-negative and inspected files cannot exceed enumerated files");
  }
  return Scan{enumeratedFiles, inspectedFiles, bytesRead, catalogEntries, catalogProbes, std::move(excluded)};
}

void Scan::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "bytes_read", bytesRead);
  member(writer, "catalog_entries", catalogEntries);
  member(writer, "catalog_probes", catalogProbes);
  member(writer, "enumerated_files", enumeratedFiles);
  member(writer, "excluded", excluded);
  member(writer, "inspected_files", inspectedFiles);
  writer.close('}');
}

// ---------------------------------------------------------------------------
// Continuations

void ContinuationArguments::write(platform::JsonWriter& writer) const {
  // edge_types and relation_limit are written only when relations are enabled, matching the flags
  // that cliArguments emits.
  const bool relationOptions = relations != RelationMode::none;
  writer.openObject();
  member(writer, "date_fields", dateFields);
  if (relationOptions) {
    member(writer, "edge_types", edgeTypes);
  }
  member(writer, "lines", lines);
  // Called at this point so its members land between lines and no_cache, keeping the output keys
  // in order.
  writeBudgetMembers(writer, *this);
  member(writer, "no_cache", noCache);
  member(writer, "path", path);
  if (relationOptions) {
    member(writer, "relation_limit", relationLimit);
  }
  member(writer, "relations", rawValue(relations));
  member(writer, "relations_cursor", relationsCursor);
  member(writer, "start_column", startColumn);
  member(writer, "start_line", startLine);
  member(writer, "text_cursor", textCursor);
  member(writer, "workspace_id", workspaceID);
  writer.close('}');
}

Continuation Continuation::make(ContinuationArguments arguments, std::string cursor,
                                std::optional<std::vector<std::string>> argv, std::optional<std::string> tool) {
  // Exactly one of the two cursors must equal this continuation's cursor (the != acts as XOR). A
  // text cursor "c1" with no relations cursor passes; both cursors equal to "c1" fail, and so does
  // neither.
  const bool textMatches = arguments.textCursor && *arguments.textCursor == cursor;
  const bool relationsMatches = arguments.relationsCursor && *arguments.relationsCursor == cursor;
  // The cursor must be non-empty and at most kMaxCursorCharacters graphemes. argv and tool may not
  // both be set, though neither being set is accepted.
  bool valid = !cursor.empty() && platform::graphemeCount(cursor) <= kMaxCursorCharacters &&
               textMatches != relationsMatches && !(argv && tool);
  // No argv word may contain a NUL byte.
  if (valid && argv) {
    valid = std::none_of(argv->begin(), argv->end(),
                         [](const std::string& word) { return word.find('\0') != std::string::npos; });
  }
  // A tool name must satisfy the same non-empty name rule as frontmatter fields.
  if (valid && tool && !argv) {
    valid = Request::isNonEmptyFieldName(*tool);
  }
  if (!valid) {
    fail(Case::invalidCursor, "continuation must carry its matching cursor and one interface representation");
  }
  return Continuation{std::move(arguments), std::move(cursor), std::move(argv), std::move(tool)};
}

// Rebuilds a command line that repeats the request. Optional values appear only when set, and
// flags come in a fixed order, so equal arguments always give identical argv.
std::vector<std::string> Continuation::cliArguments(const ContinuationArguments& a) {
  std::vector<std::string> argv{"nimbrook", "context"};
  const auto add = [&argv](std::string option, std::string value) {
    argv.push_back(std::move(option));
    argv.push_back(std::move(value));
  };
  if (a.workspaceID) {
    add("--workspace-id", *a.workspaceID);
  }
  if (a.startLine) {
    add("--start-line", std::to_string(*a.startLine));
  }
  if (a.startColumn) {
    add("--start-column", std::to_string(*a.startColumn));
  }
  add("--lines", std::to_string(a.lines));
  add("--relations", std::string(rawValue(a.relations)));
  // Edge types and the relation limit are emitted only when relations are enabled, mirroring
  // ContinuationArguments::write.
  if (a.relations != RelationMode::none) {
    for (const std::string& type : a.edgeTypes) {
      add("--edge-type", type);
    }
    add("--relation-limit", std::to_string(a.relationLimit));
  }
  add("--max-chars", std::to_string(a.maxChars));
  add("--max-input-bytes", std::to_string(a.maxInputBytes));
  add("--max-scan-files", std::to_string(a.maxScanFiles));
  add("--max-scan-bytes", std::to_string(a.maxScanBytes));
  for (const std::string& field : a.dateFields) {
    add("--date-field", field);
  }
  if (a.textCursor) {
    add("--text-cursor", *a.textCursor);
  }
  if (a.relationsCursor) {
    add("--relations-cursor", *a.relationsCursor);
  }
  if (a.noCache) {
    // --no-cache is a bare flag with no value, so it is pushed directly instead of through add.
    argv.push_back("--no-cache");
  }
  add("--format", "json");
  // The path comes last, after "--", so by the usual convention it is read as an operand even if
  // it begins with '-'.
  add("--", a.path);
  return argv;
}

void Continuation::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "arguments", arguments);
  member(writer, "argv", argv);
  member(writer, "cursor", cursor);
  member(writer, "tool", tool);
  writer.close('}');
}

// ---------------------------------------------------------------------------
// Coverage

Coverage Coverage::make(bool relationsComplete, std::optional<int64_t> totalRelations, int64_t returnedRelations,
                        std::vector<CoverageReason> reasons, Scan scan, Limits limits,
                        std::optional<Continuation> textNext, std::optional<Continuation> relationsNext) {
  // When a total is known, the returned count may not exceed it.
  bool valid = returnedRelations >= 0 && (!totalRelations || *totalRelations >= returnedRelations);
  if (valid && relationsComplete) {
    // A complete relation set needs a known total, no relations continuation, a zero count for
    // every exclusion, and none of the incompleteness reasons.
    valid = totalRelations.has_value() && !relationsNext &&
            std::none_of(scan.excluded.begin(), scan.excluded.end(), [](const auto& e) { return e.second != 0; }) &&
            std::none_of(reasons.begin(), reasons.end(), isRelationIncompletenessReason);
  } else if (valid) {
    // An incomplete set must be explained by at least one reason or by a relations continuation.
    valid = !reasons.empty() || relationsNext.has_value();
  }
  if (valid) {
    // Reasons must be distinct; a list such as [outputBudget, outputBudget] is rejected.
    // sortedReasons produces lists that pass this check.
    const std::set<CoverageReason> distinct(reasons.begin(), reasons.end());
    valid = distinct.size() == reasons.size();
  }
  if (valid && textNext) {
    // A text continuation carries its cursor as the text cursor, has relations turned off, and has
    // no relations cursor.
    valid = textNext->arguments.textCursor && *textNext->arguments.textCursor == textNext->cursor &&
            textNext->arguments.relations == RelationMode::none && !textNext->arguments.relationsCursor;
  }
  if (valid && relationsNext) {
    // A relations continuation is the mirror image: its cursor is the relations cursor, it has no
    // text cursor, and relations must be enabled.
    valid = relationsNext->arguments.relationsCursor &&
            *relationsNext->arguments.relationsCursor == relationsNext->cursor &&
            !relationsNext->arguments.textCursor && relationsNext->arguments.relations != RelationMode::none;
  }
  if (!valid) {
    fail(Case::invalidCoverage, "coverage completeness, totals, reasons, or continuation do not agree");
  }
  return Coverage{relationsComplete, totalRelations, returnedRelations,   std::move(reasons),
                  std::move(scan),   limits,         std::move(textNext), std::move(relationsNext)};
}

void Coverage::write(platform::JsonWriter& writer) const {
  writeWith(writer, limits, textNext, relationsNext);
}

// ---------------------------------------------------------------------------
// Result

std::string_view rawValue(Status status) {
  switch (status) {
  case Status::readable:
    return "readable";
  case Status::empty:
    return "empty";
  case Status::missing:
    return "missing";
  case Status::unreadable:
    return "unreadable";
  }
  return "readable";
}

Result Result::make(Schema schema, std::string operation, int64_t version, Status status, Source source,
                    std::optional<Excerpt> excerpt, std::vector<Relation> relations, Observation observation,
                    Coverage coverage, std::optional<ValidatedRelationsPage> relationOnlyAuthorization,
                    const std::optional<TextReadProgress>& textProgress, bool allowUnverifiedSuffix) {
  // returnedRelations must equal the number of relations actually supplied, so the coverage totals
  // stay consistent with the list.
  if (operation != "context" || version != 1 || coverage.returnedRelations != static_cast<int64_t>(relations.size())) {
    failResult("result operation, version, or relation coverage is invalid");
  }
  // A relation-only authorization is accepted only on a readable result that has no excerpt.
  if (relationOnlyAuthorization && (status != Status::readable || excerpt)) {
    failResult("relation-only authorization cannot accompany an excerpt");
  }
  // A source is pinned only when both file identity and revision are present.
  const bool pinned = source.fileIdentity && source.revision;
  switch (status) {
  case Status::readable:
    // A readable result must be pinned and needs either an excerpt or a relation-only
    // authorization.
    if (!pinned || (!excerpt && !relationOnlyAuthorization)) {
      failResult("readable results require a file identity, revision, and excerpt unless a validated relation-only "
                 "page is used");
    }
    break;
  case Status::empty:
    // An empty result must still be pinned and needs an excerpt with empty text, no start or end,
    // and both completeness flags true.
    if (!pinned || !excerpt || !excerpt->text.empty() || excerpt->start || excerpt->endExclusive ||
        !excerpt->requestedRangeComplete || !excerpt->textComplete) {
      failResult("empty results require an empty, complete excerpt without a range");
    }
    break;
  case Status::missing:
  case Status::unreadable:
    // A missing or unreadable source may expose no identity, revision, excerpt or relations,
    // cannot claim completeness or a total, and must list sourceUnavailable.
    if (source.fileIdentity || source.revision || excerpt || !relations.empty() || coverage.relationsComplete ||
        coverage.totalRelations ||
        std::find(coverage.reasons.begin(), coverage.reasons.end(), CoverageReason::sourceUnavailable) ==
            coverage.reasons.end()) {
      failResult("missing or unreadable sources cannot imply an empty relation set");
    }
    break;
  }
  if (excerpt) {
    // reachedEOF is optional and checked only when known. Complete text implies EOF, EOF rules out
    // a text continuation, and any text progress must report the same EOF. Example: textComplete
    // true with reachedEOF false fails.
    if (excerpt->reachedEOF) {
      const bool eof = *excerpt->reachedEOF;
      if ((excerpt->textComplete && !eof) || (eof && coverage.textNext) ||
          (textProgress && textProgress->reachedEOF != eof)) {
        failResult("excerpt EOF and text progress must agree");
      }
    }
    if (excerpt->start.has_value() != excerpt->endExclusive.has_value()) {
      failResult("excerpt start and end must both be present or absent");
    }
    // Safe to dereference endExclusive here, because the check above guarantees start and end are
    // present together.
    if (excerpt->start && precedes(*excerpt->endExclusive, *excerpt->start)) {
      failResult("excerpt end must not precede its start");
    }
    // Partial text needs a next step. With progress data, the reader must have advanced and agree
    // on requestedRangeComplete; an EOF read forbids a next offset or continuation, while a
    // mid-file read requires both.
    if (!excerpt->textComplete) {
      if (textProgress) {
        if (!textProgress->madeProgress || textProgress->requestedRangeComplete != excerpt->requestedRangeComplete) {
          failResult("text progress does not match excerpt coverage");
        }
        if (textProgress->reachedEOF) {
          if (textProgress->nextScalarOffset || coverage.textNext) {
            failResult("EOF text progress cannot carry a text continuation");
          }
        } else if (!textProgress->nextScalarOffset || !coverage.textNext) {
          failResult("intermediate text requires a progressing continuation");
        }
      } else if (!(excerpt->requestedRangeComplete && allowUnverifiedSuffix) && !coverage.textNext) {
        failResult("partial text requires verified EOF progress or a continuation");
      }
    }
  }
  return Result{schema,
                std::move(operation),
                version,
                status,
                std::move(source),
                std::move(excerpt),
                std::move(relations),
                std::move(observation),
                std::move(coverage),
                std::move(relationOnlyAuthorization)};
}

// Re-expresses both continuations for the target interface and rebuilds through Coverage::make and
// make, so every check runs again. The CLI form gets a full argv; any other form names the tool
// "nimbrook_context".
Result Result::projected(Schema newSchema, ContinuationInterface interface) const {
  const auto reexpress = [interface](const std::optional<Continuation>& next) -> std::optional<Continuation> {
    if (!next) {
      return std::nullopt;
    }
    if (interface == ContinuationInterface::cli) {
      return Continuation::make(next->arguments, next->cursor, Continuation::cliArguments(next->arguments),
                                std::nullopt);
    }
    return Continuation::make(next->arguments, next->cursor, std::nullopt, "nimbrook_context");
  };
  Coverage newCoverage =
      Coverage::make(coverage.relationsComplete, coverage.totalRelations, coverage.returnedRelations, coverage.reasons,
                     coverage.scan, coverage.limits, reexpress(coverage.textNext), reexpress(coverage.relationsNext));
  // Text progress is not kept on a Result, so none is passed, and allowUnverifiedSuffix is true.
  // This lets a partial excerpt whose requested range is complete pass without a continuation.
  return make(newSchema, operation, version, status, source, excerpt, relations, observation, std::move(newCoverage),
              relationOnlyAuthorization, std::nullopt, true);
}

void Result::write(platform::JsonWriter& writer) const {
  // Coverage is serialized through its own write method, supplied as a callback.
  writeWith(writer, version, [this](platform::JsonWriter& each) { coverage.write(each); });
}

}  // namespace nimbrook::context
