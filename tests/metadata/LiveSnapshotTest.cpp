// SPDX-License-Identifier: MIT
#include "metadata/LiveSnapshot.hpp"

#include "metadata/ParseCache.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace nimbrook::metadata {
namespace {

namespace engine = LiveSnapshot;
using testing::TempDir;

constexpr platform::Date kNow{800'000'000};

struct FileStamp {
  ino_t inode = 0;
  timespec modified{};
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return FileStamp{status.st_ino, status.st_mtim};
}

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void setModificationTime(const std::string& path, int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every case runs twice: as a command builds its snapshots, and as a server
// does, keeping snapshots between calls. A kept snapshot must never show
// what building it again would not.
class LiveSnapshotTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { engine::keepSnapshotsWarm(GetParam()); }
  void TearDown() override { engine::keepSnapshotsWarm(false); }

  MetadataIndexQuerySnapshot snapshot(std::optional<std::set<std::string>> candidates = std::nullopt) {
    return engine::liveSnapshot(m_workspace.path(), m_cache, kNow, std::move(candidates));
  }
  engine::GraphSnapshot graph(engine::SnapshotContent content = {}) {
    return engine::liveGraphSnapshot(m_workspace.path(), m_cache, kNow, content);
  }

  std::vector<std::string> paths(const MetadataIndexQuerySnapshot& built) const {
    std::vector<std::string> relative;
    for (const auto& entry : built.entries) {
      relative.push_back(entry.path.substr(m_workspace.path().size() + 1));
    }
    return relative;
  }

  // Marks the cached record of `relative` so that a reuse shows in the next snapshot.
  void markCachedRecord(const std::string& relative, std::optional<bool> contextOnly = false) {
    auto cache = ParseCache::load(*m_cache);
    ASSERT_TRUE(cache.has_value());
    auto& record = cache->records.at(m_workspace.join(relative));
    record.entry.frontmatter.insert_or_assign("cached", FrontmatterValue::boolean(true));
    record.contextOnly = contextOnly;
    ParseCache::save(*cache, *m_cache);
  }

  static bool isMarked(const MetadataIndexEntry& entry) { return entry.frontmatter.contains("cached"); }

  const MetadataIndexEntry& entryOf(const MetadataIndexQuerySnapshot& built, const std::string& relative) {
    for (const auto& entry : built.entries) {
      if (entry.path == m_workspace.join(relative)) {
        return entry;
      }
    }
    static const MetadataIndexEntry missing;
    ADD_FAILURE() << relative << " is not in the snapshot";
    return missing;
  }

  TempDir m_workspace{"nimbrook-ws"};
  TempDir m_data{"nimbrook-data"};
  std::optional<std::string> m_cache = ParseCache::cacheURL(m_workspace.path(), m_data.path());
};

TEST_P(LiveSnapshotTest, EmptyWorkspaceWritesNoCache) {
  const auto built = snapshot();
  EXPECT_TRUE(built.entries.empty());
  EXPECT_EQ(built.workspaceRoot, m_workspace.path());
  EXPECT_EQ(built.builtAt, kNow);
  EXPECT_FALSE(stampOf(*m_cache).has_value());
}

TEST_P(LiveSnapshotTest, SecondRunReusesTheCacheAndLeavesItUntouched) {
  m_workspace.writeFile("a.md", "---\nstatus: open\n---\n#tag [[b]]\n");
  m_workspace.writeFile("b.md", "text\n");
  const auto first = snapshot();
  ASSERT_EQ(paths(first), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_EQ(first.linkGraph.reverseByPath.at(m_workspace.join("b.md")),
            std::vector<std::string>{m_workspace.join("a.md")});

  const auto cacheFile = ParseCache::load(*m_cache);
  ASSERT_TRUE(cacheFile.has_value());
  EXPECT_EQ(cacheFile->records.size(), 2u);
  EXPECT_EQ(cacheFile->records.at(m_workspace.join("a.md")).contextOnly, std::optional<bool>(false));
  EXPECT_EQ(cacheFile->records.at(m_workspace.join("a.md")).typedLinks,
            (std::vector<MarkdownOutboundLink>{{MarkdownLinkKind::wikilink, "b", m_workspace.join("b.md")}}));
  struct stat status {};
  ASSERT_EQ(::stat(m_cache->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  EXPECT_EQ(snapshot().entries, first.entries);
  markCachedRecord("a.md");
  const auto stamp = stampOf(*m_cache);
  const auto second = snapshot();
  EXPECT_TRUE(isMarked(entryOf(second, "a.md")));
  EXPECT_EQ(stampOf(*m_cache), stamp);
}

TEST_P(LiveSnapshotTest, SnapshotWithoutLinksLosesNoLinksFromTheCache) {
  m_workspace.writeFile("a.md", "[[b]] [c](c.md)\n");
  m_workspace.writeFile("b.md", "[[a]]\n");
  m_workspace.writeFile("c.md", "x\n");
  const auto full = snapshot();
  const auto withLinks = ParseCache::load(*m_cache);
  ASSERT_TRUE(withLinks.has_value());

  // A changed file makes a snapshot that reads no links rewrite the cache;
  // the records it reused unread must keep theirs.
  m_workspace.writeFile("c.md", "changed [[b]]\n");
  engine::SnapshotContent content;
  content.outboundLinks = false;
  const auto linkless = engine::liveSnapshot(m_workspace.path(), m_cache, kNow, std::nullopt, content);
  ASSERT_EQ(paths(linkless), (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  for (const auto& entry : linkless.entries) {
    EXPECT_TRUE(entry.outboundLinks.empty()) << entry.path;
  }
  EXPECT_TRUE(linkless.linkGraph.outboundByPath.empty());

  const auto rewritten = ParseCache::load(*m_cache);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->records.at(m_workspace.join("a.md")), withLinks->records.at(m_workspace.join("a.md")));
  EXPECT_EQ(rewritten->records.at(m_workspace.join("b.md")), withLinks->records.at(m_workspace.join("b.md")));
  EXPECT_EQ(rewritten->records.at(m_workspace.join("c.md")).entry.outboundLinks,
            std::vector<std::string>{m_workspace.join("b.md")});
  const auto after = snapshot();
  EXPECT_EQ(entryOf(after, "a.md").outboundLinks, entryOf(full, "a.md").outboundLinks);
}

// The cache is written in snapshot order and that order is only checked on
// the next run; a cache in any other order must still give sorted entries.
TEST_P(LiveSnapshotTest, EntriesAreSortedWhateverTheCacheOrder) {
  for (const char* name : {"b.md", "A.md", "c.md", "a b.md", "Ä.md"}) {
    m_workspace.writeFile(name, "x\n");
  }
  const std::vector<std::string> expected = paths(snapshot());
  EXPECT_EQ(paths(snapshot()), expected);
  // The snapshot writes its records in its order, and says so.
  EXPECT_EQ(ParseCache::StoredFile::open(*m_cache)->snapshotOrder(), platform::localizedCaseInsensitiveOrderName());

  const auto cache = ParseCache::load(*m_cache);
  ASSERT_TRUE(cache.has_value());
  std::vector<std::pair<std::string_view, const ParseCache::Record*>> records;
  for (const auto& [key, record] : cache->records) {
    records.emplace_back(key, &record);
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ParseCache::save(m_workspace.path(), records, *m_cache, cache->linkTree);
  EXPECT_EQ(ParseCache::StoredFile::open(*m_cache)->snapshotOrder(), "");
  const auto stamp = stampOf(*m_cache);
  EXPECT_EQ(paths(snapshot()), expected);
  EXPECT_EQ(stampOf(*m_cache), stamp);  // nothing changed: the cache is not rewritten

  // A cache of an earlier layout (a JSON document) counts as absent: it is
  // replaced by one of this layout, with the same records.
  std::ofstream(*m_cache, std::ios::trunc)
      << R"({"parserVersion":"053-v1","revision":3,"workspaceRoot":")" << m_workspace.path() << R"(","records":{}})";
  EXPECT_EQ(paths(snapshot()), expected);
  const auto rewritten = ParseCache::load(*m_cache);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->records, cache->records);
  const auto again = stampOf(*m_cache);
  EXPECT_EQ(paths(snapshot()), expected);
  EXPECT_EQ(stampOf(*m_cache), again);
}

// A record stands for its file only while the file shows the stamp it was
// made from: any change of the file (its bytes, its times, even a time put
// back as it was, or the file replaced by another) makes it parsed again,
// and an edit that keeps the size and puts the modification time back is
// seen.
TEST_P(LiveSnapshotTest, ARecordIsReusedOnlyWhileItsFileShowsTheSameStamp) {
  const struct {
    const char* name;
    std::function<void(const std::string& file)> change;
    bool reused;
    const char* status;
  } cases[] = {
      {"nothing", [](const std::string&) {}, true, "open"},
      {"the modification time set to what it was",
       [](const std::string& file) { setModificationTime(file, 1'700'000'000, 100'000'000); }, false, "open"},
      {"a same-size edit, the modification time put back",
       [](const std::string& file) {
         std::ofstream(file) << "---\nstatus: shut\n---\n";
         setModificationTime(file, 1'700'000'000, 100'000'000);
       },
       false, "shut"},
      {"replaced by a copy with the same size and times",
       [](const std::string& file) {
         const std::string copy = file + ".copy";
         std::ofstream(copy) << "---\nstatus: shut\n---\n";
         setModificationTime(copy, 1'700'000'000, 100'000'000);
         ASSERT_EQ(::rename(copy.c_str(), file.c_str()), 0);
       },
       false, "shut"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::string file = m_workspace.writeFile("a.md", "---\nstatus: open\n---\n");
    setModificationTime(file, 1'700'000'000, 100'000'000);
    snapshot();
    markCachedRecord("a.md");
    item.change(file);
    const auto built = snapshot();
    EXPECT_EQ(isMarked(built.entries.at(0)), item.reused);
    EXPECT_EQ(built.entries.at(0).frontmatter.at("status"), FrontmatterValue::string(item.status));
  }
}

TEST_P(LiveSnapshotTest, DeletedFileLeavesSnapshotAndCache) {
  m_workspace.writeFile("a.md", "a");
  const std::string gone = m_workspace.writeFile("b.md", "b");
  snapshot();
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"a.md"});
  EXPECT_EQ(ParseCache::load(*m_cache)->records.size(), 1u);
}

// Beside a large cache, a few changed files are parsed again by each run
// rather than the cache rewritten for them; the answers stay those of a
// fresh snapshot, and the cache is written once the changes add up or links
// are resolved again.
TEST_P(LiveSnapshotTest, AFewChangesLeaveALargeCacheAsItIs) {
  for (int note = 0; note < 1100; ++note) {
    m_workspace.writeFile("n" + std::to_string(note) + ".md",
                          "---\nstatus: open\n---\n[[n" + std::to_string(note + 1) + "]]\n");
  }
  snapshot();
  const auto written = stampOf(*m_cache);
  ASSERT_TRUE(written.has_value());
  const auto fresh = [&] { return engine::liveSnapshot(m_workspace.path(), std::nullopt, kNow); };

  m_workspace.writeFile("added.md", "---\nstatus: done\n---\n");
  m_workspace.writeFile("n5.md", "---\nstatus: done, and longer\n---\n");
  ASSERT_EQ(::unlink(m_workspace.join("n7.md").c_str()), 0);
  engine::SnapshotContent noLinks;
  noLinks.outboundLinks = false;
  for (int run = 0; run < 2; ++run) {
    const auto built = engine::liveSnapshot(m_workspace.path(), m_cache, kNow, std::nullopt, noLinks);
    auto expected = fresh();
    for (auto& entry : expected.entries) {
      entry.outboundLinks.clear();
    }
    EXPECT_EQ(built.entries, expected.entries);
    EXPECT_EQ(stampOf(*m_cache), written);
  }
  // A snapshot with links resolves the kept ones again: that is written.
  EXPECT_EQ(snapshot().entries, fresh().entries);
  const auto relinked = stampOf(*m_cache);
  EXPECT_NE(relinked, written);
  EXPECT_EQ(ParseCache::load(*m_cache)->records.size(), 1100u);

  // Many new files are written at once.
  for (int note = 0; note < 70; ++note) {
    m_workspace.writeFile("new" + std::to_string(note) + ".md", "x\n");
  }
  EXPECT_EQ(engine::liveSnapshot(m_workspace.path(), m_cache, kNow, std::nullopt, noLinks).entries.size(), 1170u);
  EXPECT_NE(stampOf(*m_cache), relinked);
  EXPECT_EQ(ParseCache::load(*m_cache)->records.size(), 1170u);
}

TEST_P(LiveSnapshotTest, WalkListsMarkdownFilesOnly) {
  for (const char* name : {"UPPER.MD", "plain.md", ".hidden.md", ".notes/inner.md", "deep/a/b/c.md", "x.markdown",
                           "x.txt", ".git/a.md", "deep/.hg/b.md", "deep/a/.svn/c.md", ".gitignore/keep.md"}) {
    m_workspace.writeFile(name, "x");
  }
  ASSERT_EQ(::symlink(m_workspace.join("plain.md").c_str(), m_workspace.join("link.md").c_str()), 0);
  ASSERT_EQ(::symlink(m_workspace.path().c_str(), m_workspace.join("deep/loop").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", m_workspace.join("dangling.md").c_str()), 0);
  EXPECT_EQ(paths(snapshot()), (std::vector<std::string>{".gitignore/keep.md", ".hidden.md", ".notes/inner.md",
                                                         "deep/a/b/c.md", "plain.md", "UPPER.MD"}));
}

TEST_P(LiveSnapshotTest, BadFilesAreLeftOutQuietly) {
  m_workspace.writeFile("good.md", "#ok\n");
  m_workspace.writeFile("binary.md", std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12));
  m_workspace.writeFile("latin1.md", "caf\xE9\n");
  m_workspace.writeFile("huge-line.md", std::string(3'000'000, 'a') + " #end");
  m_workspace.writeFile("unclosed.md", "---\ntitle: x\nno closing fence\n");
  const std::string locked = m_workspace.writeFile("locked/inner.md", "x");
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(m_workspace.join("locked").c_str(), 0), 0);
  const auto built = snapshot();
  ::chmod(m_workspace.join("locked").c_str(), 0700);
  std::vector<std::string> expected = {"good.md", "huge-line.md"};
  if (root) {
    expected.push_back("locked/inner.md");  // permissions do not stop the superuser
  }
  expected.push_back("unclosed.md");
  EXPECT_EQ(paths(built), expected);
  EXPECT_EQ(entryOf(built, "huge-line.md").tags, std::set<std::string>{"end"});
  EXPECT_TRUE(entryOf(built, "unclosed.md").frontmatter.empty());
  EXPECT_EQ(ParseCache::load(*m_cache)->records.size(), expected.size());
}

TEST_P(LiveSnapshotTest, FilesOverTheSizeBoundAreLeftOut) {
  m_workspace.writeFile("small.md", "#ok\n");
  // Sparse, so that the bound costs nothing to set up.
  const std::string big = m_workspace.writeFile("big.md", "---\ntitle: big\n---\n");
  const int descriptor = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const int grown = ::ftruncate(descriptor, off_t{64} * 1024 * 1024 + 1);
  ::close(descriptor);
  ASSERT_EQ(grown, 0);
  EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"small.md"});
  EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"small.md"});
  EXPECT_EQ(ParseCache::load(*m_cache)->records.size(), 1u);
}

TEST_P(LiveSnapshotTest, PathsThatAreNotUTF8AreLeftOut) {
  m_workspace.writeFile("ok.md", "[[inner]] [[loose]]\n");
  m_workspace.writeFile("bad\xFF.md", "x");
  m_workspace.writeFile("caf\xE9/inner.md", "x");  // Latin-1 folder name
  m_workspace.writeFile("deep/\xC3\x28/loose.md", "x");
  const auto built = snapshot();
  EXPECT_EQ(paths(built), std::vector<std::string>{"ok.md"});
  // Wikilinks do not resolve into them either.
  EXPECT_TRUE(entryOf(built, "ok.md").outboundLinks.empty());
  EXPECT_EQ(engine::markdownFiles(m_workspace.path()).size(), 1u);
}

// A file swapped for a symbolic link to a file outside the workspace between
// the walk and the read: the outside file must never be read, and the cache
// must never record it under the inside name.
TEST_P(LiveSnapshotTest, FileSwappedForALinkIsNeverReadNorCached) {
  TempDir outside("nimbrook-outside");
  const std::string secret = outside.writeFile("secret.md", "---\ntitle: OUTSIDE\n---\n#outside\n");
  m_workspace.writeFile("other.md", "---\ntitle: other\n---\n");
  const std::string swap = m_workspace.join("swap.md");
  const std::string nextFile = m_workspace.join("swap.file");
  const std::string nextLink = m_workspace.join("swap.link");
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    for (int round = 0; !stop.load(); ++round) {
      std::ofstream(nextFile) << "---\ntitle: inside " << round << "\n---\n";
      ::rename(nextFile.c_str(), swap.c_str());
      ::symlink(secret.c_str(), nextLink.c_str());
      ::rename(nextLink.c_str(), swap.c_str());
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int builds = 0;
  bool leaked = false;
  while (!leaked && builds < 3000 && std::chrono::steady_clock::now() < deadline) {
    ++builds;
    for (const auto& entry : snapshot().entries) {
      const auto title = entry.frontmatter.find("title");
      if (entry.tags.contains("outside") ||
          (title != entry.frontmatter.end() && title->second == FrontmatterValue::string("OUTSIDE"))) {
        leaked = true;
      }
    }
    std::ifstream cached(*m_cache);
    const std::string text((std::istreambuf_iterator<char>(cached)), std::istreambuf_iterator<char>());
    leaked = leaked || text.find("OUTSIDE") != std::string::npos;
  }
  stop = true;
  flipper.join();
  EXPECT_FALSE(leaked) << "after " << builds << " snapshots";
}

TEST_P(LiveSnapshotTest, GraphSnapshotNeedsTypedLinks) {
  m_workspace.writeFile("a.md", "[[b]]\n");
  m_workspace.writeFile("b.md", "no links\n");
  // Links that lead nowhere show in no field of the entry.
  m_workspace.writeFile("c.md", "[[nowhere]] [gone](gone.md)\n");
  // No typed links at all: a remote address and a bare anchor.
  m_workspace.writeFile("d.md", "[site](https://x.org) [top](#top)\n");
  // With the entries' links, and without them (they are then left undecoded).
  for (const bool entryLinks : {true, false}) {
    SCOPED_TRACE(entryLinks);
    engine::SnapshotContent content;
    content.outboundLinks = entryLinks;
    content.linkGraph = entryLinks;
    std::remove(m_cache->c_str());
    snapshot();
    for (const char* file : {"a.md", "b.md", "c.md", "d.md"}) {
      markCachedRecord(file);
    }
    const auto first = graph(content);
    // The plain snapshot's records keep every typed link: all are reused.
    for (const char* file : {"a.md", "b.md", "c.md", "d.md"}) {
      EXPECT_TRUE(isMarked(entryOf(first.query, file))) << file;
    }
    ASSERT_EQ(first.typedLinksByPath.size(), 4u);
    EXPECT_EQ(first.typedLinksByPath.at(m_workspace.join("a.md")),
              (std::vector<MarkdownOutboundLink>{{MarkdownLinkKind::wikilink, "b", m_workspace.join("b.md")}}));
    EXPECT_TRUE(first.typedLinksByPath.at(m_workspace.join("b.md")).empty());
    EXPECT_EQ(first.typedLinksByPath.at(m_workspace.join("c.md")),
              (std::vector<MarkdownOutboundLink>{{MarkdownLinkKind::wikilink, "nowhere", std::nullopt},
                                                 {MarkdownLinkKind::mdlink, "gone.md", std::nullopt}}));
    EXPECT_TRUE(first.typedLinksByPath.at(m_workspace.join("d.md")).empty());
    EXPECT_EQ(entryOf(first.query, "a.md").outboundLinks.empty(), !entryLinks);
    EXPECT_EQ(first.query.linkGraph.outboundByPath.empty(), !entryLinks);

    markCachedRecord("a.md");
    markCachedRecord("c.md");
    const auto stamp = stampOf(*m_cache);
    const auto second = graph(content);
    EXPECT_TRUE(isMarked(entryOf(second.query, "a.md")));
    EXPECT_TRUE(isMarked(entryOf(second.query, "c.md")));
    EXPECT_EQ(entryOf(second.query, "a.md").outboundLinks.empty(), !entryLinks);
    EXPECT_EQ(second.typedLinksByPath.at(m_workspace.join("a.md")).size(), 1u);
    EXPECT_EQ(second.typedLinksByPath.at(m_workspace.join("c.md")).size(), 2u);
    EXPECT_EQ(stampOf(*m_cache), stamp);
  }
}

// Where a link leads depends on the other files: when files come and go,
// the kept records' links are resolved again (a wikilink by path and by stem,
// a Markdown link, a link to a file that is not Markdown), and no unchanged
// file is parsed again. A snapshot that reads no links leaves them for the
// next one that does.
TEST_P(LiveSnapshotTest, FilesComingAndGoingResolveKeptLinksWithoutParsing) {
  m_workspace.writeFile("a.md", "[[b]] [[sub/c]] [see](d.md) [pic](p.png)\n");
  m_workspace.makeDir("sub");
  snapshot();
  markCachedRecord("a.md");
  const std::string a = m_workspace.join("a.md");
  engine::SnapshotContent noLinks;
  noLinks.outboundLinks = false;
  noLinks.linkGraph = false;
  const struct Step {
    const char* what;
    std::vector<std::string> add;
    std::vector<std::string> remove;
    bool withLinks;
    std::vector<std::string> linked;  // a.md's outbound links, relative
  } steps[] = {
      {"nothing changed", {}, {}, true, {}},
      {"stem target added", {"x/b.md"}, {}, true, {"x/b.md"}},
      {"path target added", {"sub/c.md"}, {}, true, {"sub/c.md", "x/b.md"}},
      {"Markdown link target and picture added", {"d.md", "p.png"}, {}, true, {"d.md", "p.png", "sub/c.md", "x/b.md"}},
      {"renamed, read without links", {"y/b.md"}, {"x/b.md"}, false, {}},
      {"then read with them", {}, {}, true, {"d.md", "p.png", "sub/c.md", "y/b.md"}},
      {"removed", {}, {"y/b.md", "p.png", "d.md"}, true, {"sub/c.md"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const auto& file : step.add) {
      m_workspace.writeFile(file, "x\n");
    }
    for (const auto& file : step.remove) {
      ASSERT_EQ(std::remove(m_workspace.join(file).c_str()), 0);
    }
    const auto built =
        step.withLinks ? snapshot() : engine::liveSnapshot(m_workspace.path(), m_cache, kNow, std::nullopt, noLinks);
    EXPECT_TRUE(isMarked(entryOf(built, "a.md")));
    if (!step.withLinks) {
      continue;
    }
    std::vector<std::string> linked;
    for (const auto& file : step.linked) {
      linked.push_back(m_workspace.join(file));
    }
    EXPECT_EQ(entryOf(built, "a.md").outboundLinks, linked);
    const auto typed = graph().typedLinksByPath.at(a);
    ASSERT_EQ(typed.size(), 4u);
    std::vector<std::string> resolved;
    for (const auto& link : typed) {
      if (link.resolvedPath) {
        resolved.push_back(*link.resolvedPath);
      }
    }
    std::sort(resolved.begin(), resolved.end());
    EXPECT_EQ(resolved, linked);
    if (!step.linked.empty() && step.linked.back().ends_with("b.md")) {
      EXPECT_EQ(built.linkGraph.reverseByPath.at(linked.back()), std::vector<std::string>{a});
    }
  }
}

// A wikilink's stem leads to the file a walk of the workspace meets first
// (folders depth first, names in byte order), hidden ones left out; a
// snapshot finds it from what its own walk saw, as a walk of its own would.
TEST_P(LiveSnapshotTest, StemsLeadToTheFileMetFirst) {
  for (const char* file : {"a-b/x.md", "a/x.md", "a/x/x.md", "c/Y.md", "b/y.markdown", ".h/z.md", "w/.v/z.md"}) {
    m_workspace.writeFile(file, "x\n");
  }
  m_workspace.writeFile("n.md", "[[x]] [[y]] [[z]]\n");
  // In "a", the folder "x" comes before "x.md" and is walked at once.
  const std::vector<std::string> expected = {m_workspace.join("a/x/x.md"), m_workspace.join("b/y.markdown")};
  const auto walked = engine::liveSnapshot(m_workspace.path(), std::nullopt, kNow);
  EXPECT_EQ(entryOf(walked, "n.md").outboundLinks, expected);
  const auto candidate = engine::liveSnapshot(m_workspace.path(), std::nullopt, kNow, std::set<std::string>{"n.md"});
  EXPECT_EQ(entryOf(candidate, "n.md").outboundLinks, expected);
}

TEST_P(LiveSnapshotTest, ContextReaderRecordsAreNeverReused) {
  m_workspace.writeFile("a.md", "x\n");
  snapshot();
  markCachedRecord("a.md", true);
  EXPECT_FALSE(isMarked(snapshot().entries.at(0)));
  EXPECT_EQ(ParseCache::load(*m_cache)->records.at(m_workspace.join("a.md")).contextOnly, std::optional<bool>(false));
}

TEST_P(LiveSnapshotTest, DamagedCachesAreIgnoredAndReplaced) {
  m_workspace.writeFile("a.md", "x\n");
  const std::vector<std::string> damaged = {
      "not json",
      "",
      R"({"parserVersion":"052-v1","workspaceRoot":"/","records":{}})",
      R"({"parserVersion":"053-v1","revision":3,"workspaceRoot":"/","records":{"/x.md":{"entry":{}}}})",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    snapshot();
    auto good = ParseCache::load(*m_cache);
    ASSERT_TRUE(good.has_value());
    std::ofstream(*m_cache, std::ios::trunc) << text;
    EXPECT_FALSE(ParseCache::load(*m_cache).has_value());
    EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"a.md"});
    EXPECT_TRUE(ParseCache::load(*m_cache).has_value());
  }
  // A truncated copy of a valid cache.
  const std::string full = *ParseCache::load(*m_cache)->encoded();
  std::ofstream(*m_cache, std::ios::trunc) << full.substr(0, full.size() / 2);
  EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"a.md"});
  EXPECT_EQ(*ParseCache::load(*m_cache)->encoded(), full);
}

// A record is decoded only when it is reused: one found malformed then (here
// a tag that is not UTF-8, which the writer does not check) makes the cache
// no cache, so every file is parsed and the cache replaced.
TEST_P(LiveSnapshotTest, AMalformedRecordFoundWhenReusedMakesTheCacheNoCache) {
  m_workspace.writeFile("a.md", "---\nstatus: open\n---\n#one\n");
  m_workspace.writeFile("b.md", "---\nstatus: done\n---\n");
  const auto fresh = snapshot();
  for (const bool graphSnapshot : {false, true}) {
    SCOPED_TRACE(graphSnapshot);
    auto cache = ParseCache::load(*m_cache);
    ASSERT_TRUE(cache.has_value());
    auto& record = cache->records.at(m_workspace.join("b.md"));
    record.entry.tags.insert("\xFF");
    record.typedLinks.push_back({MarkdownLinkKind::mdlink, "\xFF", std::nullopt});
    ParseCache::save(*cache, *m_cache);
    if (graphSnapshot) {
      EXPECT_EQ(graph().query.entries, fresh.entries);
    } else {
      EXPECT_EQ(snapshot().entries, fresh.entries);
    }
    EXPECT_EQ(ParseCache::load(*m_cache)->records.at(m_workspace.join("b.md")).entry.tags, std::set<std::string>{});
  }
}

// A record whose bytes were damaged in place (here one byte of a
// frontmatter key or value, a tag or a link target) is never served: its
// file is parsed again, the answer is that of a snapshot without a cache,
// and the cache is written back whole, exactly as it was before the damage.
// Damage in links shows only to a reader of links.
TEST_P(LiveSnapshotTest, ADamagedRecordIsParsedAgainAndTheCacheHealed) {
  m_workspace.writeFile("a.md", "---\nstatus: open\n---\n#plan [[target]]\n");
  m_workspace.writeFile("b.md", "---\nstatus: done\nrelated: \"[[a]]\"\n---\n");
  m_workspace.writeFile("target.md", "x\n");
  const auto fresh = engine::liveGraphSnapshot(m_workspace.path(), std::nullopt, kNow);
  enum class Reader { plain, withoutLinks, graph };
  const struct {
    const char* name;
    std::string text;
    bool inLinks;
  } places[] = {
      {"a frontmatter value", "done", false},
      {"a frontmatter key", "related", false},
      {"a tag", "plan", false},
      {"a link target as written", "target", true},
  };
  for (const auto& place : places) {
    for (const Reader reader : {Reader::plain, Reader::withoutLinks, Reader::graph}) {
      SCOPED_TRACE(std::string(place.name) + ", reader " + std::to_string(static_cast<int>(reader)));
      // Each case starts from a cache written afresh.
      (void)::unlink(m_cache->c_str());
      graph();
      const std::string sound = readAll(*m_cache);
      // The first time the text stands in the part asked for.
      const std::size_t linksAt = [&] {
        uint64_t at = 0;
        for (int byte = 7; byte >= 0; --byte) {
          at = (at << 8) | static_cast<unsigned char>(sound[48 + byte]);
        }
        return static_cast<std::size_t>(at);
      }();
      const std::size_t at = sound.find(place.text, place.inLinks ? linksAt : 0);
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(at < linksAt, !place.inLinks);
      std::string damaged = sound;
      damaged[at + 1] = static_cast<char>(damaged[at + 1] ^ 0x01);
      std::ofstream(*m_cache, std::ios::in | std::ios::out | std::ios::binary)
          .write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
      ASSERT_EQ(readAll(*m_cache), damaged);

      engine::SnapshotContent withoutLinks;
      withoutLinks.outboundLinks = false;
      bool readsTheDamage = !place.inLinks;
      switch (reader) {
      case Reader::plain:
        EXPECT_EQ(snapshot().entries, fresh.query.entries);
        readsTheDamage = true;
        break;
      case Reader::withoutLinks: {
        const auto built = engine::liveSnapshot(m_workspace.path(), m_cache, kNow, std::nullopt, withoutLinks);
        ASSERT_EQ(built.entries.size(), fresh.query.entries.size());
        for (std::size_t index = 0; index < built.entries.size(); ++index) {
          MetadataIndexEntry expected = fresh.query.entries[index];
          expected.outboundLinks.clear();
          EXPECT_EQ(built.entries[index], expected);
        }
        break;
      }
      case Reader::graph: {
        const auto built = graph();
        EXPECT_EQ(built.query.entries, fresh.query.entries);
        EXPECT_EQ(built.typedLinksByPath, fresh.typedLinksByPath);
        readsTheDamage = true;
        break;
      }
      }
      EXPECT_EQ(readAll(*m_cache), readsTheDamage ? sound : damaged);
    }
  }
}

TEST_P(LiveSnapshotTest, UnwritableCacheDoesNotFailTheSnapshot) {
  m_workspace.writeFile("a.md", "x\n");
  m_data.makeDir(m_cache->substr(m_data.path().size() + 1));  // a folder where the file belongs
  EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"a.md"});
  EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"a.md"});
}

TEST_P(LiveSnapshotTest, NoCacheLocationMeansNoCacheFile) {
  m_workspace.writeFile("a.md", "x\n");
  m_cache.reset();
  EXPECT_EQ(paths(snapshot()), std::vector<std::string>{"a.md"});
  EXPECT_FALSE(stampOf(m_data.join("cli-cache")).has_value());
}

TEST_P(LiveSnapshotTest, CandidatesPassTheProjectPathCheck) {
  m_cache.reset();
  m_workspace.writeFile("a.md", "x");
  m_workspace.writeFile("long.markdown", "x");
  m_workspace.writeFile(".git/inside.md", "x");
  m_workspace.writeFile("note.txt", "x");
  TempDir outside("nimbrook-outside");
  outside.writeFile("secret.md", "x");
  ASSERT_EQ(::symlink(outside.join("secret.md").c_str(), m_workspace.join("escape.md").c_str()), 0);
  EXPECT_TRUE(snapshot(std::set<std::string>{}).entries.empty());
  EXPECT_EQ(paths(snapshot(std::set<std::string>{"./a.md", "a.md", "long.markdown", ".git/inside.md", "note.txt",
                                                 "missing.md", "../a.md", "escape.md"})),
            (std::vector<std::string>{".git/inside.md", "a.md", "long.markdown"}));
}

TEST_P(LiveSnapshotTest, LinksResolveAgainstWhatExists) {
  m_workspace.writeFile("notes/target.md", "x");
  m_workspace.writeFile("notes/data.csv", "x");
  m_workspace.writeFile(".git/inside.md", "x");
  m_workspace.makeDir("notes/folder");
  ASSERT_EQ(::symlink(m_workspace.join("notes/target.md").c_str(), m_workspace.join("notes/alias.md").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", m_workspace.join("notes/dangling.md").c_str()), 0);
  m_workspace.writeFile("notes/a.md", "[a](target) [b](data.csv) [c](folder) [d](alias.md) [e](dangling.md) "
                                      "[f](missing.md) [g](../.git/inside.md) [h](sub/none.md) [[notes/target]] "
                                      "[[target]] [[missing/x]]\n");
  const auto built = snapshot();
  EXPECT_EQ(entryOf(built, "notes/a.md").outboundLinks,
            (std::vector<std::string>{m_workspace.join(".git/inside.md"), m_workspace.join("notes/alias.md"),
                                      m_workspace.join("notes/data.csv"), m_workspace.join("notes/folder"),
                                      m_workspace.join("notes/target.md")}));
}

TEST_P(LiveSnapshotTest, EntriesSortCaseInsensitively) {
  for (const char* name : {"b.md", "A.md", "c.md", "a2.md"}) {
    m_workspace.writeFile(name, "x");
  }
  EXPECT_EQ(paths(snapshot()), (std::vector<std::string>{"A.md", "a2.md", "b.md", "c.md"}));
}

// A workspace whose folder was moved away, or has a file in its place, is
// gone: never an empty snapshot, nor one kept from before it left, and the
// cache is left as it was. Back, it answers as before; a folder that is there
// and empty is an empty workspace.
TEST_P(LiveSnapshotTest, ARootThatCannotBeListedIsAWorkspaceGoneNeverAnEmptyOne) {
  m_workspace.writeFile("a.md", "---\nstatus: done\n---\n[b](b.md)\n");
  m_workspace.writeFile("b.md", "b\n");
  const std::string root = m_workspace.path();
  const std::vector<std::string> there = paths(snapshot());
  ASSERT_EQ(there, (std::vector<std::string>{"a.md", "b.md"}));
  const auto typedLinks = graph().typedLinksByPath;
  engine::sharedLiveSnapshot(root, m_cache, kNow);
  const auto cacheBefore = stampOf(*m_cache);
  ASSERT_TRUE(cacheBefore.has_value());

  const std::string away = root + ".away";
  ASSERT_EQ(std::rename(root.c_str(), away.c_str()), 0);
  for (const bool fileInItsPlace : {false, true}) {
    if (fileInItsPlace) {
      std::ofstream(root) << "not a folder\n";
    }
    EXPECT_THROW(snapshot(), state::WorkspaceUnavailableError) << fileInItsPlace;
    EXPECT_THROW(graph(), state::WorkspaceUnavailableError) << fileInItsPlace;
    EXPECT_THROW(engine::sharedLiveSnapshot(root, m_cache, kNow), state::WorkspaceUnavailableError) << fileInItsPlace;
    EXPECT_THROW(engine::sharedLiveGraphSnapshot(root, std::nullopt, kNow), state::WorkspaceUnavailableError)
        << fileInItsPlace;
    EXPECT_THROW(engine::markdownFiles(root), state::WorkspaceUnavailableError) << fileInItsPlace;
  }
  EXPECT_EQ(stampOf(*m_cache), cacheBefore);
  ASSERT_EQ(std::remove(root.c_str()), 0);
  ASSERT_EQ(std::rename(away.c_str(), root.c_str()), 0);
  EXPECT_EQ(paths(snapshot()), there);
  EXPECT_EQ(graph().typedLinksByPath, typedLinks);

  const TempDir empty("nimbrook-empty");
  EXPECT_TRUE(engine::liveSnapshot(empty.path(), m_cache, kNow).entries.empty());
  EXPECT_TRUE(engine::markdownFiles(empty.path()).empty());
}

TEST_P(LiveSnapshotTest, ValidatesRelativeTargets) {
  m_workspace.writeFile("dir/a.md", "x");
  TempDir parent("nimbrook-target");
  const std::string root = parent.makeDir("w");
  parent.writeFile("w/dir/a.md", "x");
  parent.writeFile("w2/b.md", "x");
  EXPECT_EQ(engine::validatedRelativeTarget("dir/a.md", root), "dir/a.md");
  EXPECT_EQ(engine::validatedRelativeTarget(root + "/dir/a.md", root), "dir/a.md");
  EXPECT_EQ(engine::validatedRelativeTarget("./dir/../dir/a.md", root), "dir/a.md");
  EXPECT_EQ(engine::validatedRelativeTarget(".", root), root);
  const struct {
    std::string target;
    std::string message;
  } failures[] = {
      {"../w2/b.md", "Path '../w2/b.md' is outside the workspace."},
      {parent.join("w2/b.md"), "Path '" + parent.join("w2/b.md") + "' is outside the workspace."},
      {"dir/missing.md", "Path 'dir/missing.md' does not exist in the workspace."},
  };
  for (const auto& failure : failures) {
    try {
      engine::validatedRelativeTarget(failure.target, root);
      ADD_FAILURE() << failure.target;
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.code, state::ExitCode::usage);
      EXPECT_EQ(error.message, failure.message);
      EXPECT_FALSE(error.semanticCode.has_value());
    }
  }
}

// A workspace changed between two snapshots of a server that keeps them: every
// change shows as it does in a snapshot built from scratch. Without a cache
// file, a file rewritten to the same size with its modification time put
// back still counts as changed.
TEST_P(LiveSnapshotTest, KeptSnapshotsSeeEveryChange) {
  const struct {
    const char* name;
    std::function<void(TempDir&)> change;
  } changes[] = {
      {"grown file", [](TempDir& ws) { ws.writeFile("a.md", "---\nstatus: done\n---\n[[b]] [[c]]\n"); }},
      {"same size, time put back",
       [](TempDir& ws) {
         struct stat before {};
         ASSERT_EQ(::stat(ws.join("a.md").c_str(), &before), 0);
         ws.writeFile("a.md", "---\nstatus: shut\n---\n[[b]]\n");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, ws.join("a.md").c_str(), times, 0), 0);
       }},
      {"new file", [](TempDir& ws) { ws.writeFile("sub/c.md", "[[a]]\n"); }},
      {"removed file", [](TempDir& ws) { ASSERT_EQ(::unlink(ws.join("b.md").c_str()), 0); }},
      {"new folder a link names", [](TempDir& ws) { ws.makeDir("sub/folder"); }},
  };
  for (const bool cached : {true, false}) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(name) + (cached ? ", with a cache file" : ", without a cache file"));
      TempDir workspace("nimbrook-ws");
      TempDir data("nimbrook-data");
      const std::optional<std::string> cache =
          cached ? std::optional(ParseCache::cacheURL(workspace.path(), data.path())) : std::nullopt;
      workspace.writeFile("a.md", "---\nstatus: open\n---\n[[b]]\n");
      workspace.writeFile("b.md", "[a](a.md) [f](sub/folder)\n");
      const auto build = [&] { return engine::liveGraphSnapshot(workspace.path(), cache, kNow); };
      (void)build();
      (void)build();
      change(workspace);
      const auto kept = build();
      // The answer of a build that neither keeps nor reads anything.
      engine::keepSnapshotsWarm(false);
      const auto fresh = engine::liveGraphSnapshot(workspace.path(), std::nullopt, kNow);
      engine::keepSnapshotsWarm(GetParam());
      EXPECT_EQ(kept.query, fresh.query);
      EXPECT_EQ(kept.typedLinksByPath, fresh.typedLinksByPath);
    }
  }
}

// The example workspace was written long before the tests run, so a server
// keeps its snapshot built without a cache file too; each one it hands out
// is the one a fresh build gives, typed links included.
TEST_P(LiveSnapshotTest, KeptSnapshotsEqualFreshOnes) {
  const std::string examples = std::string(NIMBROOK_SOURCE_DIR) + "/examples/workspace";
  engine::SnapshotContent typedLinksOnly;
  typedLinksOnly.outboundLinks = false;
  typedLinksOnly.linkGraph = false;
  for (const engine::SnapshotContent content : {engine::SnapshotContent{}, typedLinksOnly}) {
    engine::keepSnapshotsWarm(false);
    const auto fresh = engine::liveGraphSnapshot(examples, std::nullopt, kNow, content);
    ASSERT_FALSE(fresh.query.entries.empty());
    engine::keepSnapshotsWarm(GetParam());
    for (int run = 0; run < 3; ++run) {
      const auto built = engine::liveGraphSnapshot(examples, std::nullopt, kNow, content);
      EXPECT_EQ(built.query, fresh.query);
      EXPECT_EQ(built.typedLinksByPath, fresh.typedLinksByPath);
    }
  }
}

// A shared snapshot is the one a fresh build of the same content gives (its
// time aside: a kept one keeps the time of its build), whichever kinds were
// asked for before it: a snapshot with the link graph never answers for one
// without, nor the other way round.
TEST_P(LiveSnapshotTest, SharedSnapshotsEqualFreshOnesOfTheirContent) {
  m_workspace.writeFile("a.md", "---\nstatus: open\n---\n[[b]]\n");
  m_workspace.writeFile("b.md", "[a](a.md)\n");
  engine::SnapshotContent linksAlone;
  linksAlone.linkGraph = false;
  engine::SnapshotContent none;
  none.outboundLinks = false;
  none.linkGraph = false;
  const std::vector<engine::SnapshotContent> contents{engine::SnapshotContent{}, linksAlone, none};
  engine::keepSnapshotsWarm(false);
  std::vector<MetadataIndexQuerySnapshot> fresh;
  std::vector<engine::GraphSnapshot> freshGraphs;
  for (const engine::SnapshotContent content : contents) {
    fresh.push_back(engine::liveSnapshot(m_workspace.path(), m_cache, kNow, std::nullopt, content));
    freshGraphs.push_back(engine::liveGraphSnapshot(m_workspace.path(), m_cache, kNow, content));
  }
  engine::keepSnapshotsWarm(GetParam());
  for (int round = 0; round < 3; ++round) {
    for (std::size_t kind = 0; kind < contents.size(); ++kind) {
      SCOPED_TRACE("round " + std::to_string(round) + ", kind " + std::to_string(kind));
      const auto shared = engine::sharedLiveSnapshot(m_workspace.path(), m_cache, kNow, contents[kind]);
      EXPECT_EQ(shared->entries, fresh[kind].entries);
      EXPECT_EQ(shared->linkGraph, fresh[kind].linkGraph);
      const auto graph = engine::sharedLiveGraphSnapshot(m_workspace.path(), m_cache, kNow, contents[kind]);
      EXPECT_EQ(graph->query.entries, freshGraphs[kind].query.entries);
      EXPECT_EQ(graph->query.linkGraph, freshGraphs[kind].query.linkGraph);
      EXPECT_EQ(graph->typedLinksByPath, freshGraphs[kind].typedLinksByPath);
    }
  }
}

std::string coldOrWarm(const ::testing::TestParamInfo<bool>& kept) {
  return kept.param ? "Warm" : "Cold";
}

INSTANTIATE_TEST_SUITE_P(ColdAndWarm, LiveSnapshotTest, ::testing::Bool(), coldOrWarm);

}  // namespace
}  // namespace nimbrook::metadata
