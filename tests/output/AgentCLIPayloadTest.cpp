// SPDX-License-Identifier: MIT
#include "output/AgentCLIOutputFormat.hpp"
#include "output/AgentCLIPayload.hpp"
#include "platform/JsonDecode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nimbrook::output {
namespace {

namespace payload = AgentCLIPayload;

// The encoder indents by two spaces and writes " : " between key and value. It orders keys by
// name, so error comes before schema. It writes each forward slash as \/, in the message and in
// the schema text alike.
TEST(AgentCLIPayload, ErrorEnvelopeIsPrettySortedAndEscapesSlashes) {
  const payload::ErrorResult envelope{std::string(payload::kSchema), {"usage_error", "Bad value a/b"}};
  EXPECT_EQ(payload::encodeToString(envelope),
            "{\n"
            "  \"error\" : {\n"
            "    \"code\" : \"usage_error\",\n"
            "    \"message\" : \"Bad value a\\/b\"\n"
            "  },\n"
            "  \"schema\" : \"nimbrook.cli\\/v1\"\n"
            "}");
}

// An absent view count drops the viewCount key from that row entirely instead of writing null. A
// present count is written as a bare integer.
TEST(AgentCLIPayload, WorkspaceRowLeavesOutAnAbsentViewCount) {
  const payload::Workspaces listing{std::string(payload::kSchema),
                                    {{"Notes", "/w/notes", 3}, {"Archive", "/w/archive", std::nullopt}}};
  EXPECT_EQ(payload::encodeToString(listing),
            "{\n"
            "  \"schema\" : \"nimbrook.cli\\/v1\",\n"
            "  \"workspaces\" : [\n"
            "    {\n"
            "      \"name\" : \"Notes\",\n"
            "      \"root\" : \"\\/w\\/notes\",\n"
            "      \"viewCount\" : 3\n"
            "    },\n"
            "    {\n"
            "      \"name\" : \"Archive\",\n"
            "      \"root\" : \"\\/w\\/archive\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// An empty workspace list still writes its key, as [] on the same line. A count of zero is kept as
// the number 0 and is not treated like an absent count.
TEST(AgentCLIPayload, EmptyListingWritesAnEmptyArrayAndZeroViewsIsKept) {
  EXPECT_EQ(payload::encodeToString(payload::Workspaces{std::string(payload::kSchema), {}}),
            "{\n  \"schema\" : \"nimbrook.cli\\/v1\",\n  \"workspaces\" : []\n}");
  const platform::JsonValue row = payload::WorkspaceRow{"N", "/r", 0}.toJson();
  ASSERT_NE(row.find("viewCount"), nullptr);
  EXPECT_EQ(row.find("viewCount")->asDouble(), 0);
}

// JSON has no NaN or infinity, so the encoder throws EncodingError for either value instead of
// returning any text.
TEST(AgentCLIPayload, NonFiniteNumberFailsInsteadOfPrintingAnEmptyObject) {
  platform::JsonValue document = platform::JsonValue::object();
  document.set("schema", "nimbrook.cli/v1");
  document.set("score", std::numeric_limits<double>::quiet_NaN());
  EXPECT_THROW(payload::encodeToString(document), payload::EncodingError);
  document.set("score", std::numeric_limits<double>::infinity());
  EXPECT_THROW(payload::encodeToString(document), payload::EncodingError);
}

// Each record survives toJson then fromJson unchanged, reading back only the keys it wrote, and an
// absent optional count stays absent.
TEST(AgentCLIPayload, RecordsDecodeFromTheirOwnKeys) {
  const payload::Workspaces listing{std::string(payload::kSchema),
                                    {{"Notes", "/w/notes", 2}, {"Archive", "/w/archive", std::nullopt}}};
  EXPECT_EQ(payload::Workspaces::fromJson(listing.toJson()), listing);
  const payload::ErrorResult envelope{std::string(payload::kSchema), {"invalid_scope", "m"}};
  EXPECT_EQ(payload::ErrorResult::fromJson(envelope.toJson()), envelope);

  // An optional key may be null; a required one may not.
  auto parsed = platform::parseJson(R"({"name":"N","root":"/r","viewCount":null})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(payload::WorkspaceRow::fromJson(*parsed), (payload::WorkspaceRow{"N", "/r", std::nullopt}));
  // A required key that is null throws JsonDecodeError, unlike the optional viewCount above, which
  // reads null as nullopt.
  parsed = platform::parseJson(R"({"name":"N","root":null})");
  ASSERT_TRUE(parsed);
  EXPECT_THROW(payload::WorkspaceRow::fromJson(*parsed), platform::JsonDecodeError);
  // An error body with only a code, lacking the message key, also fails to decode.
  parsed = platform::parseJson(R"({"code":"c"})");
  ASSERT_TRUE(parsed);
  EXPECT_THROW(payload::ErrorBody::fromJson(*parsed), platform::JsonDecodeError);
}

// The four lowercase spellings parse and every near miss gives nullopt. The joined raw values pin
// kAllOutputFormats to the order table, paths, json, md.
TEST(AgentCLIOutputFormat, AcceptsExactlyTheFourRawValues) {
  struct Case {
    const char* text;
    std::optional<AgentCLIOutputFormat> expected;
  };
  const Case cases[] = {
      {"table", AgentCLIOutputFormat::table}, {"paths", AgentCLIOutputFormat::paths},
      {"json", AgentCLIOutputFormat::json},   {"md", AgentCLIOutputFormat::md},
      {"JSON", std::nullopt},                 {" json", std::nullopt},
      {"json ", std::nullopt},                {"markdown", std::nullopt},
      {"", std::nullopt},                     {"yaml", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputFormatFromRawValue(c.text), c.expected) << c.text;
  }
  std::string listed;
  for (const AgentCLIOutputFormat format : kAllOutputFormats) {
    listed += std::string(rawValue(format)) + ",";
  }
  EXPECT_EQ(listed, "table,paths,json,md,");
}

}  // namespace
}  // namespace nimbrook::output
