// SPDX-License-Identifier: MIT
#include "platform/JsonDecode.hpp"
#include "search/AgentCLISearchOutputFitter.hpp"
#include "search/AgentCLISearchPayload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using platform::JsonValue;

// A document with every optional member set, one result, and a plan.
AgentCLISearchPayload everyMember() {
  // Scope and corpus are filled positionally; the corpus timestamps carry milliseconds.
  AgentCLISearchPayload document;
  document.query = "alpha / beta";
  document.scope = {"W-1", {"status = open"}, "sha256:" + std::string(64, 'c'), "notes", std::vector<std::string>{"a/b"},
                    "physical_corpus"};
  document.corpus = {std::string(64, 'd'), "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.250Z", 7, 3.125};
  document.queryPlan = AgentCLISearchQueryPlan("alpha", {"beta gamma", "alpha"});
  AgentCLISearchPayload::Result result;
  result.rank = 1;
  // 0.1 + 0.2 is not exactly 0.3 as a double, so the round trip checks that scores are written
  // with enough digits to read back bit-for-bit.
  result.score = 0.1 + 0.2;
  result.matchedTerms = {"alpha", "beta"};
  result.reasons = {{"text_match", "alpha"}, {"text_match", "beta"}};
  result.source = {"notes/a b.md", "sha256:" + std::string(64, 'e'), "disk"};
  result.headingPath = {"Top", "Café"};
  result.excerpt = {"alpha and beta\n", {3, 0, 4, 0}};
  result.link.url = "nimbrook://open?root=/w&path=notes/a%20b.md";
  result.readMore = {result.source.revision, {"nimbrook", "context", "--", "notes/a b.md"}};
  // The matched variants are derived from the plan itself, so they stay consistent with the query
  // plan written alongside them.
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
  document.coverage.excludedByReason = {{"too_large", 1}, {"invalid_utf8", 2}};
  document.coverage.reasons = {"scan_limit"};
  document.coverage.limits = {5, 1, 12000, 262144, 5000, 33554432};
  return document;
}

// Only the query, workspace id and limits are set, so every optional member takes the absent path
// on both write and read.
AgentCLISearchPayload fewestMembers() {
  AgentCLISearchPayload document;
  document.query = "alpha";
  document.scope.workspaceID = "W-1";
  document.coverage.limits = {1, 1, 1, 1, 1, 1};
  return document;
}

TEST(AgentCLISearchPayload, ReadsBackWhatItWritesWithAndWithoutOptionalMembers) {
  for (const AgentCLISearchPayload& document : {everyMember(), fewestMembers()}) {
    // A round trip must give an equal document and byte-identical compact text.
    const std::string text = compactJSON(document.toJson());
    const AgentCLISearchPayload read = AgentCLISearchPayload::read(text);
    EXPECT_EQ(read, document) << text;
    EXPECT_EQ(compactJSON(read.toJson()), text);
  }
  // The fitter's body (results put in, output members settled) reads back
  // to a document that writes the same bytes.
  AgentCLISearchPayload base = everyMember();
  // The results are moved out of the base so that the fitter puts them back itself.
  std::vector<AgentCLISearchPayload::Result> results = base.results;
  base.results.clear();
  const auto fitted = AgentCLISearchOutputFitter::fit(base, results, AgentCLISearchFormat::json, 100000);
  // The fitted body ends with a newline; without it, the body matches the compact rewrite of what
  // it reads back to.
  EXPECT_EQ(compactJSON(AgentCLISearchPayload::read(fitted.body).toJson()) + "\n", fitted.body);
}

TEST(AgentCLISearchPayload, AbsentAndNullOptionalsAgreeAndMissingRequiredMembersFail) {
  JsonValue value = everyMember().toJson();
  // Explicit nulls for optional members must read the same as absent members. An unknown "extra"
  // member is ignored rather than refused.
  value.set("query_plan", JsonValue());
  value.set("extra", "ignored");
  JsonValue& result = value.find("results")->asArray()[0];
  result.set("matched_variants", JsonValue());
  value.find("coverage")->set("matched_passages_total", JsonValue());
  value.find("coverage")->set("eligible_files_total", JsonValue());
  value.find("scope")->set("folder", JsonValue());
  const AgentCLISearchPayload read = AgentCLISearchPayload::fromJson(value);
  EXPECT_FALSE(read.queryPlan.has_value());
  EXPECT_FALSE(read.results[0].matchedVariants.has_value());
  EXPECT_FALSE(read.coverage.matchedPassagesTotal.has_value());
  EXPECT_FALSE(read.scope.folder.has_value());
  // Writing never emits null: absent optionals are left out entirely.
  EXPECT_EQ(compactJSON(read.toJson()).find("null"), std::string::npos);

  // Each always-written member is needed with its kind, at any depth.
  const struct {
    const char* path;
    JsonValue replacement;
  } faults[] = {
      {"version", JsonValue()},         {"version", JsonValue("1")},           {"results", JsonValue::object()},
      {"scope.where", JsonValue()},     {"corpus.avg_length", JsonValue("x")}, {"coverage.limits.limit", JsonValue(1.5)},
      {"algorithm.k1", JsonValue()},    {"coverage.excluded_by_reason", JsonValue(JsonValue::Object{{"a", "b"}})},
      {"coverage.reasons", JsonValue(JsonValue::Array{JsonValue(1)})},
  };
  for (const auto& fault : faults) {
    JsonValue broken = everyMember().toJson();
    JsonValue* holder = &broken;
    std::string path = fault.path;
    // Walks every segment before the last dot, so "coverage.limits.limit" descends into coverage,
    // then limits, and leaves "limit" as the key to change.
    for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.')) {
      holder = holder->find(path.substr(0, dot));
      path = path.substr(dot + 1);
    }
    if (fault.replacement.isNull()) {
      std::erase_if(holder->asObject(), [&](const auto& member) { return member.first == path; });
    } else {
      holder->set(path, fault.replacement);
    }
    // Every fault must surface as JsonDecodeError, not as another exception or a partly read
    // document.
    EXPECT_THROW(AgentCLISearchPayload::fromJson(broken), platform::JsonDecodeError) << fault.path;
  }
  // The storage member of a result's source is required, even inside the results array.
  JsonValue withoutSource = everyMember().toJson();
  std::erase_if(withoutSource.find("results")->asArray()[0].find("source")->asObject(),
                [](const auto& member) { return member.first == "storage"; });
  EXPECT_THROW(AgentCLISearchPayload::fromJson(withoutSource), platform::JsonDecodeError);
  // Truncated JSON and a top-level array are both refused by read as decode errors.
  EXPECT_THROW(AgentCLISearchPayload::read("{\"schema\":"), platform::JsonDecodeError);
  EXPECT_THROW(AgentCLISearchPayload::read("[]"), platform::JsonDecodeError);
}

}  // namespace
}  // namespace nimbrook::search
