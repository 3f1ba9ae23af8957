// SPDX-License-Identifier: MIT
#include "search/WarmCache.hpp"

#include "platform/FileWrites.hpp"
#include "support/FileChanges.hpp"
#include "support/ReadFile.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

namespace nimbrook::search {
namespace {

const std::string kRoot = "/work/space";

/// Writes at `path` a cache of one file for each path with a digest of
/// the digit given.
void saveCache(const std::string& path, const std::map<std::string, char>& digests) {
  Cache::Records records;
  for (const auto& [file, digit] : digests) {
    records.emplace(
        file, *Cache::Record::make(std::string(64, digit), nullptr, Passages::segment("# " + file + "\n\nwords\n")));
  }
  Cache::save(
      path, kRoot, nullptr, [](const Cache::File&) { return true; }, records);
}

/// Each file's digest by path, or nothing for an absent cache.
std::optional<std::map<std::string, std::string>> digestsOf(const Cache* cache) {
  if (cache == nullptr) {
    return std::nullopt;
  }
  std::map<std::string, std::string> digests;
  for (const Cache::File& file : cache->files()) {
    digests[std::string(file.path)] = std::string(file.digest);
  }
  return digests;
}

class KeepLoadedCaches {
 public:
  KeepLoadedCaches() { WarmCache::keep(true); }
  ~KeepLoadedCaches() { WarmCache::keep(false); }
  KeepLoadedCaches(const KeepLoadedCaches&) = delete;
  KeepLoadedCaches& operator=(const KeepLoadedCaches&) = delete;
};

// A kept cache stands in for loading the file again only while that load
// would give the same cache; after any change to the file (or a question
// about another workspace) the answer is what a fresh load gives.
TEST(WarmCache, HandsOutTheKeptCacheOnlyWhileTheFileIsTheSame) {
  const struct {
    std::string name;
    std::function<void(const std::string& path)> change;
    std::string root;
    bool kept;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, kRoot, true},
      {"rewritten with other records",
       [](const std::string& path) {
         saveCache(path, {{"b.md", 'b'}});
       },
       kRoot, false},
      {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, kRoot, false},
      {"damaged in place, its times put back",
       [](const std::string& path) { testing::overwriteLastByteKeepingTimes(path, 'x'); }, kRoot, false},
      {"cut short in place",
       [](const std::string& path) {
         struct stat info {};
         ASSERT_EQ(::stat(path.c_str(), &info), 0);
         ASSERT_EQ(::truncate(path.c_str(), info.st_size / 2), 0);
       },
       kRoot, false},
      {"replaced by a link to a copy",
       [](const std::string& path) {
         ASSERT_EQ(::rename(path.c_str(), (path + ".copy").c_str()), 0);
         ASSERT_EQ(::symlink((path + ".copy").c_str(), path.c_str()), 0);
       },
       kRoot, false},
      {"asked for another workspace", [](const std::string&) {}, "/work/other", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    testing::TempDir dir;
    const std::string path = dir.path() + "/cache.bin";
    saveCache(path, {{"a.md", 'a'}, {"b.md", 'c'}});
    const KeepLoadedCaches keep;
    const std::shared_ptr<const Cache> first = WarmCache::load(path, kRoot);
    ASSERT_NE(first, nullptr);
    item.change(path);
    const std::shared_ptr<const Cache> second = WarmCache::load(path, item.root);
    EXPECT_EQ(second == first, item.kept);
    const std::optional<Cache> fresh = Cache::load(path, item.root);
    EXPECT_EQ(digestsOf(second.get()), digestsOf(fresh ? &*fresh : nullptr));
    // The cache now kept (or none) answers the next load as well.
    EXPECT_EQ(digestsOf(WarmCache::load(path, item.root).get()), digestsOf(fresh ? &*fresh : nullptr));
  }
}

TEST(WarmCache, ACacheInWhichAReadMetDamageIsNotHandedOutAgain) {
  // The piece of b.md damaged before the cache was loaded: the load reads
  // no piece and keeps the cache, the first read of that piece meets the
  // damage, and the next load (of the very same file) reads it afresh.
  testing::TempDir dir;
  const std::string path = dir.path() + "/cache.bin";
  saveCache(path, {{"a.md", 'a'}, {"b.md", 'c'}});
  const std::optional<Cache> intact = Cache::load(path, kRoot);
  ASSERT_TRUE(intact.has_value());
  std::string bytes = *testing::readFile(path);
  bytes[static_cast<std::size_t>(intact->file("b.md")->pieceAt) + 2] ^= 0x01;
  ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
  const KeepLoadedCaches keep;
  const std::shared_ptr<const Cache> first = WarmCache::load(path, kRoot);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(WarmCache::load(path, kRoot), first);
  EXPECT_TRUE(first->passages(*first->file("a.md"), 100).has_value());
  EXPECT_EQ(WarmCache::load(path, kRoot), first);
  EXPECT_FALSE(first->passages(*first->file("b.md"), 100).has_value());
  const std::shared_ptr<const Cache> second = WarmCache::load(path, kRoot);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->damaged());
}

TEST(WarmCache, KeepsNothingUnlessAskedTo) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/cache.bin";
  saveCache(path, {{"a.md", 'a'}});
  const std::shared_ptr<const Cache> first = WarmCache::load(path, kRoot);
  const std::shared_ptr<const Cache> second = WarmCache::load(path, kRoot);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(digestsOf(first.get()), digestsOf(second.get()));
}

}  // namespace
}  // namespace nimbrook::search
