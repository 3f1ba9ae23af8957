// SPDX-License-Identifier: MIT
#include "query/SmartViewEvaluator.hpp"

#include "metadata/LinkGraph.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Regex.hpp"
#include "platform/Unicode.hpp"
#include "query/QueryText.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceFolderExclusion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <iterator>
#include <set>
#include <unordered_map>
#include <variant>

namespace nimbrook::query::SmartViewEvaluator {

namespace {

using metadata::FrontmatterValue;
using metadata::MetadataIndexEntry;
using platform::Date;
using state::FilterFieldType;
using state::FilterRule;
using state::FilterValue;
using Op = state::FilterOperatorID;

// This is a double so that all day arithmetic below stays in floating-point seconds. Every day
// counts exactly 86,400 seconds.
constexpr double kSecondsPerDay = 86400;

/// Documents matched by one task, and the most tasks one evaluation uses.
constexpr std::size_t kDocumentsPerRun = 256;
// The run count is the number of entries divided by kDocumentsPerRun, clamped to between 1 and
// this cap. For example, 100 entries give 1 run, 1,000 give 3, and 100,000 give 390, clamped to
// 64.
constexpr std::size_t kMaxRuns = 64;

/// The texts of a field. For paths and links `relative` holds the
/// workspace-relative forms alone: substring, prefix, suffix and pattern tests
/// look only at those, so the folder that holds the workspace never matches.
struct Strings {
  // Every text form of the value. Emptiness checks, outsideFolder and the equality-style operators
  // read this list.
  std::vector<std::string> all;
  // This is absent for fields other than paths and links. For those it is present even when empty,
  // so relative-form tests then find nothing.
  std::optional<std::vector<std::string>> relative;
};
// Stands for an absent key or a frontmatter null.
struct Missing {};

/// The value of one field of one document as the matchers see it.
using IndexedFilterValue = std::variant<Strings, double, bool, Date, Missing>;

// The lookup also finds a key written in another Unicode normal form.
const FrontmatterValue* frontmatterValue(const MetadataIndexEntry& entry, std::string_view key) {
  return query::frontmatterValue(entry.frontmatter, key);
}

// The text is trimmed and lower-cased before comparison. For example, " Yes " gives true, while
// "1" or "on" gives nothing.
std::optional<bool> boolValue(std::string_view text) {
  const std::string lowered = platform::lowercased(platform::trimmedView(text));
  if (lowered == "true" || lowered == "yes") {
    return true;
  }
  if (lowered == "false" || lowered == "no") {
    return false;
  }
  return std::nullopt;
}

// The type hint converts a frontmatter string only when the text parses as that type. For example,
// a number hint turns " 42 " into 42.0, but "4 2" stays Strings{"4 2"}. A failed conversion keeps
// the original untrimmed text, so the value falls back to text matching.
IndexedFilterValue indexedStringValue(const std::string& text, std::optional<FilterFieldType> hint) {
  const std::string_view trimmedText = platform::trimmedView(text);
  if (hint == FilterFieldType::date) {
    // parseAbsolute yields only absolute values here, so asAbsolute is dereferenced without a
    // check.
    if (const auto date = state::DateFilterValue::parseAbsolute(trimmedText)) {
      return Date{date->asAbsolute()->instant};
    }
  } else if (hint == FilterFieldType::number) {
    if (const auto number = parseFiniteNumber(trimmedText)) {
      return *number;
    }
  } else if (hint == FilterFieldType::boolean) {
    if (const auto flag = boolValue(trimmedText)) {
      return *flag;
    }
  }
  return Strings{{text}, std::nullopt};
}

// A null value is treated as Missing, like an absent key. Lists always stay texts whatever the
// hint, so only a plain string is converted.
IndexedFilterValue indexedFrontmatterValue(const FrontmatterValue* value, std::optional<FilterFieldType> hint) {
  if (value == nullptr) {
    return Missing{};
  }
  switch (value->kind()) {
  case FrontmatterValue::Kind::null:
    return Missing{};
  case FrontmatterValue::Kind::number:
    return value->asNumber();
  case FrontmatterValue::Kind::boolean:
    return value->asBool();
  case FrontmatterValue::Kind::date:
    return value->asDate();
  case FrontmatterValue::Kind::list:
    return Strings{value->asList(), std::nullopt};
  case FrontmatterValue::Kind::string:
    return indexedStringValue(value->asString(), hint);
  }
  // This is reached only for a kind outside the enumerators handled above.
  return Missing{};
}

// Every text form of the value is moved to the end of `out`; a null pointer adds nothing.
void appendTexts(std::vector<std::string>& out, const FrontmatterValue* value) {
  if (value != nullptr) {
    auto texts = value->stringValues();
    out.insert(out.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  }
}

/// How repeats are recognised.
enum class Repeats {
  /// Canonically equivalent texts (tags).
  canonical,
  /// Byte-equal texts (paths: names that differ only in normalization are two files).
  bytes,
};

// std::unique removes only adjacent repeats, so the texts are sorted first. The comparator falls
// back to byte order when compareCodePointOrder reports 0, which keeps the sort a strict ordering.
std::vector<std::string> sortedDistinct(std::vector<std::string> texts, Repeats repeats) {
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    const int order = platform::compareCodePointOrder(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  const auto same = [repeats](const std::string& a, const std::string& b) {
    return repeats == Repeats::bytes ? a == b : platform::canonicallyEqual(a, b);
  };
  texts.erase(std::unique(texts.begin(), texts.end(), same), texts.end());
  return texts;
}

/// Every path with its workspace-relative form, without repeats, ascending.
Strings expandPaths(const std::vector<std::string>& paths, std::string_view workspaceRoot) {
  // Each link path contributes both its absolute and its relative form to `all`, but only the
  // relative one to `relative`. With root "/w", the path "/w/a.md" gives all {"/w/a.md", "a.md"}
  // and relative {"a.md"}. A path outside the root comes back from relativePath unchanged, and the
  // byte-equal duplicate is removed.
  std::vector<std::string> all;
  std::vector<std::string> relative;
  for (const auto& path : paths) {
    std::string rel = relativePath(path, workspaceRoot);
    all.push_back(path);
    all.push_back(rel);
    relative.push_back(std::move(rel));
  }
  return Strings{sortedDistinct(std::move(all), Repeats::bytes), sortedDistinct(std::move(relative), Repeats::bytes)};
}

// Built-in field names are checked before frontmatter. A frontmatter key named "created", "path"
// and so on is therefore never read for that field.
IndexedFilterValue indexedValue(const FilterRule& rule, const MetadataIndexEntry& entry,
                                const metadata::LinkGraph& linkGraph, std::string_view workspaceRoot) {
  const std::string& field = rule.fieldID;
  if (field == "tag" || field == "tags") {
    // Tags are gathered from both frontmatter keys and from the entry's indexed tags, then
    // deduplicated by canonical equivalence.
    std::vector<std::string> texts;
    appendTexts(texts, frontmatterValue(entry, "tags"));
    appendTexts(texts, frontmatterValue(entry, "tag"));
    texts.insert(texts.end(), entry.tags.begin(), entry.tags.end());
    return Strings{sortedDistinct(std::move(texts), Repeats::canonical), std::nullopt};
  }
  if (field == "mention") {
    // Mentions are only ordered by code point; no repeats are removed here.
    std::vector<std::string> texts(entry.mentions.begin(), entry.mentions.end());
    std::sort(texts.begin(), texts.end(), platform::CodePointLess{});
    return Strings{std::move(texts), std::nullopt};
  }
  if (field == "path") {
    Strings strings;
    std::string rel = relativePath(entry.path, workspaceRoot);
    // An empty entry path contributes nothing, so the field then counts as blank.
    if (!entry.path.empty()) {
      strings.all.push_back(entry.path);
    }
    // `relative` is set even when empty, which marks this field as a path field for
    // usesRelativeForms.
    strings.relative.emplace();
    if (!rel.empty()) {
      strings.all.push_back(rel);
      strings.relative->push_back(std::move(rel));
    }
    return strings;
  }
  if (field == "linked-from" || field == "links-to") {
    const auto& map = field == "linked-from" ? linkGraph.reverseByPath : linkGraph.outboundByPath;
    const auto found = map.find(entry.path);
    if (found == map.end()) {
      // A document with no links gets empty forms, which matchRule treats as a blank value.
      return Strings{{}, std::vector<std::string>{}};
    }
    return expandPaths(found->second, workspaceRoot);
  }
  // Both timestamps come from the index entry as dates, so the date matchers handle them.
  if (field == "created") {
    return entry.createdAt;
  }
  if (field == "updated") {
    return entry.modifiedAt;
  }
  return indexedFrontmatterValue(frontmatterValue(entry, field), rule.fieldTypeHint);
}

/// A path or link operand as written and as an absolute path.
std::string absoluteForm(const std::string& text, std::string_view workspaceRoot) {
  // A relative operand is joined under the workspace root, and trailing slashes are then dropped,
  // except when the path is just "/". For example, "/notes//" becomes "/notes".
  std::string path = text.starts_with("/") ? text : platform::joinPath(workspaceRoot, text);
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

/// Whether path and link operands also give their absolute form.
enum class AbsoluteForms { included, omitted };

// Each operand kind becomes its text forms. Ranges give only the bounds that are set, numbers use
// numberString, dates use their text form, and booleans give "true" or "false". Path and link
// operands give the text as written, plus an absolute form unless `absoluteForms` is omitted.
std::vector<std::string> expectedStrings(const FilterValue& value, std::string_view workspaceRoot,
                                         AbsoluteForms absoluteForms = AbsoluteForms::included) {
  switch (value.kind()) {
  case FilterValue::Case::none:
    return {};
  case FilterValue::Case::text:
    return {value.get<FilterValue::Text>()->value};
  case FilterValue::Case::textList:
    return value.get<FilterValue::TextList>()->items;
  case FilterValue::Case::number:
    return {numberString(value.get<FilterValue::Number>()->value)};
  case FilterValue::Case::numberRange: {
    const auto* range = value.get<FilterValue::NumberRange>();
    std::vector<std::string> out;
    if (range->min) {
      out.push_back(numberString(*range->min));
    }
    if (range->max) {
      out.push_back(numberString(*range->max));
    }
    return out;
  }
  case FilterValue::Case::date:
    return {value.get<FilterValue::Date>()->value.text()};
  case FilterValue::Case::dateRange: {
    const auto* range = value.get<FilterValue::DateRange>();
    std::vector<std::string> out;
    if (range->start) {
      out.push_back(range->start->text());
    }
    if (range->end) {
      out.push_back(range->end->text());
    }
    return out;
  }
  case FilterValue::Case::boolean:
    return {value.get<FilterValue::Bool>()->value ? "true" : "false"};
  case FilterValue::Case::path:
  case FilterValue::Case::link: {
    const std::string& text = *value.textPayload();
    if (absoluteForms == AbsoluteForms::omitted) {
      return {text};
    }
    return {text, absoluteForm(text, workspaceRoot)};
  }
  }
  return {};
}

// Each text is trimmed and folded; the order and any duplicates are kept.
std::vector<std::string> normalizedAll(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    out.push_back(normalizedForMatching(text));
  }
  return out;
}

/// The expected texts of one rule's operand, as written and normalised.
struct ExpectedTexts {
  // The operand texts before normalisation; pattern tests use these.
  std::vector<std::string> raw;
  // The same texts after normalizedForMatching, one for each raw entry; every other text test uses
  // these.
  std::vector<std::string> normalized;
};

/// Which expected texts a test compares with.
enum class ExpectedForm {
  /// Path and link operands with their absolute form under the workspace root.
  workspace,
  /// Path and link operands as written, absolute ones made workspace-relative.
  relativeOnly,
  /// The text forms of a number or date value: "/" stands for the workspace root.
  singleText,
};

/// What one evaluation derives from a rule's operand once and reuses for every
/// document: the operand does not change between documents, so its texts are
/// normalised, and its number, date and duration read, only once.
class Context {
 public:
  // The budget is held by reference, so it must outlive the Context.
  Context(std::string_view workspaceRoot, Date now, platform::RegexBudget& budget)
      : m_workspaceRoot(workspaceRoot), m_now(now), m_budget(budget) {}

  std::string_view workspaceRoot() const { return m_workspaceRoot; }
  Date now() const { return m_now; }
  /// Shared by every pattern of the evaluation, on every thread.
  platform::RegexBudget& budget() const { return m_budget; }

  const ExpectedTexts& texts(const FilterRule& rule, ExpectedForm form);
  std::optional<double> number(const FilterRule& rule);
  std::optional<Date> date(const FilterRule& rule);
  std::optional<double> duration(const FilterRule& rule);
  bool hasComparableExpectedValue(const FilterRule& rule);

 private:
  struct Operand {
    // This is indexed by the ExpectedForm value, which has three enumerators, so each form is
    // built at most once per rule.
    std::array<std::optional<ExpectedTexts>, 3> texts;
    // The outer optional records whether the value has been computed. The inner nullopt records
    // that the operand has no usable number, so a failed read is not repeated for the next
    // document.
    std::optional<std::optional<double>> number;
    std::optional<std::optional<Date>> date;
    std::optional<std::optional<double>> duration;
    std::optional<bool> comparable;
  };
  // Rules are owned by the caller and unchanged while one evaluation runs.
  Operand& operand(const FilterRule& rule) { return m_operands[&rule]; }

  std::string_view m_workspaceRoot;
  Date m_now;
  platform::RegexBudget& m_budget;
  // Entries are keyed by the rule's address, so a copy of a rule gets its own entry. evaluate
  // creates one Context per run, so this map is never shared between threads.
  std::unordered_map<const FilterRule*, Operand> m_operands;
};

/// Compiled `matches` patterns, per thread and bounded, so a rule's pattern is
/// compiled once per evaluation rather than once per document.
const std::optional<platform::Regex>& cachedPattern(const std::string& pattern) {
  // The cache is thread_local, so runs on different threads never share it. A pattern that fails
  // to compile is stored as nullopt and is not compiled again.
  thread_local std::unordered_map<std::string, std::optional<platform::Regex>> cache;
  const auto found = cache.find(pattern);
  if (found != cache.end()) {
    return found->second;
  }
  // When the cache holds 256 patterns it is cleared entirely before the new pattern is added. A
  // reference returned earlier stays usable only until a later call clears the cache.
  if (cache.size() >= 256) {
    cache.clear();
  }
  platform::RegexOptions options;
  options.caseInsensitive = true;
  auto compiled = platform::Regex::compile(pattern, options);
  std::optional<platform::Regex> stored;
  if (compiled) {
    stored = std::move(compiled.value());
  }
  return cache.emplace(pattern, std::move(stored)).first->second;
}

// A time-out becomes a usage error that names the pattern, and it ends the whole evaluation.
[[noreturn]] void throwPatternTimeOut(const std::string& pattern) {
  throw state::CommandError(state::ExitCode::usage,
                            "Pattern '" + pattern +
                                "' of a matches rule took too long and was stopped. Simplify the pattern.");
}

// The result is true only when no text lies under the folder. Each text first loses the
// workspace-root prefix and is then tested against the folder prefix. For example, with root "/w"
// and folder "archive", the text "/w/archive/x.md" is stripped to "archive/x.md", which lies under
// the folder, so the result is false. A folder that cannot be normalised gives false.
bool matchesOutsideFolder(const std::vector<std::string>& texts, const FilterValue& value,
                          std::string_view workspaceRoot) {
  const auto folder = state::WorkspaceFolderExclusion::normalized(value.legacyString());
  if (!folder) {
    return false;
  }
  const std::string rootPrefix = platform::folderPrefix(workspaceRoot);
  const std::string folderPrefix = platform::folderPrefix(*folder);
  for (const auto& text : texts) {
    std::string_view stripped = text;
    if (stripped.starts_with(rootPrefix)) {
      stripped.remove_prefix(rootPrefix.size());
    }
    if (stripped.starts_with(folderPrefix)) {
      return false;
    }
  }
  return true;
}

// The result is true when any pattern matches any text. Patterns that fail to compile are skipped,
// as are test failures other than a time-out. A time-out throws instead.
bool matchesPattern(const std::vector<std::string>& texts, const std::vector<std::string>& patterns,
                    platform::RegexBudget& budget) {
  for (const auto& pattern : patterns) {
    const auto& regex = cachedPattern(pattern);
    if (!regex) {
      continue;
    }
    for (const auto& text : texts) {
      const auto found = regex->test(text, &budget);
      if (!found) {
        if (found.error().kind == platform::RegexFailureKind::timeLimitExceeded) {
          throwPatternTimeOut(pattern);
        }
        continue;
      }
      if (found.value()) {
        return true;
      }
    }
  }
  return false;
}

// These are the substring, prefix, suffix and pattern operators. For path and link fields they
// compare only workspace-relative forms, while the equality operators compare every form.
bool usesRelativeForms(Op op) {
  switch (op) {
  case Op::contains:
  case Op::notContains:
  case Op::includes:
  case Op::excludes:
  case Op::startsWith:
  case Op::endsWith:
  case Op::includesAll:
  case Op::matchesRegex:
    return true;
  default:
    return false;
  }
}

bool matchStrings(const Strings& strings, Op op, const FilterRule& rule, Context& context,
                  ExpectedForm form = ExpectedForm::workspace) {
  if (op == Op::outsideFolder) {
    // Like every text test, no expected text means no match.
    return !context.texts(rule, form).raw.empty() &&
           matchesOutsideFolder(strings.all, rule.filterValue, context.workspaceRoot());
  }
  // When relative forms are used, the operand is read in its relative-only form as well. For
  // example, with root "/w", an operand "/w/notes" is compared as "notes".
  const bool relativeOnly = strings.relative.has_value() && usesRelativeForms(op);
  const std::vector<std::string>& documentTexts = relativeOnly ? *strings.relative : strings.all;
  const ExpectedTexts& expected = context.texts(rule, relativeOnly ? ExpectedForm::relativeOnly : form);
  if (op == Op::matchesRegex) {
    return !expected.raw.empty() && matchesPattern(documentTexts, expected.raw, context.budget());
  }
  // Both sides are trimmed and folded, so a document text "  Café" equals an operand "cafe".
  const std::vector<std::string>& e = expected.normalized;
  if (e.empty()) {
    return false;
  }
  // Document texts change with every document, so they are normalised on each call rather than
  // cached.
  const auto a = normalizedAll(documentTexts);
  const auto anyPair = [&](auto&& test) {
    for (const auto& left : a) {
      for (const auto& right : e) {
        if (test(left, right)) {
          return true;
        }
      }
    }
    return false;
  };
  const auto equal = [](const std::string& left, const std::string& right) { return left == right; };
  const auto contains = [](const std::string& left, const std::string& right) {
    return left.find(right) != std::string::npos;
  };
  switch (op) {
  case Op::equals:
  case Op::anyOf:
    return anyPair(equal);
  // This is true when no document text equals any operand text. For example, tags {a, b} against
  // the operand "c" match.
  case Op::notEquals:
    return !anyPair(equal);
  case Op::contains:
  case Op::includes:
    return anyPair(contains);
  case Op::notContains:
  case Op::excludes:
    return !anyPair(contains);
  case Op::startsWith:
    return anyPair([](const std::string& left, const std::string& right) { return left.starts_with(right); });
  case Op::endsWith:
    return anyPair([](const std::string& left, const std::string& right) { return left.ends_with(right); });
  case Op::includesAll:
    // Every operand text must be a substring of at least one document text. A document with no
    // texts never matches.
    return !a.empty() && std::all_of(e.begin(), e.end(), [&](const std::string& right) {
      return std::any_of(a.begin(), a.end(), [&](const std::string& left) { return contains(left, right); });
    });
  case Op::exactly:
    // Sets are compared, so order and repeats on either side do not matter.
    return std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(e.begin(), e.end());
  default:
    return false;
  }
}

// A number or date rendered as text is tested with the singleText operand form.
bool matchSingleText(std::string text, Op op, const FilterRule& rule, Context& context) {
  return matchStrings(Strings{{std::move(text)}, std::nullopt}, op, rule, context, ExpectedForm::singleText);
}

// A Number operand counts only if it is finite. A text-bearing operand is trimmed and parsed, and
// an infinite or NaN result again gives nothing.
std::optional<double> expectedNumber(const FilterValue& value) {
  if (const auto* number = value.get<FilterValue::Number>()) {
    return std::isfinite(number->value) ? std::optional<double>(number->value) : std::nullopt;
  }
  if (const auto* text = value.textPayload()) {
    return parseFiniteNumber(*text);
  }
  return std::nullopt;
}

bool matchNumber(double x, Op op, const FilterRule& rule, Context& context) {
  const FilterValue& expected = rule.filterValue;
  switch (op) {
  // Both bounds must be set and finite, and both are inclusive. For example, with a range of 1 to
  // 5, x = 5 matches.
  case Op::between: {
    const auto* range = expected.get<FilterValue::NumberRange>();
    if (range == nullptr || !range->min || !range->max || !std::isfinite(*range->min) || !std::isfinite(*range->max)) {
      return false;
    }
    return *range->min <= x && x <= *range->max;
  }
  case Op::contains:
  case Op::startsWith:
  case Op::endsWith:
  case Op::matchesRegex:
  case Op::exactly:
    // The number is tested as text. For example, 2.5 becomes "2.5", so a contains test with ".5"
    // matches.
    return matchSingleText(numberString(x), op, rule, context);
  default:
    break;
  }
  // The comparison operators need a readable operand; without one, no comparison can match.
  const auto e = context.number(rule);
  if (!e) {
    return false;
  }
  switch (op) {
  case Op::equals:
    return x == *e;
  case Op::notEquals:
    return x != *e;
  case Op::greaterThan:
    return x > *e;
  case Op::lessThan:
    return x < *e;
  case Op::greaterOrEqual:
    return x >= *e;
  case Op::lessOrEqual:
    return x <= *e;
  default:
    return false;
  }
}

// A month is counted as 30 days. For example, 2 weeks is 2 × 7 × 86,400 = 1,209,600 seconds. A
// unit not listed here counts 0 seconds.
double duration(int64_t value, state::DateRelativeUnit unit) {
  double seconds = 0;
  switch (unit) {
  case state::DateRelativeUnit::hour:
    seconds = 3600;
    break;
  case state::DateRelativeUnit::day:
    seconds = kSecondsPerDay;
    break;
  case state::DateRelativeUnit::week:
    seconds = 7 * kSecondsPerDay;
    break;
  case state::DateRelativeUnit::month:
    seconds = 30 * kSecondsPerDay;
    break;
  }
  return static_cast<double>(value) * seconds;
}

// A relative value counts back from `now`. For example, "3 days" gives now − 259,200 seconds.
Date dateOf(const state::DateFilterValue& value, Date now) {
  if (const auto* absolute = value.asAbsolute()) {
    return Date{absolute->instant};
  }
  const auto* relative = value.asRelative();
  return Date{now.secondsSinceReferenceDate - duration(relative->value, relative->unit)};
}

// A Date operand may be absolute or relative. A text operand is read only as an absolute date.
std::optional<Date> expectedDate(const FilterValue& value, Date now) {
  if (const auto* date = value.get<FilterValue::Date>()) {
    return dateOf(date->value, now);
  }
  if (const auto* text = value.textPayload()) {
    if (const auto parsed = state::DateFilterValue::parseAbsolute(*text)) {
      return Date{parsed->asAbsolute()->instant};
    }
  }
  return std::nullopt;
}

// Only relative values give a span: an absolute Date operand, or text that does not parse as
// relative, gives nothing.
std::optional<double> expectedDuration(const FilterValue& value) {
  const state::DateFilterValue* operand = nullptr;
  std::optional<state::DateFilterValue> parsed;
  if (const auto* date = value.get<FilterValue::Date>()) {
    operand = &date->value;
  } else if (const auto* text = value.textPayload()) {
    parsed = state::DateFilterValue::parseRelative(*text);
    operand = parsed ? &*parsed : nullptr;
  }
  if (operand == nullptr || !operand->isRelative()) {
    return std::nullopt;
  }
  return duration(operand->asRelative()->value, operand->asRelative()->unit);
}

// The filter calendar: Gregorian at UTC, weeks from Monday. Day boundaries are
// whole multiples of 86,400 seconds from the reference date (a UTC midnight).
Date startOfDay(Date date) {
  // std::floor sends instants before the reference date to the earlier midnight. For example, −1
  // second gives −86,400.
  return Date{std::floor(date.secondsSinceReferenceDate / kSecondsPerDay) * kSecondsPerDay};
}

Date endOfDay(Date date) {
  // This is the last whole second of the day. For example, the day starting at 86,400 ends at
  // 172,799.
  return Date{startOfDay(date).secondsSinceReferenceDate + kSecondsPerDay - 1};
}

bool sameDay(Date a, Date b) {
  return startOfDay(a) == startOfDay(b);
}

bool matchDate(Date x, Op op, const FilterRule& rule, Context& context) {
  const FilterValue& expected = rule.filterValue;
  const Date now = context.now();
  switch (op) {
  case Op::contains:
  case Op::startsWith:
  case Op::endsWith:
  case Op::matchesRegex:
  case Op::exactly:
    return matchSingleText(dateString(x), op, rule, context);
  case Op::between: {
    const auto* range = expected.get<FilterValue::DateRange>();
    if (range == nullptr || !range->start || !range->end) {
      return false;
    }
    // The range covers whole days: the start is moved back to its midnight and the end forward to
    // its last second.
    return x >= startOfDay(dateOf(*range->start, now)) && x <= endOfDay(dateOf(*range->end, now));
  }
  case Op::thisWeek: {
    // The reference date, 2001-01-01, was a Monday: UTC weeks from Monday are
    // whole multiples of seven days from it.
    const double week = 7 * kSecondsPerDay;
    // For example, if now is 10 days after the reference date (Thursday 2001-01-11), floor(864,000
    // / 604,800) = 1. The week then starts at 604,800 (Monday 2001-01-08), and the range is
    // half-open.
    const Date start{std::floor(startOfDay(now).secondsSinceReferenceDate / week) * week};
    const Date end{start.secondsSinceReferenceDate + week};
    return start <= x && x < end;
  }
  case Op::overdue:
    // Only instants before today's midnight are overdue, so anything dated today is not.
    return x < startOfDay(now);
  case Op::lessThanAgo:
  case Op::moreThanAgo: {
    const auto span = context.duration(rule);
    if (!span) {
      return false;
    }
    const Date threshold{now.secondsSinceReferenceDate - *span};
    // lessThanAgo includes the threshold itself. For example, with a 7-day span, x must be at or
    // after now − 604,800.
    return op == Op::lessThanAgo ? x >= threshold : x < threshold;
  }
  default:
    break;
  }
  const auto e = context.date(rule);
  if (!e) {
    return false;
  }
  switch (op) {
  case Op::equals:
  case Op::on:
    // These compare calendar days, not instants, so any two times on the same UTC day are equal.
    return sameDay(x, *e);
  case Op::notEquals:
    return !sameDay(x, *e);
  case Op::before:
    // The test is against the last second of the operand's day, so an x earlier on that same day
    // also matches.
    return x < endOfDay(*e);
  case Op::after:
    // The test runs from the operand day's midnight, so the whole of that day counts.
    return x >= startOfDay(*e);
  default:
    return false;
  }
}

// equals and notEquals need a Bool operand. isTrue and isFalse ignore the operand.
bool matchBool(bool x, Op op, const FilterValue& expected) {
  const auto* flag = expected.get<FilterValue::Bool>();
  switch (op) {
  case Op::equals:
    return flag != nullptr && flag->value == x;
  case Op::notEquals:
    return flag != nullptr && flag->value != x;
  case Op::isTrue:
    return x;
  case Op::isFalse:
    return !x;
  default:
    return false;
  }
}

// Returns true when at least one text is not blank; an empty list gives false.
bool hasNonBlank(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return !platform::isBlank(text); });
}

// The texts are built once per rule and form and then returned from the cache for every later
// document.
const ExpectedTexts& Context::texts(const FilterRule& rule, ExpectedForm form) {
  auto& slot = operand(rule).texts[static_cast<std::size_t>(form)];
  if (slot) {
    return *slot;
  }
  ExpectedTexts texts;
  switch (form) {
  case ExpectedForm::workspace:
    texts.raw = expectedStrings(rule.filterValue, m_workspaceRoot);
    break;
  case ExpectedForm::relativeOnly:
    texts.raw = expectedStrings(rule.filterValue, m_workspaceRoot, AbsoluteForms::omitted);
    // An absolute operand inside the workspace is compared by its relative form.
    for (auto& text : texts.raw) {
      if (text.starts_with("/")) {
        // relativePath returns a path outside the workspace unchanged, so such an operand stays
        // absolute.
        text = relativePath(text, m_workspaceRoot);
      }
    }
    break;
  case ExpectedForm::singleText:
    // With "/" as the root, a relative path or link operand's second form is the text joined under
    // "/".
    texts.raw = expectedStrings(rule.filterValue, "/");
    break;
  }
  texts.normalized = normalizedAll(texts.raw);
  return slot.emplace(std::move(texts));
}

std::optional<double> Context::number(const FilterRule& rule) {
  auto& slot = operand(rule).number;
  if (!slot) {
    // A failed read is stored as well, so expectedNumber runs at most once per rule.
    slot = expectedNumber(rule.filterValue);
  }
  return *slot;
}

std::optional<Date> Context::date(const FilterRule& rule) {
  auto& slot = operand(rule).date;
  if (!slot) {
    // A relative date is resolved against the evaluation's fixed `now`, so every document sees the
    // same instant.
    slot = expectedDate(rule.filterValue, m_now);
  }
  return *slot;
}

std::optional<double> Context::duration(const FilterRule& rule) {
  auto& slot = operand(rule).duration;
  if (!slot) {
    slot = expectedDuration(rule.filterValue);
  }
  return *slot;
}

// This decides whether an operand is usable for the field's hinted type. It matters only for
// notEquals on a blank or missing value. For example, with a number hint and the operand "abc",
// the result is false, so a missing field does not match.
bool Context::hasComparableExpectedValue(const FilterRule& rule) {
  auto& slot = operand(rule).comparable;
  if (slot) {
    return *slot;
  }
  if (rule.fieldTypeHint == FilterFieldType::date) {
    slot = date(rule).has_value();
  } else if (rule.fieldTypeHint == FilterFieldType::number) {
    slot = number(rule).has_value();
  } else if (rule.fieldTypeHint == FilterFieldType::boolean) {
    slot = rule.filterValue.kind() == FilterValue::Case::boolean;
  } else {
    const auto& normalized = texts(rule, ExpectedForm::workspace).normalized;
    // For text fields, at least one normalised operand text must be non-empty. For example, "  "
    // normalises to "" and gives false.
    slot = std::any_of(normalized.begin(), normalized.end(), [](const std::string& text) { return !text.empty(); });
  }
  return *slot;
}

bool matchRule(const FilterRule& rule, const MetadataIndexEntry& entry, const metadata::LinkGraph& linkGraph,
               Context& context) {
  const IndexedFilterValue value = indexedValue(rule, entry, linkGraph, context.workspaceRoot());
  const Op op = rule.operatorID;
  // For Strings, a value is non-empty only if it has a non-blank text. Any other present value
  // counts as non-empty, including 0 and false.
  if (op == Op::isNotEmpty) {
    if (const auto* strings = std::get_if<Strings>(&value)) {
      return hasNonBlank(strings->all);
    }
    return !std::holds_alternative<Missing>(value);
  }
  if (op == Op::isEmpty) {
    if (const auto* strings = std::get_if<Strings>(&value)) {
      return !hasNonBlank(strings->all);
    }
    return std::holds_alternative<Missing>(value);
  }
  // Non-blank texts go to text matching, including strings whose hinted conversion failed.
  if (const auto* strings = std::get_if<Strings>(&value); strings != nullptr && hasNonBlank(strings->all)) {
    return matchStrings(*strings, op, rule, context);
  }
  if (std::holds_alternative<Strings>(value) || std::holds_alternative<Missing>(value)) {
    // A blank or missing value matches only notEquals, and only with a comparable operand. For
    // example, an absent "status" field matches "status != done".
    return op == Op::notEquals && context.hasComparableExpectedValue(rule);
  }
  if (const auto* number = std::get_if<double>(&value)) {
    return matchNumber(*number, op, rule, context);
  }
  if (const auto* date = std::get_if<Date>(&value)) {
    return matchDate(*date, op, rule, context);
  }
  // Every other alternative has been handled above, so the value holds a bool.
  return matchBool(std::get<bool>(value), op, rule.filterValue);
}

// A rule with repairState fails an "all" combination and is skipped under "any". With no rules,
// "all" gives true and "any" gives false.
bool matchesFlat(const std::vector<state::FilterRule>& rules, state::FilterRuleCombination ruleCombination,
                 const MetadataIndexEntry& entry, const metadata::LinkGraph& linkGraph, Context& context) {
  if (ruleCombination == state::FilterRuleCombination::all) {
    for (const auto& rule : rules) {
      if (rule.repairState || !matchRule(rule, entry, linkGraph, context)) {
        return false;
      }
    }
    return true;
  }
  for (const auto& rule : rules) {
    if (!rule.repairState && matchRule(rule, entry, linkGraph, context)) {
      return true;
    }
  }
  return false;
}

bool matchesGroup(const state::FilterRuleGroup& group, const MetadataIndexEntry& entry,
                  const metadata::LinkGraph& linkGraph, Context& context, int depth) {
  // An empty group never matches. Depth starts at 0, so nesting is allowed up to
  // kMaxFilterRuleGroupDepth inclusive, and any deeper group fails.
  if (group.children.empty() || depth > state::kMaxFilterRuleGroupDepth) {
    return false;
  }
  const bool any = group.combination == state::FilterRuleCombination::any;
  for (const auto& child : group.children) {
    bool matched = false;
    if (const auto* rule = child.rule()) {
      // A rule with repairState is treated as in matchesFlat: it is skipped under "any" and fails
      // "all".
      if (rule->repairState) {
        if (any) {
          continue;
        }
        return false;
      }
      matched = matchRule(*rule, entry, linkGraph, context);
    } else if (const auto* nested = child.group()) {
      matched = matchesGroup(*nested, entry, linkGraph, context, depth + 1);
    }
    if (any && matched) {
      return true;
    }
    if (!any && !matched) {
      return false;
    }
  }
  // Every child has been seen without deciding the result: "all" then holds, and "any" had no
  // match.
  return !any;
}

}  // namespace

// The cancellation callback is not consulted. An empty admission filter admits every entry.
ViewResult evaluate(const state::SmartView& view, const metadata::MetadataIndexQuerySnapshot& snapshot,
                    std::string_view userHandle, Date now, platform::RegexBudget& budget,
                    const std::function<bool()>& /*isCancelled*/) {
  return evaluate(view, snapshot, userHandle, now, budget, std::function<bool(const MetadataIndexEntry&)>());
}

ViewResult evaluate(const state::SmartView& view, const metadata::MetadataIndexQuerySnapshot& snapshot,
                    std::string_view userHandle, Date now, platform::RegexBudget& budget,
                    const std::function<bool(const MetadataIndexEntry&)>& admitted) {
  // The handle is trimmed once here, not once per matched file.
  const std::string handle = platform::trimmed(userHandle);
  // The documents are matched in runs on every core; the runs' files are
  // joined in snapshot order, so the result is that of one pass.
  const auto& entries = snapshot.entries;
  const std::size_t runs = std::clamp<std::size_t>(entries.size() / kDocumentsPerRun, 1, kMaxRuns);
  std::vector<std::vector<FileRef>> found(runs);
  std::vector<std::exception_ptr> failures(runs);
  // Each run gets its own Context because Context's caches are not shared between threads, while
  // the regex budget is shared.
  platform::parallelForEach(runs, [&](std::size_t run) {
    try {
      Context context(snapshot.workspaceRoot, now, budget);
      // The bounds split the entries into contiguous slices, one per run, with no overlap. For
      // example, 1,000 entries in 3 runs give [0, 333), [333, 666) and [666, 1000).
      const std::size_t end = entries.size() * (run + 1) / runs;
      for (std::size_t index = entries.size() * run / runs; index < end; ++index) {
        const auto& entry = entries[index];
        if (admitted && !admitted(entry)) {
          continue;
        }
        // A filter group, when present, takes precedence over the flat rule list.
        const bool matched = view.filterRoot
                                 ? matchesGroup(*view.filterRoot, entry, snapshot.linkGraph, context, 0)
                                 : matchesFlat(view.rules, view.ruleCombination, entry, snapshot.linkGraph, context);
        if (matched) {
          found[run].push_back(fileRef(entry, handle));
        }
      }
    } catch (...) {
      // Each run stores its exception in its own slot, so the failure does not escape
      // parallelForEach. It is rethrown after every run has finished.
      failures[run] = std::current_exception();
    }
  });
  // A run stops at its first failure (a pattern time-out): the first run's
  // failure is the one a single pass would have met first.
  for (const auto& failure : failures) {
    // The runs are checked in order, so the lowest-numbered run's failure is the one rethrown.
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
  std::vector<FileRef> files;
  std::size_t total = 0;
  for (const auto& part : found) {
    total += part.size();
  }
  files.reserve(total);
  for (auto& part : found) {
    // Each run's matches are appended in run order, which reproduces snapshot order before
    // sorting.
    std::move(part.begin(), part.end(), std::back_inserter(files));
  }
  // sortFiles is stable, so files with equal keys stay in snapshot order.
  sortFiles(files, view.sort);
  ViewResult result;
  result.viewID = view.id;
  result.count = static_cast<int64_t>(files.size());
  result.files = std::move(files);
  result.evaluatedAt = now;
  return result;
}

ViewResult evaluate(const state::SmartView& view, const metadata::MetadataIndexQuerySnapshot& snapshot,
                    std::string_view userHandle, Date now, const std::function<bool()>& isCancelled) {
  // A fresh budget is created for each call.
  platform::RegexBudget budget;
  return evaluate(view, snapshot, userHandle, now, budget, isCancelled);
}

bool matches(const std::vector<state::FilterRule>& rules, state::FilterRuleCombination ruleCombination,
             const MetadataIndexEntry& entry, const metadata::LinkGraph& linkGraph, std::string_view workspaceRoot,
             Date now, platform::RegexBudget* budget) {
  // The local budget is used only when the caller passes none. Each call builds a new Context, so
  // nothing is cached between calls.
  platform::RegexBudget own;
  Context context(workspaceRoot, now, budget ? *budget : own);
  return matchesFlat(rules, ruleCombination, entry, linkGraph, context);
}

bool matches(const state::FilterRuleGroup& group, const MetadataIndexEntry& entry, const metadata::LinkGraph& linkGraph,
             std::string_view workspaceRoot, Date now, platform::RegexBudget* budget) {
  platform::RegexBudget own;
  Context context(workspaceRoot, now, budget ? *budget : own);
  return matchesGroup(group, entry, linkGraph, context, 0);
}

bool matchesRule(const state::FilterRule& rule, const MetadataIndexEntry& entry, const metadata::LinkGraph& linkGraph,
                 std::string_view workspaceRoot, Date now, platform::RegexBudget* budget) {
  platform::RegexBudget own;
  Context context(workspaceRoot, now, budget ? *budget : own);
  return matchRule(rule, entry, linkGraph, context);
}

namespace {

/// The standardized root followed by "/" ("/" for the root folder itself).
/// One workspace is asked about many times in a row, so the last absolute root
/// is remembered per thread; a relative root depends on the current folder and
/// is standardized afresh.
std::string_view rootPrefix(std::string_view workspaceRoot, std::string& storage) {
  const auto prefixOf = [](std::string_view root) { return platform::folderPrefix(platform::standardizedPath(root)); };
  // An empty or relative root depends on the current folder, so it is not cached and is written to
  // the caller's storage.
  if (workspaceRoot.empty() || workspaceRoot.front() != '/') {
    storage = prefixOf(workspaceRoot);
    return storage;
  }
  thread_local std::string cachedRoot;
  thread_local std::string cachedPrefix = prefixOf("/");
  // The prefix is recomputed whenever the root differs from the last absolute root seen on this
  // thread. The returned view is valid only until such a recomputation.
  if (workspaceRoot != cachedRoot) {
    cachedPrefix = prefixOf(workspaceRoot);
    cachedRoot = std::string(workspaceRoot);
  }
  return cachedPrefix;
}

}  // namespace

// For example, with root "/w", the path "/w/notes/a.md" gives "notes/a.md". A path outside the
// root is returned exactly as passed in, not in its standardised form.
std::string relativePath(std::string_view path, std::string_view workspaceRoot) {
  std::string rootStorage;
  const std::string_view prefix = rootPrefix(workspaceRoot, rootStorage);
  std::string standardizedStorage;
  std::string_view standardized = path;
  // Snapshot paths are standardized already and need no copy.
  if (!platform::isStandardizedPath(path)) {
    standardizedStorage = platform::standardizedPath(path);
    standardized = standardizedStorage;
  }
  if (const std::optional<std::string_view> below = platform::pathBelow(standardized, prefix)) {
    return std::string(*below);
  }
  return std::string(path);
}

FileRef fileRef(const MetadataIndexEntry& entry, std::string_view userHandle) {
  FileRef ref;
  ref.path = entry.path;
  ref.basename = platform::lastPathComponent(entry.path);
  const std::string extension = platform::pathExtension(ref.basename);
  if (!extension.empty()) {
    // The extension and the dot before it are removed. For example, "a.b.md" with the extension
    // "md" becomes "a.b", and a name without an extension is kept as it is.
    ref.basename.resize(ref.basename.size() - extension.size() - 1);
  }
  ref.parentPath = platform::deletingLastPathComponent(entry.path);
  ref.tags.assign(entry.tags.begin(), entry.tags.end());
  // The set holds the tags in byte order, which is code-point order when they are ASCII.
  const auto isASCII = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // The tags are re-sorted only when a non-ASCII tag is present.
  if (!std::all_of(ref.tags.begin(), ref.tags.end(), isASCII)) {
    std::sort(ref.tags.begin(), ref.tags.end(), platform::CodePointLess{});
  }
  if (const auto* owner = frontmatterValue(entry, "owner")) {
    // The first text form, read in place for texts and lists.
    if (owner->kind() == FrontmatterValue::Kind::string) {
      ref.reviewer = owner->asString();
    } else if (owner->kind() == FrontmatterValue::Kind::list) {
      if (!owner->asList().empty()) {
        ref.reviewer = owner->asList().front();
      }
    } else if (const auto texts = owner->stringValues(); !texts.empty()) {
      ref.reviewer = texts.front();
    }
  }
  const std::string_view handle = platform::trimmedView(userHandle);
  // Mentions are compared exactly with the trimmed handle, and an empty handle never matches.
  ref.mentionsUser = !handle.empty() && entry.mentions.find(std::string(handle)) != entry.mentions.end();
  ref.modifiedAt = entry.modifiedAt;
  return ref;
}

std::vector<const MetadataIndexEntry*> entriesOf(const std::vector<FileRef>& files,
                                                 const metadata::MetadataIndexQuerySnapshot& snapshot,
                                                 std::size_t count) {
  // Only the first `count` files are looked up. Repeated paths among them share one map key.
  count = std::min(count, files.size());
  std::unordered_map<std::string_view, const MetadataIndexEntry*> byPath;
  byPath.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    byPath.emplace(files[i].path, nullptr);
  }
  // The entries' paths are looked up on every core; the first entry of a
  // path is then taken in snapshot order.
  const auto& all = snapshot.entries;
  // This uses char rather than bool so that each run writes its own bytes. A std::vector<bool>
  // packs bits, and neighbouring flags could share a word across threads.
  std::vector<char> wanted(all.size(), 0);
  // The path lookup is cheaper than matching, so each run here covers about 4 × 256 = 1,024
  // entries.
  const std::size_t runs = std::clamp<std::size_t>(all.size() / (4 * kDocumentsPerRun), 1, kMaxRuns);
  platform::parallelForEach(runs, [&](std::size_t run) {
    const std::size_t end = all.size() * (run + 1) / runs;
    for (std::size_t index = all.size() * run / runs; index < end; ++index) {
      // During the parallel phase the map is only read; its values are filled in afterwards on
      // this thread.
      wanted[index] = byPath.find(std::string_view(all[index].path)) != byPath.end() ? 1 : 0;
    }
  });
  for (std::size_t index = 0; index < all.size(); ++index) {
    if (wanted[index] != 0) {
      const MetadataIndexEntry*& entry = byPath.find(std::string_view(all[index].path))->second;
      // Only the first entry with a given path in snapshot order is kept.
      if (entry == nullptr) {
        entry = &all[index];
      }
    }
  }
  std::vector<const MetadataIndexEntry*> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A file whose path is not in the snapshot gets a null pointer.
    entries[i] = byPath.find(std::string_view(files[i].path))->second;
  }
  return entries;
}

void sortFiles(std::vector<FileRef>& files, const state::ViewSort& sort) {
  const bool descending = sort.direction == state::SortDirection::desc;
  // Positions are sorted, not the rows, so no row is moved more than once;
  // equal keys keep the snapshot's order.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  if (sort.field == state::SortField::updated) {
    // Descending order swaps the comparison's operands, so equal keys still keep their original
    // order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return descending ? files[b].modifiedAt < files[a].modifiedAt : files[a].modifiedAt < files[b].modifiedAt;
    });
  } else {
    // Localized case-insensitive keys, computed once per file.
    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const auto& file : files) {
      keys.push_back(
          platform::localizedCaseInsensitiveSortKey(sort.field == state::SortField::name ? file.basename : file.path));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return descending ? keys[b] < keys[a] : keys[a] < keys[b]; });
  }
  std::vector<FileRef> sorted;
  sorted.reserve(files.size());
  for (const std::size_t index : order) {
    sorted.push_back(std::move(files[index]));
  }
  files = std::move(sorted);
}

state::SmartView adHocQueryView(std::vector<state::FilterRule> rules, state::FilterRuleCombination combination,
                                state::ViewSort sort) {
  state::SmartView view;
  view.id = "cli-query";
  view.emoji = "\xF0\x9F\x94\x8D";  // U+1F50D LEFT-POINTING MAGNIFYING GLASS
  view.name = "query";
  if (!rules.empty()) {
    // The rules become a single root group; the flat list and its combination are also kept on the
    // view.
    view.filterRoot = state::FilterRuleGroup::root(rules, combination);
    view.ruleCombination = combination;
  } else {
    // No rule selects every document, whatever the combination of the body phrases.
    view.ruleCombination = state::FilterRuleCombination::all;
  }
  view.rules = std::move(rules);
  view.sort = sort;
  view.layout = state::ViewLayout::rows;
  return view.normalizedPresentation();
}

}  // namespace nimbrook::query::SmartViewEvaluator
