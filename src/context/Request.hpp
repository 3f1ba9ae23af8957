// SPDX-License-Identifier: MIT
#pragma once

#include "context/Errors.hpp"
#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"
#include "platform/Result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrook::context {

/// Which direct relations a read lists.
enum class RelationMode { none, outgoing, incoming, both };

/// "none", "outgoing", "incoming" or "both".
std::string_view rawValue(RelationMode mode);
/// The mode named exactly (case-sensitive) by `text`, or nothing.
std::optional<RelationMode> relationMode(std::string_view text);

/// The version 1 caps of a context read.
inline constexpr int64_t kMaxLines = 1000;
inline constexpr int64_t kMaxRelationLimit = 1000;
inline constexpr int64_t kMaxChars = 100000;
inline constexpr int64_t kMaxInputBytes = 8388608;
inline constexpr int64_t kMaxScanFiles = 20000;
inline constexpr int64_t kMaxScanBytes = 134217728;
inline constexpr std::size_t kMaxCursorCharacters = 4096;

/// The six limits of a request, echoed in a result's coverage.
struct Limits {
  int64_t lines = 40;
  int64_t relationLimit = 20;
  int64_t maxChars = 12000;
  int64_t maxInputBytes = 262144;
  int64_t maxScanFiles = 5000;
  int64_t maxScanBytes = 33554432;

  /// Validating constructor: throws `invalidCoverage` "coverage limits exceed
  /// the v1 request caps" unless every value lies within its cap (relation
  /// limit 0 allowed).
  static Limits make(int64_t lines, int64_t relationLimit, int64_t maxChars, int64_t maxInputBytes,
                     int64_t maxScanFiles, int64_t maxScanBytes);
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Limits&, const Limits&) = default;
};

/// The parameters of one context read. Only `make` builds one, so every
/// request in the system passed the validation order.
struct Request {
  std::string path;
  int64_t startLine = 1;
  int64_t startColumn = 0;
  int64_t lines = 40;
  RelationMode relations = RelationMode::outgoing;
  std::vector<std::string> edgeTypes;
  int64_t relationLimit = 20;
  int64_t maxChars = 12000;
  int64_t maxInputBytes = 262144;
  int64_t maxScanFiles = 5000;
  int64_t maxScanBytes = 33554432;
  std::vector<std::string> dateFields;
  std::optional<std::string> textCursor;
  std::optional<std::string> relationsCursor;
  bool startLineWasExplicit = false;
  bool startColumnWasExplicit = false;

  /// The request's fields before validation; absent start values default to
  /// line 1, column 0 and are then not explicit.
  struct Fields {
    std::string path;
    std::optional<int64_t> startLine;
    std::optional<int64_t> startColumn;
    int64_t lines = 40;
    RelationMode relations = RelationMode::outgoing;
    std::vector<std::string> edgeTypes = defaultEdgeTypes();
    int64_t relationLimit = 20;
    int64_t maxChars = 12000;
    int64_t maxInputBytes = 262144;
    int64_t maxScanFiles = 5000;
    int64_t maxScanBytes = 33554432;
    std::vector<std::string> dateFields;
    std::optional<std::string> textCursor;
    std::optional<std::string> relationsCursor;
  };

  /// Validating constructor: runs the fifteen checks in their fixed order and
  /// throws the first failure as `ValidationError`.
  static Request make(Fields fields);

  /// "wikilink", "mdlink", "frontmatter".
  static std::vector<std::string> defaultEdgeTypes();
  /// Whether `name` is one of the six limit names a context error may list.
  static bool isValidRequiredLimitName(std::string_view name);
  /// Non-empty after trimming white space and line breaks, and no NUL.
  static bool isNonEmptyFieldName(std::string_view name);
  /// "wikilink", "mdlink", "frontmatter" or "frontmatter:" + a field name.
  static bool isValidEdgeType(std::string_view type);

  /// Checks 4 to 8 of the validation order: the four budgets within their caps
  /// and at most 10 date fields, each a field name (`invalidArguments`).
  static void checkBudgetsAndDateFields(int64_t maxChars, int64_t maxInputBytes, int64_t maxScanFiles,
                                        int64_t maxScanBytes, const std::vector<std::string>& dateFields);

  /// The six limits, checked against the caps (`invalidCoverage`).
  Limits limits() const;

  /// Reads the JSON form and validates it: "path" is required; "start_line"
  /// and "start_column" make their value explicit when present (null is an
  /// error); the other keys may be absent or null and then take their
  /// defaults; unknown keys are ignored. A failure is "Invalid Nimbrook
  /// context request: " followed by what failed.
  static platform::Result<Request> fromJson(const platform::JsonValue& json);

  /// The JSON form: start values only when explicit, cursors only when present.
  void write(platform::JsonWriter& writer) const;

  friend bool operator==(const Request&, const Request&) = default;
};

/// Writes the four budgets of `settings` (a request, its limits or the
/// arguments of a continuation) as members, in key order: they sort together
/// between "lines" and what follows "max_".
template <typename Settings>
void writeBudgetMembers(platform::JsonWriter& writer, const Settings& settings) {
  writer.key("max_chars");
  writer.integer(settings.maxChars);
  writer.key("max_input_bytes");
  writer.integer(settings.maxInputBytes);
  writer.key("max_scan_bytes");
  writer.integer(settings.maxScanBytes);
  writer.key("max_scan_files");
  writer.integer(settings.maxScanFiles);
}

/// The whole number a JSON number holds, when it lies within about ±9.2e18;
/// nothing for any other value (fractions, out of range, not finite, not a
/// number). The range is checked before the conversion, which is undefined
/// for a double beyond int64.
std::optional<int64_t> wholeNumberOf(const platform::JsonValue& value);

/// Moves the settings that the request fields, a request and the arguments of
/// a continuation share (path, page size, relation settings, budgets, date
/// fields and cursors) from `from` to `to`; start values and what only one
/// side has are left to the caller.
template <typename From, typename To>
void moveReadSettings(From& from, To& to) {
  to.path = std::move(from.path);
  to.lines = from.lines;
  to.relations = from.relations;
  to.edgeTypes = std::move(from.edgeTypes);
  to.relationLimit = from.relationLimit;
  to.maxChars = from.maxChars;
  to.maxInputBytes = from.maxInputBytes;
  to.maxScanFiles = from.maxScanFiles;
  to.maxScanBytes = from.maxScanBytes;
  to.dateFields = std::move(from.dateFields);
  to.textCursor = std::move(from.textCursor);
  to.relationsCursor = std::move(from.relationsCursor);
}

}  // namespace nimbrook::context
