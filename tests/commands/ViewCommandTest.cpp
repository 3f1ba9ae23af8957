// SPDX-License-Identifier: MIT
#include "commands/ViewUpdateCommand.hpp"
#include "platform/Json.hpp"
#include "query/SmartViewStore.hpp"
#include "state/CommandError.hpp"
#include "state/SavedViewWriter.hpp"
#include "state/WorkspaceStateStore.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace nimbrook::commands {
namespace {

namespace writer = state::SavedViewWriter;

// The workspace key: it locates the state file, and it must equal the workspacePath stored in
// kState.
constexpr const char* kWorkspace = "/home/ana/Notes";

// Two views: one in the application's full form, one in the older rule form.
constexpr const char* kState = R"({
  "schemaVersion": 4, "workspacePath": "/home/ana/Notes", "appOnly": 7,
  "savedViews": [
    {"id": "V-A", "emoji": "A", "name": "Alpha", "layout": "rows", "pinned": false, "hidden": false,
     "isSeeded": false, "sort": {"field": "updated", "direction": "desc"}, "ruleCombination": "all",
     "rules": [{"id": "R-1", "fieldID": "status", "operatorID": "equals", "filterValue": {"text": {"_0": "doing"}}}],
     "visibleProperties": ["emoji"], "collapsedGroups": [], "kanbanColumnOrders": {},
     "layoutPresentationSettings": {}, "appViewKey": true},
    {"id": "V-B", "emoji": "B", "name": "Beta", "rules": [{"field": "status", "op": "es", "value": "done"}]}
  ]
})";

// Each test gets a fresh temporary data folder holding the two-view state document.
class ViewCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state file path is derived from the data folder and the workspace, so it matches the
    // file the writer opens.
    m_path = state::WorkspacePersistence::stateFilePath(m_data.path(), kWorkspace);
    writeState(kState);
  }

  // writeFile takes a path relative to the temporary folder, so the folder prefix and its
  // separator are stripped. This requires m_path to lie under m_data.path().
  void writeState(const std::string& text) const { m_data.writeFile(m_path.substr(m_data.path().size() + 1), text); }

  std::string stateText() const {
    // Reads the file in binary mode, so the exact stored text is returned.
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // value() assumes the file holds valid JSON.
  platform::JsonValue stateJson() const { return platform::parseJson(stateText()).value(); }

  // The real services, with the companion application editing the stored
  // document (as `edit` says) after the writer read it and before it commits.
  writer::QueryServices servicesEditingMeanwhile(std::function<void(platform::JsonValue&)> edit) const {
    // Starts from the real services, so the writer behaves as it does in production apart from the
    // injected edit.
    writer::QueryServices services = query::SmartViewStore::writerServices();
    auto real = services.viewIsValid;
    // Each validation call re-reads the file, applies edit and writes it back before running the
    // real check. This places the application's change between the writer's read and its commit.
    // The edit runs on every call, so it may run more than once.
    services.viewIsValid = [this, edit, real](const state::SmartView& view) {
      platform::JsonValue json = stateJson();
      edit(json);
      writeState(platform::writeJson(json, {}).value());
      return real(view);
    };
    auto realRule = services.ruleIsValid;
    // Rules are wrapped the same way, so requests that validate only rules still see the
    // concurrent edit.
    services.ruleIsValid = [this, edit, realRule](const state::FilterRule& rule) {
      platform::JsonValue json = stateJson();
      edit(json);
      writeState(platform::writeJson(json, {}).value());
      return realRule(rule);
    };
    return services;
  }

  static platform::JsonValue& view(platform::JsonValue& json, std::size_t index) {
    // Assumes "savedViews" is present and holds at least index + 1 entries.
    return json.find("savedViews")->asArray()[index];
  }

  testing::TempDir m_data{"nimbrook-view"};
  std::string m_path;
};

// A request that sets only the name-or-id and the layout, leaving every other field unset.
writer::UpdateRequest layoutChange(const std::string& nameOrID, state::ViewLayout layout) {
  writer::UpdateRequest request;
  request.nameOrID = nameOrID;
  request.layout = layout;
  return request;
}

TEST_F(ViewCommandTest, AppChangeToAnotherPropertyMerges) {
  // The application renames the view the command changes the layout of, and
  // edits another view.
  const auto services = servicesEditingMeanwhile([](platform::JsonValue& json) {
    view(json, 0).set("name", "Alpha (app)");
    view(json, 1).set("emoji", "b");
  });
  const state::SmartView changed =
      writer::updateView(layoutChange("Alpha", state::ViewLayout::dense), m_data.path(), kWorkspace, services);
  EXPECT_EQ(changed.layout, state::ViewLayout::dense);

  platform::JsonValue json = stateJson();
  EXPECT_EQ(view(json, 0).find("name")->asString(), "Alpha (app)");
  EXPECT_EQ(view(json, 0).find("layout")->asString(), "dense");
  // Keys the writer does not model, on the view (appViewKey) and at the top level (appOnly), are
  // carried through.
  EXPECT_EQ(view(json, 0).find("appViewKey")->asBool(), true);
  EXPECT_EQ(view(json, 1).find("emoji")->asString(), "b");
  // The older rule form of the untouched view is kept as stored.
  EXPECT_NE(view(json, 1).find("rules")->asArray()[0].find("op"), nullptr);
  EXPECT_EQ(json.find("appOnly")->asDouble(), 7);
}

TEST_F(ViewCommandTest, AppChangeToTheSamePropertyIsAConflictAndNothingIsWritten) {
  // The application sets the same layout property the command changes, so the writer must refuse
  // to commit.
  const auto services =
      servicesEditingMeanwhile([](platform::JsonValue& json) { view(json, 0).set("layout", "cards"); });
  std::string appVersion;
  try {
    writer::updateView(layoutChange("V-A", state::ViewLayout::dense), m_data.path(), kWorkspace, services);
    // Reached only if updateView returns, which counts as a failure.
    FAIL() << "expected a conflict";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::storeConflict);
    EXPECT_EQ(error.message,
              "Concurrent changes to the same workspace property. Reload and retry; disk was not changed.");
  }
  platform::JsonValue json = stateJson();
  // The file still holds the application's value, so the writer wrote nothing.
  EXPECT_EQ(view(json, 0).find("layout")->asString(), "cards");
}

TEST_F(ViewCommandTest, UpdateOfAnOlderFormViewMergesWithAnAppEditElsewhere) {
  const auto services = servicesEditingMeanwhile([](platform::JsonValue& json) { view(json, 0).set("pinned", true); });
  writer::UpdateRequest request;
  // The stored name is "Beta": the lower-case lookup still finds that view.
  request.nameOrID = "beta";
  request.name = "Beta 2";
  writer::updateView(request, m_data.path(), kWorkspace, services);
  platform::JsonValue json = stateJson();
  EXPECT_EQ(view(json, 0).find("pinned")->asBool(), true);
  EXPECT_EQ(view(json, 1).find("name")->asString(), "Beta 2");
}

TEST_F(ViewCommandTest, CreateMergesWithAViewTheAppAddedMeanwhile) {
  const auto services = servicesEditingMeanwhile([](platform::JsonValue& json) {
    // The size check keeps repeated validator calls from adding the application's view more than
    // once.
    if (json.find("savedViews")->asArray().size() == 2) {
      json.find("savedViews")->push(platform::parseJson(R"({"id": "V-APP", "emoji": "C", "name": "App"})").value());
    }
  });
  writer::CreateRequest request;
  request.name = "Mine";
  request.rules = {state::FilterRule{"R-9", "status", state::FilterOperatorID::equals, state::FilterValue::text("done"),
                                     std::nullopt, std::nullopt}};
  const state::SmartView created = writer::createView(request, m_data.path(), kWorkspace, services);
  platform::JsonValue json = stateJson();
  const auto& views = json.find("savedViews")->asArray();
  // Expects the two original views, the application's view and the created one.
  ASSERT_EQ(views.size(), 4u) << stateText();
  EXPECT_EQ(views[2].find("id")->asString(), "V-APP");
  // The application's view keeps its position, and the created view is appended after it.
  EXPECT_EQ(views[3].find("id")->asString(), created.id);
}

}  // namespace
}  // namespace nimbrook::commands
