// SPDX-License-Identifier: MIT
#include "state/SavedViewWriter.hpp"

#include "platform/FileStatus.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "state/CommandError.hpp"
#include "state/FilterRuleGroupValidator.hpp"
#include "state/StateFileFixture.hpp"
#include "state/WorkspaceFileLock.hpp"
#include "state/WorkspaceKey.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrook::state {
namespace {

using platform::JsonValue;
namespace writer = SavedViewWriter;

// The byte sequence new views are expected to get as their emoji when the request sets none.
constexpr const char* kMagnifyingGlass = "\xF0\x9F\x94\x8D";

using testing::canon;
using testing::parse;

// Each rule gets a fresh UUID as its id, so two rules with the same field, operator and value are
// still distinct objects.
FilterRule rule(const std::string& field, const std::string& value, FilterOperatorID op = FilterOperatorID::equals) {
  FilterRule made;
  made.id = platform::makeUUIDString();
  made.fieldID = field;
  made.operatorID = op;
  made.filterValue = FilterValue::text(value);
  return made;
}

// Stand-ins for the query-language services: a rule is valid unless its field
// is blank or "bad"; a view is valid when its name is not blank and its
// filter tree passes the structural validator with that rule check.
bool fakeRuleIsValid(const FilterRule& checked) {
  return !platform::isBlank(checked.fieldID) && checked.fieldID != "bad";
}

bool fakeViewIsValid(const SmartView& view) {
  if (platform::isBlank(view.name)) {
    return false;
  }
  // A view with a filter tree is judged by the tree alone, and its flat rules are not checked. A
  // tree that passes the structural check but holds no rules still fails.
  if (view.filterRoot) {
    return FilterRuleGroupValidator::issues(*view.filterRoot, 0, fakeRuleIsValid).empty() &&
           !view.filterRoot->flattenedRules().empty();
  }
  // Without a tree, the view needs at least one rule, and every rule must pass.
  return !view.rules.empty() && std::all_of(view.rules.begin(), view.rules.end(), fakeRuleIsValid);
}

// Lookup order is id, then exact name, then a case-insensitive name. An exact name returns the
// first view that has it without checking for others. A case-insensitive match succeeds only when
// exactly one view matches; zero or several throw the same not-found error.
SmartView fakeResolveView(const std::string& nameOrID, const WorkspaceV2State& state) {
  for (const SmartView& view : state.savedViews) {
    if (view.id == nameOrID) {
      return view;
    }
  }
  for (const SmartView& view : state.savedViews) {
    if (view.name == nameOrID) {
      return view;
    }
  }
  std::vector<SmartView> matches;
  for (const SmartView& view : state.savedViews) {
    if (platform::caseInsensitiveEqual(view.name, nameOrID)) {
      matches.push_back(view);
    }
  }
  if (matches.size() != 1) {
    throw CommandError(ExitCode::notFound, "No saved view named '" + nameOrID + "'.");
  }
  return matches.front();
}

// Parts of this document are there for tests that check what a write keeps. `appSetting` is an
// unknown top-level key, and a pin targets V1. V1 has a flat list holding only R1 but an "any"
// tree of R1 and R2. V2 is hidden and has only flat rules. V3 uses an older rule shape
// (field/op/value) plus the extra key `appViewNote`.
constexpr const char* kStoredState = R"({
  "schemaVersion": 4, "workspacePath": "/home/ana/Notes", "appSetting": 1,
  "pins": [{"id": "P1", "kind": "view", "emoji": "x", "name": "Inbox", "targetViewID": "V1"},
           {"id": "P2", "kind": "file", "emoji": "y", "name": "Doc", "targetPath": "a.md"}],
  "savedViews": [
    {"id": "V1", "emoji": "x", "name": "Inbox",
     "rules": [{"id": "R1", "fieldID": "status", "operatorID": "equals", "filterValue": {"text": {"_0": "open"}}}],
     "filterRoot": {"id": "G1", "combination": "any", "children": [
        {"type": "rule", "rule": {"id": "R1", "fieldID": "status", "operatorID": "equals",
                                  "filterValue": {"text": {"_0": "open"}}}},
        {"type": "rule", "rule": {"id": "R2", "fieldID": "owner", "operatorID": "equals",
                                  "filterValue": {"text": {"_0": "ana"}}}}]}},
    {"id": "V2", "emoji": "y", "name": "Later", "hidden": true,
     "rules": [{"id": "R3", "fieldID": "tags", "operatorID": "includes", "filterValue": {"text": {"_0": "later"}}}]},
    {"id": "V3", "emoji": "z", "name": "Legacy", "rules": [{"field": "tags", "op": "incluye", "value": "old"}],
     "appViewNote": true}
  ]
})";

class SavedViewWriterTest : public testing::StateFileFixture {
 protected:
  // Each test starts from the fixture file with the fake services installed. A test may replace
  // the services afterwards, as `appEditsDuringTheCheck` does.
  void SetUp() override {
    writeState(kStoredState);
    m_services.ruleIsValid = fakeRuleIsValid;
    m_services.viewIsValid = fakeViewIsValid;
    m_services.resolveView = fakeResolveView;
  }

  WorkspaceV2State state() const { return WorkspacePersistence::readState(m_data.path(), kWorkspace); }

  // `m_services` is passed at the time of the call, so hooks installed earlier in a test take
  // effect.
  SmartView create(const writer::CreateRequest& request) const {
    return writer::createView(request, m_data.path(), kWorkspace, m_services);
  }

  SmartView update(const writer::UpdateRequest& request) const {
    return writer::updateView(request, m_data.path(), kWorkspace, m_services);
  }

  /// Runs `edit` on the stored document as the application would, the first
  /// time the writer checks a rule (after its read, before its commit).
  void appEditsDuringTheCheck(std::function<void(JsonValue&)> edit) {
    // The lambda is mutable so that `done` persists across calls in its own captured copy. The
    // edit therefore happens only on the first rule check, and every check still returns the fake
    // verdict.
    m_services.ruleIsValid = [this, edit, done = false](const FilterRule& checked) mutable {
      if (!done) {
        done = true;
        appEdits(edit);
      }
      return fakeRuleIsValid(checked);
    };
    // The view check is replaced as well, so that it also runs every flat rule through
    // `m_services.ruleIsValid`. Read at call time, that is the hooked check, so the edit fires
    // even when view validation comes before any rule check.
    m_services.viewIsValid = [this](const SmartView& view) {
      return fakeViewIsValid(view) && std::all_of(view.rules.begin(), view.rules.end(),
                                                  [this](const FilterRule& r) { return m_services.ruleIsValid(r); });
    };
  }

  // The single valid rule leaves the name as the only input that can make a create request fail.
  static writer::CreateRequest createRequest(const std::string& name) {
    writer::CreateRequest request;
    request.name = name;
    request.rules = {rule("status", "done")};
    return request;
  }

  // On a miss it records a failure and returns a static empty value, so the reference it hands
  // back never dangles.
  static const JsonValue& savedView(const JsonValue& json, const std::string& id) {
    for (const JsonValue& view : json.find("savedViews")->asArray()) {
      if (view.find("id")->asString() == id) {
        return view;
      }
    }
    ADD_FAILURE() << "no view " << id;
    static const JsonValue none;
    return none;
  }

  writer::QueryServices m_services;
};

/// Runs `operation` and returns the `CommandError` it throws.
template <typename Operation>
CommandError errorOf(Operation&& operation) {
  try {
    operation();
  } catch (const CommandError& error) {
    return error;
  }
  // The returned error has code `success` and an empty message, which no expected error matches.
  ADD_FAILURE() << "no CommandError";
  return CommandError(ExitCode::success, "");
}

// ---------------------------------------------------------------------------
// createView

TEST_F(SavedViewWriterTest, CreateChecksTheStateFileFirstAndTheNameAfterTheRead) {
  const std::string otherWorkspace = "/home/ana/Other";
  // This workspace has no state file. A blank name still yields `notFound`, so the state file is
  // checked before the name. The assertion below also shows that the failed call created no
  // workspace folder.
  const CommandError missing =
      errorOf([&] { writer::createView(createRequest("  "), m_data.path(), otherWorkspace, m_services); });
  EXPECT_EQ(missing.code, ExitCode::notFound);
  EXPECT_EQ(missing.message,
            "No saved view state found for this workspace yet. Open it in Nimbrook once to initialize it.");
  EXPECT_FALSE(platform::pathExists(m_data.join("workspaces/" + workspaceKey(otherWorkspace))));

  // With the state file present, the blank name (spaces and a tab) is refused as a usage error
  // after the read.
  const CommandError blank = errorOf([&] { create(createRequest(" \t")); });
  EXPECT_EQ(blank.code, ExitCode::usage);
  EXPECT_EQ(blank.message, "View name must not be empty.");
}

TEST_F(SavedViewWriterTest, CreateRefusalsLeaveTheFileAlone) {
  struct Case {
    const char* name;
    writer::CreateRequest request;
    ExitCode code;
    std::string message;
  };
  writer::CreateRequest noRules = createRequest("Fresh");
  noRules.rules.clear();
  writer::CreateRequest badRule = createRequest("Fresh");
  // The second rule's field is "bad" and the third is blank. The error names 'bad', so rules are
  // checked in order and the first failure is reported.
  badRule.rules = {rule("status", "x"), rule("bad", "y"), rule("", "z")};
  // Name clashes are found ignoring case and include hidden views. Every refusal here uses
  // `notFound` or `usage`.
  const Case cases[] = {
      {"no rules", noRules, ExitCode::usage, "view create needs at least one --where rule."},
      {"name in other case", createRequest("INBOX"), ExitCode::notFound,
       "A view named 'INBOX' already exists in this workspace."},
      {"hidden view's name", createRequest("later"), ExitCode::notFound,
       "A view named 'later' already exists in this workspace."},
      {"invalid rule", badRule, ExitCode::notFound, "Rule on field 'bad' is invalid for this workspace."},
  };
  // Each refusal must leave the file byte-for-byte identical to this snapshot.
  const std::string before = stateText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandError error = errorOf([&] { create(c.request); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_FALSE(error.semanticCode);
    EXPECT_EQ(stateText(), before);
  }
}

TEST_F(SavedViewWriterTest, NamesAreComparedAsGiven) {
  // The name is stored with its spaces. Because " Inbox " differs from the existing "Inbox" even
  // ignoring case, names are not trimmed before they are compared.
  const SmartView view = create(createRequest(" Inbox "));
  EXPECT_EQ(view.name, " Inbox ");
  EXPECT_EQ(state().savedViews.back().name, " Inbox ");
}

TEST_F(SavedViewWriterTest, NewViewTakesTheDefaultsOfItsLayout) {
  writer::CreateRequest kanban = createRequest("Board");
  // The kanban layout brings a `status` grouping and its own property list. The requested "any"
  // combination lands on both the tree root and `ruleCombination`.
  kanban.layout = ViewLayout::kanban;
  kanban.combination = FilterRuleCombination::any;
  const SmartView board = create(kanban);
  EXPECT_TRUE(platform::isUUIDString(board.id));
  // The generated id is expected to be an uppercase UUID.
  EXPECT_EQ(board.id, platform::uppercased(board.id));
  EXPECT_EQ(board.emoji, kMagnifyingGlass);
  ASSERT_TRUE(board.group);
  EXPECT_EQ(board.group->rawValue, "status");
  EXPECT_EQ(board.visibleProperties,
            (std::vector<std::string>{"emoji", "mission", "status", "priority", "author", "updated"}));
  ASSERT_TRUE(board.filterRoot);
  EXPECT_EQ(board.filterRoot->id, "root");
  EXPECT_EQ(board.filterRoot->combination, FilterRuleCombination::any);
  EXPECT_EQ(board.ruleCombination, FilterRuleCombination::any);
  EXPECT_FALSE(board.pinned);
  EXPECT_FALSE(board.hidden);
  EXPECT_FALSE(board.isSeeded);

  writer::CreateRequest rows = createRequest("List");
  // An explicit emoji is kept. With no layout set, the view gets no grouping and a different
  // property list.
  rows.emoji = "📋";
  const SmartView list = create(rows);
  EXPECT_EQ(list.emoji, "📋");
  EXPECT_FALSE(list.group);
  EXPECT_EQ(list.visibleProperties,
            (std::vector<std::string>{"emoji", "tags", "folder", "excerpt", "updated", "author"}));

  const WorkspaceV2State saved = state();
  // The two new views follow the three stored ones in creation order. Pins stay at two because
  // neither request asked for one.
  ASSERT_EQ(saved.savedViews.size(), 5U);
  EXPECT_EQ(saved.savedViews[3], board);
  EXPECT_EQ(saved.savedViews[4], list);
  EXPECT_EQ(saved.pins.size(), 2U);
}

TEST_F(SavedViewWriterTest, PinnedViewAndItsPinLandTogetherAtTheEnds) {
  writer::CreateRequest request = createRequest("Pinned");
  request.pin = true;
  const SmartView view = create(request);
  EXPECT_TRUE(view.pinned);
  const WorkspaceV2State saved = state();
  EXPECT_EQ(saved.savedViews.back().id, view.id);
  ASSERT_EQ(saved.pins.size(), 3U);
  const Pin& pin = saved.pins.back();
  EXPECT_TRUE(platform::isUUIDString(pin.id));
  // The pin gets its own UUID, distinct from the view's id, and takes its name and emoji from the
  // view.
  EXPECT_NE(pin.id, view.id);
  EXPECT_EQ(pin.kind, PinKind::view);
  EXPECT_EQ(pin.emoji, view.emoji);
  EXPECT_EQ(pin.name, "Pinned");
  EXPECT_EQ(pin.targetViewID, view.id);
  EXPECT_FALSE(pin.targetPath);
  EXPECT_FALSE(pin.lastSeenAt);
}

TEST_F(SavedViewWriterTest, CreateOnAnOldSparseDocumentKeepsWhatItStored) {
  // This sparse document has no pins key, a view in the older rule shape, and an unknown key
  // "old".
  writeState(R"({"schemaVersion":4,"workspacePath":"/home/ana/Notes","old":{"x":[1]},
                 "savedViews":[{"id":"V1","emoji":"x","name":"Old","rules":[{"field":"a","value":"b"}]}]})");
  writer::CreateRequest request = createRequest("Fresh");
  request.pin = true;
  create(request);
  const JsonValue json = stateJson();
  EXPECT_EQ(canon(savedView(json, "V1")), canon(parse(R"({"id":"V1","emoji":"x","name":"Old",
                                                           "rules":[{"field":"a","value":"b"}]})")));
  EXPECT_EQ(canon(*json.find("old")), R"({"x":[1]})");
  // The writer creates the pins array holding only the new pin, and adds no key it does not need,
  // such as "recents".
  EXPECT_EQ(json.find("pins")->asArray().size(), 1U);
  EXPECT_EQ(json.find("recents"), nullptr);
}

TEST_F(SavedViewWriterTest, CreateKeepsWhatTheAppWroteMeanwhile) {
  // The edit lands after the writer's read: a new pin P9 and a renamed V1.
  appEditsDuringTheCheck([](JsonValue& json) {
    json.find("pins")->asArray().push_back(
        parse(R"({"id":"P9","kind":"file","emoji":"e","name":"New","targetPath":"n.md"})"));
    json.find("savedViews")->asArray()[0].set("name", "Inbox (renamed)");
  });
  writer::CreateRequest request = createRequest("Fresh");
  request.pin = true;
  const SmartView view = create(request);
  const WorkspaceV2State saved = state();
  // P9 sits before the new pin, and V1 keeps the app's name. The commit therefore applies the
  // writer's additions to the file as it stands on disk, not to its earlier read.
  ASSERT_EQ(saved.pins.size(), 4U);
  EXPECT_EQ(saved.pins[2].id, "P9");
  EXPECT_EQ(saved.pins[3].targetViewID, view.id);
  EXPECT_EQ(saved.savedViews[0].name, "Inbox (renamed)");
  EXPECT_EQ(saved.savedViews.back().id, view.id);
}

TEST_F(SavedViewWriterTest, LockHeldElsewhereEndsWithStoreConflict) {
  // While this lock is held, the writer fails at once with `storeConflict` and leaves the file
  // unchanged.
  WorkspaceFileLock held = WorkspaceFileLock::acquire(WorkspacePersistence::lockFilePath(statePath()));
  const std::string before = stateText();
  const CommandError error = errorOf([&] { create(createRequest("Fresh")); });
  EXPECT_EQ(error.code, ExitCode::storeConflict);
  EXPECT_EQ(error.message, "Workspace store is locked by another process. Try again in a moment.");
  EXPECT_EQ(stateText(), before);
}

// ---------------------------------------------------------------------------
// updateView

TEST_F(SavedViewWriterTest, NameSharedInAnyCaseNeedsTheID) {
  // Adding V4 named "INBOX" gives two views whose names differ only in case.
  JsonValue json = stateJson();
  json.find("savedViews")
      ->asArray()
      .push_back(parse(
          R"({"id":"V4","emoji":"x","name":"INBOX","rules":[{"id":"R9","fieldID":"a","operatorID":"isEmpty","filterValue":{"none":{}}}]})"));
  writeState(platform::writeJson(json, {}).value());

  writer::UpdateRequest byName;
  // The fake resolver would return V1 for the exact name "Inbox". The ambiguity error therefore
  // comes from the writer's own check that no other view shares the name in any case.
  byName.nameOrID = "Inbox";
  byName.layout = ViewLayout::cards;
  const CommandError error = errorOf([&] { update(byName); });
  EXPECT_EQ(error.code, ExitCode::notFound);
  EXPECT_EQ(error.message, "View name is ambiguous. Use its UUID.");

  writer::UpdateRequest byID = byName;
  // The id picks V4 without ambiguity, and the layout is stored as the string "cards".
  byID.nameOrID = "V4";
  EXPECT_EQ(update(byID).layout, ViewLayout::cards);
  EXPECT_EQ(*savedView(stateJson(), "V4").find("layout"), JsonValue("cards"));
}

TEST_F(SavedViewWriterTest, RenameChecksOtherViewsAndRenamesThePins) {
  writer::UpdateRequest ownName;
  // Renaming a view to a case variant of its own name is allowed, because only other views are
  // compared. The pin that targets V1 is renamed with it, while the file pin is untouched.
  ownName.nameOrID = "Inbox";
  ownName.name = "INBOX";
  EXPECT_EQ(update(ownName).name, "INBOX");
  const WorkspaceV2State saved = state();
  EXPECT_EQ(saved.savedViews[0].name, "INBOX");
  EXPECT_EQ(saved.pins[0].name, "INBOX");
  EXPECT_EQ(saved.pins[1].name, "Doc");

  // "later" and "LEGACY" clash, ignoring case, with hidden V2 and with V3. Blank names are refused
  // too, and both kinds of refusal share one message.
  for (const char* taken : {"later", "LEGACY", "", "  "}) {
    SCOPED_TRACE(taken);
    writer::UpdateRequest rename;
    rename.nameOrID = "V1";
    rename.name = taken;
    const CommandError error = errorOf([&] { update(rename); });
    EXPECT_EQ(error.code, ExitCode::notFound);
    EXPECT_EQ(error.message, "View name is empty or already exists.");
  }
}

TEST_F(SavedViewWriterTest, EmptyReplacementRulesAreAUsageError) {
  writer::UpdateRequest request;
  request.nameOrID = "Later";
  // A present but empty list is refused, unlike leaving `rules` unset.
  request.rules = std::vector<FilterRule>{};
  const CommandError error = errorOf([&] { update(request); });
  EXPECT_EQ(error.code, ExitCode::usage);
  EXPECT_EQ(error.message, "Replacement filters must not be empty.");
}

TEST_F(SavedViewWriterTest, ReplacementRulesCombineWithAll) {
  writer::UpdateRequest request;
  request.nameOrID = "Inbox";
  // Replacement sets the flat rules to the request's rules and rebuilds the tree from them with
  // "all", discarding V1's "any" tree.
  request.rules = std::vector<FilterRule>{rule("status", "done"), rule("owner", "bo")};
  const SmartView view = update(request);
  EXPECT_EQ(view.rules, *request.rules);
  EXPECT_EQ(view.ruleCombination, FilterRuleCombination::all);
  ASSERT_TRUE(view.filterRoot);
  EXPECT_EQ(*view.filterRoot, FilterRuleGroup::root(*request.rules, FilterRuleCombination::all));
  EXPECT_EQ(state().savedViews[0], view);
}

TEST_F(SavedViewWriterTest, AddingARuleTheViewHasChangesNothing) {
  writer::UpdateRequest request;
  request.nameOrID = "Later";
  // This rule matches V2's R3 in field, operator and value but has a new id. It is not added, and
  // no tree is built, so duplicates are detected regardless of rule id.
  request.andRules = {rule("tags", "later", FilterOperatorID::includes)};
  const SmartView view = update(request);
  ASSERT_EQ(view.rules.size(), 1U);
  EXPECT_EQ(view.rules[0].id, "R3");
  EXPECT_FALSE(view.filterRoot);
}

TEST_F(SavedViewWriterTest, AddingToAnAnyFilterWrapsIt) {
  writer::UpdateRequest request;
  request.nameOrID = "Inbox";
  // V1's "any" tree becomes a child of a new "all" root with a fresh UUID, followed by the
  // priority rule. "status open" duplicates R1 and is dropped, which gives two children and three
  // flat rules.
  request.andRules = {rule("priority", "high"), rule("status", "open")};
  const SmartView view = update(request);
  ASSERT_TRUE(view.filterRoot);
  const FilterRuleGroup& root = *view.filterRoot;
  EXPECT_TRUE(platform::isUUIDString(root.id));
  EXPECT_EQ(root.combination, FilterRuleCombination::all);
  ASSERT_EQ(root.children.size(), 2U);
  ASSERT_NE(root.children[0].group(), nullptr);
  EXPECT_EQ(root.children[0].group()->id, "G1");
  EXPECT_EQ(root.children[0].group()->combination, FilterRuleCombination::any);
  ASSERT_NE(root.children[1].rule(), nullptr);
  EXPECT_EQ(root.children[1].rule()->fieldID, "priority");
  EXPECT_EQ(view.ruleCombination, FilterRuleCombination::all);
  EXPECT_EQ(view.rules.size(), 3U);
  EXPECT_EQ(state().savedViews[0], view);
}

TEST_F(SavedViewWriterTest, AddingToAnAllFilterAppendsAndKeepsTheRootID) {
  writer::UpdateRequest request;
  request.nameOrID = "Later";
  // V2 has no tree yet. The first addition builds an "all" root with the id "root", holding R3 and
  // then the new rule.
  request.andRules = {rule("priority", "high")};
  const SmartView first = update(request);
  ASSERT_TRUE(first.filterRoot);
  EXPECT_EQ(first.filterRoot->id, "root");
  EXPECT_EQ(first.rules.size(), 2U);

  request.andRules = {rule("owner", "ana")};
  // The second addition appends to that same root and keeps its id, giving three children with R3
  // still first.
  const SmartView second = update(request);
  EXPECT_EQ(second.filterRoot->id, "root");
  ASSERT_EQ(second.filterRoot->children.size(), 3U);
  EXPECT_EQ(second.rules[0].id, "R3");
  EXPECT_EQ(second.rules[2].fieldID, "owner");
}

TEST_F(SavedViewWriterTest, WrappingAFilterWithSubgroupsIsTooDeep) {
  JsonValue json = stateJson();
  // This tree is an "any" root whose only child is an "all" subgroup. Wrapping it would push the
  // subgroup's rules one level deeper.
  json.find("savedViews")->asArray()[0].set("filterRoot", parse(R"({"id":"G1","combination":"any","children":[
      {"type":"group","group":{"id":"S1","combination":"all","children":[
         {"type":"rule","rule":{"id":"R1","fieldID":"status","operatorID":"equals","filterValue":{"text":{"_0":"open"}}}},
         {"type":"rule","rule":{"id":"R2","fieldID":"owner","operatorID":"equals","filterValue":{"text":{"_0":"ana"}}}}]}}]})"));
  writeState(platform::writeJson(json, {}).value());
  const std::string before = stateText();

  writer::UpdateRequest request;
  request.nameOrID = "Inbox";
  request.andRules = {rule("priority", "high")};
  // The deeper tree fails validation, so the update is refused and the file is left as it was.
  const CommandError error = errorOf([&] { update(request); });
  EXPECT_EQ(error.code, ExitCode::notFound);
  EXPECT_EQ(error.message, "Updated view has invalid filters.");
  EXPECT_EQ(stateText(), before);
}

TEST_F(SavedViewWriterTest, MissingWorkspaceFolderFailsOnTheLockForUpdateOnly) {
  const std::string otherWorkspace = "/home/ana/Unopened";
  writer::UpdateRequest request;
  request.nameOrID = "Inbox";
  // For an unopened workspace, `update` takes the lock first, and opening the lock file fails
  // because the workspace folder is missing.
  const CommandError updateError =
      errorOf([&] { writer::updateView(request, m_data.path(), otherWorkspace, m_services); });
  EXPECT_EQ(updateError.code, ExitCode::storeConflict);
  EXPECT_EQ(updateError.message,
            "Could not open lock file at " +
                WorkspacePersistence::lockFilePath(WorkspacePersistence::stateFilePath(m_data.path(), otherWorkspace)) +
                ".");

  // `create` reports `notFound` for the same workspace, as at the top of the `createView` tests.
  const CommandError createError =
      errorOf([&] { writer::createView(createRequest("x"), m_data.path(), otherWorkspace, m_services); });
  EXPECT_EQ(createError.code, ExitCode::notFound);

  // A folder without a state file: the lock is taken, the read fails.
  m_data.makeDir("workspaces/" + workspaceKey(otherWorkspace));
  // Once the folder exists, the lock is taken and the read itself fails, with wording different
  // from `create`'s.
  const CommandError readError =
      errorOf([&] { writer::updateView(request, m_data.path(), otherWorkspace, m_services); });
  EXPECT_EQ(readError.code, ExitCode::notFound);
  EXPECT_EQ(readError.message, "No saved view state found. Open this workspace in Nimbrook to initialize it.");
}

TEST_F(SavedViewWriterTest, UpdateOfAnOlderFormViewTouchesOnlyWhatChanged) {
  writer::UpdateRequest layout;
  layout.nameOrID = "Legacy";
  layout.layout = ViewLayout::dense;
  layout.andRules = {rule("status", "open")};
  // V3 keeps its older-form rule, its extra key and the top-level `appSetting`, and gains only a
  // stored layout. No `sort` or `visibleProperties` keys are added. The typed read then sees two
  // rules: the old one and the added one.
  const SmartView view = update(layout);
  EXPECT_EQ(view.layout, ViewLayout::dense);
  const JsonValue json = stateJson();
  const JsonValue& stored = savedView(json, "V3");
  EXPECT_EQ(*stored.find("layout"), JsonValue("dense"));
  EXPECT_EQ(*stored.find("appViewNote"), JsonValue(true));
  EXPECT_EQ(canon(stored.find("rules")->asArray()[0]), R"({"field":"tags","op":"incluye","value":"old"})");
  EXPECT_EQ(stored.find("sort"), nullptr);
  EXPECT_EQ(stored.find("visibleProperties"), nullptr);
  EXPECT_EQ(*json.find("appSetting"), JsonValue(1));
  EXPECT_EQ(state().savedViews[2].rules.size(), 2U);
}

TEST_F(SavedViewWriterTest, UpdateMergesWithTheAppsChangeToAnotherView) {
  // The app renames V1 while the writer replaces V2's rules. The edits touch different views, so
  // both survive.
  appEditsDuringTheCheck([](JsonValue& json) { json.find("savedViews")->asArray()[0].set("name", "Inbox (app)"); });
  writer::UpdateRequest request;
  request.nameOrID = "Later";
  request.rules = std::vector<FilterRule>{rule("status", "done")};
  update(request);
  const WorkspaceV2State saved = state();
  EXPECT_EQ(saved.savedViews[0].name, "Inbox (app)");
  EXPECT_EQ(saved.savedViews[1].rules[0].fieldID, "status");
}

TEST_F(SavedViewWriterTest, UpdateConflictingWithTheAppLeavesTheAppsFile) {
  // The app changes the value of V2's rule while the writer replaces those same rules. The update
  // fails with `storeConflict`, and the app's value remains on disk.
  appEditsDuringTheCheck([](JsonValue& json) {
    JsonValue& later = json.find("savedViews")->asArray()[1];
    later.find("rules")->asArray()[0].set("filterValue", parse(R"({"text":{"_0":"app"}})"));
  });
  writer::UpdateRequest request;
  request.nameOrID = "Later";
  request.rules = std::vector<FilterRule>{rule("status", "done")};
  const CommandError error = errorOf([&] { update(request); });
  EXPECT_EQ(error.code, ExitCode::storeConflict);
  EXPECT_EQ(error.message,
            "Concurrent changes to the same workspace property. Reload and retry; disk was not changed.");
  EXPECT_EQ(state().savedViews[1].rules[0].filterValue, FilterValue::text("app"));
}

}  // namespace
}  // namespace nimbrook::state
