// SPDX-License-Identifier: MIT
#include "search/Request.hpp"

#include "search/QueryPlan.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrook::search {
namespace {

using Arguments = Request::Arguments;

// The tests compare these full bilingual texts, so any change in wording breaks them.
const std::string kNoTerms =
    "Search query has no searchable terms / La b\u00FAsqueda no contiene t\u00E9rminos buscables.";
const std::string kLimit = "--limit must be between 1 and 50 / --limit debe estar entre 1 y 50.";
const std::string kPerFile = "--max-per-file must be between 1 and 5 / --max-per-file debe estar entre 1 y 5.";
const std::string kChars = "--max-chars must be between 1 and 100000 / --max-chars debe estar entre 1 y 100000.";
const std::string kScan =
    "Search scan limits must be positive / Los l\u00EDmites de b\u00FAsqueda deben ser positivos.";
const std::string kFolders = "Use workspace-relative folders / Usa carpetas relativas al espacio de trabajo.";
const std::string kVariants =
    "Provide at most eight searchable variants of 1\u2013512 scalars and 128 unique effective terms / Entrega hasta "
    "ocho variantes buscables de 1\u2013512 escalares y 128 t\u00E9rminos efectivos \u00FAnicos.";

// A valid request, so that each case below makes it invalid in one field.
Arguments base() {
  Arguments arguments;
  arguments.query = "alpha beta";
  return arguments;
}

// Returns "" when make accepts the arguments, which matches no expected message and so fails the
// case. Every refusal must be a usage error with no semantic code.
std::string refusal(const Arguments& arguments) {
  try {
    Request::make(arguments);
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::usage);
    EXPECT_FALSE(error.semanticCode.has_value());
    return error.message;
  }
  return "";
}

// The case order mirrors the order of the checks. Where two fields are bad, only the first failed
// check is reported.
TEST(Request, RefusesOutOfRangeValuesWithTheFirstFailedCheck) {
  const std::vector<std::pair<std::function<void(Arguments&)>, std::string>> cases = {
      {[](Arguments& a) {
         // Variants with real words do not rescue a query that has no terms of its own.
         a.query = " .,;!? ";
         a.variants = {"real words"};
       },
       kNoTerms},
      {[](Arguments& a) { a.limit = 0; }, kLimit},
      {[](Arguments& a) { a.limit = 51; }, kLimit},
      {[](Arguments& a) {
         // The limit is checked before maxPerFile, so a bad limit is reported even when maxPerFile
         // is also bad.
         a.limit = 0;
         a.maxPerFile = 0;
       },
       kLimit},
      {[](Arguments& a) { a.maxPerFile = 0; }, kPerFile},
      {[](Arguments& a) { a.maxPerFile = 6; }, kPerFile},
      {[](Arguments& a) { a.maxChars = 0; }, kChars},
      {[](Arguments& a) { a.maxChars = 100001; }, kChars},
      {[](Arguments& a) { a.maxInputBytes = 0; }, kScan},
      {[](Arguments& a) { a.maxScanFiles = -1; }, kScan},
      {[](Arguments& a) { a.maxScanBytes = 0; }, kScan},
      {[](Arguments& a) { a.variants = {"..."}; }, kVariants},
      {[](Arguments& a) { a.folder = "/"; }, kFolders},
      {[](Arguments& a) { a.folder = ""; }, kFolders},
      {[](Arguments& a) { a.folder = "../x"; }, kFolders},
      {[](Arguments& a) { a.folder = "/abs"; }, kFolders},
      {[](Arguments& a) { a.folder = "a//b"; }, kFolders},
      {[](Arguments& a) { a.folder = "a/./b"; }, kFolders},
      {[](Arguments& a) { a.folder = "a\\b"; }, kFolders},
      {[](Arguments& a) { a.folder = "a\nb"; }, kFolders},
      {[](Arguments& a) { a.excludeFolders = std::vector<std::string>(33, "same"); }, kFolders},
      {[](Arguments& a) {
         // One bad entry refuses the whole exclusion list.
         a.excludeFolders = {"ok", "../up"};
       },
       kFolders},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case starts from a fresh valid request so that earlier edits do not carry over.
    Arguments arguments = base();
    cases[i].first(arguments);
    EXPECT_EQ(refusal(arguments), cases[i].second) << "case " << i;
  }
}

TEST(Request, AcceptsTheBoundsAndNormalisesFolders) {
  Arguments arguments = base();
  arguments.limit = 50;
  arguments.maxPerFile = 5;
  arguments.maxChars = 100000;
  // Scan limits are only required to be positive here, so 2^60 passes.
  arguments.maxScanBytes = int64_t{1} << 60;
  arguments.folder = "notes//";
  // "b/" and "b" merge into one entry. The list comes back sorted, with "." first because '.'
  // (0x2E) sorts before letters.
  arguments.excludeFolders = {"b/", "a", "b", "."};
  const Request request = Request::make(arguments);
  EXPECT_EQ(request.folder, "notes");
  EXPECT_EQ(request.excludeFolders, (std::vector<std::string>{".", "a", "b"}));
  EXPECT_EQ(request.queryTerms, (std::vector<std::string>{"alpha", "beta"}));
  // Without variants no query plan is built.
  EXPECT_FALSE(request.queryPlan.has_value());
  for (const std::string folder : {".", "./"}) {
    Arguments dot = base();
    dot.folder = folder;
    EXPECT_EQ(Request::make(dot).folder, ".");
  }
}

TEST(Request, TwoSpellingsOfOneAccentedFolderStayTwoExclusions) {
  Arguments arguments = base();
  // Folder names are not Unicode-normalised, so the composed and decomposed spellings stay
  // distinct.
  arguments.excludeFolders = {"caf\u00E9", "cafe\u0301"};
  EXPECT_EQ(Request::make(arguments).excludeFolders.size(), 2U);
}

TEST(Request, VariantsRankTheEffectiveTerms) {
  Arguments arguments = base();
  arguments.query = "a b";
  arguments.variants = {"b c"};
  const Request request = Request::make(arguments);
  // Query terms come first, and a variant adds only the terms not yet present, so the repeated "b"
  // appears once.
  EXPECT_EQ(request.queryTerms, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(request.queryPlan.has_value());
}

TEST(QueryPlan, RetainsVariantsAndRecordsDuplicates) {
  // "A B" and "a, b" fold to the original's terms and are recorded as duplicates by input index.
  // "b a" is kept because its order differs. Kept variants are named by their input index.
  const QueryPlan plan("a b", {"x", "A B", "b a", "a, b", "y x z"});
  ASSERT_EQ(plan.variants.size(), 4U);
  EXPECT_EQ(plan.variants[1].id, "variant:0");
  EXPECT_EQ(plan.variants[2].id, "variant:2");
  EXPECT_EQ(plan.variants[3].id, "variant:4");
  EXPECT_EQ(plan.duplicates, (std::vector<QueryPlan::Duplicate>{{1, "original"}, {3, "original"}}));
  EXPECT_EQ(plan.effectiveTerms, (std::vector<std::string>{"a", "b", "x", "y", "z"}));
  // Results follow variant order, and a variant none of whose terms matched, like "x", is left
  // out.
  const auto matches = plan.matches({"z", "a"});
  // A term shared by several variants is reported under each of them.
  EXPECT_EQ(matches, (std::vector<QueryPlan::Match>{{"original", {"a"}}, {"variant:2", {"a"}}, {"variant:4", {"z"}}}));
}

// Builds count distinct terms t<from>…t<from+count−1>, each followed by a space.
std::string numbered(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) {
    text += "t" + std::to_string(i) + " ";
  }
  return text;
}

TEST(QueryPlan, BoundsOnVariantsScalarsAndTerms) {
  // True only for a CommandError with the variants message. Any other exception escapes the
  // lambda.
  const auto refused = [](const std::string& query, const std::vector<std::string>& variants) {
    try {
      QueryPlan plan(query, variants);
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.message, kVariants);
      return true;
    }
    return false;
  };
  // A plan needs at least one variant.
  EXPECT_TRUE(refused("q", {}));
  EXPECT_TRUE(refused("q", std::vector<std::string>(9, "v")));
  EXPECT_FALSE(refused("q", std::vector<std::string>(8, "v")));
  // 512 scalars pass and 513 fail: the limit counts the raw text including spaces, not terms.
  EXPECT_FALSE(refused("q", {"x" + std::string(511, ' ')}));
  EXPECT_TRUE(refused("q", {"x" + std::string(512, ' ')}));
  EXPECT_TRUE(refused("q", {""}));
  // A variant must have at least one searchable term of its own.
  EXPECT_TRUE(refused("q", {"-- !!"}));
  // The 64 query terms plus 64 new variant terms make 128 unique terms, which is the most allowed.
  // 129 fails whether the extra term comes from a variant or the query alone.
  EXPECT_FALSE(refused(numbered(0, 64), {numbered(64, 64)}));
  EXPECT_TRUE(refused(numbered(0, 64), {numbered(64, 65)}));
  EXPECT_TRUE(refused(numbered(0, 129), {"t0"}));
}

}  // namespace
}  // namespace nimbrook::search
