// SPDX-License-Identifier: MIT
#include "state/FilterRuleNode.hpp"

#include "platform/JsonDecode.hpp"

namespace nimbrook::state {

const std::string& FilterRuleNode::id() const {
  // The variant holds exactly one of the two alternatives, so when no rule is held a group is.
  if (const FilterRule* held = rule()) {
    return held->id;
  }
  return group()->id;
}

FilterRuleNode FilterRuleNode::decode(const platform::JsonValue& json, int parentDepth) {
  platform::requireObject(json, "FilterRuleNode");
  // "type" is compared exactly; for instance "Rule" reaches the throw below, which quotes the bad
  // type.
  const std::string type = platform::requiredString(json, "type");
  if (type == "rule") {
    return FilterRule::decode(platform::requiredMember(json, "rule"));
  }
  if (type == "group") {
    // The depth rises here, and FilterRuleGroup::decode enforces the nesting limit against it.
    return FilterRuleGroup::decode(platform::requiredMember(json, "group"), parentDepth + 1);
  }
  throw platform::JsonDecodeError("Cannot initialize FilterRuleNode type from invalid String value " + type + ".");
}

platform::JsonValue FilterRuleNode::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  if (const FilterRule* held = rule()) {
    json.set("type", "rule");
    json.set("rule", held->encode());
  } else {
    json.set("type", "group");
    json.set("group", group()->encode());
  }
  return json;
}

bool operator==(const FilterRuleNode& a, const FilterRuleNode& b) {
  // Variant equality requires the same alternative, then applies that alternative's own
  // operator==; for groups this recurses through FilterRuleGroup's equality.
  return a.m_value == b.m_value;
}

}  // namespace nimbrook::state
