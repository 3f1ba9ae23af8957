// SPDX-License-Identifier: MIT
#include "state/SmartView.hpp"

#include "platform/JsonDecode.hpp"
#include "state/FilterJsonTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::state {
namespace {

using Strings = std::vector<std::string>;

using filtertest::compact;
using filtertest::parsed;

// Decodes a view straight from JSON text through the `parsed` helper, so any decode failure
// surfaces as the exception that the RefusesBadViews cases expect.
SmartView read(std::string_view text) {
  return SmartView::decode(parsed(text));
}

// Lists an encoded object's member names in the object's own iteration order, so tests can pin the
// order in which encode writes members, not only which members it writes.
Strings keysOf(const platform::JsonValue& object) {
  Strings keys;
  for (const auto& member : object.asObject()) {
    keys.push_back(member.first);
  }
  return keys;
}

// A filter tree whose root combines with "any" and holds rule A and then an "all" group holding
// rule B; the tree tests expect flattening it to give rules A then B, in document order.
constexpr const char* kTree =
    R"({"id":"root","combination":"any","children":[{"type":"rule","rule":{"id":"A","fieldID":"title"}},)"
    R"({"type":"group","group":{"id":"G","combination":"all","children":[{"type":"rule","rule":{"id":"B","fieldID":"x"}}]}}]})";

// Only id, emoji and name are stored here, so every other member must fall back to its default on
// read.
TEST(SmartViewTest, MinimalViewReadsWithEveryDefault) {
  const SmartView view = read(R"({"id":"V","emoji":"🔍","name":"Inbox"})");
  EXPECT_EQ(view.id, "V");
  EXPECT_EQ(view.emoji, "🔍");
  EXPECT_EQ(view.name, "Inbox");
  EXPECT_TRUE(view.rules.empty());
  EXPECT_EQ(view.ruleCombination, FilterRuleCombination::all);
  EXPECT_FALSE(view.filterRoot);
  EXPECT_EQ(view.sort, (ViewSort{SortField::updated, SortDirection::desc}));
  EXPECT_FALSE(view.pinned);
  EXPECT_FALSE(view.hidden);
  EXPECT_FALSE(view.isSeeded);
  EXPECT_EQ(view.layout, ViewLayout::rows);
  EXPECT_FALSE(view.group);
  EXPECT_EQ(view.visibleProperties, (Strings{"emoji", "tags", "folder", "excerpt", "updated", "author"}));
  EXPECT_TRUE(view.collapsedGroups.empty());
  EXPECT_TRUE(view.kanbanColumnOrders.empty());
  EXPECT_TRUE(view.layoutPresentationSettings.empty());

  const platform::JsonValue written = view.encode();
  // The expected key list has fourteen names and leaves out filterRoot and group, so absent
  // optionals are omitted rather than written as null, while every other default is written
  // explicitly.
  EXPECT_EQ(keysOf(written), (Strings{"id", "emoji", "name", "rules", "ruleCombination", "sort", "pinned", "hidden",
                                      "isSeeded", "layout", "visibleProperties", "collapsedGroups",
                                      "kanbanColumnOrders", "layoutPresentationSettings"}));
  EXPECT_EQ(compact(written),
            R"({"id":"V","emoji":"🔍","name":"Inbox","rules":[],"ruleCombination":"all",)"
            R"("sort":{"field":"updated","direction":"desc"},"pinned":false,"hidden":false,"isSeeded":false,)"
            R"("layout":"rows","visibleProperties":["emoji","tags","folder","excerpt","updated","author"],)"
            R"("collapsedGroups":[],"kanbanColumnOrders":{},"layoutPresentationSettings":{}})");
  // Decoding what was written gives back an equal view, so the written defaults read back as the
  // same defaults.
  EXPECT_EQ(SmartView::decode(written), view);
  // A default-built view is the same ad hoc view.
  SmartView built;
  built.id = "V";
  built.emoji = "🔍";
  built.name = "Inbox";
  EXPECT_EQ(built, view);
}

// The stored ruleCombination "all" loses to the tree root's "any", and because no rules member is
// stored, the rules are the tree's two flattened leaves.
TEST(SmartViewTest, TreeWithoutRulesGivesFlattenedRulesAndItsCombination) {
  const SmartView view =
      read(std::string(R"({"id":"V","emoji":"e","name":"n","ruleCombination":"all","filterRoot":)") + kTree + "}");
  ASSERT_TRUE(view.filterRoot);
  ASSERT_EQ(view.rules.size(), 2u);
  EXPECT_EQ(view.rules[0].id, "A");
  EXPECT_EQ(view.rules[1].id, "B");
  EXPECT_EQ(view.ruleCombination, FilterRuleCombination::any);
  const platform::JsonValue written = view.encode();
  // Index 5 comes after id, emoji, name, rules and ruleCombination, so the tree is written between
  // the combination and the sort.
  EXPECT_EQ(keysOf(written)[5], "filterRoot");
  EXPECT_EQ(SmartView::decode(written), view);
}

// Stored rules are kept as they are even though the tree would flatten to A and B; only the
// combination still comes from the tree's root.
TEST(SmartViewTest, StoredRulesBesideATreeAreKept) {
  const SmartView view = read(std::string(R"({"id":"V","emoji":"e","name":"n","rules":[{"id":"Z","fieldID":"z"}],)") +
                              R"("filterRoot":)" + kTree + "}");
  ASSERT_EQ(view.rules.size(), 1u);
  EXPECT_EQ(view.rules[0].id, "Z");
  EXPECT_EQ(view.ruleCombination, FilterRuleCombination::any);
}

// Each null member is treated as missing rather than as a wrong type, so rules come from
// flattening kTree (two entries) and layout, group and visible properties take their defaults.
TEST(SmartViewTest, NullsCountAsAbsent) {
  const SmartView view =
      read(std::string(R"({"id":"V","emoji":"e","name":"n","rules":null,"sort":null,)") +
           R"("layout":null,"group":null,"visibleProperties":null,"pinned":null,"filterRoot":)" + kTree + "}");
  EXPECT_EQ(view.rules.size(), 2u);
  EXPECT_EQ(view.layout, ViewLayout::rows);
  EXPECT_FALSE(view.group);
  EXPECT_EQ(view.visibleProperties, SmartView::defaultVisibleProperties());
}

// A fully populated view, including an operator spelled "incluye" and an unknown member, checks
// which values decode keeps verbatim and which it normalises.
TEST(SmartViewTest, ReadsAFullView) {
  const SmartView view = read(R"({"id":"V","emoji":"e","name":"n","rules":[{"field":"tags","op":"incluye","value":"a"}],
      "ruleCombination":"any","sort":{"field":"path","direction":"asc"},"pinned":true,"hidden":true,"isSeeded":true,
      "layout":"kanban","group":"  status ","visibleProperties":[],"collapsedGroups":[" done ","done"],
      "kanbanColumnOrders":{"status":["open","done"]},"layoutPresentationSettings":{"kanban":{"isGroupExplicit":true,"group":"owner"}},
      "somethingNewer":{"kept":"by the store"}})");
  // The spelling "incluye" must decode to the includes operator.
  EXPECT_EQ(view.rules.at(0).operatorID, FilterOperatorID::includes);
  EXPECT_EQ(view.ruleCombination, FilterRuleCombination::any);
  EXPECT_EQ(view.sort, (ViewSort{SortField::path, SortDirection::asc}));
  EXPECT_TRUE(view.pinned && view.hidden && view.isSeeded);
  EXPECT_EQ(view.layout, ViewLayout::kanban);
  // The group key keeps its surrounding spaces on read, and the search below shows they are kept
  // on write too.
  EXPECT_EQ(view.group, GroupKey{"  status "});
  EXPECT_TRUE(view.visibleProperties.empty());                   // an empty list is not replaced by the defaults
  EXPECT_EQ(view.collapsedGroups, (Strings{" done ", "done"}));  // not normalised
  // Column orders come back normalised; this input is already in normal form, so the map is
  // unchanged.
  EXPECT_EQ(view.kanbanColumnOrders, (StringListMap{{"status", {"open", "done"}}}));
  ASSERT_EQ(view.layoutPresentationSettings.count("kanban"), 1u);
  EXPECT_EQ(view.layoutPresentationSettings.at("kanban").group, GroupKey{"owner"});
  const std::string written = compact(view.encode());
  // Searching the encoded text, rather than comparing it whole, keeps the check independent of how
  // the unknown member is written.
  EXPECT_NE(written.find(R"("group":"  status ")"), std::string::npos);
  EXPECT_NE(written.find(R"("visibleProperties":[])"), std::string::npos);
  EXPECT_EQ(SmartView::decode(view.encode()), view);
}

// Each entry lacks a required string, uses a raw value with the wrong case or an unknown name,
// gives a member the wrong JSON type, or gives a filter root without children; all must throw
// rather than fall back to defaults.
TEST(SmartViewTest, RefusesBadViews) {
  const char* bad[] = {
      R"({"emoji":"e","name":"n"})",
      R"({"id":"V","name":"n"})",
      R"({"id":"V","emoji":"e"})",
      R"({"id":"V","emoji":"e","name":null})",
      R"({"id":"V","emoji":"e","name":"n","layout":"Kanban"})",
      R"({"id":"V","emoji":"e","name":"n","sort":{"field":"created","direction":"asc"}})",
      R"({"id":"V","emoji":"e","name":"n","sort":{"field":"name"}})",
      R"({"id":"V","emoji":"e","name":"n","ruleCombination":"ALL"})",
      R"({"id":"V","emoji":"e","name":"n","pinned":"yes"})",
      R"({"id":"V","emoji":"e","name":"n","group":{"rawValue":"x"}})",
      R"({"id":"V","emoji":"e","name":"n","rules":{}})",
      R"({"id":"V","emoji":"e","name":"n","rules":[{"id":"x"}]})",
      R"({"id":"V","emoji":"e","name":"n","visibleProperties":["a",1]})",
      R"({"id":"V","emoji":"e","name":"n","kanbanColumnOrders":{"a":"b"}})",
      R"({"id":"V","emoji":"e","name":"n","layoutPresentationSettings":{"rows":{"isGroupExplicit":"true"}}})",
      R"({"id":"V","emoji":"e","name":"n","filterRoot":{"id":"r","combination":"all"}})",
  };
  for (const char* stored : bad) {
    // SCOPED_TRACE tags each failure with the offending text, so the failing case can be told
    // apart inside the loop.
    SCOPED_TRACE(stored);
    EXPECT_THROW(read(stored), platform::JsonDecodeError);
  }
  // An invalid stored combination fails even though a tree's combination wins.
  EXPECT_THROW(
      read(std::string(R"({"id":"V","emoji":"e","name":"n","ruleCombination":"some","filterRoot":)") + kTree + "}"),
      platform::JsonDecodeError);
}

// Visible-property normalisation drops empty and blank names and later duplicates, keeping the
// first occurrence, but does not trim, so " tags" and "tags" both survive.
TEST(SmartViewTest, VisiblePropertiesNormalisation) {
  EXPECT_EQ(SmartView::normalizedVisibleProperties({" tags", "tags", "", "  ", "tags", "status"}),
            (Strings{" tags", "tags", "status"}));
  // The precomposed and decomposed spellings count as duplicates, so comparison uses canonical
  // equivalence, and the first spelling is the one kept.
  EXPECT_EQ(SmartView::normalizedVisibleProperties({"caf\u00e9", "cafe\u0301"}), (Strings{"caf\u00e9"}));
  const SmartView view =
      read(R"({"id":"V","emoji":"e","name":"n","visibleProperties":[" tags","tags","","  ","tags","status"]})");
  EXPECT_EQ(view.visibleProperties, (Strings{" tags", "tags", "status"}));
}

// Unlike visible properties, column orders are trimmed before deduplication: " open" and "open"
// collapse to "open", "done " becomes "done", and "" is dropped.
TEST(SmartViewTest, ColumnOrderNormalisation) {
  EXPECT_EQ(KanbanColumnOrder::normalized({" open", "open", "", "done "}), (Strings{"open", "done"}));
  EXPECT_EQ(SmartView::normalizedStringList({" a ", "b", "a"}), (Strings{"a", "b"}));
  // Keys are trimmed as well, and entries whose key is blank, or whose list is empty after
  // normalising (as with "owner"), are dropped.
  const SmartView view = read(
      R"({"id":"V","emoji":"e","name":"n","kanbanColumnOrders":{" status ":[" open","open","","done "],"":["a"],"owner":["  "]}})");
  EXPECT_EQ(view.kanbanColumnOrders, (StringListMap{{"status", {"open", "done"}}}));
  // Two keys that trim to the same text: one deterministic survivor, the last in key order.
  EXPECT_EQ(SmartView::normalizedKanbanColumnOrders({{" k", {"first"}}, {"k ", {"second"}}}),
            (StringListMap{{"k", {"second"}}}));
  // The "z" entry has an empty list and is dropped; normalising the result a second time must
  // change nothing.
  const StringListMap once = SmartView::normalizedKanbanColumnOrders({{" k ", {" x ", "x", "y"}}, {"z", {}}});
  EXPECT_EQ(SmartView::normalizedKanbanColumnOrders(once), once);
}

// Per-layout settings are read with their keys trimmed, blank keys dropped and nested lists and
// maps normalised, and encoding omits members that are at their defaults.
TEST(SmartViewTest, PresentationSettingsReadingAndWriting) {
  const SmartView view = read(R"({"id":"V","emoji":"e","name":"n","layoutPresentationSettings":{
      "  ":{"isGroupExplicit":true},
      "kanban":{},
      " rows ":{"group":"status","visibleProperties":["a","","a"],"collapsedGroupsByGroup":{" s ":[" x "]},
                "kanbanColumnOrdersByGroup":{"":["y"]}},
      "cards":{"isGroupExplicit":true,"group":"owner","visibleProperties":[]}}})");
  // Three entries remain because the "  " key is dropped and " rows " is trimmed to "rows".
  ASSERT_EQ(view.layoutPresentationSettings.size(), 3u);
  const auto& kanban = view.layoutPresentationSettings.at("kanban");
  EXPECT_EQ(kanban, SmartViewLayoutPresentationSettings{});
  const auto& rows = view.layoutPresentationSettings.at("rows");
  EXPECT_FALSE(rows.isGroupExplicit);
  EXPECT_EQ(rows.group, GroupKey{"status"});  // read, but not written back without the flag
  EXPECT_EQ(rows.visibleProperties, (Strings{"a"}));
  EXPECT_EQ(rows.collapsedGroupsByGroup, (StringListMap{{"s", {"x"}}}));
  EXPECT_TRUE(rows.kanbanColumnOrdersByGroup.empty());
  EXPECT_EQ(compact(kanban.encode()), "{}");
  // The group is not written because isGroupExplicit is false, and the empty
  // kanbanColumnOrdersByGroup is omitted as well.
  EXPECT_EQ(compact(rows.encode()), R"({"visibleProperties":["a"],"collapsedGroupsByGroup":{"s":["x"]}})");
  EXPECT_EQ(compact(view.layoutPresentationSettings.at("cards").encode()),
            R"({"isGroupExplicit":true,"group":"owner","visibleProperties":[]})");
  const SmartView back = SmartView::decode(view.encode());
  // After the round trip the rows group is gone, because encode never wrote it.
  EXPECT_FALSE(back.layoutPresentationSettings.at("rows").group);
  EXPECT_EQ(back.layoutPresentationSettings.at("cards"), view.layoutPresentationSettings.at("cards"));
}

// normalizedPresentation applies the same rules to a view built in code: visible properties are
// deduplicated with blanks removed, column-order and settings keys are trimmed, and collapsed
// groups are left untouched.
TEST(SmartViewTest, NormalizedPresentationOfABuiltView) {
  SmartView view;
  view.id = "V";
  view.emoji = "e";
  view.name = "n";
  view.visibleProperties = {"a", "a", " "};
  view.kanbanColumnOrders = {{" s ", {" x"}}};
  view.layoutPresentationSettings = {{" kanban ", SmartViewLayoutPresentationSettings{}}};
  view.collapsedGroups = {" c ", " c "};
  const SmartView normalized = view.normalizedPresentation();
  EXPECT_EQ(normalized.visibleProperties, (Strings{"a"}));
  EXPECT_EQ(normalized.kanbanColumnOrders, (StringListMap{{"s", {"x"}}}));
  EXPECT_EQ(normalized.layoutPresentationSettings.count("kanban"), 1u);
  EXPECT_EQ(normalized.collapsedGroups, view.collapsedGroups);
  // Applying it a second time changes nothing.
  EXPECT_EQ(normalized.normalizedPresentation(), normalized);
}

// Names and column-order keys that differ only in Unicode composition compare equal, while a real
// field difference still makes the views unequal.
TEST(SmartViewTest, EqualityUsesCanonicalEquivalence) {
  SmartView a = read(R"({"id":"V","emoji":"e","name":"caf\u00e9","kanbanColumnOrders":{"caf\u00e9":["x"]}})");
  SmartView b = read(R"({"id":"V","emoji":"e","name":"cafe\u0301","kanbanColumnOrders":{"cafe\u0301":["x"]}})");
  EXPECT_EQ(a, b);
  b.hidden = true;
  EXPECT_NE(a, b);
}

// Each layout's raw name must parse back to the same layout, and raw names are case-sensitive; the
// array indexes also pin the order of the enumeration arrays, with updated first among sort fields
// and desc second among directions.
TEST(SmartViewTest, EnumerationNames) {
  for (ViewLayout layout : kAllViewLayouts) {
    EXPECT_EQ(viewLayoutFromRaw(rawValue(layout)), layout);
  }
  EXPECT_FALSE(viewLayoutFromRaw("Kanban"));
  EXPECT_EQ(sortFieldFromRaw("path"), SortField::path);
  EXPECT_FALSE(sortFieldFromRaw("created"));
  EXPECT_EQ(sortDirectionFromRaw("asc"), SortDirection::asc);
  EXPECT_EQ(rawValue(kAllSortFields[0]), "updated");
  EXPECT_EQ(rawValue(kAllSortDirections[1]), "desc");
  EXPECT_EQ(SmartView::defaultKanbanVisibleProperties(),
            (Strings{"emoji", "mission", "status", "priority", "author", "updated"}));
}

}  // namespace
}  // namespace nimbrook::state
