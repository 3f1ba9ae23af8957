// SPDX-License-Identifier: MIT
#include "query/WhereGrammar.hpp"

#include "platform/Regex.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/QueryText.hpp"
#include "state/CommandError.hpp"
#include "state/FilterOperatorSet.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace nimbrook::query::WhereGrammar {

namespace {

using state::CommandError;
using state::ExitCode;
using state::FilterFieldType;
using Op = state::FilterOperatorID;

/// Types whose values are text: a value that looks like a number keeps its
/// text there, so identifiers such as 007 or 1.10 compare as written.
bool isTextLike(FilterFieldType type) {
  // Only number, date and boolean fields read a value as a number. Every other type, including any
  // type this switch does not name, counts as text-like. So `code = 007` on a text field keeps
  // "007" and does not become 7.
  switch (type) {
  case FilterFieldType::number:
  case FilterFieldType::date:
  case FilterFieldType::boolean:
    return false;
  default:
    return true;
  }
}

// Maps a scalar operator to the list operator it most likely meant, for the hint on multiTag and
// multiText fields. equals and contains suggest includes, notEquals and notContains suggest
// excludes. Any other operator gives no hint.
std::optional<Op> listFieldIntent(Op op) {
  switch (op) {
  case Op::equals:
  case Op::contains:
    return Op::includes;
  case Op::notEquals:
  case Op::notContains:
    return Op::excludes;
  default:
    return std::nullopt;
  }
}

// These build the error without throwing it. Callers write `throw usage(...)`, so the exit code
// (usage or notFound) is fixed where the error is made.
CommandError usage(std::string message) {
  return CommandError(ExitCode::usage, std::move(message));
}

CommandError notFound(std::string message) {
  return CommandError(ExitCode::notFound, std::move(message));
}

/// The three colloquial-window patterns, run on the trimmed, lower-cased text.
/// Constant patterns over a short text: the time limit is never near.
const std::array<platform::Regex, 3>& windowPatterns() {
  // The patterns are compiled once on first use and tried in array order, and the first match
  // wins. For example, "-7 d" matches the first, "last 2 weeks" the second and "since-3d" the
  // third. In each pattern, group 1 holds the digits and group 2 the unit.
  static const std::array<platform::Regex, 3> kPatterns{
      platform::Regex::compile(R"(^-?(\d+)\s*(h|d|w|m)$)").value(),
      platform::Regex::compile(R"(^last\s+(\d+)\s*(h|d|w|m|hours?|days?|weeks?|months?)$)").value(),
      platform::Regex::compile(R"(^(?:within|last|since)-?(\d+)(h|d|w|m)$)").value()};
  return kPatterns;
}

const platform::Regex& colloquialWindowOperator() {
  // Recognises an operator word that carries its own window, such as "within7d" or "last-2w". The
  // digits are required, so a bare "within" does not match here.
  static const platform::Regex kPattern = platform::Regex::compile(R"(^(within|last|since)-?\d+[a-z]*$)").value();
  return kPattern;
}

std::string groupText(std::string_view text, const platform::RegexMatch& match, std::size_t group) {
  // Group ranges are offsets into the exact string that was matched. Callers must pass that same
  // (lower-cased) string, and an optional group that did not take part gives an empty string.
  const auto& range = match.groups.at(group);
  return range ? std::string(text.substr(range->begin, range->length())) : std::string();
}

/// Exactly [+-]?[0-9]+ within int64.
std::optional<int64_t> parseDecimalInteger(std::string_view text) {
  // A leading sign is consumed first. A lone "+" or "-", like an empty text, has no digits and
  // gives nothing.
  std::size_t index = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    index = 1;
  }
  if (index == text.size()) {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  // A negative number may reach 2^63, so that INT64_MIN itself is accepted. A positive number
  // stops at INT64_MAX.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; index < text.size(); ++index) {
    const char c = text[index];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    // This rejects the digit when magnitude*10 + digit would pass the limit, before the
    // multiplication can wrap. Example for a positive number: at magnitude 922337203685477580 the
    // bound (limit - digit) / 10 is 922337203685477580 for digit 7, which is accepted and gives
    // INT64_MAX. For digit 8 the bound is 922337203685477579, so the digit is refused.
    if (magnitude > (limit - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // Negating 2^63 as an int64 would overflow, so that single magnitude maps straight to the
    // minimum value.
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  return static_cast<int64_t>(magnitude);
}

// The window for the hint is looked for in three places: the value alone, then operator plus
// value, then the operator alone. For example, op "last" with value "2 weeks" reads "last 2 weeks"
// and gives "2w". Op "within7d" gives "7d". The up-to-three closest operator names are always
// appended, whether or not an intent was found.
std::string unknownOperatorMessage(std::string_view rule, std::string_view op, std::string_view value) {
  std::string hints;
  if (const auto intent = unknownOperatorIntent(op)) {
    hints += " Did you mean '" + intent->suggestedName + "'?";
    if (intent->operatorID == Op::lessThanAgo) {
      auto window = relativeWindowDescription(value);
      if (!window) {
        window = relativeWindowDescription(std::string(op) + " " + std::string(value));
      }
      if (!window) {
        window = relativeWindowDescription(op);
      }
      const std::string recent = window ? "within " + *window : "within";
      const std::string stale = window ? "more-than-ago " + *window : "more-than-ago";
      hints += " For a relative window use `" + recent + "` (recent) or `" + stale + "` (stale).";
    }
  }
  hints += " Closest matches: " + joined(nearest(op, allOperatorNames(), 3), ", ") + ".";
  return "Unknown operator '" + std::string(op) + "' in --where rule '" + std::string(rule) + "'." + hints +
         " Run `nimbrook query --help` for the full operator list.";
}

/// A rule's field and operator, checked against the catalogue.
struct CheckedRule {
  // Both pointers are set whenever `checkRule` returns normally. The operator spec points into the
  // static operator table, so it stays valid for the program's life.
  const FilterFieldDef* field = nullptr;
  const OperatorSpec* operatorSpec = nullptr;
  ScalarReading reading = ScalarReading::numberWhenNumeric;
};

/// The field is looked up before the operator; `value` only feeds the
/// unknown operator's hints and `rule` is quoted in every message.
CheckedRule checkRule(std::string_view fieldName, std::string_view op, std::string_view value, std::string_view rule,
                      const FilterFieldCatalogue& catalogue) {
  // The field is checked first, so a rule with both an unknown field and an unknown operator
  // reports the field, as notFound.
  const FilterFieldDef* field = catalogue.field(fieldName);
  if (field == nullptr) {
    throw notFound("Unknown field '" + std::string(fieldName) + "' in this workspace. Known fields include: " +
                   joined(nearestFields(fieldName, catalogue), ", ") + ".");
  }
  const OperatorSpec* operatorSpec = spec(op);
  if (operatorSpec == nullptr) {
    throw usage(unknownOperatorMessage(rule, op, value));
  }
  // An operator that exists but does not fit the field's type is reported as notFound, not usage.
  // The message lists the primary names of all operators the type accepts. At most one extra hint
  // is added, and the date hint takes precedence over the list hint.
  const auto valid = state::FilterOperatorSet::operators(field->type);
  if (std::find(valid.begin(), valid.end(), operatorSpec->operatorID) == valid.end()) {
    std::vector<std::string> names;
    for (const auto validOp : valid) {
      names.push_back(cliName(validOp));
    }
    std::string message = "Operator '" + std::string(op) + "' is not valid for field '" + std::string(fieldName) +
                          "' (type " + std::string(state::rawValue(field->type)) +
                          "). Valid operators: " + joined(names, ", ") + ".";
    if (auto hint = ambiguousDateHint(*field, operatorSpec->operatorID)) {
      message += " " + *hint;
    } else if (auto listHint = listFieldOperatorHint(*field, operatorSpec->operatorID)) {
      message += " " + *listHint;
    }
    throw notFound(std::move(message));
  }
  return {field, operatorSpec, isTextLike(field->type) ? ScalarReading::alwaysText : ScalarReading::numberWhenNumeric};
}

/// The rule of a checked field and operator, without its value yet.
state::FilterRule ruleOf(std::string_view fieldName, const CheckedRule& checked) {
  // Each call mints a new UUID, so parsing the same text twice gives rules with different ids. The
  // value is left for the caller to fill in.
  state::FilterRule rule;
  rule.id = platform::makeUUIDString();
  rule.fieldID = std::string(fieldName);
  rule.operatorID = checked.operatorSpec->operatorID;
  rule.fieldTypeHint = checked.field->type;
  return rule;
}

/// A finite number read from `text`: a rule is saved in a view as JSON,
/// which has no infinities and no NaN, so "inf", "nan" and "1e400" are not
/// numbers here (as in frontmatter).
std::optional<double> finiteNumber(std::string_view candidate) {
  // `parseNumber` may accept infinities or NaN, but only finite results pass. Anything else falls
  // back to being read as text or as a date, depending on the caller.
  const auto number = parseNumber(candidate);
  return number && std::isfinite(*number) ? number : std::nullopt;
}

/// The range of `low` and `high` (trimmed, possibly empty) for a range
/// shape; `fail` quotes the rule.
template <class Fail>
state::FilterValue rangeValue(std::string_view low, std::string_view high, ValueShape shape, const Fail& fail) {
  // Numbers are tried on both ends first, so "1..5" is a number range even where dates are
  // allowed. Dates are tried only when either end is not a finite number, and then both ends must
  // parse as dates. A mixed pair such as "1..2026-01-01" fails with the final message.
  const bool numbersOnly = shape == ValueShape::numberRange;
  if (low.empty() || high.empty()) {
    throw fail(numbersOnly ? "' needs a range like '1..5'."
                           : "' needs a range like '1..5' or '2026-01-01..2026-02-01'.");
  }
  const auto lowNumber = finiteNumber(low);
  const auto highNumber = finiteNumber(high);
  if (lowNumber && highNumber) {
    return state::FilterValue::numberRange(*lowNumber, *highNumber);
  }
  if (numbersOnly) {
    throw fail("' needs a numeric range like '1..5'.");
  }
  const auto start = parseAbsoluteDate(low);
  const auto end = parseAbsoluteDate(high);
  if (start && end) {
    return state::FilterValue::dateRange(state::DateFilterValue::absolute(start->secondsSinceReferenceDate),
                                         state::DateFilterValue::absolute(end->secondsSinceReferenceDate));
  }
  throw fail("' needs a numeric or ISO-date range like '1..5' or '2026-01-01..2026-02-01'.");
}

/// A given value typed for `shape`, as `parseValue` types text but without
/// reading the value's parts from text.
state::FilterValue givenFilterValue(const GivenValue& value, ValueShape shape, std::string_view rawRule,
                                    ScalarReading reading) {
  using Kind = GivenValue::Kind;
  // Scalar: the text is trimmed only to test whether it is a number. On a text-like field, or when
  // it is not a number, the untrimmed text is stored, so " 5 " stays " 5 ".
  switch (shape) {
  case ValueShape::scalar:
    if (value.kind == Kind::scalar && !value.text.empty()) {
      if (reading == ScalarReading::numberWhenNumeric) {
        if (const auto number = finiteNumber(platform::trimmedView(value.text))) {
          return state::FilterValue::number(*number);
        }
      }
      return state::FilterValue::text(value.text);
    }
    break;
  case ValueShape::list:
    // A lone text reads as a --where list does (split at commas): only an
    // array gives items that may hold a comma.
    if (value.kind == Kind::list) {
      // Empty items are dropped. A list that is all empty items falls through to parsing
      // `value.text` below.
      std::vector<std::string> items;
      for (const std::string& item : value.items) {
        if (!item.empty()) {
          items.push_back(item);
        }
      }
      if (!items.empty()) {
        return state::FilterValue::textList(std::move(items));
      }
    }
    break;
  case ValueShape::numberRange:
  case ValueShape::dateOrNumberRange:
    if (value.kind == Kind::range) {
      // The range ends are trimmed here. An end left empty reaches `rangeValue` as empty and fails
      // with the "needs a range" message for this shape.
      return rangeValue(
          platform::trimmedView(value.minimum, platform::TrimSet::whitespaces),
          platform::trimmedView(value.maximum, platform::TrimSet::whitespaces), shape,
          [&](std::string_view suffix) { return usage("Rule '" + std::string(rawRule) + std::string(suffix)); });
    }
    break;
  default:
    break;
  }
  // Nothing given where a value is needed, or a kind that does not fit the
  // operator: the value reads as its text does, with the same failures.
  return parseValue(value.text, shape, rawRule, reading);
}

}  // namespace

// The switch has no default branch, so the return after it only serves an enum value outside the
// declared ones.
std::string_view placeholder(ValueShape shape) {
  switch (shape) {
  case ValueShape::none:
    return "(no value)";
  case ValueShape::scalar:
    return "<value>";
  case ValueShape::list:
    return "<val1,val2,...>";
  case ValueShape::numberRange:
    return "<min..max>";
  case ValueShape::relativeDate:
    return "<12h|7d|2w|3m>";
  case ValueShape::absoluteDate:
    return "<YYYY-MM-DD>";
  case ValueShape::dateOrNumberRange:
    return "<min..max|YYYY-MM-DD..YYYY-MM-DD>";
  }
  return "<value>";
}

// No name appears in two rows, so `spec` finds at most one row. Row order still decides the help
// text and the candidate order used for closest matches. The first name of each row is what
// `cliName` returns: for lessThanAgo that is "less-than-ago", not "within". includes and excludes
// take a scalar, while includes-all, exactly and any-of take a list.
const std::vector<OperatorSpec>& operatorTable() {
  static const std::vector<OperatorSpec> kTable{
      {{"=", "is"}, Op::equals, ValueShape::scalar},
      {{"!=", "is-not"}, Op::notEquals, ValueShape::scalar},
      {{"contains"}, Op::contains, ValueShape::scalar},
      {{"not-contains"}, Op::notContains, ValueShape::scalar},
      {{"outside-folder"}, Op::outsideFolder, ValueShape::scalar},
      {{"starts-with"}, Op::startsWith, ValueShape::scalar},
      {{"ends-with"}, Op::endsWith, ValueShape::scalar},
      {{"matches"}, Op::matchesRegex, ValueShape::scalar},
      {{"includes"}, Op::includes, ValueShape::scalar},
      {{"includes-all"}, Op::includesAll, ValueShape::list},
      {{"excludes", "not-includes"}, Op::excludes, ValueShape::scalar},
      {{"exactly"}, Op::exactly, ValueShape::list},
      {{"any-of"}, Op::anyOf, ValueShape::list},
      {{">"}, Op::greaterThan, ValueShape::scalar},
      {{"<"}, Op::lessThan, ValueShape::scalar},
      {{">="}, Op::greaterOrEqual, ValueShape::scalar},
      {{"<="}, Op::lessOrEqual, ValueShape::scalar},
      {{"between"}, Op::between, ValueShape::dateOrNumberRange},
      {{"less-than-ago", "within"}, Op::lessThanAgo, ValueShape::relativeDate},
      {{"more-than-ago"}, Op::moreThanAgo, ValueShape::relativeDate},
      {{"before"}, Op::before, ValueShape::absoluteDate},
      {{"after"}, Op::after, ValueShape::absoluteDate},
      {{"on"}, Op::on, ValueShape::absoluteDate},
      {{"this-week"}, Op::thisWeek, ValueShape::none},
      {{"overdue"}, Op::overdue, ValueShape::none},
      {{"is-true"}, Op::isTrue, ValueShape::none},
      {{"is-false"}, Op::isFalse, ValueShape::none},
      {{"is-empty"}, Op::isEmpty, ValueShape::none},
      {{"is-not-empty"}, Op::isNotEmpty, ValueShape::none},
  };
  return kTable;
}

const std::vector<std::string>& allOperatorNames() {
  // Built once, in table order with each row's names in order, giving the 33 candidates for
  // closest-operator matching.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> out;
    for (const auto& row : operatorTable()) {
      out.insert(out.end(), row.cliNames.begin(), row.cliNames.end());
    }
    return out;
  }();
  return kNames;
}

// between counts as a date operator even though it also takes numbers. This decides when
// `ambiguousDateHint` may speak.
bool isDateOperator(state::FilterOperatorID op) {
  switch (op) {
  case Op::before:
  case Op::after:
  case Op::on:
  case Op::lessThanAgo:
  case Op::moreThanAgo:
  case Op::between:
  case Op::thisWeek:
  case Op::overdue:
    return true;
  default:
    return false;
  }
}

namespace {

// Rules also arrive as tool arguments and request documents, where a NUL
// can be written; it has no place in a field name, an operator or a value.
void refuseNul(std::initializer_list<std::string_view> texts) {
  // Every text is checked before any lookup, so a NUL error takes precedence over an unknown field
  // or operator.
  for (const std::string_view text : texts) {
    if (text.find('\0') != std::string_view::npos) {
      throw usage("A filter rule must not contain a NUL character.");
    }
  }
}

}  // namespace

state::FilterRule parseRule(std::string_view rule, const FilterFieldCatalogue& catalogue) {
  refuseNul({rule});
  std::vector<std::string> words;
  {
    // Only the space character separates words. A tab between words does not split them, so
    // "status\t=\tdoing" is a single word and fails the two-word check below. On empty text the
    // first `find` returns npos, no word is added and the loop ends.
    const std::string_view text = platform::trimmedView(rule);
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t space = text.find(' ', start);
      const std::size_t end = space == std::string_view::npos ? text.size() : space;
      if (end > start) {
        words.emplace_back(text.substr(start, end - start));
      }
      if (space == std::string_view::npos) {
        break;
      }
      start = space + 1;
    }
  }
  if (words.size() < 2) {
    throw usage("Invalid --where rule '" + std::string(rule) +
                "'. Expected: <field> <op> [value], e.g. 'status = doing'.");
  }
  const std::string& fieldName = words[0];
  const std::string& op = words[1];
  std::string value;
  // Runs of spaces have already collapsed in the split. For example, "status  =  in   progress"
  // yields the value "in progress".
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (i > 2) {
      value += ' ';
    }
    value += words[i];
  }

  // The joined value is passed only so the unknown-operator message can hint at a relative window.
  const CheckedRule checked = checkRule(fieldName, op, value, rule, catalogue);
  state::FilterRule parsed = ruleOf(fieldName, checked);
  parsed.filterValue = parseValue(value, checked.operatorSpec->valueShape, rule, checked.reading);
  return parsed;
}

state::FilterRule ruleFromParts(std::string_view field, std::string_view op, const GivenValue& value,
                                std::string_view rawRule, const FilterFieldCatalogue& catalogue) {
  // Every text the value carries, including each list item, is checked for NUL before the field
  // lookup.
  refuseNul({field, op, value.text, value.minimum, value.maximum});
  for (const std::string& item : value.items) {
    refuseNul({item});
  }
  const CheckedRule checked = checkRule(field, op, value.text, rawRule, catalogue);
  state::FilterRule rule = ruleOf(field, checked);
  rule.filterValue = givenFilterValue(value, checked.operatorSpec->valueShape, rawRule, checked.reading);
  return rule;
}

state::FilterValue parseValue(std::string_view value, ValueShape shape, std::string_view rawRule,
                              ScalarReading scalarReading) {
  // `fail` returns the error and each branch throws it. This way every message begins "Rule
  // '<rawRule>".
  const std::string text = platform::trimmed(value);
  const auto fail = [&](std::string_view suffix) {
    return usage("Rule '" + std::string(rawRule) + std::string(suffix));
  };
  switch (shape) {
  case ValueShape::none:
    if (!text.empty()) {
      throw fail("' takes no value.");
    }
    return state::FilterValue::none();
  case ValueShape::scalar:
    if (text.empty()) {
      throw fail("' needs a value.");
    }
    if (scalarReading == ScalarReading::numberWhenNumeric) {
      if (const auto number = finiteNumber(text)) {
        return state::FilterValue::number(*number);
      }
    }
    return state::FilterValue::text(text);
  case ValueShape::list: {
    if (text.empty()) {
      throw fail("' needs a comma-separated value list.");
    }
    std::vector<std::string> items;
    std::string_view rest = text;
    // The text is split at every comma, each piece is trimmed and empty pieces are dropped. "a,
    // ,b," gives ["a","b"], and a text of only commas gives an empty list without an error.
    while (true) {
      const auto comma = rest.find(',');
      const auto piece = platform::trimmedView(rest.substr(0, comma), platform::TrimSet::whitespaces);
      if (!piece.empty()) {
        items.emplace_back(piece);
      }
      if (comma == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(comma + 1);
    }
    return state::FilterValue::textList(std::move(items));
  }
  case ValueShape::numberRange:
  case ValueShape::dateOrNumberRange: {
    // Each end of "low..high" is trimmed; an end left empty is no range.
    const auto parts = parseRangeParts(text);
    // When no range parts are found, `rangeValue` is called with two empty ends only to throw its
    // "needs a range" message in the wording for this shape. For example, "1..2..3" has three
    // pieces and so is not a range.
    return parts ? rangeValue(parts->first, parts->second, shape, fail) : rangeValue("", "", shape, fail);
  }
  case ValueShape::relativeDate: {
    // The text is already trimmed here, so " 7d " is accepted as a window.
    const auto window = parseRelativeDate(text);
    if (!window) {
      throw fail("' needs a relative window like '12h', '7d', '2w', or '3m'.");
    }
    return state::FilterValue::date(state::DateFilterValue::relative(window->value, window->unit));
  }
  case ValueShape::absoluteDate: {
    const auto date = parseAbsoluteDate(text);
    if (!date) {
      std::string suffix = "' needs an ISO date like '2026-07-01'.";
      // If the failed date looks like a relative window, such as "last 7 days", the message also
      // points to within and more-than-ago.
      if (const auto guidance = relativeDateGuidance(text)) {
        suffix += " " + *guidance;
      }
      throw fail(suffix);
    }
    return state::FilterValue::date(state::DateFilterValue::absolute(date->secondsSinceReferenceDate));
  }
  }
  // This is reached only for a shape value outside the enum, since every named case returns or
  // throws.
  throw fail("' needs a value.");
}

// A linear scan with exact, case-sensitive comparison, so "IS" or "Contains" is an unknown
// operator.
const OperatorSpec* spec(std::string_view cliName) {
  for (const auto& row : operatorTable()) {
    for (const auto& name : row.cliNames) {
      if (name == cliName) {
        return &row;
      }
    }
  }
  return nullptr;
}

// An operator missing from the table falls back to its stored raw name, so help and hint texts
// always have something to print.
std::string cliName(state::FilterOperatorID op) {
  for (const auto& row : operatorTable()) {
    if (row.operatorID == op) {
      return row.cliNames.front();
    }
  }
  return std::string(state::rawValue(op));
}

std::optional<platform::Date> parseAbsoluteDate(std::string_view text) {
  // The text is judged as written: surrounding white space makes it no date.
  if (text.empty() || platform::trimmedView(text).size() != text.size()) {
    return std::nullopt;
  }
  // Day-only dates are midnight UTC, the same day boundaries the evaluator
  // uses, so a day is neither gained nor lost in any time zone.
  if (auto day = platform::parseDate(text, "yyyy-MM-dd", platform::TimeZone::utc())) {
    return day;
  }
  return platform::parseISO8601(text);
}

// The text is split at each "..", scanning left to right. "1..5" gives ("1","5"). "1...5" gives
// the pieces "1" and ".5", because the search resumes just after the first pair of dots. "..5" has
// an empty low end and gives nothing.
std::optional<std::pair<std::string, std::string>> parseRangeParts(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dots = text.find("..", start);
    if (dots == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, dots - start));
    start = dots + 2;
  }
  if (pieces.size() != 2) {
    return std::nullopt;
  }
  const auto low = platform::trimmedView(pieces[0], platform::TrimSet::whitespaces);
  const auto high = platform::trimmedView(pieces[1], platform::TrimSet::whitespaces);
  if (low.empty() || high.empty()) {
    return std::nullopt;
  }
  return std::make_pair(std::string(low), std::string(high));
}

std::optional<RelativeWindow> parseRelativeDate(std::string_view text) {
  // At least one digit plus the unit letter are required. The unit letter is case-sensitive, so
  // "7D" is refused.
  if (text.size() < 2) {
    return std::nullopt;
  }
  state::DateRelativeUnit unit{};
  switch (text.back()) {
  case 'h':
    unit = state::DateRelativeUnit::hour;
    break;
  case 'd':
    unit = state::DateRelativeUnit::day;
    break;
  case 'w':
    unit = state::DateRelativeUnit::week;
    break;
  case 'm':
    unit = state::DateRelativeUnit::month;
    break;
  default:
    return std::nullopt;
  }
  // The count goes through the strict integer reader: "+2w" is accepted, "-2w" and "0d" fail the
  // positive check, and "1.5d" is not an integer.
  const auto count = parseDecimalInteger(text.substr(0, text.size() - 1));
  if (!count || *count <= 0) {
    return std::nullopt;
  }
  return RelativeWindow{*count, unit};
}

std::optional<std::string> relativeWindowDescription(std::string_view text) {
  // The text is lower-cased and trimmed before matching, so "Last 2 Weeks" is recognised the same
  // as "last 2 weeks".
  const std::string lowered = platform::lowercased(platform::trimmedView(text));
  const auto& patterns = windowPatterns();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const auto found = patterns[i].firstMatch(lowered);
    // A failed or empty match moves on to the next pattern, and the first pattern that matches
    // decides the result.
    if (!found || !found.value()) {
      continue;
    }
    const auto& match = *found.value();
    const std::string digits = groupText(lowered, match, 1);
    // The unit group's first letter is the unit letter: h(ours), d(ays), w(eeks), m(onths).
    const std::string unit = groupText(lowered, match, 2);
    // The result is the digits plus the unit group's first letter. For example, "2 weeks" gives
    // "w" and the result "2w", and "months" gives "m".
    return digits + unit.substr(0, 1);
  }
  return std::nullopt;
}

std::optional<std::string> relativeDateGuidance(std::string_view text) {
  // A text with a readable window gives advice naming that window. A bare "last week", which has
  // no digits, still gets the general advice without a window.
  if (const auto window = relativeWindowDescription(text)) {
    return "For a relative window use `within " + *window + "` (recent) or `more-than-ago " + *window + "` (stale).";
  }
  const std::string lowered = platform::lowercased(platform::trimmedView(text));
  if (lowered.starts_with("last ")) {
    return std::string("For a relative window use `within` (recent) or `more-than-ago` (stale).");
  }
  return std::nullopt;
}

std::optional<OperatorIntent> unknownOperatorIntent(std::string_view op) {
  // Exact words are checked before the window pattern, after lower-casing, so "Exists" maps to
  // is-not-empty.
  const std::string lowered = platform::lowercased(op);
  if (lowered == "exists") {
    return OperatorIntent{Op::isNotEmpty, "is-not-empty"};
  }
  if (lowered == "missing" || lowered == "empty" || lowered == "blank") {
    return OperatorIntent{Op::isEmpty, "is-empty"};
  }
  if (lowered == "last" || lowered == "since") {
    return OperatorIntent{Op::lessThanAgo, "within"};
  }
  const auto found = colloquialWindowOperator().test(lowered);
  if (found && found.value()) {
    return OperatorIntent{Op::lessThanAgo, "within"};
  }
  return std::nullopt;
}

std::optional<std::string> ambiguousDateHint(const FilterFieldDef& field, state::FilterOperatorID op) {
  // The hint is given only when a date operator meets a field typed plainly as text whose
  // catalogue entry carries the mixed-type warning. Other text-like types never get it.
  if (!isDateOperator(op) || field.type != FilterFieldType::text || !field.mixedTypeWarning) {
    return std::nullopt;
  }
  return "Field '" + field.id + "' holds mixed value types, so it typed as text. " + "Run `nimbrook fields --explain " +
         field.id + "` to see which values break the date type.";
}

std::optional<std::string> listFieldOperatorHint(const FilterFieldDef& field, state::FilterOperatorID op) {
  // For example, `tags = x` on a multiTag field gives "Did you mean 'includes'?". A scalar
  // operator with no list counterpart gives nothing.
  if (field.type != FilterFieldType::multiTag && field.type != FilterFieldType::multiText) {
    return std::nullopt;
  }
  const auto intended = listFieldIntent(op);
  if (!intended) {
    return std::nullopt;
  }
  return "Did you mean '" + cliName(*intended) + "'?";
}

const std::string& operatorHelpText() {
  // Built once: four header lines, one line per table row (29), then a blank line and the fields
  // pointer. That makes 35 lines, joined by "\n", with no final line feed.
  static const std::string kText = [] {
    std::vector<std::string> lines{"OPERATORS", "",
                                   "Use --where 'field op value' to filter. Repeatable; default combination: all.", ""};
    for (const auto& row : operatorTable()) {
      lines.push_back("  " + joined(row.cliNames, ", ") + "  " + std::string(placeholder(row.valueShape)));
    }
    lines.emplace_back("");
    lines.emplace_back("Run `nimbrook fields` to see the available field names.");
    return joined(lines, "\n");
  }();
  return kText;
}

state::ViewSort parseSort(std::string_view raw) {
  const auto pieces = splitDroppingEmpty(raw, ':');
  const auto field = pieces.empty() ? std::nullopt : state::sortFieldFromRaw(pieces[0]);
  if (!field) {
    throw usage("'" + std::string(raw) +
                "' is not a valid sort field for saved views (built-ins: updated, name, path). "
                "To sort by a frontmatter field, use `nimbrook query --sort`.");
  }
  state::ViewSort sort;
  sort.field = *field;
  // updated defaults to desc so the newest comes first. name and path default to asc.
  sort.direction = *field == state::SortField::updated ? state::SortDirection::desc : state::SortDirection::asc;
  // The direction is validated before the piece count. So "name:up:x" reports the unknown
  // direction, while "name:asc:x" reports the expected shape.
  if (pieces.size() >= 2) {
    const auto direction = state::sortDirectionFromRaw(pieces[1]);
    if (!direction) {
      throw usage("Unknown sort direction '" + std::string(pieces[1]) + "'. Use asc or desc.");
    }
    if (pieces.size() != 2) {
      throw usage("Sort must look like 'updated:desc'.");
    }
    sort.direction = *direction;
  }
  return sort;
}

}  // namespace nimbrook::query::WhereGrammar
