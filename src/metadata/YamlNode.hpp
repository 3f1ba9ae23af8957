// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrook::metadata {

/// A node of a small, hand-written YAML document (the lint taxonomy schema and
/// the like): a text scalar, a list of texts, or a map of nodes. The reader
/// takes a limited, line-based subset of YAML (block maps nested by
/// indentation, dash lists and flow lists of scalars, quoted or plain scalars,
/// comments) and never fails: any text yields a map, in the worst case empty.
/// Scalars are never typed; `intValue` converts on demand.
class YamlNode {
 public:
  enum class Kind { scalar, list, map };
  using Map = std::vector<std::pair<std::string, YamlNode>>;

  static YamlNode scalar(std::string text);
  static YamlNode list(std::vector<std::string> items);
  static YamlNode map(Map members);

  /// Reads `text`; the root is always a map. Nesting deeper than
  /// `kMaxNestingDepth` maps is cut: the too-deep block reads as an empty map.
  static YamlNode parse(std::string_view text);

  static constexpr int kMaxNestingDepth = 200;

  Kind kind() const { return m_kind; }
  /// The text of a scalar (empty for the other kinds).
  const std::string& text() const { return m_text; }
  /// The items of a list (empty for the other kinds).
  const std::vector<std::string>& items() const { return m_items; }
  /// The members of a map in reading order, keys unique (empty for the other kinds).
  const Map& members() const { return *m_members; }

  /// The child of a map under `key` (keys compare by canonical equivalence);
  /// nullptr when the key is missing or this is not a map.
  const YamlNode* operator[](std::string_view key) const;

  /// A list's items; a scalar as a one-item list (empty list for an empty
  /// text); nothing for a map.
  std::optional<std::vector<std::string>> listValue() const;

  /// A scalar whose whole text is a decimal integer (optional sign, ASCII
  /// digits, within int64); nothing otherwise.
  std::optional<int64_t> intValue() const;

  friend bool operator==(const YamlNode& a, const YamlNode& b);

 private:
  Kind m_kind = Kind::map;
  std::string m_text;
  std::vector<std::string> m_items;
  // Shared so that copies stay cheap; a node is immutable once built.
  std::shared_ptr<const Map> m_members = std::make_shared<const Map>();
};

}  // namespace nimbrook::metadata
