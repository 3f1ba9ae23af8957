// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/FilterFieldType.hpp"
#include "state/FilterOperatorID.hpp"
#include "state/FilterValue.hpp"

#include <optional>
#include <string>

namespace nimbrook::state {

/// One filter condition: a field, an operator and an operand.
///
/// Stored form, as written: "id", "fieldID", "operatorID", "filterValue", then
/// "fieldTypeHint" and "repairState" only when present. An outsideFolder rule
/// whose operand names a folder is written as a matchesRegex rule with the
/// folder's exclusion pattern, and read back as outsideFolder when its field is
/// "path". Older stored forms ("field", "op" with the Spanish operator names,
/// "value" as plain text, no "id") are read; they are never written.
struct FilterRule {
  /// Identity within the view. A stored rule without one gets a fresh
  /// upper-case version-4 UUID each time it is read.
  std::string id;
  /// A built-in field name or a frontmatter key.
  std::string fieldID;
  FilterOperatorID operatorID = FilterOperatorID::equals;
  /// `none` for operators without operand.
  FilterValue filterValue;
  /// The field type the rule was written against, when known.
  std::optional<FilterFieldType> fieldTypeHint;
  /// Only ever carried from the stored document; never set here.
  std::optional<FilterRuleRepairState> repairState;

  /// Reads a stored rule, in this order: "id" (else a fresh UUID); "fieldID"
  /// (else "field", else throws the missing-key error naming "field");
  /// "operatorID" (else "op" mapped by `legacyOperatorID` with the field id,
  /// else equals); "filterValue" (else `FilterValue::legacy` of "value" or "",
  /// with that operator); "fieldTypeHint"; "repairState". Then a "path" rule
  /// with matchesRegex whose operand text is a folder-exclusion pattern becomes
  /// outsideFolder with the folder as a `path` operand. Nulls count as absent;
  /// wrong kinds and unknown names throw `platform::JsonDecodeError`.
  static FilterRule decode(const platform::JsonValue& json);

  /// The stored form (see the struct comment), keys in declaration order.
  platform::JsonValue encode() const;

  /// All six fields equal (texts by canonical equivalence), the id included.
  friend bool operator==(const FilterRule& a, const FilterRule& b);
};

}  // namespace nimbrook::state
