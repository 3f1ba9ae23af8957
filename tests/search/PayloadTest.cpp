// SPDX-License-Identifier: MIT
#include "search/Payload.hpp"

#include "platform/JsonDecode.hpp"
#include "records/RecordJson.hpp"
#include "search/CompactOutput.hpp"
#include "search/FullFitter.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using platform::JsonValue;

// A document with every optional member set, one result, and a plan.
Payload everyMember() {
  Payload document;
  // The query holds a slash and a space, so the string must round-trip as written.
  document.query = "alpha / beta";
  document.scope = {"W-1",
                    {"status = open"},
                    "sha256:" + std::string(64, 'c'),
                    "notes",
                    std::vector<std::string>{"a/b"},
                    "physical_corpus"};
  // The sixth member, 3.125, has an exact binary form, so it reads back equal.
  document.corpus = {std::string(64, 'd'), "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.250Z", 7, 3.125};
  document.queryPlan = QueryPlan("alpha", {"beta gamma", "alpha"});
  Payload::Result result;
  result.rank = 1;
  // 0.1 + 0.2 is not exactly 0.3 in binary floating point, so reading back an equal score needs
  // the written number to carry the full double.
  result.score = 0.1 + 0.2;
  result.matchedTerms = {"alpha", "beta"};
  result.reasons = {{"text_match", "alpha"}, {"text_match", "beta"}};
  // The path holds a space, which the link below writes as %20.
  result.source = {"notes/a b.md", "sha256:" + std::string(64, 'e'), "disk"};
  // A non-ASCII heading entry, to test UTF-8 through writing and reading.
  result.headingPath = {"Top", "Café"};
  result.excerpt = {"alpha and beta\n", {3, 0, 4, 0}};
  result.link.url = "nimbrook://open?root=/w&path=notes/a%20b.md";
  result.readMore = {result.source.revision, {"nimbrook", "context", "--", "notes/a b.md"}};
  // Derived from the plan, so matchedVariants agrees with matchedTerms.
  result.matchedVariants = document.queryPlan->matches(result.matchedTerms);
  document.results = {result};
  document.coverage.scanComplete = false;
  document.coverage.rankingComplete = false;
  document.coverage.entriesInspected = 9;
  document.coverage.filesRead = 8;
  document.coverage.bytesRead = 1234;
  document.coverage.passagesScored = 7;
  document.coverage.matchedPassagesTotal = 2;
  document.coverage.eligibleFilesTotal = 5;
  // Two entries, so excludedByReason is written as a map with more than one key.
  document.coverage.excludedByReason = {{"too_large", 1}, {"invalid_utf8", 2}};
  document.coverage.reasons = {"scan_limit"};
  document.coverage.limits = {5, 1, 12000, 262144, 5000, 33554432};
  return document;
}

Payload fewestMembers() {
  // Only the members the reader requires are set; each optional stays empty so it is left out of
  // the text.
  Payload document;
  document.query = "alpha";
  document.scope.workspaceID = "W-1";
  document.coverage.limits = {1, 1, 1, 1, 1, 1};
  return document;
}

// The compact document of `full` with every result at its whole passage.
CompactPayload compactOf(const Payload& full) {
  // A budget of 2^40 is large enough that the fitter cuts nothing.
  const auto fitted = CompactFitter::fit(full, full.results, Format::json, int64_t{1} << 40);
  return fitted.payload;
}

TEST(Payload, ReadsBackWhatItWritesWithAndWithoutOptionalMembers) {
  for (const Payload& document : {everyMember(), fewestMembers()}) {
    // Each document must read back equal, and writing the read copy must give the same bytes, so
    // no member is lost or reordered.
    const std::string text = records::compactText(document);
    const Payload read = Payload::read(text);
    EXPECT_EQ(read, document) << text;
    EXPECT_EQ(records::compactText(read), text);
  }
  // The fitter's body (results put in, output members settled) reads back
  // to a document that writes the same bytes.
  Payload base = everyMember();
  std::vector<Payload::Result> results = base.results;
  base.results.clear();
  // The results go in separately, so the fitter settles which ones fit the 100000 budget.
  const auto fitted = FullFitter::fit(base, results, Format::json, 100000);
  // The fitter's body is the compact text with one line feed added.
  EXPECT_EQ(records::compactText(Payload::read(fitted.body)) + "\n", fitted.body);
}

TEST(Payload, AbsentAndNullOptionalsAgreeAndMissingRequiredMembersFail) {
  JsonValue value = records::valueOf(everyMember());
  // A null member must read the same as an absent one, and an unknown "extra" key is ignored.
  value.set("query_plan", JsonValue());
  value.set("extra", "ignored");
  JsonValue& result = value.find("results")->asArray()[0];
  result.set("matched_variants", JsonValue());
  value.find("coverage")->set("matched_passages_total", JsonValue());
  value.find("coverage")->set("eligible_files_total", JsonValue());
  value.find("scope")->set("folder", JsonValue());
  const Payload read = Payload::fromJson(value);
  EXPECT_FALSE(read.queryPlan.has_value());
  EXPECT_FALSE(read.results[0].matchedVariants.has_value());
  EXPECT_FALSE(read.coverage.matchedPassagesTotal.has_value());
  EXPECT_FALSE(read.scope.folder.has_value());
  // Empty optionals are left out when written, so the text never contains null.
  EXPECT_EQ(records::compactText(read).find("null"), std::string::npos);

  // Each always-written member is needed with its kind, at any depth.
  const struct {
    const char* path;
    JsonValue replacement;
  } faults[] = {
      {"version", JsonValue()},
      {"version", JsonValue("1")},
      {"results", JsonValue::object()},
      {"scope.where", JsonValue()},
      {"corpus.avg_length", JsonValue("x")},
      {"coverage.limits.limit", JsonValue(1.5)},
      {"algorithm.k1", JsonValue()},
      {"coverage.excluded_by_reason", JsonValue(JsonValue::Object{{"a", "b"}})},
      {"coverage.reasons", JsonValue(JsonValue::Array{JsonValue(1)})},
  };
  // Each fault starts from a fresh valid document, so only one member is wrong at a time.
  for (const auto& fault : faults) {
    JsonValue broken = records::valueOf(everyMember());
    JsonValue* holder = &broken;
    std::string path = fault.path;
    // Walks the dot-separated path through objects, leaving holder on the object that owns the
    // last key.
    for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.')) {
      holder = holder->find(path.substr(0, dot));
      path = path.substr(dot + 1);
    }
    // A null replacement means "remove the member"; any other value swaps in a value of the wrong
    // kind.
    if (fault.replacement.isNull()) {
      std::erase_if(holder->asObject(), [&](const auto& member) { return member.first == path; });
    } else {
      holder->set(path, fault.replacement);
    }
    EXPECT_THROW(Payload::fromJson(broken), platform::JsonDecodeError) << fault.path;
  }
  // The result's source sits inside an array, which the dotted path cannot reach, so this case is
  // built by hand.
  JsonValue withoutSource = records::valueOf(everyMember());
  std::erase_if(withoutSource.find("results")->asArray()[0].find("source")->asObject(),
                [](const auto& member) { return member.first == "storage"; });
  EXPECT_THROW(Payload::fromJson(withoutSource), platform::JsonDecodeError);
  // Truncated JSON and a top-level array must both fail with the same decode error type.
  EXPECT_THROW(Payload::read("{\"schema\":"), platform::JsonDecodeError);
  EXPECT_THROW(Payload::read("[]"), platform::JsonDecodeError);
}

// Each record writes its members in key order itself: its compact text is
// what the general writer gives, keys sorted, for the same encoding as a
// value. The Markdown blocks (results without their text) too.
TEST(Payload, EveryRecordWritesItsKeysInTheSortedOrder) {
  // The general writer sorts keys itself, so it is the reference order each record's own writer
  // must match.
  const auto sorted = [](const JsonValue& value) { return platform::writeJson(value, platform::kCompactJson).value(); };
  const Payload full = everyMember();
  const CompactPayload compact = compactOf(full);
  EXPECT_EQ(records::compactText(full), sorted(records::valueOf(full)));
  EXPECT_EQ(records::compactText(compact), sorted(records::valueOf(compact)));
  EXPECT_EQ(records::compactText(fewestMembers()), sorted(records::valueOf(fewestMembers())));
  const std::string fullBlock = compactResultText(full.results[0]);
  const std::string compactBlock = compactResultText(compact.results[0]);
  EXPECT_EQ(fullBlock, sorted(*platform::parseJson(fullBlock)));
  EXPECT_EQ(compactBlock, sorted(*platform::parseJson(compactBlock)));
  // The per-result blocks leave the excerpt text out.
  EXPECT_EQ(fullBlock.find("alpha and beta"), std::string::npos) << fullBlock;
  EXPECT_EQ(compactBlock.find("alpha and"), std::string::npos) << compactBlock;
}

TEST(CompactPayload, ReadsBackWhatItWritesAndWhatTheFitterPrints) {
  for (const CompactPayload& document : {compactOf(everyMember()), compactOf(fewestMembers())}) {
    const std::string text = records::compactText(document);
    const CompactPayload read = CompactPayload::read(text);
    EXPECT_EQ(read, document) << text;
    EXPECT_EQ(records::compactText(read), text);
  }
  // The fitter's bodies, from whole previews to cut ones and a dropped
  // result, read back to documents that write the same bytes.
  Payload base = everyMember();
  // A second result with a 300 + 7 + 300 = 607 byte excerpt, long enough for smaller budgets to
  // cut.
  Payload::Result second = base.results[0];
  second.rank = 2;
  second.excerpt.text = std::string(300, 'x') + " alpha " + std::string(300, 'y');
  second.excerpt.coordinates = {5, 0, 5, 607};
  const std::vector<Payload::Result> results = {base.results[0], second};
  base.results.clear();
  std::set<std::size_t> resultCounts;
  std::set<std::size_t> previewLengths;
  // The budgets shrink so that the fitter first keeps both results whole, then cuts previews, then
  // drops a result.
  for (const int64_t budget : {100000, 4000, 3000, 2500}) {
    const auto fitted = CompactFitter::fit(base, results, Format::json, budget);
    const CompactPayload read = CompactPayload::read(fitted.body);
    EXPECT_EQ(read, fitted.payload) << budget;
    EXPECT_EQ(records::compactText(read) + "\n", fitted.body) << budget;
    resultCounts.insert(read.results.size());
    // The last result's preview length, gathered across budgets to show that cutting took place.
    previewLengths.insert(read.results.back().excerpt.text.size());
  }
  // Across the budgets, the fitter must sometimes keep both results and sometimes only one.
  EXPECT_EQ(resultCounts, (std::set<std::size_t>{1, 2})) << "the budgets should keep both results, then one";
  EXPECT_GE(previewLengths.size(), 3u) << "the budgets should cut the previews to several sizes";
}

TEST(CompactPayload, AbsentAndNullOptionalsAgreeAndMissingRequiredMembersFail) {
  JsonValue value = records::valueOf(compactOf(everyMember()));
  value.set("query_plan", JsonValue());
  value.set("extra", "ignored");
  value.find("results")->asArray()[0].set("matched_variants", JsonValue());
  value.find("coverage")->set("matched_passages_total", JsonValue());
  const CompactPayload read = CompactPayload::fromJson(value);
  EXPECT_FALSE(read.queryPlan.has_value());
  EXPECT_FALSE(read.results[0].matchedVariants.has_value());
  EXPECT_FALSE(read.coverage.matchedPassagesTotal.has_value());
  EXPECT_EQ(records::compactText(read).find("null"), std::string::npos);

  // Each always-written member is needed with its kind, at any depth.
  const struct {
    // Object keys, plus array indices written as decimal text, so faults can reach inside results.
    std::vector<std::string> path;
    JsonValue replacement;
  } faults[] = {
      {{"presentation"}, JsonValue()},
      {{"presentation"}, JsonValue(2)},
      {{"version"}, JsonValue("2")},
      {{"results"}, JsonValue::object()},
      {{"scope", "workspace_id"}, JsonValue()},
      {{"coverage", "limits", "max_chars"}, JsonValue(1.5)},
      {{"results", "0", "rank"}, JsonValue()},
      {{"results", "0", "score"}, JsonValue("0.3")},
      {{"results", "0", "passage", "end_line"}, JsonValue()},
      {{"results", "0", "excerpt", "text"}, JsonValue()},
      {{"results", "0", "excerpt", "complete"}, JsonValue(1)},
      {{"results", "0", "excerpt", "start_column"}, JsonValue()},
      {{"results", "0", "read_more", "argv"}, JsonValue("nimbrook")},
      {{"results", "0", "source", "revision"}, JsonValue()},
      {{"results", "0", "matched_variants"}, JsonValue(JsonValue::Array{JsonValue("original")})},
  };
  for (const auto& fault : faults) {
    JsonValue broken = records::valueOf(compactOf(everyMember()));
    JsonValue* holder = &broken;
    for (std::size_t step = 0; step + 1 < fault.path.size(); ++step) {
      // At an array, the step is read as an index; at an object, it is looked up as a key.
      holder = holder->isArray() ? &holder->asArray()[std::stoul(fault.path[step])] : holder->find(fault.path[step]);
    }
    const std::string& last = fault.path.back();
    // As in the full document's faults, null removes the member and any other value replaces it
    // with a wrong kind.
    if (fault.replacement.isNull()) {
      std::erase_if(holder->asObject(), [&](const auto& member) { return member.first == last; });
    } else {
      holder->set(last, fault.replacement);
    }
    EXPECT_THROW(CompactPayload::fromJson(broken), platform::JsonDecodeError) << fault.path.back();
  }
  // Truncated JSON and a top-level array must fail just as they do for the full document.
  EXPECT_THROW(CompactPayload::read("{\"schema\":"), platform::JsonDecodeError);
  EXPECT_THROW(CompactPayload::read("[]"), platform::JsonDecodeError);
}

}  // namespace
}  // namespace nimbrook::search
