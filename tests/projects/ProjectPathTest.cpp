// SPDX-License-Identifier: MIT
#include "projects/ProjectPath.hpp"

#include "projects/ProjectGroupError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace nimbrook::projects {
namespace {

using testing::TempDir;

// This returns true when validateRelative accepts the path. A refusal must be invalidPath; any
// other exception escapes and fails the test.
bool acceptsRelative(const std::string& path) {
  try {
    ProjectPath::validateRelative(path);
    return true;
  } catch (const ProjectGroupError& error) {
    EXPECT_EQ(error.kind(), ProjectGroupError::Kind::invalidPath);
    return false;
  }
}

// Extensions match without regard to case (.MD) and may be .md or .markdown. Spaces, backslashes
// and colons are allowed. Empty, absolute, "." or ".." segments, doubled or trailing slashes,
// other extensions and embedded NULs are refused.
TEST(ProjectPath, ValidateRelativeAcceptsMarkdownPathsOnly) {
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"a.md", true},
      {"Notes/Plan.MD", true},
      {"deep/er/x.markdown", true},
      {"with space/my file.md", true},
      {"back\\slash:colon.md", true},
      {"", false},
      {"/abs.md", false},
      {"a/../b.md", false},
      {"./a.md", false},
      {"a//b.md", false},
      {"a/b.md/", false},
      {"notes.txt", false},
      {"README", false},
      {"a.md.bak", false},
      {std::string("a\0b.md", 6), false},
      {"..", false},
      {"../old.md", false},
      // The store is JSON text: bytes that are not UTF-8 could never be read back.
      {"bad\xFF.md", false},
      {"cut\xC3/a.md", false},
      {"\xED\xA0\x80.md", false},
  };
  // A failing case prints its path, so the message names the case that broke.
  for (const auto& testCase : cases) {
    EXPECT_EQ(acceptsRelative(testCase.path), testCase.accepted) << testCase.path;
  }
}

// Leading and trailing whitespace, including tabs and newlines, is trimmed, while a newline inside
// the name is kept.
TEST(ProjectPath, ValidatedNameTrimsAndCountsGraphemes) {
  EXPECT_EQ(ProjectPath::validatedName("  Plan  "), "Plan");
  EXPECT_EQ(ProjectPath::validatedName("\tTwo\nwords "), "Two\nwords");
  std::string family;
  for (int index = 0; index < 120; ++index) {
    family += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
  }
  // 120 copies of the cluster are accepted unchanged although they run far beyond 120 bytes, so
  // the limit counts clusters, not bytes.
  EXPECT_EQ(ProjectPath::validatedName(family), family);
  // Plain ASCII reaches the limit at exactly 120 characters.
  EXPECT_EQ(ProjectPath::validatedName(std::string(120, 'x')).size(), 120u);
  // Refused as invalidName: empty, whitespace only, 121 characters, the family string with one
  // more sequence appended, and the last two byte strings.
  for (const std::string& bad : {std::string(), std::string(" \n\t "), std::string(121, 'x'),
                                 family + "\xF0\x9F\x98\x80", std::string("Plan\xFF"), std::string("\xC3(")}) {
    try {
      ProjectPath::validatedName(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const ProjectGroupError& error) {
      EXPECT_EQ(error.kind(), ProjectGroupError::Kind::invalidName);
    }
  }
}

class ProjectPathFiles : public ::testing::Test {
 protected:
  TempDir m_dir{"projects-path"};
  std::string m_root = m_dir.makeDir("ws");

  // This returns "accepted <relative path>" or the case name of the refusal, so one string
  // compares both outcomes.
  std::string refused(const std::string& file) {
    try {
      return "accepted " + ProjectPath::validatedFile(file, m_root);
    } catch (const ProjectGroupError& error) {
      return std::string(caseName(error.kind()));
    }
  }
};

TEST_F(ProjectPathFiles, ValidatedFileGivesTheRelativePathOfRegularMarkdownFilesInside) {
  m_dir.writeFile("ws/notes/a.md", "# A\n");
  EXPECT_EQ(ProjectPath::validatedFile(m_root + "/notes/a.md", m_root), "notes/a.md");
  // A "." segment in the file and a trailing slash on the root are both normalised away.
  EXPECT_EQ(ProjectPath::validatedFile(m_root + "/notes/./a.md", m_root + "/"), "notes/a.md");
}

// Refused: files outside the root, whether named directly or through "..", the root itself, a
// directory named like markdown, a missing file and a non-markdown file.
TEST_F(ProjectPathFiles, ValidatedFileRefusesOutsideRootDirectoriesAndMissingFiles) {
  m_dir.writeFile("outside.md", "x");
  m_dir.writeFile("ws/notes.txt", "x");
  m_dir.makeDir("ws/folder.md");
  EXPECT_EQ(refused(m_dir.join("outside.md")), "invalidPath");
  EXPECT_EQ(refused(m_root + "/../outside.md"), "invalidPath");
  EXPECT_EQ(refused(m_root), "invalidPath");
  EXPECT_EQ(refused(m_root + "/folder.md"), "invalidPath");
  EXPECT_EQ(refused(m_root + "/missing.md"), "invalidPath");
  EXPECT_EQ(refused(m_root + "/notes.txt"), "invalidPath");
}

TEST_F(ProjectPathFiles, SymbolicLinksAreResolvedBeforeTheChecks) {
  m_dir.writeFile("ws/b.md", "b");
  m_dir.writeFile("secret.md", "s");
  ASSERT_EQ(::symlink((m_root + "/b.md").c_str(), (m_root + "/link.md").c_str()), 0);
  ASSERT_EQ(::symlink(m_dir.join("secret.md").c_str(), (m_root + "/out.md").c_str()), 0);
  // The result is the target's relative path "b.md", not the link's name.
  EXPECT_EQ(ProjectPath::validatedFile(m_root + "/link.md", m_root), "b.md");
  // A link inside the root whose target lies outside is refused.
  EXPECT_EQ(refused(m_root + "/out.md"), "invalidPath");
}

TEST_F(ProjectPathFiles, FileIdentityIsStableForOneFileAndDiffersBetweenFiles) {
  const std::string a = m_dir.writeFile("ws/a.md", "a");
  const std::string b = m_dir.writeFile("ws/b.md", "b");
  ASSERT_TRUE(ProjectPath::fileIdentity(a));
  EXPECT_EQ(ProjectPath::fileIdentity(a), ProjectPath::fileIdentity(a));
  EXPECT_NE(ProjectPath::fileIdentity(a), ProjectPath::fileIdentity(b));
  EXPECT_FALSE(ProjectPath::fileIdentity(m_root + "/missing.md"));
  // isCaseSensitive is expected to be true both for the temporary root and for a path under it
  // that does not exist.
  EXPECT_TRUE(ProjectPath::isCaseSensitive(m_root));
  EXPECT_TRUE(ProjectPath::isCaseSensitive(m_root + "/does/not/exist"));
}

// Spaces and non-ASCII bytes are percent-encoded, and filePathFromURL reverses the encoding. Text
// with a raw space, or empty text, is not URL text.
TEST(ProjectPath, FileURLTextPercentEncodesThePathAndEndsWithASlash) {
  EXPECT_EQ(ProjectPath::fileURLText("/tmp/ws"), "file:///tmp/ws/");
  EXPECT_EQ(ProjectPath::fileURLText("/tmp/my ws/é"), "file:///tmp/my%20ws/%C3%A9/");
  EXPECT_EQ(ProjectPath::filePathFromURL("file:///tmp/my%20ws/%C3%A9/"), "/tmp/my ws/é");
  EXPECT_TRUE(ProjectPath::isURLText("file:///tmp/ws/"));
  EXPECT_FALSE(ProjectPath::isURLText("file:///tmp/my ws/"));
  EXPECT_FALSE(ProjectPath::isURLText(""));
}

}  // namespace
}  // namespace nimbrook::projects
