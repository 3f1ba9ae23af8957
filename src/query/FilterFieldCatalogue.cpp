// SPDX-License-Identifier: MIT
#include "query/FilterFieldCatalogue.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Parallel.hpp"
#include "platform/Unicode.hpp"
#include "query/QueryText.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/DateFilterValue.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <unordered_map>

namespace nimbrook::query {

namespace {

using metadata::FrontmatterValue;
using state::FilterFieldType;

/// How `TextCounts` tells texts apart.
enum class TextIdentity {
  /// Canonically equivalent texts are one value.
  canonical,
  /// Byte for byte: two paths that differ only in normalization are two files.
  bytes,
};

/// Counts of texts, remembering the first spelling seen and the order of first
/// sight. Texts are viewed, not copied: callers pass texts that outlive the
/// counts (the snapshot's) or hand them over with `addOwned`.
class TextCounts {
public:
  explicit TextCounts(TextIdentity identity = TextIdentity::canonical) : m_identity(identity) {}
  // The views point into `m_owned`'s heap strings, which a move carries along
  // and a copy would not.
  TextCounts(const TextCounts&) = delete;
  TextCounts& operator=(const TextCounts&) = delete;
  TextCounts(TextCounts&&) noexcept = default;
  TextCounts& operator=(TextCounts&&) noexcept = default;

  void add(std::string_view text, int64_t amount = 1) {
    if (m_identity == TextIdentity::canonical && !platform::isNFC(text)) {
      // The NFC form is the key; the first spelling stays what is shown.
      const std::string_view key =
          *m_owned.emplace_back(std::make_unique<std::string>(platform::toNFC(text)));
      count(key, text, amount);
      return;
    }
    count(text, text, amount);
  }
  void addOwned(std::string text, int64_t amount = 1) {
    const auto found = m_index.find(text);
    if (found != m_index.end()) {
      m_items[found->second].second += amount;
      return;
    }
    add(*m_owned.emplace_back(std::make_unique<std::string>(std::move(text))), amount);
  }
  void reserve(std::size_t count) {
    m_index.reserve(count);
    m_items.reserve(count);
    m_owned.reserve(count);
  }
  bool empty() const { return m_items.empty(); }
  std::size_t size() const { return m_items.size(); }
  const std::vector<std::pair<std::string_view, int64_t>>& items() const { return m_items; }

private:
  void count(std::string_view key, std::string_view spelling, int64_t amount) {
    const auto [found, inserted] = m_index.try_emplace(key, m_items.size());
    if (inserted) {
      m_items.emplace_back(spelling, amount);
    } else {
      m_items[found->second].second += amount;
    }
  }

  TextIdentity m_identity;
  std::vector<std::unique_ptr<std::string>> m_owned;  // stable texts for the views below
  std::unordered_map<std::string_view, std::size_t> m_index;
  std::vector<std::pair<std::string_view, int64_t>> m_items;
};

enum class ValueKind { string, number, boolean, date, list, null };

ValueKind kindOf(const FrontmatterValue& value) {
  switch (value.kind()) {
  case FrontmatterValue::Kind::string:
    return ValueKind::string;
  case FrontmatterValue::Kind::number:
    return ValueKind::number;
  case FrontmatterValue::Kind::boolean:
    return ValueKind::boolean;
  case FrontmatterValue::Kind::date:
    return ValueKind::date;
  case FrontmatterValue::Kind::list:
    return ValueKind::list;
  case FrontmatterValue::Kind::null:
    break;
  }
  return ValueKind::null;
}

/// Calls `visit` with each text of a value for the vocabulary and the type
/// tests, in order, until it answers false: a string itself, a list's
/// elements; numbers, booleans, dates and null have none. Answers false when
/// a visit did.
template <typename Visit> bool forEachString(const FrontmatterValue& value, Visit&& visit) {
  switch (value.kind()) {
  case FrontmatterValue::Kind::string:
    return visit(std::string_view(value.asString()));
  case FrontmatterValue::Kind::list:
    for (const auto& item : value.asList()) {
      if (!visit(std::string_view(item))) {
        return false;
      }
    }
    return true;
  default:
    return true;
  }
}

/// The working record of one field while the catalogue is built.
struct FieldBuilder {
  std::string id;
  std::vector<const FrontmatterValue*> values;
  TextCounts vocabulary;
  std::optional<FilterFieldType> systemType;
  std::optional<FilterFieldGroup> systemGroup;
  std::optional<std::string> systemLabel;
  std::optional<std::string> systemDescription;

  /// The values that say something about the type.
  std::vector<const FrontmatterValue*> informativeValues() const {
    std::vector<const FrontmatterValue*> kept;
    for (const auto* value : values) {
      switch (value->kind()) {
      case FrontmatterValue::Kind::number:
      case FrontmatterValue::Kind::boolean:
      case FrontmatterValue::Kind::date:
        kept.push_back(value);
        break;
      case FrontmatterValue::Kind::string:
        if (!platform::isBlank(value->asString())) {
          kept.push_back(value);
        }
        break;
      case FrontmatterValue::Kind::list:
        if (std::any_of(value->asList().begin(), value->asList().end(),
                        [](const std::string& item) { return !platform::isBlank(item); })) {
          kept.push_back(value);
        }
        break;
      case FrontmatterValue::Kind::null:
        break;
      }
    }
    return kept;
  }

  static bool allStringsParseAsDates(const std::vector<const FrontmatterValue*>& kept) {
    bool any = false;
    for (const auto* value : kept) {
      const bool all = forEachString(*value, [&](std::string_view text) {
        any = true;
        return state::DateFilterValue::parseAbsolute(text).has_value();
      });
      if (!all) {
        return false;
      }
    }
    return any;
  }

  static bool allStringsParseAsNumbers(const std::vector<const FrontmatterValue*>& kept) {
    bool any = false;
    for (const auto* value : kept) {
      const bool all = forEachString(*value, [&](std::string_view text) {
        any = true;
        return parseNumber(platform::trimmedView(text)).has_value();
      });
      if (!all) {
        return false;
      }
    }
    return any;
  }

  bool isEnumLike(std::size_t totalEntries) const {
    const std::size_t distinct = vocabulary.size();
    if (distinct == 0) {
      return false;
    }
    if (totalEntries <= 15 ? distinct > 8 : distinct > totalEntries / 2) {
      return false;
    }
    static const std::array<std::string_view, 7> enumNames{"status", "state",    "stage",   "type",
                                                           "kind",   "category", "priority"};
    if (std::find(enumNames.begin(), enumNames.end(), id) != enumNames.end()) {
      return true;
    }
    return std::any_of(vocabulary.items().begin(), vocabulary.items().end(),
                       [](const auto& item) { return item.second >= 2; });
  }

  std::pair<FilterFieldType, bool> infer(std::size_t totalEntries) const {
    if (id == "tag" || id == "tags") {
      return {FilterFieldType::multiTag, false};
    }
    if (id == "owner" || id == "author" || id == "reviewer") {
      return {FilterFieldType::person, false};
    }
    const auto kept = informativeValues();
    if (kept.empty()) {
      return {FilterFieldType::text, false};
    }
    std::set<ValueKind> kinds;
    for (const auto* value : kept) {
      kinds.insert(kindOf(*value));
    }
    if (kinds.size() == 1) {
      switch (*kinds.begin()) {
      case ValueKind::string:
        if (allStringsParseAsDates(kept)) {
          return {FilterFieldType::date, false};
        }
        if (allStringsParseAsNumbers(kept)) {
          return {FilterFieldType::number, false};
        }
        return {isEnumLike(totalEntries) ? FilterFieldType::enumText : FilterFieldType::text,
                false};
      case ValueKind::date:
        return {FilterFieldType::date, false};
      case ValueKind::number:
        return {FilterFieldType::number, false};
      case ValueKind::boolean:
        return {FilterFieldType::boolean, false};
      case ValueKind::list:
        return {FilterFieldType::multiText, false};
      case ValueKind::null:
        break;
      }
      return {FilterFieldType::text, false};
    }
    const auto within = [&](std::initializer_list<ValueKind> allowed) {
      return std::all_of(kinds.begin(), kinds.end(), [&](ValueKind kind) {
        return std::find(allowed.begin(), allowed.end(), kind) != allowed.end();
      });
    };
    if (within({ValueKind::string, ValueKind::date}) && allStringsParseAsDates(kept)) {
      return {FilterFieldType::date, false};
    }
    if (within({ValueKind::string, ValueKind::number}) && allStringsParseAsNumbers(kept)) {
      return {FilterFieldType::number, false};
    }
    return {FilterFieldType::text, true};
  }

  /// Highest count first; equal counts in the current locale's
  /// case-insensitive order (sort keys computed once per item).
  std::vector<FilterVocabularyItem> vocabularyItems() const {
    struct Keyed {
      int64_t count;
      std::string sortKey;
      std::string_view value;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(vocabulary.size());
    for (const auto& [value, count] : vocabulary.items()) {
      keyed.push_back(Keyed{count, platform::localizedCaseInsensitiveSortKey(value), value});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.count != b.count) {
        return a.count > b.count;
      }
      if (a.sortKey != b.sortKey) {
        return a.sortKey < b.sortKey;
      }
      return platform::compareCodePointOrder(a.value, b.value) < 0;
    });
    std::vector<FilterVocabularyItem> items;
    items.reserve(keyed.size());
    for (const auto& entry : keyed) {
      std::string value(entry.value);
      std::string display = value;
      items.push_back(FilterVocabularyItem{std::move(value), std::move(display), entry.count,
                                           std::nullopt});
    }
    return items;
  }

  FilterFieldDef make(std::size_t totalEntries, bool withVocabulary) const {
    const auto [inferredType, mixed] = infer(totalEntries);
    FilterFieldDef field;
    field.id = id;
    field.type = systemType.value_or(inferredType);
    field.group = systemGroup.value_or(defaultGroup(field.type));
    field.label = systemLabel.value_or(id);
    field.description = systemDescription;
    if (withVocabulary) {
      field.vocabulary = vocabularyItems();
    }
    field.isSystemField = systemType.has_value();
    field.mixedTypeWarning = mixed;
    return field;
  }

  static FilterFieldGroup defaultGroup(FilterFieldType type) {
    switch (type) {
    case FilterFieldType::date:
      return FilterFieldGroup::time;
    case FilterFieldType::multiTag:
      return FilterFieldGroup::tags;
    case FilterFieldType::person:
      return FilterFieldGroup::people;
    case FilterFieldType::path:
    case FilterFieldType::link:
      return FilterFieldGroup::file;
    default:
      return FilterFieldGroup::frontmatter;
    }
  }
};

/// The builders by NFC id, in order of creation.
class BuilderMap {
public:
  FieldBuilder& get(std::string_view id) {
    // Keys are nearly always NFC already (ASCII above all): looked up as they are.
    std::string storage;
    const std::string_view key = platform::isNFC(id) ? id : (storage = platform::toNFC(id));
    const auto found = m_index.find(key);
    if (found != m_index.end()) {
      return m_builders[found->second];
    }
    m_index.emplace(std::string(key), m_builders.size());
    FieldBuilder builder;
    builder.id = std::string(id);
    m_builders.push_back(std::move(builder));
    return m_builders.back();
  }
  FieldBuilder& system(std::string_view id, FilterFieldType type, FilterFieldGroup group) {
    FieldBuilder& builder = get(id);
    builder.systemType = type;
    builder.systemGroup = group;
    builder.systemLabel = std::string(id);
    builder.systemDescription.reset();
    return builder;
  }
  std::vector<FieldBuilder>& all() { return m_builders; }

private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> m_index;
  // A deque-like guarantee is not needed: references are used only until the next `get`.
  std::vector<FieldBuilder> m_builders;
};

int groupRank(FilterFieldGroup group) { return static_cast<int>(group); }

int idPriority(std::string_view id) {
  static const std::array<std::string_view, 10> order{"updated", "created",    "tags",   "tag",
                                                      "mention", "owner",      "author", "status",
                                                      "path",    "linked-from"};
  const auto found = std::find(order.begin(), order.end(), id);
  return found == order.end() ? static_cast<int>(order.size())
                              : static_cast<int>(found - order.begin());
}

bool compareFields(const FilterFieldDef& a, const FilterFieldDef& b) {
  if (groupRank(a.group) != groupRank(b.group)) {
    return groupRank(a.group) < groupRank(b.group);
  }
  const int priorityA = idPriority(a.id);
  const int priorityB = idPriority(b.id);
  if (priorityA != priorityB) {
    return priorityA < priorityB;
  }
  const int labels = platform::localizedCaseInsensitiveCompare(a.label, b.label);
  if (labels != 0) {
    return labels < 0;
  }
  return platform::localizedCaseInsensitiveCompare(a.id, b.id) < 0;
}

}  // namespace

std::string_view rawValue(FilterFieldGroup group) {
  switch (group) {
  case FilterFieldGroup::time:
    return "time";
  case FilterFieldGroup::tags:
    return "tags";
  case FilterFieldGroup::people:
    return "people";
  case FilterFieldGroup::frontmatter:
    return "frontmatter";
  case FilterFieldGroup::file:
    return "file";
  }
  return "frontmatter";
}

std::optional<FilterFieldGroup> filterFieldGroupFromRaw(std::string_view rawValue) {
  for (const auto group : kAllFilterFieldGroups) {
    if (query::rawValue(group) == rawValue) {
      return group;
    }
  }
  return std::nullopt;
}

std::vector<FilterFieldDef>
FilterFieldCatalogue::buildFields(const metadata::MetadataIndexQuerySnapshot& snapshot,
                                  std::string_view /*locale*/, Vocabularies vocabularies) {
  const bool withVocabulary = vocabularies == Vocabularies::built;
  BuilderMap builders;
  builders.system("updated", FilterFieldType::date, FilterFieldGroup::time);
  builders.system("created", FilterFieldType::date, FilterFieldGroup::time);
  builders.system("path", FilterFieldType::path, FilterFieldGroup::file);
  builders.system("linked-from", FilterFieldType::link, FilterFieldGroup::file);
  // The paths' counts serve only the path field's vocabulary.
  TextCounts pathCounts(TextIdentity::bytes);
  if (withVocabulary) {
    pathCounts.reserve(snapshot.entries.size());
  }
  TextCounts tagCounts;
  TextCounts mentionCounts;

  for (const auto& entry : snapshot.entries) {
    if (withVocabulary) {
      pathCounts.addOwned(SmartViewEvaluator::relativePath(entry.path, snapshot.workspaceRoot));
    }
    for (const auto& tag : entry.tags) {
      tagCounts.add(tag);
    }
    for (const auto& mention : entry.mentions) {
      mentionCounts.add(mention);
    }
    for (const auto& [key, value] : entry.frontmatter) {
      FieldBuilder& builder = builders.get(key);
      builder.values.push_back(&value);
      const bool isTagKey = key == "tag" || key == "tags";
      forEachString(value, [&](std::string_view text) {
        if (!platform::isBlank(text)) {
          builder.vocabulary.add(text);
          if (isTagKey) {
            tagCounts.add(text);
          }
        }
        return true;
      });
    }
  }

  builders.get("path").vocabulary = std::move(pathCounts);
  if (!tagCounts.empty()) {
    builders.system("tags", FilterFieldType::multiTag, FilterFieldGroup::tags).vocabulary =
        std::move(tagCounts);
  }
  if (!mentionCounts.empty()) {
    builders.system("mention", FilterFieldType::multiText, FilterFieldGroup::people).vocabulary =
        std::move(mentionCounts);
  }

  // Fields are made independently of each other, and the large vocabularies
  // (one path per document) dominate: they are sorted side by side.
  const auto& all = builders.all();
  std::vector<FilterFieldDef> fields(all.size());
  platform::parallelForEach(all.size(), [&](std::size_t index) {
    fields[index] = all[index].make(snapshot.entries.size(), withVocabulary);
  });
  std::stable_sort(fields.begin(), fields.end(), compareFields);
  return fields;
}

FilterFieldCatalogue
FilterFieldCatalogue::build(const metadata::MetadataIndexQuerySnapshot& snapshot,
                            Vocabularies vocabularies) {
  return FilterFieldCatalogue{buildFields(snapshot, {}, vocabularies)};
}

const FilterFieldDef* FilterFieldCatalogue::field(std::string_view id) const {
  for (const auto& candidate : fields) {
    if (candidate.id == id) {
      return &candidate;
    }
  }
  for (const auto& candidate : fields) {
    if (platform::canonicallyEqual(candidate.id, id)) {
      return &candidate;
    }
  }
  return nullptr;
}

std::vector<std::string> FilterFieldCatalogue::ids() const {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const auto& field : fields) {
    out.push_back(field.id);
  }
  return out;
}

}  // namespace nimbrook::query
