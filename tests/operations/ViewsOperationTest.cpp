// SPDX-License-Identifier: MIT
#include "operations/ViewsOperation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::operations {
namespace {

namespace payload = records;

// Every view gets the same emoji bytes, so the listing row can be compared whole.
state::SmartView view(std::string id, std::string name, std::vector<state::FilterRule> rules) {
  state::SmartView out;
  out.id = std::move(id);
  out.emoji = "\xF0\x9F\x94\x8D";
  out.name = std::move(name);
  out.rules = std::move(rules);
  return out;
}

// A rule with id "R" and field status, using equals against the given text, with both trailing
// optionals empty.
state::FilterRule statusIs(std::string value) {
  return state::FilterRule{
      "R",          "status",    state::FilterOperatorID::equals, state::FilterValue::text(std::move(value)),
      std::nullopt, std::nullopt};
}

TEST(ViewsOperation, ListsVisibleViewsInStoredOrder) {
  state::SmartView first = view("A", "Doing", {statusIs("doing")});
  first.pinned = true;
  first.layout = state::ViewLayout::kanban;
  state::SmartView hidden = view("B", "Secret", {});
  hidden.hidden = true;
  const state::SmartView all = view("C", "Everything", {});

  // The hidden view B is dropped and the others keep their stored order. A row holds id, name,
  // emoji, layout, filter summary and pinned. A view with no rules reads "all files", and a
  // default layout reads "rows".
  const payload::Views listing = viewsListing(payload::WorkspaceRef{"Notes", "/ws"}, {first, hidden, all});
  EXPECT_EQ(listing.schema, "nimbrook.cli/v1");
  ASSERT_EQ(listing.views.size(), 2u);
  EXPECT_EQ(listing.views[0], (payload::ViewRow{"A", "Doing", "\xF0\x9F\x94\x8D", "kanban", "status = doing", true}));
  EXPECT_EQ(listing.views[1].filterSummary, "all files");
  EXPECT_EQ(listing.views[1].layout, "rows");
}

TEST(ViewsOperation, HiddenViewsAreLeftOut) {
  state::SmartView hidden = view("B", "Secret", {});
  hidden.hidden = true;
  EXPECT_TRUE(viewsListing(payload::WorkspaceRef{"Notes", "/ws"}, {hidden}).views.empty());
}

TEST(ViewsOperation, FilterSummary) {
  const auto rule = [](std::string field, state::FilterOperatorID op, state::FilterValue value) {
    state::FilterRule result;
    result.id = "R";
    result.fieldID = std::move(field);
    result.operatorID = op;
    result.filterValue = std::move(value);
    return result;
  };
  using Op = state::FilterOperatorID;
  using V = state::FilterValue;
  state::SmartView view;
  EXPECT_EQ(filterSummary(view), "all files");

  view.rules = {rule("status", Op::equals, V::text("doing")), rule("priority", Op::greaterThan, V::number(2))};
  // The default combination joins rules with AND. The number 2 prints as "2" while range bounds
  // below print as "1.0" and "5.0".
  EXPECT_EQ(filterSummary(view), "status = doing AND priority > 2");

  view.rules = {
      rule("owner", Op::isEmpty, V::none()),
      rule("n", Op::between, V::numberRange(1, 5)),
      rule("tags", Op::anyOf, V::textList({"a", "b"})),
      rule("updated", Op::lessThanAgo, V::date(state::DateFilterValue::relative(3, state::DateRelativeUnit::day))),
      rule("x", Op::isTrue, V::none()),
      rule("y", Op::isTrue, V::none())};
  view.ruleCombination = state::FilterRuleCombination::any;
  // With the any combination, rules join with OR. Of these six rules only the first four are
  // written out and "…" stands for the rest. A relative date prints as count plus unit letter,
  // "3d", and value-less operators print no value.
  EXPECT_EQ(filterSummary(view),
            "owner is-empty OR n between 1.0..5.0 OR tags any-of a,b OR updated less-than-ago 3d …");

  // A day-only date shows the day it was written, wherever the user is.
  view.rules = {
      rule("due", Op::before, V::date(*state::DateFilterValue::parseAbsolute("2026-07-01"))),
      rule("span", Op::between, V::dateRange(std::nullopt, state::DateFilterValue::parseAbsolute("2026-01-31")))};
  EXPECT_EQ(filterSummary(view), "due before 2026-07-01 OR span between ..2026-01-31");

  // A rule tree takes the place of the flat rules, with its own combination.
  view.filterRoot =
      state::FilterRuleGroup::root({rule("status", Op::equals, V::text("done"))}, state::FilterRuleCombination::all);
  EXPECT_EQ(filterSummary(view), "status = done");
}

}  // namespace
}  // namespace nimbrook::operations
