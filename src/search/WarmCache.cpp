// SPDX-License-Identifier: MIT
#include "search/WarmCache.hpp"

#include "platform/FileStatus.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::search::WarmCache {

namespace {

namespace pf = nimbrook::platform;

// What tells one cache file from another at the same path. Our writers never
// change a cache file in place (they write a new file and rename it over the
// old one), and the kept cache maps the file it was read from, so its inode
// cannot be handed to a new file while it is kept.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;

  static FileStamp of(const pf::FileStatus& status) {
    return FileStamp{status.device, status.inode, status.size, status.modificationTimeNanoseconds,
                     status.changeTimeNanoseconds};
  }
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A cache is never changed once kept: calls running at the same time read it
// through their own `shared_ptr`.
struct Kept {
  std::string path;
  std::string workspaceRoot;
  FileStamp file;
  std::shared_ptr<const Cache> cache;
};

class KeptCaches {
 public:
  void enable(bool on) {
    const std::lock_guard lock(m_mutex);
    m_enabled = on;
    if (!on) {
      m_kept.clear();
    }
  }

  bool enabled() const {
    const std::lock_guard lock(m_mutex);
    return m_enabled;
  }

  // The cache kept for `path` and `workspaceRoot` when the file is still
  // `current`. One kept for a file that has changed since is dropped here,
  // before the file is loaded again, so that two caches of one workspace are
  // never held at once.
  std::shared_ptr<const Cache> find(const std::string& path, std::string_view workspaceRoot,
                                    const std::optional<FileStamp>& current) {
    const std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_kept.begin(), m_kept.end(), [&](const Kept& kept) {
      return kept.path == path && kept.workspaceRoot == workspaceRoot;
    });
    if (found == m_kept.end()) {
      return nullptr;
    }
    if (!current || found->file != *current) {
      m_kept.erase(found);
      return nullptr;
    }
    // Most recently used last.
    std::rotate(found, found + 1, m_kept.end());
    return m_kept.back().cache;
  }

  void keep(Kept kept) {
    const std::lock_guard lock(m_mutex);
    if (!m_enabled) {
      return;
    }
    std::erase_if(m_kept, [&](const Kept& other) {
      return other.path == kept.path && other.workspaceRoot == kept.workspaceRoot;
    });
    if (m_kept.size() >= kMaxKept) {
      m_kept.erase(m_kept.begin());
    }
    m_kept.push_back(std::move(kept));
  }

 private:
  // A server usually answers for one workspace; a few are kept for one that
  // switches between some (each cache maps its whole file).
  static constexpr std::size_t kMaxKept = 4;
  mutable std::mutex m_mutex;
  bool m_enabled = false;
  std::vector<Kept> m_kept;
};

KeptCaches& keptCaches() {
  static KeptCaches caches;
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
  std::optional<FileStamp> current;
  if (const pf::FileResult<pf::FileStatus> status = pf::statNoFollow(path);
      status && status->kind == pf::FileKind::regular) {
    current = FileStamp::of(*status);
  }
  if (std::shared_ptr<const Cache> kept = keptCaches().find(path, workspaceRoot, current)) {
    return kept;
  }
  pf::FileStatus loadedFrom;
  std::optional<Cache> loaded = Cache::load(path, workspaceRoot, &loadedFrom);
  if (!loaded) {
    return nullptr;
  }
  auto cache = std::make_shared<const Cache>(std::move(*loaded));
  keptCaches().keep(Kept{path, std::string(workspaceRoot), FileStamp::of(loadedFrom), cache});
  return cache;
}

}  // namespace nimbrook::search::WarmCache
