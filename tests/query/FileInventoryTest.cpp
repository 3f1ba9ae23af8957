// SPDX-License-Identifier: MIT
#include "query/FileInventory.hpp"

#include "state/CommandError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace nimbrook::query {
namespace {

using Paths = std::vector<std::string>;
using Scope = PathFilter;

// Sorted so comparisons do not depend on the order in which the scan visits directories.
Paths relativePaths(const FileInventory::Snapshot& snapshot) {
  Paths paths;
  for (const auto& file : snapshot.files) {
    paths.push_back(file.relativePath);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Only the .md extension counts, in either case as "c.MD" shows; b.txt is inspected but not
// listed.
TEST(FileInventory, ListsMarkdownFilesAndCountsEntries) {
  testing::TempDir root("inventory");
  root.writeFile("a.md", "");
  root.writeFile("b.txt", "");
  root.writeFile("sub/c.MD", "");
  const auto all = FileInventory::scan(root.path(), 1000, Scope());
  EXPECT_EQ((Paths{"a.md", "sub/c.MD"}), relativePaths(all));
  // Four entries are inspected: a.md, b.txt, the folder sub and sub/c.MD.
  EXPECT_EQ(4, all.entriesInspected);
  EXPECT_TRUE(all.scanComplete);
  EXPECT_TRUE(all.excludedByReason.empty());

  // A limit equal to the entry count still lets the scan finish.
  const auto exact = FileInventory::scan(root.path(), 4, Scope());
  EXPECT_TRUE(exact.scanComplete);

  // With a limit of two the scan stops after two entries and marks itself incomplete. It records
  // exactly one exclusion under "scan_file_limit".
  const auto limited = FileInventory::scan(root.path(), 2, Scope());
  EXPECT_EQ(2, limited.entriesInspected);
  EXPECT_FALSE(limited.scanComplete);
  EXPECT_EQ(std::set<std::string>{"scan_file_limit"}, limited.reasons);
  EXPECT_EQ(1, limited.excludedByReason.at("scan_file_limit"));

  // A limit of zero inspects nothing and returns no files.
  const auto none = FileInventory::scan(root.path(), 0, Scope());
  EXPECT_EQ(0, none.entriesInspected);
  EXPECT_TRUE(none.files.empty());
}

// A trailing slash, doubled slashes, "." and "notes/.." segments, and a leading "/." all name the
// same root. Relative paths must therefore match, and nothing may be classed as
// "outside_workspace".
TEST(FileInventory, RootSpelledAnyWayGivesTheSameRelativePaths) {
  testing::TempDir root("inventory");
  root.writeFile("a.md", "");
  root.writeFile("notes/deep/b.md", "");
  root.writeFile("notes/c.md", "");
  const Paths expected{"a.md", "notes/c.md", "notes/deep/b.md"};
  const std::string plain = root.path();
  for (const std::string& spelled :
       {plain, plain + "/", plain + "//", plain + "/.", plain + "/notes/..", "/." + plain}) {
    // Each spelling is tried unbounded and with an explicit "notes" scope that excludes
    // notes/deep, which leaves only notes/c.md.
    for (const Scope& scope : {Scope(), Scope::explicitScope("notes", {"notes/deep"})}) {
      const auto snapshot = FileInventory::scan(spelled, 1000, scope);
      EXPECT_EQ(scope.isBounded() ? Paths{"notes/c.md"} : expected, relativePaths(snapshot)) << spelled;
      EXPECT_TRUE(snapshot.scanComplete) << spelled;
      EXPECT_EQ(0u, snapshot.excludedByReason.count("outside_workspace")) << spelled;
    }
  }
}

TEST(FileInventory, SkipsLinksAndVersionControlFolders) {
  testing::TempDir root("inventory");
  root.writeFile("real/x.md", "");
  root.writeFile(".git/objects/y.md", "");
  root.writeFile(".hidden.md", "");
  root.writeFile("notes.txt", "");
  // Every kind of link is counted once and none is followed: to a folder, to
  // a Markdown file, to another file, and to nothing.
  for (const auto& [target, name] :
       std::vector<std::pair<std::string, std::string>>{{root.join("real"), "linked"},
                                                        {root.join("real/x.md"), "file-link.md"},
                                                        {root.join("notes.txt"), "text-link"},
                                                        {root.join("gone.md"), "dangling.md"}}) {
    // ::symlink returns 0 on success; ASSERT stops the test if any link cannot be created.
    ASSERT_EQ(0, ::symlink(target.c_str(), root.join(name).c_str())) << name;
  }
  // Nine entries are inspected: real, real/x.md, .git, .hidden.md, notes.txt and the four links.
  const auto snapshot = FileInventory::scan(root.path(), 1000, Scope());
  // .hidden.md is listed, so only the .git folder is skipped rather than every hidden name.
  // file-link.md is not listed even though it points at a real Markdown file.
  EXPECT_EQ((Paths{".hidden.md", "real/x.md"}), relativePaths(snapshot));
  // Only the links appear as exclusions; neither .git nor the plain-text file adds a reason.
  EXPECT_EQ(4, snapshot.excludedByReason.at("symlink"));
  EXPECT_EQ(1u, snapshot.excludedByReason.size());
  EXPECT_TRUE(snapshot.scanComplete);
  // .git is one entry and nothing below it is looked at.
  EXPECT_EQ(9, snapshot.entriesInspected);
}

TEST(FileInventory, PathsThatAreNotUTF8AreUnsupported) {
  testing::TempDir root("inventory");
  root.writeFile("ok.md", "");
  // These names hold bytes that are not valid UTF-8. The folder is refused as one entry and its
  // inner.md is never reached, which is why the count is two rather than three.
  root.writeFile("bad\xFF.md", "");
  root.writeFile("caf\xE9/inner.md", "");
  const auto snapshot = FileInventory::scan(root.path(), 1000, Scope());
  EXPECT_EQ((Paths{"ok.md"}), relativePaths(snapshot));
  EXPECT_EQ(2, snapshot.excludedByReason.at("unsupported_path"));
  EXPECT_EQ(std::set<std::string>{"unsupported_path"}, snapshot.reasons);
}

TEST(FileInventory, ARootThatCannotBeListedIsAWorkspaceGoneNotAnEmptyOne) {
  testing::TempDir dir("inventory");
  dir.writeFile("file.md", "");
  // A missing root and a root that is a regular file both throw WorkspaceUnavailableError. An
  // existing empty folder instead yields a complete scan with no files.
  for (const std::string& root : {dir.join("missing"), dir.join("file.md")}) {
    EXPECT_THROW(FileInventory::scan(root, 10, Scope()), state::WorkspaceUnavailableError) << root;
  }
  const auto empty = FileInventory::scan(dir.makeDir("empty"), 10, Scope());
  EXPECT_TRUE(empty.files.empty());
  EXPECT_TRUE(empty.scanComplete);
}

TEST(FileInventory, ExplicitScopePrunesFolders) {
  testing::TempDir root("inventory");
  root.writeFile("notes/x.md", "");
  root.writeFile("notes/old/y.md", "");
  root.writeFile("README.md", "");
  root.writeFile("other/z.md", "");
  // notes is the explicit folder, and notes/old is excluded inside it.
  const auto scope = Scope::explicitScope("notes", {"notes/old"});
  EXPECT_TRUE(scope.isBounded());
  const auto snapshot = FileInventory::scan(root.path(), 1000, scope);
  EXPECT_EQ(Paths{"notes/x.md"}, relativePaths(snapshot));
  // README.md, and the folders notes/old and other.
  EXPECT_EQ(3, snapshot.excludedByReason.at("path_scope"));
  EXPECT_TRUE(snapshot.scanComplete);

  // "." with no exclusions still counts as bounded but keeps no explicit folder, and all four
  // files are found.
  const auto whole = Scope::explicitScope(".", {});
  EXPECT_TRUE(whole.isBounded());
  EXPECT_FALSE(whole.explicitFolder.has_value());
  EXPECT_EQ(4u, FileInventory::scan(root.path(), 1000, whole).files.size());
}

TEST(FileInventory, ExcludingTheWholeWorkspaceIsAUsageError) {
  try {
    // Excluding "." covers the whole workspace, so explicitScope throws with the usage exit code
    // and a two-language message.
    Scope::explicitScope(std::nullopt, {"docs", "."});
    FAIL() << "expected an error";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(state::ExitCode::usage, error.code);
    EXPECT_EQ("Cannot exclude the entire workspace / No se puede excluir todo el espacio de trabajo.", error.message);
  }
}

TEST(FileInventory, ExplicitFolderKeepsTheWayDown) {
  // mayContainFiles keeps the ancestors of the explicit folder so the walk can reach it, plus the
  // folder itself and everything below. "ab" shares only a textual prefix with "a/b" and is not on
  // the way down.
  const auto scope = Scope::explicitScope("a/b", {});
  struct Case {
    const char* relative;
    bool keep;
  };
  for (const Case& c : {Case{"a", true}, Case{"a/b", true}, Case{"a/b/c", true}, Case{"a/x", false}, Case{"ab", false},
                        Case{"z", false}}) {
    // Arguments are the absolute path under the root "/w", the same path relative to the root, and
    // the root itself.
    EXPECT_EQ(c.keep, scope.mayContainFiles(std::string("/w/") + c.relative, c.relative, "/w")) << c.relative;
  }
}

TEST(FileInventory, RuleStringsThatAreNotPathRulesLeaveTheScopeUnbounded) {
  // Each of these leaves the scope unbounded: a path rule next to a field rule, no rules at all, a
  // path rule under the root "/", and a blank rule.
  EXPECT_FALSE(Scope::fromRawRules({"path starts-with notes", "status = done"}, "/w").isBounded());
  EXPECT_FALSE(Scope::fromRawRules({}, "/w").isBounded());
  EXPECT_FALSE(Scope::fromRawRules({"path starts-with notes"}, "/").isBounded());
  EXPECT_FALSE(Scope::fromRawRules({"   "}, "/w").isBounded());
}

TEST(FileInventory, PathRuleViewsFilterFilesAndPruneFolders) {
  testing::TempDir root("inventory");
  root.writeFile("notes/x.md", "");
  root.writeFile("notes/deep/y.md", "");
  root.writeFile("archive/z.md", "");
  root.writeFile("top.md", "");
  // A single "starts-with" path rule becomes a bounded scope carrying a view with a fixed id.
  const auto scope = Scope::fromRawRules({"path starts-with notes/"}, root.path());
  ASSERT_TRUE(scope.isBounded());
  ASSERT_TRUE(scope.view.has_value());
  EXPECT_EQ("cli-search-path-scope", scope.view->id);
  const auto snapshot = FileInventory::scan(root.path(), 1000, scope);
  EXPECT_EQ((Paths{"notes/deep/y.md", "notes/x.md"}), relativePaths(snapshot));
  // archive is pruned, top.md is refused.
  EXPECT_EQ(2, snapshot.excludedByReason.at("path_scope"));

  const auto outside = Scope::fromRawRules({"path outside-folder archive"}, root.path());
  // "outside-folder" keeps everything except archive, including the top-level file.
  const auto rest = FileInventory::scan(root.path(), 1000, outside);
  EXPECT_EQ((Paths{"notes/deep/y.md", "notes/x.md", "top.md"}), relativePaths(rest));
}

}  // namespace
}  // namespace nimbrook::query
