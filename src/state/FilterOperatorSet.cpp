// SPDX-License-Identifier: MIT
#include "state/FilterOperatorSet.hpp"

#include "platform/JsonDecode.hpp"
#include "state/WorkspaceFolderExclusion.hpp"

#include <algorithm>
#include <array>

namespace nimbrook::state {

namespace {

using Op = FilterOperatorID;
using Type = FilterFieldType;
using Shape = FilterValueShape;

// Derives the shape from the operator and, for includes, excludes and exactly, also from the field
// type; it answers for any pair, offered or not. Example: includes on multiTag gives list,
// includes on link gives scalar, and outsideFolder, before or equals fall to the default scalar.
constexpr Shape shapeOf(Op op, Type type) {
  switch (op) {
  case Op::includes:
  case Op::excludes:
  case Op::exactly:
    // Only multiTag and multiText take a list here; exactly on text, for instance, takes a scalar.
    return type == Type::multiTag || type == Type::multiText ? Shape::list : Shape::scalar;
  case Op::includesAll:
  case Op::anyOf:
    return Shape::list;
  case Op::between:
    return Shape::range;
  case Op::lessThanAgo:
  case Op::moreThanAgo:
    return Shape::relativeDate;
  case Op::thisWeek:
  case Op::overdue:
  case Op::isTrue:
  case Op::isFalse:
  case Op::isEmpty:
  case Op::isNotEmpty:
    return Shape::none;
  default:
    return Shape::scalar;
  }
}

// The operators each field type offers, in the order they are offered.
constexpr std::array kDateOperators{Op::before,  Op::after,    Op::on,      Op::isEmpty,     Op::isNotEmpty,
                                    Op::between, Op::thisWeek, Op::overdue, Op::lessThanAgo, Op::moreThanAgo};
// Shared by multiTag and multiText; their capability rows differ only in fieldType, since shapeOf
// treats both types alike.
constexpr std::array kMultiOperators{Op::includes, Op::isEmpty,  Op::isNotEmpty, Op::includesAll,
                                     Op::anyOf,    Op::excludes, Op::exactly};
constexpr std::array kPersonOperators{Op::equals, Op::isEmpty, Op::isNotEmpty, Op::anyOf, Op::notEquals, Op::contains};
constexpr std::array kEnumTextOperators{Op::equals,   Op::notEquals, Op::anyOf,
                                        Op::contains, Op::isEmpty,   Op::isNotEmpty};
constexpr std::array kNumberOperators{Op::equals,   Op::isEmpty,        Op::isNotEmpty,  Op::notEquals, Op::greaterThan,
                                      Op::lessThan, Op::greaterOrEqual, Op::lessOrEqual, Op::between};
// Boolean fields offer no equals; isTrue and isFalse carry the test without an operand.
constexpr std::array kBooleanOperators{Op::isEmpty, Op::isNotEmpty, Op::isTrue, Op::isFalse};
constexpr std::array kTextOperators{Op::equals,     Op::notEquals,    Op::contains,    Op::isEmpty,  Op::isNotEmpty,
                                    Op::startsWith, Op::matchesRegex, Op::notContains, Op::endsWith, Op::exactly};
constexpr std::array kPathOperators{Op::equals,   Op::notEquals, Op::startsWith, Op::outsideFolder,
                                    Op::contains, Op::isEmpty,   Op::isNotEmpty};
// Link offers includes and excludes, which shapeOf gives a scalar shape on link, and no contains.
constexpr std::array kLinkOperators{Op::equals, Op::includes, Op::excludes, Op::isEmpty, Op::isNotEmpty};

// Runs at compile time; each row's valueShape comes from shapeOf, so capabilities(type)[i] always
// agrees with valueShape(operators(type)[i], type).
template <std::size_t N>
constexpr std::array<FilterOperatorCapability, N> capabilitiesOf(Type type, const std::array<Op, N>& operators) {
  std::array<FilterOperatorCapability, N> capabilities{};
  for (std::size_t i = 0; i < N; ++i) {
    capabilities[i] = FilterOperatorCapability{type, operators[i], shapeOf(operators[i], type)};
  }
  return capabilities;
}

// Each table is sized by its operator list, so in kCatalogue the capability span has the same
// length and order as the operator span beside it.
constexpr auto kDateCapabilities = capabilitiesOf(Type::date, kDateOperators);
constexpr auto kMultiTagCapabilities = capabilitiesOf(Type::multiTag, kMultiOperators);
constexpr auto kMultiTextCapabilities = capabilitiesOf(Type::multiText, kMultiOperators);
constexpr auto kPersonCapabilities = capabilitiesOf(Type::person, kPersonOperators);
constexpr auto kEnumTextCapabilities = capabilitiesOf(Type::enumText, kEnumTextOperators);
constexpr auto kNumberCapabilities = capabilitiesOf(Type::number, kNumberOperators);
constexpr auto kBooleanCapabilities = capabilitiesOf(Type::boolean, kBooleanOperators);
constexpr auto kTextCapabilities = capabilitiesOf(Type::text, kTextOperators);
constexpr auto kPathCapabilities = capabilitiesOf(Type::path, kPathOperators);
constexpr auto kLinkCapabilities = capabilitiesOf(Type::link, kLinkOperators);

/// The catalogue of one field type; indexed by `FilterFieldType`.
struct TypeCatalogue {
  // Both spans view namespace-scope constexpr arrays of static storage, so the spans handed out by
  // operators and capabilities never dangle.
  std::span<const Op> operators;
  std::span<const FilterOperatorCapability> capabilities;
};

// Rows are looked up by static_cast of the FilterFieldType, so they must stay in its declaration
// order: date, multiTag, multiText, person, enumText, number, boolean, text, path, link.
constexpr std::array<TypeCatalogue, 10> kCatalogue{{
    {kDateOperators, kDateCapabilities},
    {kMultiOperators, kMultiTagCapabilities},
    {kMultiOperators, kMultiTextCapabilities},
    {kPersonOperators, kPersonCapabilities},
    {kEnumTextOperators, kEnumTextCapabilities},
    {kNumberOperators, kNumberCapabilities},
    {kBooleanOperators, kBooleanCapabilities},
    {kTextOperators, kTextCapabilities},
    {kPathOperators, kPathCapabilities},
    {kLinkOperators, kLinkCapabilities},
}};

using Case = FilterValue::Case;

bool isOneOf(const FilterValue& value, Case first, Case second) {
  return value.kind() == first || value.kind() == second;
}

/// equals, notEquals, contains, notContains, startsWith, endsWith, matchesRegex.
bool acceptsComparison(const FilterValue& value, Type type) {
  // A text operand passes on every type except boolean, because accepts checks only the operand's
  // case, not whether the text would parse; boolean alone demands its own case.
  switch (type) {
  case Type::date:
    return isOneOf(value, Case::text, Case::date);
  case Type::multiTag:
  case Type::multiText:
    return isOneOf(value, Case::text, Case::textList);
  case Type::person:
  case Type::enumText:
  case Type::text:
    return value.kind() == Case::text;
  case Type::number:
    return isOneOf(value, Case::text, Case::number);
  case Type::boolean:
    return value.kind() == Case::boolean;
  case Type::path:
    return isOneOf(value, Case::text, Case::path);
  case Type::link:
    return isOneOf(value, Case::text, Case::link);
  }
  // Reached only with a value outside the ten enumerators.
  return false;
}

/// includes, includesAll, excludes, exactly, anyOf.
bool acceptsMembership(const FilterValue& value, Type type) {
  // Among pairs that pass the offers check in accepts, the default branch only serves exactly on
  // text, which takes one text.
  switch (type) {
  case Type::multiTag:
  case Type::multiText:
  case Type::person:
  case Type::enumText:
    return isOneOf(value, Case::text, Case::textList);
  case Type::link:
    // Link takes a single text or a link operand, matching the scalar shape includes and excludes
    // have on link.
    return isOneOf(value, Case::text, Case::link);
  default:
    return value.kind() == Case::text;
  }
}

// Only number and date offer between. Both bounds must be present: a NumberRange with a min but no
// max is refused, as is a DateRange operand on a number field.
bool acceptsBetween(const FilterValue& value, Type type) {
  if (type == Type::number) {
    const auto* range = value.get<FilterValue::NumberRange>();
    return range != nullptr && range->min && range->max;
  }
  if (type == Type::date) {
    const auto* range = value.get<FilterValue::DateRange>();
    return range != nullptr && range->start && range->end;
  }
  return false;
}

}  // namespace

// All three keys are required; the triple is read as stored and not compared with
// capabilities(fieldType).
FilterOperatorCapability FilterOperatorCapability::decode(const platform::JsonValue& json) {
  platform::requireObject(json, "FilterOperatorCapability");
  FilterOperatorCapability capability;
  capability.fieldType = decodeFilterFieldType(platform::requiredMember(json, "fieldType"), "fieldType");
  capability.operatorID = decodeFilterOperatorID(platform::requiredMember(json, "operatorID"), "operatorID");
  capability.valueShape = decodeFilterValueShape(platform::requiredMember(json, "valueShape"), "valueShape");
  return capability;
}

platform::JsonValue FilterOperatorCapability::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("fieldType", rawValue(fieldType));
  json.set("operatorID", rawValue(operatorID));
  json.set("valueShape", rawValue(valueShape));
  return json;
}

namespace FilterOperatorSet {

// Indexes kCatalogue by the enumerator's position; the type must be one of the ten enumerators.
std::span<const FilterOperatorID> operators(FilterFieldType type) {
  return kCatalogue[static_cast<std::size_t>(type)].operators;
}

std::span<const FilterOperatorCapability> capabilities(FilterFieldType type) {
  return kCatalogue[static_cast<std::size_t>(type)].capabilities;
}

FilterValueShape valueShape(FilterOperatorID op, FilterFieldType type) {
  return shapeOf(op, type);
}

// Linear search over the at most ten operators of the type.
bool offers(FilterFieldType type, FilterOperatorID op) {
  const auto list = operators(type);
  return std::find(list.begin(), list.end(), op) != list.end();
}

// A present hint wins even against a known field id: "tag" with hint text gives text. Without a
// hint, "Tag" or "created " fall through to text, as the match is exact.
FilterFieldType legacyType(std::string_view fieldID, std::optional<FilterFieldType> hint) {
  if (hint) {
    return *hint;
  }
  if (fieldID == "created" || fieldID == "updated") {
    return Type::date;
  }
  if (fieldID == "tag" || fieldID == "tags") {
    return Type::multiTag;
  }
  if (fieldID == "mention") {
    return Type::multiText;
  }
  if (fieldID == "owner" || fieldID == "author" || fieldID == "reviewer") {
    return Type::person;
  }
  if (fieldID == "status") {
    return Type::enumText;
  }
  if (fieldID == "path") {
    return Type::path;
  }
  if (fieldID == "linked-from" || fieldID == "links-to") {
    return Type::link;
  }
  return Type::text;
}

bool accepts(const FilterValue& value, FilterOperatorID op, FilterFieldType type) {
  // Checked before offers and before the operand's case: any case is judged only by whether its
  // text normalizes to a folder, and only on path fields.
  if (op == Op::outsideFolder) {
    return type == Type::path && WorkspaceFolderExclusion::normalized(value.legacyString()).has_value();
  }
  if (!offers(type, op)) {
    return false;
  }
  switch (op) {
  case Op::equals:
  case Op::notEquals:
  case Op::contains:
  case Op::notContains:
  case Op::startsWith:
  case Op::endsWith:
  case Op::matchesRegex:
    return acceptsComparison(value, type);
  case Op::includes:
  case Op::includesAll:
  case Op::excludes:
  case Op::exactly:
  case Op::anyOf:
    return acceptsMembership(value, type);
  case Op::greaterThan:
  case Op::lessThan:
  case Op::greaterOrEqual:
  case Op::lessOrEqual:
    // Ordering comparisons need a number operand, while equals on a number field also takes text:
    // "5" as text passes equals but not greaterThan.
    return value.kind() == Case::number;
  case Op::between:
    return acceptsBetween(value, type);
  case Op::lessThanAgo:
  case Op::moreThanAgo:
  case Op::before:
  case Op::after:
  case Op::on:
    // Accepted by case alone; a text such as "yesterday" passes here since nothing is parsed.
    return isOneOf(value, Case::text, Case::date);
  case Op::thisWeek:
  case Op::overdue:
  case Op::isTrue:
  case Op::isFalse:
  case Op::isEmpty:
  case Op::isNotEmpty:
    // Operand-free operators need the none case; a leftover operand makes the rule refused.
    return value.kind() == Case::none;
  case Op::outsideFolder:
    // Already answered above; listed so the switch names every operator.
    break;
  }
  return false;
}

}  // namespace FilterOperatorSet

}  // namespace nimbrook::state
