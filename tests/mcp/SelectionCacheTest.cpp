// SPDX-License-Identifier: MIT
#include "mcp/SelectionCache.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nimbrook::mcp {
namespace {

// A manifest of a given canonical size.
struct FakeManifest {
  // The id is what manifest() lookups match, as the assertions on id in these tests show.
  std::string id;
  // When store() is given no text, the limits count encoded(), which is this many bytes, so with
  // the default 10 sixteen entries come to 160 bytes.
  std::size_t size = 10;
  bool valid = true;
  void validateShape() const {
    if (!valid) {
      throw std::runtime_error("bad shape");
    }
  }
  std::string encoded() const { return std::string(size, 'x'); }
};

using Cache = SelectionCache<FakeManifest>;

// Gives an empty string when the lookup succeeds. Otherwise it joins the semantic code and the
// numeric exit code with a slash, so an entry that is gone reads "scope_unavailable/4".
std::string failureCode(Cache& cache, const std::string& id) {
  try {
    cache.manifest(id);
    return "";
  } catch (const state::CommandError& error) {
    return *error.semanticCode + "/" + std::to_string(static_cast<int>(error.code));
  }
}

TEST(SelectionCacheTest, PushesOutTheLeastRecentlyUsed) {
  // The byte limit 1 << 24 = 16777216 is far above 17 entries of 10 bytes each, so only the count
  // limit of 16 can push entries out here.
  Cache cache(16, 1 << 24);
  for (char c = 'A'; c <= 'P'; ++c) {
    cache.store({std::string(1, c)});
  }
  // Reading A makes it the most recent, so storing Q next pushes out B, the oldest entry nobody
  // touched, and A survives.
  EXPECT_EQ(cache.manifest("A").id, "A");  // now the most recent
  cache.store({"Q"});
  EXPECT_EQ(cache.count(), 16u);
  EXPECT_EQ(failureCode(cache, "B"), "scope_unavailable/4");
  EXPECT_EQ(failureCode(cache, "A"), "");
  // Storing again replaces, counted once.
  cache.store({"Q"});
  // Storing Q again replaces the old Q instead of adding a seventeenth entry.
  EXPECT_EQ(cache.count(), 16u);
  // 16 entries × 10 bytes = 160, so the replaced Q's bytes were not counted twice.
  EXPECT_EQ(cache.byteCount(), 160);
}

TEST(SelectionCacheTest, BoundsTheBytesAndRefusesWhatCannotFit) {
  Cache cache(16, 100);
  cache.store({"a", 40});
  cache.store({"b", 40});
  // 40 + 40 + 30 = 110 is over 100. Pushing out a, the oldest, leaves 40 + 30 = 70, which fits, so
  // b stays.
  cache.store({"c", 30});  // pushes out a only
  EXPECT_EQ(failureCode(cache, "a"), "scope_unavailable/4");
  EXPECT_EQ(cache.byteCount(), 70);
  // The limit is inclusive, so 100 bytes fit, but only once b and c have both gone.
  cache.store({"whole", 100});  // exactly the limit: everything else goes
  EXPECT_EQ(cache.count(), 1u);
  try {
    // 101 bytes could not fit even in an empty cache, so it is refused with a usage error rather
    // than by pushing out entries.
    cache.store({"big", 101});
    FAIL() << "stored";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.semanticCode, "scope_cache_limit");
    EXPECT_EQ(error.code, state::ExitCode::usage);
  }
  EXPECT_THROW(cache.store({"bad", 1, false}), std::runtime_error);
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_EQ(failureCode(cache, "whole"), "");
  // A lookup in a cache that never held the id fails with the same code as one for an id that was
  // pushed out.
  Cache empty(1, 1);
  EXPECT_EQ(failureCode(empty, "x"), "scope_unavailable/4");
}

TEST(SelectionCacheTest, AHandedTextSizesTheEntry) {
  // The text, not the manifest's own encoding, is what the limits count.
  Cache cache(16, 100);
  // The entry counts as 60 bytes even though the manifest's own encoding would be 10.
  cache.store({"a", 10}, std::string(60, 'y'));
  EXPECT_EQ(cache.byteCount(), 60);
  // 60 + 50 = 110 is over 100, so a has to go.
  cache.store({"b", 10}, std::string(50, 'y'));  // pushes out a
  EXPECT_EQ(failureCode(cache, "a"), "scope_unavailable/4");
  EXPECT_EQ(cache.byteCount(), 50);
  try {
    cache.store({"c", 10}, std::string(101, 'y'));
    FAIL() << "stored";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.semanticCode, "scope_cache_limit");
  }
  EXPECT_EQ(cache.count(), 1u);
}

}  // namespace
}  // namespace nimbrook::mcp
