// SPDX-License-Identifier: MIT
#include "query/FilterValuePickerProvider.hpp"

#include "query/FilterFieldCatalogue.hpp"
#include "query/QueryTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::query {
namespace {

using namespace testsupport;

FilterFieldDef field(std::string id, state::FilterFieldType type) {
  FilterFieldDef out;
  out.id = std::move(id);
  // Reads out.id, which already holds the moved value; the moved-from parameter is not read again.
  out.label = out.id;
  out.type = type;
  return out;
}

// "label=count:valueType:source" per option, in order.
std::vector<std::string> summary(const std::vector<FilterValuePickerOption>& options) {
  std::vector<std::string> out;
  for (const auto& option : options) {
    // An absent count prints as -1, so "Done=3:text:frontmatter" reads as label Done, count 3,
    // value type text, source frontmatter.
    out.push_back(option.displayLabel + "=" + std::to_string(option.count.value_or(-1)) + ":" +
                  std::string(rawValue(option.valueType)) + ":" + std::string(rawValue(option.source)));
  }
  return out;
}

TEST(FilterValuePickerProvider, FoldsSpacesCaseAndAccentsIntoTheFirstValueSeen) {
  // Three statuses differ only in surrounding spaces, letter case and an accent, so they should
  // fold into one option; the blank text and the null give no option at all.
  const auto snap = snapshot({
      {"a.md", {{"status", text("Done")}}},
      {"b.md", {{"status", text(" done ")}}},
      {"c.md", {{"status", text("DÓNE")}}},
      {"d.md", {{"status", text("open")}}},
      {"e.md", {{"status", text("   ")}}},
      {"f.md", {{"status", Value::null()}}},
  });
  const auto options = FilterValuePickerProvider::options(field("status", state::FilterFieldType::enumText), snap);
  // The expectation is one option of count 3 under the first spelling seen, a.md's "Done", then
  // "open" once.
  EXPECT_EQ(summary(options), (std::vector<std::string>{"Done=3:text:frontmatter", "open=1:text:frontmatter"}));
  // The id joins source, field id and the folded key, so it reads "done" while the value and label
  // keep a.md's "Done".
  EXPECT_EQ(options[0].id, "frontmatter:status:done");
  EXPECT_EQ(options[0].value, state::FilterValue::text("Done"));
  EXPECT_EQ(options[0].fieldKey, "status");
}

TEST(FilterValuePickerProvider, CountsAValueOncePerDocument) {
  // a.md repeats "work" in its frontmatter list and again among its inline tags, yet adds only one
  // to the count; the second comes from b.md's "tag" key.
  const auto snap = snapshot({
      {"a.md", {{"tags", list({"work", "work"})}}, {"work", "inline"}},
      {"b.md", {{"tag", text("work")}}},
  });
  // The fields "tags" and "tag" are expected to give the same options from the tag index, and each
  // option id names the field that was asked for.
  for (const char* id : {"tags", "tag"}) {
    const auto options = FilterValuePickerProvider::options(field(id, state::FilterFieldType::multiTag), snap);
    EXPECT_EQ(summary(options), (std::vector<std::string>{"work=2:tag:tagIndex", "inline=1:tag:tagIndex"})) << id;
    EXPECT_EQ(options[0].id, std::string("tagIndex:") + id + ":work");
  }
}

TEST(FilterValuePickerProvider, ResolvesTextsByTheFieldsType) {
  // Each field mixes kinds across documents, so the field's declared type decides which texts are
  // read as typed values.
  const auto snap = snapshot({
      {"a.md", {{"due", text("2026-01-05")}, {"n", text("12")}, {"mix", number(12)}}},
      {"b.md", {{"due", text("soon")}, {"n", number(12)}, {"mix", text("12")}}},
      {"c.md", {{"due", Value::date(utc(2026, 1, 5, 23, 30))}, {"n", text("inf")}, {"mix", text("x")}}},
  });
  // For a date field, a.md's text "2026-01-05" and c.md's date at 23:30 UTC on that day meet in
  // one date option of count 2, while "soon" stays a text option.
  EXPECT_EQ(summary(FilterValuePickerProvider::options(field("due", state::FilterFieldType::date), snap)),
            (std::vector<std::string>{"2026-01-05=2:date:frontmatter", "soon=1:text:frontmatter"}));
  // For a number field, the text "12" joins the number 12; "inf" is not read as a number and stays
  // text.
  EXPECT_EQ(summary(FilterValuePickerProvider::options(field("n", state::FilterFieldType::number), snap)),
            (std::vector<std::string>{"12=2:number:frontmatter", "inf=1:text:frontmatter"}));
  // A text field: both twelves share one option whose kind is the first document's.
  EXPECT_EQ(summary(FilterValuePickerProvider::options(field("mix", state::FilterFieldType::text), snap)),
            (std::vector<std::string>{"12=2:number:frontmatter", "x=1:text:frontmatter"}));
  // The built-in updated field reads only a frontmatter key of that name.
  EXPECT_TRUE(FilterValuePickerProvider::options(field("updated", state::FilterFieldType::date), snap).empty());
}

TEST(FilterValuePickerProvider, ListsPathsMentionsAndListItems) {
  // notes/b.md comes first here, yet the path options list a.md first, so their order is not the
  // snapshot's; the blank owner item " " gives no option.
  const auto snap = snapshot({
      {"notes/b.md", {{"owners", list({"ana", " ", "bo"})}}, {}, {"ana"}},
      {"a.md", {{"owners", list({"bo"})}, {"flag", Value::boolean(true)}}, {}, {"ana", "cy"}},
  });
  EXPECT_EQ(summary(FilterValuePickerProvider::options(field("path", state::FilterFieldType::path), snap)),
            (std::vector<std::string>{"a.md=1:path:systemMetadata", "notes/b.md=1:path:systemMetadata"}));
  // "mention" reads the mention sets: ana is counted in both documents, cy in a.md only.
  EXPECT_EQ(summary(FilterValuePickerProvider::options(field("mention", state::FilterFieldType::multiText), snap)),
            (std::vector<std::string>{"ana=2:text:systemMetadata", "cy=1:text:systemMetadata"}));
  EXPECT_EQ(summary(FilterValuePickerProvider::options(field("owners", state::FilterFieldType::multiText), snap)),
            (std::vector<std::string>{"bo=2:list:frontmatter", "ana=1:list:frontmatter"}));
  EXPECT_EQ(summary(FilterValuePickerProvider::options(field("flag", state::FilterFieldType::boolean), snap)),
            (std::vector<std::string>{"true=1:boolean:frontmatter"}));
  // An empty snapshot gives no options, even for the path field.
  EXPECT_TRUE(FilterValuePickerProvider::options(field("path", state::FilterFieldType::path), snapshot({})).empty());
}

TEST(FilterValuePickerOption, JsonRoundTripLeavesAbsentCountOut) {
  // Built without a count to test the absent-count case.
  FilterValuePickerOption option{"frontmatter:n:12",
                                 state::FilterValue::number(12),
                                 "12",
                                 std::nullopt,
                                 "n",
                                 FilterValuePickerValueType::number,
                                 FilterValuePickerOptionSource::frontmatter};
  const platform::JsonValue json = option.toJson();
  // With no count the JSON has no "count" key at all, and reading it back still gives an equal
  // option.
  EXPECT_EQ(json.find("count"), nullptr);
  EXPECT_EQ(FilterValuePickerOption::fromJson(json), option);
  option.count = 4;
  EXPECT_EQ(FilterValuePickerOption::fromJson(option.toJson()), option);
  // Raw names are matched as written: "Tag" with a capital is refused, while the summaries above
  // print this value type as "tag".
  EXPECT_EQ(filterValuePickerValueTypeFromRaw("Tag"), std::nullopt);
  EXPECT_EQ(filterValuePickerOptionSourceFromRaw("systemMetadata"), FilterValuePickerOptionSource::systemMetadata);
}

}  // namespace
}  // namespace nimbrook::query
