// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"
#include "support/DataFolderFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

// The exact standard error expected when a command runs from `home`, which lies outside the
// registered workspace; tests pair it with exit status 3.
constexpr const char* kNoWorkspace =
    "nimbrook: The current directory is not inside a registered Nimbrook workspace. Run `nimbrook workspaces` to "
    "list them, or pass --workspace <path>.\n";

// Shared refusal text, with exit status 2, for a view name, a `--where` value or an `--icon` that
// is not valid UTF-8; both the create and the update refusal tables use it.
constexpr const char* kNotUTF8 = "nimbrook: View names, icons and rule values must be valid UTF-8 text.\n";

// 2025-01-31T09:05:00Z and one day later.
constexpr time_t kOlder = 1738314300;
// Gives plans/q3.md a later modification time than alpha.md and beta.md, so the default
// newest-first order lists it first, e.g. "plans/q3.md\nalpha.md\n" for the view Old.
constexpr time_t kNewer = kOlder + 86400;

// A state document in three forms at once: a view written in full by the
// application (with a key this tool does not know), a view in the older rule
// form without ids, a hidden view, and an unknown top-level key.
std::string stateDocument(const std::string& root) {
  // `root` is spliced into the JSON text without escaping, so the document parses only while the
  // root path holds no character that JSON would need escaped. V-OLD has no layout and is listed
  // as rows. V-HIDDEN is left out of listings but can still be resolved by id.
  return R"({
  "schemaVersion": 4,
  "workspacePath": ")" +
         root + R"(",
  "futureTopLevel": {"keep": [1, 2]},
  "savedViews": [
    {"id": "V-DOING", "emoji": "D", "name": "Doing",
     "rules": [{"id": "R-1", "fieldID": "status", "operatorID": "equals", "filterValue": {"text": {"_0": "doing"}}}],
     "ruleCombination": "all",
     "filterRoot": {"id": "ROOT-1", "combination": "all", "children": [
       {"type": "rule", "rule": {"id": "R-1", "fieldID": "status", "operatorID": "equals",
                                 "filterValue": {"text": {"_0": "doing"}}}}]},
     "sort": {"field": "name", "direction": "asc"}, "pinned": true, "hidden": false, "isSeeded": false,
     "layout": "kanban", "group": "status",
     "visibleProperties": ["emoji", "status"], "collapsedGroups": [], "kanbanColumnOrders": {},
     "layoutPresentationSettings": {}, "futureViewKey": "kept"},
    {"id": "V-OLD", "emoji": "O", "name": "Old", "rules": [{"field": "status", "op": "es", "value": "done"}]},
    {"id": "V-HIDDEN", "emoji": "H", "name": "Secret", "hidden": true,
     "rules": [{"field": "status", "op": "es", "value": "x"}]}
  ]
}
)";
}

// One refused command line: its arguments after the command, the exit
// status, and standard error (not checked when empty).
struct Refusal {
  // Appended after the command prefix; its last element labels each failure message, so every case
  // needs at least one argument.
  std::vector<std::string> args;
  // Expected exit status: 2 for argument errors, 4 for not-found or invalid input, as the tables
  // below use them.
  int exit;
  // Compared exactly when non-empty; an empty string checks only the status and the empty standard
  // output.
  std::string err;
};

// Each test starts with three notes (q3 and alpha done, beta doing) and the three-view state
// document, then drives the CLI as a child process and inspects the state file it leaves.
class ViewsCommandTest : public testing::CliFixture {
 protected:
  // The base SetUp must run first, because `root`, `data` and `home` are used by the writes below.
  void SetUp() override {
    CliFixture::SetUp();
    // Added to the environment the fixture passes to each child run.
    environment["USER"] = "tester";
    write("plans/q3.md", "---\ntitle: Q3 plan\nstatus: done\npriority: 2\n---\n# Q3\nShip the café.\n", kNewer);
    // Priority 5 passes "priority > 2". This note has no title.
    write("alpha.md", "---\nstatus: done\npriority: 5\n---\nAlpha body\nsecond line\n", kOlder);
    // The only note with status doing, so it is the only result of the view Doing.
    write("beta.md", "---\ntitle: Beta\nstatus: doing\n---\nNothing here.\n", kOlder);
    // Kept so tests can read, unlink, replace with a directory, or lock the same file the CLI
    // uses.
    statePath = testing::writeWorkspaceState(data, root, stateDocument(root));
  }

  // Reads raw bytes so refusal tests can compare the whole file byte for byte and prove it was not
  // rewritten.
  std::string stateText() const {
    std::ifstream in(statePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // On a parse failure it records a non-fatal failure showing the text and returns a
  // default-constructed value, so the calling test keeps going.
  platform::JsonValue stateJson() const {
    auto parsed = platform::parseJson(stateText());
    EXPECT_TRUE(parsed.hasValue()) << stateText();
    return parsed.hasValue() ? std::move(parsed).value() : platform::JsonValue();
  }

  // Linear scan of savedViews for a matching "id" string. Entries without an id are skipped, and
  // the first match wins on duplicates. It returns nullptr when there is no array or no match. The
  // pointer points into `state` and is valid only while `state` lives.
  const platform::JsonValue* savedView(const platform::JsonValue& state, const std::string& id) const {
    const platform::JsonValue* views = state.find("savedViews");
    if (views == nullptr) {
      return nullptr;
    }
    for (const platform::JsonValue& view : views->asArray()) {
      const platform::JsonValue* viewID = view.find("id");
      if (viewID != nullptr && viewID->asString() == id) {
        return &view;
      }
    }
    return nullptr;
  }

  // Runs `command` followed by each case's arguments and checks that it is
  // refused as the case says, printing nothing on standard output but the
  // JSON envelope.
  void expectRefusals(const std::vector<std::string>& command, const std::vector<Refusal>& cases,
                      const std::string& cwd = "") const {
    // Each case is a separate run. `cwd` passes through, so a table can run from `home` to show
    // that a check fires before the workspace is resolved.
    for (const Refusal& c : cases) {
      std::vector<std::string> args = command;
      args.insert(args.end(), c.args.begin(), c.args.end());
      const CliResult result = run(args, cwd);
      // The last argument identifies the failing case in the message.
      EXPECT_EQ(result.exitCode, c.exit) << c.args.back() << ": " << result.err;
      if (!c.err.empty()) {
        EXPECT_EQ(result.err, c.err) << c.args.back();
      }
      // Standard output must be empty for every case; none of the tables asks for JSON output.
      EXPECT_EQ(result.out, "") << c.args.back();
    }
  }

  // The expected strings in these tests list keys alphabetically (e.g. "direction" before
  // "field"), so comparing two canonical strings checks equality regardless of stored key order.
  // `.value()` assumes the write succeeds.
  static std::string canon(const platform::JsonValue& value) {
    return platform::writeJson(value, platform::kCompactJson).value();
  }

  // Set in SetUp from the path returned by writeWorkspaceState.
  std::string statePath;
};

// --- views -----------------------------------------------------------------

TEST_F(ViewsCommandTest, ViewsListsVisibleViewsAsTextForEveryFormatButJson) {
  // The hidden view is absent. V-OLD, which stores no layout, shows as rows, and only V-DOING
  // carries the pinned marker.
  const std::string expected = "D Doing [pinned] \u2014 kanban\n"
                               "  status = doing\n"
                               "  id: V-DOING\n"
                               "O Old \u2014 rows\n"
                               "  status = done\n"
                               "  id: V-OLD\n";
  // The bare command, its two verb aliases, and the md and yaml formats must all print the same
  // text listing.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"views"}, {"views", "list"}, {"views", "ls"}, {"views", "--format", "md"}, {"views", "--format", "yaml"}}) {
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, expected) << args.back();
    EXPECT_EQ(result.err, "");
  }
}

// The JSON listing is parsed and then compared in canonical compact form, so spacing and key order
// in the output do not matter.
TEST_F(ViewsCommandTest, ViewsJsonIsTheListingRecord) {
  const CliResult result = run({"views", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto parsed = platform::parseJson(result.out);
  ASSERT_TRUE(parsed.hasValue()) << result.out;
  const std::string expected =
      R"({"schema":"nimbrook.cli/v1","views":[)"
      R"({"filterSummary":"status = doing","icon":"D","id":"V-DOING","layout":"kanban","name":"Doing","pinned":true},)"
      R"({"filterSummary":"status = done","icon":"O","id":"V-OLD","layout":"rows","name":"Old","pinned":false}],)"
      R"("workspace":{"name":"Notes","root":")" +
      root + R"("}})";
  EXPECT_EQ(canon(*parsed), expected);
}

// An unknown verb is an argument error, exit status 2.
TEST_F(ViewsCommandTest, ViewsRefusalsAndMissingState) {
  CliResult result = run({"views", "show"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err,
            "nimbrook: Unexpected argument 'show'. `nimbrook views` lists on its own; the only accepted verbs are: "
            "list, ls.\n");

  // Outside any workspace the listing fails with status 3.
  result = run({"views"}, home);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, kNoWorkspace);

  // A document whose only view is hidden counts as having no saved views.
  testing::writeWorkspaceState(data, root,
                               R"({"schemaVersion": 4, "workspacePath": ")" + root +
                                   R"(", "savedViews": [{"id": "H", "emoji": "*", "name": "h", "hidden": true}]})");
  result = run({"views"});
  EXPECT_EQ(result.out, "No saved views in this workspace yet. Create one with `nimbrook view create`.\n");
  result = run({"views", "--format", "json"});
  // The default JSON output puts spaces around the colon, hence the " : " in the search string.
  EXPECT_NE(result.out.find("\"views\" : []"), std::string::npos) << result.out;

  // Without a state file the status is 4, and the JSON error envelope still goes to standard
  // output.
  ASSERT_EQ(::unlink(statePath.c_str()), 0);
  result = run({"views", "--format", "json"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err, "nimbrook: No saved view state found. Open this workspace in Nimbrook to initialize it.\n");
  EXPECT_NE(result.out.find("\"code\" : \"not_found_or_invalid\""), std::string::npos) << result.out;
}

// --- view results ------------------------------------------------------------

TEST_F(ViewsCommandTest, ViewAloneShowsItsHelp) {
  // The bare `view` command prints its help on standard output and succeeds.
  const CliResult result = run({"view"});
  EXPECT_EQ(result.exitCode, 0);
  // `rfind(prefix, 0) == 0` tests that the output starts with the prefix.
  EXPECT_EQ(result.out.rfind("Work with a saved smart view.\nUsage: nimbrook view", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("results"), std::string::npos);
  // Checks only that the help mentions create before update.
  EXPECT_LT(result.out.find("create"), result.out.find("update"));
}

// Names are matched regardless of letter case, ids are matched exactly, and hidden views can be
// evaluated.
TEST_F(ViewsCommandTest, ResultsEvaluateAViewByNameOrIdIncludingHiddenOnes) {
  CliResult result = run({"view", "results", "Old", "--format", "paths"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "plans/q3.md\nalpha.md\n");  // the default sort: newest first

  // Lowercase "doing" resolves to the view named Doing.
  result = run({"view", "results", "doing", "--format", "paths"});
  EXPECT_EQ(result.out, "beta.md\n");

  // V-HIDDEN never appears in listings but is still found by its id.
  result = run({"view", "results", "V-HIDDEN", "--format", "paths"});
  EXPECT_EQ(result.exitCode, 0) << result.err;

  // Two notes match Old, so a limit of 1 sets "truncated", and --no-links drops the nimbrookLink
  // key from each result.
  result = run({"view", "results", "Old", "--format", "json", "--limit", "1", "--no-links"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto parsed = platform::parseJson(result.out);
  ASSERT_TRUE(parsed.hasValue()) << result.out;
  EXPECT_EQ(canon(*parsed->find("view")), R"({"id":"V-OLD","name":"Old"})");
  EXPECT_EQ(parsed->find("truncated")->asBool(), true);
  ASSERT_EQ(parsed->find("results")->asArray().size(), 1u);
  EXPECT_EQ(parsed->find("results")->asArray()[0].find("nimbrookLink"), nullptr);

  // --count reports all 2 matches and ignores --limit 1.
  result = run({"view", "results", "Old", "--count", "--limit", "1"});
  EXPECT_EQ(result.out, "2\n");
}

// Covers --fields projection, the body filter with a zero-line snippet, and a refused field name.
TEST_F(ViewsCommandTest, ResultsProjectFieldsAndFilterBodies) {
  // Spaces after the comma are accepted; the table headers come out in upper case, with a PATH
  // column first.
  CliResult result = run({"view", "results", "Old", "--fields", "status, priority"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("PATH"), std::string::npos);
  EXPECT_NE(result.out.find("PRIORITY"), std::string::npos);
  // The table ends with a blank line and a results count.
  EXPECT_NE(result.out.find("\n\n2 result(s)\n"), std::string::npos) << result.out;

  // "CAFE" finds "café", so the body match ignores both case and the accent. Snippet 0 prints only
  // the matching line, numbered 7.
  result = run({"view", "results", "Old", "--body-contains", "CAFE", "--snippet", "0", "--format", "table"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("plans/q3.md"), std::string::npos);
  EXPECT_NE(result.out.find("    7:  Ship the café."), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("alpha.md"), std::string::npos);

  // Field names are case-sensitive: "Status" is rejected with status 4, and the message suggests
  // the known names.
  result = run({"view", "results", "Old", "--fields", "Status"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err.rfind("nimbrook: Unknown field 'Status' in --fields. Known fields include: status", 0), 0u)
      << result.err;
}

// Every case runs from `home`. Getting status 2, not 3, shows that flag validation happens before
// the workspace lookup.
TEST_F(ViewsCommandTest, ResultsRefusals) {
  // The flag checks come before the workspace is resolved.
  expectRefusals(
      {"view", "results", "Old"},
      {
          {{"--count", "--fields", ""}, 2, "nimbrook: --count and --fields are mutually exclusive.\n"},
          {{"--count", "--snippet", "1"}, 2, "nimbrook: --count and --snippet are mutually exclusive.\n"},
          {{"--snippet", "1"}, 2, "nimbrook: --snippet requires --body-contains or --body-matches.\n"},
          {{"--snippet", "-1", "--body-contains", "x"}, 2, "nimbrook: --snippet must be zero or greater.\n"},
          {{"--format", "JSON"}, 2, "nimbrook: Unknown format 'JSON'. Valid formats: table, paths, json, md.\n"},
      },
      home);

  // The message lists every view in stored order, the hidden "Secret" included.
  CliResult result = run({"view", "results", "Nope", "--format", "json"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err, "nimbrook: No saved view named 'Nope'. Saved views: \"Doing\", \"Old\", \"Secret\".\n");
  EXPECT_NE(result.out.find("\"code\" : \"not_found_or_invalid\""), std::string::npos);

  // With valid flags, running outside a workspace gives status 3.
  result = run({"view", "results", "Old"}, home);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, kNoWorkspace);
}

// --- view create ------------------------------------------------------------

TEST_F(ViewsCommandTest, CreateSavesAViewAndKeepsEverythingElse) {
  // Snapshot taken before the create, to compare the untouched keys and views afterwards.
  const platform::JsonValue before = stateJson();
  // With the kanban layout and no --group, the stored view gets "status" as its group.
  const CliResult result = run({"view", "create", "Priority", "--where", "priority > 2", "--layout", "kanban"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string prefix = "Created view \"Priority\" (";
  ASSERT_EQ(result.out.rfind(prefix, 0), 0u) << result.out;
  // The new id takes 36 characters, the length of a textual UUID, between the parentheses.
  const std::string id = result.out.substr(prefix.size(), 36);
  EXPECT_EQ(result.out.substr(prefix.size() + 36), "). It will appear in the Nimbrook sidebar.\n");

  const platform::JsonValue after = stateJson();
  const platform::JsonValue* view = savedView(after, id);
  ASSERT_NE(view, nullptr) << stateText();
  EXPECT_EQ(view->find("group")->asString(), "status");
  // Default icon bytes used when --icon is not given.
  EXPECT_EQ(view->find("emoji")->asString(), "\xF0\x9F\x94\x8D");
  // What was stored before is still there, unknown keys and the older form included.
  EXPECT_EQ(canon(*after.find("futureTopLevel")), canon(*before.find("futureTopLevel")));
  // The older rule form without ids must be stored back exactly as read, not upgraded.
  EXPECT_EQ(canon(*savedView(after, "V-OLD")), canon(*savedView(before, "V-OLD")));
  EXPECT_EQ(canon(*savedView(after, "V-DOING")), canon(*savedView(before, "V-DOING")));

  // Running the listing shows the new view.
  EXPECT_NE(run({"views"}).out.find("Priority \u2014 kanban\n  priority > 2\n  id: " + id), std::string::npos);
}

// Checks that integers too large for 64 bits are accepted and written back with the same digits.
TEST_F(ViewsCommandTest, WholeNumbersBeyondSixtyFourBitsAreReadAndKeptAsWritten) {
  // Each `find` below must hit the exact text of stateDocument; otherwise `replace` gets npos and
  // throws.
  std::string document = stateDocument(root);
  const std::string topLevel = R"("futureTopLevel": {"keep": [1, 2]},)";
  const std::string viewKey = R"("futureViewKey": "kept")";
  document.replace(document.find(topLevel), topLevel.size(),
                   R"("futureTopLevel": {"keep": [1, 2], "counter": 123456789012345678901234567890},)");
  document.replace(document.find(viewKey), viewKey.size(), R"("futureViewKey": -98765432109876543210987)");
  testing::writeWorkspaceState(data, root, document);

  // Read-only commands must tolerate the oversized numbers.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"views"}, {"view", "results", "Doing"}, {"workspaces"}}) {
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 0) << args.back() << ": " << result.err;
  }
  // An update rewrites the document, so the numbers must keep their digits through a full read and
  // write.
  const CliResult updated = run({"view", "update", "Doing", "--layout", "rows"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  const std::string after = stateText();
  EXPECT_NE(after.find("123456789012345678901234567890"), std::string::npos) << after;
  EXPECT_NE(after.find("-98765432109876543210987"), std::string::npos) << after;
  EXPECT_EQ(savedView(stateJson(), "V-DOING")->find("layout")->asString(), "rows");
}

// --pin adds an entry to a top-level "pins" array that points at the new view's id.
TEST_F(ViewsCommandTest, CreateJsonAndPin) {
  const CliResult result =
      run({"view", "create", "Pinned", "--where", "status = done", "--pin", "--icon", "P", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto parsed = platform::parseJson(result.out);
  ASSERT_TRUE(parsed.hasValue()) << result.out;
  EXPECT_EQ(parsed->find("pinned")->asBool(), true);
  const std::string id = parsed->find("created")->find("id")->asString();
  EXPECT_EQ(parsed->find("created")->find("workspaceRoot")->asString(), root);

  const platform::JsonValue state = stateJson();
  // The base document has no pins, so exactly one entry must exist.
  const auto& pins = state.find("pins")->asArray();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].find("targetViewID")->asString(), id);
  EXPECT_EQ(pins[0].find("name")->asString(), "Pinned");
  EXPECT_EQ(savedView(state, id)->find("emoji")->asString(), "P");
}

// Every refusal must leave the state file byte-identical. The duplicate checks ignore case and
// include the hidden view (OLD, SECRET).
TEST_F(ViewsCommandTest, CreateRefusalsLeaveTheStateFileUntouched) {
  const std::string before = stateText();
  expectRefusals(
      {"view", "create"},
      {
          {{"X", "--where", "status = done", "--any", "--all"}, 2, "nimbrook: Pass either --any or --all, not both.\n"},
          {{"X", "--where", "status = done", "--layout", "Kanban"},
           2,
           "nimbrook: Unknown layout 'Kanban'. Valid layouts: rows, cards, grouped, dense, kanban.\n"},
          {{"X"}, 2, "nimbrook: view create needs at least one --where rule.\n"},
          {{" ", "--where", "status = done"}, 2, "nimbrook: View name must not be empty.\n"},
          {{"OLD", "--where", "status = done"}, 4, "nimbrook: A view named 'OLD' already exists in this workspace.\n"},
          {{"SECRET", "--where", "status = done"},
           4,
           "nimbrook: A view named 'SECRET' already exists in this workspace.\n"},
          {{"X", "--where", "status = done", "--sort", "Name"}, 2, ""},
          {{"X", "--where", "nosuch = 1"}, 4, ""},
          // Bytes that are not UTF-8 would make the state document unreadable.
          {{"Bad\xFF", "--where", "status = done"}, 2, kNotUTF8},
          {{"X", "--where", "status = \xC3("}, 2, kNotUTF8},
          {{"X", "--where", "status = done", "--icon", "\xF0\x9F"}, 2, kNotUTF8},
      });
  // Byte comparison, so even rewriting the same content would fail this check.
  EXPECT_EQ(stateText(), before);

  // Without a state document the creation message comes first.
  ASSERT_EQ(::unlink(statePath.c_str()), 0);
  // With no state file the status is 4 and the state message appears, even though " " would be
  // refused as an empty name; the state check comes first.
  const CliResult result = run({"view", "create", " ", "--where", "status = done"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err,
            "nimbrook: No saved view state found for this workspace yet. Open it in Nimbrook once to initialize "
            "it.\n");
}

// --- view update ------------------------------------------------------------

TEST_F(ViewsCommandTest, UpdateRenamesAndExtendsOnlyTheNamedView) {
  // Also covers name lookup in another letter case ("old") and the upgrade of an older-form view.
  const platform::JsonValue before = stateJson();
  // One stored rule plus --and plus --exclude-folder gives the 3 rules checked below.
  CliResult result =
      run({"view", "update", "old", "--name", "Finished", "--and", "priority > 2", "--exclude-folder", "archive/"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Updated view \"Finished\" (V-OLD).\n");

  const platform::JsonValue after = stateJson();
  const platform::JsonValue* old = savedView(after, "V-OLD");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->find("name")->asString(), "Finished");
  // 3 = the original status rule + "priority > 2" + the folder exclusion.
  EXPECT_EQ(old->find("rules")->asArray().size(), 3u) << stateText();
  // The older view stored no combination (all); the new tree combines with all.
  ASSERT_NE(old->find("filterRoot"), nullptr) << stateText();
  EXPECT_EQ(old->find("filterRoot")->find("combination")->asString(), "all");
  EXPECT_EQ(old->find("filterRoot")->find("children")->asArray().size(), 3u);
  // Other views and unknown keys are as they were.
  EXPECT_EQ(canon(*savedView(after, "V-DOING")), canon(*savedView(before, "V-DOING")));
  EXPECT_EQ(canon(*savedView(after, "V-HIDDEN")), canon(*savedView(before, "V-HIDDEN")));
  EXPECT_EQ(canon(*after.find("futureTopLevel")), canon(*before.find("futureTopLevel")));

  // q3 has priority 2, so only alpha.md still matches.
  result = run({"view", "results", "Finished", "--format", "paths"});
  EXPECT_EQ(result.out, "alpha.md\n");

  // The archive exclusion keeps a file under archive/ out.
  write("archive/late.md", "---\nstatus: done\npriority: 9\n---\n", kNewer);
  // Sits at the root with a name that starts with "archive" letters, so it shows the exclusion
  // matches the folder, not a string prefix.
  write("archived.md", "---\nstatus: done\npriority: 9\n---\n", kOlder);
  result = run({"view", "results", "V-OLD", "--format", "paths"});
  EXPECT_EQ(result.out, "alpha.md\narchived.md\n");
}

// The pinned view is created first, so the later rename can be seen in its pin.
TEST_F(ViewsCommandTest, UpdateOfAFullFormViewKeepsItsUnknownKeysAndPins) {
  ASSERT_EQ(run({"view", "create", "Pinned", "--where", "status = done", "--pin"}).exitCode, 0);
  // The sort is given as field:direction and stored as an object.
  CliResult result = run({"view", "update", "Doing", "--layout", "dense", "--sort", "path:desc"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const platform::JsonValue updated = stateJson();
  const platform::JsonValue* doing = savedView(updated, "V-DOING");
  ASSERT_NE(doing, nullptr);
  EXPECT_EQ(doing->find("futureViewKey")->asString(), "kept");
  EXPECT_EQ(doing->find("layout")->asString(), "dense");
  EXPECT_EQ(canon(*doing->find("sort")), R"({"direction":"desc","field":"path"})");
  // Keys the update did not name (group, futureViewKey) stay as they were.
  EXPECT_EQ(doing->find("group")->asString(), "status");

  // "pinned" resolves the view Pinned regardless of case. The JSON reply here is compact and
  // single-line, and it escapes "/" as "\/".
  result = run({"view", "update", "pinned", "--name", "Renamed", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
  EXPECT_EQ(result.out.rfind("{\"schema\":\"nimbrook.cli\\/v1\",\"updated\":{\"id\":", 0), 0u) << result.out;
  const platform::JsonValue state = stateJson();
  // Renaming a view also renames its pin.
  EXPECT_EQ(state.find("pins")->asArray()[0].find("name")->asString(), "Renamed");
}

// A second view named "DOING" makes "Doing" ambiguous by name, while ids still resolve.
TEST_F(ViewsCommandTest, UpdateRefusalsLeaveTheStateFileUntouched) {
  // The lambda is invoked immediately to build the modified document.
  testing::writeWorkspaceState(data, root, [&] {
    std::string text = stateDocument(root);
    const std::string hidden = R"({"id": "V-HIDDEN")";
    // Inserted just before V-HIDDEN, so the stored order is Doing, Old, DOING, Secret, as the
    // "Nope" message expects.
    text.insert(text.find(hidden), R"({"id": "V-DOING-2", "emoji": "d", "name": "DOING", "rules": []}, )");
    return text;
  }());
  const std::string before = stateText();
  expectRefusals(
      {"view", "update"},
      {
          {{"Old"}, 2, "nimbrook: Specify at least one property to update.\n"},
          {{"Old", "--layout", "table"}, 2, "nimbrook: Invalid layout.\n"},
          {{"Old", "--exclude-folder", "../up"},
           2,
           "nimbrook: --exclude-folder requires a literal workspace-relative folder without . or .. components or "
           "globs.\n"},
          {{"Old", "--exclude-folder", "docs/*"},
           2,
           "nimbrook: --exclude-folder requires a literal workspace-relative folder without . or .. components or "
           "globs.\n"},
          {{"Doing", "--layout", "rows"}, 4, "nimbrook: View name is ambiguous. Use its UUID.\n"},
          {{"Nope", "--layout", "rows"},
           4,
           "nimbrook: No saved view named 'Nope'. Saved views: \"Doing\", \"Old\", \"DOING\", \"Secret\".\n"},
          {{"Old", "--name", "secret"}, 4, "nimbrook: View name is empty or already exists.\n"},
          {{"Old", "--name", " "}, 4, "nimbrook: View name is empty or already exists.\n"},
          {{"Old", "--where", "priority > x"}, 4, "nimbrook: Updated view has invalid filters.\n"},
          {{"Old", "--where", "nosuch = 1"}, 4, ""},
          {{"Old", "--sort", "name:asc:x"}, 2, "nimbrook: Sort must look like 'updated:desc'.\n"},
          {{"Old", "--name", "Bad\xFF"}, 2, kNotUTF8},
          {{"Old", "--where", "status = \xC3("}, 2, kNotUTF8},
      });
  // None of the refusals may have rewritten the file.
  EXPECT_EQ(stateText(), before);

  // By its id the view is not ambiguous; renaming to its own name in other
  // letter case is fine.
  const CliResult result = run({"view", "update", "V-DOING", "--name", "doing"});
  // Even by id, renaming V-DOING to "doing" clashes with V-DOING-2's "DOING", so it is refused
  // with status 4.
  EXPECT_EQ(result.exitCode, 4) << "another view is named DOING: " << result.err;
  // By id, a change that needs no new name goes through despite the duplicate name.
  EXPECT_EQ(run({"view", "update", "V-DOING", "--layout", "rows"}).exitCode, 0);
}

// Each malformed document must give status 6 and be left exactly as written.
TEST_F(ViewsCommandTest, UpdateFailsWithoutTouchingABadStateDocument) {
  struct Case {
    std::string document;
    std::string errPrefix;
  };
  // An older schema number, text that is not JSON, and a workspacePath that names another
  // directory.
  const std::vector<Case> cases = {
      {R"({"schemaVersion": 3, "workspacePath": ")" + root + R"(", "savedViews": []})",
       "nimbrook: Workspace state schema (3) is incompatible with this build."},
      {"{not json", "nimbrook: Could not decode workspace state at "},
      {R"({"schemaVersion": 4, "workspacePath": "/elsewhere", "savedViews": []})", "nimbrook: Workspace state at "},
  };
  for (const Case& c : cases) {
    testing::writeWorkspaceState(data, root, c.document);
    const CliResult result = run({"view", "update", "Old", "--layout", "rows"});
    EXPECT_EQ(result.exitCode, 6) << c.document;
    EXPECT_EQ(result.err.rfind(c.errPrefix, 0), 0u) << result.err;
    EXPECT_EQ(stateText(), c.document);
  }
}

// A directory in place of the state file gives status 6 for reads and writes alike, and the
// directory must still be there afterwards.
TEST_F(ViewsCommandTest, AStateFileThatCannotBeReadIsAStoreConflict) {
  ASSERT_EQ(::unlink(statePath.c_str()), 0);
  // Mode 0700 lets the test remove the directory again through the fixture.
  ASSERT_EQ(::mkdir(statePath.c_str(), 0700), 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"views"}, {"view", "results", "Old"}, {"view", "update", "Old", "--layout", "rows"}}) {
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 6) << args[0];
    EXPECT_EQ(result.err.rfind("nimbrook: Cannot read Nimbrook storage at ", 0), 0u) << result.err;
  }
  struct stat info {};
  ASSERT_EQ(::stat(statePath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// Holds the store lock, as another invocation would, until released.
class HeldLock {
 public:
  // The lock file sits beside the state file with the ".cli-lock" suffix. LOCK_EX without LOCK_NB
  // blocks until it is acquired, and O_CLOEXEC keeps child processes from inheriting the
  // descriptor.
  explicit HeldLock(const std::string& statePath) {
    m_fd = ::open((statePath + ".cli-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(m_fd, 0);
    EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
  }
  // Releases on scope exit even if a test assertion returns early.
  ~HeldLock() { release(); }
  // Copying is disabled because a copy would unlock and close the same descriptor twice.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Safe to call twice: the descriptor is reset to -1 after closing.
  void release() {
    if (m_fd >= 0) {
      ::flock(m_fd, LOCK_UN);
      ::close(m_fd);
      m_fd = -1;
    }
  }

 private:
  int m_fd = -1;
};

// First the lock outlasts the CLI's wait, then it is released partway through it.
TEST_F(ViewsCommandTest, ALockHeldPastTwoSecondsIsAStoreConflict) {
  const std::string before = stateText();
  {
    // Held for the whole block, so both runs inside it meet the lock.
    HeldLock lock(statePath);
    const auto started = std::chrono::steady_clock::now();
    const CliResult result = run({"view", "update", "Old", "--layout", "cards", "--format", "json"});
    // 1900 ms leaves a margin below the two-second wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_EQ(result.exitCode, 6);
    EXPECT_EQ(result.err, "nimbrook: Workspace store is locked by another process. Try again in a moment.\n");
    EXPECT_NE(result.out.find("\"code\" : \"store_conflict\""), std::string::npos) << result.out;
    // Creation meets the same lock and fails the same way.
    EXPECT_EQ(run({"view", "create", "New", "--where", "status = done"}).exitCode, 6);
  }
  // Neither refused write may have changed the file.
  EXPECT_EQ(stateText(), before);

  // A lock released within the wait lets the write through.
  auto lock = std::make_unique<HeldLock>(statePath);
  // Releases after 500 ms, well within the wait, so the update below should get through. The
  // thread is joined before `lock` is destroyed.
  std::thread releaser([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    lock->release();
  });
  // Blocks on the lock until the thread releases it.
  const CliResult result = run({"view", "update", "Old", "--layout", "cards"});
  releaser.join();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(savedView(stateJson(), "V-OLD")->find("layout")->asString(), "cards");
}

// Three creates (even indices) and three updates (V-DOING, V-OLD, V-HIDDEN) race against each
// other. Each must succeed and none may overwrite another's change.
TEST_F(ViewsCommandTest, ConcurrentWritersAreSerialisedAndEveryChangeLands) {
  constexpr int kWriters = 6;
  // Sized up front so each thread writes only its own slot and the vector never reallocates.
  std::vector<CliResult> results(kWriters);
  std::vector<std::thread> threads;
  for (int index = 0; index < kWriters; ++index) {
    // `index` is captured by value, since the loop variable changes while the threads run.
    threads.emplace_back([this, index, &results] {
      results[index] = index % 2 == 0
                           ? run({"view", "create", "Concurrent " + std::to_string(index), "--where", "status = done"})
                           : run({"view", "update",
                                  index == 1   ? "Doing"
                                  : index == 3 ? "Old"
                                               : "V-HIDDEN",
                                  "--layout", "grouped"});
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int index = 0; index < kWriters; ++index) {
    EXPECT_EQ(results[index].exitCode, 0) << index << ": " << results[index].err;
  }
  const platform::JsonValue state = stateJson();
  // 6 = the 3 original views + the 3 created ones; a lost write would leave fewer.
  EXPECT_EQ(state.find("savedViews")->asArray().size(), 6u) << stateText();
  for (const char* id : {"V-DOING", "V-OLD", "V-HIDDEN"}) {
    EXPECT_EQ(savedView(state, id)->find("layout")->asString(), "grouped") << id;
  }
  // The unknown top-level key must survive every rewrite.
  EXPECT_NE(state.find("futureTopLevel"), nullptr);
}

}  // namespace
}  // namespace nimbrook::cli
