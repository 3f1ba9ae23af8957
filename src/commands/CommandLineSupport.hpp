// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

/// Small pieces of our layer over the argument parser that every command
/// declaring options may need.
namespace nimbrook::commands {

/// `text` as a base-10 integer: an optional "+" or "-" and one or more ASCII
/// digits ("010" is ten, never octal); nothing for anything else (spaces,
/// "0x10", "1e3", an empty text) or a value outside int64.
std::optional<int64_t> parseBase10Integer(std::string_view text);

/// Declares the integer option (or positional, when `name` has no dashes)
/// `name` on `command`, read with `parseBase10Integer`. A value that does not
/// read is rejected by the parser (exit 64). `target` must outlive parsing.
CLI::Option* addIntegerOption(CLI::App& command, const std::string& name, std::optional<int64_t>& target,
                              const std::string& help);

/// The same, for an option with a default value already in `target`.
CLI::Option* addIntegerOption(CLI::App& command, const std::string& name, int64_t& target, const std::string& help);

/// `text` with every terminal control replaced by U+FFFD: C0 controls except
/// TAB and LF, DEL, and C1 controls (the UTF-8 sequences C2 80 to C2 9F).
/// Every other byte is kept, valid multi-byte UTF-8 and invalid bytes alike.
std::string terminalSafeText(std::string_view text);

/// Writes a command's answer `text` (newlines included) on standard output
/// and flushes it. Only when standard output is a terminal and the answer is
/// not JSON (`json` false) is it written as `terminalSafeText(text)`; pipes
/// and files get the bytes unchanged.
void writeStandardOutput(std::string_view text, bool json);

/// Writes a message `text` (newlines included) on standard error and flushes
/// it: as `terminalSafeText(text)` when standard error is a terminal, since
/// messages quote names and keys taken from documents; pipes and files get
/// the bytes unchanged.
void writeStandardError(std::string_view text);

/// The help texts of the scan budgets, one per option.
struct ScanBudgetHelp {
  std::string maxChars;
  std::string maxInputBytes;
  std::string maxScanFiles;
  std::string maxScanBytes;
};

/// Declares the scan budgets that search and context read alike, in this
/// order: `--max-chars` (characters of the answer), `--max-input-bytes`
/// (bytes read from one file), `--max-scan-files` (entries inspected) and
/// `--max-scan-bytes` (bytes read across the scan), bound to the members
/// `maxChars`, `maxInputBytes`, `maxScanFiles` and `maxScanBytes` of
/// `budgets` (each `int64_t` with its default, or `std::optional<int64_t>`).
template <typename Budgets>
void addScanBudgetOptions(CLI::App& command, Budgets& budgets, const ScanBudgetHelp& help);

/// Declares a repeatable text option: each occurrence takes exactly one
/// value, so a stray word after it is a parse error (exit 64), never a second
/// value. `target` collects the values in command-line order.
CLI::Option* addRepeatableOption(CLI::App& command, const std::string& name, std::vector<std::string>& target,
                                 const std::string& help);

// Inline implementations

template <typename Budgets>
void addScanBudgetOptions(CLI::App& command, Budgets& budgets, const ScanBudgetHelp& help) {
  addIntegerOption(command, "--max-chars", budgets.maxChars, help.maxChars);
  addIntegerOption(command, "--max-input-bytes", budgets.maxInputBytes, help.maxInputBytes);
  addIntegerOption(command, "--max-scan-files", budgets.maxScanFiles, help.maxScanFiles);
  addIntegerOption(command, "--max-scan-bytes", budgets.maxScanBytes, help.maxScanBytes);
}

}  // namespace nimbrook::commands
