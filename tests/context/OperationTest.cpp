// SPDX-License-Identifier: MIT
// The figures a failed context read names: a retry with the named budget or
// limit must get an answer, and one less must not.
#include "context/Operation.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::context {
namespace {

using Mode = RelationMode;
using Format = OutputFormat;

std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += piece;
  }
  return text;
}

class OperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.makeDir("w");
    dir.writeFile("w/short.md", "---\ndue: 2026-01-05\n---\n# Short\nSee [[wide]] and [long](long.md).\n");
    // Letters of several scalars each, double-width letters and a flag.
    dir.writeFile("w/wide.md", repeated("e\u0301\u0323 \u6F22\u5B57 \U0001F1EB\U0001F1F7 ", 60) + "\n" +
                                   repeated("\u00FC", 300) + "\n[[short]]\n");
    // One line longer than the budgets tried: its page is cut by the budget.
    dir.writeFile("w/long.md", "---\nparent: short.md\n---\n" + repeated("word ", 900) + "\nsecond\n");
    // One line, cut by a small budget; whole, it needs no continuation and
    // fits a budget far below what its cuts need.
    dir.writeFile("w/mid.md", repeated("word ", 120) + "\n");
    dir.writeFile("w/target.md", "# Target\n");
    dir.writeFile("w/in/one.md", "[[target]]\n");
    dir.writeFile("w/in/two.md", "[t](../target.md)\n");
    dir.writeFile("w/three.md", "---\nparent: target.md\n---\n[[target]]\n");
  }

  struct Read {
    const char* path;
    Mode relations;
    int64_t lines;
    std::vector<std::string> dateFields;
    int64_t relationLimit = 20;
    /// Read the relations page after the first one (a page without text).
    bool continueRelations = false;
  };

  struct Presentation {
    const char* name;
    bool compact;
    Format format;
  };

  Request request(const Read& read, int64_t maxChars, std::optional<std::string> relationsCursor = std::nullopt) const {
    Request::Fields fields;
    fields.path = read.path;
    fields.relations = read.relations;
    fields.lines = read.lines;
    fields.relationLimit = read.relations == Mode::none ? 0 : read.relationLimit;
    fields.dateFields = read.dateFields;
    fields.maxChars = maxChars;
    fields.relationsCursor = std::move(relationsCursor);
    return Request::make(fields);
  }

  Operation::Run run(Format format) const {
    Operation::Run run;
    run.workspaceRoot = root;
    run.noCache = true;
    run.format = format;
    return run;
  }

  /// The read at `maxChars`: no value when it is answered within the budget,
  /// the named figure when it fails with `budget_too_small`.
  std::optional<int64_t> neededAt(const Read& read, const Presentation& presentation, int64_t maxChars) const {
    std::optional<std::string> cursor;
    if (read.continueRelations) {
      const FittedOutput first = Operation::execute(request(read, 100000), run(Format::json));
      EXPECT_TRUE(first.result.coverage.relationsNext) << read.path;
      cursor = first.result.coverage.relationsNext ? std::optional(first.result.coverage.relationsNext->cursor)
                                                   : std::nullopt;
    }
    try {
      const Request budgeted = request(read, maxChars, cursor);
      const int64_t measured = presentation.compact
                                   ? Operation::executeCompact(budgeted, run(presentation.format)).measuredCharacters
                                   : Operation::execute(budgeted, run(presentation.format)).measuredCharacters;
      EXPECT_LE(measured, maxChars);
      return std::nullopt;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), ErrorCode::budgetTooSmall) << error.message();
      if (!error.requiredLimits() || error.requiredLimits()->count("max_chars") == 0) {
        ADD_FAILURE() << "no figure: " << error.action();
        return 0;
      }
      const int64_t needed = error.requiredLimits()->at("max_chars");
      const std::string named = "at least " + std::to_string(needed);
      const std::size_t at = error.action().find(named);
      EXPECT_TRUE(at != std::string::npos &&
                  !std::isdigit(static_cast<unsigned char>(error.action()[at + named.size()])))
          << error.action();
      return needed;
    }
  }

  testing::TempDir dir;
  std::string root;
};

// Every presentation names the least budget that is answered: the figure
// works and one less does not. The budget is printed in the answer (a
// figure with more digits makes it longer), a page cut by the budget grows
// with it, and a page may fit whole where its shortest cut, which carries a
// continuation, does not.
TEST_F(OperationTest, BudgetFiguresAreTheLeastThatIsAnswered) {
  const std::vector<Read> reads{
      {"short.md", Mode::none, 40, {}},
      {"short.md", Mode::both, 40, {"due", "missing"}},
      {"wide.md", Mode::none, 1, {}},
      {"wide.md", Mode::outgoing, 3, {}},
      {"long.md", Mode::outgoing, 1, {}},
      {"long.md", Mode::none, 2, {}},
      {"mid.md", Mode::none, 40, {}},
      {"target.md", Mode::incoming, 40, {}, 2},
      {"target.md", Mode::incoming, 40, {}, 1, true},
      {"gone.md", Mode::none, 40, {}},
  };
  const std::vector<Presentation> presentations{
      {"full json", false, Format::json},   {"full markdown", false, Format::markdown},   {"mcp", false, Format::mcp},
      {"compact json", true, Format::json}, {"compact markdown", true, Format::markdown},
  };
  for (const Read& read : reads) {
    for (const Presentation& presentation : presentations) {
      for (const int64_t budget : {int64_t{50}, int64_t{1500}}) {
        SCOPED_TRACE(std::string(read.path) + " " + std::string(rawValue(read.relations)) + " " + presentation.name +
                     " at " + std::to_string(budget));
        const std::optional<int64_t> needed = neededAt(read, presentation, budget);
        if (!needed) {
          continue;
        }
        ASSERT_GT(*needed, budget);
        EXPECT_EQ(neededAt(read, presentation, *needed), std::nullopt);
        if (*needed - 1 > budget) {
          EXPECT_TRUE(neededAt(read, presentation, *needed - 1).has_value());
        }
      }
    }
  }
}

// A source larger than max_input_bytes names its own size: one byte more
// than the limit would only be refused again. A source beyond the cap names
// no limit at all.
TEST_F(OperationTest, InputLimitNamesTheSourceSize) {
  constexpr int64_t kCap = 8388608;
  dir.writeFile("w/fifty.md", std::string(49, 'x') + "\n");
  dir.writeFile("w/cap.md", std::string(kCap - 1, 'x') + "\n");
  dir.writeFile("w/over.md", std::string(kCap, 'x') + "\n");
  const struct {
    const char* path;
    int64_t maxInputBytes;
    std::optional<int64_t> needed;
  } cases[] = {
      {"fifty.md", 10, 50},
      {"fifty.md", 49, 50},
      {"cap.md", 262144, kCap},
      {"over.md", 262144, std::nullopt},
      {"over.md", kCap, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.maxInputBytes));
    Request::Fields fields;
    fields.path = c.path;
    fields.relations = Mode::none;
    fields.maxInputBytes = c.maxInputBytes;
    try {
      Operation::execute(Request::make(fields), run(Format::json));
      ADD_FAILURE() << "read beyond max_input_bytes";
      continue;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), ErrorCode::inputLimit);
      EXPECT_EQ(error.message(), "The source exceeds max_input_bytes.");
      if (!c.needed) {
        EXPECT_EQ(error.action(), "The source exceeds the supported max_input_bytes limit.");
        EXPECT_FALSE(error.requiredLimits());
        continue;
      }
      EXPECT_EQ(error.action(), "Increase max_input_bytes to at least " + std::to_string(*c.needed) + ", then retry.");
      EXPECT_EQ(error.requiredLimits(), (RequiredLimits{{"max_input_bytes", *c.needed}}));
    }
    fields.maxInputBytes = *c.needed;
    EXPECT_NO_THROW(Operation::execute(Request::make(fields), run(Format::json)));
  }
}

// A root that cannot be opened is an unavailable workspace, and the cache
// file of the run is left as it was.
TEST_F(OperationTest, UnopenableRootIsAnUnavailableWorkspace) {
  const std::string cache = dir.writeFile("cache.json", "kept");
  const std::string file = dir.writeFile("plain", "not a folder");
  for (const std::string& workspace : {dir.join("gone"), file}) {
    SCOPED_TRACE(workspace);
    Operation::Run settings = run(Format::json);
    settings.workspaceRoot = workspace;
    settings.noCache = false;
    settings.cacheURL = cache;
    try {
      Operation::execute(request({"short.md", Mode::incoming, 40, {}}, 12000), settings);
      ADD_FAILURE() << "read from an unavailable workspace";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), ErrorCode::workspaceNotResolved);
      EXPECT_EQ(error.message(), "The selected workspace is unavailable.");
      EXPECT_EQ(error.action(), "Select a registered workspace and retry.");
      EXPECT_FALSE(error.requiredLimits());
    }
    std::ifstream in(cache, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  }
}

// A listing that stops before any path was scanned names the limit that
// lets it go on, or, at the cap, asks for a narrower workspace.
TEST_F(OperationTest, ListingLimitBeforeAnyPathIsScanned) {
  testing::TempDir two;
  two.writeFile("a.md", "[[b]]\n");
  two.writeFile("b.md", "[[a]]\n");
  testing::TempDir crowded;
  crowded.writeFile("a.md", "# A\n");
  for (int i = 0; i < 20000; ++i) {
    const std::string name = crowded.join("n" + std::to_string(i) + ".txt");
    const int descriptor = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0) << name;
    ::close(descriptor);
  }
  const std::string message = "The workspace listing exceeded max_scan_files before any path could be scanned.";
  const struct {
    const testing::TempDir* workspace;
    int64_t maxScanFiles;
    std::optional<int64_t> needed;
    const char* action;
  } cases[] = {
      {&two, 1, 2, "Increase max_scan_files to at least 2, then retry without a cursor."},
      {&crowded, 20000, std::nullopt,
       "Narrow the workspace scope; max_scan_files is already at its supported maximum."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxScanFiles);
    Request::Fields fields;
    fields.path = "a.md";
    fields.relations = Mode::incoming;
    fields.maxScanFiles = c.maxScanFiles;
    Operation::Run settings = run(Format::json);
    settings.workspaceRoot = c.workspace->path();
    try {
      Operation::execute(Request::make(fields), settings);
      ADD_FAILURE() << "a listing beyond max_scan_files";
      continue;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), ErrorCode::scanBudgetInsufficient);
      EXPECT_EQ(error.message(), message);
      EXPECT_EQ(error.action(), c.action);
      if (!c.needed) {
        EXPECT_FALSE(error.requiredLimits());
        continue;
      }
      EXPECT_EQ(error.requiredLimits(), (RequiredLimits{{"max_scan_files", *c.needed}}));
    }
    fields.maxScanFiles = *c.needed;
    const FittedOutput retried = Operation::execute(Request::make(fields), settings);
    EXPECT_EQ(retried.result.relations.size(), 1U);
  }
}

}  // namespace
}  // namespace nimbrook::context
