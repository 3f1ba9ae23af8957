// SPDX-License-Identifier: MIT
#include "support/ComparableAnswers.hpp"

#include <array>
#include <string_view>

namespace nimbrook::testing {

namespace {

// Names are matched exactly, at every level, so a time member spelled or cased any other way stays
// in the answer and can make two runs differ.
constexpr std::array<std::string_view, 5> kRunTimeKeys = {"generatedAt", "generated_at", "observed_at", "observed_from",
                                                          "observed_to"};

// `text` as JSON without its run times, or `text` itself when it is no JSON.
std::string withoutRunTimes(const std::string& text) {
  auto parsed = platform::parseJson(text);
  if (!parsed) {
    return text;
  }
  eraseRunTimes(*parsed);
  const auto written = platform::writeJson(*parsed, platform::kCompactJson);
  // The compact rewrite makes two outputs that differ only in layout compare equal, and it gets
  // one trailing newline; if writing fails, the original text is compared instead.
  return written ? *written + "\n" : text;
}

}  // namespace

// Members are erased at this level before the loop over the rest, so erased members are never
// visited; arrays are walked item by item, and scalars are left as they are.
void eraseRunTimes(platform::JsonValue& value) {
  if (value.isArray()) {
    for (platform::JsonValue& element : value.asArray()) {
      eraseRunTimes(element);
    }
  } else if (value.isObject()) {
    for (const std::string_view key : kRunTimeKeys) {
      value.erase(key);
    }
    for (auto& member : value.asObject()) {
      eraseRunTimes(member.second);
    }
  }
}

std::string comparableAnswer(const CliResult& result) {
  // A timeout wins over a signal, and a signal over the exit code: a run killed by signal 9 reads
  // "signal 9" whatever exitCode holds; a termSignal of 0 or below falls through to "exit N".
  const std::string ending = result.timedOut         ? "timed out"
                             : result.termSignal > 0 ? "signal " + std::to_string(result.termSignal)
                                                     : "exit " + std::to_string(result.exitCode);
  // Only standard output loses its run times; standard error is kept word for word.
  return ending + "\n" + result.err + withoutRunTimes(result.out);
}

std::string commandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    // The separator is skipped while `line` is still empty: {"a","b"} gives "a b", {"", "x"} gives
    // "x", and no arguments give "". Arguments are not quoted.
    line += (line.empty() ? "" : " ") + arg;
  }
  return line;
}

std::string toolCallLine(int id, const ToolCall& call) {
  // `call.tool` is spliced in unescaped and `call.arguments` as raw text, so the name must hold no
  // quote and the arguments must already be JSON; id 3 gives
  // {"jsonrpc":"2.0","id":3,"method":"tools/call",...}.
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + call.tool +
         R"(","arguments":)" + call.arguments + "}}";
}

std::string comparableToolAnswer(const std::string& responseLine) {
  const auto response = platform::parseJson(responseLine);
  const platform::JsonValue* result = response ? response->find("result") : nullptr;
  const platform::JsonValue* content = result != nullptr ? result->find("content") : nullptr;
  const platform::JsonValue* isError = result != nullptr ? result->find("isError") : nullptr;
  // Any line not shaped like a tool result is returned whole: unparsable text, no result, an empty
  // or non-array content, or a missing or non-boolean isError.
  if (content == nullptr || !content->isArray() || content->asArray().empty() || isError == nullptr ||
      !isError->isBool()) {
    return responseLine;
  }
  // Only the first content item is compared; later items are ignored.
  const platform::JsonValue* text = content->asArray()[0].find("text");
  if (text == nullptr || !text->isString()) {
    return responseLine;
  }
  return std::string(isError->asBool() ? "error\n" : "result\n") + withoutRunTimes(text->asString());
}

}  // namespace nimbrook::testing
