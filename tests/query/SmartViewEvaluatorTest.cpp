// SPDX-License-Identifier: MIT
#include "query/SmartViewEvaluator.hpp"

#include "QueryTestSupport.hpp"
#include "platform/Regex.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <tuple>

namespace nimbrook::query {
namespace {

using namespace testsupport;
using state::DateFilterValue;
using state::FilterFieldType;
using state::FilterRule;
using state::FilterValue;
using Op = state::FilterOperatorID;
using Paths = std::vector<std::string>;

// The optional hint sets the rule's field type hint, which decides whether stored text is read as
// a number, boolean or date.
FilterRule rule(std::string field, Op op, FilterValue value = FilterValue::none(),
                std::optional<FilterFieldType> hint = std::nullopt) {
  FilterRule out;
  out.id = "R";
  out.fieldID = std::move(field);
  out.operatorID = op;
  out.filterValue = std::move(value);
  out.fieldTypeHint = hint;
  return out;
}

FilterValue textValue(std::string value) {
  return FilterValue::text(std::move(value));
}

// Noon UTC on 4 March 2026: the now of most tests, and the snapshot's builtAt.
const platform::Date kNow = utc(2026, 3, 4, 12);

/// Documents whose fields exercise every kind of value.
metadata::MetadataIndexQuerySnapshot workspace() {
  // status covers padded text, plain text, blank and null. priority covers integers, a fraction
  // and absence. due mixes a date text with a real date. Modified dates straddle the end of 1
  // March. In the links, a.md points to notes/b.md, notes/b.md points to a.md and archive/c.md,
  // and archive-old/d.md has none in or out.
  return snapshot(
      {
          {"a.md",
           {{"status", text(" Done ")},
            {"priority", number(3)},
            {"score", text("3")},
            {"flag", text("Yes")},
            {"draft", Value::boolean(true)},
            {"title", text("Café")},
            {"tags", list({"alpha", "beta"})},
            {"owner", text("ann")},
            {"due", text("2026-03-01")}},
           {"project"},
           {"bob"},
           utc(2026, 3, 1, 23)},
          {"notes/b.md",
           {{"status", text("doing")},
            {"priority", number(10)},
            {"draft", Value::boolean(false)},
            {"title", text("apple")},
            {"tags", list({"alpha"})},
            {"due", Value::date(utc(2026, 2, 1))}},
           {},
           {},
           utc(2026, 3, 1, 23, 59, 59)},
          {"archive/c.md", {{"status", text("  ")}, {"priority", number(2.5)}}, {}, {}, utc(2026, 2, 25)},
          {"archive-old/d.md", {{"status", Value::null()}}, {}, {}, utc(2026, 3, 2)},
      },
      {{"/ws/a.md", {"/ws/notes/b.md"}}, {"/ws/notes/b.md", {"/ws/a.md", "/ws/archive/c.md"}}});
}

// Returns the workspace-relative paths of matching entries in snapshot order, so every expectation
// lists paths in that order.
Paths matching(const metadata::MetadataIndexQuerySnapshot& snap, const FilterRule& r, platform::Date now = kNow) {
  Paths out;
  for (const auto& entry : snap.entries) {
    if (SmartViewEvaluator::matchesRule(r, entry, snap.linkGraph, snap.workspaceRoot, now)) {
      out.push_back(SmartViewEvaluator::relativePath(entry.path, snap.workspaceRoot));
    }
  }
  return out;
}

struct Case {
  std::string name;
  FilterRule rule;
  Paths expected;
};

void expectCases(const std::vector<Case>& cases, const metadata::MetadataIndexQuerySnapshot& snap,
                 platform::Date now = kNow) {
  for (const auto& c : cases) {
    // The case name labels any failure.
    EXPECT_EQ(matching(snap, c.rule, now), c.expected) << c.name;
  }
}

// status is " Done ", "doing", blank and null. equals trims and folds case and accents, so "DONE"
// finds a.md and "cafe" finds "Café". notEquals also selects blank and missing values, unless its
// own operand is empty; then only a.md and notes/b.md remain.
TEST(SmartViewEvaluator, TextOperators) {
  // An empty expectation: the rule selects no document of the workspace.
  const Paths none;
  // contains and notContains fold case, but notContains leaves out documents without a title.
  // startsWith sees the trimmed "Done". An invalid pattern such as "(" selects nothing rather than
  // raising. isEmpty counts blank text as empty, and neither a number operator on text nor an
  // empty anyOf list ever matches.
  expectCases(
      {
          {"equals folds case, spaces, accents", rule("status", Op::equals, textValue("DONE")), {"a.md"}},
          {"equals cafe", rule("title", Op::equals, textValue("cafe")), {"a.md"}},
          {"not equals selects missing and blank",
           rule("status", Op::notEquals, textValue("done")),
           {"notes/b.md", "archive/c.md", "archive-old/d.md"}},
          {"not equals empty value selects no missing",
           rule("status", Op::notEquals, textValue("")),
           {"a.md", "notes/b.md"}},
          {"contains", rule("title", Op::contains, textValue("PP")), {"notes/b.md"}},
          {"not contains", rule("title", Op::notContains, textValue("pp")), {"a.md"}},
          {"starts with", rule("status", Op::startsWith, textValue("do")), {"a.md", "notes/b.md"}},
          {"ends with", rule("status", Op::endsWith, textValue("ING")), {"notes/b.md"}},
          {"any of", rule("status", Op::anyOf, FilterValue::textList({"x", "doing"})), {"notes/b.md"}},
          {"exactly on text", rule("title", Op::exactly, FilterValue::textList({"apple"})), {"notes/b.md"}},
          {"matches is case-insensitive", rule("title", Op::matchesRegex, textValue("^CAF")), {"a.md"}},
          {"bad pattern matches nothing", rule("title", Op::matchesRegex, textValue("(")), none},
          {"is empty", rule("status", Op::isEmpty), {"archive/c.md", "archive-old/d.md"}},
          {"is not empty", rule("status", Op::isNotEmpty), {"a.md", "notes/b.md"}},
          {"greater than never on text", rule("title", Op::greaterThan, FilterValue::number(1)), none},
          {"empty expected list never matches", rule("status", Op::anyOf, FilterValue::textList({})), none},
      },
      workspace());
}

// tags merges a.md's inline tag project with its frontmatter list alpha, beta. includes is a
// substring test, and "tag" reads the frontmatter lists of a.md and notes/b.md.
TEST(SmartViewEvaluator, TagsAndMentions) {
  const Paths none;
  // excludes keeps only notes/b.md, not the untagged documents, which isEmpty selects instead.
  // includesAll takes substrings of each item. exactly needs the whole set, in any order. Mentions
  // match without regard to case, so BOB finds bob.
  expectCases(
      {
          {"includes is a substring test", rule("tags", Op::includes, textValue("proj")), {"a.md"}},
          {"includes frontmatter tags", rule("tag", Op::includes, textValue("alpha")), {"a.md", "notes/b.md"}},
          {"excludes", rule("tags", Op::excludes, textValue("beta")), {"notes/b.md"}},
          {"includes all", rule("tags", Op::includesAll, FilterValue::textList({"alp", "proj"})), {"a.md"}},
          {"exactly the whole set",
           rule("tags", Op::exactly, FilterValue::textList({"beta", "project", "alpha"})),
           {"a.md"}},
          {"exactly a subset fails", rule("tags", Op::exactly, FilterValue::textList({"alpha", "beta"})), none},
          {"tags empty", rule("tags", Op::isEmpty), {"archive/c.md", "archive-old/d.md"}},
          {"mention", rule("mention", Op::includes, textValue("BOB")), {"a.md"}},
      },
      workspace());
}

// Without a hint, stored text stays text: "3" is not above 2, "Yes" is not true, and "2026-03-01"
// is not after a date. With the matching hint each is read as its type, and a.md matches.
TEST(SmartViewEvaluator, TypeHintsDecideHowStoredTextIsRead) {
  const Paths none;
  // notEquals with a number hint still selects documents that lack score. With a date hint,
  // though, the non-date operand "soon" selects nothing, even on a field missing everywhere.
  expectCases(
      {
          {"number text without hint", rule("score", Op::greaterThan, FilterValue::number(2)), none},
          {"number text with hint",
           rule("score", Op::greaterThan, FilterValue::number(2), FilterFieldType::number),
           {"a.md"}},
          {"yes without hint", rule("flag", Op::isTrue), none},
          {"yes with boolean hint", rule("flag", Op::isTrue, FilterValue::none(), FilterFieldType::boolean), {"a.md"}},
          {"date text without hint is text", rule("due", Op::after, textValue("2026-02-15")), none},
          {"date text with hint", rule("due", Op::after, textValue("2026-02-15"), FilterFieldType::date), {"a.md"}},
          {"not equals number hint on missing",
           rule("score", Op::notEquals, textValue("4"), FilterFieldType::number),
           {"a.md", "notes/b.md", "archive/c.md", "archive-old/d.md"}},
          {"not equals date hint without date", rule("zzz", Op::notEquals, textValue("soon"), FilterFieldType::date),
           none},
      },
      workspace());
}

// priority is 3, 10, 2.5 and missing. The text operand " 3 " is read as the number 3, and
// notEquals includes the missing d.md. between includes both ends, so 2.5 to 3 gives a.md and
// archive/c.md; a range with no upper end selects nothing.
TEST(SmartViewEvaluator, NumberAndBooleanOperators) {
  const Paths none;
  // Text operators read a number's text form: "10" contains "1", and "2.5" starts with "2.". anyOf
  // never does, and a NaN operand equals nothing. draft is true, false and missing: the text
  // "true" does not equal a boolean, notEquals false includes the missing ones, and false counts
  // as not empty.
  expectCases(
      {
          {"equals", rule("priority", Op::equals, FilterValue::number(3)), {"a.md"}},
          {"equals text operand", rule("priority", Op::equals, textValue(" 3 ")), {"a.md"}},
          {"not equals, missing included",
           rule("priority", Op::notEquals, FilterValue::number(3)),
           {"notes/b.md", "archive/c.md", "archive-old/d.md"}},
          {"greater", rule("priority", Op::greaterThan, FilterValue::number(3)), {"notes/b.md"}},
          {"less", rule("priority", Op::lessThan, FilterValue::number(3)), {"archive/c.md"}},
          {"greater or equal", rule("priority", Op::greaterOrEqual, FilterValue::number(3)), {"a.md", "notes/b.md"}},
          {"less or equal", rule("priority", Op::lessOrEqual, FilterValue::number(3)), {"a.md", "archive/c.md"}},
          {"between", rule("priority", Op::between, FilterValue::numberRange(2.5, 3)), {"a.md", "archive/c.md"}},
          {"between open end", rule("priority", Op::between, FilterValue::numberRange(2, std::nullopt)), none},
          {"contains on text form", rule("priority", Op::contains, FilterValue::number(1)), {"notes/b.md"}},
          {"starts with 2.", rule("priority", Op::startsWith, textValue("2.")), {"archive/c.md"}},
          {"any of never on numbers", rule("priority", Op::anyOf, FilterValue::textList({"3"})), none},
          {"nan operand", rule("priority", Op::equals, FilterValue::number(std::nan(""))), none},
          {"bool equals", rule("draft", Op::equals, FilterValue::boolean(false)), {"notes/b.md"}},
          {"bool not equals, missing included",
           rule("draft", Op::notEquals, FilterValue::boolean(false)),
           {"a.md", "archive/c.md", "archive-old/d.md"}},
          {"bool equals text", rule("draft", Op::equals, textValue("true")), none},
          {"is true", rule("draft", Op::isTrue), {"a.md"}},
          {"is false", rule("draft", Op::isFalse), {"notes/b.md"}},
          {"bool is not empty", rule("draft", Op::isNotEmpty), {"a.md", "notes/b.md"}},
      },
      workspace());
}

TEST(SmartViewEvaluator, DateOperatorsUseUtcDays) {
  // 00:00 UTC on 1 March. Against it sit a.md at 23:00 that day, notes/b.md at 23:59:59,
  // archive/c.md on 25 February and archive-old/d.md on 2 March.
  const auto first = DateFilterValue::absolute(utc(2026, 3, 1).secondsSinceReferenceDate);
  const Paths none;
  // Windows count back from noon on 4 March. Three days reaches noon on 1 March, taking a.md,
  // notes/b.md and archive-old/d.md; two days reaches noon on 2 March and takes none. Over a week
  // means before noon on 25 February, and archive/c.md at midnight qualifies. A range from 18:00
  // on 25 February still takes archive/c.md, and reaches through all of 1 March. Default created
  // dates are all overdue, and contains reads the date text. A due date at midnight on 1 February
  // counts as before that day.
  expectCases(
      {
          // a.md was modified 23:00 on 1 March, notes/b.md at 23:59:59.
          {"before includes the day up to 23:59:59",
           rule("updated", Op::before, FilterValue::date(first)),
           {"a.md", "archive/c.md"}},
          {"after includes the whole day",
           rule("updated", Op::after, FilterValue::date(first)),
           {"a.md", "notes/b.md", "archive-old/d.md"}},
          {"on", rule("updated", Op::on, FilterValue::date(first)), {"a.md", "notes/b.md"}},
          {"equals text date", rule("updated", Op::equals, textValue("2026-03-01")), {"a.md", "notes/b.md"}},
          {"not equals",
           rule("updated", Op::notEquals, FilterValue::date(first)),
           {"archive/c.md", "archive-old/d.md"}},
          {"within 3 days",
           rule("updated", Op::lessThanAgo,
                FilterValue::date(DateFilterValue::relative(3, state::DateRelativeUnit::day))),
           {"a.md", "notes/b.md", "archive-old/d.md"}},
          {"within text window",
           rule("updated", Op::lessThanAgo, textValue("3d")),
           {"a.md", "notes/b.md", "archive-old/d.md"}},
          {"within 2 days", rule("updated", Op::lessThanAgo, textValue("2d")), none},
          {"more than a week ago",
           rule("updated", Op::moreThanAgo,
                FilterValue::date(DateFilterValue::relative(1, state::DateRelativeUnit::week))),
           {"archive/c.md"}},
          {"between days",
           rule("updated", Op::between,
                FilterValue::dateRange(DateFilterValue::absolute(utc(2026, 2, 25, 18).secondsSinceReferenceDate),
                                       first)),
           {"a.md", "notes/b.md", "archive/c.md"}},
          {"between open end", rule("updated", Op::between, FilterValue::dateRange(first, std::nullopt)), none},
          {"overdue", rule("created", Op::overdue), {"a.md", "notes/b.md", "archive/c.md", "archive-old/d.md"}},
          {"contains on date text",
           rule("updated", Op::contains, textValue("-03-0")),
           {"a.md", "notes/b.md", "archive-old/d.md"}},
          {"frontmatter date before",
           rule("due", Op::before, textValue("2026-02-01"), FilterFieldType::date),
           {"notes/b.md"}},
          {"bad expected date", rule("updated", Op::on, textValue("soon")), none},
      },
      workspace());
}

TEST(SmartViewEvaluator, ThisWeekAndOverdueAroundToday) {
  // Sunday 8 March 2026, evening: the week began Monday 2 March 00:00 UTC.
  const platform::Date sunday = utc(2026, 3, 8, 20);
  // Each document has only a modified date: the Sunday before this week, the first instant of
  // Monday, early today, and the next Monday.
  const auto snap = snapshot({
      {"before.md", {}, {}, {}, utc(2026, 3, 1, 23, 59, 59)},
      {"monday.md", {}, {}, {}, utc(2026, 3, 2)},
      {"today.md", {}, {}, {}, utc(2026, 3, 8, 1)},
      {"next.md", {}, {}, {}, utc(2026, 3, 9)},
  });
  // thisWeek runs from Monday 00:00 through Sunday, so before.md and next.md fall outside.
  EXPECT_EQ(matching(snap, rule("updated", Op::thisWeek), sunday), (Paths{"monday.md", "today.md"}));
  // overdue takes dates before today's UTC day: today.md at 01:00 is not overdue, and next.md lies
  // ahead.
  EXPECT_EQ(matching(snap, rule("updated", Op::overdue), sunday), (Paths{"before.md", "monday.md"}));
}

TEST(SmartViewEvaluator, PathRulesLookAtWorkspaceRelativePaths) {
  // The workspace itself lives in a folder whose name holds "archive".
  auto snap = snapshot({{"a.md"}, {"archive/x/c.md"}, {"archive-old/d.md"}, {"notes/archive/e.md"}});
  // Replaces each path's three-character "/ws" prefix with the new root.
  snap.workspaceRoot = "/home/u/archive-notes";
  for (auto& entry : snap.entries) {
    entry.path = "/home/u/archive-notes" + entry.path.substr(3);
  }
  const Paths none;
  // Rules read paths relative to the root, so contains "archive" skips a.md despite the root's
  // name, and startsWith "archive/" skips archive-old. Absolute operands lose the root first.
  // outsideFolder drops only archive/x/c.md, whose first segment is archive; an operand with
  // pattern characters or a leading slash selects nothing.
  expectCases(
      {
          {"contains",
           rule("path", Op::contains, textValue("archive")),
           {"archive/x/c.md", "archive-old/d.md", "notes/archive/e.md"}},
          {"not contains", rule("path", Op::notContains, textValue("archive")), {"a.md"}},
          {"starts with", rule("path", Op::startsWith, textValue("archive/")), {"archive/x/c.md"}},
          {"starts with absolute operand",
           rule("path", Op::startsWith, FilterValue::path("/home/u/archive-notes/notes")),
           {"notes/archive/e.md"}},
          {"matches", rule("path", Op::matchesRegex, textValue("^arch")), {"archive/x/c.md", "archive-old/d.md"}},
          {"equals relative", rule("path", Op::equals, textValue("a.md")), {"a.md"}},
          {"equals absolute", rule("path", Op::equals, textValue("/home/u/archive-notes/a.md")), {"a.md"}},
          {"equals path operand",
           rule("path", Op::equals, FilterValue::path("notes/archive/e.md")),
           {"notes/archive/e.md"}},
          {"outside folder",
           rule("path", Op::outsideFolder, FilterValue::path("archive")),
           {"a.md", "archive-old/d.md", "notes/archive/e.md"}},
          {"outside folder with pattern characters", rule("path", Op::outsideFolder, FilterValue::path("arch*")), none},
          {"outside absolute folder", rule("path", Op::outsideFolder, FilterValue::path("/archive")), none},
      },
      snap);
}

// A workspace at the root folder: its paths begin with "/" alone, and a
// folder rule strips that as it strips any other root.
TEST(SmartViewEvaluator, PathRulesInAWorkspaceAtTheRootFolder) {
  auto snap = snapshot({{"a.md"}, {"archive/x/c.md"}, {"notes/archive/e.md"}});
  snap.workspaceRoot = "/";
  for (auto& entry : snap.entries) {
    // Drops "/ws", leaving paths such as "/a.md" under the root "/".
    entry.path = entry.path.substr(3);
  }
  // Only archive/x/c.md starts with the archive folder, so only it is dropped.
  EXPECT_EQ(matching(snap, rule("path", Op::outsideFolder, FilterValue::path("archive"))),
            (Paths{"a.md", "notes/archive/e.md"}));
  EXPECT_EQ(matching(snap, rule("path", Op::startsWith, textValue("notes/"))), (Paths{"notes/archive/e.md"}));
}

TEST(SmartViewEvaluator, LinkFields) {
  const auto snap = workspace();
  // linked-from names the documents that link to an entry. notes/b.md links to a.md and
  // archive/c.md, so those two are selected.
  EXPECT_EQ(matching(snap, rule("linked-from", Op::includes, textValue("notes/b.md"))),
            (Paths{"a.md", "archive/c.md"}));
  // a.md links only to notes/b.md.
  EXPECT_EQ(matching(snap, rule("linked-from", Op::equals, FilterValue::link("a.md"))), (Paths{"notes/b.md"}));
  // links-to accepts an absolute operand as well; only notes/b.md links to a.md.
  EXPECT_EQ(matching(snap, rule("links-to", Op::equals, textValue("/ws/a.md"))), (Paths{"notes/b.md"}));
  // Nothing links to archive-old/d.md.
  EXPECT_EQ(matching(snap, rule("linked-from", Op::isEmpty)), (Paths{"archive-old/d.md"}));
  // The workspace root's own name is never part of a substring test.
  EXPECT_EQ(matching(snap, rule("links-to", Op::contains, textValue("ws"))), Paths{});
}

TEST(SmartViewEvaluator, RuleListsAndGroups) {
  const auto snap = workspace();
  // Every check runs on a.md, whose status " Done " matches done but not doing.
  const auto& entry = snap.entries[0];
  const auto done = rule("status", Op::equals, textValue("done"));
  const auto doing = rule("status", Op::equals, textValue("doing"));
  auto repaired = done;
  // A rule marked as holding an invalid value never matches.
  repaired.repairState = state::FilterRuleRepairState::invalidValue();
  const auto all = state::FilterRuleCombination::all;
  const auto any = state::FilterRuleCombination::any;
  const auto check = [&](const std::vector<FilterRule>& rules, state::FilterRuleCombination combination) {
    return SmartViewEvaluator::matches(rules, combination, entry, snap.linkGraph, snap.workspaceRoot, kNow);
  };
  // An empty rule list is true under all and false under any.
  EXPECT_TRUE(check({}, all));
  EXPECT_FALSE(check({}, any));
  EXPECT_TRUE(check({done}, all));
  // The marked rule fails all, while any can still be met by done.
  EXPECT_FALSE(check({done, repaired}, all));
  EXPECT_TRUE(check({repaired, done}, any));
  EXPECT_FALSE(check({repaired}, any));
  EXPECT_TRUE(check({doing, done}, any));
  EXPECT_FALSE(check({doing, done}, all));

  const auto group = [&](state::FilterRuleCombination combination, std::vector<state::FilterRuleNode> children) {
    return state::FilterRuleGroup{"g", combination, std::move(children)};
  };
  const auto checkGroup = [&](const state::FilterRuleGroup& g) {
    return SmartViewEvaluator::matches(g, entry, snap.linkGraph, snap.workspaceRoot, kNow);
  };
  // Groups differ from rule lists here: an empty group fails under either combination, and an
  // empty nested group fails its parent under all.
  EXPECT_FALSE(checkGroup(group(all, {})));
  EXPECT_FALSE(checkGroup(group(any, {})));
  EXPECT_TRUE(checkGroup(group(all, {done, group(any, {doing, done})})));
  EXPECT_FALSE(checkGroup(group(all, {done, group(any, {})})));
  EXPECT_TRUE(checkGroup(group(any, {repaired, done})));
  EXPECT_FALSE(checkGroup(group(all, {repaired, done})));

  // A tree nested far deeper than any stored view is refused, not recursed without bound.
  state::FilterRuleGroup deep = group(all, {done});
  // Wraps 200 more groups around the first one, making 201 levels; the evaluation answers false.
  for (int i = 0; i < 200; ++i) {
    deep = group(all, {deep});
  }
  EXPECT_FALSE(checkGroup(deep));
}

TEST(SmartViewEvaluator, EvaluateBuildsSortedFileRefs) {
  // Modified dates put a/plan.md first, tie b/plan.final.md and d/plan.md on 2 January, and put
  // c/Plan.md last. b mentions "me" and a mentions "Me".
  auto snap = snapshot({
      {"b/plan.final.md", {{"owner", list({"zoe", "ann"})}}, {"z", "a"}, {"me"}, utc(2026, 1, 2)},
      {"a/plan.md", {{"owner", Value::null()}}, {}, {"Me"}, utc(2026, 1, 3)},
      {"c/Plan.md", {}, {}, {}, utc(2026, 1, 1)},
      {"d/plan.md", {}, {}, {}, utc(2026, 1, 2)},
  });
  state::SmartView view;
  view.id = "v1";
  view.sort = {state::SortField::updated, state::SortDirection::desc};
  // The user name "  me " is trimmed before being compared with mentions. The view has no filter
  // root, so all four documents are selected.
  const auto result = SmartViewEvaluator::evaluate(view, snap, "  me ", kNow);
  EXPECT_EQ(result.viewID, "v1");
  EXPECT_EQ(result.count, 4);
  EXPECT_EQ(result.evaluatedAt, kNow);
  ASSERT_EQ(result.files.size(), 4u);
  EXPECT_EQ(result.files[0].path, "/ws/a/plan.md");
  EXPECT_EQ(result.files[1].path, "/ws/b/plan.final.md");  // equal dates keep snapshot order
  EXPECT_EQ(result.files[2].path, "/ws/d/plan.md");
  const FileRef& final = result.files[1];
  // The basename drops only the last extension, and parentPath is the folder's absolute path.
  EXPECT_EQ(final.basename, "plan.final");
  EXPECT_EQ(final.parentPath, "/ws/b");
  // Tags come out sorted, and the reviewer is the first item of the owner list.
  EXPECT_EQ(final.tags, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(final.reviewer, "zoe");
  EXPECT_TRUE(final.mentionsUser);
  EXPECT_FALSE(result.files[0].mentionsUser);  // letter case counts
  // A null owner gives no reviewer.
  EXPECT_EQ(result.files[0].reviewer, std::nullopt);

  view.sort = {state::SortField::name, state::SortDirection::asc};
  Paths names;
  for (const auto& file : SmartViewEvaluator::evaluate(view, snap, "", kNow).files) {
    names.push_back(file.path);
  }
  // By name, the three basenames spelled plan apart from case come first, in the order a, c, d,
  // and plan.final follows them.
  EXPECT_EQ(names, (Paths{"/ws/a/plan.md", "/ws/c/Plan.md", "/ws/d/plan.md", "/ws/b/plan.final.md"}));
}

TEST(SmartViewEvaluator, AdHocQueryViewWithoutRulesSelectsEverything) {
  const auto snap = workspace();
  // With no rules the view gets a fixed id and name and no filter root, and it then selects all
  // four documents whatever the combination.
  const auto view = SmartViewEvaluator::adHocQueryView({}, state::FilterRuleCombination::any,
                                                       {state::SortField::path, state::SortDirection::asc});
  EXPECT_EQ(view.id, "cli-query");
  EXPECT_EQ(view.name, "query");
  EXPECT_FALSE(view.filterRoot);
  EXPECT_EQ(SmartViewEvaluator::evaluate(view, snap, "", kNow).count, 4);

  const auto withRules = SmartViewEvaluator::adHocQueryView(
      {rule("status", Op::equals, textValue("doing")), rule("priority", Op::equals, FilterValue::number(3))},
      state::FilterRuleCombination::any, {state::SortField::path, state::SortDirection::asc});
  // Under any, the two rules select notes/b.md (doing) and a.md (priority 3), and the combination
  // is carried to the root group.
  ASSERT_TRUE(withRules.filterRoot);
  EXPECT_EQ(withRules.filterRoot->combination, state::FilterRuleCombination::any);
  EXPECT_EQ(SmartViewEvaluator::evaluate(withRules, snap, "", kNow).count, 2);
}

TEST(SmartViewEvaluator, CatastrophicPatternFailsQuicklyAsUsageError) {
  // Forty a's followed by "!" can never match "^(a+)+$", so a backtracking engine tries
  // exponentially many ways to split the run.
  const auto snap = snapshot({{"a.md", {{"title", text(std::string(40, 'a') + "!")}}}});
  const auto started = std::chrono::steady_clock::now();
  // Unlike an invalid pattern, which matches nothing, a pattern that runs too long raises a usage
  // error that quotes it.
  try {
    matching(snap, rule("title", Op::matchesRegex, textValue("^(a+)+$")));
    FAIL() << "expected a usage error";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::usage);
    EXPECT_NE(error.message.find("^(a+)+$"), std::string::npos);
  }
  // The whole attempt must end within 20 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(SmartViewEvaluator, LargeWorkspacesGiveWhatOnePassGives) {
  // Enough documents to be matched in several runs: the files come in the
  // order of one pass over the snapshot (equal dates keep it), and a pattern
  // time-out names the pattern a single pass meets first.
  std::vector<Doc> docs;
  for (int i = 0; i < 1500; ++i) {
    // Every third document is done, giving 500 of 1500. Owners cycle through seven values, tags
    // through five, mentions alternate me and you, and modified dates span four days, so many
    // dates tie.
    Doc doc{"d" + std::to_string(i) + ".md",
            {{"status", text(i % 3 == 0 ? "done" : "open")}, {"owner", text("o" + std::to_string(i % 7))}},
            {"t" + std::to_string(i % 5)},
            {i % 2 == 0 ? "me" : "you"},
            utc(2026, 1, 1 + i % 4)};
    docs.push_back(doc);
  }
  const auto snap = snapshot(docs);
  const FilterRule done = rule("status", Op::equals, textValue("done"));
  state::SmartView view = SmartViewEvaluator::adHocQueryView({done}, state::FilterRuleCombination::all,
                                                             {state::SortField::updated, state::SortDirection::desc});
  // The expected rows come from one plain pass with matchesRule and fileRef, then sortFiles with
  // the view's sort.
  std::vector<FileRef> expected;
  for (const auto& entry : snap.entries) {
    if (SmartViewEvaluator::matchesRule(done, entry, snap.linkGraph, snap.workspaceRoot, kNow)) {
      expected.push_back(SmartViewEvaluator::fileRef(entry, "me"));
    }
  }
  SmartViewEvaluator::sortFiles(expected, view.sort);
  // The leading space of " me" is trimmed, matching the "me" given to fileRef above.
  const auto result = SmartViewEvaluator::evaluate(view, snap, " me", kNow);
  EXPECT_EQ(result.count, 500);
  EXPECT_EQ(result.files, expected);
  // Entries a caller rules out beforehand get no row; the others keep theirs, in the same order.
  const auto admitted = [](const metadata::MetadataIndexEntry& entry) {
    // Admits only entries whose path holds no '7', such as d0.md but not d7.md or d17.md.
    return entry.path.find('7') == std::string::npos;
  };
  platform::RegexBudget budget;
  // With an explicit regex budget and the admission test, the rows are the expected ones minus
  // those refused, in unchanged order.
  const auto narrowed = SmartViewEvaluator::evaluate(view, snap, " me", kNow, budget, admitted);
  std::vector<FileRef> kept;
  std::copy_if(expected.begin(), expected.end(), std::back_inserter(kept),
               [](const FileRef& file) { return file.path.find('7') == std::string::npos; });
  // Confirms that the admission test removed at least one row.
  EXPECT_LT(kept.size(), expected.size());
  EXPECT_EQ(narrowed.files, kept);

  // Every document after the first meets the second pattern first; the first
  // document meets the first pattern.
  for (auto& doc : docs) {
    doc.frontmatter = {{"code", text(std::string(40, 'b') + "!")}};
  }
  // d0.md alone gets a title that stalls the first pattern; every later document has only a code
  // that stalls the second.
  docs[0].frontmatter = {{"title", text(std::string(40, 'a') + "!")}};
  const auto slow = SmartViewEvaluator::adHocQueryView(
      {rule("title", Op::matchesRegex, textValue("^(a+)+$")), rule("code", Op::matchesRegex, textValue("^(b+)+$"))},
      state::FilterRuleCombination::any, view.sort);
  try {
    SmartViewEvaluator::evaluate(slow, snapshot(docs), "", kNow);
    FAIL() << "expected a usage error";
  } catch (const state::CommandError& error) {
    EXPECT_NE(error.message.find("^(a+)+$"), std::string::npos) << error.message;
  }
}

TEST(SmartViewEvaluator, FileRefTagsAndReviewer) {
  // Tags in code-point order of their composed forms, which byte order of a
  // decomposed tag does not give; the reviewer is the first text form of "owner".
  const std::string decomposed = "e\xCC\x81";  // "é" decomposed
  const std::string circumflex = "\xC3\xAA";   // "ê"
  const auto tagged = snapshot({{"a.md", {}, {"z", "Z", "a", decomposed, circumflex}}});
  // Uppercase Z comes first, then a and z, then the two accented tags. The decomposed tag keeps
  // its own spelling in the output.
  EXPECT_EQ(SmartViewEvaluator::fileRef(tagged.entries[0], "").tags,
            (std::vector<std::string>{"Z", "a", "z", decomposed, circumflex}));
  // An empty text gives an empty reviewer, while an empty list or null gives none. Numbers,
  // booleans and dates use their text forms, and the date at 22:00 UTC becomes its UTC day.
  const std::vector<std::pair<Value, std::optional<std::string>>> owners{
      {text("ann"), "ann"},
      {text(""), ""},
      {list({"zoe", "ann"}), "zoe"},
      {list({}), std::nullopt},
      {number(2), "2"},
      {Value::boolean(false), "false"},
      {Value::date(utc(2024, 1, 5, 22)), "2024-01-05"},
      {Value::null(), std::nullopt},
  };
  for (const auto& [owner, reviewer] : owners) {
    const auto snap = snapshot({{"a.md", {{"owner", owner}}}});
    EXPECT_EQ(SmartViewEvaluator::fileRef(snap.entries[0], "").reviewer, reviewer) << reviewer.value_or("<none>");
  }
}

TEST(SmartViewEvaluator, EntriesOfFilesAreFoundByExactPath) {
  auto snap = snapshot({{"a.md", {{"n", number(1)}}}, {"caf\xC3\xA9.md"}, {"b.md"}});
  snap.entries.push_back(snap.entries[0]);  // the same path again: the first entry wins
  // The duplicate gets n=2, so a lookup that returned it instead of the first would show.
  snap.entries.back().frontmatter = {{"n", number(2)}};
  std::vector<FileRef> files(4);
  files[0].path = "/ws/b.md";
  files[1].path = "/ws/cafe\xCC\x81.md";  // another normal form is another file
  files[2].path = "/ws/a.md";
  files[3].path = "/ws/a.md";
  // Results follow the files' order: nullptr where no entry has exactly that path, and the first
  // entry again for each repeated file.
  const auto found = SmartViewEvaluator::entriesOf(files, snap);
  const std::vector<const metadata::MetadataIndexEntry*> expected{&snap.entries[2], nullptr, &snap.entries[0],
                                                                  &snap.entries[0]};
  EXPECT_EQ(found, expected);
  // The third argument caps how many files are looked up: 1 keeps only b.md's entry, and 0 gives
  // an empty list.
  EXPECT_EQ(SmartViewEvaluator::entriesOf(files, snap, 1),
            std::vector<const metadata::MetadataIndexEntry*>{&snap.entries[2]});
  EXPECT_TRUE(SmartViewEvaluator::entriesOf(files, snap, 0).empty());
}

TEST(SmartViewEvaluator, KeysInAnotherNormalFormAreTheSameKey) {
  // a.md's decomposed key answers a composed rule field, and b.md's "cafe" does not. Entry paths,
  // by contrast, match only exactly.
  const auto snap = snapshot({{"a.md", {{"cafe\xCC\x81", text("x")}}}, {"b.md", {{"cafe", text("x")}}}});
  EXPECT_EQ(matching(snap, rule("caf\xC3\xA9", Op::equals, textValue("x"))), Paths{"a.md"});
}

TEST(SmartViewEvaluator, RelativePath) {
  // Roots alternate between rows so a remembered root never answers for another.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"/ws/a/b.md", "/ws", "a/b.md"},   {"/ws/a/../b.md", "/ws/", "b.md"},
      {"/wsx/b.md", "/ws", "/wsx/b.md"}, {"/ws", "/ws", "/ws"},
      {"/ws/", "/ws", "/ws/"},           {"/other/./x.md", "/other", "x.md"},
      {"/ws//a.md", "/ws/./", "a.md"},   {"/ws/a.md", "/other", "/ws/a.md"},
      {"/ws/a/.", "/ws", "a"},           {"/ws/..md/x", "/ws", "..md/x"},
      {"/x/a.md", "/", "x/a.md"},
  };
  // Under the root, "." and ".." steps and doubled slashes are resolved, and a root with a
  // trailing slash or "." works the same. A root counts only at a segment boundary, so "/wsx"
  // stays whole. A path equal to the root, or the root plus a slash, comes back unchanged, as does
  // a path under an unrelated root. "..md" is a name, not a parent step, and root "/" just loses
  // the leading slash.
  for (const auto& [path, root, expected] : cases) {
    EXPECT_EQ(SmartViewEvaluator::relativePath(path, root), expected) << path << " in " << root;
  }
}

TEST(SmartViewEvaluator, OutsideFolderWithoutAnyExpectedTextMatchesNothing) {
  // An operand with no text form at all names no folder, whatever its
  // legacy spelling (".." for a range without ends) would normalise to.
  const auto snap = snapshot({{"a.md"}, {"archive/b.md"}});
  const Paths none;
  // Ranges without ends, an empty list and no operand all select nothing, while the text "archive"
  // keeps only a.md.
  expectCases(
      {
          {"range without ends", rule("path", Op::outsideFolder, FilterValue::numberRange(std::nullopt, std::nullopt)),
           none},
          {"date range without ends",
           rule("path", Op::outsideFolder, FilterValue::dateRange(std::nullopt, std::nullopt)), none},
          {"empty list", rule("path", Op::outsideFolder, FilterValue::textList({})), none},
          {"none", rule("path", Op::outsideFolder), none},
          {"folder", rule("path", Op::outsideFolder, textValue("archive")), {"a.md"}},
      },
      snap);
}

TEST(SmartViewEvaluator, OneEvaluationGivesEveryRuleItsOwnOperand) {
  // Rules of one tree are read once per evaluation: two rules with different
  // operands on the same field must not share what was derived from them.
  const auto snap = workspace();
  state::SmartView view;
  view.id = "v";
  view.sort = {state::SortField::path, state::SortDirection::asc};
  view.filterRoot = state::FilterRuleGroup::root(
      {rule("status", Op::equals, textValue("doing")), rule("status", Op::equals, textValue("done")),
       rule("priority", Op::greaterThan, FilterValue::number(5)),
       rule("due", Op::before, textValue("2026-01-01"), FilterFieldType::date)},
      state::FilterRuleCombination::any);
  Paths selected;
  for (const auto& file : SmartViewEvaluator::evaluate(view, snap, "", kNow).files) {
    selected.push_back(SmartViewEvaluator::relativePath(file.path, snap.workspaceRoot));
  }
  EXPECT_EQ(selected, (Paths{"a.md", "notes/b.md"}));
  // Under all, notEquals doing keeps a.md, archive/c.md and the missing archive-old/d.md. priority
  // below 5 keeps a.md (3) and archive/c.md (2.5) but not the missing one, so a.md and
  // archive/c.md remain.
  view.filterRoot = state::FilterRuleGroup::root(
      {rule("status", Op::notEquals, textValue("doing")), rule("priority", Op::lessThan, FilterValue::number(5))},
      state::FilterRuleCombination::all);
  selected.clear();
  for (const auto& file : SmartViewEvaluator::evaluate(view, snap, "", kNow).files) {
    selected.push_back(SmartViewEvaluator::relativePath(file.path, snap.workspaceRoot));
  }
  EXPECT_EQ(selected, (Paths{"a.md", "archive/c.md"}));
}

}  // namespace
}  // namespace nimbrook::query
