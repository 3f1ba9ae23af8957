// SPDX-License-Identifier: MIT
#include "platform/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

namespace nimbrook::platform {
namespace {

// A document written member by member, in key order, is the text the
// general writer gives for the same value, in both layouts.
TEST(JsonWriter, WritesWhatTheGeneralWriterWritesForTheSameDocument) {
  // Members are added in alphabetical key order so the member-by-member writer below emits them in
  // the same order the sorting general writer uses.
  JsonValue nested = JsonValue::object();
  nested.set("z/y", JsonValue::array());
  nested.set("a", 2.5);
  JsonValue document = JsonValue::object();
  document.set("count", int64_t{9007199254740993});
  document.set("empty", JsonValue::array());
  document.set("flag", false);
  document.set("nested", nested);
  document.set("ratio", 0.1);
  JsonValue texts = JsonValue::array();
  texts.push("a/b");
  texts.push("\"q\"");
  document.set("texts", texts);
  document.set("whole", 3.0);

  // Each writer layout is paired with the write options that must produce the same text.
  for (const auto& [layout, options] :
       {std::pair{JsonWriter::Layout::payload, kPayloadJson}, std::pair{JsonWriter::Layout::compact, kCompactJson}}) {
    std::string out;
    JsonWriter writer(out, layout);
    writer.openObject();
    writer.key("count");
    writer.integer(9007199254740993);
    writer.key("empty");
    // An empty list of strings writes an empty array, matching the "empty" member above.
    writer.strings({});
    writer.key("flag");
    writer.boolean(false);
    writer.key("nested");
    // The subtree's keys "z/y" and "a" are in reverse order; matching output shows value() sorts
    // them and escapes "/" by the writer's layout as the general writer does.
    ASSERT_TRUE(writer.value(nested));
    writer.key("ratio");
    ASSERT_TRUE(writer.number(0.1));
    writer.key("texts");
    writer.strings({"a/b", "\"q\""});
    writer.key("whole");
    ASSERT_TRUE(writer.number(3.0));
    writer.close('}');
    EXPECT_EQ(out, writeJson(document, options).value());
  }
}

TEST(JsonWriter, PartsWrittenApartJoinIntoOneDocument) {
  std::string whole;
  // With no layout given the writer uses the indented payload form, as the expected text shows.
  JsonWriter writer(whole);
  writer.openObject();
  writer.key("rows");
  writer.openArray();
  std::string first;
  std::string second;
  for (auto [part, isFirst, text] : {std::tuple{&first, true, "one"}, std::tuple{&second, false, "two"}}) {
    // Each part writer is built for depth 2, inside the object and its array, and isFirst tells it
    // whether its element is the first; the joined text shows the comma appears only between the
    // two.
    JsonWriter partWriter(*part, 2, isFirst);
    partWriter.element();
    partWriter.string(text);
  }
  // The parts are appended to the outer writer's string before it closes the array and object, so
  // the closing text follows them.
  whole += first + second;
  writer.close(']');
  writer.close('}');
  EXPECT_EQ(whole, "{\n  \"rows\" : [\n    \"one\",\n    \"two\"\n  ]\n}");
}

// A container opened and closed with nothing written in between is "{}" or
// "[]", at the root and nested, in both layouts and in the tree form, as the
// general writer writes the same empty value.
TEST(JsonWriter, ContainerClosedWithNothingInItIsWrittenEmpty) {
  struct Case {
    const char* name;
    // A function pointer, so each case's captureless lambda can drive any writer: text in either
    // layout, or a tree.
    void (*write)(JsonWriter&);
    JsonValue value;
  };
  JsonValue nested = JsonValue::object();
  nested.set("a", JsonValue::object());
  nested.set("b", JsonValue::array());
  nested.set("c", 1);
  JsonValue list = JsonValue::array();
  list.push(JsonValue::object());
  list.push(JsonValue::array());
  const Case cases[] = {
      {"empty object",
       [](JsonWriter& w) {
         w.openObject();
         w.close('}');
       },
       JsonValue::object()},
      {"empty array",
       [](JsonWriter& w) {
         w.openArray();
         w.close(']');
       },
       JsonValue::array()},
      {"empty members",
       [](JsonWriter& w) {
         w.openObject();
         w.key("a");
         w.openObject();
         w.close('}');
         w.key("b");
         w.openArray();
         w.close(']');
         w.key("c");
         w.integer(1);
         w.close('}');
       },
       nested},
      {"empty elements",
       [](JsonWriter& w) {
         w.openArray();
         w.element();
         w.openObject();
         w.close('}');
         w.element();
         w.openArray();
         w.close(']');
         w.close(']');
       },
       list},
  };
  for (const Case& each : cases) {
    for (const auto& [layout, options] :
         {std::pair{JsonWriter::Layout::payload, kPayloadJson}, std::pair{JsonWriter::Layout::compact, kCompactJson}}) {
      std::string out;
      JsonWriter writer(out, layout);
      each.write(writer);
      EXPECT_EQ(out, writeJson(each.value, options).value()) << each.name;
    }
    JsonValue tree;
    // Writing into a JsonValue builds the tree directly; the same calls must give a value equal to
    // the expected one.
    JsonWriter treeWriter(tree);
    each.write(treeWriter);
    EXPECT_EQ(tree, each.value) << each.name;
  }
}

TEST(JsonWriter, NonFiniteValueIsRefusedAndNothingIsWritten) {
  std::string out;
  JsonWriter writer(out);
  JsonValue bad = JsonValue::object();
  bad.set("x", std::numeric_limits<double>::infinity());
  // value() checks the whole subtree before writing, so the "{" and key of the object holding
  // infinity are never emitted, and out stays empty after all three refusals.
  EXPECT_FALSE(writer.value(bad));
  EXPECT_FALSE(writer.number(std::nan("")));
  EXPECT_FALSE(writer.number(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace nimbrook::platform
