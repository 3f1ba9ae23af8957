// SPDX-License-Identifier: MIT
#include "mcp/FieldCuration.hpp"

#include "mcp/Tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::mcp {
namespace {

using Entry = query::FieldsReport::FieldCatalogueEntry;

// Checks the field-curation helpers: which names count as plausible identifiers, how a curated
// selection orders catalogue entries, trims their top values and drops some, and where the size
// budget cuts the list. The ids helper reduces a list of entries to their ids in order, so a whole
// selection can be compared in one expectation. The budget test measures the same encoded tool
// response a caller would receive, so the limit is checked on the full protocol text and not on
// the field objects alone.
std::vector<std::string> ids(const std::vector<Entry>& entries) {
  std::vector<std::string> result;
  for (const Entry& entry : entries) {
    result.push_back(entry.id);
  }
  return result;
}

TEST(FieldCurationTest, JudgesFieldNames) {
  // The pairs show the rules: H followed by 2 or 7 is refused while H8 and lowercase h2 pass, a
  // GMT offset with two digits is refused while one digit passes, blank and empty names fail,
  // surrounding spaces do not count against a name, and 81 characters is too long.
  const struct {
    std::string name;
    bool plausible;
  } cases[] = {
      {"status", true},
      {"H2", false},
      {"H7", false},
      {"H8", true},
      {"h2", true},
      {"GMT+05", false},
      {"GMT-11", false},
      {"GMT+5", true},
      {"   ", false},
      {"", false},
      {"  status  ", true},
      {"one two three four five six seven", false},                                           // 3 words, 33 characters
      {"onetwothreefourfivesixseveneightnineten eleventwelvethirteenfourteenfifteen", true},  // 2 words
      {std::string(81, 'x'), false},
  };
  for (const auto& c : cases) {
    // The name is printed between quotes so that blank and padded cases stay readable in a
    // failure.
    EXPECT_EQ(FieldCuration::plausibleIdentifier(c.name), c.plausible) << "'" << c.name << "'";
  }
}

TEST(FieldCurationTest, RanksCommonFieldsAndKeepsThreeValues) {
  // The third value of each entry is a count and the fourth holds top values. The expected result
  // puts the highest count first. Among the count-5 fields, the date field without the final flag
  // comes first, the two text fields follow by name, and the flagged field comes last. rare, with
  // count 2, and H1 are absent.
  const std::vector<Entry> entries = {
      {"rare", "text", 2, {}, false},  {"beta", "text", 5, {}, false},
      {"Alpha", "text", 5, {}, false}, {"when", "date", 5, {}, false},
      {"mixed", "date", 5, {}, true},  {"top", "text", 9, {{"a", 3}, {"b", 2}, {"c", 1}, {"d", 1}}, false},
      {"H1", "text", 9, {}, false},
  };
  // The 7800 budget is the same one the truncation test uses, and these seven small entries fit
  // well inside it, so nothing is cut.
  const auto curated = FieldCuration::curated(entries, FieldCuration::Selection::curated, 7800);
  EXPECT_EQ(ids(curated.fields), (std::vector<std::string>{"top", "when", "Alpha", "beta", "mixed"}));
  EXPECT_FALSE(curated.truncated);
  // The top entry came in with four top values, and curation keeps the first three.
  EXPECT_EQ(curated.fields.front().topValues.size(), 3u);
  // includeAll skips ranking and filtering, so the output is the input in its original order with
  // H1 and rare included. Even with the budget argument set to 10, truncated stays false.
  const auto all = FieldCuration::curated(entries, FieldCuration::Selection::includeAll, 10);
  EXPECT_EQ(ids(all.fields), ids(entries));
  EXPECT_FALSE(all.truncated);
}

TEST(FieldCurationTest, StopsAtTheFirstFieldOverTheBudget) {
  std::vector<Entry> entries;
  // Two hundred entries with distinct ids and counts falling from 300 down to 101 are far more
  // than 7800 bytes can hold. Because the counts fall strictly, the ranked order is the input
  // order.
  for (int i = 0; i < 200; ++i) {
    entries.push_back({"field_" + std::to_string(1000 + i), "text", 300 - i, {{"some value", 3}}, false});
  }
  const auto curated = FieldCuration::curated(entries, FieldCuration::Selection::curated, 7800);
  ASSERT_TRUE(curated.truncated);
  platform::JsonValue fields = platform::JsonValue::array();
  for (const Entry& entry : curated.fields) {
    fields.push(FieldCuration::encodeField(entry));
  }
  // measure wraps a field list in a full successful tool response with the schema key and returns
  // its encoded byte length.
  const auto measure = [](const platform::JsonValue& list) {
    return Protocol::encode(Tools::success(platform::JsonValue(
                                platform::JsonValue::Object{{"schema", "nimbrook.mcp/v1"}, {"fields", list}})))
        ->size();
  };
  EXPECT_LE(measure(fields), 7800u);
  // Since ranked order equals input order, the entry at index size() is the first one left out.
  // Adding it must cross the budget, which shows the cut falls at the first field that does not
  // fit and not earlier.
  fields.push(FieldCuration::encodeField(entries[curated.fields.size()]));
  EXPECT_GT(measure(fields), 7800u);
}

}  // namespace
}  // namespace nimbrook::mcp
