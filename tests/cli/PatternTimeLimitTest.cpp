// SPDX-License-Identifier: MIT
#include "support/CliFixture.hpp"
#include "support/DataFolderFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;

// "(a|aa)*c" backtracks through every way of splitting a run of "a" into ones
// and twos before it gives up. On 28 of them one match stays under the time
// limit of a single match, but a hundred of them do not: the limit bounds all
// of a command's matching together, so each command below ends with the
// usage error instead of taking the limit a hundred times over.
constexpr const char* kSlowPattern = "(a|aa)*c";
const std::string kSlowText(28, 'a');
constexpr int kCopies = 100;

constexpr const char* kRuleTimeOut =
    "nimbrook: Pattern '(a|aa)*c' of a matches rule took too long and was stopped. Simplify the pattern.\n";

class PatternTimeLimitTest : public testing::CliFixture {
 protected:
  // kCopies documents whose "note" starts with the slow text (each one
  // different, so that "note" is free text rather than a set of choices).
  void writeSlowNotes() const {
    for (int i = 0; i < kCopies; ++i) {
      const std::string number = std::to_string(i);
      write("n" + number + ".md", "---\nnote: " + kSlowText + " " + number + "\n---\nBody\n");
    }
  }
};

TEST_F(PatternTimeLimitTest, BodyLinesOfOneFileShareOneLimit) {
  // The body matches at once (on its first line), so the file passes and its
  // lines are then searched one by one for the snippet.
  std::string body = "c\n";
  for (int i = 0; i < kCopies; ++i) {
    body += kSlowText + "\n";
  }
  write("slow.md", body);
  testing::expectError(run({"query", "--body-matches", kSlowPattern, "--snippet", "0"}), 2,
                       "Regex '(a|aa)*c' for --body-matches took too long and was stopped. Simplify the pattern.");
}

TEST_F(PatternTimeLimitTest, RulesOverManyDocumentsShareOneLimit) {
  writeSlowNotes();
  const CliResult result = run({"query", "--where", std::string("note matches ") + kSlowPattern});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_EQ(result.err, kRuleTimeOut);
}

TEST_F(PatternTimeLimitTest, SavedViewRulesShareOneLimit) {
  writeSlowNotes();
  testing::writeWorkspaceState(data, root, R"({"schemaVersion": 4, "workspacePath": ")" + root + R"(",
  "savedViews": [{"id": "V-SLOW", "emoji": "S", "name": "Slow",
    "rules": [{"id": "R-1", "fieldID": "note", "operatorID": "matchesRegex",
               "filterValue": {"text": {"_0": "(a|aa)*c"}}}]}]})");
  const CliResult result = run({"view", "results", "Slow"});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_EQ(result.err, kRuleTimeOut);
}

}  // namespace
}  // namespace nimbrook::cli
