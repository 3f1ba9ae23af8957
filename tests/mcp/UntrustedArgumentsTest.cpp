// SPDX-License-Identifier: MIT
// Arguments an agent can write but no file name or count can hold: text with
// a NUL character, and integers at the ends of the 64-bit range.
#include "TestFixture.hpp"
#include "platform/FileStatus.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// One call and the message of the failure it must end in.
struct Refusal {
  std::string tool;
  std::string arguments;
  std::string message;
};

// TearDown removes the launcher variable that the NUL test sets, so tests that run later do not
// see it.
class UntrustedArgumentsTest : public WorkspaceTest {
 protected:
  void TearDown() override { ::unsetenv("NIMBROOK_TEST_LAUNCHER"); }

  // A failure with no message compares as an empty string. The mismatch is then reported with the
  // tool and arguments instead of dereferencing a null pointer.
  void expectRefusals(const std::vector<Refusal>& refusals) {
    for (const Refusal& c : refusals) {
      const JsonValue failure = error(call(c.tool, c.arguments));
      const JsonValue* message = failure.find("message");
      EXPECT_EQ(message != nullptr ? message->asString() : std::string(), c.message) << c.tool << " " << c.arguments;
    }
  }
};

TEST_F(UntrustedArgumentsTest, TextHoldingANulIsRefusedByEveryTool) {
  // Were the text cut at the NUL, each of these would name an existing file
  // or folder (the workspace root for an empty path).
  const std::string launched = dir.join("launched");
  // If the script is ever run, it writes its arguments to `launched`. The final check expects that
  // file never to exist, so no refused call got as far as running it.
  const std::string launcher = dir.writeFile("launcher", "#!/bin/sh\necho \"$@\" > '" + launched + "'\n");
  ::chmod(launcher.c_str(), 0755);
  ::setenv("NIMBROOK_TEST_LAUNCHER", launcher.c_str(), 1);
  // The backslash escape stays literal in the C++ string, so the NUL appears only once the JSON is
  // parsed. Cut at the NUL, this value would name the workspace root.
  const std::string workspace = root + "\\u0000";
  // The units and context batch tools refuse a NUL with their general invalid-request message
  // instead of naming the argument, as filter rules do too.
  const std::string units = "Invalid source unit request / Solicitud de unidades de fuente inv\u00E1lida.";
  const std::string batch = "Invalid context batch request / Solicitud de contexto agrupado inv\u00E1lida.";
  expectRefusals({
      {"nimbrook_comments", R"({"path": "\u0000"})", "Argument 'path' must not contain a NUL character."},
      {"nimbrook_comments", R"({"pending_only": true, "path": "\u0000"})",
       "Argument 'path' must not contain a NUL character."},
      {"nimbrook_comments", R"({"path": "alpha.md\u0000"})", "Argument 'path' must not contain a NUL character."},
      {"nimbrook_link", R"({"path": "alpha.md\u0000"})", "Argument 'path' must not contain a NUL character."},
      {"nimbrook_open", R"({"path": "alpha.md\u0000"})", "Argument 'path' must not contain a NUL character."},
      {"nimbrook_refs", R"({"path": "alpha.md\u0000"})", "Argument 'path' must not contain a NUL character."},
      {"nimbrook_path", R"({"from": "alpha.md\u0000", "to": "beta.md"})",
       "Argument 'from' must not contain a NUL character."},
      {"nimbrook_path", R"({"from": "alpha.md", "to": "beta.md", "edge_types": "link\u0000"})",
       "Argument 'edge_types' must not contain a NUL character."},
      {"nimbrook_brief", R"({"files": ["alpha.md\u0000"]})",
       "Argument 'files' item 1 must not contain a NUL character."},
      {"nimbrook_brief", R"({"view": "Done\u0000"})", "Argument 'view' must not contain a NUL character."},
      {"nimbrook_brief", R"({"filters": [{"field": "status", "operator": "=", "value": "done\u0000"}]})",
       "A filter rule must not contain a NUL character."},
      {"nimbrook_query", R"({"filters": [{"field": "status", "operator": "=", "value": "done\u0000"}]})",
       "A filter rule must not contain a NUL character."},
      {"nimbrook_query", R"({"filters": [{"field": "tags", "operator": "any-of", "value": ["plan\u0000"]}]})",
       "A filter rule must not contain a NUL character."},
      {"nimbrook_query", R"({"filters": [{"field": "status\u0000", "operator": "=", "value": "done"}]})",
       "A filter rule must not contain a NUL character."},
      {"nimbrook_view_results", R"({"view": "Done\u0000"})", "Argument 'view' must not contain a NUL character."},
      {"nimbrook_list_fields", R"({"workspace": ")" + workspace + R"("})",
       "Argument 'workspace' must not contain a NUL character."},
      {"nimbrook_scope", R"({"files": ["alpha.md\u0000"]})",
       "Argument 'files' item 1 must not contain a NUL character."},
      {"nimbrook_search", R"({"query": "plan", "folder": "plans\u0000"})",
       "Argument 'folder' must not contain a NUL character."},
      {"nimbrook_units", R"({"path": "alpha.md", "contains": "Alpha\u0000"})", units},
      {"nimbrook_context_batch", R"({"request": {"ranges": [{"path": "alpha.md"}], "fields": ["status\u0000"]}})",
       batch},
      {"nimbrook_context", R"({"path": "alpha.md\u0000"})", "Argument 'path' must not contain a NUL character."},
      {"nimbrook_context", R"({"path": "alpha.md", "workspace": ")" + workspace + R"("})",
       "Argument 'workspace' must not contain a NUL character."},
  });
  EXPECT_FALSE(platform::pathExists(launched));
}

TEST_F(UntrustedArgumentsTest, IntegersAtTheEndsOfTheRangeAreReadExactlyAndBounded) {
  // The bound 9007199254740992 is 2^53, the edge of the integers a double holds exactly.
  const std::string briefRange = "Argument 'max_chars' must be between -9007199254740992 and 9007199254740992.";
  const std::string batch = "Invalid context batch request / Solicitud de contexto agrupado inv\u00E1lida.";
  // In order: -2^63 and -2^63+1 are out of range, and 2^53+1 as a plain integer is read exactly
  // and refused as out of range. A start_line of 9223372036854774808 plus 1000 lines reaches 2^63,
  // one past the largest int64. The last start_line is refused as a number that has a fraction
  // part.
  expectRefusals({
      {"nimbrook_brief", R"({"files": ["alpha.md"], "max_chars": -9223372036854775808})", briefRange},
      {"nimbrook_brief", R"({"files": ["alpha.md"], "max_chars": -9223372036854775807})", briefRange},
      {"nimbrook_brief", R"({"files": ["alpha.md"], "limit": 9007199254740993})",
       "Argument 'limit' must be between -9007199254740992 and 9007199254740992."},
      // 2^53 + 1 written with a fraction reads as the double 2^53.
      {"nimbrook_brief", R"({"files": ["alpha.md"], "max_chars": 9007199254740993.0})",
       "Argument 'max_chars' must be an integer."},
      {"nimbrook_context_batch",
       R"({"request": {"ranges": [{"path": "alpha.md", "start_line": 9223372036854774808, "lines": 1000}]}})", batch},
      {"nimbrook_context", R"({"path": "alpha.md", "start_line": -9223372036854775807.0})",
       "Argument 'start_line' must be an in-range integer."},
  });
  // Far below zero still means "as little as possible", as zero does.
  const JsonValue answer = payload("nimbrook_brief", R"({"files": ["alpha.md"], "max_chars": -9007199254740992})");
  // The truncation notice quotes the negative bound as it was given instead of clamping it to
  // zero.
  EXPECT_EQ(*answer.find("markdown"),
            JsonValue("\n\n> Agent brief truncated because it exceeded -9007199254740992 characters.\n"));
}

}  // namespace
}  // namespace nimbrook::mcp::testing
