// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/FilterRule.hpp"
#include "state/FilterRuleGroup.hpp"

#include <string>
#include <variant>

namespace nimbrook::state {

/// One child of a rule group: a rule or a nested group.
/// Stored form: {"type": "rule", "rule": {...}} or {"type": "group", "group": {...}};
/// other keys are ignored when reading.
class FilterRuleNode {
 public:
  enum class Kind { rule, group };

  FilterRuleNode(FilterRule rule) : m_value(std::move(rule)) {}         // NOLINT(google-explicit-constructor)
  FilterRuleNode(FilterRuleGroup group) : m_value(std::move(group)) {}  // NOLINT

  Kind kind() const { return m_value.index() == 0 ? Kind::rule : Kind::group; }
  /// The rule held, or nullptr for a group node.
  const FilterRule* rule() const { return std::get_if<FilterRule>(&m_value); }
  /// The group held, or nullptr for a rule node.
  const FilterRuleGroup* group() const { return std::get_if<FilterRuleGroup>(&m_value); }

  /// The id of the rule or group held.
  const std::string& id() const;

  /// Reads a stored node inside a group at level `parentDepth`: "type" first
  /// (required, "rule" or "group"), then the key it names (required). Throws
  /// `platform::JsonDecodeError`.
  static FilterRuleNode decode(const platform::JsonValue& json, int parentDepth = 0);

  platform::JsonValue encode() const;

  /// Same kind and equal contents.
  friend bool operator==(const FilterRuleNode& a, const FilterRuleNode& b);

 private:
  std::variant<FilterRule, FilterRuleGroup> m_value;
};

}  // namespace nimbrook::state
