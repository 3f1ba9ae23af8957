// SPDX-License-Identifier: MIT
#include "query/GroupBy.hpp"

#include "QueryTestSupport.hpp"

#include <gtest/gtest.h>

namespace nimbrook::query {
namespace {

using namespace testsupport;
using GroupBy::Bucket;

// Keeps only the entries of a test snapshot; GroupBy works on entry lists, not on snapshots.
std::vector<metadata::MetadataIndexEntry> entries(const std::vector<Doc>& docs) {
  return snapshot(docs).entries;
}

TEST(GroupBy, EmptyInput) {
  // An empty list yields zero document and value counts, no buckets and no truncation.
  const auto report = GroupBy::report(entries({}), "status", false, std::nullopt);
  EXPECT_EQ(report, (GroupBy::Report{"status", 0, 0, false, {}, false}));
}

TEST(GroupBy, CountsValuesWithMissingLast) {
  // Expected: "B" and "a" twice each, and the blank " " and the literal text "(missing)" once
  // each. f.md (null), g.md (no key) and h.md (a list of empty texts) land together in the missing
  // bucket.
  const auto docs = entries({
      {"a.md", {{"status", text("B")}}},
      {"b.md", {{"status", text("a")}}},
      {"c.md", {{"status", text("B")}}},
      {"d.md", {{"status", text("a")}}},
      {"e.md", {{"status", text("(missing)")}}},
      {"f.md", {{"status", Value::null()}}},
      {"g.md"},
      {"h.md", {{"status", list({"", ""})}}},
      {"i.md", {{"status", text(" ")}}},
  });
  const auto report = GroupBy::report(docs, "status", false, std::nullopt);
  // Buckets of equal count go in character order, so "B" precedes "a" and " " precedes the literal
  // "(missing)". The missing bucket still comes last, despite its count of 3.
  EXPECT_EQ(report.buckets, (std::vector<Bucket>{{"B", 2}, {"a", 2}, {" ", 1}, {"(missing)", 1}, {"(missing)", 3}}));
  // documentCount covers all nine entries, including those without the key.
  EXPECT_EQ(report.documentCount, 9);
  // Every bucket named "(missing)" is left out of the value count.
  EXPECT_EQ(report.valueCount, 5);
  EXPECT_FALSE(report.truncated);
}

TEST(GroupBy, ListsCountEveryOccurrenceAndTypedValuesUseTextForms) {
  const auto docs = entries({
      {"a.md", {{"v", list({"a", "b", "a"})}}},
      {"b.md", {{"v", number(2.5)}}},
      {"c.md", {{"v", Value::boolean(true)}}},
      {"d.md", {{"v", Value::date(utc(2024, 1, 5, 22))}}},
      {"e.md", {{"v", number(3)}}},
  });
  // a.md's list adds three occurrences ("a" twice). valueCount 7 is those three plus one typed
  // value from each other document.
  const auto report = GroupBy::report(docs, "v", true, std::nullopt);
  // Typed values group by their text forms: 2.5 as "2.5", 3 as "3", true as "true", and a date at
  // 22:00 UTC as its UTC day. Ties at count 1 fall in character order.
  EXPECT_EQ(report.buckets,
            (std::vector<Bucket>{{"a", 2}, {"2.5", 1}, {"2024-01-05", 1}, {"3", 1}, {"b", 1}, {"true", 1}}));
  EXPECT_EQ(report.valueCount, 7);
  EXPECT_TRUE(report.multiValue);
}

TEST(GroupBy, InlineHashtagsAndBuiltInIdsAsKeys) {
  const auto docs = entries({
      {"a.md", {{"tags", list({"fm"})}}, {"x", "y"}},
      {"b.md", {}, {"x"}},
      {"c.md"},
  });
  // "inline-hashtags" groups the tag sets: x from a.md and b.md, y from a.md, and c.md, which has
  // no tags, as missing.
  EXPECT_EQ(GroupBy::fold(docs, "inline-hashtags"), (std::vector<Bucket>{{"x", 2}, {"y", 1}, {"(missing)", 1}}));
  // "tags" is the frontmatter key, not the tag sets.
  EXPECT_EQ(GroupBy::fold(docs, "tags"), (std::vector<Bucket>{{"fm", 1}, {"(missing)", 2}}));
  // The pointer overload groups only the entries it is given; b.md alone has x, so no missing
  // bucket appears.
  std::vector<const metadata::MetadataIndexEntry*> pointers{&docs[1]};
  EXPECT_EQ(GroupBy::fold(pointers, "inline-hashtags"), (std::vector<Bucket>{{"x", 1}}));
}

TEST(GroupBy, Limits) {
  // Three buckets result: x, y, and missing for c.md.
  const auto docs = entries({{"a.md", {{"s", text("x")}}}, {"b.md", {{"s", text("y")}}}, {"c.md"}});
  struct Case {
    std::optional<int64_t> limit;
    std::size_t buckets;
    bool truncated;
  };
  // A limit that is absent, negative, or at least the bucket count keeps all three buckets,
  // untruncated. A limit of 2 keeps two and 0 keeps none, and both are marked truncated.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, 3, false}, {3, 3, false}, {-1, 3, false}, {5, 3, false}, {2, 2, true}, {0, 0, true}}) {
    const auto report = GroupBy::report(docs, "s", false, c.limit);
    // value_or(-99) only labels the failure output when the limit is absent.
    EXPECT_EQ(report.buckets.size(), c.buckets) << c.limit.value_or(-99);
    EXPECT_EQ(report.truncated, c.truncated) << c.limit.value_or(-99);
    // The value count is taken before the limit applies, so it stays 2 in every case.
    EXPECT_EQ(report.valueCount, 2);
  }
}

TEST(GroupBy, KeysInAnotherNormalFormAreTheSameKey) {
  // "café" as a key: decomposed in one document, composed in the other.
  const auto docs = entries({
      {"a.md", {{"cafe\xCC\x81", text("x")}}},
      {"b.md", {{"caf\xC3\xA9", text("x")}}},
      {"c.md", {{"cafe", text("x")}}},
  });
  // Either normal form of the key finds both a.md and b.md; plain "cafe" in c.md is another key,
  // so c.md counts as missing.
  EXPECT_EQ(GroupBy::fold(docs, "caf\xC3\xA9"), (std::vector<Bucket>{{"x", 2}, {"(missing)", 1}}));
  EXPECT_EQ(GroupBy::fold(docs, "cafe\xCC\x81"), (std::vector<Bucket>{{"x", 2}, {"(missing)", 1}}));
}

TEST(GroupBy, ValuesInAnotherNormalFormShareTheFirstSpelling) {
  // Texts held by the documents, texts of typed values and invalid UTF-8
  // meet in one count.
  const std::string composed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  const auto docs = entries({
      {"a.md", {{"v", list({decomposed, "2.5"})}}, {decomposed}},
      {"b.md", {{"v", text(composed)}}, {composed}},
      {"c.md", {{"v", number(2.5)}}},
      {"d.md", {{"v", text("bad\xFF")}}},
      {"e.md", {{"v", list({"bad\xFF", composed})}}},
  });
  // The decomposed spelling, met first in a.md's list, names the bucket that also takes b.md's
  // composed text and e.md's composed item. The text "2.5" joins the number 2.5, and the invalid
  // text still counts twice.
  EXPECT_EQ(GroupBy::fold(docs, "v"), (std::vector<Bucket>{{decomposed, 3}, {"2.5", 2}, {"bad\xFF", 2}}));
  // Inline tags fold the same way: a.md's decomposed tag and b.md's composed tag make one bucket
  // of 2.
  EXPECT_EQ(GroupBy::fold(docs, "inline-hashtags"), (std::vector<Bucket>{{decomposed, 2}, {"(missing)", 3}}));
}

}  // namespace
}  // namespace nimbrook::query
