// SPDX-License-Identifier: MIT
#include "commands/CommandLineSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::commands {
namespace {

// The UTF-8 encoding of U+FFFD, the Unicode replacement character.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The test checks that C0 controls other than TAB and LF, DEL, and two-byte encoded C1 controls
// (U+0080 to U+009F) are each replaced by one replacement character. Only the ESC byte of an
// escape sequence is replaced, so the rest stays visible as plain text. Bytes that do not form
// valid UTF-8 are copied unchanged.
TEST(CommandLineSupport, TerminalSafeTextReplacesOnlyTerminalControls) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  const std::string r = kReplacement;
  const Case cases[] = {
      {"plain text", "Plan: ship it", "Plan: ship it"},
      {"empty", "", ""},
      {"TAB and LF kept", "a\tb\nc\n", "a\tb\nc\n"},
      {"ESC of a CSI sequence", "\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
      {"OSC title set ended by BEL", "\x1b]0;owned\x07", r + "]0;owned" + r},
      {"CR", "ok\rfake", "ok" + r + "fake"},
      {"NUL", std::string("a\0b", 3), "a" + r + "b"},
      {"unit separator",
       "a\x1f"
       "b",
       "a" + r + "b"},
      {"DEL",
       "a\x7f"
       "b",
       "a" + r + "b"},
      {"C1 CSI as UTF-8",
       "a\xC2\x9B"
       "2J",
       "a" + r + "2J"},
      {"first and last C1", "\xC2\x80\xC2\x9F", r + r},
      {"NBSP after the C1 range kept",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"e acute kept", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"emoji kept", "\xF0\x9F\x9A\x80 launch", "\xF0\x9F\x9A\x80 launch"},
      {"lone continuation byte left alone",
       "a\x9B"
       "b",
       "a\x9B"
       "b"},
      {"truncated lead byte at the end left alone", "a\xC2", "a\xC2"},
      {"overlong and stray bytes left alone", "\xC0\xAF\xFF", "\xC0\xAF\xFF"},
  };
  for (const Case& c : cases) {
    // The label identifies which case failed.
    EXPECT_EQ(c.expected, terminalSafeText(c.text)) << c.label;
  }
}

}  // namespace
}  // namespace nimbrook::commands
