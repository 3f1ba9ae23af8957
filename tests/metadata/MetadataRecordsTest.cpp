// SPDX-License-Identifier: MIT
#include "metadata/FrontmatterValue.hpp"
#include "metadata/LinkGraph.hpp"
#include "metadata/MarkdownOutboundLink.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Json.hpp"

#include <gtest/gtest.h>

namespace nimbrook::metadata {
namespace {

// Records a failure and returns a default value on invalid text, so callers need not check.
platform::JsonValue json(std::string_view text) {
  auto parsed = platform::parseJson(text);
  EXPECT_TRUE(parsed.hasValue()) << text;
  return parsed ? *parsed : platform::JsonValue();
}

// Dereferences unchecked, assuming writing succeeds. The expected texts show that default options
// write compact JSON.
std::string compact(const platform::JsonValue& value) {
  return *platform::writeJson(value, platform::JsonWriteOptions{});
}

// Each kind is a one-key object named after the kind, with its payload under _0, and null carries
// an empty object. appendJson and toJson must give the same bytes, and fromJson must give back an
// equal value.
TEST(FrontmatterValue, JsonFormRoundTrips) {
  const std::vector<std::pair<FrontmatterValue, std::string>> cases = {
      {FrontmatterValue::null(), R"({"null":{}})"},
      {FrontmatterValue::string("a/b \"q\""), R"({"string":{"_0":"a/b \"q\""}})"},
      {FrontmatterValue::number(1.5), R"({"number":{"_0":1.5}})"},
      {FrontmatterValue::boolean(false), R"({"bool":{"_0":false}})"},
      {FrontmatterValue::date(platform::Date{-63114076800.0}), R"({"date":{"_0":-63114076800}})"},
      {FrontmatterValue::list({"x", "y"}), R"({"list":{"_0":["x","y"]}})"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    std::string appended;
    value.appendJson(appended);
    EXPECT_EQ(appended, text);
    EXPECT_EQ(compact(value.toJson()), text);
    const auto decoded = FrontmatterValue::fromJson(json(text));
    ASSERT_TRUE(decoded.hasValue()) << decoded.error().message;
    EXPECT_EQ(*decoded, value);
  }
}

// Two case names, an unknown name alone or no key at all each count as the wrong number of keys
// and give the same message.
TEST(FrontmatterValue, ReadingNeedsExactlyOneCase) {
  for (const char* text : {R"({"string":{"_0":"a"},"number":{"_0":1}})", R"({"other":{"_0":1}})", "{}"}) {
    SCOPED_TRACE(text);
    const auto decoded = FrontmatterValue::fromJson(json(text));
    ASSERT_FALSE(decoded.hasValue());
    EXPECT_EQ(decoded.error().message, "Invalid number of keys found, expected one.");
  }
  // Other members are ignored; a payload of the wrong type fails.
  EXPECT_EQ(*FrontmatterValue::fromJson(json(R"({"x":1,"bool":{"_0":true,"y":2}})")), FrontmatterValue::boolean(true));
  EXPECT_FALSE(FrontmatterValue::fromJson(json(R"({"number":{"_0":"1"}})")).hasValue());
  EXPECT_FALSE(FrontmatterValue::fromJson(json(R"({"null":1})")).hasValue());
  EXPECT_FALSE(FrontmatterValue::fromJson(json(R"({"string":{}})")).hasValue());
}

// Strings compare by canonical equivalence, so two byte spellings of the same word are equal,
// including inside lists. List order counts, and a number never equals its text.
TEST(FrontmatterValue, EqualityFollowsCanonicalEquivalence) {
  EXPECT_EQ(FrontmatterValue::string("caf\xC3\xA9"), FrontmatterValue::string("cafe\xCC\x81"));
  EXPECT_EQ(FrontmatterValue::list({"caf\xC3\xA9"}), FrontmatterValue::list({"cafe\xCC\x81"}));
  EXPECT_NE(FrontmatterValue::number(1), FrontmatterValue::string("1"));
  EXPECT_NE(FrontmatterValue::list({"a", "b"}), FrontmatterValue::list({"b", "a"}));
}

// Every field but fileSize is set, so the round trip also covers an absent size.
MetadataIndexEntry sampleEntry() {
  MetadataIndexEntry entry;
  entry.path = "/w/a.md";
  entry.frontmatter = {{"status", FrontmatterValue::string("open")}};
  entry.tags = {"x", "y"};
  entry.mentions = {"ana"};
  entry.outboundLinks = {"/w/b.md"};
  entry.createdAt = platform::kDistantPast;
  entry.modifiedAt = platform::Date{1.25};
  entry.contentHash = std::string(64, 'a');
  return entry;
}

TEST(MetadataIndexEntry, JsonFormRoundTrips) {
  const MetadataIndexEntry entry = sampleEntry();
  std::string appended;
  ASSERT_TRUE(entry.appendJson(appended));
  EXPECT_EQ(appended, compact(entry.toJson()));
  // createdAt at kDistantPast is written as this whole number, and an absent fileSize writes no
  // key.
  EXPECT_NE(appended.find("\"createdAt\":-63114076800"), std::string::npos);
  EXPECT_EQ(appended.find("fileSize"), std::string::npos);
  const auto decoded = MetadataIndexEntry::fromJson(json(appended));
  ASSERT_TRUE(decoded.hasValue()) << decoded.error().message;
  EXPECT_EQ(*decoded, entry);

  // fileSize alone makes the records differ, and it survives a toJson and fromJson trip.
  MetadataIndexEntry sized = entry;
  sized.fileSize = 12;
  EXPECT_NE(sized, entry);
  EXPECT_EQ(*MetadataIndexEntry::fromJson(sized.toJson()), sized);
}

// fileSize may be null or absent, but createdAt is required. Wrongly typed tags or createdAt, or a
// fractional fileSize, fail. Extra keys are ignored, and tags compare as a set.
TEST(MetadataIndexEntry, ReadingIsStrictAboutRequiredKeys) {
  const std::string base = R"("path":"/w/a.md","frontmatter":{},"mentions":[],"outboundLinks":[],)"
                           R"("modifiedAt":0,"contentHash":"h")";
  // Null size reads as absent; tag duplicates and order do not matter.
  const auto a =
      MetadataIndexEntry::fromJson(json("{" + base + R"(,"tags":["b","a","a"],"createdAt":0,"fileSize":null})"));
  const auto b = MetadataIndexEntry::fromJson(json("{" + base + R"(,"tags":["a","b"],"createdAt":0,"extra":1})"));
  ASSERT_TRUE(a.hasValue() && b.hasValue());
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->fileSize.has_value());
  // Without its creation date, or with a wrongly typed value, the record is unreadable.
  EXPECT_FALSE(MetadataIndexEntry::fromJson(json("{" + base + R"(,"tags":[]})")).hasValue());
  EXPECT_FALSE(MetadataIndexEntry::fromJson(json("{" + base + R"(,"tags":[1],"createdAt":0})")).hasValue());
  EXPECT_FALSE(MetadataIndexEntry::fromJson(json("{" + base + R"(,"tags":[],"createdAt":"x"})")).hasValue());
  EXPECT_FALSE(
      MetadataIndexEntry::fromJson(json("{" + base + R"(,"tags":[],"createdAt":0,"fileSize":1.5})")).hasValue());
}

// An unresolved link writes no resolvedPath, and a null one reads back as unresolved. An unknown
// kind or a missing rawTarget fails.
TEST(MarkdownOutboundLink, JsonForm) {
  const MarkdownOutboundLink unresolved{MarkdownLinkKind::wikilink, "Note", std::nullopt};
  EXPECT_EQ(compact(unresolved.toJson()), R"({"kind":"wikilink","rawTarget":"Note"})");
  const MarkdownOutboundLink resolved{MarkdownLinkKind::mdlink, "b.md", "/w/b.md"};
  std::string appended;
  resolved.appendJson(appended);
  EXPECT_EQ(appended, R"({"kind":"mdlink","rawTarget":"b.md","resolvedPath":"/w/b.md"})");
  EXPECT_EQ(*MarkdownOutboundLink::fromJson(json(appended)), resolved);
  EXPECT_EQ(*MarkdownOutboundLink::fromJson(json(R"({"kind":"wikilink","rawTarget":"Note","resolvedPath":null})")),
            unresolved);
  EXPECT_FALSE(MarkdownOutboundLink::fromJson(json(R"({"kind":"link","rawTarget":"x"})")).hasValue());
  EXPECT_FALSE(MarkdownOutboundLink::fromJson(json(R"({"kind":"mdlink"})")).hasValue());
}

// Outbound lists are sorted and deduplicated. The reverse map has keys only for linked targets, so
// B, which nothing links to, is absent. Self-links stay, and reverse lists sort by byte order,
// with uppercase first.
TEST(LinkGraph, BuildsBothDirections) {
  EXPECT_EQ(LinkGraph(LinkGraph::PathLists{}), LinkGraph());

  const LinkGraph graph(LinkGraph::PathLists{{"A", {"C", "B", "B"}}, {"B", {}}});
  EXPECT_EQ(graph.outboundByPath, (LinkGraph::PathLists{{"A", {"B", "C"}}, {"B", {}}}));
  EXPECT_EQ(graph.reverseByPath, (LinkGraph::PathLists{{"B", {"A"}}, {"C", {"A"}}}));

  const LinkGraph self(LinkGraph::PathLists{{"A", {"A"}}});
  EXPECT_EQ(self.reverseByPath.at("A"), std::vector<std::string>{"A"});

  const LinkGraph shared(LinkGraph::PathLists{{"Z", {"T"}}, {"M", {"T"}}, {"a", {"T"}}});
  EXPECT_EQ(shared.reverseByPath.at("T"), (std::vector<std::string>{"M", "Z", "a"}));
}

// fromJson keeps lists unsorted as stored and does not rebuild reverseByPath from outboundByPath.
// Both keys are required.
TEST(LinkGraph, ReadsJsonAsStored) {
  const auto graph = LinkGraph::fromJson(json(R"({"outboundByPath":{"A":["C","B"]},"reverseByPath":{"Q":["Z"]}})"));
  ASSERT_TRUE(graph.hasValue());
  EXPECT_EQ(graph->outboundByPath.at("A"), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(graph->reverseByPath.at("Q"), std::vector<std::string>{"Z"});
  EXPECT_EQ(*LinkGraph::fromJson(graph->toJson()), *graph);
  EXPECT_FALSE(LinkGraph::fromJson(json(R"({"outboundByPath":{}})")).hasValue());
}

}  // namespace
}  // namespace nimbrook::metadata
