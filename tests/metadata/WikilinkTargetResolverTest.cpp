// SPDX-License-Identifier: MIT
#include "metadata/WikilinkTargetResolver.hpp"

#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/MetadataPaths.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::metadata {
namespace {

using testing::TempDir;

// A target resolved the plain way: every candidate path built in full,
// each existence test walking up from the candidate to the deepest folder
// whose listing the walk recorded, the file system asked where that does not
// decide.
class PlainResolution {
 public:
  // A null tree means every existence test goes straight to the file system.
  PlainResolution(std::string root, std::shared_ptr<const WikilinkTargetResolver::KnownTree> tree)
      : m_root(std::move(root)), m_tree(std::move(tree)) {}

  // A target with neither a slash nor a dot after normalizing gets no explicit path. A relative
  // target is tried from the linking file's folder first and then from the root. The first
  // candidate that lies at or below the root and exists is returned, so the order of bases and
  // then of candidates decides which file wins.
  std::optional<std::string> explicitPath(std::string_view target, std::string_view linkingFile) {
    const std::string normalized = WikilinkTargetResolver::normalizedTarget(target);
    // For example, "note" returns nothing here, while "b/note" and "v1.2" go on to candidates.
    if (normalized.empty() || normalized.find_first_of("/.") == std::string::npos) {
      return std::nullopt;
    }
    std::vector<std::string> bases;
    if (normalized.starts_with('/')) {
      bases.push_back(platform::standardizedPath(normalized));
    } else {
      bases.push_back(platform::standardizedPath(platform::childPath(parentFolder(linkingFile), normalized)));
      bases.push_back(platform::standardizedPath(platform::childPath(m_root, normalized)));
    }
    for (const std::string& base : bases) {
      for (const std::string& candidate : MarkdownMetadataParser::linkCandidates(base)) {
        // The root check comes first, so `&&` skips `exists` for candidates outside the root, such
        // as those of "/etc/passwd". Those candidates never set `consultedFileSystem`.
        if (platform::isAtOrBelow(candidate, m_root) && exists(candidate)) {
          return candidate;
        }
      }
    }
    return std::nullopt;
  }

  // This is set only when the tree cannot decide. The test compares it with the resolver's own
  // flag, so both must ask the disk in exactly the same cases.
  bool consultedFileSystem = false;

 private:
  // A path named in the tree exists. Otherwise the walk climbs to the nearest listed parent
  // folder. If the entry at that level is uncertain or recorded, the disk decides. If it is not
  // recorded, the path is absent. For example, "a/b/hidden.md" sits in the listed folder "a/b" but
  // is not recorded, so the result is false even though the file is on disk. For
  // "a/unlisted/y.md", the listed folder "a" records "a/unlisted", so the disk decides.
  bool exists(const std::string& path) {
    if (m_tree) {
      if (m_tree->existing.contains(path)) {
        return true;
      }
      std::string entry = path;
      // The walk stops at the root's length and never looks above the root. Every caller has
      // already checked that the path lies at or below it.
      while (entry.size() > m_root.size()) {
        const std::string folder(parentFolder(entry));
        if (m_tree->listedFolders.contains(folder)) {
          if (m_tree->uncertain.contains(entry)) {
            break;
          }
          if (!m_tree->existing.contains(entry)) {
            return false;
          }
          break;
        }
        entry = folder;
      }
    }
    // `statFollow` follows symlinks, so a link to an existing file counts as existing.
    consultedFileSystem = true;
    return platform::statFollow(path).hasValue();
  }

  std::string m_root;
  std::shared_ptr<const WikilinkTargetResolver::KnownTree> m_tree;
};

// The resolver must match the plain walk on every target, from three linking folders, with the
// tree and without it. It must match both the path it returns and whether it asked the disk.
TEST(WikilinkTargetResolver, ExplicitTargetsResolveAsThePlainCandidatesDo) {
  TempDir workspace{"nimbrook-resolver"};
  const std::string root = workspace.path();
  for (const char* file : {"a/b/note.md", "a/b/data.json", "a/c/deep/x.md", "a/unlisted/y.md", "a/unlisted/sub/z.md",
                           "a/odd/w.md", "top.md", "a/b/dot.", "a/b/v1.2", "a/b/v1.2.md"}) {
    workspace.writeFile(file, "x");
  }
  // The walk as the tree tells it, unlike the disk in places: "a/b/hidden.md"
  // exists on disk only (its folder's listing decides: it does not), the
  // folder "a/unlisted" was never listed (the disk decides below it), and
  // "a/odd/w.md" is of uncertain kind (the disk decides).
  workspace.writeFile("a/b/hidden.md", "x");
  auto tree = std::make_shared<WikilinkTargetResolver::KnownTree>();
  for (const char* entry : {"a", "a/b", "a/b/note.md", "a/b/data.json", "a/c", "a/c/deep", "a/c/deep/x.md",
                            "a/unlisted", "a/odd", "top.md", "a/b/dot.", "a/b/v1.2", "a/b/v1.2.md"}) {
    tree->existing.insert(workspace.join(entry));
  }
  for (const char* folder : {"", "a", "a/b", "a/c", "a/c/deep", "a/odd"}) {
    // The root itself is listed, so entries directly below it, such as "top.md", are decided by
    // the tree.
    tree->listedFolders.insert(*folder == '\0' ? root : workspace.join(folder));
  }
  // The file exists in both the tree and the listing of "a/odd", yet its uncertain kind sends the
  // test to the disk.
  tree->uncertain.insert(workspace.join("a/odd/w.md"));

  const std::vector<std::string> targets = {"b/note",
                                            "b/note.md",
                                            "./b/note",
                                            "../a/b/note",
                                            "a/b/note",
                                            "a/b/data.json",
                                            "a/b/data",
                                            "a/b/hidden",
                                            "b/hidden",
                                            "c/deep/x",
                                            "a/c/deep/x",
                                            "a/c/deep",
                                            "c/missing/x",
                                            "a/missing/deep/x",
                                            "unlisted/y",
                                            "a/unlisted/y",
                                            "a/unlisted/sub/z",
                                            "a/unlisted/none",
                                            "a/odd/w",
                                            "odd/w.md",
                                            "../top",
                                            "../../top",
                                            "/top",
                                            "top.md",
                                            "..",
                                            "../..",
                                            ".",
                                            "a/b/dot.",
                                            "a/b/v1.2",
                                            "a/b",
                                            " b/note |x",
                                            "b/note#Section",
                                            "/etc/passwd",
                                            "../../../outside",
                                            "a//b/./note"};
  // Without a tree, every candidate inside the root is tested on disk. The flag then shows whether
  // any such candidate was reached at all.
  for (const bool withTree : {true, false}) {
    const auto known = withTree ? std::shared_ptr<const WikilinkTargetResolver::KnownTree>(tree) : nullptr;
    for (const std::string& linking : {workspace.join("a/x.md"), workspace.join("a/b/x.md"), workspace.join("x.md")}) {
      for (const std::string& target : targets) {
        // A new resolver and a new plain walk are built for each case, so each flag reflects this
        // one target only.
        const WikilinkTargetResolver resolver(root, known);
        PlainResolution plain(root, known);
        // The resolver is given the normalized target, while the plain walk normalizes it itself.
        // Both therefore start from the same text, such as " b/note |x" or "b/note#Section".
        EXPECT_EQ(resolver.pathForExplicitTarget(WikilinkTargetResolver::normalizedTarget(target), linking),
                  plain.explicitPath(target, linking))
            << target << " from " << linking << (withTree ? " with the tree" : "");
        EXPECT_EQ(resolver.consultedFileSystem(), plain.consultedFileSystem)
            << target << " from " << linking << (withTree ? " with the tree" : "");
      }
    }
  }
}

TEST(WikilinkTargetResolver, StemsAreThoseOfMarkdownFilesInAnyCase) {
  TempDir workspace{"nimbrook-stems"};
  const std::string root = workspace.path();
  // A Kelvin sign lowercases to "k": "mar\u212Adown" is a Markdown extension.
  for (const char* file : {"a/Upper.MD", "a/Long.MarkDown", "a/x.mdx", "a/y.txt", "a/z.md.bak", "a/.md",
                           "a/w.mar\u212Adown", "b/upper.md", "a/v.m\u00F0"}) {
    workspace.writeFile(file, "x");
  }
  auto tree = std::make_shared<WikilinkTargetResolver::KnownTree>();
  for (const char* entry : {"a", "b", "a/Upper.MD", "a/Long.MarkDown", "a/x.mdx", "a/y.txt", "a/z.md.bak", "a/.md",
                            "a/w.mar\u212Adown", "b/upper.md", "a/v.m\u00F0"}) {
    tree->existing.insert(workspace.join(entry));
  }
  struct Case {
    const char* stem;
    std::optional<std::string> path;
  };
  // "upper" is expected to give "a/Upper.MD" rather than "b/upper.md", although both share the
  // stem. The file ".md" is not reached by the empty stem, and "z.md" names no file because
  // "z.md.bak" is not Markdown.
  const Case cases[] = {
      {"upper", workspace.join("a/Upper.MD")},
      {"LONG", workspace.join("a/Long.MarkDown")},
      {"x", std::nullopt},
      {"y", std::nullopt},
      {"z.md", std::nullopt},
      {"", std::nullopt},
      {"w", workspace.join("a/w.mar\u212Adown")},
      {"v", std::nullopt},
  };
  // The answers must be the same whether the tree or the disk supplies the listing.
  for (const bool withTree : {true, false}) {
    const WikilinkTargetResolver resolver(root, withTree ? tree : nullptr);
    for (const Case& c : cases) {
      EXPECT_EQ(resolver.pathForStem(c.stem), c.path) << c.stem << (withTree ? " with the tree" : "");
    }
  }
}

}  // namespace
}  // namespace nimbrook::metadata
