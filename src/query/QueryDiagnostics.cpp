// SPDX-License-Identifier: MIT
#include "query/QueryDiagnostics.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/QueryText.hpp"
#include "query/WhereGrammar.hpp"

#include <algorithm>
#include <map>

namespace nimbrook::query::QueryDiagnostics {

namespace {

using Op = state::FilterOperatorID;

// Produces a one-sentence hint for a query that matched nothing, using its equality rules and the
// snapshot's frontmatter. emptyResultHint takes each equality rule with a non-blank value. For a
// known field it first checks whether some document already holds the value; if none does, it asks
// fieldCarrying for another key that holds it, or else reports the value as absent. For an unknown
// field it tries a carrier first, then the nearest field names. frontmatterStrings supplies the
// texts, and every comparison applies foldedNoLocale to both sides.
bool isEqualityOperator(Op op) {
  return op == Op::equals || op == Op::includes || op == Op::anyOf || op == Op::exactly;
}

std::string carrierMessage(const std::string& fieldID, const std::string& value, const FieldCarrier& carrier) {
  // For rule status='done' and carrier {state, 4} this reads: "No document has status='done', but
  // field 'state' has that value in 4 document(s). Did you mean state='done'?"
  return "No document has " + fieldID + "='" + value + "', but field '" + carrier.field + "' has that value " + "in " +
         std::to_string(carrier.count) + " document(s). Did you mean " + carrier.field + "='" + value + "'?";
}

bool someDocumentHolds(const metadata::MetadataIndexQuerySnapshot& snapshot, const std::string& field,
                       const std::string& foldedValue) {
  // Stops at the first match; in the worst case it scans every text of every document.
  for (const auto& entry : snapshot.entries) {
    for (const auto& text : frontmatterStrings(entry, field)) {
      if (foldedNoLocale(text) == foldedValue) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> emptyResultHint(const std::vector<state::FilterRule>& rules,
                                           const metadata::MetadataIndexQuerySnapshot& snapshot,
                                           const FilterFieldCatalogue& catalogue) {
  for (const auto& rule : rules) {
    if (!isEqualityOperator(rule.operatorID)) {
      continue;
    }
    // The value is trimmed before folding, and blank values yield no hint.
    const std::string value = platform::trimmed(rule.filterValue.legacyString());
    if (value.empty()) {
      continue;
    }
    if (catalogue.field(rule.fieldID) != nullptr) {
      // When some document holds the value, this rule does not explain the empty result, so the
      // next rule is tried.
      if (someDocumentHolds(snapshot, rule.fieldID, foldedNoLocale(value))) {
        continue;
      }
      if (const auto carrier = fieldCarrying(value, rule.fieldID, snapshot)) {
        return carrierMessage(rule.fieldID, value, *carrier);
      }
      // The first rule that explains the result ends the search; later rules are not examined.
      return "Field '" + rule.fieldID + "' exists but no document has value '" + value + "'. " +
             "Run `nimbrook fields --explain " + rule.fieldID + "` to see its actual values.";
    }
    if (const auto carrier = fieldCarrying(value, rule.fieldID, snapshot)) {
      return carrierMessage(rule.fieldID, value, *carrier);
    }
    // No carrier for an unknown field: up to three near names, or the loop moves on when there are
    // none.
    auto similar = WhereGrammar::nearestFields(rule.fieldID, catalogue);
    if (similar.size() > 3) {
      similar.resize(3);
    }
    if (!similar.empty()) {
      return "No field named '" + rule.fieldID + "'. Similar fields: " + joined(similar, ", ") + ". " +
             "Run `nimbrook fields` to list them.";
    }
  }
  return std::nullopt;
}

std::optional<FieldCarrier> fieldCarrying(std::string_view value, std::string_view excludingField,
                                          const metadata::MetadataIndexQuerySnapshot& snapshot) {
  const std::string needle = foldedNoLocale(value);
  // Keyed by NFC key, so iteration is code-point order and equivalent spellings
  // are one key; the first spelling seen is the one named.
  struct Counts {
    std::string spelling;
    int64_t count = 0;
  };
  std::map<std::string, Counts> listCounts;
  std::map<std::string, Counts> otherCounts;
  for (const auto& entry : snapshot.entries) {
    for (const auto& [key, fieldValue] : entry.frontmatter) {
      // The rule's own field is skipped whether its key matches exactly or only canonically.
      if (key == excludingField || platform::canonicallyEqual(key, excludingField)) {
        continue;
      }
      const auto texts = fieldValue.stringValues();
      const bool holds = std::any_of(texts.begin(), texts.end(),
                                     [&](const std::string& text) { return foldedNoLocale(text) == needle; });
      if (!holds) {
        continue;
      }
      // List-valued keys are counted apart so that plain keys can be preferred over them.
      auto& counts = fieldValue.kind() == metadata::FrontmatterValue::Kind::list ? listCounts : otherCounts;
      auto& slot = counts[platform::toNFC(key)];
      // count is zero only in a freshly created slot, so the first spelling seen is kept.
      if (slot.count == 0) {
        slot.spelling = key;
      }
      ++slot.count;
    }
  }
  // When any plain key holds the value, list keys are ignored: a plain key with 1 document beats a
  // list key with 9.
  const auto& chosen = otherCounts.empty() ? listCounts : otherCounts;
  std::optional<FieldCarrier> best;
  for (const auto& [key, counts] : chosen) {
    // The strict greater-than keeps the earlier key on ties, which is the lowest in NFC code point
    // order.
    if (!best || counts.count > best->count) {
      best = FieldCarrier{counts.spelling, counts.count};
    }
  }
  return best;
}

std::vector<std::string> frontmatterStrings(const metadata::MetadataIndexEntry& entry, std::string_view field) {
  std::vector<std::string> texts;
  const auto append = [&](std::string_view key) {
    if (const auto* value = frontmatterValue(entry.frontmatter, key)) {
      auto values = value->stringValues();
      texts.insert(texts.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
  };
  if (field == "tag" || field == "tags") {
    // The tag set comes first, then the "tags" key, then the "tag" key; duplicates across them are
    // kept.
    texts.assign(entry.tags.begin(), entry.tags.end());
    append("tags");
    append("tag");
    return texts;
  }
  append(field);
  return texts;
}

}  // namespace nimbrook::query::QueryDiagnostics
