// SPDX-License-Identifier: MIT
#include "platform/Json.hpp"
#include "support/CliFixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

class FieldsCommandTest : public testing::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    write("a.md", "---\nstatus: done\ndue: 2026-01-05\nrank: 1\n---\nBody #inline\n");
    write("b.md", "---\nstatus: doing\ndue: soon\nrank: 2\n---\nBody #inline #other\n");
    write("c.md", "---\nstatus: done\ndue: 2026-02-01\n---\n");
  }

  // Prepends the command name. `cwd` and `cache` pass straight through to the fixture.
  CliResult run(std::vector<std::string> args, const std::string& cwd = "", bool cache = false) const {
    args.insert(args.begin(), "fields");
    return CliFixture::run(args, cwd, cache);
  }

  // Pads to `width`, but a value already at or past `width` gets exactly two spaces.
  // `cell("FIELD", 24)` adds 19 spaces; `cell("inline-hashtags", 24)` adds 9; a 24-character value
  // adds 2.
  static std::string cell(std::string value, std::size_t width) {
    value.append(value.size() < width ? width - value.size() : 2, ' ');
    return value;
  }
};

TEST_F(FieldsCommandTest, TableListsEveryFieldWithTypeCountAndTopValues) {
  const CliResult result = run({});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // `rfind` from position 0 tests only for a prefix, so this checks that the header is the first
  // line.
  EXPECT_EQ(result.out.rfind(cell("FIELD", 24) + cell("TYPE", 12) + cell("DOCS", 6) + "TOP VALUES\n", 0), 0u)
      << result.out;
  // Top values are listed by count: done (2) before doing (1).
  EXPECT_NE(result.out.find("\n" + cell("status", 24) + cell("text", 12) + cell("3", 6) + "done, doing\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n" + cell("rank", 24) + cell("number", 12) + cell("2", 6) + "1, 2\n"), std::string::npos)
      << result.out;
  // The hashtags come last.
  const std::string last = cell("inline-hashtags", 24) + cell("tag", 12) + cell("2", 6) + "inline, other\n";
  // Guards the `substr` below: with a shorter output the subtraction would wrap and `substr` would
  // throw.
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last) << result.out;
}

TEST_F(FieldsCommandTest, JsonAndOtherFormats) {
  CliResult result = run({"--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto parsed = platform::parseJson(result.out);
  ASSERT_TRUE(parsed.hasValue()) << result.out;
  EXPECT_EQ(parsed->find("schema")->asString(), "nimbrook.cli/v1");
  bool sawStatus = false;
  for (const platform::JsonValue& entry : parsed->find("fields")->asArray()) {
    if (entry.find("id")->asString() == "status") {
      sawStatus = true;
      // The compact writer is expected to emit keys in this exact order, with `topValues` sorted
      // by count.
      EXPECT_EQ(platform::writeJson(entry, platform::kCompactJson).value(),
                R"({"docCount":3,"id":"status","topValues":[{"count":2,"value":"done"},{"count":1,"value":"doing"}],)"
                R"("type":"text","typeAmbiguous":false})");
    }
  }
  EXPECT_TRUE(sawStatus);

  result = run({"--format", "paths"});
  EXPECT_NE(result.out.find("\nstatus\n"), std::string::npos) << result.out;
  result = run({"--format", "md"});
  EXPECT_NE(result.out.find("- **status** (`text`, 3 docs)\n  - top values: done(2), doing(1)\n"), std::string::npos)
      << result.out;
}

TEST_F(FieldsCommandTest, ExplainNamesTheOutliers) {
  // Two `due` values read as dates and one as text. The text row names its outlier as file=value.
  CliResult result = run({"--explain", "due"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(cell("date", 12) + cell("2", 8) + "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(cell("text", 12) + cell("1", 8) + "b.md=soon\n"), std::string::npos) << result.out;

  // With paths format only the outlier files are printed, here just b.md.
  result = run({"--format", "paths", "--explain", "due"});
  EXPECT_EQ(result.out, "b.md\n");

  // A misspelt field exits 4, suggests the closest known field on stderr, and with json format
  // also writes an error object to stdout.
  result = run({"--explain", "stauts", "--format", "json"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err.rfind("nimbrook: Unknown field 'stauts' in this workspace. Known fields include: status", 0), 0u)
      << result.err;
  EXPECT_NE(result.out.find("\"code\" : \"not_found_or_invalid\""), std::string::npos) << result.out;

  result = run({"--explain", ""});
  EXPECT_EQ(result.exitCode, 4);
}

TEST_F(FieldsCommandTest, RefusalsAndTheCacheSwitch) {
  // Format names are case-sensitive: "JSON" is refused with exit 2.
  CliResult result = run({"--format", "JSON"});
  testing::expectError(result, 2, "Unknown format 'JSON'. Valid formats: table, paths, json, md.");

  // `home` lies outside any registered workspace.
  result = run({}, home);
  EXPECT_EQ(result.exitCode, 3);

  // Baseline taken without the cache. The `--no-cache` run must come before the cached run,
  // because afterwards cli-cache would exist no matter what `--no-cache` did.
  const std::string uncached = run({"--format", "json"}).out;
  struct stat info {};
  result = run({"--format", "json", "--no-cache"}, "", /*cache=*/true);
  EXPECT_EQ(result.out, uncached);
  EXPECT_NE(::stat((data + "/cli-cache").c_str(), &info), 0) << "--no-cache wrote the parse cache";

  result = run({"--format", "json"}, "", /*cache=*/true);
  EXPECT_EQ(result.out, uncached);
  EXPECT_EQ(::stat((data + "/cli-cache").c_str(), &info), 0) << "the parse cache was not written";
}

}  // namespace
}  // namespace nimbrook::cli
