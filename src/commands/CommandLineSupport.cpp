// SPDX-License-Identifier: MIT
#include "commands/CommandLineSupport.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <charconv>
#include <iostream>

namespace nimbrook::commands {

namespace {

// A value that does not read throws `CLI::ValidationError`, which the parser reports as a rejected
// command line rather than a command error.
int64_t parseOrReject(const std::string& name, const std::string& text) {
  if (const auto value = parseBase10Integer(text)) {
    return *value;
  }
  throw CLI::ValidationError(name, "The value '" + text + "' is not a valid integer.");
}

}  // namespace

std::optional<int64_t> parseBase10Integer(std::string_view text) {
  // std::from_chars accepts a leading "-" but not "+"; it never guesses a base.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  // A lone "+" is empty after stripping and is refused here, as are "" and "-", before
  // `from_chars` runs.
  if (text.empty() || text == "-") {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // An out-of-range value sets an error, and trailing text such as "12abc" or "1e3" stops the
  // parse early, leaving `end` short of the text. Both cases give nothing.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string terminalSafeText(std::string_view text) {
  // These three bytes are the UTF-8 encoding of U+FFFD.
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Single-byte controls are replaced one for one; for example, ESC (0x1B) becomes one U+FFFD,
    // while TAB and LF are kept.
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
      safe += kReplacement;
    } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      safe += kReplacement;
      ++at;
    } else {
      safe += text[at];
    }
  }
  return safe;
}

void writeStandardOutput(std::string_view text, bool json) {
  // Document text is printed raw; a hostile file must not drive the user's terminal.
  if (!json && ::isatty(STDOUT_FILENO) == 1) {
    std::cout << terminalSafeText(text);
  } else {
    std::cout << text;
  }
  std::cout.flush();
}

void writeStandardError(std::string_view text) {
  if (::isatty(STDERR_FILENO) == 1) {
    std::cerr << terminalSafeText(text);
  } else {
    std::cerr << text;
  }
  std::cerr.flush();
}

CLI::Option* addIntegerOption(CLI::App& command, const std::string& name, std::optional<int64_t>& target,
                              const std::string& help) {
  // The lambda runs during parsing and assigns through the captured reference, so the optional is
  // engaged only when the option appears. `target` must outlive the parse.
  return command.add_option_function<std::string>(
      name, [&target, name](const std::string& text) { target = parseOrReject(name, text); }, help);
}

CLI::Option* addIntegerOption(CLI::App& command, const std::string& name, int64_t& target, const std::string& help) {
  return command.add_option_function<std::string>(
      name, [&target, name](const std::string& text) { target = parseOrReject(name, text); }, help);
}

CLI::Option* addRepeatableOption(CLI::App& command, const std::string& name, std::vector<std::string>& target,
                                 const std::string& help) {
  // `expected(1)` with `allow_extra_args(false)` makes each occurrence take one word only.
  // `TakeAll` overrides the root's `TakeLast` default so that repeats accumulate.
  return command.add_option(name, target, help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace nimbrook::commands
