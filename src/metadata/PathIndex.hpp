// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nimbrook::metadata {

/// A map from paths to numbers for the tens of thousands of paths of one
/// snapshot: open addressing in two flat arrays, so that filling it costs no
/// allocation per path and looking up (from any number of threads at once,
/// once filled) touches one or two cache lines. Keys are views: the texts
/// must outlive the index. Keys compare byte for byte.
class PathIndex {
 public:
  PathIndex() = default;
  /// An empty index with room for `expected` paths before it grows.
  explicit PathIndex(std::size_t expected);

  /// Maps `key` to `value`, replacing the value of an equal key.
  void assign(std::string_view key, uint32_t value);
  /// The value of `key`, or nothing.
  std::optional<uint32_t> find(std::string_view key) const;
  /// The number of distinct keys.
  std::size_t size() const { return m_count; }

 private:
  struct Slot {
    std::string_view key;
    uint32_t hash = 0;
    uint32_t value = 0;
  };
  static uint32_t hashOf(std::string_view key);
  void grow();

  std::vector<Slot> m_slots;  // empty slots have a null key
  std::size_t m_count = 0;
};

}  // namespace nimbrook::metadata
