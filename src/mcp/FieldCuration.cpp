// SPDX-License-Identifier: MIT
#include "mcp/FieldCuration.hpp"

#include "mcp/Tools.hpp"
#include "platform/Regex.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace nimbrook::mcp::FieldCuration {

namespace {

using Entry = query::FieldsReport::FieldCatalogueEntry;

// Curated candidates keep only the first three top values in the report's order.
constexpr std::size_t kTopValues = 3;

// Counts runs of non-whitespace scalars. For example, "  a b  c " gives 3, with whitespace taken
// from the whitespacesAndNewlines trim set.
std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (const char32_t scalar : platform::toScalars(text)) {
    const bool space = platform::isInTrimSet(scalar, platform::TrimSet::whitespacesAndNewlines);
    words += !space && !inWord ? 1 : 0;
    inWord = !space;
  }
  return words;
}

// Compiled patterns are cached per thread, keyed by pattern text, so each pattern compiles once
// per thread. value() expects the pattern to compile. A matching error counts as no match.
bool matchesWhole(const char* pattern, std::string_view text) {
  static thread_local std::map<std::string, platform::Regex> compiled;
  auto found = compiled.find(pattern);
  if (found == compiled.end()) {
    found = compiled.emplace(pattern, platform::Regex::compile(pattern).value()).first;
  }
  const platform::RegexResult<bool> matched = found->second.matchesEntirely(text);
  return matched && *matched;
}

// Used with stable_sort, so entries that tie on every key keep their report order. Example: two
// entries with doc count 5, one type-ambiguous, put the unambiguous one first.
bool ranksBefore(const Entry& a, const Entry& b) {
  if (a.docCount != b.docCount) {
    return a.docCount > b.docCount;
  }
  if (a.typeAmbiguous != b.typeAmbiguous) {
    return !a.typeAmbiguous;
  }
  if (const int order = platform::compareCodePointOrder(a.type, b.type); order != 0) {
    return order < 0;
  }
  return platform::localizedCaseInsensitiveCompare(a.id, b.id) < 0;
}

// The length of the call result that a payload of `fields` alone would give.
std::optional<int64_t> measured(const JsonValue& fields) {
  // The whole success envelope around {schema, fields} is measured, so the budget pays for that
  // wrapping too. An encoding failure gives nullopt.
  const JsonValue payload(JsonValue::Object{{"schema", "nimbrook.mcp/v1"}, {"fields", fields}});
  const platform::Result<std::string> text = Protocol::encode(Tools::success(payload));
  if (!text) {
    return std::nullopt;
  }
  return static_cast<int64_t>(text->size());
}

}  // namespace

Curated curated(const std::vector<Entry>& entries, Selection selection, int64_t byteBudget) {
  std::vector<Entry> candidates;
  for (const Entry& entry : entries) {
    // includeAll takes every entry. Otherwise an entry needs at least 3 documents and a plausible
    // name.
    if (selection == Selection::includeAll || (entry.docCount >= 3 && plausibleIdentifier(entry.id))) {
      candidates.push_back(entry);
      // Trimming happens before ranking and measuring, so the measured sizes match what is
      // returned.
      if (candidates.back().topValues.size() > kTopValues) {
        candidates.back().topValues.resize(kTopValues);
      }
    }
  }
  if (selection == Selection::includeAll) {
    return Curated{std::move(candidates), false};
  }
  std::stable_sort(candidates.begin(), candidates.end(), ranksBefore);

  Curated result;
  JsonValue trial = JsonValue::array();
  // The list is encoded again after each candidate is added. The first candidate that overflows
  // ends the list, even if later, smaller ones would fit.
  for (Entry& candidate : candidates) {
    trial.push(encodeField(candidate));
    const std::optional<int64_t> length = measured(trial);
    // When measuring fails, the entry counts as fitting only if the budget is the int64 maximum.
    // Otherwise the list stops there.
    const bool fits = length ? *length <= byteBudget : byteBudget == std::numeric_limits<int64_t>::max();
    if (!fits) {
      result.truncated = true;
      break;
    }
    result.fields.push_back(std::move(candidate));
  }
  return result;
}

JsonValue encodeField(const Entry& entry) {
  JsonValue topValues = JsonValue::array();
  for (const auto& top : entry.topValues) {
    topValues.push(JsonValue(JsonValue::Object{{"value", top.value}, {"count", top.count}}));
  }
  return JsonValue(JsonValue::Object{{"id", entry.id},
                                     {"type", entry.type},
                                     {"doc_count", entry.docCount},
                                     {"type_ambiguous", entry.typeAmbiguous},
                                     {"top_values", std::move(topValues)}});
}

// Characters are counted as graphemes after trimming. Examples: "H2" and "GMT+05" are refused,
// "H8" passes, and a name of three words and 40 characters is refused.
bool plausibleIdentifier(std::string_view name) {
  const std::string_view text = platform::trimmedView(name);
  if (text.empty()) {
    return false;
  }
  const std::size_t characters = platform::graphemeCount(text);
  if ((wordCount(text) > 2 && characters > 32) || characters > 80) {
    return false;
  }
  return !matchesWhole("^H[1-7]$", text) && !matchesWhole("^GMT[+-]\\d\\d$", text);
}

}  // namespace nimbrook::mcp::FieldCuration
