// SPDX-License-Identifier: MIT
#include "commands/LinkCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "operations/DeepLinkOperation.hpp"
#include "platform/Json.hpp"
#include "records/CommandRecords.hpp"
#include "state/CommandError.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>

namespace nimbrook::commands {

namespace {

// The accepted `--format` values, compared exactly with no case folding, so "JSON" or "OSC8" fail
// with a usage error.
constexpr std::array<std::string_view, 4> kLinkFormats = {"osc8", "url", "md", "json"};

}  // namespace

// The options live in a shared pointer that the callback captures by value. CLI11 writes parsed
// values into its fields during parsing, and they are still alive when the callback runs after
// this function has returned.
void registerLinkCommand(CLI::App& root) {
  auto options = std::make_shared<LinkOptions>();
  CLI::App* command = root.add_subcommand("link", "Print a Nimbrook deep link for a file without launching the app.");
  command->add_option("path", options->path, "Workspace-relative (or absolute) Markdown file path.")->required();
  addIntegerOption(*command, "--line", options->line, "One-based line for the cursor.");
  addIntegerOption(*command, "--column", options->column, "Zero-based column for the cursor.");
  command->add_option("--label", options->label, "Override the derived label.");
  command->add_option("--format", options->format, "Output format: osc8 (default), url, md, or json.");
  command->add_option("--workspace", options->workspace,
                      "Workspace root path (default: resolve from the current directory).");
  // Whether errors come out as JSON is decided by an exact match on "json", before `runLink`
  // checks the format. An unknown format therefore gets its usage error as plain text.
  command->callback([options] { Runtime::run(options->format == "json", [options] { runLink(*options); }); });
}

void runLink(const LinkOptions& options) {
  // The format is checked before `deepLink` runs, so an unknown format fails with usage (2) even
  // when the path or workspace is also bad.
  if (std::find(kLinkFormats.begin(), kLinkFormats.end(), options.format) == kLinkFormats.end()) {
    throw state::CommandError(state::ExitCode::usage,
                              "Unknown link format '" + options.format + "'. Valid: osc8, url, md, json.");
  }
  // `options.workspace` goes in first, matching the argument order that `runOpen` uses for the
  // same operation.
  const operations::NimbrookLinkOutput link =
      operations::deepLink({options.workspace, options.path, options.line, options.column, options.label});
  // Of the four outputs, only json and osc8 are written with the second argument set to true. url
  // and md pass false.
  if (options.format == "json") {
    const platform::JsonValue record(platform::JsonValue::Object{
        {"url", link.raw}, {"markdown", link.markdown}, {"osc8", link.osc8}, {"plainLabel", link.plainLabel}});
    // The record is encoded to one string and ends with a newline like the other forms.
    writeStandardOutput(records::encodeToString(record) + '\n', true);
  } else if (options.format == "url") {
    writeStandardOutput(link.raw + '\n', false);
  } else if (options.format == "md") {
    writeStandardOutput(link.markdown + '\n', false);
  } else {
    // The hyperlink's escape sequences are the point of this form; the label
    // in it has no control characters left and the URL is percent-encoded,
    // so it is written as it stands, on a terminal too.
    writeStandardOutput(link.osc8 + '\n', true);
  }
}

}  // namespace nimbrook::commands
