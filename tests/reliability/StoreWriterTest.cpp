// SPDX-License-Identifier: MIT
// Store writers killed at random points while writing, and writers racing on
// one store. A store file must always hold either the document before the
// write or the document after it, the next command must work, and a writer
// that loses a race must either have its change merged or be told of the
// conflict: nothing is lost silently.
#include "metadata/ParseCache.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "projects/ProjectGroupRepository.hpp"
#include "state/WorkspaceV2State.hpp"
#include "support/CliRunner.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrook::reliability {
namespace {

using testing::CliResult;
using testing::CliRunner;

// Reads the whole file as raw bytes; a file that cannot be opened, such as a missing one, gives
// nullopt rather than an empty string, so a comparison with an earlier read tells "absent" from
// "empty".
std::optional<std::string> fileText(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    return std::nullopt;
  }
  std::stringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

// Each test gets its own temporary tree with a data folder, a workspace root and a home folder.
// The registry lists only that root, and its state starts with no saved views.
class StoreWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.makeDir("app/Data");
    root = dir.makeDir("ws");
    home = dir.makeDir("home");
    testing::writeRegistry(data, std::vector<std::string>{root});
    testing::writeWorkspaceState(data, root, testing::workspaceStateJson(root, {}));
    // Forty notes, all open, with priorities 0 to 6 (i % 7) and five tags, so "priority > 2"
    // matches some of them: n3 with priority 3 matches, n2 with priority 2 does not.
    for (int i = 0; i < 40; ++i) {
      dir.writeFile("ws/notes/n" + std::to_string(i) + ".md", "---\nstatus: open\npriority: " + std::to_string(i % 7) +
                                                                  "\n---\n# Note\nBody #tag" + std::to_string(i % 5) +
                                                                  "\n");
    }
  }

  CliRunner runner() const {
    CliRunner cli;
    // Every run reads and writes this test's data folder and home rather than the user's, with the
    // workspace root as its working directory.
    cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", data).setEnv("HOME", home).workingDirectory(root);
    return cli;
  }

  CliResult run(const std::vector<std::string>& args) const { return runner().run(args); }

  // Runs `args` to its end once and answers how long that took: the range in
  // which the killed runs are stopped.
  std::chrono::microseconds duration(const std::vector<std::string>& args) const {
    // The measured run also creates "Timing", which is why each killing test starts with "Timing"
    // already expected.
    const auto started = std::chrono::steady_clock::now();
    const CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  }

  CliResult runKilledAfter(const std::vector<std::string>& args, std::chrono::microseconds delay) const {
    CliRunner cli = runner();
    // The kill may come after the command has already finished, so a killed run can still end with
    // exit 0.
    cli.killAfter(delay);
    return cli.run(args);
  }

  std::string statePath() const { return testing::workspaceStatePath(data, root); }

  // The saved views' names of the state document, or nothing when it does
  // not read.
  std::optional<std::set<std::string>> viewNames() const {
    // A missing state file reads as no views; only a file that exists but does not decode gives
    // nullopt, which the tests treat as a broken document.
    const auto text = fileText(statePath());
    if (!text) {
      return std::set<std::string>{};
    }
    const auto state = state::WorkspaceV2State::decodeBytes(*text);
    if (!state) {
      return std::nullopt;
    }
    std::set<std::string> names;
    for (const auto& view : state->savedViews) {
      names.insert(view.name);
    }
    return names;
  }

  projects::ProjectGroupRepository projectStore() const {
    return projects::ProjectGroupRepository(root, dir.join("app"));
  }

  // The projects' names of the committed store; throws when it does not read.
  std::set<std::string> projectNames() const {
    std::set<std::string> names;
    // committed() is expected to throw on an unreadable store, which the ASSERT_NO_THROW around
    // this call turns into a failure.
    for (const auto& project : projectStore().committed().collection.projects) {
      names.insert(project.displayName);
    }
    return names;
  }

  testing::TempDir dir{"store-writers"};
  std::string data, root, home;
  // The fixed seed fixes the sequence of draws, but the delays still scale with each measured
  // span.
  std::mt19937 random{19};
};

TEST_F(StoreWriterTest, ViewWritersKilledMidWriteLeaveTheOldOrTheNewDocument) {
  const auto span = duration({"view", "create", "Timing", "--where", "status = open"});
  std::set<std::string> expected = {"Timing"};
  for (int i = 0; i < 16; ++i) {
    const std::string name = "Killed " + std::to_string(i);
    const auto before = fileText(statePath());
    // Odd rounds only change the sort of "Timing", which leaves the set of names as it was; the
    // sort alternates, with i = 1 giving "name" and i = 3 giving "path".
    const bool update = i % 2 == 1;
    const std::vector<std::string> args =
        update ? std::vector<std::string>{"view", "update", "Timing", "--sort", i % 4 == 1 ? "name" : "path"}
               : std::vector<std::string>{"view", "create", name, "--where", "priority > 2"};
    // The delay is uniform in [0, span] microseconds; the + 1 keeps the modulus above zero, so a
    // span of 0 gives a delay of 0.
    const auto delay = std::chrono::microseconds(random() % (span.count() + 1));
    const CliResult killed = runKilledAfter(args, delay);
    const auto names = viewNames();
    ASSERT_TRUE(names.has_value()) << "the state document is broken after a kill at " << delay.count() << " us";
    // After an update, and after a create that landed, the set must equal everything expected so
    // far, so an earlier view that was lost also fails here.
    if (update) {
      EXPECT_EQ(*names, expected);
    } else if (names->count(name) != 0) {
      expected.insert(name);
      EXPECT_EQ(*names, expected);
    } else {
      EXPECT_EQ(fileText(statePath()), before) << "neither the old nor the new document";
    }
    // Exit 0 means the run finished before the kill, so its write must be visible.
    if (killed.exitCode == 0) {
      EXPECT_TRUE(update || names->count(name) != 0) << "a write reported done is missing";
    }
    // Whatever the kill left behind, the next ordinary command must succeed.
    const CliResult next = run({"views", "--format", "json"});
    ASSERT_EQ(next.exitCode, 0) << next.err;
  }
}

TEST_F(StoreWriterTest, ProjectWritersKilledMidWriteLeaveTheOldOrTheNewDocument) {
  const auto span = duration({"projects", "create", "--name", "Timing"});
  std::set<std::string> expected = {"Timing"};
  for (int i = 0; i < 16; ++i) {
    const std::string name = "Killed " + std::to_string(i);
    const auto before = fileText(projectStore().url);
    const auto delay = std::chrono::microseconds(random() % (span.count() + 1));
    const CliResult killed = runKilledAfter({"projects", "create", "--name", name}, delay);
    std::set<std::string> names;
    ASSERT_NO_THROW(names = projectNames())
        << "the projects store is broken after a kill at " << delay.count() << " us";
    if (names.count(name) != 0) {
      expected.insert(name);
    } else {
      EXPECT_EQ(fileText(projectStore().url), before) << "neither the old nor the new document";
    }
    // The full set is checked, not just the new name, so a kill that dropped an older project is
    // caught too.
    EXPECT_EQ(names, expected);
    if (killed.exitCode == 0) {
      EXPECT_EQ(names.count(name), 1u) << "a write reported done is missing";
    }
    const CliResult next = run({"projects", "list", "--format", "json"});
    ASSERT_EQ(next.exitCode, 0) << next.err;
  }
}

TEST_F(StoreWriterTest, QueriesKilledWhileWritingTheParseCacheLeaveAReadableCache) {
  const std::string cache = metadata::ParseCache::cacheURL(root, data);
  const std::vector<std::string> query = {"query", "--format", "paths", "--where", "priority > 2", "--sort", "path"};
  CliRunner fresh = runner();
  // A run without the cache gives the reference answer the cached runs must match.
  fresh.setEnv("NIMBROOK_NO_CACHE", "1");
  const CliResult expected = fresh.run(query);
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  const auto span = duration(query);
  for (int i = 0; i < 16; ++i) {
    // Each round changes a file, so that the next run rewrites the cache.
    dir.writeFile("ws/notes/n" + std::to_string(i) + ".md", "---\nstatus: open\npriority: " + std::to_string(i % 7) +
                                                                "\n---\n# Note " + std::to_string(i) + "\nBody\n");
    // Each rewritten note keeps its priority of i % 7, so the set of matching paths stays the same
    // while the cache contents change.
    const auto delay = std::chrono::microseconds(random() % (span.count() + 1));
    runKilledAfter(query, delay);
    // A kill before the cache is first written may leave none, so only an existing cache has to
    // load.
    if (platform::pathExists(cache)) {
      EXPECT_TRUE(metadata::ParseCache::load(cache).has_value())
          << "the parse cache is broken after a kill at " << delay.count() << " us";
    }
    const CliResult next = run(query);
    ASSERT_EQ(next.exitCode, 0) << next.err;
    // The reference is recomputed without the cache after each change, so a stale cache shows up
    // as a different answer.
    EXPECT_EQ(next.out, fresh.run(query).out);
  }
}

// Two commands started together; both answers.
std::pair<CliResult, CliResult> race(const CliRunner& cli, const std::vector<std::string>& first,
                                     const std::vector<std::string>& second) {
  // Both runs start on their own threads and share `cli` by reference; the pair keeps the order of
  // `first` and `second`.
  auto a = std::async(std::launch::async, [&] { return cli.run(first); });
  auto b = std::async(std::launch::async, [&] { return cli.run(second); });
  return {a.get(), b.get()};
}

TEST_F(StoreWriterTest, RacingViewWritersLoseNothing) {
  ASSERT_EQ(run({"view", "create", "Base", "--where", "status = open"}).exitCode, 0);
  std::set<std::string> expected = {"Base"};
  for (int i = 0; i < 8; ++i) {
    const std::string a = "Race A" + std::to_string(i);
    const std::string b = "Race B" + std::to_string(i);
    const auto [first, second] = race(runner(), {"view", "create", a, "--where", "priority > 1"},
                                      {"view", "create", b, "--where", "priority < 5"});
    // A creation that succeeded must appear in the store, and one that was refused must be absent,
    // so the set equality below catches a silent loss either way.
    for (const auto& [result, name] : {std::pair{first, a}, std::pair{second, b}}) {
      if (result.exitCode == 0) {
        expected.insert(name);
      } else {
        // The documented refusal: a store conflict, disk unchanged.
        EXPECT_EQ(result.exitCode, 6) << result.err;
        EXPECT_NE(result.err.find("Concurrent"), std::string::npos) << result.err;
      }
    }
    const auto names = viewNames();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, expected);
  }
}

TEST_F(StoreWriterTest, RacingProjectWritersLoseNothingAndTheLoserIsToldOfTheConflict) {
  ASSERT_EQ(run({"projects", "create", "--name", "Base"}).exitCode, 0);
  std::set<std::string> expected = {"Base"};
  for (int i = 0; i < 8; ++i) {
    // Creating needs no revision: both land.
    const std::string a = "Race A" + std::to_string(i);
    const std::string b = "Race B" + std::to_string(i);
    const auto [first, second] =
        race(runner(), {"projects", "create", "--name", a}, {"projects", "create", "--name", b});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // Both creations succeeded, so both names join the expected set.
    expected.insert({a, b});
    EXPECT_EQ(projectNames(), expected);
  }
  // Two renames against the same revision: exactly one lands, the other is
  // refused with the revision conflict and changes nothing.
  const auto store = projectStore().committed().collection;
  // The rename target is whichever project comes first in the committed store; the rounds below
  // always rename that same id.
  const std::string id = store.projects.front().id;
  for (int i = 0; i < 8; ++i) {
    // The revision is read again each round, so both racers present the current one and the first
    // to commit makes the other's stale.
    const std::string revision = std::to_string(projectStore().committed().collection.organizationRevision);
    const std::string a = "Renamed A" + std::to_string(i);
    const std::string b = "Renamed B" + std::to_string(i);
    const auto [first, second] =
        race(runner(), {"projects", "rename", id, "--name", a, "--if-revision", revision, "--format", "json"},
             {"projects", "rename", id, "--name", b, "--if-revision", revision, "--format", "json"});
    // Adding the two booleans counts the successes, which must be exactly one.
    ASSERT_EQ((first.exitCode == 0) + (second.exitCode == 0), 1) << first.err << second.err;
    const CliResult& loser = first.exitCode == 0 ? second : first;
    EXPECT_EQ(loser.exitCode, 6) << loser.err;
    EXPECT_NE(loser.out.find("project_revision_conflict"), std::string::npos) << loser.out;
    const std::set<std::string> names = projectNames();
    // The winner's name must be present and the loser's absent: if `first` won, "Renamed A" plus i
    // is there and "Renamed B" plus i is not.
    EXPECT_EQ(names.count(first.exitCode == 0 ? a : b), 1u);
    EXPECT_EQ(names.count(first.exitCode == 0 ? b : a), 0u);
  }
}

TEST_F(StoreWriterTest, RacingQueriesLeaveAReadableCacheAndTheSameAnswer) {
  const std::vector<std::string> query = {"query", "--format", "paths", "--where", "priority > 2", "--sort", "path"};
  const std::string expected = run(query).out;
  const std::string cache = metadata::ParseCache::cacheURL(root, data);
  for (int i = 0; i < 8; ++i) {
    // Each overwritten note is left with priority 1, so it drops out of "priority > 2" and each
    // round's answer differs from the one before.
    dir.writeFile("ws/notes/n" + std::to_string(i) + ".md", "---\npriority: 1\n---\n");
    CliRunner fresh = runner();
    fresh.setEnv("NIMBROOK_NO_CACHE", "1");
    const std::string answer = fresh.run(query).out;
    // Two cached runs race on the same parse cache; each must give the uncached answer, and the
    // cache they leave must still load.
    const auto [first, second] = race(runner(), query, query);
    EXPECT_EQ(first.out, answer);
    EXPECT_EQ(second.out, answer);
    EXPECT_TRUE(metadata::ParseCache::load(cache).has_value());
  }
  (void)expected;
}

}  // namespace
}  // namespace nimbrook::reliability
