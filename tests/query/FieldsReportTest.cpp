// SPDX-License-Identifier: MIT
#include "query/FieldsReport.hpp"

#include "query/QueryTestSupport.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::query {
namespace {

using namespace testsupport;
using FieldsReport::FieldCatalogueEntry;
using FieldsReport::TopValue;
using FieldsReport::TypeBucket;

// Returns a pointer into the caller's vector, so it stays valid only while that vector is alive
// and unchanged. It yields nullptr when no entry has the id, which tests guard with ASSERT_NE
// wherever the field might be missing.
const FieldCatalogueEntry* find(const std::vector<FieldCatalogueEntry>& entries, const std::string& id) {
  for (const auto& entry : entries) {
    if (entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

// With no documents the report still lists the four built-in fields in this fixed order. Each has
// a zero document count, no top values and no type ambiguity.
TEST(FieldsReport, EmptyWorkspaceListsTheBuiltInsWithZeroCounts) {
  const auto entries = FieldsReport::build(snapshot({}));
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    ids.push_back(entry.id);
    EXPECT_EQ(entry.docCount, 0) << entry.id;
    EXPECT_TRUE(entry.topValues.empty()) << entry.id;
    EXPECT_FALSE(entry.typeAmbiguous) << entry.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"updated", "created", "path", "linked-from"}));
  EXPECT_EQ(find(entries, "updated")->type, "date");
  EXPECT_EQ(find(entries, "path")->type, "path");
}

TEST(FieldsReport, CountsInformativeValuesAndListsTopValues) {
  // In each document tuple the third list feeds inline hashtags and the fourth feeds mentions, as
  // the "inline-hashtags" and "mention" expectations below show.
  const auto entries = FieldsReport::build(snapshot({
      {"a.md", {{"status", text("done")}, {"tags", list({"(missing)", "x"})}}, {"inline"}, {"ana"}},
      {"b.md", {{"status", text(" ")}, {"tags", list({" "})}, {"kind", text("(missing)")}}},
      {"c.md", {{"status", Value::null()}, {"kind", text("(missing)")}}, {"inline", "two"}},
  }));
  const FieldCatalogueEntry* status = find(entries, "status");
  ASSERT_NE(status, nullptr);
  // Only a.md counts: b.md's blank text and c.md's null are not informative values.
  EXPECT_EQ(status->docCount, 1);
  EXPECT_EQ(status->topValues, (std::vector<TopValue>{{"done", 1}}));
  EXPECT_EQ(status->type, "text");

  // The tag folds drop every "(missing)" bucket; other keys keep the text.
  const FieldCatalogueEntry* tags = find(entries, "tags");
  ASSERT_NE(tags, nullptr);
  // a.md's list holds "x", while b.md's list of one blank adds nothing, so one document.
  EXPECT_EQ(tags->docCount, 1);
  EXPECT_EQ(tags->type, "tag");
  for (const TopValue& value : tags->topValues) {
    EXPECT_NE(value.value, "(missing)");
  }
  // Outside the tag folds "(missing)" is an ordinary text, seen in both b.md and c.md.
  EXPECT_EQ(find(entries, "kind")->topValues, (std::vector<TopValue>{{"(missing)", 2}}));

  EXPECT_EQ(find(entries, "mention")->docCount, 1);
  // Every document has its own path, so three documents give three top values.
  EXPECT_EQ(find(entries, "path")->docCount, 3);
  EXPECT_EQ(find(entries, "path")->topValues.size(), 3u);

  ASSERT_FALSE(entries.empty());
  // "inline" appears in a.md and c.md and "two" only in c.md, giving a document count of 2 and
  // counts of 2 and 1.
  EXPECT_EQ(entries.back(), (FieldCatalogueEntry{"inline-hashtags", "tag", 2, {{"inline", 2}, {"two", 1}}, false}));
}

TEST(FieldsReport, TopValuesStopAtTen) {
  std::vector<Doc> docs;
  // Twelve distinct numbers, one per document, so every value ties at a count of one.
  for (int index = 0; index < 12; ++index) {
    docs.push_back({"d" + std::to_string(index) + ".md", {{"n", number(index)}}});
  }
  const auto entries = FieldsReport::build(snapshot(docs));
  // The top-value list is cut at ten while docCount still counts all twelve documents.
  EXPECT_EQ(find(entries, "n")->topValues.size(), 10u);
  EXPECT_EQ(find(entries, "n")->docCount, 12);
}

TEST(FieldsReport, ExplainSplitsValuesByKindWithOutlierExamples) {
  const auto snap = snapshot({
      {"a.md", {{"due", text("2026-01-05")}, {"n", number(1)}}},
      {"b.md", {{"due", text("soon")}, {"n", text("x")}}},
      {"c.md", {{"due", Value::date(utc(2026, 2, 1))}, {"n", number(2)}}},
      {"d.md", {{"due", text(" 2026-01-05")}, {"n", text("y")}}},
      {"e.md", {{"due", text("2026-03-01")}, {"n", list({" "})}}},
  });
  // a.md and e.md hold date texts and c.md a real date, giving three dates. b.md's word and d.md's
  // date with a leading space count as text, and each is listed with its path as an example.
  const auto due = FieldsReport::explain("due", snap);
  EXPECT_EQ(due.field, "due");
  EXPECT_EQ(due.buckets, (std::vector<TypeBucket>{
                             {"date", 3, {}},
                             {"text", 2, {{"b.md", "soon"}, {"d.md", " 2026-01-05"}}},
                         }));
  // Equal counts: kind names in code-point order; the list of blanks is skipped.
  const auto n = FieldsReport::explain("n", snap);
  // Numbers come from a.md and c.md and texts from b.md and d.md; e.md's list holds only a blank.
  EXPECT_EQ(n.buckets, (std::vector<TypeBucket>{
                           {"number", 2, {}},
                           {"text", 2, {{"b.md", "x"}, {"d.md", "y"}}},
                       }));
}

TEST(FieldsReport, ExplainOfAnUnknownFieldNamesNearFields) {
  const auto snap = snapshot({{"a.md", {{"status", text("done")}}}});
  try {
    FieldsReport::explain("stauts", snap);
    FAIL() << "expected an error";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::notFound);
    // rfind at position 0 tests that the message starts with this prefix, which suggests the near
    // field "status" for the misspelled "stauts". The error also carries the notFound exit code.
    EXPECT_EQ(error.message.rfind("Unknown field 'stauts' in this workspace. Known fields include: status", 0), 0u)
        << error.message;
  }
}

}  // namespace
}  // namespace nimbrook::query
