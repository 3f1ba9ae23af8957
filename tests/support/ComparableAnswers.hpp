// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "support/CliRunner.hpp"

#include <string>
#include <vector>

namespace nimbrook::testing {

/// Erases, at every level of `value`, the members that say when an answer
/// was made ("generatedAt", "generated_at", "observed_at", "observed_from",
/// "observed_to"): two answers to one question over the same files may differ
/// in these and nothing else.
void eraseRunTimes(platform::JsonValue& value);

/// What a run answered, as text to compare with another run of the same
/// command: how it ended, its standard error, and its standard output, which,
/// when it is JSON, is written again without its run times.
std::string comparableAnswer(const CliResult& result);

/// `args` joined by spaces, to name a command in a failure message.
std::string commandLine(const std::vector<std::string>& args);

/// One call of an MCP tool: its name and its arguments (a JSON object's text).
struct ToolCall {
  std::string tool;
  std::string arguments;
};

/// The JSON-RPC line of request `id` making `call`.
std::string toolCallLine(int id, const ToolCall& call);

/// What an MCP response line answered, as text to compare with another
/// server's answer to the same call: whether it is an error, and its text item
/// without run times. A line that is no tool call result is given as it stands.
std::string comparableToolAnswer(const std::string& responseLine);

}  // namespace nimbrook::testing
