// SPDX-License-Identifier: MIT
#include "state/FilterRule.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "state/WorkspaceFolderExclusion.hpp"

namespace nimbrook::state {

FilterRule FilterRule::decode(const platform::JsonValue& json) {
  platform::requireObject(json, "FilterRule");
  FilterRule rule;

  auto storedID = platform::optionalString(json, "id");
  // Since operator== compares ids, two reads of the same id-less rule give rules that are not
  // equal.
  rule.id = storedID ? std::move(*storedID) : platform::makeUUIDString();

  auto fieldID = platform::optionalString(json, "fieldID");
  // fieldID is read first because the operator mapping and the outside-folder check below both
  // depend on it.
  rule.fieldID = fieldID ? std::move(*fieldID) : platform::requiredString(json, "field");

  if (const platform::JsonValue* stored = platform::optionalMember(json, "operatorID")) {
    rule.operatorID = decodeFilterOperatorID(*stored, "operatorID");
  } else if (const platform::JsonValue* older = platform::optionalMember(json, "op")) {
    // The older "op" needs the field id to choose between includes and contains for incluye.
    rule.operatorID = legacyOperatorID(decodeFilterOperator(*older, "op"), rule.fieldID);
  } else {
    rule.operatorID = FilterOperatorID::equals;
  }

  if (const platform::JsonValue* stored = platform::optionalMember(json, "filterValue")) {
    rule.filterValue = FilterValue::decode(*stored);
  } else {
    // Runs after the operator is settled, because the older plain-text value is read with it; a
    // missing "value" reads as empty text.
    rule.filterValue = FilterValue::legacy(platform::optionalString(json, "value").value_or(""), rule.operatorID);
  }

  if (const platform::JsonValue* hint = platform::optionalMember(json, "fieldTypeHint")) {
    rule.fieldTypeHint = decodeFilterFieldType(*hint, "fieldTypeHint");
  }
  if (const platform::JsonValue* repair = platform::optionalMember(json, "repairState")) {
    rule.repairState = FilterRuleRepairState::decode(*repair);
  }

  // The document keeps outside-folder rules in the regular-expression form the
  // application can evaluate; recognise our own patterns and read them back.
  if (rule.fieldID == "path" && rule.operatorID == FilterOperatorID::matchesRegex) {
    // Only patterns WorkspaceFolderExclusion recognises as its own become outsideFolder; any other
    // regular expression on path stays matchesRegex with its text.
    if (auto folder = WorkspaceFolderExclusion::folder(rule.filterValue.legacyString())) {
      rule.operatorID = FilterOperatorID::outsideFolder;
      rule.filterValue = FilterValue::path(std::move(*folder));
    }
  }
  return rule;
}

platform::JsonValue FilterRule::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("id", id);
  json.set("fieldID", fieldID);
  std::optional<std::string> excludedFolder;
  if (operatorID == FilterOperatorID::outsideFolder) {
    // When the operand does not normalize to a folder, excludedFolder stays empty and the rule is
    // written with outsideFolder and its operand unchanged.
    excludedFolder = WorkspaceFolderExclusion::normalized(filterValue.legacyString());
  }
  if (excludedFolder) {
    json.set("operatorID", rawValue(FilterOperatorID::matchesRegex));
    // Written as the text pattern, so decode reads it back as outsideFolder when the field is
    // "path".
    json.set("filterValue", FilterValue::text(WorkspaceFolderExclusion::pattern(*excludedFolder)).encode());
  } else {
    json.set("operatorID", rawValue(operatorID));
    json.set("filterValue", filterValue.encode());
  }
  if (fieldTypeHint) {
    json.set("fieldTypeHint", rawValue(*fieldTypeHint));
  }
  if (repairState) {
    json.set("repairState", repairState->encode());
  }
  return json;
}

// Compares id and fieldID by canonical equivalence, so differently composed forms of the same text
// count as equal; the other four fields use their own ==.
bool operator==(const FilterRule& a, const FilterRule& b) {
  return platform::canonicallyEqual(a.id, b.id) && platform::canonicallyEqual(a.fieldID, b.fieldID) &&
         a.operatorID == b.operatorID && a.filterValue == b.filterValue && a.fieldTypeHint == b.fieldTypeHint &&
         a.repairState == b.repairState;
}

}  // namespace nimbrook::state
