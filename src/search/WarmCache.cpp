// SPDX-License-Identifier: MIT
#include "search/WarmCache.hpp"

#include "platform/FileStatus.hpp"
#include "platform/RecentlyUsed.hpp"

#include <optional>
#include <string>

namespace nimbrook::search::WarmCache {

namespace {

namespace pf = nimbrook::platform;

// Which cache file for which workspace.
struct Source {
  std::string path;
  std::string workspaceRoot;
  friend bool operator==(const Source&, const Source&) = default;
};

// A cache kept with the stamp of the file it was read from. Our writers
// never change a cache file in place (they write a new file and rename it
// over the old one); a file changed in place by anyone else shows another
// stamp, and the cache read from it is dropped. So is one in which a search
// met a damaged part: that search wrote a sound file, which the next one
// loads.
struct Kept {
  pf::FileStamp file;
  std::shared_ptr<const Cache> cache;
};

// A server usually answers for one workspace; a few are kept for one that
// switches between some (each holds what a search reads of its file).
constexpr std::size_t kMaxKept = 4;

pf::RecentlyUsed<Source, Kept>& keptCaches() {
  static pf::RecentlyUsed<Source, Kept> caches(kMaxKept);
  return caches;
}

}  // namespace

void keep(bool on) {
  keptCaches().enable(on);
}

std::shared_ptr<const Cache> load(const std::string& path, std::string_view workspaceRoot) {
  if (!keptCaches().enabled()) {
    std::optional<Cache> loaded = Cache::load(path, workspaceRoot);
    return loaded ? std::make_shared<const Cache>(std::move(*loaded)) : nullptr;
  }
  // The path itself: a link there is refused by the load, and has an inode of
  // its own.
  std::optional<pf::FileStamp> current;
  if (const pf::FileResult<pf::FileStatus> status = pf::statNoFollow(path);
      status && status->kind == pf::FileKind::regular) {
    current = status->stamp();
  }
  Source source{path, std::string(workspaceRoot)};
  if (const std::shared_ptr<const Kept> kept = keptCaches().find(
          source, [&](const Kept& entry) { return current && entry.file == *current && !entry.cache->damaged(); })) {
    return kept->cache;
  }
  pf::FileStatus loadedFrom;
  std::optional<Cache> loaded = Cache::load(path, workspaceRoot, &loadedFrom);
  if (!loaded) {
    return nullptr;
  }
  auto cache = std::make_shared<const Cache>(std::move(*loaded));
  keptCaches().keep(std::move(source), std::make_shared<const Kept>(Kept{loadedFrom.stamp(), cache}));
  return cache;
}

}  // namespace nimbrook::search::WarmCache
