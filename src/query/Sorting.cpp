// SPDX-License-Identifier: MIT
#include "query/Sorting.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/QueryText.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace nimbrook::query::Sorting {

namespace {

using metadata::FrontmatterValue;
using state::FilterFieldType;

/// The comparable value of one document: a number (numbers and dates) or a
/// folded text.
using SortKey = std::variant<double, std::string>;

// Every numeric key, typed or parsed from text, passes through here, so no key in a sort is ever
// NaN and the comparison stays a strict order.
std::optional<SortKey> numberKey(double value) {
  // NaN has no place in an order; it sorts with the documents without a value.
  if (std::isnan(value)) {
    return std::nullopt;
  }
  return SortKey{value};
}

// A typed frontmatter number or date is used directly when it fits the field type; otherwise the
// first text form is parsed for that type, so a date field holding a date written as text still
// sorts by its Unix seconds.
std::optional<SortKey> sortKey(const FrontmatterValue* value, FilterFieldType type) {
  if (value == nullptr || value->isNull()) {
    return std::nullopt;
  }
  if (type == FilterFieldType::number && value->kind() == FrontmatterValue::Kind::number) {
    return numberKey(value->asNumber());
  }
  if (type == FilterFieldType::date && value->kind() == FrontmatterValue::Kind::date) {
    return numberKey(value->asDate().unixSeconds());
  }
  // Only the first text form counts, so a list value sorts by its first element.
  const auto texts = value->stringValues();
  if (texts.empty()) {
    return std::nullopt;
  }
  const std::string& first = texts.front();
  switch (type) {
  case FilterFieldType::number:
    // The whole text as written: surrounding spaces make it no number.
    if (const auto number = parseNumber(first)) {
      return numberKey(*number);
    }
    return std::nullopt;
  case FilterFieldType::date:
    if (const auto date = WhereGrammar::parseAbsoluteDate(first)) {
      return numberKey(date->unixSeconds());
    }
    return std::nullopt;
  default:
    // A blank text counts as no value and sorts with the documents that lack the field.
    if (platform::isBlank(first)) {
      return std::nullopt;
    }
    return SortKey{foldedNoLocale(first)};
  }
}

/// Texts compare by the code points of their NFC forms; folded keys are NFC already.
int compareKeys(const SortKey& a, const SortKey& b) {
  // Both keys hold the same alternative: within one apply call every key comes from the same field
  // type, so std::get cannot fail.
  if (const auto* left = std::get_if<double>(&a)) {
    const double right = std::get<double>(b);
    return *left < right ? -1 : (right < *left ? 1 : 0);
  }
  return platform::compareCodePointOrder(std::get<std::string>(a), std::get<std::string>(b));
}

}  // namespace

std::optional<FrontmatterSort> parseFrontmatterSort(std::string_view text, const FilterFieldCatalogue& catalogue) {
  // Wraps the catalogue in a callable so that both overloads share one parser.
  return parseFrontmatterSort(text, [&]() -> const FilterFieldCatalogue& { return catalogue; });
}

std::optional<FrontmatterSort> parseFrontmatterSort(std::string_view text,
                                                    const std::function<const FilterFieldCatalogue&()>& catalogueOf) {
  // The text must split into one piece (field) or two (field and direction); any other count
  // throws usage.
  const auto pieces = splitDroppingEmpty(text, ':');
  if (pieces.empty() || pieces.size() > 2) {
    throw state::CommandError(state::ExitCode::usage, "Sort must look like 'date:desc'.");
  }
  // Built-in sorts return nullopt before the catalogue is fetched, so catalogueOf is called only
  // for frontmatter fields.
  if (pieces[0] == "updated" || pieces[0] == "name" || pieces[0] == "path") {
    return std::nullopt;
  }
  const FilterFieldCatalogue& catalogue = catalogueOf();
  if (catalogue.field(pieces[0]) == nullptr) {
    throw state::CommandError(state::ExitCode::notFound,
                              "Unknown sort field '" + std::string(pieces[0]) +
                                  "'. Built-in fields: updated, name, path. Frontmatter fields include: " +
                                  joined(WhereGrammar::nearestFields(pieces[0], catalogue), ", ") + ".");
  }
  // Ascending unless a second piece says desc; any other direction besides asc throws usage.
  FrontmatterSort sort{std::string(pieces[0]), false};
  if (pieces.size() == 2) {
    if (pieces[1] == "desc") {
      sort.descending = true;
    } else if (pieces[1] != "asc") {
      throw state::CommandError(state::ExitCode::usage,
                                "Unknown sort direction '" + std::string(pieces[1]) + "'. Use asc or desc.");
    }
  }
  return sort;
}

std::vector<FileRef> apply(std::vector<FileRef> files, const FrontmatterSort& sort,
                           const metadata::MetadataIndexQuerySnapshot& snapshot,
                           const FilterFieldCatalogue& catalogue) {
  const FilterFieldDef* field = catalogue.field(sort.field);
  // A field missing from the catalogue is sorted as text.
  const FilterFieldType type = field != nullptr ? field->type : FilterFieldType::text;

  // Only the files' own entries are looked at.
  const std::vector<const metadata::MetadataIndexEntry*> entries = SmartViewEvaluator::entriesOf(files, snapshot);

  struct Keyed {
    std::optional<SortKey> key;
    FileRef file;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FrontmatterValue* value =
        entries[i] == nullptr ? nullptr : frontmatterValue(entries[i]->frontmatter, sort.field);
    keyed.push_back(Keyed{sortKey(value, type), std::move(files[i])});
  }
  const auto pathLess = [](const Keyed& a, const Keyed& b) {
    return platform::compareCodePointOrder(a.file.path, b.file.path) < 0;
  };
  // Keyed documents always come before unkeyed ones, and ties and unkeyed pairs fall back to
  // ascending path, both regardless of direction. With desc, keys 3 and 5 and one missing value
  // give 5, 3, then the missing one.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (!a.key || !b.key) {
      if (!a.key && !b.key) {
        return pathLess(a, b);
      }
      // True only when a has a key and b has none, which puts the keyed document first.
      return a.key.has_value();
    }
    const int order = compareKeys(*a.key, *b.key);
    if (order == 0) {
      return pathLess(a, b);
    }
    return sort.descending ? order > 0 : order < 0;
  });
  // The files were moved into keyed, so each slot is refilled in sorted order.
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i] = std::move(keyed[i].file);
  }
  return files;
}

}  // namespace nimbrook::query::Sorting
