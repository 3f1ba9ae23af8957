// SPDX-License-Identifier: MIT
#include "state/FilterRule.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Uuid.hpp"
#include "state/FilterJsonTestSupport.hpp"
#include "state/WorkspaceFolderExclusion.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::state {
namespace {

using filtertest::compact;
using filtertest::parsed;

// Parses the JSON text first, so a parse failure and a rule-decoding failure both surface from
// here.
FilterRule read(std::string_view text) {
  return FilterRule::decode(parsed(text));
}

// Returns the decoding message, or "" when the text decodes. Only JsonDecodeError is caught, so
// any other exception still fails the test.
std::string decodeFailure(std::string_view text) {
  try {
    read(text);
  } catch (const platform::JsonDecodeError& error) {
    return error.what();
  }
  return "";
}

// Unknown members such as "unknown" are ignored on read and not written back. The encoder writes
// id, fieldID, operatorID, filterValue, fieldTypeHint and repairState in that order. Decoding the
// encoded form must give an equal rule.
TEST(FilterRuleTest, ReadsTheCurrentForm) {
  const FilterRule rule = read(R"({"id":"R1","fieldID":"status","operatorID":"anyOf",
      "filterValue":{"textList":{"_0":["open","done"]}},"fieldTypeHint":"enumText",
      "repairState":{"migrationWarning":{"_0":"check"}},"unknown":true})");
  EXPECT_EQ(rule.id, "R1");
  EXPECT_EQ(rule.fieldID, "status");
  EXPECT_EQ(rule.operatorID, FilterOperatorID::anyOf);
  EXPECT_EQ(rule.filterValue, FilterValue::textList({"open", "done"}));
  EXPECT_EQ(rule.fieldTypeHint, FilterFieldType::enumText);
  EXPECT_EQ(rule.repairState, FilterRuleRepairState::migrationWarning("check"));
  EXPECT_EQ(compact(rule.encode()),
            R"({"id":"R1","fieldID":"status","operatorID":"anyOf","filterValue":{"textList":{"_0":["open","done"]}},)"
            R"("fieldTypeHint":"enumText","repairState":{"migrationWarning":{"_0":"check"}}})");
  EXPECT_EQ(FilterRule::decode(rule.encode()), rule);
}

// Older rules use "field", "op" and a plain "value" text. The op text is mapped through
// legacyOperatorID, which depends on the field: "incluye" becomes includes only for an exact
// listed field name, and contains otherwise. The value goes through FilterValue::legacy, which
// trims it and parses relative or absolute dates for date operators. A value it cannot parse stays
// text. A missing or null op reads as equals, and a missing or null value reads as empty text.
TEST(FilterRuleTest, ReadsOlderForms) {
  struct Row {
    const char* stored;
    const char* fieldID;
    FilterOperatorID op;
    FilterValue value;
  };
  using Op = FilterOperatorID;
  const Row rows[] = {
      {R"({"field":"tags","op":"incluye","value":"x"})", "tags", Op::includes, FilterValue::text("x")},
      {R"({"field":"status","op":"incluye","value":"x"})", "status", Op::contains, FilterValue::text("x")},
      {R"({"field":"Tags","op":"incluye","value":"x"})", "Tags", Op::contains, FilterValue::text("x")},
      {R"({"field":"links-to","op":"incluye","value":"a.md"})", "links-to", Op::includes, FilterValue::text("a.md")},
      {R"({"field":"title","op":"es","value":" 007 "})", "title", Op::equals, FilterValue::text("007")},
      {R"({"field":"title","op":"no es"})", "title", Op::notEquals, FilterValue::text("")},
      {R"({"field":"updated","op":"hace menos de","value":" 7d "})", "updated", Op::lessThanAgo,
       FilterValue::date(DateFilterValue::relative(7, DateRelativeUnit::day))},
      {R"({"field":"updated","op":"hace mas de","value":"2w"})", "updated", Op::moreThanAgo,
       FilterValue::date(DateFilterValue::relative(2, DateRelativeUnit::week))},
      {R"({"field":"due","op":"antes de","value":"2026-07-01"})", "due", Op::before,
       FilterValue::date(DateFilterValue::absolute(804556800))},
      {R"({"field":"due","op":"despues de","value":"someday"})", "due", Op::after, FilterValue::text("someday")},
      {R"({"field":"due","op":"en fecha","value":"01-07-2026"})", "due", Op::on,
       FilterValue::date(DateFilterValue::absolute(804556800))},
      {R"({"fieldID":"title"})", "title", Op::equals, FilterValue::text("")},
      {R"({"fieldID":"title","op":null,"value":null})", "title", Op::equals, FilterValue::text("")},
      // The current keys win over the older ones beside them.
      {R"({"fieldID":"a","field":"b","operatorID":"contains","op":"es","filterValue":{"none":{}},"value":"v"})", "a",
       Op::contains, FilterValue::none()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    const FilterRule rule = read(row.stored);
    EXPECT_EQ(rule.fieldID, row.fieldID);
    EXPECT_EQ(rule.operatorID, row.op);
    EXPECT_EQ(rule.filterValue, row.value);
    EXPECT_FALSE(rule.fieldTypeHint);
    EXPECT_FALSE(rule.repairState);
    // After reading, a rule is written only in the current form. The value check includes the
    // opening quote because a relative date legitimately writes "value" followed by a number.
    const std::string written = compact(rule.encode());
    EXPECT_EQ(written.find("\"field\""), std::string::npos);
    EXPECT_EQ(written.find("\"op\""), std::string::npos);
    EXPECT_EQ(written.find("\"value\":\""), std::string::npos);
    EXPECT_EQ(written.find("fieldTypeHint"), std::string::npos);
    EXPECT_EQ(written.find("repairState"), std::string::npos);
  }
}

// When a rule has no id, each decode generates a fresh UUID string, so two reads of the same
// stored text give rules that differ.
TEST(FilterRuleTest, RuleWithoutIDGetsAFreshUUIDOnEveryRead) {
  const platform::JsonValue stored = parsed(R"({"fieldID":"title","operatorID":"isEmpty","filterValue":{"none":{}}})");
  const FilterRule first = FilterRule::decode(stored);
  const FilterRule second = FilterRule::decode(stored);
  EXPECT_TRUE(platform::isUUIDString(first.id));
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(first, second);  // the id counts
}

TEST(FilterRuleTest, RefusesBadRules) {
  // A rule with neither fieldID nor field, or with both null, fails with a fixed message that
  // names the older key "field".
  EXPECT_EQ(decodeFailure(R"({"id":"x","operatorID":"equals"})"), "No value associated with key \"field\".");
  EXPECT_EQ(decodeFailure(R"({"fieldID":null,"field":null})"), "No value associated with key \"field\".");
  // The rows cover: operator names that are case-sensitive, older op texts that are not accepted
  // under operatorID, current names that are not accepted under op, and an op text outside the
  // known older set. They also cover a non-string value or fieldID, a type hint in the wrong case,
  // a filterValue naming no case, a repair state whose payload is not an object, and a top level
  // that is not an object.
  const char* bad[] = {
      R"({"fieldID":"a","operatorID":"Equals"})",
      R"({"fieldID":"a","operatorID":"es"})",
      R"({"fieldID":"a","op":"equals"})",
      R"({"fieldID":"a","op":"hace más de"})",
      R"({"fieldID":"a","value":5})",
      R"({"fieldID":5})",
      R"({"fieldID":"a","fieldTypeHint":"Text"})",
      R"({"fieldID":"a","filterValue":{}})",
      R"({"fieldID":"a","repairState":{"missingField":null}})",
      R"(["fieldID","a"])",
  };
  for (const char* stored : bad) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(decodeFailure(stored).empty());
  }
}

TEST(FilterRuleTest, OutsideFolderIsStoredAsAPatternAndReadBack) {
  // An outsideFolder rule is stored as matchesRegex with a text pattern made by
  // WorkspaceFolderExclusion::pattern. The operand is trimmed and loses its trailing slash first,
  // so " docs/notes/ " is stored as docs/notes. The pattern ends with a marker comment, and decode
  // recognizes it on the path field, restoring outsideFolder and a path operand.
  FilterRule rule{"R", "path", FilterOperatorID::outsideFolder, FilterValue::path(" docs/notes/ "), {}, {}};
  const platform::JsonValue stored = rule.encode();
  EXPECT_EQ(compact(stored),
            R"({"id":"R","fieldID":"path","operatorID":"matchesRegex","filterValue":{"text":{"_0":)"
            R"x("\\A(?-i:(?!/)(?!docs\\/notes/)[\\s\\S]*)\\z(?#nimbrook-folder:ZG9jcy9ub3Rlcw==)"}}})x");
  const FilterRule back = FilterRule::decode(stored);
  EXPECT_EQ(back.operatorID, FilterOperatorID::outsideFolder);
  EXPECT_EQ(back.filterValue, FilterValue::path("docs/notes"));
  // The operand case does not matter for the write; a text operand converts too.
  rule.filterValue = FilterValue::text("docs");
  EXPECT_EQ(FilterRule::decode(rule.encode()).filterValue, FilterValue::path("docs"));
}

// Recognition needs all three of these: the "path" field, the matchesRegex operator, and a pattern
// carrying the marker that WorkspaceFolderExclusion::pattern writes. A hand-written lookahead
// stays matchesRegex with its text intact.
TEST(FilterRuleTest, OnlyOurOwnPatternsOnPathAreReadAsOutsideFolder) {
  const std::string pattern = WorkspaceFolderExclusion::pattern("docs");
  auto stored = [](const std::string& field, const std::string& op, const std::string& text) {
    platform::JsonValue json = platform::JsonValue::object();
    json.set("id", "R");
    json.set("fieldID", field);
    json.set("operatorID", op);
    json.set("filterValue", FilterValue::text(text).encode());
    return json;
  };
  EXPECT_EQ(FilterRule::decode(stored("path", "matchesRegex", pattern)).operatorID, FilterOperatorID::outsideFolder);
  EXPECT_EQ(FilterRule::decode(stored("title", "matchesRegex", pattern)).operatorID, FilterOperatorID::matchesRegex);
  EXPECT_EQ(FilterRule::decode(stored("path", "equals", pattern)).operatorID, FilterOperatorID::equals);
  const FilterRule handWritten = FilterRule::decode(stored("path", "matchesRegex", "^(?!docs/).*"));
  EXPECT_EQ(handWritten.operatorID, FilterOperatorID::matchesRegex);
  EXPECT_EQ(handWritten.filterValue, FilterValue::text("^(?!docs/).*"));
}

// For an operand such as "../up", no pattern is produced, so the rule keeps outsideFolder and its
// path operand in storage.
TEST(FilterRuleTest, OutsideFolderWithoutAFolderIsWrittenAsIs) {
  const FilterRule rule{"R", "path", FilterOperatorID::outsideFolder, FilterValue::path("../up"), {}, {}};
  EXPECT_EQ(compact(rule.encode()),
            R"({"id":"R","fieldID":"path","operatorID":"outsideFolder","filterValue":{"path":{"_0":"../up"}}})");
  // The write converts whatever the field; the read converts back only on "path".
  const FilterRule other{"R", "folder", FilterOperatorID::outsideFolder, FilterValue::path("docs"), {}, {}};
  // On a field other than "path", the read leaves the stored pattern as plain matchesRegex text,
  // so the round trip is one-way there.
  const FilterRule back = FilterRule::decode(other.encode());
  EXPECT_EQ(back.operatorID, FilterOperatorID::matchesRegex);
  EXPECT_EQ(back.filterValue, FilterValue::text(WorkspaceFolderExclusion::pattern("docs")));
}

// There are 29 operator IDs, listed in enum order, and each raw name maps back to its ID. The
// older FilterOperator names are the stored op texts, and they also round-trip. legacyOperatorID
// turns includes into includes only for the five exact field names. A change of case or
// surrounding spaces falls back to contains. isNot and onDate map to notEquals and on whatever the
// field.
TEST(FilterOperatorIDTest, NamesAndOlderOperators) {
  ASSERT_EQ(kAllFilterOperatorIDs.size(), 29u);
  for (std::size_t i = 0; i < kAllFilterOperatorIDs.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kAllFilterOperatorIDs[i]), i);
    EXPECT_EQ(filterOperatorIDFromRaw(rawValue(kAllFilterOperatorIDs[i])), kAllFilterOperatorIDs[i]);
  }
  EXPECT_EQ(rawValue(FilterOperatorID::outsideFolder), "outsideFolder");
  EXPECT_EQ(kAllFilterOperatorIDs[5], FilterOperatorID::outsideFolder);
  EXPECT_EQ(rawValue(FilterOperator::moreThanAgo), "hace mas de");
  EXPECT_EQ(rawValue(FilterOperator::afterDate), "despues de");
  for (FilterOperator op : kAllFilterOperators) {
    EXPECT_EQ(filterOperatorFromRaw(rawValue(op)), op);
  }
  for (const char* field : {"tag", "tags", "mention", "linked-from", "links-to"}) {
    EXPECT_EQ(legacyOperatorID(FilterOperator::includes, field), FilterOperatorID::includes);
  }
  EXPECT_EQ(legacyOperatorID(FilterOperator::includes, "Tag"), FilterOperatorID::contains);
  EXPECT_EQ(legacyOperatorID(FilterOperator::includes, " tags"), FilterOperatorID::contains);
  EXPECT_EQ(legacyOperatorID(FilterOperator::isNot, "x"), FilterOperatorID::notEquals);
  EXPECT_EQ(legacyOperatorID(FilterOperator::onDate, "x"), FilterOperatorID::on);
}

}  // namespace
}  // namespace nimbrook::state
