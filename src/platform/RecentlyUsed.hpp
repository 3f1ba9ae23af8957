// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nimbrook::platform {

/// What a long-running process keeps between its requests (a loaded cache,
/// a built snapshot), for reuse while it is still what building it again
/// would give: at most `capacity` values, each under its key, the least
/// recently used dropped first. Off until `enable(true)` (a command builds
/// each value once and keeps nothing); `enable(false)` drops every value.
/// A value is never changed once kept: any number of threads may read it at
/// once through their own `shared_ptr`.
template <typename Key, typename Value>
class RecentlyUsed {
 public:
  explicit RecentlyUsed(std::size_t capacity) : m_capacity(capacity) {}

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

  /// The value kept under `key` when `stillValid(value)` holds. One that
  /// no longer holds is dropped here, before the caller builds its
  /// successor, so that the two are never kept at once.
  template <typename StillValid>
  std::shared_ptr<const Value> find(const Key& key, StillValid&& stillValid) {
    const std::lock_guard lock(m_mutex);
    const auto found =
        std::find_if(m_kept.begin(), m_kept.end(), [&](const Entry& entry) { return entry.first == key; });
    if (found == m_kept.end()) {
      return nullptr;
    }
    if (!stillValid(*found->second)) {
      m_kept.erase(found);
      return nullptr;
    }
    // Most recently used last.
    std::rotate(found, found + 1, m_kept.end());
    return m_kept.back().second;
  }

  /// Keeps `value` under `key` (replacing what was kept there) while
  /// keeping is on.
  void keep(Key key, std::shared_ptr<const Value> value) {
    const std::lock_guard lock(m_mutex);
    if (!m_enabled) {
      return;
    }
    std::erase_if(m_kept, [&](const Entry& entry) { return entry.first == key; });
    if (m_kept.size() >= m_capacity && !m_kept.empty()) {
      m_kept.erase(m_kept.begin());
    }
    m_kept.emplace_back(std::move(key), std::move(value));
  }

 private:
  using Entry = std::pair<Key, std::shared_ptr<const Value>>;
  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  bool m_enabled = false;
  std::vector<Entry> m_kept;
};

}  // namespace nimbrook::platform
