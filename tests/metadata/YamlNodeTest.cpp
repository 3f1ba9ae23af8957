// SPDX-License-Identifier: MIT
#include "metadata/YamlNode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::metadata {
namespace {

using Items = std::vector<std::string>;

// Forwards to YamlNode::parse so each test reads as plain parse(text) on a string literal.
YamlNode parse(std::string_view text) {
  return YamlNode::parse(text);
}

TEST(YamlNode, EmptyAndCommentOnlyDocumentsGiveAnEmptyMap) {
  // A document with no "key: value" line at column zero yields an empty root map rather than an
  // error. That includes one whose only lines lack a colon or are bare dash items at the top
  // level.
  for (const char* text : {"", "\n\n", "# only a comment\n   # another\n", "no colon here\n- x\n"}) {
    const auto root = parse(text);
    EXPECT_EQ(YamlNode::Kind::map, root.kind()) << text;
    EXPECT_TRUE(root.members().empty()) << text;
  }
}

TEST(YamlNode, ReadsScalarsListsAndNestedMaps) {
  // The first line ends in CRLF and a trailing comment, and both come off, leaving "type". Quote
  // pairs are stripped from dash items, "+7" still reads as the integer 7, and a flow list on the
  // last line is split on commas.
  const auto root = parse("discriminator: type   # the key\r\n"
                          "tags:\n"
                          "  - alpha\n"
                          "  - \"beta\"\n"
                          "  - 'gamma delta'\n"
                          "limits:\n"
                          "  min: 1\n"
                          "  max: +7\n"
                          "  nested:\n"
                          "    deep: yes\n"
                          "after: [a, 'b', \"c\"]\n");
  EXPECT_EQ("type", root["discriminator"]->text());
  EXPECT_EQ((Items{"alpha", "beta", "gamma delta"}), root["tags"]->listValue());
  EXPECT_EQ(1, root["limits"]->operator[]("min")->intValue());
  EXPECT_EQ(7, (*root["limits"])["max"]->intValue());
  EXPECT_EQ("yes", (*(*root["limits"])["nested"])["deep"]->text());
  EXPECT_EQ((Items{"a", "b", "c"}), root["after"]->listValue());
}

TEST(YamlNode, EmptyValuesOpenBlocks) {
  const auto root = parse("empty:\n"
                          "tilde: ~\n"
                          "  - one\n"
                          "upper: NULL\n"
                          "nul: null\n"
                          "  - two\n"
                          "last:");
  // A key with nothing after the colon becomes an empty list, not a null or empty text. That holds
  // both before a newline and at the very end of the text. Such a key has no integer value.
  for (const char* key : {"empty", "last"}) {
    ASSERT_NE(nullptr, root[key]) << key;
    EXPECT_EQ(YamlNode::Kind::list, root[key]->kind()) << key;
    EXPECT_EQ(Items{}, root[key]->listValue()) << key;
    EXPECT_EQ(std::nullopt, root[key]->intValue()) << key;
  }
  // "~" and lowercase "null" count as empty values too, so the indented dash lines under them fill
  // their lists. "NULL" in capitals stays ordinary text.
  EXPECT_EQ(Items{"one"}, root["tilde"]->listValue());
  EXPECT_EQ(Items{"two"}, root["nul"]->listValue());
  EXPECT_EQ("NULL", root["upper"]->text());
}

TEST(YamlNode, FlowListsAndQuotes) {
  struct Case {
    const char* value;
    Items items;
  };
  // An unclosed "[" is still read as a list, and blank items between commas are dropped. Commas
  // split even inside quotes, so "[\"a,b\"]" yields "\"a" and "b\"": each half keeps its stray
  // quote because neither is a whole quoted item.
  const Case cases[] = {
      {"['a', 'b', \"c\"]", {"a", "b", "c"}}, {"['a', 'b', \"c\"", {"a", "b", "c"}}, {"[]", {}}, {"[ , x ,, ]", {"x"}},
      {"[\"a,b\"]", {"\"a", "b\""}},
  };
  for (const Case& c : cases) {
    const auto root = parse(std::string("k: ") + c.value);
    EXPECT_EQ(c.items, root["k"]->listValue()) << c.value;
  }
  // Quote pairs are removed layer by layer, so "'x'" in double quotes becomes x. A single lone
  // quote has no partner and stays as "'".
  EXPECT_EQ("x", parse("k: \"x\"")["k"]->text());
  EXPECT_EQ("x", parse("k: \"'x'\"")["k"]->text());
  EXPECT_EQ("'", parse("k: '")["k"]->text());
}

TEST(YamlNode, Comments) {
  // "#" starts a comment only after whitespace, so "a: #123" is an empty value (hence a list)
  // while "a#b" keeps its hash. A hash inside quotes is text, and a comment after the closing
  // quote is dropped before the quotes come off.
  const auto root = parse("a: #123\nb: a#b\nc: 'a # b'\nd: \"x\" # y\n");
  EXPECT_EQ(YamlNode::Kind::list, root["a"]->kind());
  EXPECT_EQ("a#b", root["b"]->text());
  EXPECT_EQ("a # b", root["c"]->text());
  EXPECT_EQ("x", root["d"]->text());
}

TEST(YamlNode, IntValues) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // Only an optional sign followed by digits that fit in int64 reads as an integer. INT64_MIN is
  // accepted, while a value one digit too long, decimals, exponents, trailing letters, a bare sign
  // or an empty value all give nullopt. Trailing comments are stripped first, so "12 # twelve" is
  // 12.
  const Case cases[] = {{"12 # twelve", 12},
                        {"+7", 7},
                        {"-3", -3},
                        {"1.5", {}},
                        {"1e3", {}},
                        {"12a", {}},
                        {"12345678901234567890", {}},
                        {"-9223372036854775808", INT64_MIN},
                        {"+", {}},
                        {"", {}}};
  for (const Case& c : cases) {
    const auto root = parse(std::string("k: ") + c.text);
    EXPECT_EQ(c.value, root["k"]->intValue()) << c.text;
  }
}

TEST(YamlNode, LayoutRules) {
  // Tabs are not indentation; a BOM stays part of the first key; later keys win.
  const auto root = parse("\xEF\xBB\xBFkey: 1\n\tkey2: 2\nkey2: 3\n");
  EXPECT_EQ(nullptr, root["key"]);
  EXPECT_EQ("1", root["\xEF\xBB\xBFkey"]->text());
  EXPECT_EQ("3", root["key2"]->text());
  // A dash list ends at the first non-item line; items never hold maps.
  const auto list = parse("items:\n  - name: x\n    deeper: y\n  -z\nnext: 1\n");
  EXPECT_EQ(Items{"name: x"}, list["items"]->listValue());
  EXPECT_EQ("y", list["deeper"]->text());
  EXPECT_EQ("1", list["next"]->text());
}

TEST(YamlNode, Accessors) {
  // listValue wraps a scalar as a one-item list and gives nullopt for a map. Indexing a scalar or
  // a list by key gives nullptr.
  const auto root = parse("s: x\nm:\n  a: 1\nl: [q]\n");
  EXPECT_EQ(Items{"x"}, root["s"]->listValue());
  EXPECT_EQ(std::nullopt, root["m"]->listValue());
  EXPECT_EQ(nullptr, (*root["s"])["a"]);
  EXPECT_EQ(nullptr, (*root["l"])["q"]);
  // Equality compares the members and ignores the order the keys were written in; a differing
  // scalar value makes the documents unequal.
  EXPECT_EQ(parse("l: [q]\nm:\n  a: 1\ns: x\n"), root);
  EXPECT_FALSE(parse("s: y") == parse("s: x"));
}

TEST(YamlNode, DeepNestingDoesNotOverflow) {
  std::string text;
  // Line i is indented i spaces, so each "k:" opens a block one level deeper than the last, 1000
  // levels in all. The final "top: 1" at column zero must still land at the root after all those
  // levels close.
  for (int i = 0; i < 1000; ++i) {
    text += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  }
  text += "top: 1\n";
  const auto root = parse(text);
  ASSERT_NE(nullptr, root["k"]);
  EXPECT_EQ("1", root["top"]->text());
}

}  // namespace
}  // namespace nimbrook::metadata
