// SPDX-License-Identifier: MIT
#pragma once

#include "state/CommandError.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::mcp {

/// The selections one server run has captured, by id, so that later calls can
/// name a selection instead of sending it whole. Bounded by a number of
/// entries and by the total size of their canonical texts; the least recently
/// used goes first. Nothing expires by time. Safe to share between threads.
///
/// `Manifest` has a string member `id`, `validateShape()` (throws what makes
/// the manifest unusable) and `encoded()` (its canonical JSON text).
template <typename Manifest>
class SelectionCache {
 public:
  /// Both limits must be above 0 (a programming error otherwise: the
  /// process stops).
  SelectionCache(int64_t maximumEntries, int64_t maximumBytes);

  /// Keeps `manifest` as the most recently used, pushing out the least
  /// recently used ones as needed. Throws the manifest's validation or
  /// encoding failure, or `CommandError` (usage, "scope_cache_limit") when
  /// it alone is larger than the byte limit; a failed store changes nothing.
  void store(const Manifest& manifest);
  /// `store` for a manifest whose shape checks have passed already (a
  /// freshly captured one), sized by `encoded`, its canonical text, so that
  /// it is neither checked nor encoded again.
  void store(const Manifest& manifest, std::string_view encoded);

  /// A copy of the manifest stored under `id`, which becomes the most
  /// recently used. Throws `CommandError` (notFound, "scope_unavailable")
  /// when it was never stored or has been pushed out.
  Manifest manifest(const std::string& id);

  /// How many manifests and bytes are held.
  std::size_t count() const;
  int64_t byteCount() const;

 private:
  void insert(const Manifest& manifest, int64_t size);
  // With `m_lock` held.
  void remove(const std::string& id);

  mutable std::mutex m_lock;
  const int64_t m_maximumEntries;
  const int64_t m_maximumBytes;
  std::map<std::string, Manifest> m_manifests;
  std::map<std::string, int64_t> m_sizes;
  /// Least recently used first.
  std::vector<std::string> m_order;
  int64_t m_byteCount = 0;
};

// Inline implementations

template <typename Manifest>
SelectionCache<Manifest>::SelectionCache(int64_t maximumEntries, int64_t maximumBytes)
    : m_maximumEntries(maximumEntries), m_maximumBytes(maximumBytes) {
  if (maximumEntries <= 0 || maximumBytes <= 0) {
    std::abort();
  }
}

template <typename Manifest>
void SelectionCache<Manifest>::store(const Manifest& manifest) {
  manifest.validateShape();
  insert(manifest, static_cast<int64_t>(manifest.encoded().size()));
}

template <typename Manifest>
void SelectionCache<Manifest>::store(const Manifest& manifest, std::string_view encoded) {
  insert(manifest, static_cast<int64_t>(encoded.size()));
}

template <typename Manifest>
void SelectionCache<Manifest>::insert(const Manifest& manifest, int64_t size) {
  if (size > m_maximumBytes) {
    throw state::CommandError(
        state::ExitCode::usage,
        "Selection exceeds the session cache limit; narrow it / La selección supera el límite de sesión; acótala.",
        "scope_cache_limit");
  }
  const std::lock_guard<std::mutex> guard(m_lock);
  remove(manifest.id);
  while (!m_order.empty() &&
         (static_cast<int64_t>(m_manifests.size()) >= m_maximumEntries || m_byteCount + size > m_maximumBytes)) {
    remove(m_order.front());
  }
  m_manifests.insert_or_assign(manifest.id, manifest);
  m_sizes[manifest.id] = size;
  m_order.push_back(manifest.id);
  m_byteCount += size;
}

template <typename Manifest>
Manifest SelectionCache<Manifest>::manifest(const std::string& id) {
  const std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_manifests.find(id);
  if (found == m_manifests.end()) {
    throw state::CommandError(state::ExitCode::notFound,
                              "Selection handle unavailable; capture scope again or pass its manifest / El "
                              "identificador de selección no está disponible; genera el alcance otra vez o "
                              "entrega su manifiesto.",
                              "scope_unavailable");
  }
  m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
  m_order.push_back(id);
  return found->second;
}

template <typename Manifest>
std::size_t SelectionCache<Manifest>::count() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_manifests.size();
}

template <typename Manifest>
int64_t SelectionCache<Manifest>::byteCount() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_byteCount;
}

template <typename Manifest>
void SelectionCache<Manifest>::remove(const std::string& id) {
  m_manifests.erase(id);
  if (const auto size = m_sizes.find(id); size != m_sizes.end()) {
    m_byteCount -= size->second;
    m_sizes.erase(size);
  }
  m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
}

}  // namespace nimbrook::mcp
