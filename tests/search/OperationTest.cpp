// SPDX-License-Identifier: MIT
#include "search/Operation.hpp"

#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "search/Cache.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using platform::Date;

/// Sets budgets wide enough that every file is read in one batch (as
/// opposed to the defaults, under which files are opened a few at a time
/// and the budgets settled between).
void widenBudgets(Request::Arguments& arguments) {
  arguments.maxScanFiles = 10000000;
  arguments.maxScanBytes = 100000000000;
}

/// Searches over a small workspace with the cache, the search's start set
/// at will: files become "settled" (older than the start by some seconds)
/// without waiting. With the default budgets, or (the parameter) wide ones.
class SearchStampTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_dir.writeFile("w/notes/garden.md", "# Garden\n\nTomatoes need sun and water.\n");
    m_dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nRoast the tomatoes with garlic.\n");
    m_dir.writeFile("w/other.md", "Nothing about vegetables here.\n");
  }

  std::string root() const { return m_dir.join("w"); }
  std::string cacheFile() const { return m_dir.join("data/cache.bin"); }

  /// The results' paths and excerpts of a search for `query` started at
  /// `start`; throws what the search throws.
  std::vector<std::string> search(const std::string& query, Date start) const {
    Request::Arguments arguments;
    arguments.query = query;
    if (GetParam()) {
      widenBudgets(arguments);
    }
    Operation::Environment environment;
    environment.workspaceRoot = root();
    environment.workspaceID = "00000000-0000-4000-8000-000000000001";
    environment.cacheURL = cacheFile();
    environment.now = start;
    environment.userHandle = "me";
    environment.deepLink = [](const std::string&, const std::string&, int64_t, int64_t) { return std::string("x"); };
    const Operation::Output output =
        Operation::executePresented(Request::make(arguments), Presentation::full, environment);
    std::vector<std::string> found;
    for (const Payload::Result& result : std::get<FullFitter::FittedOutput>(output.fitted).payload.results) {
      found.push_back(result.source.path + ": " + result.excerpt.text);
    }
    return found;
  }

  /// A start an hour after now: every file has settled.
  static Date later() { return Date{Date::now().secondsSinceReferenceDate + 3600}; }

  std::optional<Cache> loaded() const { return Cache::load(cacheFile(), root()); }

  testing::TempDir m_dir;
};

TEST_P(SearchStampTest, RecordsGetAStampOnlyOnceTheirFileHasSettled) {
  // More files than are worth a write of their stamps alone.
  for (int i = 0; i < 20; ++i) {
    m_dir.writeFile("w/more/n" + std::to_string(i) + ".md", "Tomatoes, note " + std::to_string(i) + ".\n");
  }
  ASSERT_FALSE(search("tomatoes", Date::now()).empty());
  // Just written: the file clock may not have moved since.
  ASSERT_TRUE(loaded().has_value());
  EXPECT_FALSE(loaded()->file("notes/garden.md")->stamp.has_value());
  // Settled: the next run stamps every record.
  ASSERT_FALSE(search("tomatoes", later()).empty());
  const auto stamped = loaded();
  ASSERT_TRUE(stamped.has_value());
  for (const Cache::File& file : stamped->files()) {
    EXPECT_TRUE(file.stamp.has_value()) << file.path;
  }
  const auto status = platform::statNoFollow(m_dir.join("w/other.md"));
  ASSERT_TRUE(status.hasValue());
  EXPECT_EQ(stamped->file("other.md")->stamp,
            (Cache::Stamp{status->device, status->inode, status->size, status->modificationTimeNanoseconds,
                          status->changeTimeNanoseconds}));
}

TEST_P(SearchStampTest, AFewStampsWaitForTheNextChangeToBeWritten) {
  ASSERT_EQ(search("tomatoes", Date::now()).size(), 2U);
  const auto identity = [&] {
    const auto status = platform::statNoFollow(cacheFile());
    return status ? std::pair(status->inode, status->changeTimeNanoseconds) : std::pair(uint64_t{0}, int64_t{0});
  };
  const auto written = identity();
  // Three files settled since: not worth writing the cache for.
  ASSERT_EQ(search("tomatoes", later()).size(), 2U);
  EXPECT_EQ(identity(), written);
  EXPECT_FALSE(loaded()->file("other.md")->stamp.has_value());
  // A change writes the cache, with the stamps of the files that waited.
  m_dir.writeFile("w/notes/kitchen.md", "# Kitchen\n\nRoast the potatoes with garlic.\n");
  ASSERT_EQ(search("tomatoes", later()).size(), 1U);
  EXPECT_NE(identity(), written);
  const auto stamped = loaded();
  ASSERT_TRUE(stamped.has_value());
  for (const Cache::File& file : stamped->files()) {
    EXPECT_TRUE(file.stamp.has_value()) << file.path;
  }
}

TEST_P(SearchStampTest, AStampedFileIsTakenFromTheCacheAndProvenWhenItBecomesAResult) {
  ASSERT_EQ(search("tomatoes", later()).size(), 2U);
  // A record of other bytes under the stamp of other.md: the search ranks
  // what the record says without reading the file, and the result's check
  // of the file's bytes against the record's digest refuses it.
  const auto cache = loaded();
  ASSERT_TRUE(cache.has_value());
  const Cache::File& other = *cache->file("other.md");
  const std::string forged = "Bananas are something else now\n";
  ASSERT_EQ(forged.size(), other.stamp->size);
  Cache::Records records;
  records.emplace("other.md",
                  *Cache::Record::make(platform::sha256Hex(forged), nullptr, Passages::segment(forged), other.stamp));
  Cache::save(
      cacheFile(), root(), &*cache, [](const Cache::File&) { return true; }, records);
  EXPECT_THROW(search("bananas", later()), Failure);
  // Without a stamp the file is read, and holds no bananas.
  records.clear();
  records.emplace("other.md",
                  *Cache::Record::make(platform::sha256Hex(forged), nullptr, Passages::segment(forged), std::nullopt));
  const auto forgedCache = loaded();
  Cache::save(
      cacheFile(), root(), &*forgedCache, [](const Cache::File&) { return true; }, records);
  EXPECT_TRUE(search("bananas", later()).empty());
}

TEST_P(SearchStampTest, ARewriteThatPutsTheSizeAndModificationTimeBackIsStillSeen) {
  ASSERT_EQ(search("tomatoes", later()).size(), 2U);
  const std::string path = m_dir.join("w/notes/kitchen.md");
  const auto before = platform::statNoFollow(path);
  ASSERT_TRUE(before.hasValue());
  const std::string rewritten = "# Kitchen\n\nRoast the potatoes with garlic.\n";
  ASSERT_EQ(rewritten.size(), before->size);
  m_dir.writeFile("w/notes/kitchen.md", rewritten);
  const struct timespec times[2] = {
      {before->modificationTimeNanoseconds / 1000000000, before->modificationTimeNanoseconds % 1000000000},
      {before->modificationTimeNanoseconds / 1000000000, before->modificationTimeNanoseconds % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const auto after = platform::statNoFollow(path);
  ASSERT_EQ(after->modificationTimeNanoseconds, before->modificationTimeNanoseconds);
  EXPECT_EQ(search("tomatoes", later()), (std::vector<std::string>{"notes/garden.md: # Garden\n\nTomatoes need sun "
                                                                   "and water."}));
  EXPECT_EQ(search("potatoes", later()).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Budgets, SearchStampTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& budgets) {
                           return budgets.param ? "Wide" : "Default";
                         });

/// What a search answers, but for the time it ran: its results, the corpus
/// it saw and its coverage.
std::string answerOf(const Operation::Output& output) {
  const Payload& payload = std::get<FullFitter::FittedOutput>(output.fitted).payload;
  std::string text = payload.corpus.manifestDigest + " " + std::to_string(payload.corpus.passages) + " " +
                     std::to_string(payload.coverage.filesRead) + " " + std::to_string(payload.coverage.bytesRead);
  for (const Payload::Result& result : payload.results) {
    text += "\n" + result.source.path + " " + result.source.revision + " " + std::to_string(result.score) + " " +
            result.excerpt.text;
  }
  return text;
}

TEST(SearchCacheTest, AnswersWithTheCacheEqualThoseWithoutItAsFilesChange) {
  // Enough notes that their postings go into one base index; then edits,
  // additions and removals, each answered with and without the cache, and
  // twice with it (the second time from the stamps).
  testing::TempDir dir;
  const std::vector<std::string> words = {"alpha", "budget", "cache", "delta", "echo", "fox", "golf"};
  const auto note = [&](int i, int salt) {
    std::string text = "# Note " + std::to_string(i) + "\n\n";
    for (int j = 0; j < 40; ++j) {
      text += words[static_cast<std::size_t>((i * 7 + j * 3 + salt) % 7)] + (j % 9 == 8 ? ".\n\n" : " ");
    }
    return text;
  };
  for (int i = 0; i < 40; ++i) {
    dir.writeFile("w/f" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".md", note(i, 0));
  }
  const std::string root = dir.join("w");
  const std::string cacheFile = dir.join("data/cache.bin");
  bool wide = false;
  const auto search = [&](bool cached) {
    Request::Arguments arguments;
    arguments.query = "budget echo";
    arguments.limit = 10;
    arguments.noCache = !cached;
    if (wide) {
      widenBudgets(arguments);
    }
    Operation::Environment environment;
    environment.workspaceRoot = root;
    environment.workspaceID = "00000000-0000-4000-8000-000000000001";
    if (cached) {
      environment.cacheURL = cacheFile;
    }
    // An hour on: every file has settled, and gets a stamp.
    environment.now = Date{Date::now().secondsSinceReferenceDate + 3600};
    environment.userHandle = "me";
    environment.deepLink = [](const std::string&, const std::string&, int64_t, int64_t) { return std::string("x"); };
    return answerOf(Operation::executePresented(Request::make(arguments), Presentation::full, environment));
  };
  // Each step under both budgets: the cache written by one is read by the
  // other.
  const auto check = [&](const std::string& step) {
    for (const bool budgets : {false, true}) {
      wide = budgets;
      const std::string fresh = search(false);
      EXPECT_EQ(search(true), fresh) << step << (wide ? ", wide budgets" : "");
      EXPECT_EQ(search(true), fresh) << step << ", again" << (wide ? ", wide budgets" : "");
    }
  };
  check("first");
  const auto cache = Cache::load(cacheFile, root);
  ASSERT_TRUE(cache.has_value());
  EXPECT_TRUE(cache->files().front().baseNumber.has_value());
  EXPECT_TRUE(cache->files().front().stamp.has_value());
  dir.writeFile("w/f1/n5.md", note(5, 3));
  check("one note edited");
  dir.writeFile("w/f2/n40.md", note(40, 1));
  check("one note added");
  ASSERT_EQ(::unlink(dir.join("w/f0/n8.md").c_str()), 0);
  check("one note removed");
  for (int i = 10; i < 30; ++i) {
    dir.writeFile("w/f" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".md", note(i, 2));
  }
  check("twenty notes edited");
}

}  // namespace
}  // namespace nimbrook::search
