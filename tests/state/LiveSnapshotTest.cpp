// SPDX-License-Identifier: MIT
#include "state/CommandError.hpp"
#include "state/SavedViews.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::state {
namespace {

SmartView view(std::string id, std::string name, bool hidden = false) {
  SmartView out;
  out.id = std::move(id);
  out.name = std::move(name);
  out.hidden = hidden;
  return out;
}

WorkspaceV2State stateWith(std::vector<SmartView> views) {
  WorkspaceV2State out;
  out.schemaVersion = WorkspaceV2State::kCurrentSchemaVersion;
  out.workspacePath = "/ws";
  out.savedViews = std::move(views);
  return out;
}

// The id of the view the lookup returns, or "error: <message>" (and the
// error must be the not-found case without a semantic code).
std::string lookup(const std::string& text, const WorkspaceV2State& state) {
  try {
    return SavedViews::resolveView(text, state).id;
  } catch (const CommandError& error) {
    EXPECT_EQ(error.code, ExitCode::notFound);
    EXPECT_FALSE(error.semanticCode);
    return "error: " + error.message;
  }
}

TEST(SavedViews, ResolvesByIdThenExactNameThenNameIgnoringCase) {
  const WorkspaceV2State state = stateWith({
      view("A-1", "Inbox"),
      view("B-2", "A-1"),  // named like the first view's id
      view("C-3", "Notes"),
      view("D-4", "notes"),
      view("E-5", "Done", true),  // hidden
      view("F-6", "Twin"),
      view("G-7", "Twin"),
      view("H-8", "Café"),
  });
  struct Case {
    const char* text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"A-1", "A-1"},    // an id wins over a view named like it
      {"a-1", "B-2"},    // an id in other case is no id, but matches the name ignoring case
      {"Notes", "C-3"},  // an exact name wins over a name differing in case
      {"notes", "D-4"}, {"INBOX", "A-1"},      {"Done", "E-5"},  // hidden views are found by name
      {"E-5", "E-5"},                                            // and by id
      {"Twin", "F-6"},                                           // two exact names: the first, no error
      {"CAFÉ", "H-8"},  {"Cafe\u0301", "H-8"},                   // canonically equivalent to the stored name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(c.text, state), c.expected) << c.text;
  }
}

TEST(SavedViews, NamesDifferingOnlyInCaseAreAmbiguous) {
  const WorkspaceV2State state = stateWith({view("A-1", "Notes"), view("B-2", "Other"), view("C-3", "NOTES")});
  EXPECT_EQ(lookup("notes", state),
            "error: View name 'notes' is ambiguous. Candidates: \"Notes\" (A-1), \"NOTES\" (C-3). Use the id "
            "instead.");
}

TEST(SavedViews, NotFoundListsEveryViewOrNone) {
  const WorkspaceV2State state = stateWith({view("A-1", "Inbox"), view("B-2", "Hidden", true)});
  EXPECT_EQ(lookup(" Inbox", state), "error: No saved view named ' Inbox'. Saved views: \"Inbox\", \"Hidden\".");
  EXPECT_EQ(lookup("Cafe", stateWith({view("A-1", "Café")})),
            "error: No saved view named 'Cafe'. Saved views: \"Café\".");  // accents count
  EXPECT_EQ(lookup("x", stateWith({})), "error: No saved view named 'x'. Saved views: none.");
}

}  // namespace
}  // namespace nimbrook::state
