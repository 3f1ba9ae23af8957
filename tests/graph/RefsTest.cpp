// SPDX-License-Identifier: MIT
#include "graph/Refs.hpp"

#include "GraphTestSupport.hpp"
#include "state/CommandError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nimbrook::graph {
namespace {

using namespace testing;
namespace payload = nimbrook::records;

// Runs `Refs::resolve` over a workspace that exists on disk. It rebases every `kRoot` entry path
// onto the real directory "w" and writes a file for each.
class RefsTest : public ::testing::Test {
 protected:
  std::vector<payload::RefsRow> refs(const std::vector<Doc>& docs, const std::string& target, int64_t depth) {
    const std::string root = dir.makeDir("w");
    metadata::MetadataIndexQuerySnapshot snapshot = snapshotOf(docs).query;
    snapshot.workspaceRoot = root;
    for (metadata::MetadataIndexEntry& entry : snapshot.entries) {
      // Swaps the `kRoot` prefix for the real root, e.g. "/nonexistent-graph-root/two.md" becomes
      // root + "/two.md".
      entry.path = root + entry.path.substr(std::string(kRoot).size());
      // `substr(root.size())` leaves "/two.md", so the file written is "w/two.md".
      dir.writeFile("w" + entry.path.substr(root.size()), "x");
    }
    return Refs::resolve(target, snapshot, root, depth);
  }

  static std::vector<std::string> texts(const std::vector<payload::RefsRow>& rows) {
    std::vector<std::string> result;
    for (const payload::RefsRow& row : rows) {
      // One line per row: referrer, matching field, the raw matched value in brackets, and the
      // depth.
      result.push_back(row.referrer + " " + row.field + " [" + row.matched + "] " + std::to_string(row.depth));
    }
    return result;
  }

  nimbrook::testing::TempDir dir;
};

// A value matches the target without its extension, with surrounding blanks and "./" trimmed, in
// any letter case, or as a list item. A bare "a" or a URL does not match. two.md has two matching
// fields but yields one row, from "parent" rather than "related".
TEST_F(RefsTest, CandidatesAndFirstRowPerDocument) {
  const std::vector<Doc> docs = {
      {"notes/a.md"},
      {"two.md", {{"related", text("notes/a.md")}, {"parent", text("notes/a")}}},
      {"blank.md", {{"up", text("  ./notes/a.md  ")}}},
      {"list.md", {{"see", list({"other.md", "NOTES/A.MD"})}}},
      {"bare.md", {{"up", text("a")}, {"url", text("https://x/notes/a.md")}}},
      {"self.md", {{"me", text("notes/a.md")}}},
  };
  EXPECT_EQ(texts(refs(docs, "notes/a.md", 1)),
            (std::vector<std::string>{"two.md parent [notes/a] 1", "blank.md up [  ./notes/a.md  ] 1",
                                      "list.md see [NOTES/A.MD] 1", "self.md me [notes/a.md] 1"}));
}

// Depth 2 adds c.md, which reaches a.md through b.md. The target's reference to itself is never a
// row. The x/y cycle ends even at the largest depth, listing y once.
TEST_F(RefsTest, LevelsCyclesAndSelfReferences) {
  const std::vector<Doc> docs = {{"a.md", {{"self", text("a.md")}}},
                                 {"b.md", {{"up", text("a.md")}}},
                                 {"c.md", {{"up", text("b.md")}}},
                                 {"x.md", {{"peer", text("y.md")}}},
                                 {"y.md", {{"peer", text("x.md")}}}};
  EXPECT_EQ(texts(refs(docs, "a.md", 1)), (std::vector<std::string>{"b.md up [a.md] 1"}));
  EXPECT_EQ(texts(refs(docs, "a.md", 2)), (std::vector<std::string>{"b.md up [a.md] 1", "c.md up [b.md] 2"}));
  EXPECT_EQ(texts(refs(docs, "x.md", std::numeric_limits<int64_t>::max())),
            (std::vector<std::string>{"y.md peer [x.md] 1"}));
}

// Depth 0 and -1 are rejected before the target is looked at, even for a path that does not exist.
// A valid depth then reaches the outside-workspace check.
TEST_F(RefsTest, DepthIsCheckedBeforeThePath) {
  for (const int64_t depth : {0, -1}) {
    try {
      refs({}, "missing.md", depth);
      ADD_FAILURE();
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.code, state::ExitCode::usage);
      EXPECT_EQ(error.message, "--depth must be at least 1.");
    }
  }
  try {
    refs({}, "/etc/passwd", 1);
    ADD_FAILURE();
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.message, "Path '/etc/passwd' is outside the workspace.");
  }
}

}  // namespace
}  // namespace nimbrook::graph
