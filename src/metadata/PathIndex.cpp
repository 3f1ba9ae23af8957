// SPDX-License-Identifier: MIT
#include "metadata/PathIndex.hpp"

#include <bit>
#include <functional>

namespace nimbrook::metadata {
namespace {

// At most half the slots are used, so probe runs stay short.
std::size_t slotsFor(std::size_t expected) {
  // Slots are at least twice the expected count, never fewer than 16, and rounded up to a power of
  // two so that `hash & mask` picks a slot. For example, 100 expected paths give 200 and then 256
  // slots, and 0 gives 16.
  return std::bit_ceil(std::max<std::size_t>(16, expected * 2));
}

}  // namespace

PathIndex::PathIndex(std::size_t expected) : m_slots(slotsFor(expected)) {
}

uint32_t PathIndex::hashOf(std::string_view key) {
  const std::size_t hash = std::hash<std::string_view>{}(key);
  // Folds the upper half of the 64-bit hash into the lower so that the slot chosen by the low bits
  // depends on all of it; the folded value is also stored per slot to skip most text comparisons.
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

void PathIndex::assign(std::string_view key, uint32_t value) {
  // Grows before probing, so it also grows when the key is already present. This keeps at least
  // half the slots empty, which every probe loop here relies on to end. With 16 slots, a ninth key
  // gives 18 > 16 and grows.
  if (m_slots.empty() || (m_count + 1) * 2 > m_slots.size()) {
    grow();
  }
  const uint32_t hash = hashOf(key);
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    Slot& candidate = m_slots[slot];
    if (candidate.key.data() == nullptr) {
      // A null data pointer marks an empty slot, so an empty key with null data is stored as a
      // non-null empty view; otherwise it would be lost and its slot reused.
      candidate = {key.data() == nullptr ? std::string_view("", 0) : key, hash, value};
      ++m_count;
      return;
    }
    // The stored hash is compared first so that the key bytes are read only on a likely match.
    if (candidate.hash == hash && candidate.key == key) {
      candidate.value = value;
      return;
    }
  }
}

std::optional<uint32_t> PathIndex::find(std::string_view key) const {
  if (m_slots.empty()) {
    return std::nullopt;
  }
  const uint32_t hash = hashOf(key);
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& candidate = m_slots[slot];
    // An empty slot ends the run: an equal key would have been placed at or before it.
    if (candidate.key.data() == nullptr) {
      return std::nullopt;
    }
    if (candidate.hash == hash && candidate.key == key) {
      return candidate.value;
    }
  }
}

void PathIndex::grow() {
  std::vector<Slot> old = std::move(m_slots);
  // Sized from at least the old slot count, so the table doubles. 16 slots become 32, and an index
  // never filled gets 16 on its first `assign`.
  m_slots.assign(slotsFor(std::max<std::size_t>(m_count + 1, old.size())), Slot{});
  const std::size_t mask = m_slots.size() - 1;
  for (const Slot& entry : old) {
    if (entry.key.data() == nullptr) {
      continue;
    }
    // Reinserts with the stored hash, without hashing texts again; the old keys are distinct, so
    // no equality check is needed.
    std::size_t slot = entry.hash & mask;
    while (m_slots[slot].key.data() != nullptr) {
      slot = (slot + 1) & mask;
    }
    m_slots[slot] = entry;
  }
}

}  // namespace nimbrook::metadata
