// SPDX-License-Identifier: MIT
#include "query/WhereGrammar.hpp"

#include "QueryTestSupport.hpp"
#include "platform/Uuid.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

namespace nimbrook::query {
namespace {

using namespace testsupport;
using state::CommandError;
using state::ExitCode;
using state::FilterFieldType;
using state::FilterValue;
using Op = state::FilterOperatorID;
namespace G = WhereGrammar;

/// A workspace whose catalogue has one field of each interesting type.
FilterFieldCatalogue catalogue() {
  // Builds the catalogue from a two-note snapshot. "when" is text in a.md and a number in b.md,
  // and the error cases below show it typed as text with a mixed-types note. "code" holds "007"
  // and "A12". Fields such as path, tags, updated and linked-from are set by neither note, yet the
  // rules below still parse them.
  return FilterFieldCatalogue::build(snapshot({
      {"a.md",
       {{"status", text("doing")},
        {"priority", number(3)},
        {"title", text("Alpha")},
        {"code", text("007")},
        {"archived", Value::boolean(true)},
        {"due", text("2026-01-01")},
        {"when", text("soon")},
        {"topics", list({"x"})}},
       {"t"}},
      {"b.md", {{"when", number(5)}, {"title", text("Beta")}, {"code", text("A12")}, {"topics", list({"y"})}}},
  }));
}

// Runs the action and returns the CommandError it throws; an exception of any other type
// propagates out of the helper.
CommandError errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CommandError& error) {
    return error;
  }
  // When nothing was thrown, the helper records a non-fatal failure. It then returns an error with
  // ExitCode::success and an empty message, which no case in this file expects, so the caller's
  // own checks fail as well.
  ADD_FAILURE() << "no CommandError thrown";
  return CommandError(ExitCode::success, "");
}

// One rule parses into field, operator, value and type hint. Each parse also gets a fresh UUID id,
// so two parses of the same text differ in that member.
TEST(WhereGrammar, ParsesRulesAgainstTheCatalogue) {
  const auto fields = catalogue();
  const auto rule = G::parseRule("status = doing", fields);
  EXPECT_EQ(rule.fieldID, "status");
  EXPECT_EQ(rule.operatorID, Op::equals);
  EXPECT_EQ(rule.filterValue, FilterValue::text("doing"));
  // "status" holds only short text values in the snapshot, and the catalogue types it as enumText
  // rather than plain text.
  EXPECT_EQ(rule.fieldTypeHint, FilterFieldType::enumText);
  EXPECT_FALSE(rule.repairState);
  EXPECT_TRUE(platform::isUUIDString(rule.id));
  // The id is made at each parse, not derived from the rule text.
  EXPECT_NE(rule.id, G::parseRule("status = doing", fields).id);

  // On a number field the value text becomes a number.
  EXPECT_EQ(G::parseRule("priority > 3", fields).filterValue, FilterValue::number(3));
  // "is" is another name for "=".
  EXPECT_EQ(G::parseRule("status is doing", fields).operatorID, Op::equals);
  // Whitespace around the field, the operator and the value is dropped, and the run of spaces
  // inside the value collapses to one: "in   progress" becomes "in progress".
  EXPECT_EQ(G::parseRule("  title   =   in   progress  ", fields).filterValue, FilterValue::text("in progress"));
  // An operator that takes no value yields FilterValue::none().
  EXPECT_EQ(G::parseRule("archived is-true", fields).filterValue, FilterValue::none());
  // List operators split on commas, trim each item and drop empty items, so "a, b , ,c" gives
  // three items.
  EXPECT_EQ(G::parseRule("topics includes-all a, b , ,c", fields).filterValue, FilterValue::textList({"a", "b", "c"}));
  // A value made only of commas and spaces gives an empty list, not an error. Compare "topics
  // any-of" with no value at all, which the rejection cases below refuse.
  EXPECT_EQ(G::parseRule("topics any-of , ,", fields).filterValue, FilterValue::textList({}));
  // The slash in a path value is kept as part of the text.
  EXPECT_EQ(G::parseRule("path = notes/a.md", fields).filterValue, FilterValue::text("notes/a.md"));
}

// Whether a value becomes a number depends on the field's type, not on how the value looks.
TEST(WhereGrammar, TextLikeFieldsKeepNumericLookingValuesAsText) {
  const auto fields = catalogue();
  EXPECT_EQ(G::parseRule("code = 007", fields).filterValue, FilterValue::text("007"));
  EXPECT_EQ(G::parseRule("title = 1e3", fields).filterValue, FilterValue::text("1e3"));
  EXPECT_EQ(G::parseRule("status != 1.10", fields).filterValue, FilterValue::text("1.10"));
  // Only on the number field does "007" become 7.
  EXPECT_EQ(G::parseRule("priority = 007", fields).filterValue, FilterValue::number(7));
}

// A rule is saved in a view as JSON, which cannot hold infinities or NaN: a
// value that reads only as a non-finite number stays text, and a range needs
// finite ends (before, `view create --where "priority > 1e400"` failed to
// save with a store conflict).
TEST(WhereGrammar, NonFiniteNumbersAreNeverRuleNumbers) {
  const auto fields = catalogue();
  // Each value is non-finite or overflows a double, so on the number field it stays as the literal
  // text.
  for (const std::string value : {"inf", "-Infinity", "nan", "1e400", "-1e999"}) {
    EXPECT_EQ(G::parseRule("priority > " + value, fields).filterValue, FilterValue::text(value)) << value;
  }
  // A range with any non-finite end is refused outright with a usage error, rather than kept as
  // text.
  for (const std::string range : {"1..inf", "nan..5", "-1e400..1e400"}) {
    const std::string rule = "priority between " + range;
    try {
      G::parseRule(rule, fields);
      // Reaching this line means parseRule accepted the range.
      ADD_FAILURE() << rule;
    } catch (const CommandError& error) {
      EXPECT_EQ(error.code, ExitCode::usage) << rule;
    }
  }
}

TEST(WhereGrammar, ParsesDatesRangesAndWindows) {
  const auto fields = catalogue();
  // "within" maps to the lessThanAgo operator, with a relative window of 7 days.
  const auto within = G::parseRule("updated within 7d", fields);
  EXPECT_EQ(within.operatorID, Op::lessThanAgo);
  EXPECT_EQ(within.filterValue, FilterValue::date(state::DateFilterValue::relative(7, state::DateRelativeUnit::day)));
  // A day-only date becomes an absolute instant at midnight UTC, counted in seconds since the
  // reference date.
  EXPECT_EQ(G::parseRule("due before 2026-07-01", fields).filterValue,
            FilterValue::date(state::DateFilterValue::absolute(utc(2026, 7, 1).secondsSinceReferenceDate)));
  // A full timestamp with a Z suffix keeps its hour and minute, here 09:30 UTC.
  EXPECT_EQ(G::parseRule("due before 2026-07-01T09:30:00Z", fields).filterValue,
            FilterValue::date(state::DateFilterValue::absolute(utc(2026, 7, 1, 9, 30).secondsSinceReferenceDate)));
  // On a date field, "between" with two ISO dates yields a dateRange of two absolute ends.
  EXPECT_EQ(G::parseRule("due between 2026-01-01..2026-02-01", fields).filterValue,
            FilterValue::dateRange(state::DateFilterValue::absolute(utc(2026, 1, 1).secondsSinceReferenceDate),
                                   state::DateFilterValue::absolute(utc(2026, 2, 1).secondsSinceReferenceDate)));
  EXPECT_EQ(G::parseRule("priority between 1..5", fields).filterValue, FilterValue::numberRange(1, 5));
  // Numbers win over dates in a range, even on a date field.
  EXPECT_EQ(G::parseRule("due between 2026..2027", fields).filterValue, FilterValue::numberRange(2026, 2027));
}

// Each case pins the exit code and the full message text.
TEST(WhereGrammar, RejectsRulesWithExactMessages) {
  const auto fields = catalogue();
  struct Case {
    std::string rule;
    ExitCode code;
    std::string message;
  };
  // Field names are case-sensitive: "Status" is unknown. An unknown field is notFound and lists
  // five known names; an unknown operator is a usage error with three closest names. Words like
  // last, since, exists and within7d add a "Did you mean" hint. The window hint embeds "7d" only
  // when the rest of the rule reads as a window. An operator that does not fit the field's type is
  // notFound and lists the type's operators. Missing, extra or malformed values are usage errors.
  const std::vector<Case> cases{
      {"status", ExitCode::usage,
       "Invalid --where rule 'status'. Expected: <field> <op> [value], e.g. 'status = doing'."},
      {"   ", ExitCode::usage, "Invalid --where rule '   '. Expected: <field> <op> [value], e.g. 'status = doing'."},
      {"Status = doing", ExitCode::notFound,
       "Unknown field 'Status' in this workspace. Known fields include: status, tags, title, path, "
       "updated."},
      {"status Contains x", ExitCode::usage,
       "Unknown operator 'Contains' in --where rule 'status Contains x'. Closest matches: "
       "contains, "
       "not-contains, on. Run `nimbrook query --help` for the full operator list."},
      {"created last 7d", ExitCode::usage,
       "Unknown operator 'last' in --where rule 'created last 7d'. Did you mean 'within'? For a "
       "relative window "
       "use `within 7d` (recent) or `more-than-ago 7d` (stale). Closest matches: is, =, !=. Run "
       "`nimbrook query "
       "--help` for the full operator list."},
      {"due exists", ExitCode::usage,
       "Unknown operator 'exists' in --where rule 'due exists'. Did you mean 'is-not-empty'? "
       "Closest matches: "
       "is, exactly, excludes. Run `nimbrook query --help` for the full operator list."},
      {"due within7d", ExitCode::usage,
       "Unknown operator 'within7d' in --where rule 'due within7d'. Did you mean 'within'? For a "
       "relative window "
       "use `within 7d` (recent) or `more-than-ago 7d` (stale). Closest matches: within, is-not, "
       "contains. Run "
       "`nimbrook query --help` for the full operator list."},
      {"due since 2026-01-01", ExitCode::usage,
       "Unknown operator 'since' in --where rule 'due since 2026-01-01'. Did you mean 'within'? "
       "For a relative "
       "window use `within` (recent) or `more-than-ago` (stale). Closest matches: is, is-not, on. "
       "Run `nimbrook "
       "query --help` for the full operator list."},
      {"tags = x", ExitCode::notFound,
       "Operator '=' is not valid for field 'tags' (type multiTag). Valid operators: includes, "
       "is-empty, "
       "is-not-empty, includes-all, any-of, excludes, exactly. Did you mean 'includes'?"},
      {"tags != x", ExitCode::notFound,
       "Operator '!=' is not valid for field 'tags' (type multiTag). Valid operators: includes, "
       "is-empty, "
       "is-not-empty, includes-all, any-of, excludes, exactly. Did you mean 'excludes'?"},
      {"when before 2026-01-01", ExitCode::notFound,
       "Operator 'before' is not valid for field 'when' (type text). Valid operators: =, !=, "
       "contains, is-empty, "
       "is-not-empty, starts-with, matches, not-contains, ends-with, exactly. Field 'when' holds "
       "mixed value "
       "types, so it typed as text. Run `nimbrook fields --explain when` to see which values break "
       "the date "
       "type."},
      {"title before 2026-01-01", ExitCode::notFound,
       "Operator 'before' is not valid for field 'title' (type text). Valid operators: =, !=, "
       "contains, "
       "is-empty, is-not-empty, starts-with, matches, not-contains, ends-with, exactly."},
      {"archived is-true yes", ExitCode::usage, "Rule 'archived is-true yes' takes no value."},
      {"title =", ExitCode::usage, "Rule 'title =' needs a value."},
      {"topics any-of", ExitCode::usage, "Rule 'topics any-of' needs a comma-separated value list."},
      {"updated within 7 d", ExitCode::usage,
       "Rule 'updated within 7 d' needs a relative window like '12h', '7d', '2w', or '3m'."},
      {"updated within 0d", ExitCode::usage,
       "Rule 'updated within 0d' needs a relative window like '12h', '7d', '2w', or '3m'."},
      {"due before 7d", ExitCode::usage,
       "Rule 'due before 7d' needs an ISO date like '2026-07-01'. For a relative window use "
       "`within 7d` (recent) "
       "or `more-than-ago 7d` (stale)."},
      {"due before last week", ExitCode::usage,
       "Rule 'due before last week' needs an ISO date like '2026-07-01'. For a relative window use "
       "`within` "
       "(recent) or `more-than-ago` (stale)."},
      {"due before soon", ExitCode::usage, "Rule 'due before soon' needs an ISO date like '2026-07-01'."},
      {"priority between 1..5..9", ExitCode::usage,
       "Rule 'priority between 1..5..9' needs a range like '1..5' or '2026-01-01..2026-02-01'."},
      {"priority between ..5", ExitCode::usage,
       "Rule 'priority between ..5' needs a range like '1..5' or '2026-01-01..2026-02-01'."},
      {"due between 2026-01-01..soon", ExitCode::usage,
       "Rule 'due between 2026-01-01..soon' needs a numeric or ISO-date range like '1..5' or "
       "'2026-01-01..2026-02-01'."},
      {"nosuch nonsense x", ExitCode::notFound,
       "Unknown field 'nosuch' in this workspace. Known fields include: topics, due, code, path, "
       "tags."},
  };
  // Every rejection here is a CommandError whose semanticCode is unset.
  for (const auto& c : cases) {
    const auto error = errorOf([&] { G::parseRule(c.rule, fields); });
    EXPECT_EQ(error.code, c.code) << c.rule;
    EXPECT_EQ(error.message, c.message) << c.rule;
    EXPECT_FALSE(error.semanticCode) << c.rule;
  }
}

// Operators of the same field can take different shapes: "title matches" takes text while "title
// exactly" takes a list.
TEST(WhereGrammar, ValueShapesForEveryFieldType) {
  // The first valid operator of every type parses a value of its shape.
  const auto fields = catalogue();
  const std::vector<std::pair<std::string, FilterValue::Case>> cases{
      {"due before 2026-01-01", FilterValue::Case::date},     {"tags includes x", FilterValue::Case::text},
      {"topics includes x", FilterValue::Case::text},         {"status any-of a,b", FilterValue::Case::textList},
      {"priority <= 2.5", FilterValue::Case::number},         {"archived is-false", FilterValue::Case::none},
      {"title matches ^A", FilterValue::Case::text},          {"path outside-folder x", FilterValue::Case::text},
      {"linked-from includes a.md", FilterValue::Case::text}, {"title exactly a,b", FilterValue::Case::textList},
  };
  for (const auto& [rule, kind] : cases) {
    EXPECT_EQ(G::parseRule(rule, fields).filterValue.kind(), kind) << rule;
  }
}

TEST(WhereGrammar, TableNamesAndHelpText) {
  // allOperatorNames has four more entries than operatorTable. The tests below show "is", "within"
  // and "not-includes" resolving to operators whose cliName is another name, and the help text
  // lists "is-not" beside "!=".
  EXPECT_EQ(G::operatorTable().size(), 29u);
  EXPECT_EQ(G::allOperatorNames().size(), 33u);
  // Each operator ID round-trips: its cliName resolves through spec back to the same ID.
  for (const auto op : state::kAllFilterOperatorIDs) {
    const std::string name = G::cliName(op);
    ASSERT_NE(G::spec(name), nullptr) << name;
    EXPECT_EQ(G::spec(name)->operatorID, op);
  }
  EXPECT_EQ(G::cliName(Op::equals), "=");
  EXPECT_EQ(G::cliName(Op::lessThanAgo), "less-than-ago");
  EXPECT_EQ(G::spec("within")->operatorID, Op::lessThanAgo);
  EXPECT_EQ(G::spec("not-includes")->operatorID, Op::excludes);
  // spec matches names exactly; uppercase is not folded.
  EXPECT_EQ(G::spec("IS"), nullptr);

  const std::string& help = G::operatorHelpText();
  // The help text has exactly 34 line breaks, which fixes its layout down to the line.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 34);
  EXPECT_TRUE(help.starts_with("OPERATORS\n\nUse --where 'field op value' to filter. Repeatable; default "
                               "combination: all.\n\n  =, is  <value>\n  !=, is-not  <value>\n"));
  // In each entry the names are joined by commas, then come two spaces and the value shape.
  EXPECT_NE(help.find("\n  between  <min..max|YYYY-MM-DD..YYYY-MM-DD>\n"), std::string::npos);
  EXPECT_NE(help.find("\n  less-than-ago, within  <12h|7d|2w|3m>\n"), std::string::npos);
  EXPECT_TRUE(help.ends_with("  is-not-empty  (no value)\n\nRun `nimbrook fields` to see the available field names."));
}

TEST(WhereGrammar, RelativeWindowsAndGuidance) {
  using W = G::RelativeWindow;
  // Units are h, d, w and m, written directly after a positive integer count.
  EXPECT_EQ(G::parseRelativeDate("7d"), (W{7, state::DateRelativeUnit::day}));
  // A leading plus sign is accepted.
  EXPECT_EQ(G::parseRelativeDate("+2w"), (W{2, state::DateRelativeUnit::week}));
  EXPECT_EQ(G::parseRelativeDate("3m"), (W{3, state::DateRelativeUnit::month}));
  EXPECT_EQ(G::parseRelativeDate("12h"), (W{12, state::DateRelativeUnit::hour}));
  // The following are refused: zero, a negative count, an uppercase unit, a space before the unit,
  // a missing count, a missing unit, empty text, a fraction, and a count too large to hold.
  for (const std::string bad : {"0d", "-1d", "7D", "7 d", "d", "", "7", "1.5d", "99999999999999999999d"}) {
    EXPECT_EQ(G::parseRelativeDate(bad), std::nullopt) << bad;
  }
  // relativeWindowDescription reads looser text than parseRelativeDate. It accepts a sign, spaces,
  // the words last and since, spelled-out singular or plural units and any letter case, and
  // returns the compact form: "last 2 weeks" gives "2w".
  EXPECT_EQ(G::relativeWindowDescription("-7 d"), "7d");
  EXPECT_EQ(G::relativeWindowDescription("last 2 weeks"), "2w");
  EXPECT_EQ(G::relativeWindowDescription("Last 1 Month"), "1m");
  EXPECT_EQ(G::relativeWindowDescription("since-3d"), "3d");
  // An ISO date is not read as a window.
  EXPECT_EQ(G::relativeWindowDescription("2026-01-01"), std::nullopt);
  EXPECT_EQ(G::relativeDateGuidance("soon"), std::nullopt);
  // unknownOperatorIntent reads intent across letter case: "Missing" points to is-empty,
  // "last-30days" to within, and "gt" to nothing.
  EXPECT_EQ(G::unknownOperatorIntent("Missing"), (G::OperatorIntent{Op::isEmpty, "is-empty"}));
  EXPECT_EQ(G::unknownOperatorIntent("last-30days"), (G::OperatorIntent{Op::lessThanAgo, "within"}));
  EXPECT_EQ(G::unknownOperatorIntent("gt"), std::nullopt);
}

TEST(WhereGrammar, RangePartsAndAbsoluteDates) {
  // Each side of ".." is trimmed, and there must be exactly two non-empty sides.
  EXPECT_EQ(G::parseRangeParts(" 1 .. 5 "), std::make_pair(std::string("1"), std::string("5")));
  EXPECT_EQ(G::parseRangeParts("1..5..9"), std::nullopt);
  EXPECT_EQ(G::parseRangeParts("..5"), std::nullopt);
  EXPECT_EQ(G::parseRangeParts("5"), std::nullopt);
  // Day-only dates are midnight UTC whatever the process's time zone.
  EXPECT_EQ(G::parseAbsoluteDate("2026-03-01"), utc(2026, 3, 1));
  // An offset is subtracted to reach UTC: 23:00 at +02:00 is 21:00 UTC on the same day.
  EXPECT_EQ(G::parseAbsoluteDate("2026-03-01T23:00:00+02:00"), utc(2026, 3, 1, 21));
  EXPECT_EQ(G::parseAbsoluteDate("2026/03/01"), std::nullopt);
  // Unlike range parts, a date is not trimmed, so a leading space fails.
  EXPECT_EQ(G::parseAbsoluteDate(" 2026-03-01"), std::nullopt);
  // The calendar day is checked: the 30th of February is refused.
  EXPECT_EQ(G::parseAbsoluteDate("2026-02-30"), std::nullopt);
}

TEST(WhereGrammar, NearestRanksNames) {
  const auto& operators = G::allOperatorNames();
  // For "not", the closest names are not-contains, not-includes and is-not, in that order.
  EXPECT_EQ(G::nearest("not", operators, 3), (std::vector<std::string>{"not-contains", "not-includes", "is-not"}));
  EXPECT_EQ(G::nearest("last", operators, 3), (std::vector<std::string>{"is", "=", "!="}));
  EXPECT_EQ(G::nearest("exists", operators, 3), (std::vector<std::string>{"is", "exactly", "excludes"}));
  const std::vector<std::string> fields{"priority", "Status", "status", "state"};
  // Letter case is ignored when ranking, so both case variants of status come first, in the order
  // they were given.
  EXPECT_EQ(G::nearest("STATUS", fields, 2), (std::vector<std::string>{"Status", "status"}));
  EXPECT_EQ(G::nearest("fm.status", {"fm.state", "x", "status"}, 3),
            (std::vector<std::string>{"status", "fm.state", "x"}));
  EXPECT_EQ(G::nearest("fm.", {"fm.state", "x", "fm"}, 3), (std::vector<std::string>{"fm.state", "fm", "x"}));
  // An empty query returns the first candidates in their given order.
  EXPECT_EQ(G::nearest("", fields, 2), (std::vector<std::string>{"priority", "Status"}));
  // A limit of zero, or no candidates, gives an empty result.
  EXPECT_EQ(G::nearest("x", fields, 0), std::vector<std::string>{});
  EXPECT_EQ(G::nearest("x", {}, 3), std::vector<std::string>{});
  // A limit above the candidate count returns every candidate.
  EXPECT_EQ(G::nearest("stat", fields, 10).size(), 4u);
}

TEST(WhereGrammar, ParsesSavedViewSorts) {
  using state::SortDirection;
  using state::SortField;
  // A bare field takes its own default direction: updated sorts descending and name ascending. An
  // empty direction after the colon also means the default. "updated::asc" is accepted and sorts
  // ascending.
  const std::vector<std::pair<std::string, state::ViewSort>> good{
      {"updated", {SortField::updated, SortDirection::desc}},
      {"name", {SortField::name, SortDirection::asc}},
      {"path:desc", {SortField::path, SortDirection::desc}},
      {"updated:", {SortField::updated, SortDirection::desc}},
      {"updated::asc", {SortField::updated, SortDirection::asc}},
  };
  for (const auto& [text, sort] : good) {
    EXPECT_EQ(G::parseSort(text), sort) << text;
  }
  // Only the three built-in field names, in lowercase, are accepted. Any other name, with or
  // without a direction, gets the same message pointing to `nimbrook query --sort`. A bad
  // direction and three colon-separated parts have messages of their own.
  const std::vector<std::pair<std::string, std::string>> bad{
      {"Updated", "'Updated' is not a valid sort field for saved views (built-ins: updated, name, "
                  "path). To sort by a "
                  "frontmatter field, use `nimbrook query --sort`."},
      {"priority:desc", "'priority:desc' is not a valid sort field for saved views (built-ins: "
                        "updated, name, path). To sort by a "
                        "frontmatter field, use `nimbrook query --sort`."},
      {"", "'' is not a valid sort field for saved views (built-ins: updated, name, path). To sort "
           "by a "
           "frontmatter field, use `nimbrook query --sort`."},
      {"name:up", "Unknown sort direction 'up'. Use asc or desc."},
      {"name:asc:x", "Sort must look like 'updated:desc'."},
  };
  for (const auto& [text, message] : bad) {
    const auto error = errorOf([&] { G::parseSort(text); });
    // Every sort rejection is a usage error.
    EXPECT_EQ(error.code, ExitCode::usage) << text;
    EXPECT_EQ(error.message, message) << text;
  }
}

}  // namespace
}  // namespace nimbrook::query
