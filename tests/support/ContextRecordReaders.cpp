// SPDX-License-Identifier: MIT
// Each reader reads what the record's `write` writes and then runs the
// record's validating constructor, so a record read back is as consistent as
// one built in process. Once a value is known to be an object, every failure
// inside it becomes the one fixed description of that record: a reader never
// says which rule broke.
#include "support/ContextRecordReaders.hpp"

#include "context/Errors.hpp"
#include "context/Records.hpp"
#include "context/Request.hpp"
#include "platform/JsonDecode.hpp"

#include <array>
#include <utility>

namespace nimbrook::context {

namespace {

using platform::JsonDecodeError;
using platform::JsonValue;

/// Runs `read` on the object `json`; any failure inside it is replaced by
/// `description`. A value that is not an object fails with the decoder's own
/// type error.
template <typename Read>
auto guarded(const JsonValue& json, const char* description, Read read) -> decltype(read()) {
  // This check runs outside the try, so a non-object fails with the decoder's own error and is not
  // turned into `description`.
  platform::requireObject(json, description);
  // An inner reader's failure is caught here too, so nesting flattens messages: a bad relation
  // inside a result reports only "Invalid Nimbrook context result". Exception types other than
  // these two pass through unchanged.
  try {
    return read();
  } catch (const JsonDecodeError&) {
  } catch (const ValidationError&) {
  }
  throw JsonDecodeError(description);
}

// Does a linear search, comparing each listed case's name with the decoded text. A case left out
// of `cases` can never be decoded, and a non-string fails in decodeString under `what`.
template <typename Enum, std::size_t N, typename Name>
Enum decodeCase(const JsonValue& value, const std::array<Enum, N>& cases, Name name, std::string_view what) {
  const std::string text = platform::decodeString(value, what);
  for (const Enum candidate : cases) {
    if (name(candidate) == text) {
      return candidate;
    }
  }
  throw JsonDecodeError("Unknown value for " + std::string(what));
}

// This form names cases by rawValue and serves every enum here except Schema, which decodeSchema
// names by wireText.
template <typename Enum, std::size_t N>
Enum decodeCase(const JsonValue& value, const std::array<Enum, N>& cases, std::string_view what) {
  return decodeCase(
      value, cases, [](Enum candidate) { return rawValue(candidate); }, what);
}

// These arrays are the only cases the readers accept; an enum case missing from its array cannot
// be read back even if `write` emits it.
constexpr std::array kSchemas = {Schema::cliV1, Schema::mcpV1};
constexpr std::array kStatuses = {Status::readable, Status::empty, Status::missing, Status::unreadable};
constexpr std::array kDirections = {Direction::outgoing, Direction::incoming};
constexpr std::array kRelationStatuses = {RelationStatus::resolvedMarkdown, RelationStatus::resolvedNonMarkdown,
                                          RelationStatus::missing,          RelationStatus::unreadable,
                                          RelationStatus::outsideWorkspace, RelationStatus::remote,
                                          RelationStatus::unresolved};
constexpr std::array kDateStatuses = {DeclaredDateStatus::present, DeclaredDateStatus::absent,
                                      DeclaredDateStatus::omittedByBudget};
constexpr std::array kReasons = {
    CoverageReason::textRange,     CoverageReason::relationLimit,     CoverageReason::outputBudget,
    CoverageReason::scanFileLimit, CoverageReason::scanByteLimit,     CoverageReason::scanExclusions,
    CoverageReason::sourceChanged, CoverageReason::sourceUnavailable, CoverageReason::inputLimit};
constexpr std::array kModes = {RelationMode::none, RelationMode::outgoing, RelationMode::incoming, RelationMode::both};

Schema decodeSchema(const JsonValue& value) {
  return decodeCase(
      value, kSchemas, [](Schema schema) { return wireText(schema); }, "schema");
}

/// The optional member `key` that has one fixed text; anything else fails.
void requireFixedText(const JsonValue& object, std::string_view key, std::string_view text) {
  // An absent member passes; only a present member with other text fails.
  const std::optional<std::string> value = platform::optionalString(object, key);
  if (value && *value != text) {
    throw JsonDecodeError("Unknown value for " + std::string(key));
  }
}

/// The member `key` read by `read`, or nothing when it is absent or null.
template <typename Read>
auto optionalRecord(const JsonValue& object, std::string_view key, Read read) -> std::optional<decltype(read(object))> {
  const JsonValue* value = platform::optionalMember(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return read(*value);
}

/// Each item of the array member `key` read by `read`; empty when absent or null.
template <typename Read>
auto recordList(const JsonValue& object, std::string_view key, Read read) -> std::vector<decltype(read(object))> {
  // `read(object)` appears only inside decltype to name the element type; `object` is never passed
  // to `read` here.
  std::vector<decltype(read(object))> items;
  if (const JsonValue* value = platform::optionalMember(object, key)) {
    // A present member that is not an array fails in requireArray, and one bad item fails the
    // whole list; items keep their array order.
    for (const JsonValue& item : platform::requireArray(*value, key)) {
      items.push_back(read(item));
    }
  }
  return items;
}

// Unlike recordList, this keeps absent (nullopt) apart from an empty array (an empty vector);
// every item must be a string, and `key` names the failure.
std::optional<std::vector<std::string>> optionalStrings(const JsonValue& object, std::string_view key) {
  const JsonValue* value = platform::optionalMember(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const JsonValue& item : platform::requireArray(*value, key)) {
    items.push_back(platform::decodeString(item, key));
  }
  return items;
}

/// A JSON object of whole numbers by name.
template <typename Map>
Map integerMap(const JsonValue& value, std::string_view what) {
  Map map;
  // Each value must be a whole number, and its own key is passed as the failing name, although the
  // guarded readers that call this replace that message.
  for (const auto& [key, count] : platform::requireObject(value, what).asObject()) {
    map[key] = platform::decodeInt(count, key);
  }
  return map;
}

// Only JsonDecodeError becomes a Failure carrying its message; every reader but readExcerpt runs
// under guarded and throws nothing else, and readExcerpt's own checks throw only decode errors.
template <typename Record, typename Read>
platform::Result<Record> asResult(const JsonValue& json, Read read) {
  try {
    return read(json);
  } catch (const JsonDecodeError& error) {
    return platform::Failure{error.what()};
  }
}

// All six members are required here, with no defaults, and Limits::make applies its caps; any
// failure becomes the limits description.
Limits readLimits(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context limits", [&] {
    return Limits::make(platform::requiredInt(json, "lines"), platform::requiredInt(json, "relation_limit"),
                        platform::requiredInt(json, "max_chars"), platform::requiredInt(json, "max_input_bytes"),
                        platform::requiredInt(json, "max_scan_files"), platform::requiredInt(json, "max_scan_bytes"));
  });
}

Error readError(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context error", [&] {
    // The code text goes through contextErrorCode; an unknown code throws a decode error, which
    // guarded then replaces with the error description.
    const std::optional<ErrorCode> code =
        contextErrorCode(platform::decodeString(platform::requiredMember(json, "code"), "code"));
    if (!code) {
      throw JsonDecodeError("Unknown value for code");
    }
    std::string message = platform::requiredString(json, "message");
    std::string action = platform::requiredString(json, "action");
    std::optional<RequiredLimits> limits;
    // required_limits may be absent, but when present it must be an object of whole numbers.
    if (const JsonValue* value = platform::optionalMember(json, "required_limits")) {
      limits = integerMap<RequiredLimits>(*value, "required_limits");
    }
    return Error(*code, std::move(message), std::move(action), std::move(limits));
  });
}

ErrorResponse readErrorResponse(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context error response", [&] {
    const Schema schema = decodeSchema(platform::requiredMember(json, "schema"));
    std::string operation = platform::requiredString(json, "operation");
    // A bad nested error is caught by this outer guarded, so it reports the response description,
    // not the error description.
    Error error = readError(platform::requiredMember(json, "error"));
    // The ValidationError thrown here is caught by guarded as well, so a wrong operation gives the
    // same fixed message as a malformed member.
    if (operation != "context") {
      throw ValidationError(ValidationCase::invalidError, "error response operation must be context");
    }
    return ErrorResponse{schema, std::move(operation), std::move(error)};
  });
}

Source readSource(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context source", [&] {
    std::string path = platform::requiredString(json, "path");
    // storage may be left out; if present it must be exactly "disk".
    requireFixedText(json, "storage", "disk");
    return Source::make(std::move(path), platform::optionalString(json, "file_identity"),
                        platform::optionalString(json, "revision"));
  });
}

Coordinate readCoordinate(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context coordinate", [&] {
    // Coordinate::make decides which lines and columns are valid; its ValidationError becomes the
    // coordinate description.
    return Coordinate::make(platform::requiredInt(json, "line"), platform::requiredInt(json, "column"));
  });
}

// The excerpt has no rules of its own, so its failures keep the decoder's
// own words (or those of its coordinates).
Excerpt readExcerpt(const JsonValue& json) {
  // Nothing here is guarded, so a non-object or a missing member fails with the decoder's message,
  // which names "excerpt" or the member.
  platform::requireObject(json, "excerpt");
  Excerpt excerpt;
  excerpt.text = platform::requiredString(json, "text");
  // A bad start or end_exclusive fails with the coordinate description, not the excerpt's, because
  // readCoordinate guards itself.
  excerpt.start = optionalRecord(json, "start", readCoordinate);
  excerpt.endExclusive = optionalRecord(json, "end_exclusive", readCoordinate);
  excerpt.requestedRangeComplete = platform::requiredBool(json, "requested_range_complete");
  excerpt.textComplete = platform::requiredBool(json, "text_complete");
  // reached_eof stays unset when absent, rather than defaulting to false.
  excerpt.reachedEOF = platform::optionalBool(json, "reached_eof");
  return excerpt;
}

Relation readRelation(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context relation", [&] {
    std::string source = platform::requiredString(json, "source");
    std::string target = platform::requiredString(json, "target");
    std::string type = platform::requiredString(json, "type");
    std::optional<std::string> field = platform::optionalString(json, "field");
    // Direction and status are matched by rawValue names; a name missing from kDirections or
    // kRelationStatuses fails.
    const Direction direction = decodeCase(platform::requiredMember(json, "direction"), kDirections, "direction");
    const RelationStatus status = decodeCase(platform::requiredMember(json, "status"), kRelationStatuses, "status");
    return Relation::make(std::move(source), std::move(target), std::move(type), std::move(field), direction, status);
  });
}

DeclaredDate readDeclaredDate(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context declared date", [&] {
    std::string field = platform::requiredString(json, "field");
    const DeclaredDateStatus status = decodeCase(platform::requiredMember(json, "status"), kDateStatuses, "status");
    std::optional<metadata::FrontmatterValue> value;
    if (const JsonValue* given = platform::optionalMember(json, "value")) {
      // FrontmatterValue::fromJson reports failure as a Result; its message is rethrown as a
      // decode error so guarded can replace it.
      platform::Result<metadata::FrontmatterValue> decoded = metadata::FrontmatterValue::fromJson(*given);
      if (!decoded) {
        throw JsonDecodeError(decoded.error().message);
      }
      value = std::move(*decoded);
    }
    // origin is checked after value and may be absent, but if present it must be "frontmatter".
    requireFixedText(json, "origin", "frontmatter");
    return DeclaredDate::make(std::move(field), std::move(value), status);
  });
}

Observation readObservation(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context observation", [&] {
    std::string observedAt = platform::requiredString(json, "observed_at");
    std::optional<std::string> modifiedAt = platform::optionalString(json, "modified_at");
    return Observation::make(std::move(observedAt), std::move(modifiedAt),
                             recordList(json, "declared_dates", readDeclaredDate));
  });
}

Scan readScan(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context scan", [&] {
    std::map<std::string, int64_t> excluded;
    // excluded defaults to an empty map and the two catalog counts to 0, while enumerated_files,
    // inspected_files and bytes_read are required.
    if (const JsonValue* value = platform::optionalMember(json, "excluded")) {
      excluded = integerMap<std::map<std::string, int64_t>>(*value, "excluded");
    }
    return Scan::make(platform::requiredInt(json, "enumerated_files"), platform::requiredInt(json, "inspected_files"),
                      platform::requiredInt(json, "bytes_read"),
                      platform::optionalInt(json, "catalog_entries").value_or(0),
                      platform::optionalInt(json, "catalog_probes").value_or(0), std::move(excluded));
  });
}

ContinuationArguments readContinuationArguments(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context continuation arguments", [&] {
    // The fields pass through Request::make, so stored arguments meet the same validation as a
    // live request, and only then are they copied into ContinuationArguments.
    Request::Fields fields;
    fields.path = platform::requiredString(json, "path");
    std::optional<std::string> workspaceID = platform::optionalString(json, "workspace_id");
    fields.startLine = platform::optionalInt(json, "start_line");
    fields.startColumn = platform::optionalInt(json, "start_column");
    fields.lines = platform::optionalInt(json, "lines").value_or(40);
    fields.relations = decodeCase(platform::requiredMember(json, "relations"), kModes, "relations");
    // edge_types is assigned only when present, so an absent one leaves the Fields default in
    // place.
    if (std::optional<std::vector<std::string>> types = optionalStrings(json, "edge_types")) {
      fields.edgeTypes = std::move(*types);
    }
    fields.relationLimit = platform::optionalInt(json, "relation_limit").value_or(20);
    fields.maxChars = platform::optionalInt(json, "max_chars").value_or(12000);
    fields.maxInputBytes = platform::optionalInt(json, "max_input_bytes").value_or(262144);
    fields.maxScanFiles = platform::optionalInt(json, "max_scan_files").value_or(5000);
    fields.maxScanBytes = platform::optionalInt(json, "max_scan_bytes").value_or(33554432);
    // An absent date_fields and an empty array both give an empty list.
    fields.dateFields = optionalStrings(json, "date_fields").value_or(std::vector<std::string>{});
    const bool noCache = platform::optionalBool(json, "no_cache").value_or(false);
    fields.textCursor = platform::optionalString(json, "text_cursor");
    fields.relationsCursor = platform::optionalString(json, "relations_cursor");
    // startLine and startColumn are copied before `fields` is moved into Request::make, because
    // they are needed afterwards and a moved-from object should not be read.
    const std::optional<int64_t> startLine = fields.startLine;
    const std::optional<int64_t> startColumn = fields.startColumn;
    Request request = Request::make(std::move(fields));

    ContinuationArguments arguments;
    // moveReadSettings fills the settings from the validated request; the workspace, the start
    // position and noCache are then set from values read here.
    moveReadSettings(request, arguments);
    arguments.workspaceID = std::move(workspaceID);
    arguments.startLine = startLine;
    arguments.startColumn = startColumn;
    arguments.noCache = noCache;
    return arguments;
  });
}

Continuation readContinuation(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context continuation", [&] {
    // A failure in the arguments is caught by this outer guarded and reported with the
    // continuation description.
    ContinuationArguments arguments = readContinuationArguments(platform::requiredMember(json, "arguments"));
    std::string cursor = platform::requiredString(json, "cursor");
    // argv and tool are optional, and each reaches Continuation::make as nullopt when absent.
    return Continuation::make(std::move(arguments), std::move(cursor), optionalStrings(json, "argv"),
                              platform::optionalString(json, "tool"));
  });
}

Coverage readCoverage(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context coverage", [&] {
    // scope accepts only one text; any other value fails with the coverage description, and a
    // missing scope fails in requiredString.
    if (platform::requiredString(json, "scope") != "one_document_direct_relations") {
      throw ValidationError(ValidationCase::invalidCoverage, "scope must be one_document_direct_relations");
    }
    const bool relationsComplete = platform::requiredBool(json, "relations_complete");
    const std::optional<int64_t> totalRelations = platform::optionalInt(json, "total_relations");
    const int64_t returnedRelations = platform::requiredInt(json, "returned_relations");
    std::vector<CoverageReason> reasons =
        recordList(json, "reasons", [](const JsonValue& value) { return decodeCase(value, kReasons, "reasons"); });
    Scan scan = readScan(platform::requiredMember(json, "scan"));
    const Limits limits = readLimits(platform::requiredMember(json, "limits"));
    // text_next and relations_next are optional continuations, each read with its own guarded
    // reader.
    return Coverage::make(relationsComplete, totalRelations, returnedRelations, std::move(reasons), std::move(scan),
                          limits, optionalRecord(json, "text_next", readContinuation),
                          optionalRecord(json, "relations_next", readContinuation));
  });
}

// Relation-only pages are never read back: the authorization that lets a
// readable page go without its excerpt exists only inside one read.
Result readResult(const JsonValue& json) {
  return guarded(json, "Invalid Nimbrook context result", [&] {
    // Each nested reader has its own guarded description, but this outer guarded replaces them
    // all, so any failure reads as the result description.
    const Schema schema = decodeSchema(platform::requiredMember(json, "schema"));
    std::string operation = platform::requiredString(json, "operation");
    const int64_t version = platform::requiredInt(json, "version");
    const Status status = decodeCase(platform::requiredMember(json, "status"), kStatuses, "status");
    Source source = readSource(platform::requiredMember(json, "source"));
    std::optional<Excerpt> excerpt = optionalRecord(json, "excerpt", readExcerpt);
    std::vector<Relation> relations = recordList(json, "relations", readRelation);
    Observation observation = readObservation(platform::requiredMember(json, "observation"));
    Coverage coverage = readCoverage(platform::requiredMember(json, "coverage"));
    // The two trailing std::nullopt arguments and the final true are fixed for every result read
    // here and are never taken from the JSON.
    return Result::make(schema, std::move(operation), version, status, std::move(source), std::move(excerpt),
                        std::move(relations), std::move(observation), std::move(coverage), std::nullopt, std::nullopt,
                        true);
  });
}

}  // namespace

}  // namespace nimbrook::context

namespace nimbrook::testing {

// Each specialization only pairs a record type with its reader through asResult. The primary
// template has no definition, so a record without a specialization fails to link.
template <>
platform::Result<context::Limits> readContextRecord<context::Limits>(const platform::JsonValue& json) {
  return context::asResult<context::Limits>(json, context::readLimits);
}

template <>
platform::Result<context::Error> readContextRecord<context::Error>(const platform::JsonValue& json) {
  return context::asResult<context::Error>(json, context::readError);
}

template <>
platform::Result<context::ErrorResponse> readContextRecord<context::ErrorResponse>(const platform::JsonValue& json) {
  return context::asResult<context::ErrorResponse>(json, context::readErrorResponse);
}

template <>
platform::Result<context::Source> readContextRecord<context::Source>(const platform::JsonValue& json) {
  return context::asResult<context::Source>(json, context::readSource);
}

template <>
platform::Result<context::Coordinate> readContextRecord<context::Coordinate>(const platform::JsonValue& json) {
  return context::asResult<context::Coordinate>(json, context::readCoordinate);
}

template <>
platform::Result<context::Excerpt> readContextRecord<context::Excerpt>(const platform::JsonValue& json) {
  return context::asResult<context::Excerpt>(json, context::readExcerpt);
}

template <>
platform::Result<context::Relation> readContextRecord<context::Relation>(const platform::JsonValue& json) {
  return context::asResult<context::Relation>(json, context::readRelation);
}

template <>
platform::Result<context::DeclaredDate> readContextRecord<context::DeclaredDate>(const platform::JsonValue& json) {
  return context::asResult<context::DeclaredDate>(json, context::readDeclaredDate);
}

template <>
platform::Result<context::Observation> readContextRecord<context::Observation>(const platform::JsonValue& json) {
  return context::asResult<context::Observation>(json, context::readObservation);
}

template <>
platform::Result<context::Scan> readContextRecord<context::Scan>(const platform::JsonValue& json) {
  return context::asResult<context::Scan>(json, context::readScan);
}

template <>
platform::Result<context::ContinuationArguments> readContextRecord<context::ContinuationArguments>(
    const platform::JsonValue& json) {
  return context::asResult<context::ContinuationArguments>(json, context::readContinuationArguments);
}

template <>
platform::Result<context::Continuation> readContextRecord<context::Continuation>(const platform::JsonValue& json) {
  return context::asResult<context::Continuation>(json, context::readContinuation);
}

template <>
platform::Result<context::Coverage> readContextRecord<context::Coverage>(const platform::JsonValue& json) {
  return context::asResult<context::Coverage>(json, context::readCoverage);
}

template <>
platform::Result<context::Result> readContextRecord<context::Result>(const platform::JsonValue& json) {
  return context::asResult<context::Result>(json, context::readResult);
}

}  // namespace nimbrook::testing
