// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "state/DateFilterValue.hpp"
#include "state/FilterFieldType.hpp"
#include "state/FilterOperatorID.hpp"
#include "state/FilterRule.hpp"
#include "state/FilterValue.hpp"
#include "state/ViewSort.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrook::query {

struct FilterFieldCatalogue;
struct FilterFieldDef;

/// The command-line filter language: "<field> <op> [value]" rules checked
/// against a workspace's field catalogue, the operator vocabulary (29
/// operators, 33 names), value parsing, hints for rejected rules, near-name
/// suggestions and the saved-view sort text. Everything here is pure; the
/// tables are built once and only read. Failures are `state::CommandError`
/// of kind usage (exit 2) or notFound (exit 4) with no semantic code.
namespace WhereGrammar {

/// What the value after the operator must look like.
enum class ValueShape { none, scalar, list, numberRange, relativeDate, absoluteDate, dateOrNumberRange };

/// The placeholder the help text prints for `shape`: "(no value)", "<value>",
/// "<val1,val2,...>", "<min..max>", "<12h|7d|2w|3m>", "<YYYY-MM-DD>",
/// "<min..max|YYYY-MM-DD..YYYY-MM-DD>".
std::string_view placeholder(ValueShape shape);

/// One operator of the grammar: its command-line names (the first is the
/// primary name), the stored operator and the value shape.
struct OperatorSpec {
  std::vector<std::string> cliNames;
  state::FilterOperatorID operatorID = state::FilterOperatorID::equals;
  ValueShape valueShape = ValueShape::scalar;
};

/// The suggestion made for a colloquial operator ("exists", "last", ...).
struct OperatorIntent {
  state::FilterOperatorID operatorID = state::FilterOperatorID::equals;
  std::string suggestedName;

  friend bool operator==(const OperatorIntent&, const OperatorIntent&) = default;
};

/// A relative window read from the command line: a positive count of units.
struct RelativeWindow {
  int64_t value = 0;
  state::DateRelativeUnit unit = state::DateRelativeUnit::day;

  friend bool operator==(const RelativeWindow&, const RelativeWindow&) = default;
};

/// The 29 rows in lookup order ("outside-folder" before "starts-with"); the
/// order of lookup, of the help text and of closest-match candidates.
const std::vector<OperatorSpec>& operatorTable();

/// All 33 names of the table, row by row, within a row in order.
const std::vector<std::string>& allOperatorNames();

/// before, after, on, lessThanAgo, moreThanAgo, between, thisWeek, overdue.
bool isDateOperator(state::FilterOperatorID op);

/// Parses one rule against the catalogue: trimmed, split at U+0020 (runs of
/// spaces collapse); field, operator, then the rest joined by one space as
/// the value. The field is looked up before the operator. The rule gets a
/// fresh upper-case UUID, the field's type as `fieldTypeHint`, no repair
/// state. Values on text-like fields (text, enumText, person, path, link,
/// multiTag, multiText) stay text even when they read as numbers, so
/// `code = 007` matches "007"; number, date and boolean fields read numbers.
/// Throws `state::CommandError`: usage for a rule holding a NUL character,
/// fewer than two words, an unknown operator or a bad value; notFound for an
/// unknown field or an operator the field's type does not accept.
state::FilterRule parseRule(std::string_view rule, const FilterFieldCatalogue& catalogue);

/// Whether a value keeps its text form even when it reads as a number.
enum class ScalarReading { numberWhenNumeric, alwaysText };

/// A rule value given as a value rather than as text (the MCP tools'
/// structured filters): nothing, one scalar, a list of items or a range.
/// Every text is kept exactly as given; a number is its decimal text.
struct GivenValue {
  enum class Kind { none, scalar, list, range };
  Kind kind = Kind::none;
  /// The whole value as rule text shows it: the scalar, the items joined
  /// with ",", or "min..max"; empty for nothing.
  std::string text;
  /// The items of a list.
  std::vector<std::string> items;
  /// The ends of a range; an empty text is an end not given.
  std::string minimum;
  std::string maximum;
};

/// The rule made of a field, an operator and a value given apart. The field
/// (which may hold spaces) and the operator are checked as `parseRule` checks
/// them, with the same failures quoting `rawRule` (the rule as text). The
/// value is typed as `parseRule` types a value for that operator and field,
/// but is never split or trimmed as text: a list keeps its items (a comma
/// inside an item belongs to it), a scalar keeps its spaces, a range takes
/// its two ends. A value whose kind does not fit the operator (a list for
/// `=`, a range for `any-of`, a lone text for `any-of`) is read from its
/// `text`, as the same value typed in a --where rule.
state::FilterRule ruleFromParts(std::string_view field, std::string_view op, const GivenValue& value,
                                std::string_view rawRule, const FilterFieldCatalogue& catalogue);

/// Parses a value text for `shape`; `rawRule` is quoted in messages
/// ("Rule '" + rawRule + suffix). Throws `state::CommandError` (usage).
state::FilterValue parseValue(std::string_view value, ValueShape shape, std::string_view rawRule,
                              ScalarReading scalarReading = ScalarReading::numberWhenNumeric);

/// The first row that lists `cliName` (exact, case-sensitive), or nullptr.
const OperatorSpec* spec(std::string_view cliName);

/// The primary name of the first row with `op` ("=" for equals).
std::string cliName(state::FilterOperatorID op);

/// A command-line absolute date: "yyyy-MM-dd" as midnight UTC (whole text,
/// strict calendar), else an internet date-time with zone; or nothing. The
/// text is not trimmed.
std::optional<platform::Date> parseAbsoluteDate(std::string_view text);

/// "low..high": exactly two pieces around "..", each trimmed of white space
/// and non-empty; else nothing.
std::optional<std::pair<std::string, std::string>> parseRangeParts(std::string_view text);

/// "7d", "+2w", "12h", "3m": a positive decimal count followed by a lower-case
/// h, d, w or m (months); nothing otherwise.
std::optional<RelativeWindow> parseRelativeDate(std::string_view text);

/// The window a colloquial text describes ("-7 d" gives "7d", "last 2 weeks"
/// gives "2w", "since-3d" gives "3d"), or nothing.
std::optional<std::string> relativeWindowDescription(std::string_view text);

/// The advice sentence for a relative window written where a date was
/// expected, or nothing.
std::optional<std::string> relativeDateGuidance(std::string_view text);

/// The intent of a colloquial operator name ("exists" -> is-not-empty,
/// "missing"/"empty"/"blank" -> is-empty, "last"/"since"/"within7d" -> within).
std::optional<OperatorIntent> unknownOperatorIntent(std::string_view op);

/// The mixed-type hint for a date operator on a mixed text field, or nothing.
std::optional<std::string> ambiguousDateHint(const FilterFieldDef& field, state::FilterOperatorID op);

/// "Did you mean 'includes'?" and the like for a scalar operator on a list field.
std::optional<std::string> listFieldOperatorHint(const FilterFieldDef& field, state::FilterOperatorID op);

/// The operator reference shown by `query --help` (35 lines, no final line feed).
const std::string& operatorHelpText();

/// At most `limit` of `candidates`, best first: equal up to case, then
/// prefix either way, then substring either way, then by edit distance over
/// user-perceived characters; ties keep the caller's order. A dotted query
/// ("fm.status") promotes the candidate equal to its last part. Never fails.
std::vector<std::string> nearest(std::string_view text, const std::vector<std::string>& candidates, std::size_t limit);

/// `nearest` among the catalogue's field ids, limit 5.
std::vector<std::string> nearestFields(std::string_view text, const FilterFieldCatalogue& catalogue);

/// The saved-view sort "updated|name|path[:asc|desc]" (default direction desc
/// for updated, asc otherwise). Throws `state::CommandError` (usage).
state::ViewSort parseSort(std::string_view raw);

}  // namespace WhereGrammar

}  // namespace nimbrook::query
