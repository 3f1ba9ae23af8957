// SPDX-License-Identifier: MIT
#include "brief/AgentBriefMarkdown.hpp"
#include "brief/ContextBundle.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "records/CommandRecords.hpp"
#include "records/RecordJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace nimbrook::brief {
namespace {

using platform::JsonValue;
using Warning = ContextBundleWarning;

// Parses the text and records a test failure naming it when parsing fails. It then returns an
// empty JsonValue, so the caller still runs and fails on its own checks instead of dereferencing
// an empty result.
JsonValue parsed(const std::string& text) {
  platform::Result<JsonValue> value = platform::parseJson(text);
  EXPECT_TRUE(value.hasValue()) << text;
  return value.hasValue() ? *value : JsonValue();
}

// Writes the record's JSON value in compact form. Every expected string in these tests lists
// object keys in byte order (for example "excerpt" before "excerptSource" before "fileURL"), so
// the tests rely on this writer sorting keys that way.
template <typename Record>
std::string compact(const Record& record) {
  return *platform::writeJson(records::valueOf(record), platform::kCompactJson);
}

// Written as payload text, read back through the JSON reader.
template <typename Record>
Record roundTripped(const Record& record) {
  // Goes through real payload text before reading back. A round trip through it checks that writer
  // and reader agree across a text boundary, while fromJson(valueOf(...)) checks them without any
  // text in between.
  return Record::fromJson(parsed(records::encodeToString(record)));
}

ContextBundleItem fullItem() {
  ContextBundleItem item;
  item.fileURL = "/w/my notes/é.md";
  item.relativePath = "my notes/é.md";
  item.title = "Plan";
  item.excerpt = "first\nsecond ``` fence";
  // Given out of order and with mixed case. The written summary comes out as Owner, status, tags,
  // because uppercase letters sort before lowercase ones in byte order.
  item.frontmatterSummary = {{"tags", "a, b"}, {"Owner", "ana"}, {"status", "open"}};
  item.nimbrookLink = "[Plan](nimbrook://open?path=my%20notes/%C3%A9.md)";
  item.role = ContextBundleItemRole::verification;
  item.excerptSource = ContextBundleExcerptSource::selection;
  return item;
}

// Holds one full item, one bare item and one warning of each of the seven kinds, so a single round
// trip covers every case. The .25 fraction shows createdAt is kept as a double rather than whole
// seconds; 0.25 is exact in binary, so equality after a round trip can hold.
ContextBundle sampleBundle() {
  ContextBundle bundle;
  bundle.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  bundle.sourceKind = ContextBundleSourceKind::smartViewResults;
  bundle.workspaceRoot = "/w";
  ContextBundleItem bare;
  bare.fileURL = "/w/a.md";
  bare.relativePath = "a.md";
  bundle.items = {fullItem(), bare};
  bundle.warnings = {Warning::tooManyFiles(2),
                     Warning::outputTooLarge(30000),
                     Warning::skippedNonMarkdown("x.txt"),
                     Warning::missingFile("gone.md"),
                     Warning::unreadableFile("dir.md"),
                     Warning::outsideWorkspace("/elsewhere/b.md"),
                     Warning::inputTooLarge("big.md", 64000)};
  bundle.createdAt = platform::Date{787000000.25};
  return bundle;
}

// Each row is checked three ways: writing gives exactly the one-key object, reading that text
// gives the warning back, and a full text round trip returns it unchanged. The -1 limit shows
// limits are written as given, with no range check. The inputTooLarge payload lists limit before
// path, in key order.
TEST(ContextBundleJsonTest, EveryWarningCaseIsAOneKeyObjectOfItsPayload) {
  const struct {
    Warning warning;
    const char* json;
  } cases[] = {
      {Warning::tooManyFiles(20), R"({"tooManyFiles":{"limit":20}})"},
      {Warning::outputTooLarge(-1), R"({"outputTooLarge":{"limit":-1}})"},
      {Warning::skippedNonMarkdown("list.txt"), R"({"skippedNonMarkdown":{"path":"list.txt"}})"},
      {Warning::missingFile("a b/c.md"), R"({"missingFile":{"path":"a b/c.md"}})"},
      {Warning::unreadableFile("d.md"), R"({"unreadableFile":{"path":"d.md"}})"},
      {Warning::outsideWorkspace("/w/notes2/x.md"), R"({"outsideWorkspace":{"path":"/w/notes2/x.md"}})"},
      {Warning::inputTooLarge("big.md", 64000), R"({"inputTooLarge":{"limit":64000,"path":"big.md"}})"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(compact(row.warning), row.json);
    EXPECT_EQ(Warning::fromJson(parsed(row.json)), row.warning) << row.json;
    EXPECT_EQ(roundTripped(row.warning), row.warning) << row.json;
  }
}

// The plain absolute path is written as a file URL, and both enums are written as their raw case
// names.
TEST(ContextBundleJsonTest, ItemWritesFieldNamesRawValuesAndAFileURL) {
  EXPECT_EQ(compact(fullItem()), R"({"excerpt":"first\nsecond ``` fence","excerptSource":"selection",)"
                                 R"("fileURL":"file:///w/my%20notes/%C3%A9.md",)"
                                 R"("frontmatterSummary":{"Owner":"ana","status":"open","tags":"a, b"},)"
                                 R"j("nimbrookLink":"[Plan](nimbrook://open?path=my%20notes/%C3%A9.md)",)j"
                                 R"("relativePath":"my notes/é.md","role":"verification","title":"Plan"})");
  // Absent optionals are left out; the summary is always there.
  ContextBundleItem bare;
  // Only the two required strings are set. The written object still shows role "primary", so that
  // is the default role, and it shows an empty frontmatterSummary.
  bare.fileURL = "/w/a.md";
  bare.relativePath = "a.md";
  EXPECT_EQ(compact(bare),
            R"({"fileURL":"file:///w/a.md","frontmatterSummary":{},"relativePath":"a.md","role":"primary"})");
}

TEST(ContextBundleJsonTest, BundleWritesTheRootAsAFolderURLAndTheTimeAsReferenceSeconds) {
  ContextBundle bundle;
  bundle.id = "ID";
  bundle.sourceKind = ContextBundleSourceKind::selectedFiles;
  bundle.workspaceRoot = "/w/notes";
  bundle.createdAt = platform::Date{-0.5};
  EXPECT_EQ(compact(bundle), R"({"createdAt":-0.5,"id":"ID","items":[],"sourceKind":"selectedFiles","warnings":[],)"
                             R"("workspaceRoot":"file:///w/notes/"})");
}

// These are the defaults of ContextBundleOptions. The generator tests depend on two of them: the
// 64000-byte read limit and the 700-character excerpt.
TEST(ContextBundleJsonTest, OptionsWriteEveryField) {
  EXPECT_EQ(compact(ContextBundleOptions{}),
            R"({"frontmatterKeys":["title","description","summary","status","tags","owner","author","due"],)"
            R"("includeLocalFirstNote":true,"includeNimbrookLinks":true,"maxExcerptCharacters":700,)"
            R"("maxFiles":20,"maxInputBytes":64000,"maxOutputCharacters":30000})");
}

TEST(ContextBundleJsonTest, EveryTypeReadsBackWhatItWrote) {
  const ContextBundle bundle = sampleBundle();
  EXPECT_EQ(roundTripped(bundle), bundle);
  // Reads straight from the in-memory value with no text step, so both reading paths must agree
  // with the writer.
  EXPECT_EQ(ContextBundle::fromJson(records::valueOf(bundle)), bundle);
  EXPECT_EQ(roundTripped(fullItem()), fullItem());

  ContextBundleOptions options;
  options.maxFiles = -3;
  // This is 2^53 + 1. It survives the round trip only if the integer is carried exactly through
  // the text and never converted to a double.
  options.maxInputBytes = 9007199254740993;  // beyond a double's whole numbers
  options.includeNimbrookLinks = false;
  options.frontmatterKeys = {};
  EXPECT_EQ(roundTripped(options), options);

  // The fields are, in order: id, goal, instructions, sourceLabel, bundle. The instructions keep
  // surrounding spaces and an empty entry as they are. The second round trip swaps which of the
  // two optionals is absent.
  AgentBriefDraft draft{bundle.id, std::nullopt, {"  keep  ", ""}, "smart view \"Due\"", bundle};
  EXPECT_EQ(roundTripped(draft), draft);
  draft.goal = "Ship it";
  draft.sourceLabel.reset();
  EXPECT_EQ(roundTripped(draft), draft);
}

TEST(ContextBundleJsonTest, ReadingIgnoresUnknownKeysAndTakesNullForAbsent) {
  const ContextBundleItem item = ContextBundleItem::fromJson(
      parsed(R"({"fileURL":"file://localhost/w/a%20b.md","relativePath":"a b.md","frontmatterSummary":{},)"
             R"("role":"example","title":null,"excerptSource":null,"extra":[1]})"));
  EXPECT_EQ(item.fileURL, "/w/a b.md");
  EXPECT_EQ(item.role, ContextBundleItemRole::example);
  EXPECT_FALSE(item.title);
  EXPECT_FALSE(item.excerptSource);
  // A payload key the case does not have is ignored, as an unknown field is.
  EXPECT_EQ(Warning::fromJson(parsed(R"({"missingFile":{"path":"a.md","limit":3}})")), Warning::missingFile("a.md"));
}

// Each row: the type read, the JSON, and a part of the refusal.
struct Malformed {
  // Selects the reader, as resolved in expectRefused.
  const char* type;
  const char* json;
  // A substring that must appear in the thrown message, not the whole message.
  const char* message;
};

// Runs the chosen reader on the parsed row. A reader that returns normally is a failure. A
// JsonDecodeError must contain the row's message. Any other exception is not caught here and fails
// the test by escaping.
void expectRefused(const Malformed& row) {
  const std::function<void(const JsonValue&)> readers[] = {
      [](const JsonValue& json) { (void)Warning::fromJson(json); },
      [](const JsonValue& json) { (void)ContextBundleItem::fromJson(json); },
      [](const JsonValue& json) { (void)ContextBundleOptions::fromJson(json); },
      [](const JsonValue& json) { (void)ContextBundle::fromJson(json); },
      [](const JsonValue& json) { (void)AgentBriefDraft::fromJson(json); },
  };
  const std::string type = row.type;
  // Any name other than the first four falls through to index 4, the draft reader; the "draft"
  // rows reach it this way.
  const int index = type == "warning" ? 0 : type == "item" ? 1 : type == "options" ? 2 : type == "bundle" ? 3 : 4;
  try {
    readers[index](parsed(row.json));
    ADD_FAILURE() << type << " accepted " << row.json;
  } catch (const platform::JsonDecodeError& error) {
    EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << row.json << " gave: " << error.what();
  }
}

// One message covers an empty object, two different keys, a case key plus an extra key, a repeated
// key, and an unknown or wrongly cased case name. The reader gives no separate reason for an
// unknown case.
constexpr const char* kKeys = "Invalid number of keys found, expected one.";

TEST(ContextBundleJsonTest, MalformedInputIsRefusedWithItsReason) {
  // A few rows show the reader's order of checks. A draft missing "bundle" or "instructions" is
  // refused for that key even when the bundle is an empty object, and a string "instructions" is
  // refused as "an array" before the empty bundle is read. Both 1.5 and 2^63 give "does not fit an
  // integer", while the string "20" gives "an integer". Case names are case-sensitive, and an
  // unencoded space in a file URL fails URL parsing rather than the file-URL check.
  const Malformed cases[] = {
      {"warning", R"({})", kKeys},
      {"warning", R"({"tooManyFiles":{"limit":1},"missingFile":{"path":"a"}})", kKeys},
      {"warning", R"({"tooManyFiles":{"limit":1},"note":1})", kKeys},
      {"warning", R"({"tooManyFiles":{"limit":1},"tooManyFiles":{"limit":2}})", kKeys},
      {"warning", R"({"tooMuch":{"limit":1}})", kKeys},
      {"warning", R"({"TooManyFiles":{"limit":1}})", kKeys},
      {"warning", R"(["tooManyFiles"])", "a dictionary"},
      {"warning", R"("tooManyFiles")", "a dictionary"},
      {"warning", R"({"tooManyFiles":20})", "a dictionary"},
      {"warning", R"({"tooManyFiles":null})", "a dictionary"},
      {"warning", R"({"tooManyFiles":{}})", "No value associated with key \"limit\""},
      {"warning", R"({"tooManyFiles":{"limit":"20"}})", "an integer"},
      {"warning", R"({"outputTooLarge":{"limit":1.5}})", "does not fit an integer"},
      {"warning", R"({"outputTooLarge":{"limit":9223372036854775808}})", "does not fit an integer"},
      {"warning", R"({"inputTooLarge":{"limit":1}})", "No value associated with key \"path\""},
      {"warning", R"({"inputTooLarge":{"path":"a.md"}})", "No value associated with key \"limit\""},
      {"warning", R"({"missingFile":{"path":7}})", "a string"},
      {"item", R"({"relativePath":"a.md","frontmatterSummary":{},"role":"primary"})", "\"fileURL\""},
      {"item", R"({"fileURL":"/w/a.md","relativePath":"a.md","frontmatterSummary":{},"role":"primary"})",
       "not a file URL"},
      {"item", R"({"fileURL":"https://w/a.md","relativePath":"a.md","frontmatterSummary":{},"role":"primary"})",
       "not a file URL"},
      {"item", R"({"fileURL":"file://host/a.md","relativePath":"a.md","frontmatterSummary":{},"role":"primary"})",
       "not a file URL"},
      {"item", R"({"fileURL":"file:///w/a%00.md","relativePath":"a.md","frontmatterSummary":{},"role":"primary"})",
       "not a file URL"},
      {"item", R"({"fileURL":"file:///w/a b.md","relativePath":"a.md","frontmatterSummary":{},"role":"primary"})",
       "Invalid URL string"},
      {"item", R"({"fileURL":"file:///a.md","relativePath":"a.md","frontmatterSummary":{},"role":"Primary"})",
       "Cannot initialize ContextBundleItemRole from invalid String value Primary"},
      {"item", R"({"fileURL":"file:///a.md","relativePath":"a.md","frontmatterSummary":{},"role":0})", "a string"},
      {"item",
       R"({"fileURL":"file:///a.md","relativePath":"a.md","frontmatterSummary":{},"role":"primary","excerptSource":"start"})",
       "Cannot initialize ContextBundleExcerptSource"},
      {"item", R"({"fileURL":"file:///a.md","relativePath":"a.md","frontmatterSummary":{"due":5},"role":"primary"})",
       "a string"},
      {"item", R"({"fileURL":"file:///a.md","relativePath":"a.md","frontmatterSummary":[],"role":"primary"})",
       "a dictionary"},
      {"item", R"({"fileURL":"file:///a.md","relativePath":"a.md","role":"primary"})", "\"frontmatterSummary\""},
      {"item", R"({"fileURL":"file:///a.md","relativePath":"a.md","frontmatterSummary":{},"role":"primary","title":1})",
       "a string"},
      {"options",
       R"({"maxExcerptCharacters":1,"maxOutputCharacters":1,"maxInputBytes":1,"includeNimbrookLinks":true,"includeLocalFirstNote":true,"frontmatterKeys":[]})",
       "\"maxFiles\""},
      {"options",
       R"({"maxFiles":1,"maxExcerptCharacters":1,"maxOutputCharacters":1,"maxInputBytes":1,"includeNimbrookLinks":1,"includeLocalFirstNote":true,"frontmatterKeys":[]})",
       "a boolean"},
      {"options",
       R"({"maxFiles":1,"maxExcerptCharacters":1,"maxOutputCharacters":1,"maxInputBytes":1,"includeNimbrookLinks":true,"includeLocalFirstNote":true,"frontmatterKeys":["a",2]})",
       "a string"},
      {"bundle",
       R"({"id":"I","sourceKind":"query","workspaceRoot":"file:///w/","items":[],"warnings":[],"createdAt":0})",
       "Cannot initialize ContextBundleSourceKind from invalid String value query"},
      {"bundle",
       R"({"id":"I","sourceKind":"activeFile","workspaceRoot":"file:///w/","items":[],"warnings":[],"createdAt":"2024-01-01T00:00:00Z"})",
       "a number"},
      {"bundle",
       R"({"id":"I","sourceKind":"activeFile","workspaceRoot":"file:///w/","items":{},"warnings":[],"createdAt":0})",
       "an array"},
      {"bundle",
       R"({"id":"I","sourceKind":"activeFile","workspaceRoot":"file:///w/","items":[],"warnings":[{}],"createdAt":0})",
       kKeys},
      {"bundle", R"({"id":"I","sourceKind":"activeFile","items":[],"warnings":[],"createdAt":0})", "\"workspaceRoot\""},
      {"bundle",
       R"({"id":7,"sourceKind":"activeFile","workspaceRoot":"file:///w/","items":[],"warnings":[],"createdAt":0})",
       "a string"},
      {"bundle", R"([])", "a dictionary"},
      {"draft", R"({"id":"I","instructions":[]})", "\"bundle\""},
      {"draft", R"({"id":"I","bundle":{}})", "\"instructions\""},
      {"draft", R"({"id":"I","instructions":"do it","bundle":{}})", "an array"},
  };
  // Each row is checked on its own, so one accepted row does not hide the others.
  for (const Malformed& row : cases) {
    expectRefused(row);
  }
}

// NaN and infinity have no JSON number form. Both text encoding and valueOf throw EncodingError,
// and the error still surfaces when the bundle is nested inside a draft.
TEST(ContextBundleJsonTest, ACreationTimeJSONCannotCarryIsAnEncodingError) {
  ContextBundle bundle = sampleBundle();
  bundle.createdAt = platform::Date{std::numeric_limits<double>::quiet_NaN()};
  EXPECT_THROW((void)records::encodeToString(bundle), records::EncodingError);
  EXPECT_THROW((void)records::valueOf(bundle), records::EncodingError);
  bundle.createdAt = platform::Date{std::numeric_limits<double>::infinity()};
  EXPECT_THROW((void)records::encodeToString(AgentBriefDraft{"I", {}, {}, {}, bundle}), records::EncodingError);
}

}  // namespace
}  // namespace nimbrook::brief
