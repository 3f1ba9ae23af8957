// SPDX-License-Identifier: MIT
#include "mcp/Protocol.hpp"

#include "mcp/Arguments.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace nimbrook::mcp {
namespace {

using platform::JsonValue;

// Covers the JSON-RPC protocol layer and the argument readers. The tests check how numbers are
// held and written back, which request texts are accepted, how responses are written, how values
// compare, and what each typed reader accepts or refuses. read parses text, records a parse
// failure as a test failure and returns null so the test can go on, and written does the same for
// Protocol::encode. Numbers up to 2^53 - 1 stay plain doubles, larger ones up to the 64-bit
// maximum become unsigned integers, and the shown negative beyond double precision becomes a big
// integer, each written back digit for digit.
JsonValue read(const std::string& text) {
  auto value = platform::parseJson(text);
  EXPECT_TRUE(value.hasValue()) << text;
  return value.hasValue() ? *value : JsonValue();
}

std::string written(const JsonValue& value) {
  auto text = Protocol::encode(value);
  EXPECT_TRUE(text.hasValue());
  return text.hasValue() ? *text : std::string();
}

TEST(ProtocolTest, ReadsNumbersIntoOneFormAndWritesThemBack) {
  // 1.0 reads as a number and is written back as 1, so a double with an integral value loses its
  // fraction on output.
  const struct {
    const char* text;
    JsonValue::Kind kind;
    const char* writtenBack;
  } cases[] = {
      {"9007199254740991", JsonValue::Kind::number, "9007199254740991"},
      {"9007199254740992", JsonValue::Kind::unsignedInteger, "9007199254740992"},
      {"18446744073709551615", JsonValue::Kind::unsignedInteger, "18446744073709551615"},
      // Kept exactly, as its unsigned mirror image is.
      {"-9007199254740993", JsonValue::Kind::bigInteger, "-9007199254740993"},
      {"1.0", JsonValue::Kind::number, "1"},
      {"0.5", JsonValue::Kind::number, "0.5"},
  };
  for (const auto& c : cases) {
    const JsonValue value = read(c.text);
    EXPECT_EQ(value.kind(), c.kind) << c.text;
    if (c.writtenBack != nullptr) {
      EXPECT_EQ(written(value), c.writtenBack) << c.text;
    }
  }
}

TEST(ProtocolTest, ReadsRequestsAndRefusesWhatIsNotOne) {
  // A jsonrpc of 1.0 and an unknown member such as extra are both accepted, and a params of null
  // counts as no params.
  auto request = Protocol::readRequest(R"({"jsonrpc":"1.0","id":"abc","method":"ping","extra":[1],"params":null})");
  ASSERT_TRUE(request.hasValue());
  EXPECT_EQ(request->jsonrpc, "1.0");
  EXPECT_EQ(request->id, JsonValue("abc"));
  EXPECT_FALSE(request->params.has_value());
  // A null id reads the same as an absent one.
  request = Protocol::readRequest(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
  ASSERT_TRUE(request.hasValue());
  EXPECT_FALSE(request->id.has_value());
  // These are refused: a missing or non-string jsonrpc, a missing method, a batch array, a bare
  // number, empty text, and an id whose number overflows a double.
  for (const char* text :
       {R"({"id":1,"method":"ping"})", R"({"jsonrpc":2,"id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1})",
        R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "7", "", R"({"jsonrpc":"2.0","id":1e999,"method":"ping"})"}) {
    EXPECT_FALSE(Protocol::readRequest(text).hasValue()) << text;
  }
}

TEST(ProtocolTest, WritesResponsesWithSortedKeysEscapedSlashesAndNoNull) {
  // Keys come out sorted, the double 7.0 is written as 7, a slash inside a string is escaped as
  // \/, and the absent error member is left out instead of being written as null.
  RpcResponse answer{"2.0", JsonValue(7.0), JsonValue(JsonValue::Object{{"b", "a/b"}, {"a", 1}}), std::nullopt};
  EXPECT_EQ(written(answer.toJson()), R"({"id":7,"jsonrpc":"2.0","result":{"a":1,"b":"a\/b"}})");
  // The parse-error response has no id member at all.
  EXPECT_EQ(written(Protocol::parseErrorResponse().toJson()),
            R"({"error":{"code":-32700,"message":"Parse error."},"jsonrpc":"2.0"})");
}

TEST(ProtocolTest, ValueOfARecordIsNullWhenItCannotBeWritten) {
  // A NaN cannot be written as JSON, so Tools::value gives null for the whole record. A finite 2.0
  // comes back equal to the parsed integer 2.
  EXPECT_TRUE(Tools::value(JsonValue(JsonValue::Object{{"x", std::nan("")}})).isNull());
  EXPECT_EQ(Tools::value(JsonValue(JsonValue::Object{{"x", 2.0}})), read(R"({"x":2})"));
}

TEST(ProtocolTest, ComparesValuesByKindAndCanonicalText) {
  // Comparison goes by kind and canonical text. Object key order is ignored and strings are
  // compared after Unicode normalisation, so precomposed and decomposed é match. NaN never equals
  // itself, zero equals negative zero, and array order matters.
  EXPECT_FALSE(Protocol::equal(read("2"), read("9007199254740992")));
  EXPECT_TRUE(Protocol::equal(read(R"({"a":1,"b":[true,null]})"), read(R"({"b":[true,null],"a":1})")));
  EXPECT_TRUE(Protocol::equal(JsonValue("caf\u00e9"), JsonValue("cafe\u0301")));
  EXPECT_FALSE(Protocol::equal(JsonValue(std::nan("")), JsonValue(std::nan(""))));
  EXPECT_TRUE(Protocol::equal(JsonValue(0.0), JsonValue(-0.0)));
  EXPECT_FALSE(Protocol::equal(read("[1,2]"), read("[2,1]")));
  // Integers beyond 64 bits keep their text; the same integer is equal to itself.
  EXPECT_TRUE(Protocol::equal(read("[123456789012345678901234567890]"), read("[123456789012345678901234567890]")));
  // Integers that differ only in their last digit stay unequal. Converting them to doubles would
  // round both to the same value.
  EXPECT_FALSE(Protocol::equal(read("123456789012345678901234567890"), read("123456789012345678901234567891")));
}

// The argument readers: one table of values and what each reader makes of them.
TEST(ArgumentsTest, ReadsOnlyTheirOwnKind) {
  // message runs a reader and returns the text of the CommandError it throws, checking that every
  // refusal is a usage error with no semantic code. It returns an empty string when nothing is
  // thrown.
  const auto message = [](auto&& read) -> std::string {
    try {
      read();
      return "";
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.code, state::ExitCode::usage);
      EXPECT_FALSE(error.semanticCode.has_value());
      return error.message;
    }
  };
  const struct {
    const char* json;
    // integer accepts any JSON number with an integral value inside the int64 range, such as 7.0
    // or 1e2. One past the int64 maximum, 2.5, strings, booleans and null are all refused.
    std::optional<int64_t> integer;
  } integers[] = {
      {"7", 7},
      {"7.0", 7},
      {"1e2", 100},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"2.5", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      // Exactly as written, or refused when a double may have rounded it.
      {"-9223372036854775807", std::numeric_limits<int64_t>::min() + 1},
      {"-9007199254740993", -9007199254740993},
      {"9007199254740993", 9007199254740993},
      {"9007199254740993.0", std::nullopt},
      {"-9223372036854775807.0", std::nullopt},
  };
  for (const auto& c : integers) {
    const JsonValue value = read(c.json);
    if (c.integer) {
      EXPECT_EQ(Arguments::integer(&value, "n", std::nullopt), c.integer) << c.json;
    } else {
      // A default of 1 does not rescue a value that is present but wrong; the reader throws
      // instead.
      EXPECT_EQ(message([&] { Arguments::integer(&value, "n", 1); }), "Argument 'n' must be an integer.") << c.json;
    }
  }
  // A missing argument, passed as nullptr, yields the default, which may itself be nullopt.
  EXPECT_EQ(Arguments::integer(nullptr, "n", 50), 50);
  EXPECT_EQ(Arguments::integer(nullptr, "n", std::nullopt), std::nullopt);

  // boolean takes only JSON true or false, not the string "true", the number 1 or null.
  for (const char* json : {"\"true\"", "1", "null"}) {
    const JsonValue value = read(json);
    EXPECT_EQ(message([&] { Arguments::boolean(&value, "b", false); }), "Argument 'b' must be a boolean.");
  }
  EXPECT_TRUE(Arguments::boolean(nullptr, "b", true));

  const JsonValue empty("");
  // An empty string is still a present string, so it satisfies a required argument.
  EXPECT_EQ(Arguments::string(&empty, "s", Arguments::Requirement::required), "");
  EXPECT_EQ(Arguments::string(nullptr, "s", Arguments::Requirement::optional), std::nullopt);
  EXPECT_EQ(message([] { Arguments::string(nullptr, "s", Arguments::Requirement::required); }),
            "Missing required argument 's'.");
  // A JSON null is a present value of the wrong kind, so even an optional string argument refuses
  // it.
  const JsonValue null;
  EXPECT_EQ(message([&] { Arguments::string(&null, "s", Arguments::Requirement::optional); }),
            "Argument 's' must be a string.");

  // Text holding a NUL would name another file once cut at a system call.
  const JsonValue nul = read(R"("a.md\u0000")");
  EXPECT_EQ(message([&] { Arguments::string(&nul, "s", Arguments::Requirement::optional); }),
            "Argument 's' must not contain a NUL character.");
  const JsonValue nulItem = read(R"(["a.md", "\u0000"])");
  // Items in messages are counted from 1, so the second element is item 2.
  EXPECT_EQ(message([&] { Arguments::strings(&nulItem, "l"); }),
            "Argument 'l' item 2 must not contain a NUL character.");

  const JsonValue mixed = read(R"(["a", 3, null])");
  // The message names item 2, the number 3, and says nothing of the null that follows it.
  EXPECT_EQ(message([&] { Arguments::strings(&mixed, "l"); }), "Argument 'l' item 2 must be a string.");
  const JsonValue plain("a,b");
  // A single string is not taken in place of an array, even one that holds a comma.
  EXPECT_EQ(message([&] { Arguments::strings(&plain, "l"); }), "Argument 'l' must be an array of strings.");
  const JsonValue none = read("[]");
  // An empty array and an absent argument both give an empty list.
  EXPECT_TRUE(Arguments::strings(&none, "l").empty());
  EXPECT_TRUE(Arguments::strings(nullptr, "l").empty());
}

}  // namespace
}  // namespace nimbrook::mcp
