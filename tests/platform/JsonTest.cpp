// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"

#include "platform/JsonDecode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace nimbrook::platform {
namespace {

// Writes with kPayloadJson, the layout shown in WritesPrettySortedWithEscapedSlashes: two-space
// indent, " : " between key and value, keys sorted and "/" escaped as "\/". Because it calls
// value(), a write that is refused fails the test rather than returning text.
std::string pretty(const JsonValue& value) {
  return writeJson(value, kPayloadJson).value();
}

// kCompactJson writes no whitespace and sorts keys, yet leaves "/" unescaped, as
// CompactKeepsDeclarationOrderUnlessSorted shows with "x/y".
std::string compact(const JsonValue& value) {
  return writeJson(value, kCompactJson).value();
}

TEST(Json, ParsesEveryKind) {
  // Spaces around the root value are accepted, and every JSON kind appears once, with two string
  // escapes to decode.
  auto parsed = parseJson(R"( {"a":null,"b":true,"c":-1.5,"d":"x\u00e9\n","e":[1,2],"f":{}} )");
  ASSERT_TRUE(parsed) << parsed.error().message;
  const JsonValue& v = *parsed;
  EXPECT_TRUE(v.find("a")->isNull());
  EXPECT_TRUE(v.find("b")->asBool());
  EXPECT_EQ(-1.5, v.find("c")->asDouble());
  EXPECT_EQ("x\xC3\xA9\n", v.find("d")->asString());
  EXPECT_EQ(2u, v.find("e")->asArray().size());
  EXPECT_TRUE(v.find("f")->isObject());
  // A missing key gives nullptr from find rather than an error.
  EXPECT_EQ(nullptr, v.find("zz"));
}

TEST(Json, KeepsLargeWholeNumbersExact) {
  // 9007199254740993 is 2^53 + 1, which no double holds, and 18446744073709551615 is the largest
  // unsigned 64-bit value; both must keep every digit.
  auto parsed = parseJson("[9007199254740993, 18446744073709551615, 9007199254740991, -5]");
  ASSERT_TRUE(parsed);
  const auto& a = parsed->asArray();
  EXPECT_EQ(JsonValue::Kind::unsignedInteger, a[0].kind());
  EXPECT_EQ(9007199254740993u, a[0].asUnsigned());
  EXPECT_EQ(18446744073709551615u, a[1].asUnsigned());
  // 9007199254740991 is 2^53 − 1, exact as a double, so it stays Kind::number; compact output
  // shows all four written back as plain digits.
  EXPECT_EQ(JsonValue::Kind::number, a[2].kind());
  EXPECT_EQ("[9007199254740993,18446744073709551615,9007199254740991,-5]", compact(*parsed));
}

// An integer argument is read as written or refused: never taken for the
// neighbour a double rounds it to.
TEST(Json, IntegersAreReadExactlyOrNotAtAll) {
  // For each literal: the value asExactInt64 and requiredInt must give, or nullopt when both must
  // refuse, and the compact text it is written back as.
  const struct {
    const char* text;
    std::optional<int64_t> exact;
    const char* writtenBack;  // nullptr: the text itself
  } cases[] = {
      {"7", 7, nullptr},
      {"7.0", 7, "7"},
      {"1e2", 100, "100"},
      {"-9007199254740991", -9007199254740991, nullptr},
      {"-9007199254740992", -9007199254740992, nullptr},
      {"-9007199254740993", -9007199254740993, nullptr},
      {"-9223372036854775807", std::numeric_limits<int64_t>::min() + 1, nullptr},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), nullptr},
      {"9007199254740993", 9007199254740993, nullptr},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), nullptr},
      {"9223372036854775808", std::nullopt, nullptr},
      {"-9223372036854775809", std::nullopt, nullptr},
      // Doubles from 2^53 on may stand for a neighbouring integer.
      {"9007199254740993.0", std::nullopt, "9007199254740992"},
      {"-9223372036854775807.0", std::nullopt, "-9223372036854775808"},
      {"1e18", std::nullopt, "1000000000000000000"},
      {"2.5", std::nullopt, nullptr},
      {"\"7\"", std::nullopt, nullptr},
      {"null", std::nullopt, nullptr},
  };
  // Each case is checked three ways: as a parsed root, as compact text, and through requiredInt on
  // an object {"n": text} built from the same literal.
  for (const auto& c : cases) {
    auto parsed = parseJson(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->asExactInt64(), c.exact) << c.text;
    EXPECT_EQ(compact(*parsed), c.writtenBack != nullptr ? c.writtenBack : c.text) << c.text;
    // Reusing the literal unchanged makes "\"7\"" a string member and "null" a null member, both
    // refused by requiredInt just like out-of-range numbers.
    auto decoded = parseJson(std::string("{\"n\":") + c.text + "}");
    if (c.exact) {
      EXPECT_EQ(requiredInt(*decoded, "n"), *c.exact) << c.text;
    } else {
      EXPECT_THROW(requiredInt(*decoded, "n"), JsonDecodeError) << c.text;
    }
  }
  // Built in code, as parsed.
  EXPECT_EQ(JsonValue(int64_t{-9007199254740993}), *parseJson("-9007199254740993"));
  // A whole double is written as digits, which read back as an integer of the same value.
  const JsonValue whole = *parseJson("-1e17");
  // "-1e17" is a double because of its exponent, and its magnitude is past 2^53, yet it is written
  // as 18 plain digits rather than in exponent form.
  EXPECT_EQ(compact(whole), "-100000000000000000");
  EXPECT_EQ(*parseJson(compact(whole)), whole);
  // As a double −100000000000000001 would round to −1e17, since doubles near 1e17 are 16 apart;
  // inequality shows values are compared exactly, not through double rounding.
  EXPECT_NE(*parseJson("-100000000000000001"), whole);
  EXPECT_EQ(compact(JsonValue(std::numeric_limits<int64_t>::min() + 1)), "-9223372036854775807");
}

// holdsNul looks through array elements, object values and object keys at every depth; U+0001 and
// the number 0 do not count.
TEST(Json, FindsNulCharactersAtAnyDepth) {
  // The explicit length keeps the NUL; building from "a\0b" alone would stop at the first zero
  // byte.
  const std::string nul("a\0b", 3);
  JsonValue nested = JsonValue::object();
  nested.set("list", JsonValue(JsonValue::Array{JsonValue("x"), JsonValue(JsonValue::Object{{"k", nul}})}));
  EXPECT_TRUE(holdsNul(nested));
  EXPECT_TRUE(holdsNul(JsonValue(JsonValue::Object{{nul, 1}})));
  EXPECT_TRUE(holdsNul(*parseJson(R"({"ranges":[{"path":"a.md\u0000"}]})")));
  EXPECT_FALSE(holdsNul(*parseJson(R"({"ranges":[{"path":"a.md","n":0}],"u":"\u0001"})")));
}

TEST(Json, WholeNumbersBeyondSixtyFourBitsSurviveARewriteAsWritten) {
  struct Case {
    std::string text;
    std::string compactForm;  // empty: the text itself
  };
  // Integers past 64 bits, in either direction, keep their exact digits through parse and compact
  // write; digits and "null" inside a string stay text.
  const std::vector<Case> cases = {
      {"18446744073709551616", ""},  // 2^64
      {"-9223372036854775809", ""},  // one below the smallest 64-bit integer
      {"123456789012345678901234567890123456789", ""},
      {"{\"unknown\":{\"deep\":[null,99999999999999999999999,null,\"null 1e99999999999999999999\"]}}", ""},
      {"[null, 100000000000000000000, {\"a\": null, \"n\": -100000000000000000000, \"null\": null}, null]",
       "[null,100000000000000000000,{\"a\":null,\"n\":-100000000000000000000,\"null\":null},null]"},
      {"[\"a\\\"null\", 18446744073709551616, \"\\\\\", null]", "[\"a\\\"null\",18446744073709551616,\"\\\\\",null]"},
      {"[18446744073709551615, -9223372036854775808, 1e20]", "[18446744073709551615,-9223372036854775808,1e+20]"},
      // Whole doubles past 64 bits whose shortest form has no exponent.
      {"44444444444444444444.44444444444444", "4.444444444444444e+19"},
      {"[-44444444444444444444.5, 9.3e18, 1.8446744073709552e19]",
       "[-4.444444444444444e+19,9.3e+18,1.8446744073709552e+19]"},
  };
  for (const Case& c : cases) {
    auto parsed = parseJson(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    // The compact text must match, and reparsing it must give an equal value, so no digit is lost
    // on the way round.
    EXPECT_EQ(c.compactForm.empty() ? c.text : c.compactForm, compact(*parsed)) << c.text;
    EXPECT_EQ(*parsed, *parseJson(compact(*parsed))) << c.text;
  }

  // Two equal big integers, one differing only in its last digit, and the same value in exponent
  // form, which parses as a double.
  auto big = parseJson("[100000000000000000000, 100000000000000000000, 100000000000000000001, 1e20]");
  ASSERT_TRUE(big);
  const auto& numbers = big->asArray();
  EXPECT_EQ(JsonValue::Kind::bigInteger, numbers[0].kind());
  EXPECT_TRUE(numbers[0].isNumber());
  EXPECT_EQ("100000000000000000000", numbers[0].asBigIntegerText());
  // asDouble converts the big integer's digits, rounding to the nearest double; here that is
  // exactly 1e20.
  EXPECT_EQ(1e20, numbers[0].asDouble());
  EXPECT_EQ(numbers[0], numbers[1]);
  EXPECT_NE(numbers[0], numbers[2]);
  EXPECT_NE(numbers[0], numbers[3]);  // equal in value, not as written
  // 400 nines are whole, so they parse as a big integer, but converting them to double overflows
  // to infinity; "1e400" itself is refused by the parser.
  EXPECT_TRUE(std::isinf(parseJson(std::string(400, '9'))->asDouble()));

  // A big integer where a typed decoder expects a number is a decoding error.
  auto document = parseJson("{\"count\": 100000000000000000000, \"far\": " + std::string(400, '9') + "}");
  ASSERT_TRUE(document);
  // requiredInt refuses a big integer even though it is whole, while requiredDouble accepts it if
  // its double is finite and refuses the 400-digit one whose double is infinite.
  EXPECT_THROW(requiredInt(*document, "count"), JsonDecodeError);
  EXPECT_EQ(1e20, requiredDouble(*document, "count"));
  EXPECT_THROW(requiredDouble(*document, "far"), JsonDecodeError);

  // Still refused: what is malformed beside a big integer, and numbers that
  // are not whole.
  for (const char* text : {"[100000000000000000000,]", "[100000000000000000000, 1e400]", "[0100000000000000000000]",
                           "[100000000000000000000.5e400]", "[-]"}) {
    EXPECT_FALSE(parseJson(text)) << text;
  }
}

TEST(Json, RejectsBadInput) {
  // 600 levels of nesting are refused while 500 are accepted below, so the depth limit lies
  // somewhere from 500 to 599.
  const std::string deep(600, '[');
  const std::string deepClosed = deep + std::string(600, ']');
  // Empty and blank text, unclosed object, trailing commas, missing colon, exponents overflowing
  // either way, a truncated literal, a string with the invalid UTF-8 byte FF and text after the
  // root are each refused.
  const char* cases[] = {"",       "   ", "{",        "[1,]",  "{\"a\" 1}", "1e400",
                         "-1e400", "nul", "\"\xff\"", "[1] x", "{\"a\":1,}"};
  for (const char* text : cases) {
    EXPECT_FALSE(parseJson(text)) << text;
  }
  EXPECT_FALSE(parseJson(deepClosed));
  const std::string okDepth = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(parseJson(okDepth));
}

TEST(Json, WritesPrettySortedWithEscapedSlashes) {
  // Inserted out of order, these keys come out sorted, empty containers stay on one line as [] and
  // {}, and quotes and slashes inside strings are escaped.
  JsonValue error = JsonValue::object();
  error.set("message", "a/b \"q\"");
  error.set("code", "usage_error");
  JsonValue root = JsonValue::object();
  root.set("schema", "nimbrook.cli/v1");
  root.set("error", error);
  root.set("list", JsonValue::Array{1, 2});
  root.set("empty", JsonValue::array());
  root.set("none", JsonValue::object());
  EXPECT_EQ("{\n"
            "  \"empty\" : [],\n"
            "  \"error\" : {\n"
            "    \"code\" : \"usage_error\",\n"
            "    \"message\" : \"a\\/b \\\"q\\\"\"\n"
            "  },\n"
            "  \"list\" : [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"none\" : {},\n"
            "  \"schema\" : \"nimbrook.cli\\/v1\"\n"
            "}",
            pretty(root));
}

TEST(Json, CompactKeepsDeclarationOrderUnlessSorted) {
  JsonValue root = JsonValue::object();
  root.set("b", 1);
  root.set("a", "x/y");
  // Default JsonWriteOptions writes in insertion order, while kCompactJson sorts the same object's
  // keys.
  EXPECT_EQ("{\"b\":1,\"a\":\"x/y\"}", writeJson(root, JsonWriteOptions{}).value());
  EXPECT_EQ("{\"a\":\"x/y\",\"b\":1}", compact(root));
}

// ASCII keys sort by byte, 'Z' 0x5A before '_' 0x5F before 'a' 0x61; multibyte keys follow with
// two-byte before three-byte before four-byte sequences, which is code-point order for UTF-8.
TEST(Json, SortsKeysByCodePoint) {
  JsonValue root = JsonValue::object();
  for (const char* key : {"\xC3\xA9", "Z", "a", "_", "\xF0\x9F\x98\x80", "\xEF\xBD\x81"}) {
    root.set(key, true);
  }
  EXPECT_EQ("{\"Z\":true,\"_\":true,\"a\":true,\"\xC3\xA9\":true,\"\xEF\xBD\x81\":true,"
            "\"\xF0\x9F\x98\x80\":true}",
            compact(root));
}

TEST(Json, FormatsNumbers) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole doubles print with no decimal point, fractions use the shortest text that reads back to
  // the same double, and exponents print with a sign and at least two digits, as in 1e-07.
  const Case cases[] = {{3.0, "3"},
                        {-2.0, "-2"},
                        {0.1, "0.1"},
                        {1.5, "1.5"},
                        {1e-7, "1e-07"},
                        {2.5e-3, "0.0025"},
                        {1e21, "1e+21"},
                        {123456789012.0, "123456789012"},
                        {0.30000000000000004, "0.30000000000000004"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, compact(JsonValue(c.value))) << c.value;
  }
  // A non-finite number has no JSON text, so writeJson fails, also when it sits inside an array.
  EXPECT_FALSE(writeJson(JsonValue(std::numeric_limits<double>::infinity()), kCompactJson));
  EXPECT_FALSE(writeJson(JsonValue(JsonValue::Array{JsonValue(std::nan(""))}), kCompactJson));
}

TEST(Json, EscapesControlCharacters) {
  EXPECT_EQ("\"\\u0001\\t\\n\\r\\b\\f\\u001f\\\\\x7f\xC3\xA9\"",
            compact(JsonValue(std::string("\x01\t\n\r\b\f\x1f\\\x7f\xC3\xA9"))));
}

TEST(Json, RoundTripsThroughTheWriter) {
  const char* text = R"({"a":[1,2.5,"s",{"b":null}],"c":false,"d":18446744073709551615})";
  auto parsed = parseJson(text);
  ASSERT_TRUE(parsed);
  // Compact output reproduces the input byte for byte here, 2.5 and the largest unsigned 64-bit
  // value included; the pretty form reparses to an equal value.
  EXPECT_EQ(text, compact(*parsed));
  auto again = parseJson(pretty(*parsed));
  ASSERT_TRUE(again);
  EXPECT_EQ(*parsed, *again);
}

TEST(Json, SetReplacesAndEraseRemoves) {
  JsonValue object = JsonValue::object();
  object.set("a", 1);
  object.set("b", 2);
  object.set("a", 3);
  // Setting "a" again replaces its value but keeps its first position, so insertion-order output
  // still starts with "a".
  EXPECT_EQ("{\"a\":3,\"b\":2}", writeJson(object, {}).value());
  EXPECT_TRUE(object.erase("a"));
  // erase reports whether the key was there: true on the first call, false once it is gone.
  EXPECT_FALSE(object.erase("a"));
  EXPECT_EQ("{\"b\":2}", writeJson(object, {}).value());
}

// Each required reader throws JsonDecodeError unless the member has exactly its kind: 3.5 is no
// int, the string "2" is no double, and a null member counts as absent, so optional readers give
// nullopt but requiredString throws.
TEST(JsonDecode, StrictKindsAndNullAsAbsent) {
  auto doc = parseJson(R"({"s":"x","n":null,"i":3,"f":3.5,"b":true,"d":"2"})").value();
  EXPECT_EQ("x", requiredString(doc, "s"));
  EXPECT_EQ(std::nullopt, optionalString(doc, "n"));
  EXPECT_EQ(std::nullopt, optionalString(doc, "missing"));
  EXPECT_EQ(3, requiredInt(doc, "i"));
  EXPECT_THROW(requiredInt(doc, "f"), JsonDecodeError);
  EXPECT_THROW(requiredString(doc, "i"), JsonDecodeError);
  EXPECT_THROW(requiredBool(doc, "i"), JsonDecodeError);
  EXPECT_THROW(requiredDouble(doc, "d"), JsonDecodeError);
  EXPECT_THROW(requiredString(doc, "n"), JsonDecodeError);
  EXPECT_TRUE(requiredBool(doc, "b"));
  auto extremes =
      parseJson(R"({"min":-9223372036854775808,"max":9223372036854775807,"over":9223372036854775808})").value();
  EXPECT_EQ(INT64_MIN, requiredInt(extremes, "min"));
  EXPECT_EQ(INT64_MAX, requiredInt(extremes, "max"));
  EXPECT_THROW(requiredInt(extremes, "over"), JsonDecodeError);
}

TEST(JsonDecode, EnumCasesNeedExactlyOneKnownMember) {
  auto one = parseJson(R"({"folder":{"_0":"a"},"other":1})").value();
  // Only the listed case names are counted, so "other" is ignored; the result is the found name
  // and a pointer to its value.
  auto [name, payload] = decodeEnumCase(one, {"file", "folder"});
  EXPECT_EQ("folder", name);
  EXPECT_EQ("a", payload->find("_0")->asString());
  // No known key, two known keys, only unknown keys and a non-object all throw; the message is
  // checked only for the objects.
  for (const char* text : {R"({})", R"({"file":{},"folder":{}})", R"({"x":{}})", "[]"}) {
    auto value = parseJson(text).value();
    try {
      decodeEnumCase(value, {"file", "folder"});
      ADD_FAILURE() << text;
    } catch (const JsonDecodeError& e) {
      if (value.isObject()) {
        EXPECT_STREQ("Invalid number of keys found, expected one.", e.what());
      }
    }
  }
}

TEST(JsonDecode, Base64IsStrict) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(c.text, base64Encode(c.bytes));
    EXPECT_EQ(std::optional<std::string>(c.bytes), base64Decode(c.text));
  }
  // Refused: missing or partial padding, too much padding, "Zh==" whose leftover bits are not
  // zero, a trailing newline, padding in the middle and a character outside the alphabet.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", "Zm=v", "Zm9*"}) {
    EXPECT_EQ(std::nullopt, base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace nimbrook::platform
