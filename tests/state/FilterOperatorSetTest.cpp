// SPDX-License-Identifier: MIT
#include "state/FilterOperatorSet.hpp"

#include "platform/JsonDecode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::state {
namespace {

using Op = FilterOperatorID;
using Type = FilterFieldType;
using Shape = FilterValueShape;

// Joins the names in list order with a trailing space, so the tests check the order as well as the
// set.
std::string operatorNames(Type type) {
  std::string out;
  for (Op op : FilterOperatorSet::operators(type)) {
    out += std::string(rawValue(op)) + " ";
  }
  return out;
}

TEST(FilterOperatorSetTest, OperatorListsPerFieldType) {
  EXPECT_EQ(operatorNames(Type::date),
            "before after on isEmpty isNotEmpty between thisWeek overdue lessThanAgo moreThanAgo ");
  EXPECT_EQ(operatorNames(Type::multiTag), "includes isEmpty isNotEmpty includesAll anyOf excludes exactly ");
  // The two multi-value types offer the same operators in the same order.
  EXPECT_EQ(operatorNames(Type::multiText), operatorNames(Type::multiTag));
  EXPECT_EQ(operatorNames(Type::person), "equals isEmpty isNotEmpty anyOf notEquals contains ");
  EXPECT_EQ(operatorNames(Type::enumText), "equals notEquals anyOf contains isEmpty isNotEmpty ");
  EXPECT_EQ(operatorNames(Type::number),
            "equals isEmpty isNotEmpty notEquals greaterThan lessThan greaterOrEqual lessOrEqual between ");
  EXPECT_EQ(operatorNames(Type::boolean), "isEmpty isNotEmpty isTrue isFalse ");
  EXPECT_EQ(operatorNames(Type::text),
            "equals notEquals contains isEmpty isNotEmpty startsWith matchesRegex notContains endsWith exactly ");
  EXPECT_EQ(operatorNames(Type::path), "equals notEquals startsWith outsideFolder contains isEmpty isNotEmpty ");
  EXPECT_EQ(operatorNames(Type::link), "equals includes excludes isEmpty isNotEmpty ");
}

TEST(FilterOperatorSetTest, CapabilitiesFollowTheOperatorLists) {
  for (Type type : kAllFilterFieldTypes) {
    const auto operators = FilterOperatorSet::operators(type);
    const auto capabilities = FilterOperatorSet::capabilities(type);
    // capabilities is parallel to operators, entry by entry.
    ASSERT_EQ(operators.size(), capabilities.size());
    for (std::size_t i = 0; i < operators.size(); ++i) {
      EXPECT_EQ(capabilities[i].fieldType, type);
      EXPECT_EQ(capabilities[i].operatorID, operators[i]);
      EXPECT_EQ(capabilities[i].valueShape, FilterOperatorSet::valueShape(operators[i], type));
    }
  }
  // The three operators whose shape depends on the field type.
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::includes, Type::multiTag), Shape::list);
  // includes, excludes and exactly take a list on multi-value types but a scalar on link or text.
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::includes, Type::link), Shape::scalar);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::excludes, Type::multiText), Shape::list);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::excludes, Type::link), Shape::scalar);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::exactly, Type::multiTag), Shape::list);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::exactly, Type::text), Shape::scalar);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::anyOf, Type::person), Shape::list);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::between, Type::date), Shape::range);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::moreThanAgo, Type::date), Shape::relativeDate);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::isTrue, Type::boolean), Shape::none);
  EXPECT_EQ(FilterOperatorSet::valueShape(Op::outsideFolder, Type::path), Shape::scalar);
}

TEST(FilterOperatorSetTest, EveryOperatorIsOfferedSomewhere) {
  // No operator ID is left unreachable from every field type.
  for (Op op : kAllFilterOperatorIDs) {
    bool offered = false;
    for (Type type : kAllFilterFieldTypes) {
      offered = offered || FilterOperatorSet::offers(type, op);
    }
    EXPECT_TRUE(offered) << rawValue(op);
  }
}

TEST(FilterOperatorSetTest, CapabilityStoredForm) {
  const FilterOperatorCapability capability{Type::multiTag, Op::includes, Shape::list};
  const platform::JsonValue stored = capability.encode();
  // Keys are written in the order fieldType, operatorID, valueShape.
  EXPECT_EQ(*platform::writeJson(stored, {}),
            R"({"fieldType":"multiTag","operatorID":"includes","valueShape":"list"})");
  EXPECT_EQ(FilterOperatorCapability::decode(stored), capability);
  auto missing = platform::parseJson(R"({"fieldType":"multiTag","operatorID":"includes"})");
  // All three keys are required, and names must match in case, so "List" is refused.
  EXPECT_THROW(FilterOperatorCapability::decode(*missing), platform::JsonDecodeError);
  auto badShape = platform::parseJson(R"({"fieldType":"multiTag","operatorID":"includes","valueShape":"List"})");
  EXPECT_THROW(FilterOperatorCapability::decode(*badShape), platform::JsonDecodeError);
}

TEST(FilterOperatorSetTest, LegacyTypeOfFieldIDs) {
  // Field IDs match exactly: case and leading spaces count, and unknown or empty IDs give text.
  const std::pair<const char*, Type> rows[] = {
      {"created", Type::date},      {"updated", Type::date}, {"tag", Type::multiTag},     {"tags", Type::multiTag},
      {"mention", Type::multiText}, {"owner", Type::person}, {"author", Type::person},    {"reviewer", Type::person},
      {"status", Type::enumText},   {"path", Type::path},    {"linked-from", Type::link}, {"links-to", Type::link},
      {"Tags", Type::text},         {" tags", Type::text},   {"priority", Type::text},    {"", Type::text},
  };
  for (const auto& [field, type] : rows) {
    EXPECT_EQ(FilterOperatorSet::legacyType(field, std::nullopt), type) << field;
  }
  // An explicit type wins over the legacy lookup.
  EXPECT_EQ(FilterOperatorSet::legacyType("tags", Type::number), Type::number);
}

TEST(FilterOperatorSetTest, AcceptsOperandsByCase) {
  const auto text = FilterValue::text("x");
  const auto list = FilterValue::textList({"a"});
  const auto none = FilterValue::none();
  const auto number = FilterValue::number(1);
  const auto span = FilterValue::date(DateFilterValue::relative(7, DateRelativeUnit::day));
  struct Row {
    FilterValue value;
    Op op;
    Type type;
    bool accepted;
  };
  // Ranges need both ends and must be of the field's kind. Operators not offered on the type are
  // refused. isEmpty takes only none, even over empty text. Text passes where a number is compared
  // for equality but not for order. outsideFolder takes a path or text, trimmed and with a
  // trailing slash allowed, but not one leading out through "..".
  const Row rows[] = {
      {FilterValue::numberRange(1.0, std::nullopt), Op::between, Type::number, false},
      {FilterValue::numberRange(1.0, 2.0), Op::between, Type::number, true},
      {FilterValue::numberRange(2.0, 1.0), Op::between, Type::number, true},  // order is not checked here
      {FilterValue::dateRange(DateFilterValue::absolute(0), std::nullopt), Op::between, Type::date, false},
      {FilterValue::dateRange(DateFilterValue::absolute(0), DateFilterValue::absolute(1)), Op::between, Type::date,
       true},
      {FilterValue::numberRange(1.0, 2.0), Op::between, Type::date, false},
      {text, Op::contains, Type::number, false},  // not offered
      {FilterValue::link("a.md"), Op::includes, Type::link, true},
      {list, Op::includes, Type::link, false},
      {list, Op::includes, Type::multiTag, true},
      {text, Op::includes, Type::multiTag, true},
      {list, Op::anyOf, Type::person, true},
      {list, Op::exactly, Type::text, false},
      {text, Op::exactly, Type::text, true},
      {FilterValue::text(""), Op::isEmpty, Type::text, false},
      {none, Op::isEmpty, Type::text, true},
      {none, Op::isTrue, Type::boolean, true},
      {FilterValue::boolean(true), Op::equals, Type::boolean, false},  // equals is not offered on boolean
      {number, Op::equals, Type::number, true},
      {text, Op::equals, Type::number, true},
      {number, Op::greaterThan, Type::number, true},
      {text, Op::greaterThan, Type::number, false},
      {span, Op::lessThanAgo, Type::date, true},
      {text, Op::lessThanAgo, Type::date, true},
      {number, Op::lessThanAgo, Type::date, false},
      {span, Op::before, Type::date, true},  // the case decides, not the kind of date
      {FilterValue::path("docs"), Op::startsWith, Type::path, true},
      {FilterValue::path("docs"), Op::startsWith, Type::text, false},
      {list, Op::equals, Type::multiTag, false},  // equals is not offered on multiTag
      {text, Op::matchesRegex, Type::text, true},
      {FilterValue::text("(unclosed"), Op::matchesRegex, Type::text, true},  // patterns are not compiled here
      {FilterValue::path("docs/"), Op::outsideFolder, Type::path, true},
      {FilterValue::text(" docs "), Op::outsideFolder, Type::path, true},
      {FilterValue::path("../docs"), Op::outsideFolder, Type::path, false},
      {FilterValue::path("docs"), Op::outsideFolder, Type::text, false},
      {none, Op::outsideFolder, Type::path, false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // The message names the row index, since several rows share an operator and type.
    EXPECT_EQ(FilterOperatorSet::accepts(row.value, row.op, row.type), row.accepted)
        << "row " << i << ": " << rawValue(row.op) << " on " << rawValue(row.type);
  }
}

TEST(FilterOperatorSetTest, OperatorsWithoutOperandAcceptOnlyNone) {
  for (Type type : kAllFilterFieldTypes) {
    for (Op op : FilterOperatorSet::operators(type)) {
      // Only operators that take no operand are checked here.
      if (!takesNoOperand(op)) {
        continue;
      }
      EXPECT_TRUE(FilterOperatorSet::accepts(FilterValue::none(), op, type));
      EXPECT_FALSE(FilterOperatorSet::accepts(FilterValue::text("x"), op, type));
    }
  }
}

}  // namespace
}  // namespace nimbrook::state
