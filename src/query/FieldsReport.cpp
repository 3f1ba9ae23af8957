// SPDX-License-Identifier: MIT
#include "query/FieldsReport.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/FilterValuePickerProvider.hpp"
#include "query/GroupBy.hpp"
#include "query/QueryText.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <map>

namespace nimbrook::query::FieldsReport {

namespace pf = nimbrook::platform;
using metadata::FrontmatterValue;
using metadata::MetadataIndexEntry;
using state::FilterFieldType;

namespace {

// Caps the top values reported per field; both the hashtag folding and the picker-option path stop
// collecting once this many are held.
constexpr std::size_t kTopValueCount = 10;
// Caps the examples kept per value kind in `explain`; the largest kind keeps none at all.
constexpr std::size_t kExampleCount = 5;

// Collapses the catalogue's field types into the report's names: person, enumText and plain text
// all report as "text".
std::string reportTypeName(FilterFieldType type) {
  switch (type) {
  case FilterFieldType::date:
    return "date";
  case FilterFieldType::multiTag:
    return "tag";
  case FilterFieldType::multiText:
    return "list";
  case FilterFieldType::number:
    return "number";
  case FilterFieldType::boolean:
    return "boolean";
  case FilterFieldType::path:
    return "path";
  case FilterFieldType::link:
    return "link";
  case FilterFieldType::person:
  case FilterFieldType::enumText:
  case FilterFieldType::text:
    break;
  }
  return "text";
}

bool hasNonBlankItem(const std::vector<std::string>& items) {
  return std::any_of(items.begin(), items.end(), [](const std::string& item) { return !pf::isBlank(item); });
}

// Whether a frontmatter value tells something: a non-blank text, a list with
// a non-blank item, or any number, truth value or date.
bool isInformative(const FrontmatterValue& value) {
  switch (value.kind()) {
  case FrontmatterValue::Kind::null:
    return false;
  case FrontmatterValue::Kind::string:
    return !pf::isBlank(value.asString());
  case FrontmatterValue::Kind::list:
    return hasNonBlankItem(value.asList());
  case FrontmatterValue::Kind::number:
  case FrontmatterValue::Kind::boolean:
  case FrontmatterValue::Kind::date:
    return true;
  }
  return false;
}

// Fields that every document has count all entries; "mention" counts entries with at least one
// mention; any other field counts entries whose frontmatter holds the key exactly as spelled with
// an informative value.
int64_t countDocs(const FilterFieldDef& field, const metadata::MetadataIndexQuerySnapshot& snapshot) {
  const std::vector<MetadataIndexEntry>& entries = snapshot.entries;
  if (field.id == "updated" || field.id == "created" || field.id == "path" || field.id == "linked-from") {
    return static_cast<int64_t>(entries.size());
  }
  if (field.id == "mention") {
    return std::count_if(entries.begin(), entries.end(),
                         [](const MetadataIndexEntry& entry) { return !entry.mentions.empty(); });
  }
  return std::count_if(entries.begin(), entries.end(), [&field](const MetadataIndexEntry& entry) {
    const auto found = entry.frontmatter.find(field.id);
    return found != entry.frontmatter.end() && isInformative(found->second);
  });
}

// The first ten group-by buckets of `fieldID`, "(missing)" left out.
std::vector<TopValue> foldedTopValues(const metadata::MetadataIndexQuerySnapshot& snapshot, std::string_view fieldID) {
  std::vector<TopValue> top;
  // The cap is checked before the "(missing)" test, so a skipped missing bucket takes no slot:
  // eleven buckets, one of them missing, still give ten values.
  for (const GroupBy::Bucket& bucket : GroupBy::fold(snapshot.entries, fieldID)) {
    if (top.size() == kTopValueCount) {
      break;
    }
    if (bucket.value != GroupBy::kMissingValue) {
      top.push_back(TopValue{bucket.value, bucket.count});
    }
  }
  return top;
}

std::vector<TopValue> topValues(const FilterFieldDef& field, const metadata::MetadataIndexQuerySnapshot& snapshot) {
  // Tag fields take their counts from group-by folding; every other field takes the value picker's
  // options in the order the picker gives them.
  if (field.id == "tags" || field.id == "tag") {
    return foldedTopValues(snapshot, field.id);
  }
  std::vector<TopValue> top;
  for (const FilterValuePickerOption& option : FilterValuePickerProvider::options(field, snapshot)) {
    if (top.size() == kTopValueCount) {
      break;
    }
    // An option that carries no count is reported with a count of 0.
    top.push_back(TopValue{option.displayLabel, option.count.value_or(0)});
  }
  return top;
}

// Yields an entry only when some document has inline tags; its count is the number of such
// documents, and it is never marked ambiguous.
std::optional<FieldCatalogueEntry> inlineHashtagsEntry(const metadata::MetadataIndexQuerySnapshot& snapshot) {
  const auto withTags = std::count_if(snapshot.entries.begin(), snapshot.entries.end(),
                                      [](const MetadataIndexEntry& entry) { return !entry.tags.empty(); });
  if (withTags == 0) {
    return std::nullopt;
  }
  return FieldCatalogueEntry{std::string(GroupBy::kInlineHashtagsField), "tag", withTags,
                             foldedTopValues(snapshot, GroupBy::kInlineHashtagsField), false};
}

// Typed values are named by their kind; a string is tested as an absolute date first, then as a
// number, so "42" reports "number" and anything parsing as neither reports "text".
std::string valueType(const FrontmatterValue& value) {
  switch (value.kind()) {
  case FrontmatterValue::Kind::number:
    return "number";
  case FrontmatterValue::Kind::boolean:
    return "boolean";
  case FrontmatterValue::Kind::list:
    return "list";
  case FrontmatterValue::Kind::date:
    return "date";
  case FrontmatterValue::Kind::null:
  case FrontmatterValue::Kind::string:
    break;
  }
  // Null becomes empty text here, but `explain` never reaches this with null because
  // `isInformative` rejects it first.
  const std::string& text = value.kind() == FrontmatterValue::Kind::string ? value.asString() : std::string();
  if (WhereGrammar::parseAbsoluteDate(text)) {
    return "date";
  }
  return parseNumber(text) ? "number" : "text";
}

}  // namespace

// Entries keep the catalogue's field order, with the inline hashtags entry appended after all of
// them.
std::vector<FieldCatalogueEntry> build(const metadata::MetadataIndexQuerySnapshot& snapshot) {
  std::vector<FieldCatalogueEntry> entries;
  for (const FilterFieldDef& field : FilterFieldCatalogue::buildFields(snapshot)) {
    entries.push_back(FieldCatalogueEntry{field.id, reportTypeName(field.type), countDocs(field, snapshot),
                                          topValues(field, snapshot), field.mixedTypeWarning});
  }
  if (std::optional<FieldCatalogueEntry> hashtags = inlineHashtagsEntry(snapshot)) {
    entries.push_back(std::move(*hashtags));
  }
  return entries;
}

FieldExplanation explain(std::string_view field, const metadata::MetadataIndexQuerySnapshot& snapshot) {
  const FilterFieldCatalogue catalogue = FilterFieldCatalogue::build(snapshot);
  const FilterFieldDef* definition = catalogue.field(field);
  // An unknown field fails with the nearest known field names in the message, joined by ", ".
  if (definition == nullptr) {
    throw state::CommandError(state::ExitCode::notFound,
                              "Unknown field '" + std::string(field) + "' in this workspace. Known fields include: " +
                                  joined(WhereGrammar::nearestFields(field, catalogue), ", ") + ".");
  }
  // The root as a folder prefix, stripped from each entry path so that examples show
  // workspace-relative paths.
  const std::string root = pf::folderPrefix(pf::standardizedPath(snapshot.workspaceRoot));

  // Kinds in order of first appearance; the final order is by size.
  std::vector<TypeBucket> groups;
  for (const MetadataIndexEntry& entry : snapshot.entries) {
    // The frontmatter is looked up under `field` exactly as passed, and documents without an
    // informative value there are left out of every bucket.
    const auto found = entry.frontmatter.find(field);
    if (found == entry.frontmatter.end() || !isInformative(found->second)) {
      continue;
    }
    const FrontmatterValue& value = found->second;
    std::string path(pf::afterFolderPrefix(entry.path, root));
    const std::string kind = valueType(value);
    // Kinds are found by a linear search; at most five kind names can ever occur.
    auto group =
        std::find_if(groups.begin(), groups.end(), [&kind](const TypeBucket& bucket) { return bucket.type == kind; });
    if (group == groups.end()) {
      groups.push_back(TypeBucket{kind, 0, {}});
      group = std::prev(groups.end());
    }
    ++group->docCount;
    group->examples.push_back(TypeBucket::Example{std::move(path), joined(value.stringValues(), ", ")});
  }
  // Most documents first, with ties broken by kind name: text 7, number 3, date 3 sorts as text,
  // date, number.
  std::stable_sort(groups.begin(), groups.end(), [](const TypeBucket& a, const TypeBucket& b) {
    return a.docCount != b.docCount ? a.docCount > b.docCount : a.type < b.type;
  });
  // The largest bucket loses all its examples and the rest keep at most five, so examples 7, 3, 9
  // become 0, 3, 5.
  for (std::size_t index = 0; index < groups.size(); ++index) {
    std::vector<TypeBucket::Example>& examples = groups[index].examples;
    examples.resize(index == 0 ? 0 : std::min(examples.size(), kExampleCount));
  }
  // The resolved type and the warning come from the catalogue's definition, not from the buckets
  // counted here.
  return FieldExplanation{std::string(field), reportTypeName(definition->type), definition->mixedTypeWarning,
                          std::move(groups)};
}

}  // namespace nimbrook::query::FieldsReport
