// SPDX-License-Identifier: MIT
#include "state/FilterValue.hpp"

#include "platform/JsonDecode.hpp"
#include "state/FilterJsonTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace nimbrook::state {
namespace {

using filtertest::compact;
using filtertest::parsed;

/// The decoding error of `text`, or "" when it decodes.
std::string decodeFailure(std::string_view text) {
  try {
    FilterValue::decode(parsed(text));
  } catch (const platform::JsonDecodeError& error) {
    return error.what();
  }
  return "";
}

// One row per stored form: the stored text, the value it reads as, and the
// text it is written back as.
struct StoredForm {
  const char* stored;
  FilterValue value;
  const char* written;
};

// Each case is stored as an object with one member named after the case, holding a payload object.
// Single-value cases use "_0", and ranges use named ends. The payload of none is ignored and
// written back empty. A whole number is written without a fraction (3, not 3.0), and a null range
// end reads as absent and is omitted on write. The last check requires that re-decoding the
// encoded value gives the same value.
TEST(FilterValueTest, ReadsAndWritesEveryStoredForm) {
  const StoredForm forms[] = {
      {R"({"none":{}})", FilterValue::none(), R"({"none":{}})"},
      {R"({"none":{"_0":1,"x":2}})", FilterValue::none(), R"({"none":{}})"},
      {R"({"text":{"_0":"  a b "}})", FilterValue::text("  a b "), R"({"text":{"_0":"  a b "}})"},
      {R"({"textList":{"_0":["a","b"]}})", FilterValue::textList({"a", "b"}), R"({"textList":{"_0":["a","b"]}})"},
      {R"({"textList":{"_0":[]}})", FilterValue::textList({}), R"({"textList":{"_0":[]}})"},
      {R"({"number":{"_0":2.5}})", FilterValue::number(2.5), R"({"number":{"_0":2.5}})"},
      {R"({"number":{"_0":3}})", FilterValue::number(3), R"({"number":{"_0":3}})"},
      {R"({"numberRange":{"min":1,"max":5}})", FilterValue::numberRange(1.0, 5.0),
       R"({"numberRange":{"min":1,"max":5}})"},
      {R"({"numberRange":{}})", FilterValue::numberRange(std::nullopt, std::nullopt), R"({"numberRange":{}})"},
      {R"({"numberRange":{"min":null,"max":4}})", FilterValue::numberRange(std::nullopt, 4.0),
       R"({"numberRange":{"max":4}})"},
      {R"({"date":{"_0":{"absolute":{"_0":100.5}}}})", FilterValue::date(DateFilterValue::absolute(100.5)),
       R"({"date":{"_0":{"absolute":{"_0":100.5}}}})"},
      {R"({"date":{"_0":{"relative":{"value":7,"unit":"day"}}}})",
       FilterValue::date(DateFilterValue::relative(7, DateRelativeUnit::day)),
       R"({"date":{"_0":{"relative":{"value":7,"unit":"day"}}}})"},
      {R"({"dateRange":{"start":{"absolute":{"_0":0}},"end":null}})",
       FilterValue::dateRange(DateFilterValue::absolute(0), std::nullopt),
       R"({"dateRange":{"start":{"absolute":{"_0":0}}}})"},
      {R"({"bool":{"_0":false}})", FilterValue::boolean(false), R"({"bool":{"_0":false}})"},
      {R"({"path":{"_0":"docs/"}})", FilterValue::path("docs/"), R"({"path":{"_0":"docs/"}})"},
      {R"({"link":{"_0":"a.md"}})", FilterValue::link("a.md"), R"({"link":{"_0":"a.md"}})"},
      // A member named after no case is ignored, not counted.
      {R"({"extra":1,"text":{"_0":"x"}})", FilterValue::text("x"), R"({"text":{"_0":"x"}})"},
  };
  for (const StoredForm& form : forms) {
    SCOPED_TRACE(form.stored);
    const FilterValue value = FilterValue::decode(parsed(form.stored));
    EXPECT_EQ(value, form.value);
    EXPECT_EQ(compact(value.encode()), form.written);
    EXPECT_EQ(FilterValue::decode(value.encode()), value);
  }
}

TEST(FilterValueTest, RefusesMalformedStoredForms) {
  // This exact message covers every way of not naming exactly one known case. The rows are: no
  // member, an unknown one, two cases, and a name in the wrong case, which counts as unknown. An
  // empty date payload hits the same message, because DateFilterValue follows the same one-key
  // rule.
  const std::string keys = "Invalid number of keys found, expected one.";
  struct Row {
    const char* stored;
    std::string expected;  // the whole message, or "" for "any failure"
  };
  const Row rows[] = {
      {R"({})", keys},
      {R"({"other":{}})", keys},
      {R"({"text":{"_0":"a"},"path":{"_0":"b"}})", keys},
      {R"({"Text":{"_0":"a"}})", keys},
      {R"("text")", ""},
      {R"({"none":null})", ""},
      {R"({"none":"x"})", ""},
      {R"({"none":1})", ""},
      {R"({"text":{}})", ""},
      {R"({"text":{"_0":null}})", ""},
      {R"({"text":{"_0":5}})", ""},
      {R"({"textList":{"_0":["a",1]}})", ""},
      {R"({"number":{"_0":"5"}})", ""},
      {R"({"bool":{"_0":1}})", ""},
      {R"({"numberRange":{"min":"1"}})", ""},
      {R"({"date":{"_0":{"relative":{"value":1.5,"unit":"day"}}}})", ""},
      {R"({"date":{"_0":{"relative":{"value":1,"unit":"Day"}}}})", ""},
      {R"({"date":{"_0":{"relative":{"value":1,"unit":"d"}}}})", ""},
      {R"({"date":{"_0":{"relative":{"unit":"day"}}}})", ""},
      {R"({"date":{"_0":{"absolute":{"_0":"2024-01-01"}}}})", ""},
      {R"({"date":{"_0":{}}})", keys},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    const std::string failure = decodeFailure(row.stored);
    EXPECT_FALSE(failure.empty());
    if (!row.expected.empty()) {
      EXPECT_EQ(failure, row.expected);
    }
  }
}

TEST(FilterValueTest, LegacyMapsOlderValueTexts) {
  using Op = FilterOperatorID;
  // legacy() trims the text and reads it according to the operator. The relative-age operators
  // parse a count and unit case-insensitively, so "3MO" becomes 3 months. The date comparison
  // operators parse an absolute date. Text neither can parse stays text.
  EXPECT_EQ(FilterValue::legacy("  7d ", Op::lessThanAgo),
            FilterValue::date(DateFilterValue::relative(7, DateRelativeUnit::day)));
  EXPECT_EQ(FilterValue::legacy("3MO", Op::moreThanAgo),
            FilterValue::date(DateFilterValue::relative(3, DateRelativeUnit::month)));
  EXPECT_EQ(FilterValue::legacy("soon", Op::lessThanAgo), FilterValue::text("soon"));
  EXPECT_EQ(FilterValue::legacy("yesterday", Op::before), FilterValue::text("yesterday"));
  EXPECT_EQ(FilterValue::legacy(" 2026-07-01 ", Op::on), FilterValue::date(DateFilterValue::absolute(804556800)));
  // These operators take no operand, so any stored text is dropped and none is returned.
  for (Op op : {Op::isEmpty, Op::isNotEmpty, Op::isTrue, Op::isFalse, Op::thisWeek, Op::overdue}) {
    EXPECT_EQ(FilterValue::legacy("anything", op), FilterValue::none());
  }
  // Numbers, truth values and lists of older rules stay text.
  EXPECT_EQ(FilterValue::legacy(" 5 ", Op::greaterThan), FilterValue::text("5"));
  EXPECT_EQ(FilterValue::legacy("true", Op::equals), FilterValue::text("true"));
  const FilterValue empty = FilterValue::legacy("", Op::contains);
  EXPECT_EQ(empty, FilterValue::text(""));
  // An empty legacy text still yields a text case, which validation then reports as empty.
  EXPECT_TRUE(empty.isEmptyForValidation());
}

// legacyString renders each case as one line of text. Lists are joined with ", " and whole numbers
// drop their fraction, with negative zero shown as "0". Ranges print as min..max with an absent
// end left blank. Relative dates print the signed count and a unit suffix, and an absolute date
// prints in year-month-day form.
TEST(FilterValueTest, LegacyStringOfEveryCase) {
  struct Row {
    FilterValue value;
    std::string text;
  };
  const Row rows[] = {
      {FilterValue::none(), ""},
      {FilterValue::text(" a "), " a "},
      {FilterValue::path("docs/"), "docs/"},
      {FilterValue::link("x.md"), "x.md"},
      {FilterValue::textList({"a", "b"}), "a, b"},
      {FilterValue::textList({}), ""},
      {FilterValue::number(3.0), "3"},
      {FilterValue::number(-2.0), "-2"},
      {FilterValue::number(-0.0), "0"},
      {FilterValue::number(2.5), "2.5"},
      {FilterValue::number(0.1), "0.1"},
      {FilterValue::numberRange(1.0, 2.5), "1..2.5"},
      {FilterValue::numberRange(std::nullopt, 4.0), "..4"},
      {FilterValue::numberRange(std::nullopt, std::nullopt), ".."},
      {FilterValue::date(DateFilterValue::relative(7, DateRelativeUnit::day)), "7d"},
      {FilterValue::date(DateFilterValue::relative(-2, DateRelativeUnit::week)), "-2w"},
      {FilterValue::date(DateFilterValue::relative(3, DateRelativeUnit::month)), "3mo"},
      {FilterValue::date(DateFilterValue::relative(12, DateRelativeUnit::hour)), "12h"},
      {FilterValue::dateRange(DateFilterValue::absolute(804556800), std::nullopt), "2026-07-01.."},
      {FilterValue::boolean(true), "true"},
      {FilterValue::boolean(false), "false"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.value.legacyString(), row.text);
  }
  // Non-finite and huge numbers have some text and never fail.
  EXPECT_FALSE(FilterValue::number(std::numeric_limits<double>::infinity()).legacyString().empty());
  EXPECT_FALSE(FilterValue::number(std::nan("")).legacyString().empty());
  // Very large numbers switch to exponent form instead of printing every digit.
  EXPECT_EQ(FilterValue::number(1e20).legacyString(), "1e+20");
}

// A text, path or link counts as empty when it holds only whitespace, including the U+2028 line
// separator. A list counts as empty when it has no items or every item is blank. Open ranges,
// false and zero are not empty, because their case itself is the operand.
TEST(FilterValueTest, EmptinessForValidation) {
  EXPECT_TRUE(FilterValue::none().isEmptyForValidation());
  EXPECT_TRUE(FilterValue::text(" \t\n").isEmptyForValidation());
  EXPECT_TRUE(FilterValue::path("\u2028").isEmptyForValidation());
  EXPECT_TRUE(FilterValue::link("").isEmptyForValidation());
  EXPECT_TRUE(FilterValue::textList({" ", ""}).isEmptyForValidation());
  EXPECT_TRUE(FilterValue::textList({}).isEmptyForValidation());
  EXPECT_FALSE(FilterValue::textList({" ", "a"}).isEmptyForValidation());
  EXPECT_FALSE(FilterValue::text(" a ").isEmptyForValidation());
  EXPECT_FALSE(FilterValue::numberRange(std::nullopt, std::nullopt).isEmptyForValidation());
  EXPECT_FALSE(FilterValue::dateRange(std::nullopt, std::nullopt).isEmptyForValidation());
  EXPECT_FALSE(FilterValue::boolean(false).isEmptyForValidation());
  EXPECT_FALSE(FilterValue::number(0).isEmptyForValidation());
}

// A precomposed é equals e followed by a combining accent, yet case still matters. Different cases
// never compare equal even with the same payload. NaN is not equal to NaN, as with plain doubles.
// Range ends compare by position, list order matters, and relative dates compare their unit too.
TEST(FilterValueTest, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(FilterValue::text("caf\u00e9"), FilterValue::text("cafe\u0301"));
  EXPECT_NE(FilterValue::text("a"), FilterValue::path("a"));
  EXPECT_NE(FilterValue::text("a"), FilterValue::text("A"));
  EXPECT_NE(FilterValue::number(std::nan("")), FilterValue::number(std::nan("")));
  EXPECT_NE(FilterValue::numberRange(1.0, std::nullopt), FilterValue::numberRange(std::nullopt, 1.0));
  EXPECT_NE(FilterValue::textList({"a", "b"}), FilterValue::textList({"b", "a"}));
  EXPECT_NE(FilterValue::date(DateFilterValue::relative(1, DateRelativeUnit::day)),
            FilterValue::date(DateFilterValue::relative(1, DateRelativeUnit::week)));
}

TEST(FilterValueTest, NonFiniteNumberMakesTheDocumentUnwritable) {
  // encode accepts NaN, and the refusal only comes from writeJson, which then returns no value.
  EXPECT_FALSE(platform::writeJson(FilterValue::number(std::nan("")).encode(), {}).hasValue());
}

TEST(FilterRuleRepairStateTest, ReadsAndWritesEveryCase) {
  // Repair states use the same one-member object. Three cases have an empty payload, and
  // migrationWarning carries its text in "_0". Re-encoding must reproduce the stored text exactly.
  const std::pair<const char*, FilterRuleRepairState> rows[] = {
      {R"({"missingField":{}})", FilterRuleRepairState::missingField()},
      {R"({"unsupportedOperator":{}})", FilterRuleRepairState::unsupportedOperator()},
      {R"({"invalidValue":{}})", FilterRuleRepairState::invalidValue()},
      {R"({"migrationWarning":{"_0":"was es"}})", FilterRuleRepairState::migrationWarning("was es")},
  };
  for (const auto& [stored, state] : rows) {
    SCOPED_TRACE(stored);
    const FilterRuleRepairState read = FilterRuleRepairState::decode(parsed(stored));
    EXPECT_EQ(read, state);
    EXPECT_EQ(compact(read.encode()), stored);
  }
  EXPECT_NE(FilterRuleRepairState::migrationWarning("a"), FilterRuleRepairState::migrationWarning("b"));
  // Two cases at once, or a migrationWarning without its "_0" text, are refused.
  EXPECT_THROW(FilterRuleRepairState::decode(parsed(R"({"missingField":{},"invalidValue":{}})")),
               platform::JsonDecodeError);
  EXPECT_THROW(FilterRuleRepairState::decode(parsed(R"({"migrationWarning":{}})")), platform::JsonDecodeError);
}

// Every shape's raw name maps back to the shape. The lookup is case-sensitive and returns no value
// for an unknown name.
TEST(FilterValueShapeTest, RawNames) {
  for (FilterValueShape shape : kAllFilterValueShapes) {
    EXPECT_EQ(filterValueShapeFromRaw(rawValue(shape)), shape);
  }
  EXPECT_EQ(rawValue(FilterValueShape::relativeDate), "relativeDate");
  EXPECT_FALSE(filterValueShapeFromRaw("Scalar"));
}

}  // namespace
}  // namespace nimbrook::state
