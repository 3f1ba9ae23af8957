// SPDX-License-Identifier: MIT
#include "context/Request.hpp"

#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"

#include <cmath>

namespace nimbrook::context {

namespace {

using Case = ValidationCase;
using records::member;

[[noreturn]] void fail(Case validationCase, const char* message) {
  throw ValidationError(validationCase, message);
}

// A cursor is rejected when empty. Every grapheme takes at least one byte, so a text of at most
// 4096 bytes can never exceed 4096 graphemes. Only a longer text is segmented, and it can still
// pass when its multi-byte characters bring the grapheme count down to 4096 or fewer.
bool cursorLengthIsValid(const std::string& cursor) {
  if (cursor.empty()) {
    return false;
  }
  // Cursors are ASCII, so a byte count within the cap settles it without
  // segmenting; only longer texts need the user-perceived count.
  return cursor.size() <= kMaxCursorCharacters || platform::graphemeCount(cursor) <= kMaxCursorCharacters;
}

}  // namespace

// The trailing return covers a value cast into the enum that matches none of the four cases. Such
// a value reads as "none".
std::string_view rawValue(RelationMode mode) {
  switch (mode) {
  case RelationMode::none:
    return "none";
  case RelationMode::outgoing:
    return "outgoing";
  case RelationMode::incoming:
    return "incoming";
  case RelationMode::both:
    return "both";
  }
  return "none";
}

// Compares `text` against the wire name of each of the four modes in turn. "both" yields
// `RelationMode::both`, while "Both" or " both" yields nothing.
std::optional<RelationMode> relationMode(std::string_view text) {
  for (const auto mode : {RelationMode::none, RelationMode::outgoing, RelationMode::incoming, RelationMode::both}) {
    if (rawValue(mode) == text) {
      return mode;
    }
  }
  return std::nullopt;
}

// Unlike `Request::make`, this accepts a relation limit of 0 whatever the relation mode. It
// reports a breach as `invalidCoverage` rather than `invalidArguments`, because it checks limits
// echoed in a result rather than user input.
Limits Limits::make(int64_t lines, int64_t relationLimit, int64_t maxChars, int64_t maxInputBytes, int64_t maxScanFiles,
                    int64_t maxScanBytes) {
  if (lines < 1 || lines > kMaxLines || relationLimit < 0 || relationLimit > kMaxRelationLimit || maxChars < 1 ||
      maxChars > kMaxChars || maxInputBytes < 1 || maxInputBytes > kMaxInputBytes || maxScanFiles < 1 ||
      maxScanFiles > kMaxScanFiles || maxScanBytes < 1 || maxScanBytes > kMaxScanBytes) {
    fail(Case::invalidCoverage, "coverage limits exceed the v1 request caps");
  }
  return Limits{lines, relationLimit, maxChars, maxInputBytes, maxScanFiles, maxScanBytes};
}

// Keys go out in ascending order: "lines", then the four "max_" budgets, then "relation_limit".
void Limits::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "lines", lines);
  writeBudgetMembers(writer, *this);
  member(writer, "relation_limit", relationLimit);
  writer.close('}');
}

std::vector<std::string> Request::defaultEdgeTypes() {
  return {"wikilink", "mdlink", "frontmatter"};
}

// The six names match the keys of `Limits`, written as their JSON members.
bool Request::isValidRequiredLimitName(std::string_view name) {
  return name == "lines" || name == "relation_limit" || name == "max_chars" || name == "max_input_bytes" ||
         name == "max_scan_files" || name == "max_scan_bytes";
}

bool Request::isNonEmptyFieldName(std::string_view name) {
  return !platform::isBlank(name) && name.find('\0') == std::string_view::npos;
}

// The prefix test uses `substr(0, n)`, which on a shorter text returns the whole text, so short
// inputs simply fail the comparison. "frontmatter:status" passes. "frontmatter:" and "frontmatter:
// " fail, because the field name left over is blank.
bool Request::isValidEdgeType(std::string_view type) {
  constexpr std::string_view kFieldPrefix = "frontmatter:";
  if (type == "wikilink" || type == "mdlink" || type == "frontmatter") {
    return true;
  }
  return type.substr(0, kFieldPrefix.size()) == kFieldPrefix && isNonEmptyFieldName(type.substr(kFieldPrefix.size()));
}

// Each budget is checked on its own, so the first one out of range decides the message. For
// example, max_chars 0 is reported even when max_scan_files is also too large.
void Request::checkBudgetsAndDateFields(int64_t maxChars, int64_t maxInputBytes, int64_t maxScanFiles,
                                        int64_t maxScanBytes, const std::vector<std::string>& dateFields) {
  if (maxChars < 1 || maxChars > kMaxChars) {
    fail(Case::invalidArguments, "max_chars must be between 1 and 100000");
  }
  if (maxInputBytes < 1 || maxInputBytes > kMaxInputBytes) {
    fail(Case::invalidArguments, "max_input_bytes must be between 1 and 8388608");
  }
  if (maxScanFiles < 1 || maxScanFiles > kMaxScanFiles) {
    fail(Case::invalidArguments, "max_scan_files must be between 1 and 20000");
  }
  if (maxScanBytes < 1 || maxScanBytes > kMaxScanBytes) {
    fail(Case::invalidArguments, "max_scan_bytes must be between 1 and 134217728");
  }
  // The count is checked together with the names, so 11 well-formed date fields fail with the same
  // message as a single blank one.
  bool datesValid = dateFields.size() <= 10;
  for (const std::string& field : dateFields) {
    datesValid = datesValid && isNonEmptyFieldName(field);
  }
  if (!datesValid) {
    fail(Case::invalidArguments, "date_fields must contain at most 10 non-empty field names");
  }
}

// Checks run in a fixed order and the first failure is thrown. A relation limit of 0 is accepted
// when relations are "none" but rejected for any other mode, because such a page could never hold
// a relation.
Request Request::make(Fields fields) {
  const bool relationsRequested = fields.relations != RelationMode::none;
  if (!platform::isSafeRelativePath(fields.path)) {
    fail(Case::invalidArguments, "path must be a non-empty workspace-relative path");
  }
  if (fields.lines < 1 || fields.lines > kMaxLines) {
    fail(Case::invalidArguments, "lines must be between 1 and 1000");
  }
  if (fields.relationLimit < 0 || fields.relationLimit > kMaxRelationLimit ||
      (relationsRequested && fields.relationLimit == 0)) {
    fail(Case::invalidArguments,
         "relation_limit must be between 0 and 1000, and positive when relations are requested");
  }
  checkBudgetsAndDateFields(fields.maxChars, fields.maxInputBytes, fields.maxScanFiles, fields.maxScanBytes,
                            fields.dateFields);
  for (const std::string& type : fields.edgeTypes) {
    if (!isValidEdgeType(type)) {
      fail(Case::invalidArguments, "edge_types contains an unsupported relation type");
    }
  }
  const bool startLineExplicit = fields.startLine.has_value();
  const bool startColumnExplicit = fields.startColumn.has_value();
  if (fields.textCursor && !cursorLengthIsValid(*fields.textCursor)) {
    fail(Case::invalidCursor, "text_cursor must contain 1 to 4096 characters");
  }
  // This check is skipped when a relations cursor is also present. That way a request carrying
  // both cursors and an explicit start is reported by the later both-cursors check rather than
  // this one.
  if (fields.textCursor && !fields.relationsCursor && (startLineExplicit || startColumnExplicit)) {
    fail(Case::invalidCursor, "text_cursor cannot be combined with explicit start_line or start_column");
  }
  if (fields.relationsCursor && !cursorLengthIsValid(*fields.relationsCursor)) {
    fail(Case::invalidCursor, "relations_cursor must contain 1 to 4096 characters");
  }
  if (fields.textCursor && fields.relationsCursor) {
    fail(Case::invalidCursor, "text_cursor and relations_cursor cannot be used together");
  }
  // A relations cursor with mode "none" fails here even when its length is valid.
  if (fields.relationsCursor && !relationsRequested) {
    fail(Case::invalidCursor, "relations_cursor requires a relation direction");
  }
  // Defaults are applied only after the cursor checks, so the explicit flags still record what the
  // caller actually sent. `write` then echoes only those start values.
  const int64_t startLine = fields.startLine.value_or(1);
  const int64_t startColumn = fields.startColumn.value_or(0);
  if (startLine < 1 || startColumn < 0) {
    fail(Case::invalidRange, "start_line must be at least 1 and start_column cannot be negative");
  }
  Request request;
  // `fields` is taken by value, so its path, lists and cursors can be moved out rather than
  // copied. After this call they are left in a moved-from state.
  moveReadSettings(fields, request);
  request.startLine = startLine;
  request.startColumn = startColumn;
  request.startLineWasExplicit = startLineExplicit;
  request.startColumnWasExplicit = startColumnExplicit;
  return request;
}

// The stored limits are validated again against the caps. A request built by `make` already meets
// them, apart from the relation-limit rule, which here permits 0.
Limits Request::limits() const {
  return Limits::make(lines, relationLimit, maxChars, maxInputBytes, maxScanFiles, maxScanBytes);
}

// A number is accepted only when it is a whole value within the bounds. For example, 3.0 gives 3,
// while 3.5, 1e19 and a string "3" give nothing. The ±9.2e18 bounds sit just inside int64's range
// of about ±9.22e18, so the cast that follows is always defined.
std::optional<int64_t> wholeNumberOf(const platform::JsonValue& value) {
  if (value.kind() != platform::JsonValue::Kind::number) {
    return std::nullopt;
  }
  const double number = value.asDouble();
  // Written so that NaN fails every test.
  if (!(number >= -9.2e18 && number <= 9.2e18) || number != std::trunc(number)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(number);
}

namespace {}  // namespace

// A failed type check returns a `Failure` at once. Range and cursor rules are left to `make`.
platform::Result<Request> Request::fromJson(const platform::JsonValue& json) {
  const auto failure = [](const std::string& what) {
    return platform::Failure{"Invalid Nimbrook context request: " + what};
  };
  if (!json.isObject()) {
    return failure("expected an object");
  }
  Fields fields;
  // These two keys are looked up with `find`, not `present`. A null start value is therefore seen
  // as a value that is not a number, and fails instead of falling back to the default.
  for (const auto& [key, target] : {std::pair<const char*, std::optional<int64_t>*>{"start_line", &fields.startLine},
                                    {"start_column", &fields.startColumn}}) {
    if (const platform::JsonValue* value = json.find(key)) {
      *target = wholeNumberOf(*value);
      if (!*target) {
        return failure(std::string("\"") + key + "\" must be an integer");
      }
    }
  }
  const platform::JsonValue* path = json.find("path");
  if (path == nullptr || !path->isString()) {
    return failure("\"path\" must be a string");
  }
  fields.path = path->asString();
  // A null member counts as absent, so the field keeps the default that `Fields` set.
  const auto present = [&json](const char* key) -> const platform::JsonValue* {
    const platform::JsonValue* value = json.find(key);
    return value != nullptr && !value->isNull() ? value : nullptr;
  };
  for (const auto& [key, target] : {std::pair<const char*, int64_t*>{"lines", &fields.lines},
                                    {"relation_limit", &fields.relationLimit},
                                    {"max_chars", &fields.maxChars},
                                    {"max_input_bytes", &fields.maxInputBytes},
                                    {"max_scan_files", &fields.maxScanFiles},
                                    {"max_scan_bytes", &fields.maxScanBytes}}) {
    if (const platform::JsonValue* value = present(key)) {
      const std::optional<int64_t> number = wholeNumberOf(*value);
      if (!number) {
        return failure(std::string("\"") + key + "\" must be an integer");
      }
      *target = *number;
    }
  }
  if (const platform::JsonValue* value = present("relations")) {
    const std::optional<RelationMode> mode = value->isString() ? relationMode(value->asString()) : std::nullopt;
    if (!mode) {
      return failure("\"relations\" must be none, outgoing, incoming or both");
    }
    fields.relations = *mode;
  }
  // A present list replaces the default edge types rather than adding to them. An empty array
  // reaches `make` with no edge types and passes its edge-type loop.
  for (const auto& [key, target] : {std::pair<const char*, std::vector<std::string>*>{"edge_types", &fields.edgeTypes},
                                    {"date_fields", &fields.dateFields}}) {
    if (const platform::JsonValue* value = present(key)) {
      if (!value->isArray()) {
        return failure(std::string("\"") + key + "\" must be a list of strings");
      }
      target->clear();
      for (const platform::JsonValue& item : value->asArray()) {
        if (!item.isString()) {
          return failure(std::string("\"") + key + "\" must be a list of strings");
        }
        target->push_back(item.asString());
      }
    }
  }
  for (const auto& [key, target] :
       {std::pair<const char*, std::optional<std::string>*>{"text_cursor", &fields.textCursor},
        {"relations_cursor", &fields.relationsCursor}}) {
    if (const platform::JsonValue* value = present(key)) {
      if (!value->isString()) {
        return failure(std::string("\"") + key + "\" must be a string");
      }
      *target = value->asString();
    }
  }
  // Only `ValidationError` is turned into a `Failure`, carrying its message after the common
  // prefix. Any other exception thrown by `make` propagates to the caller.
  try {
    return make(std::move(fields));
  } catch (const ValidationError& error) {
    return failure(error.message());
  }
}

// Members are written in ascending key order, with the four budgets placed between "lines" and
// "path" by `writeBudgetMembers`. Start values appear only when the request named them, so a
// request read back from this form keeps its explicit flags.
void Request::write(platform::JsonWriter& writer) const {
  writer.openObject();
  member(writer, "date_fields", dateFields);
  member(writer, "edge_types", edgeTypes);
  member(writer, "lines", lines);
  writeBudgetMembers(writer, *this);
  member(writer, "path", path);
  member(writer, "relation_limit", relationLimit);
  member(writer, "relations", rawValue(relations));
  member(writer, "relations_cursor", relationsCursor);
  if (startColumnWasExplicit) {
    member(writer, "start_column", startColumn);
  }
  if (startLineWasExplicit) {
    member(writer, "start_line", startLine);
  }
  member(writer, "text_cursor", textCursor);
  writer.close('}');
}

}  // namespace nimbrook::context
