// SPDX-License-Identifier: MIT
#include "state/WorkspaceFolderExclusion.hpp"

#include "platform/Regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrook::state {
namespace {

namespace Exclusion = WorkspaceFolderExclusion;

// normalized trims surrounding white space, including U+2029, and a single trailing slash; it
// rejects anything that is not a plain relative path, so an empty segment, a "." or ".." segment,
// a leading slash, a wildcard, a backslash or a NUL gives nullopt.
TEST(WorkspaceFolderExclusionTest, NormalizedFolders) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"docs/", "docs"},
      {"  docs  ", "docs"},
      {" docs/notes/ ", "docs/notes"},
      {"My Docs", "My Docs"},
      {"\tdocs\u2029", "docs"},
      {"docs//", std::nullopt},
      {"docs//notes", std::nullopt},
      {"docs/./x", std::nullopt},
      {"./docs", std::nullopt},
      {"docs/../x", std::nullopt},
      {"..", std::nullopt},
      {"/docs", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a?b", std::nullopt},
      {"a*b", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& [text, folder] : rows) {
    EXPECT_EQ(Exclusion::normalized(text), folder) << "[" << text << "]";
  }
}

// The pattern is anchored with \A and \z and made case-sensitive with (?-i:); it matches a path
// that starts neither with a slash nor with the folder plus a slash, escapes regex characters such
// as "." and "/", and ends with a comment holding the folder in encoded form.
TEST(WorkspaceFolderExclusionTest, PatternText) {
  EXPECT_EQ(Exclusion::pattern("docs"), R"(\A(?-i:(?!/)(?!docs/)[\s\S]*)\z(?#nimbrook-folder:ZG9jcw==))");
  EXPECT_EQ(Exclusion::pattern("docs/notes"),
            R"(\A(?-i:(?!/)(?!docs\/notes/)[\s\S]*)\z(?#nimbrook-folder:ZG9jcy9ub3Rlcw==))");
  EXPECT_EQ(Exclusion::pattern("docs.old"), R"(\A(?-i:(?!/)(?!docs\.old/)[\s\S]*)\z(?#nimbrook-folder:ZG9jcy5vbGQ=))");
}

// A match means the path is outside the folder: paths inside it at any depth fail to match, while
// a different case, a sibling name sharing the prefix, and a name containing a newline (through
// [\s\S]) all match, and the (?!/) guard keeps absolute paths from matching.
TEST(WorkspaceFolderExclusionTest, PatternMatchesPathsOutsideTheFolder) {
  auto regex = platform::Regex::compile(Exclusion::pattern("My (Docs)+"));
  ASSERT_TRUE(regex.hasValue()) << regex.error().message;
  const std::pair<const char*, bool> rows[] = {
      {"My (Docs)+/a.md", false}, {"My (Docs)+/sub/b.md", false}, {"my (docs)+/a.md", true}, {"My (Docs)+.md", true},
      {"Other/a.md", true},       {"/My (Docs)+/a.md", false},    {"a\nb.md", true},
  };
  for (const auto& [path, outside] : rows) {
    auto matched = regex->test(path);
    ASSERT_TRUE(matched.hasValue());
    EXPECT_EQ(*matched, outside) << path;
  }
}

// folder recovers the exact folder text from a pattern, including non-ASCII characters and regex
// metacharacters.
TEST(WorkspaceFolderExclusionTest, FolderFromPatternRoundTrips) {
  for (const char* folder : {"docs", "docs/notes", "My Docs", "caf\u00e9/[x]-#1", "a.b/c^d$e|f{1}"}) {
    EXPECT_EQ(Exclusion::folder(Exclusion::pattern(folder)), folder) << folder;
  }
}

// folder accepts only text identical to what pattern would produce for a normalised folder, so
// trailing text, a swapped encoded name, missing padding, a space, a foreign pattern, or a name
// that normalized rejects all give nullopt.
TEST(WorkspaceFolderExclusionTest, FolderFromAnythingElseIsNothing) {
  const std::string docsNotes = Exclusion::pattern("docs/notes");
  const std::string other = Exclusion::pattern("other");
  // The Base64 of another folder with the rest of the docs/notes pattern.
  const std::string swapped = docsNotes.substr(0, docsNotes.rfind(':') + 1) + other.substr(other.rfind(':') + 1);
  const std::string rows[] = {
      docsNotes + " ",
      docsNotes + ")",
      swapped,
      R"(\A(?-i:(?!/)(?!docs\//)[\s\S]*)\z(?#nimbrook-folder:ZG9jcy8=))",  // built by hand for "docs/"
      R"(\A(?-i:(?!/)(?!docs/)[\s\S]*)\z(?#nimbrook-folder:ZG9jcw))",      // padding missing
      R"(\A(?-i:(?!/)(?!docs/)[\s\S]*)\z(?#nimbrook-folder: ZG9jcw==))",   // white space
      R"(^(?!docs/).*$)",
      "",
      ")",
      "(?#nimbrook-folder:)",
      R"(\A(?-i:(?!/)(?!\/x/)[\s\S]*)\z(?#nimbrook-folder:L3g=))",  // "/x" is not normalised
  };
  for (const std::string& text : rows) {
    EXPECT_EQ(Exclusion::folder(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace nimbrook::state
