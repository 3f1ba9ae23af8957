// SPDX-License-Identifier: MIT
#include "search/WarmCache.hpp"

#include "support/FileChanges.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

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
