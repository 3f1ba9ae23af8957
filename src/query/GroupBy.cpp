// SPDX-License-Identifier: MIT
#include "query/GroupBy.hpp"

#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/QueryText.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace nimbrook::query::GroupBy {

namespace {

// Counts how often each text value of one field occurs across a list of index entries, and
// packages those counts as a report. foldEntries walks the entries once through an accessor, so
// one template serves vectors of entries and vectors of pointers. It merges canonically equivalent
// texts under one NFC key, sorts the buckets, then appends the missing bucket. makeReport sums the
// value counts before applying the limit, so valueCount covers every value even when buckets are
// cut. isMultiValue checks a field name against the catalogue and throws for names the catalogue
// does not know.
template <typename Entries, typename Access>
std::vector<Bucket> foldEntries(const Entries& entries, std::string_view fieldID, Access access) {
  // Canonically equivalent texts are one value: counted under their NFC form.
  // The first spelling seen is the one reported. Texts are viewed where the
  // entries hold them; only the texts of other values and NFC forms that
  // differ from their text are kept here.
  struct Counted {
    std::string_view key;
    Bucket bucket;
  };
  // A deque, because emplace_back never moves existing elements: the string_views held in index
  // and counted keep pointing at these strings as more are added.
  std::deque<std::string> owned;
  // Maps each NFC key to the position of its Counted in counted; positions are only read before
  // the final sort reorders them.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<Counted> counted;
  int64_t missing = 0;
  const auto count = [&](std::string_view text) {
    // A decomposed "é" (e plus combining accent) and a precomposed "é" share the precomposed key,
    // so they land in one bucket whose value is whichever spelling came first.
    const std::string_view key = platform::isNFC(text) ? text : owned.emplace_back(platform::toNFC(text));
    // try_emplace inserts only on first sight, storing the index the new Counted is about to take.
    const auto [found, inserted] = index.try_emplace(key, counted.size());
    if (inserted) {
      counted.push_back(Counted{key, Bucket{std::string(text), 1}});
    } else {
      ++counted[found->second].bucket.count;
    }
  };
  // Counts the non-empty texts of a value; whether there was one.
  const auto countValue = [&](const metadata::FrontmatterValue& value) {
    // Set only for non-empty texts, so a value made up solely of empty strings leaves the document
    // counted as missing.
    bool any = false;
    const auto countText = [&](std::string_view text) {
      if (!text.empty()) {
        count(text);
        any = true;
      }
    };
    switch (value.kind()) {
    case metadata::FrontmatterValue::Kind::string:
      countText(value.asString());
      break;
    case metadata::FrontmatterValue::Kind::list:
      for (const auto& item : value.asList()) {
        countText(item);
      }
      break;
    default:
      // stringValues returns temporary strings; each is moved into owned so the view passed to
      // count outlives this loop.
      for (auto& text : value.stringValues()) {
        countText(owned.emplace_back(std::move(text)));
      }
      break;
    }
    return any;
  };
  const bool inlineHashtags = fieldID == kInlineHashtagsField;
  for (const auto& item : entries) {
    const metadata::MetadataIndexEntry& entry = access(item);
    bool hasValue = false;
    if (inlineHashtags) {
      // Inline tags are counted without the empty-text check applied to frontmatter texts; the
      // frontmatter is not read for this pseudo-field.
      for (const auto& tag : entry.tags) {
        count(tag);
        hasValue = true;
      }
    } else if (const auto* value = frontmatterValue(entry.frontmatter, fieldID)) {
      hasValue = countValue(*value);
    }
    // A document adds one to missing only when it contributed no text; repeated texts within one
    // document each add to their bucket.
    if (!hasValue) {
      ++missing;
    }
  }
  // With counts {b:2, a:2, c:5}, the order is c, a, b: higher counts first, then equal counts by
  // NFC key.
  std::sort(counted.begin(), counted.end(), [](const Counted& a, const Counted& b) {
    if (a.bucket.count != b.bucket.count) {
      return a.bucket.count > b.bucket.count;
    }
    return a.key < b.key;  // NFC forms: byte order is code-point order
  });
  std::vector<Bucket> buckets;
  buckets.reserve(counted.size() + 1);
  for (auto& item : counted) {
    buckets.push_back(std::move(item.bucket));
  }
  // Appended after sorting, so the missing bucket stays last whatever its count.
  if (missing > 0) {
    buckets.push_back(Bucket{std::string(kMissingValue), missing});
  }
  return buckets;
}

template <typename Entries>
Report makeReport(const Entries& entries, std::vector<Bucket> buckets, std::string_view fieldID, bool isMultiValue,
                  std::optional<int64_t> limit) {
  Report report;
  report.field = std::string(fieldID);
  // Includes the documents counted under the missing bucket.
  report.documentCount = static_cast<int64_t>(entries.size());
  report.multiValue = isMultiValue;
  // valueCount can exceed documentCount for multi-valued fields: two documents with three tags
  // each give 6.
  for (const auto& bucket : buckets) {
    if (bucket.value != kMissingValue) {
      report.valueCount += bucket.count;
    }
  }
  // With 5 buckets, a limit of 3 keeps the first 3 and sets truncated, while a limit of 5, of -1
  // or no limit keeps all 5. A limit of 0 empties the list, and the missing bucket can be cut like
  // any other.
  if (limit && *limit >= 0 && static_cast<std::size_t>(*limit) < buckets.size()) {
    buckets.resize(static_cast<std::size_t>(*limit));
    report.truncated = true;
  }
  report.buckets = std::move(buckets);
  return report;
}

// byValue and byPointer are the accessors that let foldEntries read an entry the same way from
// either vector type.
const metadata::MetadataIndexEntry& byValue(const metadata::MetadataIndexEntry& entry) {
  return entry;
}

const metadata::MetadataIndexEntry& byPointer(const metadata::MetadataIndexEntry* entry) {
  return *entry;
}

}  // namespace

std::vector<Bucket> fold(const std::vector<metadata::MetadataIndexEntry>& entries, std::string_view fieldID) {
  return foldEntries(entries, fieldID, byValue);
}

std::vector<Bucket> fold(const std::vector<const metadata::MetadataIndexEntry*>& entries, std::string_view fieldID) {
  return foldEntries(entries, fieldID, byPointer);
}

Report report(const std::vector<metadata::MetadataIndexEntry>& entries, std::string_view fieldID, bool isMultiValue,
              std::optional<int64_t> limit) {
  return makeReport(entries, fold(entries, fieldID), fieldID, isMultiValue, limit);
}

Report report(const std::vector<const metadata::MetadataIndexEntry*>& entries, std::string_view fieldID,
              bool isMultiValue, std::optional<int64_t> limit) {
  return makeReport(entries, fold(entries, fieldID), fieldID, isMultiValue, limit);
}

bool isMultiValue(const std::string& field, const FilterFieldCatalogue& catalogue) {
  // The pseudo-field is not looked up in the catalogue; testing it first keeps it away from the
  // unknown-field error.
  if (field == kInlineHashtagsField) {
    return true;
  }
  const FilterFieldDef* definition = catalogue.field(field);
  if (definition == nullptr) {
    throw state::CommandError(state::ExitCode::notFound,
                              "Unknown field '" + field + "' for --group-by. Known fields include: " +
                                  platform::joined(WhereGrammar::nearestFields(field, catalogue), ", ") + ".");
  }
  // Only the two multi types count as multi-valued; every other known type gives false.
  return definition->type == state::FilterFieldType::multiTag || definition->type == state::FilterFieldType::multiText;
}

}  // namespace nimbrook::query::GroupBy
