// SPDX-License-Identifier: MIT
#include "state/WorkspaceV2State.hpp"

#include "platform/JsonDecode.hpp"
#include "state/StateFileFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::state {
namespace {

using platform::JsonValue;

using testing::parse;

// Parses and decodes in one call, so a test expecting failure gets the decoder's exception
// directly (platform::JsonDecodeError in BadPartsMakeTheDocumentUnreadable).
WorkspaceV2State read(std::string_view text) {
  return WorkspaceV2State::decode(parse(text));
}

// Collects member names in the order asObject yields them. The expected lists below are not
// alphabetical, so comparing against them checks the order in which encode writes members, not
// only which members exist.
std::vector<std::string> keysOf(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.asObject()) {
    keys.push_back(member.first);
  }
  return keys;
}

// Only workspacePath is required. Every other member falls back: schemaVersion to 1, the
// collections to empty, activePinID to absent.
TEST(WorkspaceV2State, DocumentWithOnlyAPathReadsWithEveryDefault) {
  const WorkspaceV2State state = read(R"({"workspacePath":"/w"})");
  EXPECT_EQ(state.schemaVersion, 1);
  EXPECT_EQ(state.workspacePath, "/w");
  EXPECT_TRUE(state.pins.empty());
  EXPECT_TRUE(state.savedViews.empty());
  EXPECT_TRUE(state.recents.empty());
  EXPECT_FALSE(state.activePinID);
  EXPECT_TRUE(state.tagColorOverrides.empty());
  EXPECT_EQ(state.sidebarLayout, SidebarLayoutState::defaultLayout());

  // An empty collection is still written (pins as [], tagColorOverrides as {}), while the absent
  // activePinID gets no key at all, so seven keys come out.
  const JsonValue written = state.encode();
  EXPECT_EQ(keysOf(written), (std::vector<std::string>{"schemaVersion", "workspacePath", "pins", "savedViews",
                                                       "recents", "tagColorOverrides", "sidebarLayout"}));
  // Sections are written in one fixed order, which is not the alphabetical order of their names.
  EXPECT_EQ(keysOf(*written.find("sidebarLayout")->find("sections")),
            (std::vector<std::string>{"pines", "vistas", "recientes", "carpetas", "proyectos"}));
  EXPECT_EQ(*written.find("pins"), JsonValue::array());
  EXPECT_EQ(*written.find("tagColorOverrides"), JsonValue::object());
}

// Walks every section ID; only carpetas may be collapsed, and streaming rawValue(section) names
// the section that failed.
TEST(WorkspaceV2State, DefaultSidebarCollapsesOnlyTheFolders) {
  const SidebarLayoutState& layout = SidebarLayoutState::defaultLayout();
  for (SidebarSectionID section : kAllSidebarSectionIDs) {
    EXPECT_EQ(layout.sections.at(section).collapsed, section == SidebarSectionID::carpetas) << rawValue(section);
  }
  EXPECT_FALSE(layout.vistasExpanded);
  EXPECT_FALSE(layout.recientesExpanded);
  EXPECT_TRUE(layout.ungroupedExpanded);
}

TEST(WorkspaceV2State, UnreadableSidebarFallsBackToTheDefault) {
  // A sidebarLayout of any non-object kind (string, number, null, array, boolean) must not make
  // the document unreadable; the whole layout is replaced by the default instead.
  for (const char* sidebar : {R"("wide")", "3", "null", "[]", "true"}) {
    const WorkspaceV2State state = read(std::string(R"({"workspacePath":"/w","sidebarLayout":)") + sidebar + "}");
    EXPECT_EQ(state.sidebarLayout, SidebarLayoutState::defaultLayout()) << sidebar;
  }
}

// Each bad part falls back alone. Carpetas takes the given false. Pines ignores the non-boolean
// "yes" and the case-mismatched "Pines" key, so it stays at its default false. The number given
// for vistas leaves its default. Of the flags, only the non-boolean vistasExpanded falls back.
TEST(WorkspaceV2State, SidebarPartsFallBackOneByOne) {
  const WorkspaceV2State state = read(R"({"workspacePath":"/w","sidebarLayout":{
      "sections":{"carpetas":{"collapsed":false},"pines":{"collapsed":"yes"},"archivo":{"collapsed":true},
                  "Pines":{"collapsed":true},"vistas":5},
      "vistasExpanded":"yes","recientesExpanded":true,"ungroupedExpanded":false}})");
  const SidebarLayoutState& layout = state.sidebarLayout;
  EXPECT_FALSE(layout.sections.at(SidebarSectionID::carpetas).collapsed);
  EXPECT_FALSE(layout.sections.at(SidebarSectionID::pines).collapsed);
  EXPECT_FALSE(layout.sections.at(SidebarSectionID::vistas).collapsed);
  // Five entries shows that unknown keys such as "archivo" and "Pines" are not added to the map.
  EXPECT_EQ(layout.sections.size(), 5U);
  EXPECT_FALSE(layout.vistasExpanded);
  EXPECT_TRUE(layout.recientesExpanded);
  EXPECT_FALSE(layout.ungroupedExpanded);

  // The input listed carpetas before pines, yet encode writes the fixed section order again.
  const JsonValue sections = *state.encode().find("sidebarLayout")->find("sections");
  EXPECT_EQ(keysOf(sections), (std::vector<std::string>{"pines", "vistas", "recientes", "carpetas", "proyectos"}));
}

// A sections member that is not an object resets only the sections; the rest of the layout is
// still read, with ungroupedExpanded keeping its default true.
TEST(WorkspaceV2State, SectionsThatAreNoObjectGiveDefaultSections) {
  const WorkspaceV2State state = read(R"({"workspacePath":"/w","sidebarLayout":{"sections":[1]}})");
  EXPECT_EQ(state.sidebarLayout.sections, SidebarLayoutState::defaultSections());
  EXPECT_TRUE(state.sidebarLayout.ungroupedExpanded);
}

// null is accepted wherever a value is optional, and also for savedViews, recents and
// tagColorOverrides, without an exception.
TEST(WorkspaceV2State, NullOptionalsReadAsAbsentAndAreNotWrittenBack) {
  const WorkspaceV2State state = read(R"({"schemaVersion":4,"workspacePath":"/w","activePinID":null,
      "pins":[{"id":"p","kind":"file","emoji":"x","name":"n","targetPath":null,"lastSeenAt":null}],
      "savedViews":null,"recents":null,"tagColorOverrides":null})");
  EXPECT_FALSE(state.activePinID);
  ASSERT_EQ(state.pins.size(), 1U);
  EXPECT_FALSE(state.pins[0].targetPath);
  EXPECT_FALSE(state.pins[0].lastSeenAt);

  const JsonValue written = state.encode();
  EXPECT_EQ(written.find("activePinID"), nullptr);
  // A pin whose optional members are absent is written with exactly these four keys; targetPath
  // and lastSeenAt are omitted rather than written as null.
  EXPECT_EQ(keysOf(written.find("pins")->asArray()[0]), (std::vector<std::string>{"id", "kind", "emoji", "name"}));
}

TEST(WorkspaceV2State, FullDocumentSurvivesAWriteAndARead) {
  const WorkspaceV2State state = read(R"({"schemaVersion":4,"workspacePath":"/w/x","activePinID":"P2",
      "pins":[{"id":"P1","kind":"file","emoji":"📄","name":"Doc","targetPath":"a/b.md","lastSeenAt":12.5},
              {"id":"P2","kind":"view","emoji":"🔍","name":"Inbox","targetViewID":"V1"}],
      "savedViews":[{"id":"V1","emoji":"🔍","name":"Inbox","rules":[{"id":"R1","fieldID":"status",
                    "operatorID":"equals","filterValue":{"text":{"_0":"open"}}}],"layout":"kanban","group":"status"}],
      "recents":[{"path":"/w/x/a.md","openedAt":-3.25}],
      "tagColorOverrides":{"urgent":"#ff0000","ß":"blue"},
      "sidebarLayout":{"sections":{"pines":{"collapsed":true}},"vistasExpanded":true}})");
  // Dates are read from plain numbers into platform::Date, fractional and negative values
  // included; the tag key "ß" checks that non-ASCII keys are kept.
  EXPECT_EQ(state.pins[0].lastSeenAt, platform::Date{12.5});
  EXPECT_EQ(state.pins[1].kind, PinKind::view);
  EXPECT_EQ(state.recents[0].openedAt, platform::Date{-3.25});
  EXPECT_EQ(state.tagColorOverrides.at("ß"), "blue");
  ASSERT_EQ(state.savedViews.size(), 1U);
  EXPECT_EQ(state.savedViews[0].layout, ViewLayout::kanban);

  // Encoding and decoding again must give a state equal to the one read, so every member, the
  // nested filter rule and the sidebar included, survives a round trip.
  EXPECT_EQ(WorkspaceV2State::decode(state.encode()), state);
}

TEST(WorkspaceV2State, BadPartsMakeTheDocumentUnreadable) {
  // Unlike the sidebar, these parts have no fallback, and each of these documents must throw. The
  // cases are a missing or non-string path, a non-integer schemaVersion, a wrong container type,
  // an unknown or case-mismatched kind or layout, a missing required member, a date given as text,
  // and a top-level array or string.
  const std::vector<std::string> documents = {
      R"({})",
      R"({"workspacePath":null})",
      R"({"workspacePath":3})",
      R"({"workspacePath":"/w","schemaVersion":"4"})",
      R"({"workspacePath":"/w","schemaVersion":4.5})",
      R"({"workspacePath":"/w","schemaVersion":true})",
      R"({"workspacePath":"/w","pins":{}})",
      R"({"workspacePath":"/w","pins":[{"id":"p","kind":"folder","emoji":"x","name":"n"}]})",
      R"({"workspacePath":"/w","pins":[{"id":"p","kind":"file","name":"n"}]})",
      R"({"workspacePath":"/w","pins":[{"id":"p","kind":"View","emoji":"x","name":"n"}]})",
      R"({"workspacePath":"/w","pins":[{"id":"p","kind":"file","emoji":"x","name":"n","lastSeenAt":"2024-01-01"}]})",
      R"({"workspacePath":"/w","pins":[3]})",
      R"({"workspacePath":"/w","recents":[{"path":"/a"}]})",
      R"({"workspacePath":"/w","recents":[{"path":"/a","openedAt":"yesterday"}]})",
      R"({"workspacePath":"/w","activePinID":3})",
      R"({"workspacePath":"/w","tagColorOverrides":{"a":1}})",
      R"({"workspacePath":"/w","tagColorOverrides":["a"]})",
      R"({"workspacePath":"/w","savedViews":[{"id":"v","name":"n"}]})",
      R"({"workspacePath":"/w","savedViews":[{"id":"v","emoji":"e","name":"n","layout":"Kanban"}]})",
      R"([])",
      R"("workspace")",
  };
  for (const std::string& document : documents) {
    EXPECT_THROW(read(document), platform::JsonDecodeError) << document;
  }
}

TEST(WorkspaceV2State, BadBytesFailWithAMessageAndNeverCrash) {
  // decodeBytes reports failure through a Result instead of throwing. Malformed, truncated or
  // badly encoded bytes, 100000 levels of nesting, an exponent too large for a double and a
  // top-level null must each fail with a non-empty message.
  const std::vector<std::string> inputs = {
      "",
      "{",
      R"({"workspacePath":"/w")",
      "\xff\xfe{}",
      std::string(R"({"workspacePath":"/w","x":"caf)") + "\xc3" + "\"}",
      std::string(100000, '[') + std::string(100000, ']'),
      R"({"workspacePath":"/w","schemaVersion":1e400})",
      "null",
  };
  for (const std::string& input : inputs) {
    const platform::Result<WorkspaceV2State> result = WorkspaceV2State::decodeBytes(input);
    // Only the first 40 characters are printed, so the 200000-character nesting input cannot flood
    // the failure output.
    EXPECT_FALSE(result) << input.substr(0, 40);
    if (!result) {
      EXPECT_FALSE(result.error().message.empty());
    }
  }
}

// A filterRoot nested far deeper than normal use must yield a failed Result rather than exhaust
// the stack while decoding.
TEST(WorkspaceV2State, DeeplyNestedRuleTreeFailsToReadInsteadOfOverflowing) {
  std::string root = R"({"id":"g","combination":"all","children":[]})";
  for (int level = 0; level < 150; ++level) {
    // Each pass wraps the previous root as the only child group of a new one; starting from one
    // group, 150 passes give 151 nested groups.
    root = R"({"id":"g","combination":"all","children":[{"type":"group","group":)" + root + "}]}";
  }
  const std::string document =
      R"({"workspacePath":"/w","savedViews":[{"id":"v","emoji":"e","name":"n","filterRoot":)" + root + "}]}";
  EXPECT_FALSE(WorkspaceV2State::decodeBytes(document));
}

}  // namespace
}  // namespace nimbrook::state
