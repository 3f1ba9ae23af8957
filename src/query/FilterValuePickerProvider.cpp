// SPDX-License-Identifier: MIT
#include "query/FilterValuePickerProvider.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/QueryText.hpp"
#include "query/SmartViewEvaluator.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace nimbrook::query::FilterValuePickerProvider {

namespace pf = nimbrook::platform;
using metadata::FrontmatterValue;
using state::FilterFieldType;
using state::FilterValue;
using ValueType = FilterValuePickerValueType;
using Source = FilterValuePickerOptionSource;

namespace {

/// One value of one document, before counting.
struct ResolvedPickerValue {
  // The operand a rule will compare against; displayLabel is what is shown, sorted on, and used as
  // the identity key when the value's legacy string is empty.
  FilterValue filterValue;
  std::string displayLabel;
  ValueType valueType = ValueType::text;
  Source source = Source::frontmatter;
};

// The label is copied before the text is moved into the value, so both hold the same string.
ResolvedPickerValue textValue(std::string text, ValueType type, Source source) {
  std::string label = text;
  return ResolvedPickerValue{FilterValue::text(std::move(text)), std::move(label), type, source};
}

// Items of a multiTag field are offered as tags; any other field's list items are offered as list
// values.
ValueType listType(const FilterFieldDef& field) {
  return field.type == FilterFieldType::multiTag ? ValueType::tag : ValueType::list;
}

ValueType textType(const FilterFieldDef& field) {
  return field.type == FilterFieldType::multiTag ? ValueType::tag : ValueType::text;
}

// For a date field a string that parses as an absolute date becomes a date labelled by dateString,
// and for a number field a finite number becomes a number; anything else, including a failed
// parse, falls back to text. Example: "42" in a number field gives number 42, while "n/a" gives
// text "n/a".
ResolvedPickerValue resolvedString(const std::string& text, const FilterFieldDef& field) {
  if (field.type == FilterFieldType::date) {
    if (const auto date = state::DateFilterValue::parseAbsolute(text)) {
      const std::string label = dateString(platform::Date{date->asAbsolute()->instant});
      return ResolvedPickerValue{FilterValue::date(*date), label, ValueType::date, Source::frontmatter};
    }
  } else if (field.type == FilterFieldType::number) {
    if (const std::optional<double> number = parseFiniteNumber(text)) {
      return ResolvedPickerValue{FilterValue::number(*number), numberString(*number), ValueType::number,
                                 Source::frontmatter};
    }
  }
  return textValue(text, textType(field), Source::frontmatter);
}

// Null yields nothing, and blank strings and blank list items are skipped; native numbers,
// booleans and dates keep their own kind whatever the field's type.
void frontmatterValues(const FilterFieldDef& field, const FrontmatterValue& value,
                       std::vector<ResolvedPickerValue>& out) {
  switch (value.kind()) {
  case FrontmatterValue::Kind::null:
    return;
  case FrontmatterValue::Kind::string:
    if (!pf::isBlank(value.asString())) {
      out.push_back(resolvedString(value.asString(), field));
    }
    return;
  case FrontmatterValue::Kind::number:
    out.push_back({FilterValue::number(value.asNumber()), numberString(value.asNumber()), ValueType::number,
                   Source::frontmatter});
    return;
  case FrontmatterValue::Kind::boolean:
    out.push_back({FilterValue::boolean(value.asBool()), value.asBool() ? "true" : "false", ValueType::boolean,
                   Source::frontmatter});
    return;
  case FrontmatterValue::Kind::date:
    out.push_back({FilterValue::date(state::DateFilterValue::absolute(value.asDate().secondsSinceReferenceDate)),
                   dateString(value.asDate()), ValueType::date, Source::frontmatter});
    return;
  case FrontmatterValue::Kind::list:
    for (const std::string& item : value.asList()) {
      if (!pf::isBlank(item)) {
        out.push_back(textValue(item, listType(field), Source::frontmatter));
      }
    }
    return;
  }
}

// Gathers frontmatter "tags", then frontmatter "tag", then the indexed tags, keeping only the
// first of exact duplicates. Example: tags [a, b] plus indexed [a, c] gives a, b, c, all from
// tagIndex.
void tagValues(const metadata::MetadataIndexEntry& entry, std::vector<ResolvedPickerValue>& out) {
  std::vector<std::string> texts;
  for (const char* key : {"tags", "tag"}) {
    if (const auto found = entry.frontmatter.find(key); found != entry.frontmatter.end()) {
      for (std::string& text : found->second.stringValues()) {
        texts.push_back(std::move(text));
      }
    }
  }
  texts.insert(texts.end(), entry.tags.begin(), entry.tags.end());
  std::unordered_set<std::string> seen;
  for (std::string& text : texts) {
    if (seen.insert(text).second) {
      out.push_back(textValue(std::move(text), ValueType::tag, Source::tagIndex));
    }
  }
}

// "tag" and "tags" both read tag values, "mention" reads mentions, and "path" reads the file path;
// any other id is looked up as a frontmatter key exactly as written.
std::vector<ResolvedPickerValue> values(const FilterFieldDef& field, const metadata::MetadataIndexEntry& entry,
                                        std::string_view workspaceRoot) {
  std::vector<ResolvedPickerValue> out;
  if (field.id == "tag" || field.id == "tags") {
    tagValues(entry, out);
  } else if (field.id == "mention") {
    for (const std::string& mention : entry.mentions) {
      out.push_back(textValue(mention, ValueType::text, Source::systemMetadata));
    }
  } else if (field.id == "path") {
    std::string relative = SmartViewEvaluator::relativePath(entry.path, workspaceRoot);
    // An empty relative path falls back to the entry's full path, so a path value is never empty.
    if (relative.empty()) {
      relative = entry.path;
    }
    std::string label = relative;
    out.push_back({FilterValue::path(std::move(relative)), std::move(label), ValueType::path, Source::systemMetadata});
  } else if (const auto found = entry.frontmatter.find(field.id); found != entry.frontmatter.end()) {
    frontmatterValues(field, found->second, out);
  }
  return out;
}

// The sort key is computed once per distinct value so the comparator does not rebuild it on every
// comparison.
struct Accumulator {
  FilterValuePickerOption option;
  std::string sortKey;
};

}  // namespace

std::vector<FilterValuePickerOption> options(const FilterFieldDef& field,
                                             const metadata::MetadataIndexQuerySnapshot& snapshot,
                                             std::string_view /*locale*/) {
  std::vector<Accumulator> accumulators;
  std::unordered_map<std::string, std::size_t> indexByID;
  for (const metadata::MetadataIndexEntry& entry : snapshot.entries) {
    std::unordered_set<std::string> seenInDocument;
    for (ResolvedPickerValue& value : values(field, entry, snapshot.workspaceRoot)) {
      // The identity key is the value's legacy string, or its label when that string is empty.
      std::string key = value.filterValue.legacyString();
      if (key.empty()) {
        key = value.displayLabel;
      }
      // Example id "frontmatter:status:" plus the normalised "Done"; values that normalise alike
      // merge into one option, which keeps the value and label seen first.
      std::string id = std::string(rawValue(value.source)) + ":" + field.id + ":" + normalizedForMatching(key);
      // Each id counts once per document, so count is documents carrying the value, not
      // occurrences.
      if (!seenInDocument.insert(id).second) {
        continue;
      }
      if (const auto found = indexByID.find(id); found != indexByID.end()) {
        // Every accumulator starts with count 1, so count is always present here.
        ++*accumulators[found->second].option.count;
        continue;
      }
      indexByID.emplace(id, accumulators.size());
      std::string sortKey = pf::localizedCaseInsensitiveSortKey(value.displayLabel);
      accumulators.push_back(Accumulator{FilterValuePickerOption{std::move(id), std::move(value.filterValue),
                                                                 std::move(value.displayLabel), 1, field.id,
                                                                 value.valueType, value.source},
                                         std::move(sortKey)});
    }
  }
  // Highest count first, then the locale case-insensitive key, then code point order of the label;
  // stable_sort keeps first-seen order when all three are equal.
  std::stable_sort(accumulators.begin(), accumulators.end(), [](const Accumulator& a, const Accumulator& b) {
    if (*a.option.count != *b.option.count) {
      return *a.option.count > *b.option.count;
    }
    if (a.sortKey != b.sortKey) {
      return a.sortKey < b.sortKey;
    }
    return pf::compareCodePointOrder(a.option.displayLabel, b.option.displayLabel) < 0;
  });
  // Only the options are returned; the sort keys are dropped.
  std::vector<FilterValuePickerOption> result;
  result.reserve(accumulators.size());
  for (Accumulator& accumulator : accumulators) {
    result.push_back(std::move(accumulator.option));
  }
  return result;
}

}  // namespace nimbrook::query::FilterValuePickerProvider
