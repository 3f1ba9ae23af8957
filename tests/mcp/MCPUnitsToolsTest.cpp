// SPDX-License-Identifier: MIT
#include "MCPTestFixture.hpp"

#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// Checks that the units tool returns the same document the units command prints, and that each
// refusal carries its semantic code and exit code. SetUp writes log.md with two second-level
// sections and a line holding an accented word, giving the contains filter CAFE accented text to
// work on.
class MCPUnitsToolsTest : public MCPWorkspaceTest {
 protected:
  void SetUp() override {
    MCPWorkspaceTest::SetUp();
    write("log.md", "# Log\n## A\nfirst caf\u00E9\n## B\nsecond\n", kOlder);
  }
};

// The tool and the command give the same document.
TEST_F(MCPUnitsToolsTest, UnitsEqualTheCommand) {
  const auto printed = cli().run({"units", "log.md", "--contains", "CAFE", "--max-units", "1"});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  ASSERT_FALSE(printed.out.empty());
  // The printed output ends in a newline, and parsing it must still equal the tool's
  // structuredContent.
  EXPECT_EQ(printed.out.back(), '\n');
  const JsonValue result = call("nimbrook_units", R"({"path": "log.md", "contains": "CAFE", "max_units": 1})");
  EXPECT_EQ(*result.find("structuredContent"), parsed(printed.out));
}

TEST_F(MCPUnitsToolsTest, UnitsFailuresCarryTheirCodes) {
  struct Case {
    std::string arguments;
    std::string code;
    int64_t exitCode;
  };
  // Exit code 2 covers bad arguments, a missing file and output over max_chars, while a workspace
  // that cannot be resolved gives 3. A missing path, the string "2" and level 7 are all refused
  // for heading_level.
  const std::vector<Case> cases = {
      {R"({"path": "log.md", "lines": 3})", "usage_error", 2},
      {R"({"heading_level": 2})", "usage_error", 2},
      {R"({"path": "log.md", "heading_level": "2"})", "usage_error", 2},
      {R"({"path": "log.md", "heading_level": 7})", "usage_error", 2},
      {R"({"path": "log.md", "after_date": "2024-01-01"})", "usage_error", 2},
      {R"({"path": "missing.md"})", "unit_source_unavailable", 2},
      {R"({"path": "log.md", "max_chars": 20})", "unit_output_limit", 2},
      {R"({"path": "log.md", "workspace": "/nowhere"})", "workspace_not_resolved", 3},
  };
  for (const Case& c : cases) {
    const JsonValue failure = error(call("nimbrook_units", c.arguments));
    // The arguments text is printed with each mismatch so that a failing case names itself.
    EXPECT_EQ(*failure.find("code"), JsonValue(c.code)) << c.arguments;
    EXPECT_EQ(*failure.find("exitCode"), JsonValue(c.exitCode)) << c.arguments;
  }
}

}  // namespace
}  // namespace nimbrook::mcp::testing
