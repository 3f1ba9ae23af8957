// SPDX-License-Identifier: MIT
#include "state/WorkspaceStateTransaction.hpp"

#include "platform/FileWrites.hpp"
#include "state/StateFileFixture.hpp"
#include "state/WorkspaceFileLock.hpp"
#include "state/WorkspacePersistenceError.hpp"
#include "support/ReadFile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nimbrook::state {
namespace {

using platform::JsonValue;
using WorkspaceStateTransaction::LockHeld;

// These are the exact messages that the merges and commits below throw as conflicts.
constexpr std::string_view kConcurrent =
    "Concurrent changes to the same workspace property. Reload and retry; disk was not changed.";
constexpr std::string_view kOrdering = "Concurrent ordering changes. Retry after reloading.";
constexpr std::string_view kDuplicate = "Duplicate persistence identity.";

using testing::canon;
using testing::canonText;
using testing::parse;

/// The message of the store conflict `operation` throws, or "" (a test failure) when it does not.
template <typename Operation>
std::string conflictOf(Operation&& operation) {
  // Runs the operation and expects a conflict-kind WorkspacePersistenceError. If nothing is
  // thrown, a non-fatal failure is recorded and "" comes back, which matches none of the expected
  // messages.
  try {
    operation();
  } catch (const WorkspacePersistenceError& error) {
    EXPECT_EQ(error.kind, WorkspacePersistenceError::Kind::conflict);
    return error.message;
  }
  ADD_FAILURE() << "no conflict";
  return "";
}

/// The ids of the objects of an array, in order.
std::vector<std::string> idsOf(const JsonValue& array) {
  // Each element must be an object with a string "id" member.
  std::vector<std::string> ids;
  for (const JsonValue& element : array.asArray()) {
    ids.push_back(element.find("id")->asString());
  }
  return ids;
}

// ---------------------------------------------------------------------------
// merge

TEST(WorkspaceStateTransactionMerge, WorkedExampleKeepsEverySidesChange) {
  // The arguments are base, local (the caller's edit) and remote (the disk). Only local changed
  // "a" (1 to 2), so 2 is taken. Local appended y and remote prepended z to "b", so the ids merge
  // as z, x, y. "c" is new only on remote, so it is kept.
  const std::string merged =
      WorkspaceStateTransaction::merge(R"({"a":1,"b":[{"id":"x"}]})", R"({"a":2,"b":[{"id":"x"},{"id":"y"}]})",
                                       R"({"a":1,"b":[{"id":"z"},{"id":"x"}],"c":true})");
  EXPECT_EQ(canonText(merged), canonText(R"({"a":2,"b":[{"id":"z"},{"id":"x"},{"id":"y"}],"c":true})"));
}

TEST(WorkspaceStateTransactionMerge, WritesPrettySortedWithEscapedSlashesAndNoFinalLineFeed) {
  // With base and local both {}, only remote changed, so the output is remote re-serialized. Keys
  // are sorted, indents are two spaces, the separator is " : ", 1.0 prints as 1, "/" is escaped as
  // "\/" and no newline follows the closing brace.
  const std::string merged =
      WorkspaceStateTransaction::merge("{}", "{}", R"({"z":"a/b","a":[],"m":{},"n":[1.0,{"y":null,"x":false}]})");
  EXPECT_EQ(merged, "{\n"
                    "  \"a\" : [],\n"
                    "  \"m\" : {},\n"
                    "  \"n\" : [\n"
                    "    1,\n"
                    "    {\n"
                    "      \"x\" : false,\n"
                    "      \"y\" : null\n"
                    "    }\n"
                    "  ],\n"
                    "  \"z\" : \"a\\/b\"\n"
                    "}");
}

// A single three-way merge case: inputs are given as JSON text, with either the expected result or
// the expected conflict message.
struct MergeCase {
  const char* name;
  const char* base;
  const char* local;
  const char* remote;
  /// The merged document, or nullptr when `failure` is expected.
  const char* merged;
  std::string_view failure;
};

// Scalars compare by value, so 1 equals 1.0 but false is not 0. A side that left a value equal to
// base yields to the other side. Equal changes on both sides agree. Different changes conflict. A
// key removed by the caller conflicts only if the disk changed it.
TEST(WorkspaceStateTransactionMerge, ThreeWayRules) {
  // An array whose elements are all objects with distinct string ids merges per id. This works
  // even from an empty base array. The disk's order comes first and the caller's additions are
  // appended. Deletes apply unless the other side edited the deleted element. One-sided or
  // identical reorders are kept, and different reorders give kOrdering. Duplicate ids on a side
  // that must merge give kDuplicate. Any other array, including id-less or numeric-id elements, is
  // compared whole.
  const MergeCase cases[] = {
      {"only the disk changed", R"({"a":1})", R"({"a":1})", R"({"a":2,"b":3})", R"({"a":2,"b":3})", {}},
      {"only the caller changed", R"({"a":1})", R"({"a":5})", R"({"a":1})", R"({"a":5})", {}},
      {"same change on both sides",
       R"({"layout":"rows"})",
       R"({"layout":"cards"})",
       R"({"layout":"cards"})",
       R"({"layout":"cards"})",
       {}},
      {"1 and 1.0 are one value", R"({"a":1})", R"({"a":1.0})", R"({"a":7})", R"({"a":7})", {}},
      {"caller removed a key the disk left",
       R"({"a":1,"b":2})",
       R"({"a":1})",
       R"({"a":1,"b":2,"c":3})",
       R"({"a":1,"c":3})",
       {}},
      {"caller removed a key the disk changed", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":4})", nullptr,
       kConcurrent},
      {"different scalars", R"({"a":1})", R"({"a":2})", R"({"a":3})", nullptr, kConcurrent},
      {"a bool is no number", R"({"a":0})", R"({"a":false})", R"({"a":1})", nullptr, kConcurrent},
      {"different changes to a list of strings", R"({"t":["a"]})", R"({"t":["a","b"]})", R"({"t":["a","c"]})", nullptr,
       kConcurrent},
      {"rename on disk, rules by caller",
       R"({"v":[{"id":"A","name":"a","r":1},{"id":"B","name":"b","r":1}]})",
       R"({"v":[{"id":"A","name":"a","r":1},{"id":"B","name":"b","r":2}]})",
       R"({"v":[{"id":"A","name":"A2","r":1},{"id":"B","name":"b","r":1}]})",
       R"({"v":[{"id":"A","name":"A2","r":1},{"id":"B","name":"b","r":2}]})",
       {}},
      {"same element changed differently", R"({"v":[{"id":"A","r":1}]})", R"({"v":[{"id":"A","r":2}]})",
       R"({"v":[{"id":"A","r":3}]})", nullptr, kConcurrent},
      {"disk reordered, caller appended",
       R"({"v":[{"id":"A"},{"id":"B"}]})",
       R"({"v":[{"id":"A"},{"id":"B"},{"id":"C"}]})",
       R"({"v":[{"id":"B"},{"id":"A"}]})",
       R"({"v":[{"id":"B"},{"id":"A"},{"id":"C"}]})",
       {}},
      {"caller reordered, disk appended",
       R"({"v":[{"id":"A"},{"id":"B"}]})",
       R"({"v":[{"id":"B"},{"id":"A"}]})",
       R"({"v":[{"id":"A"},{"id":"B"},{"id":"D"}]})",
       R"({"v":[{"id":"B"},{"id":"A"},{"id":"D"}]})",
       {}},
      {"both reordered alike",
       R"({"v":[{"id":"A"},{"id":"B"},{"id":"C"}]})",
       R"({"v":[{"id":"C"},{"id":"B"},{"id":"A"},{"id":"E"}]})",
       R"({"v":[{"id":"C"},{"id":"B"},{"id":"A"}]})",
       R"({"v":[{"id":"C"},{"id":"B"},{"id":"A"},{"id":"E"}]})",
       {}},
      {"both reordered differently", R"({"v":[{"id":"A"},{"id":"B"},{"id":"C"}]})",
       R"({"v":[{"id":"C"},{"id":"A"},{"id":"B"}]})", R"({"v":[{"id":"B"},{"id":"A"},{"id":"C"}]})", nullptr,
       kOrdering},
      {"caller deleted, disk left alone",
       R"({"p":[{"id":"A"},{"id":"B"}]})",
       R"({"p":[{"id":"A"}]})",
       R"({"p":[{"id":"A"},{"id":"B"},{"id":"C"}]})",
       R"({"p":[{"id":"A"},{"id":"C"}]})",
       {}},
      {"caller deleted what the disk renamed", R"({"p":[{"id":"A","name":"a"}]})", R"({"p":[]})",
       R"({"p":[{"id":"A","name":"b"}]})", nullptr, kConcurrent},
      {"disk deleted what the caller renamed", R"({"p":[{"id":"A","name":"a"}]})", R"({"p":[{"id":"A","name":"c"}]})",
       R"({"p":[]})", nullptr, kConcurrent},
      {"both deleted",
       R"({"p":[{"id":"A"},{"id":"B"}]})",
       R"({"p":[{"id":"B"}]})",
       R"({"p":[{"id":"B"},{"id":"C"}]})",
       R"({"p":[{"id":"B"},{"id":"C"}]})",
       {}},
      {"repeated id on disk", R"({"v":[{"id":"A"}]})", R"({"v":[{"id":"A"},{"id":"B"}]})",
       R"({"v":[{"id":"A"},{"id":"A"}]})", nullptr, kDuplicate},
      {"repeated id by the caller", R"({"v":[{"id":"A"}]})", R"({"v":[{"id":"A"},{"id":"A"}]})",
       R"({"v":[{"id":"A"},{"id":"C"}]})", nullptr, kDuplicate},
      {"repeated id left alone",
       R"({"v":[{"id":"A"},{"id":"A"}],"n":1})",
       R"({"v":[{"id":"A"},{"id":"A"}],"n":2})",
       R"({"v":[{"id":"A"},{"id":"A"},{"id":"B"}],"n":1})",
       R"({"v":[{"id":"A"},{"id":"A"},{"id":"B"}],"n":2})",
       {}},
      {"element without id", R"({"v":[{"id":"A"}]})", R"({"v":[{"id":"A"},{"x":1}]})",
       R"({"v":[{"id":"A"},{"id":"B"}]})", nullptr, kConcurrent},
      {"numeric id", R"({"v":[{"id":1}]})", R"({"v":[{"id":1},{"id":2}]})", R"({"v":[{"id":3},{"id":1}]})", nullptr,
       kConcurrent},
      {"empty arrays qualify",
       R"({"v":[]})",
       R"({"v":[{"id":"A"}]})",
       R"({"v":[{"id":"B"}]})",
       R"({"v":[{"id":"B"},{"id":"A"}]})",
       {}},
      {"caller added a key the disk added too", R"({})", R"({"k":[{"id":"A"}]})", R"({"k":[{"id":"B"}]})", nullptr,
       kConcurrent},
      {"object against array", R"({"a":{"x":1}})", R"({"a":{"x":2}})", R"({"a":[1]})", nullptr, kConcurrent},
      {"top-level arrays",
       R"([{"id":"A"}])",
       R"([{"id":"A"},{"id":"B"}])",
       R"([{"id":"C"},{"id":"A"}])",
       R"([{"id":"C"},{"id":"A"},{"id":"B"}])",
       {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.merged != nullptr) {
      // Both sides are canonicalized, so key order and number spelling do not affect the
      // comparison.
      EXPECT_EQ(canonText(WorkspaceStateTransaction::merge(c.base, c.local, c.remote)), canonText(c.merged));
    } else {
      EXPECT_EQ(conflictOf([&] { WorkspaceStateTransaction::merge(c.base, c.local, c.remote); }), c.failure);
    }
  }
}

TEST(WorkspaceStateTransactionMerge, BuffersThatAreNoDocumentFailWithTheParsersError) {
  // Empty text, a bare number, a string, null, an unclosed object and a trailing comma all fail to
  // parse as a document. Each is tried as base and as remote.
  for (const char* bad : {"", "3", R"("text")", "{", "null", "[1,]"}) {
    EXPECT_THROW(WorkspaceStateTransaction::merge(bad, "{}", "{}"), std::runtime_error) << bad;
    EXPECT_THROW(WorkspaceStateTransaction::merge("{}", "{}", bad), std::runtime_error) << bad;
  }
}

TEST(WorkspaceStateTransactionMerge, ValuesNestedTooDeeplyFailInsteadOfOverflowing) {
  // Builds 1000 levels of {"k": ...} around a leaf. The leaves differ, so a merge must recurse to
  // the bottom; the calls throw runtime_error instead of exhausting the stack.
  const auto nested = [](int leaf) {
    JsonValue value(leaf);
    for (int level = 0; level < 1000; ++level) {
      value = JsonValue(JsonValue::Object{{"k", std::move(value)}});
    }
    return value;
  };
  EXPECT_THROW(WorkspaceStateTransaction::mergeValues(nested(1), nested(2), nested(3)), std::runtime_error);
  EXPECT_THROW(WorkspaceStateTransaction::applyChanges(nested(1), nested(1), nested(2)), std::runtime_error);
}

// ---------------------------------------------------------------------------
// applyChanges

TEST(WorkspaceStateTransactionApplyChanges, OnlyWhatTheCallerChangedLeavesTheStoredForm) {
  // The stored view lacks "layout" and stores its rule in the older form; the
  // encodings fill in the default and give the rule an id.
  const JsonValue raw = parse(R"({"views":[{"id":"A","rules":[{"field":"tags","op":"incluye","value":"x"}],
                                  "appOnly":1},{"id":"B","name":"b"}],"unknown":true})");
  // before and after are the caller's typed state encoded before and after the edit. raw is the
  // document as stored. Only the differences between before and after are applied to raw.
  const JsonValue before = parse(R"({"views":[{"id":"A","rules":[{"id":"R","fieldID":"tags"}],"layout":"rows"},
                                     {"id":"B","name":"b","layout":"rows"}],"pins":[]})");
  const JsonValue after = parse(R"({"views":[{"id":"A","rules":[{"id":"R","fieldID":"tags"}],"layout":"cards"},
                                    {"id":"B","name":"b","layout":"rows"},{"id":"C"}],"pins":[{"id":"P"}]})");
  // View A's layout changed, so only that is written; its stored old-form rule and appOnly stay
  // because the encoded rules did not change. View B is unchanged, so the encoder's default layout
  // is not added. The new view C and the pins list are taken from after, and "unknown" survives.
  EXPECT_EQ(canon(WorkspaceStateTransaction::applyChanges(raw, before, after)),
            canonText(R"({"views":[{"id":"A","rules":[{"field":"tags","op":"incluye","value":"x"}],"appOnly":1,
                        "layout":"cards"},{"id":"B","name":"b"},{"id":"C"}],"unknown":true,"pins":[{"id":"P"}]})"));
}

TEST(WorkspaceStateTransactionApplyChanges, ChangedListsOfValuesAreTakenWhole) {
  // Both lists changed between before and after, so the result takes after's lists whole. This
  // drops raw's extra "" entry and its id-less old-form rule.
  const JsonValue raw = parse(R"({"rules":[{"field":"a"}],"props":["x"," x",""]})");
  const JsonValue before = parse(R"({"rules":[{"id":"R1","fieldID":"a"}],"props":["x"," x"]})");
  const JsonValue after = parse(R"({"rules":[{"id":"R2","fieldID":"b"}],"props":["y"]})");
  EXPECT_EQ(canon(WorkspaceStateTransaction::applyChanges(raw, before, after)), canon(after));
}

// ---------------------------------------------------------------------------
// commit

constexpr const char* kStoredState = R"({
  "schemaVersion": 4, "workspacePath": "/home/ana/Notes", "appSetting": {"theme": "dark"},
  "pins": [{"id": "P1", "kind": "view", "emoji": "🔍", "name": "Inbox", "targetViewID": "V1"}],
  "savedViews": [
    {"id": "V1", "emoji": "🔍", "name": "Inbox", "rules": [{"id": "R1", "fieldID": "status",
     "operatorID": "equals", "filterValue": {"text": {"_0": "open"}}, "appRuleNote": "kept"}],
     "ruleCombination": "all", "sort": {"field": "updated", "direction": "desc"}, "pinned": true, "hidden": false,
     "isSeeded": false, "layout": "rows", "visibleProperties": ["emoji"], "collapsedGroups": [],
     "kanbanColumnOrders": {}, "layoutPresentationSettings": {}, "appViewNote": 3},
    {"id": "V2", "emoji": "📌", "name": "Later", "rules": [{"field": "tags", "op": "incluye", "value": "later"}]}
  ],
  "recents": [], "tagColorOverrides": {}, "sidebarLayout": {"sections": {}}
})";

SmartView newView(const std::string& id, const std::string& name) {
  // Builds a view with one text rule on "status", whose id is the view id plus "-R". filterRoot is
  // rebuilt from the rules so the two agree.
  SmartView view;
  view.id = id;
  view.emoji = "🔍";
  view.name = name;
  FilterRule rule;
  rule.id = id + "-R";
  rule.fieldID = "status";
  rule.filterValue = FilterValue::text("done");
  view.rules = {rule};
  view.filterRoot = FilterRuleGroup::root(view.rules, FilterRuleCombination::all);
  return view;
}

class WorkspaceStateCommitTest : public testing::StateFileFixture {
 protected:
  // Before each test the disk holds kStoredState: unknown members at the top, view and rule
  // levels, and one view (V2) in the older rule form.
  void SetUp() override { writeState(kStoredState); }

  WorkspaceStateDocument read() const { return WorkspacePersistence::readStateDocument(m_data.path(), kWorkspace); }

  // LockHeld::no makes the commit take the workspace lock itself; LockHeld::yes means the caller
  // already holds it.
  WorkspaceV2State commit(const WorkspaceStateDocument& base, const WorkspaceV2State& local,
                          LockHeld lockHeld = LockHeld::no) const {
    return WorkspaceStateTransaction::commit(base, local, statePath(), lockHeld);
  }

  // The savedViews element at index, which callers may edit in place.
  static JsonValue& view(JsonValue& json, std::size_t index) { return json.find("savedViews")->asArray()[index]; }
};

TEST_F(WorkspaceStateCommitTest, AppPinAndCallerViewBothLand) {
  const WorkspaceStateDocument base = read();
  // appEdits changes the file after base was read, as another writer would. The commit must merge
  // these edits with the caller's.
  appEdits([](JsonValue& json) {
    JsonValue::Array& pins = json.find("pins")->asArray();
    pins.insert(pins.begin(), parse(R"({"id":"P0","kind":"file","emoji":"📄","name":"Doc","targetPath":"a.md"})"));
    json.set("appAddedKey", "x/y");
  });
  WorkspaceV2State local = base.state;
  local.savedViews.push_back(newView("V3", "Done"));

  // The returned state is the merged result, so it already includes the app's pin.
  const WorkspaceV2State written = commit(base, local);

  const JsonValue json = stateJson();
  EXPECT_EQ(idsOf(*json.find("pins")), (std::vector<std::string>{"P0", "P1"}));
  EXPECT_EQ(idsOf(*json.find("savedViews")), (std::vector<std::string>{"V1", "V2", "V3"}));
  EXPECT_EQ(*json.find("appAddedKey"), JsonValue("x/y"));
  EXPECT_EQ(written.pins.size(), 2U);
  EXPECT_EQ(written.savedViews.back().name, "Done");
}

TEST_F(WorkspaceStateCommitTest, AppRenameAndCallerRulesChangeBothLand) {
  const WorkspaceStateDocument base = read();
  // The app and the caller each edit a different view, so both edits merge.
  appEdits([](JsonValue& json) { view(json, 0).set("name", "Inbox (app)"); });
  WorkspaceV2State local = base.state;
  local.savedViews[1].rules = newView("X", "x").rules;

  commit(base, local);

  JsonValue json = stateJson();
  EXPECT_EQ(*view(json, 0).find("name"), JsonValue("Inbox (app)"));
  EXPECT_EQ(*view(json, 1).find("rules")->asArray()[0].find("fieldID"), JsonValue("status"));
}

TEST_F(WorkspaceStateCommitTest, SamePropertyChangedOnBothSidesIsAConflictAndTheFileStays) {
  const WorkspaceStateDocument base = read();
  appEdits([](JsonValue& json) {
    // Both sides change the same rule's filterValue to different values.
    view(json, 0).find("rules")->asArray()[0].set("filterValue", parse(R"({"text":{"_0":"blocked"}})"));
  });
  const std::string appText = stateText();
  WorkspaceV2State local = base.state;
  local.savedViews[0].rules[0].filterValue = FilterValue::text("closed");

  EXPECT_EQ(conflictOf([&] { commit(base, local); }), kConcurrent);
  // After a conflict, the file is left byte for byte as the app wrote it.
  EXPECT_EQ(stateText(), appText);
}

TEST_F(WorkspaceStateCommitTest, SameChangeOnBothSidesIsNoConflict) {
  const WorkspaceStateDocument base = read();
  appEdits([](JsonValue& json) { view(json, 0).set("layout", "kanban"); });
  WorkspaceV2State local = base.state;
  local.savedViews[0].layout = ViewLayout::kanban;
  // Both sides set the same layout, so the merge agrees instead of conflicting.
  EXPECT_EQ(commit(base, local).savedViews[0].layout, ViewLayout::kanban);
}

TEST_F(WorkspaceStateCommitTest, AppReorderKeepsItsOrderAndTheNewViewComesLast) {
  const WorkspaceStateDocument base = read();
  appEdits([](JsonValue& json) {
    JsonValue::Array& views = json.find("savedViews")->asArray();
    // The app reorders views and the caller only appends. The app's order is kept, with V3 after
    // it.
    std::swap(views[0], views[1]);
  });
  WorkspaceV2State local = base.state;
  local.savedViews.push_back(newView("V3", "Done"));
  commit(base, local);
  EXPECT_EQ(idsOf(*stateJson().find("savedViews")), (std::vector<std::string>{"V2", "V1", "V3"}));
}

TEST_F(WorkspaceStateCommitTest, DeletingAPinTheAppRenamedIsAConflict) {
  const WorkspaceStateDocument base = read();
  appEdits([](JsonValue& json) { json.find("pins")->asArray()[0].set("name", "Renamed"); });
  WorkspaceV2State local = base.state;
  // The caller removes the pin the app renamed: a delete against an edit conflicts.
  local.pins.clear();
  EXPECT_EQ(conflictOf([&] { commit(base, local); }), kConcurrent);
}

TEST_F(WorkspaceStateCommitTest, StoredFormsTheReaderFillsInNeverConflict) {
  // A document the application wrote long ago: no "pins" or "recents", a view
  // with only its id, emoji and name, rules without ids in the older form.
  writeState(R"({"schemaVersion":4,"workspacePath":"/home/ana/Notes","legacyFlag":1,
      "savedViews":[{"id":"V1","emoji":"🔍","name":"Inbox"},
                    {"id":"V2","emoji":"📌","name":"Later","rules":[{"field":"tags","op":"incluye","value":"x"}],
                     "unknownInView":{"a":[1,2]}}]})");
  // The reader fills in pins, recents, a default layout and rule ids. The raw tree keeps the
  // stored form, so none of these count as caller changes.
  const WorkspaceStateDocument base = read();
  appEdits([](JsonValue& json) { json.set("recents", parse(R"([{"path":"/home/ana/Notes/a.md","openedAt":1}])")); });

  WorkspaceV2State local = base.state;
  local.savedViews[0].layout = ViewLayout::cards;
  local.savedViews[1].rules.push_back(newView("N", "n").rules[0]);
  // filterRoot is rebuilt so it matches the extended rules.
  local.savedViews[1].filterRoot = FilterRuleGroup::root(local.savedViews[1].rules, FilterRuleCombination::all);
  SmartView added = newView("V3", "Done");
  local.savedViews.push_back(added);
  // A view pin aimed at the new view. The unset members are std::nullopt.
  local.pins.push_back(Pin{"P9", PinKind::view, added.emoji, added.name, std::nullopt, added.id, std::nullopt});

  commit(base, local);

  JsonValue json = stateJson();
  EXPECT_EQ(*json.find("legacyFlag"), JsonValue(1));
  // The caller did not change recents, so the app's added entry stays.
  EXPECT_EQ(json.find("recents")->asArray().size(), 1U);
  EXPECT_EQ(idsOf(*json.find("pins")), (std::vector<std::string>{"P9"}));
  // The first view took the new layout and nothing else the reader filled in.
  EXPECT_EQ(canon(view(json, 0)), canonText(R"({"id":"V1","emoji":"🔍","name":"Inbox","layout":"cards"})"));
  // The second kept its older rule as stored, and its unknown member.
  const JsonValue& rules = *view(json, 1).find("rules");
  ASSERT_EQ(rules.asArray().size(), 2U);
  EXPECT_EQ(canon(rules.asArray()[0]), canonText(R"({"field":"tags","op":"incluye","value":"x"})"));
  EXPECT_NE(view(json, 1).find("unknownInView"), nullptr);
  EXPECT_EQ(idsOf(*json.find("savedViews")), (std::vector<std::string>{"V1", "V2", "V3"}));
  // And the result still reads.
  EXPECT_EQ(read().state.savedViews[1].rules[0].fieldID, "tags");
}

TEST_F(WorkspaceStateCommitTest, UnknownKeysSurviveEveryLevel) {
  const WorkspaceStateDocument base = read();
  WorkspaceV2State local = base.state;
  local.savedViews[0].name = "Inbox 2";
  local.savedViews[0].rules[0].filterValue = FilterValue::text("closed");
  // The caller changes a view name and a rule value, while unknown siblings exist at every depth.
  commit(base, local);
  JsonValue json = stateJson();
  EXPECT_EQ(*json.find("appSetting")->find("theme"), JsonValue("dark"));
  EXPECT_EQ(*view(json, 0).find("appViewNote"), JsonValue(3));
  EXPECT_EQ(*view(json, 0).find("rules")->asArray()[0].find("appRuleNote"), JsonValue("kept"));
}

TEST_F(WorkspaceStateCommitTest, VanishedFileIsWrittenFromTheCallersChange) {
  const WorkspaceStateDocument base = read();
  // The file is gone by commit time, so the result is base.raw plus the caller's change, as the
  // kept appSetting shows.
  platform::removeFile(statePath());
  WorkspaceV2State local = base.state;
  local.savedViews.push_back(newView("V3", "Done"));
  commit(base, local);
  JsonValue json = stateJson();
  EXPECT_EQ(idsOf(*json.find("savedViews")), (std::vector<std::string>{"V1", "V2", "V3"}));
  EXPECT_NE(json.find("appSetting"), nullptr);
}

TEST_F(WorkspaceStateCommitTest, IdentityOrSchemaChangesOnDiskStopTheWrite) {
  struct Case {
    const char* disk;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"schemaVersion":4,"workspacePath":"/home/ana/Other"})", "Workspace identity changed; no write performed."},
      {R"({"schemaVersion":5,"workspacePath":"/home/ana/Notes"})", "Workspace schema changed; no write performed."},
      {R"({"schemaVersion":3,"workspacePath":"/home/ana/Notes"})", "Workspace schema changed; no write performed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    // Each case reads its base from kStoredState, because the previous case left its own disk
    // text.
    writeState(kStoredState);
    const WorkspaceStateDocument base = read();
    writeState(c.disk);
    WorkspaceV2State local = base.state;
    local.savedViews.push_back(newView("V3", "Done"));
    // Another workspace path, or any other schema version (higher or lower), stops the commit. The
    // disk text is left untouched.
    EXPECT_EQ(conflictOf([&] { commit(base, local); }), c.message);
    EXPECT_EQ(stateText(), c.disk);
  }
}

TEST_F(WorkspaceStateCommitTest, OlderDiskSchemaIsMigratedWhenAMigrationIsGiven) {
  const WorkspaceStateDocument base = read();
  appEdits([](JsonValue& json) {
    json.set("schemaVersion", 3);
    json.set("old", true);
  });
  WorkspaceV2State local = base.state;
  local.tagColorOverrides["new"] = "red";
  // The migration raises the typed state to schema 4. Given one, the commit migrates the disk's
  // schema-3 document, keeps its "old" member and applies the caller's change.
  const auto migrate = [](const WorkspaceV2State& state) {
    WorkspaceV2State migrated = state;
    migrated.schemaVersion = 4;
    return migrated;
  };
  WorkspaceStateTransaction::commit(base, local, statePath(), LockHeld::no, migrate);
  JsonValue json = stateJson();
  EXPECT_EQ(*json.find("schemaVersion"), JsonValue(4));
  EXPECT_EQ(*json.find("old"), JsonValue(true));
  EXPECT_EQ(*json.find("tagColorOverrides")->find("new"), JsonValue("red"));

  writeState(R"({"schemaVersion":3,"workspacePath":"/home/ana/Notes"})");
  // A migration that returns the state unchanged leaves it at schema 3, so the commit refuses with
  // this message.
  EXPECT_EQ(conflictOf([&] {
              WorkspaceStateTransaction::commit(base, local, statePath(), LockHeld::no,
                                                [](const WorkspaceV2State& state) { return state; });
            }),
            "Workspace migration is incompatible; no write performed.");
}

TEST_F(WorkspaceStateCommitTest, WrittenFileIsPrettySortedAndKeepsItsMode) {
  writeState(R"({"workspacePath":"/home/ana/Notes","schemaVersion":4,"zeta":"a/b","alpha":[]})");
  // The commit must keep an existing file's mode.
  ASSERT_EQ(::chmod(statePath().c_str(), 0640), 0);
  const WorkspaceStateDocument base = read();
  WorkspaceV2State local = base.state;
  local.activePinID = "P1";
  commit(base, local);
  // The rewritten text is sorted, pretty-printed and escapes "/", and it gains activePinID.
  EXPECT_EQ(stateText(), "{\n"
                         "  \"activePinID\" : \"P1\",\n"
                         "  \"alpha\" : [],\n"
                         "  \"schemaVersion\" : 4,\n"
                         "  \"workspacePath\" : \"\\/home\\/ana\\/Notes\",\n"
                         "  \"zeta\" : \"a\\/b\"\n"
                         "}");
  struct stat info {};
  ASSERT_EQ(::stat(statePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST_F(WorkspaceStateCommitTest, NewStateFileAndFolderArePrivate) {
  const WorkspaceStateDocument base = read();
  // Neither this file nor its folder exists yet.
  const std::string target = m_data.join("workspaces/fresh/workspace.json");
  WorkspaceStateTransaction::commit(base, base.state, target, LockHeld::no);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // A newly created file is 0600 and its new folder is 0700.
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat(m_data.join("workspaces/fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700U);
  // The local state equals base.state, so the written text is base.raw.
  EXPECT_EQ(canonText(testing::readFile(target).value()), canon(base.raw));
}

// ---------------------------------------------------------------------------
// The lock

TEST_F(WorkspaceStateCommitTest, LockHeldElsewhereFailsAfterTheTimeOut) {
  const std::string lockPath = WorkspacePersistence::lockFilePath(statePath());
  // This lock stays held until the release calls below.
  WorkspaceFileLock held = WorkspaceFileLock::acquire(lockPath);
  EXPECT_GE(held.descriptor(), 0);

  const auto start = std::chrono::steady_clock::now();
  // A second acquire with a 0.3 s timeout fails. The 280 ms floor allows a little slack under the
  // timeout.
  EXPECT_EQ(conflictOf([&] { WorkspaceFileLock::acquire(lockPath, 0.3); }),
            "Workspace store is locked by another process. Try again in a moment.");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));

  // A commit that takes the lock itself waits the full two seconds.
  const WorkspaceStateDocument base = read();
  const std::string before = stateText();
  const auto commitStart = std::chrono::steady_clock::now();
  // A commit that takes the lock itself waits its own two seconds; 1900 ms leaves slack. The file
  // stays as it was.
  EXPECT_EQ(conflictOf([&] { commit(base, base.state); }),
            "Workspace store is locked by another process. Try again in a moment.");
  EXPECT_GE(std::chrono::steady_clock::now() - commitStart, std::chrono::milliseconds(1900));
  EXPECT_EQ(stateText(), before);

  held.release();
  // A second release is harmless and leaves the descriptor at -1.
  held.release();
  EXPECT_EQ(held.descriptor(), -1);
  // Once the lock is free, a zero timeout still acquires it.
  EXPECT_NO_THROW(WorkspaceFileLock::acquire(lockPath, 0.0));
}

TEST_F(WorkspaceStateCommitTest, LockFileReplacedBySymbolicLinkCannotBeOpened) {
  const std::string lockPath = WorkspacePersistence::lockFilePath(statePath());
  const std::string elsewhere = m_data.writeFile("elsewhere", "");
  // A symbolic link stands where the lock file would be. acquire must not open it.
  ASSERT_EQ(::symlink(elsewhere.c_str(), lockPath.c_str()), 0);
  EXPECT_EQ(conflictOf([&] { WorkspaceFileLock::acquire(lockPath); }), "Could not open lock file at " + lockPath + ".");
}

TEST_F(WorkspaceStateCommitTest, WritersUnderTheLockNeverLoseEachOthersViews) {
  constexpr int kWriters = 4;
  constexpr int kViewsEach = 5;
  const std::string lockPath = WorkspacePersistence::lockFilePath(statePath());
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int writer = 0; writer < kWriters; ++writer) {
    // Each writer holds the lock across read, edit and commit, and passes LockHeld::yes so the
    // commit does not lock again. The 10 s timeout covers the waits behind the other writers. Each
    // thread writes only its own failures slot.
    writers.emplace_back([&, writer] {
      try {
        for (int index = 0; index < kViewsEach; ++index) {
          WorkspaceFileLock lock = WorkspaceFileLock::acquire(lockPath, 10.0);
          const WorkspaceStateDocument base = read();
          WorkspaceV2State local = base.state;
          const std::string id = "W" + std::to_string(writer) + "-" + std::to_string(index);
          local.savedViews.push_back(newView(id, id));
          commit(base, local, LockHeld::yes);
        }
      } catch (const std::exception& error) {
        failures[writer] = error.what();
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
  // The two stored views plus 4 × 5 added views make 22. Fewer would mean a writer read a state
  // before another's commit landed.
  EXPECT_EQ(stateJson().find("savedViews")->asArray().size(), 2U + kWriters * kViewsEach);
}

}  // namespace
}  // namespace nimbrook::state
