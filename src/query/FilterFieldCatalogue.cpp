// SPDX-License-Identifier: MIT
#include "query/FilterFieldCatalogue.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/EnumNames.hpp"
#include "platform/Parallel.hpp"
#include "platform/Unicode.hpp"
#include "query/QueryText.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/DateFilterValue.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace nimbrook::query {

namespace {

using metadata::FrontmatterValue;
using state::FilterFieldType;

/// Documents gathered by one task, and the most tasks a catalogue uses.
constexpr std::size_t kDocumentsPerRun = 512;
constexpr std::size_t kMaxRuns = 64;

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
      const std::string_view key = *m_owned.emplace_back(std::make_unique<std::string>(platform::toNFC(text)));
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

/// Counts distinct texts, canonically equivalent ones as one, up to a limit,
/// in an open-addressing table of positions: no text costs an allocation of
/// its own. Counts made apart (on several cores) join with `join`. Texts are
/// viewed, not copied, and must outlive the counts.
class DistinctTexts {
 public:
  explicit DistinctTexts(std::size_t limit = 0) : m_limit(limit) {}
  // The views may point into `m_owned`'s heap strings, which a move carries
  // along and a copy would not.
  DistinctTexts(const DistinctTexts&) = delete;
  DistinctTexts& operator=(const DistinctTexts&) = delete;
  DistinctTexts(DistinctTexts&&) noexcept = default;
  DistinctTexts& operator=(DistinctTexts&&) noexcept = default;

  /// Adds one text; false once more than the limit of distinct texts were seen.
  bool add(std::string_view text) {
    ++m_added;
    std::string_view key = text;
    if (!platform::isNFC(text)) {
      key = *m_owned.emplace_back(std::make_unique<std::string>(platform::toNFC(text)));
    }
    insert(std::hash<std::string_view>{}(key), key);
    return m_keys.size() <= m_limit;
  }

  /// Adds the distinct texts of `other` (which must outlive this); false
  /// once more than the limit of distinct texts were seen. Texts seen in
  /// both count as repeated.
  bool join(const DistinctTexts& other) {
    m_added += other.m_added;
    for (const auto& [hash, key] : other.m_keys) {
      insert(hash, key);
      if (m_keys.size() > m_limit) {
        return false;
      }
    }
    return true;
  }

  std::size_t distinct() const { return m_keys.size(); }
  /// Some text was added more than once.
  bool repeated() const { return m_added > m_keys.size(); }

 private:
  void insert(std::size_t hash, std::string_view key) {
    if (2 * (m_keys.size() + 1) > m_slots.size()) {
      grow();
    }
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      if (m_slots[slot] == kEmpty) {
        m_slots[slot] = static_cast<uint32_t>(m_keys.size());
        m_keys.emplace_back(hash, key);
        return;
      }
      const auto& [seenHash, seen] = m_keys[m_slots[slot]];
      if (seenHash == hash && seen == key) {
        return;
      }
    }
  }

  void grow() {
    m_slots.assign(std::max<std::size_t>(64, 2 * m_slots.size()), kEmpty);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t index = 0; index < m_keys.size(); ++index) {
      std::size_t slot = m_keys[index].first & mask;
      while (m_slots[slot] != kEmpty) {
        slot = (slot + 1) & mask;
      }
      m_slots[slot] = static_cast<uint32_t>(index);
    }
  }

  static constexpr uint32_t kEmpty = UINT32_MAX;
  std::size_t m_limit;
  std::size_t m_added = 0;
  std::vector<uint32_t> m_slots;
  std::vector<std::pair<std::size_t, std::string_view>> m_keys;  // hash and text
  std::vector<std::unique_ptr<std::string>> m_owned;             // NFC forms of texts that are not
};

/// `platform::isBlank(text)`, answered without decoding when the text starts
/// with an ASCII character that is not white space (nearly every value).
bool isBlankText(std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80 && first != ' ' && (first < '\t' || first > '\r')) {
      return false;
    }
  }
  return platform::isBlank(text);
}

/// `state::DateFilterValue::parseAbsolute(text)` succeeds. Every form it
/// reads has digits (the calendar's parser, slow to set up on each core,
/// also reads the digits of other scripts), so an ASCII text without an
/// ASCII digit is answered without it.
bool parsesAsDate(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9')) {
      return state::DateFilterValue::parseAbsolute(text).has_value();
    }
  }
  return false;
}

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
template <typename Visit>
bool forEachString(const FrontmatterValue& value, Visit&& visit) {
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

/// Whether a value says something about its field's type: every number,
/// boolean and date, a string that is not blank, a list with an item that is
/// not blank.
bool isInformative(const FrontmatterValue& value) {
  switch (value.kind()) {
  case FrontmatterValue::Kind::number:
  case FrontmatterValue::Kind::boolean:
  case FrontmatterValue::Kind::date:
    return true;
  case FrontmatterValue::Kind::string:
    return !isBlankText(value.asString());
  case FrontmatterValue::Kind::list:
    return std::any_of(value.asList().begin(), value.asList().end(),
                       [](const std::string& item) { return !isBlankText(item); });
  case FrontmatterValue::Kind::null:
    break;
  }
  return false;
}

/// The set of value kinds of a field, one bit per `ValueKind`.
using KindSet = unsigned;

constexpr KindSet bit(ValueKind kind) {
  return 1U << static_cast<unsigned>(kind);
}

/// The kind of `value` when it is informative, else no kind.
KindSet informativeKind(const FrontmatterValue& value) {
  return isInformative(value) ? bit(kindOf(value)) : 0;
}

/// Numbers the keys of a stream of spellings in order of first sight;
/// canonically equivalent spellings are one key. Spellings are viewed, not
/// copied: they must outlive the numbering (the snapshot's keys and literals do).
class KeyNumbers {
 public:
  /// The number of `spelling`'s key and whether the key is new.
  std::pair<std::size_t, bool> numberOf(std::string_view spelling) {
    // A spelling seen before needs no normalization; most keys repeat in
    // every document.
    if (const auto found = m_bySpelling.find(spelling); found != m_bySpelling.end()) {
      return {found->second, false};
    }
    std::string storage;
    const std::string_view key = platform::isNFC(spelling) ? spelling : (storage = platform::toNFC(spelling));
    const auto [found, inserted] = m_byKey.try_emplace(std::string(key), m_byKey.size());
    m_bySpelling.emplace(spelling, found->second);
    return {found->second, inserted};
  }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> m_byKey;
  std::unordered_map<std::string_view, std::size_t> m_bySpelling;
};

/// The values found under one key, in snapshot order, and what they say.
struct KeyValues {
  /// The first spelling of the key seen.
  std::string_view spelling;
  std::vector<const FrontmatterValue*> values;
  /// The kinds of the informative values.
  KindSet kinds = 0;
};

/// The frontmatter of a run of consecutive documents, key by key.
struct CollectedKeys {
  /// In order of first sight.
  std::vector<KeyValues> keys;
  /// Whether a document has an inline tag or a non-blank text under a key
  /// written exactly "tag" or "tags", and whether one has a mention.
  bool anyTag = false;
  bool anyMention = false;
};

/// Whether a frontmatter key adds its texts to the tags (written exactly so).
bool isTagKey(std::string_view key) {
  return key == "tag" || key == "tags";
}

/// Whether a value under a tag key gives a tag.
bool hasNonBlankText(const FrontmatterValue& value) {
  return !forEachString(value, [](std::string_view text) { return isBlankText(text); });
}

CollectedKeys collectKeys(const metadata::MetadataIndexEntry* begin, const metadata::MetadataIndexEntry* end) {
  CollectedKeys collected;
  KeyNumbers numbers;
  // The keys of the previous document with their numbers: documents mostly
  // share their keys, and the maps hold them in the same order.
  std::vector<std::pair<std::string_view, std::size_t>> previous;
  std::vector<std::pair<std::string_view, std::size_t>> current;
  for (const auto* entry = begin; entry != end; ++entry) {
    collected.anyTag = collected.anyTag || !entry->tags.empty();
    collected.anyMention = collected.anyMention || !entry->mentions.empty();
    current.clear();
    for (const auto& [key, value] : entry->frontmatter) {
      const std::size_t position = current.size();
      std::size_t number = 0;
      if (position < previous.size() && previous[position].first == key) {
        number = previous[position].second;
      } else {
        const auto [assigned, isNew] = numbers.numberOf(key);
        if (isNew) {
          collected.keys.push_back(KeyValues{key, {}, 0});
        }
        number = assigned;
      }
      current.emplace_back(key, number);
      KeyValues& values = collected.keys[number];
      values.values.push_back(&value);
      values.kinds |= informativeKind(value);
      if (!collected.anyTag && isTagKey(key)) {
        collected.anyTag = hasNonBlankText(value);
      }
    }
    std::swap(previous, current);
  }
  return collected;
}

/// The working record of one field while the catalogue is built: the values
/// seen under its keys, in snapshot order. Everything else is derived from
/// them when the field is made, on its own core.
struct FieldBuilder {
  std::string id;
  /// The values, in snapshot order: the runs' lists one after another
  /// (joined without copying them).
  std::vector<std::vector<const FrontmatterValue*>> valueRuns;
  /// The kinds of the informative values.
  KindSet kinds = 0;
  /// Counts that stand in for the values' texts (the built-ins whose
  /// vocabulary comes from file metadata).
  std::optional<TextCounts> replacedVocabulary;
  std::optional<FilterFieldType> systemType;
  std::optional<FilterFieldGroup> systemGroup;
  std::optional<std::string> systemLabel;
  std::optional<std::string> systemDescription;

  /// Calls `visit` with each value in order until it answers false; answers
  /// false when it did.
  template <typename Visit>
  bool forEachValue(Visit&& visit) const {
    for (const auto& run : valueRuns) {
      for (const auto* value : run) {
        if (!visit(*value)) {
          return false;
        }
      }
    }
    return true;
  }

  /// The distinct non-blank texts of the values, canonically equivalent
  /// texts as one, in order of first sight.
  TextCounts countedTexts() const {
    TextCounts counts;
    forEachValue([&](const FrontmatterValue& value) {
      return forEachString(value, [&](std::string_view text) {
        if (!isBlankText(text)) {
          counts.add(text);
        }
        return true;
      });
    });
    return counts;
  }

  /// Whether every text of the informative values passes `test`, and there is one.
  template <typename Test>
  bool allInformativeTexts(Test&& test) const {
    bool any = false;
    const bool all = forEachValue([&](const FrontmatterValue& value) {
      return !isInformative(value) || forEachString(value, [&](std::string_view text) {
        any = true;
        return test(text);
      });
    });
    return all && any;
  }

  bool allStringsParseAsDates() const { return allInformativeTexts(parsesAsDate); }

  bool allStringsParseAsNumbers() const {
    return allInformativeTexts(
        [](std::string_view text) { return parseNumber(platform::trimmedView(text)).has_value(); });
  }

  /// Few distinct texts (at most 8 among 15 documents or fewer, else at most
  /// half the documents), and a name that says so or a text seen twice.
  /// `counted` is the field's vocabulary when it was counted already;
  /// otherwise the texts are counted here, stopping once there are too many.
  bool isEnumLike(std::size_t totalEntries, const TextCounts* counted) const {
    const std::size_t limit = totalEntries <= 15 ? 8 : totalEntries / 2;
    std::size_t distinct = 0;
    bool repeated = false;
    if (counted != nullptr) {
      distinct = counted->size();
      repeated = std::any_of(counted->items().begin(), counted->items().end(),
                             [](const auto& item) { return item.second >= 2; });
    } else {
      // Each run of values is counted on its own core, then the runs join.
      std::vector<DistinctTexts> parts;
      parts.reserve(valueRuns.size());
      for (std::size_t run = 0; run < valueRuns.size(); ++run) {
        parts.emplace_back(limit);
      }
      std::vector<char> few(valueRuns.size(), 1);
      platform::parallelForEach(valueRuns.size(), [&](std::size_t run) {
        for (const auto* value : valueRuns[run]) {
          if (!forEachString(*value,
                             [&](std::string_view text) { return isBlankText(text) || parts[run].add(text); })) {
            few[run] = 0;
            return;
          }
        }
      });
      DistinctTexts all(limit);
      for (std::size_t run = 0; run < parts.size(); ++run) {
        if (few[run] == 0 || !all.join(parts[run])) {
          return false;
        }
      }
      distinct = all.distinct();
      repeated = all.repeated();
    }
    if (distinct == 0 || distinct > limit) {
      return false;
    }
    static const std::array<std::string_view, 7> kEnumNames{"status", "state",    "stage",   "type",
                                                            "kind",   "category", "priority"};
    if (std::find(kEnumNames.begin(), kEnumNames.end(), id) != kEnumNames.end()) {
      return true;
    }
    return repeated;
  }

  std::pair<FilterFieldType, bool> infer(std::size_t totalEntries, const TextCounts* counted) const {
    if (id == "tag" || id == "tags") {
      return {FilterFieldType::multiTag, false};
    }
    if (id == "owner" || id == "author" || id == "reviewer") {
      return {FilterFieldType::person, false};
    }
    switch (kinds) {
    case 0:
      return {FilterFieldType::text, false};
    case bit(ValueKind::string):
      if (allStringsParseAsDates()) {
        return {FilterFieldType::date, false};
      }
      if (allStringsParseAsNumbers()) {
        return {FilterFieldType::number, false};
      }
      // A built-in's type is fixed: whether its texts look like an enum
      // cannot change the field, so they are not counted for it.
      return {!systemType && isEnumLike(totalEntries, counted) ? FilterFieldType::enumText : FilterFieldType::text,
              false};
    case bit(ValueKind::date):
      return {FilterFieldType::date, false};
    case bit(ValueKind::number):
      return {FilterFieldType::number, false};
    case bit(ValueKind::boolean):
      return {FilterFieldType::boolean, false};
    case bit(ValueKind::list):
      return {FilterFieldType::multiText, false};
    default:
      break;
    }
    const auto within = [&](KindSet allowed) { return (kinds & ~allowed) == 0; };
    if (within(bit(ValueKind::string) | bit(ValueKind::date)) && allStringsParseAsDates()) {
      return {FilterFieldType::date, false};
    }
    if (within(bit(ValueKind::string) | bit(ValueKind::number)) && allStringsParseAsNumbers()) {
      return {FilterFieldType::number, false};
    }
    return {FilterFieldType::text, true};
  }

  /// Highest count first; equal counts in the current locale's
  /// case-insensitive order (sort keys computed once per item).
  static std::vector<FilterVocabularyItem> vocabularyItems(const TextCounts& vocabulary) {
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
      items.push_back(FilterVocabularyItem{std::move(value), std::move(display), entry.count, std::nullopt});
    }
    return items;
  }

  FilterFieldDef make(std::size_t totalEntries, bool withVocabulary) const {
    // Without vocabularies the texts are counted only if the type needs it.
    std::optional<TextCounts> ownCounts;
    const TextCounts* vocabulary = replacedVocabulary ? &*replacedVocabulary : nullptr;
    if (withVocabulary && vocabulary == nullptr) {
      vocabulary = &ownCounts.emplace(countedTexts());
    }
    const auto [inferredType, mixed] = infer(totalEntries, vocabulary);
    FilterFieldDef field;
    field.id = id;
    field.type = systemType.value_or(inferredType);
    field.group = systemGroup.value_or(defaultGroup(field.type));
    field.label = systemLabel.value_or(id);
    field.description = systemDescription;
    if (withVocabulary) {
      field.vocabulary = vocabularyItems(*vocabulary);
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

/// The builders by key, in order of creation (first sight).
class BuilderMap {
 public:
  FieldBuilder& get(std::string_view id) {
    const auto [number, isNew] = m_numbers.numberOf(id);
    if (isNew) {
      FieldBuilder builder;
      builder.id = std::string(id);
      m_builders.push_back(std::move(builder));
    }
    return m_builders[number];
  }
  FieldBuilder& system(std::string_view id, FilterFieldType type, FilterFieldGroup group) {
    FieldBuilder& builder = get(id);
    builder.systemType = type;
    builder.systemGroup = group;
    builder.systemLabel = std::string(id);
    builder.systemDescription.reset();
    return builder;
  }
  /// Appends a run's values of one key to its builder.
  void add(KeyValues&& found) {
    FieldBuilder& builder = get(found.spelling);
    builder.valueRuns.push_back(std::move(found.values));
    builder.kinds |= found.kinds;
  }
  std::vector<FieldBuilder>& all() { return m_builders; }

 private:
  KeyNumbers m_numbers;
  // References are used only until the next `get`.
  std::vector<FieldBuilder> m_builders;
};

int groupRank(FilterFieldGroup group) {
  return static_cast<int>(group);
}

int idPriority(std::string_view id) {
  static const std::array<std::string_view, 10> kOrder{"updated", "created", "tags",   "tag",  "mention",
                                                       "owner",   "author",  "status", "path", "linked-from"};
  const auto found = std::find(kOrder.begin(), kOrder.end(), id);
  return found == kOrder.end() ? static_cast<int>(kOrder.size()) : static_cast<int>(found - kOrder.begin());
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

constexpr platform::EnumNames<FilterFieldGroup, 5> kGroupNames{{"time", "tags", "people", "frontmatter", "file"}};

}  // namespace

std::string_view rawValue(FilterFieldGroup group) {
  return kGroupNames.nameOf(group);
}

std::optional<FilterFieldGroup> filterFieldGroupFromRaw(std::string_view rawValue) {
  return kGroupNames.caseNamed(rawValue);
}

std::vector<FilterFieldDef> FilterFieldCatalogue::buildFields(const metadata::MetadataIndexQuerySnapshot& snapshot,
                                                              std::string_view /*locale*/, Vocabularies vocabularies) {
  const bool withVocabulary = vocabularies == Vocabularies::built;
  BuilderMap builders;
  builders.system("updated", FilterFieldType::date, FilterFieldGroup::time);
  builders.system("created", FilterFieldType::date, FilterFieldGroup::time);
  builders.system("path", FilterFieldType::path, FilterFieldGroup::file);
  builders.system("linked-from", FilterFieldType::link, FilterFieldGroup::file);

  // The frontmatter is gathered key by key in runs of documents on every
  // core, then joined in snapshot order, so each field sees its values (and
  // keys their first spelling) in the order of one pass.
  const auto& entries = snapshot.entries;
  const std::size_t runs = std::clamp<std::size_t>(entries.size() / kDocumentsPerRun, 1, kMaxRuns);
  std::vector<CollectedKeys> collected(runs);
  platform::parallelForEach(runs, [&](std::size_t run) {
    collected[run] =
        collectKeys(entries.data() + entries.size() * run / runs, entries.data() + entries.size() * (run + 1) / runs);
  });
  bool anyTag = false;
  bool anyMention = false;
  for (auto& part : collected) {
    for (auto& key : part.keys) {
      builders.add(std::move(key));
    }
    anyTag = anyTag || part.anyTag;
    anyMention = anyMention || part.anyMention;
  }
  collected.clear();

  // The paths', tags' and mentions' counts serve only their vocabularies.
  TextCounts pathCounts(TextIdentity::bytes);
  TextCounts tagCounts;
  TextCounts mentionCounts;
  if (withVocabulary) {
    pathCounts.reserve(entries.size());
    for (const auto& entry : entries) {
      pathCounts.addOwned(SmartViewEvaluator::relativePath(entry.path, snapshot.workspaceRoot));
      for (const auto& tag : entry.tags) {
        tagCounts.add(tag);
      }
      for (const auto& mention : entry.mentions) {
        mentionCounts.add(mention);
      }
      // The map holds "tag" before "tags".
      for (const auto& [key, value] : entry.frontmatter) {
        if (isTagKey(key)) {
          forEachString(value, [&](std::string_view text) {
            if (!isBlankText(text)) {
              tagCounts.add(text);
            }
            return true;
          });
        }
      }
    }
  }
  builders.get("path").replacedVocabulary = std::move(pathCounts);
  if (anyTag) {
    builders.system("tags", FilterFieldType::multiTag, FilterFieldGroup::tags).replacedVocabulary =
        std::move(tagCounts);
  }
  if (anyMention) {
    builders.system("mention", FilterFieldType::multiText, FilterFieldGroup::people).replacedVocabulary =
        std::move(mentionCounts);
  }

  // Fields are made independently of each other, and the large ones (one
  // text or path per document) dominate: they are made side by side.
  const auto& all = builders.all();
  std::vector<FilterFieldDef> fields(all.size());
  platform::parallelForEach(
      all.size(), [&](std::size_t index) { fields[index] = all[index].make(entries.size(), withVocabulary); });
  std::stable_sort(fields.begin(), fields.end(), compareFields);
  return fields;
}

FilterFieldCatalogue FilterFieldCatalogue::build(const metadata::MetadataIndexQuerySnapshot& snapshot,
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
