// SPDX-License-Identifier: MIT
#include "commands/BriefCommand.hpp"

#include "brief/BriefOperation.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "commands/VerbGuard.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Paths.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceAccess.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace {

using state::CommandError;
using state::ExitCode;

// Each refusal throws a `CommandError` with `ExitCode::usage`; the header documents this as status
// 2, shared by the argument checks and a failed `--out` write.
[[noreturn]] void refuse(const std::string& message) {
  throw CommandError(ExitCode::usage, message);
}

}  // namespace

// The options live in a shared pointer because the parser writes into its fields during parsing
// and the callback reads them later. Both the bindings below and the callback's captured copy keep
// the same object alive after this function returns.
void registerBriefCommand(CLI::App& root) {
  auto options = std::make_shared<BriefOptions>();
  CLI::App* command = root.add_subcommand("brief", "Render an Agent Brief (Markdown) for a view, query, or file list.");
  command->footer("Run `nimbrook query --help` to see the full operator list for --query rules.");
  // The hidden positional catches a stray word after `brief`. `runBrief` can then refuse it with
  // its own message instead of the parser rejecting the command line.
  command->add_option("verb", options->verb, "Not a valid subcommand; briefs are not stored.")->group("");
  command->add_option("--view", options->viewNameOrID, "Source: saved view name or id.");
  addRepeatableOption(*command, "--query", options->queryRules,
                      "Source: filter rule '<field> <op> [value]'. Repeatable.");
  // `TakeAll` with an open-ended count lets one `--files` take several paths, and repeated
  // `--files` add to the list. The root's default `TakeLast` would keep only the last occurrence.
  command->add_option("--files", options->files, "Source: workspace-relative file paths.")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1, CLI::detail::expected_max_vector_size);
  command->add_option("--goal", options->goal, "Task goal to include in the brief.");
  command->add_option("--out", options->out, "Write the brief to a file instead of stdout.");
  command->add_option("--profile", options->profile, "Reserved: rendering profile (chat or cli).");
  addIntegerOption(*command, "--limit", options->limit, "Maximum number of files in the brief (default 20).");
  addIntegerOption(*command, "--max-chars", options->maxChars, "Maximum output characters (default 30000).");
  addRepeatableOption(*command, "--body-contains", options->bodyContains,
                      "Narrow the file set to bodies containing this phrase. Repeatable.");
  options->options.addTo(*command);
  // The first argument is `false`, so errors from this command are never written as a JSON
  // envelope.
  command->callback([options] { Runtime::run(false, [options] { runBrief(*options); }); });
}

void runBrief(const BriefOptions& options) {
  // The verb is checked first, so a stray word is reported before any problem with the options.
  VerbGuard::rejectBriefVerb(options.verb);
  if (options.profile) {
    refuse("--profile is not available yet; it is reserved for agent-target rendering profiles.");
  }
  const bool hasView = options.viewNameOrID.has_value();
  const bool hasQuery = !options.queryRules.empty();
  const bool hasFiles = !options.files.empty();
  // Exactly one source must be given: `--view` with `--files` sums to 2 and is refused, and giving
  // none sums to 0 and is also refused.
  if (static_cast<int>(hasView) + static_cast<int>(hasQuery) + static_cast<int>(hasFiles) != 1) {
    refuse("brief needs exactly one source: --view, --query, or --files.");
  }
  // Zero or a negative value is refused. An absent value is not checked here and becomes the
  // default of 20 below.
  if (options.limit && *options.limit < 1) {
    refuse("--limit must be at least 1.");
  }
  if (options.maxChars && *options.maxChars < 1) {
    refuse("--max-chars must be at least 1.");
  }

  // The workspace is resolved only after every argument check has passed.
  // `requireRegisteredWorkspace` throws before any file is read.
  const state::Invocation context = state::WorkspaceAccess::resolve(options.options.workspace);
  // The brief checks the folder before it reads anything.
  const state::ManagedWorkspace& workspace = context.requireRegisteredWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);

  brief::BriefRequest request;
  // The defaults here (20 files, 30000 characters) must match the numbers in the help texts above.
  request.options.maxFiles = options.limit.value_or(20);
  request.options.maxOutputCharacters = options.maxChars.value_or(30000);
  request.goal = options.goal;
  request.bodyContains = options.bodyContains;
  // `--no-cache` leaves the location empty. Otherwise the cache location is derived from the
  // invocation context and the workspace.
  request.cacheLocation =
      options.options.noCache ? std::nullopt : state::WorkspaceAccess::cacheLocation(context, workspace);
  if (hasView) {
    request.source = brief::BriefRequest::Source::view;
    request.viewNameOrID = *options.viewNameOrID;
  } else if (hasQuery) {
    request.source = brief::BriefRequest::Source::query;
    // The rules are parsed only when `brief::brief` calls this with its field catalogue, so a bad
    // rule surfaces as that call's error. The lambda captures `options` by reference, so it must
    // not run after `runBrief` returns.
    request.rules = [&options](const query::FilterFieldCatalogue& catalogue) {
      std::vector<state::FilterRule> rules;
      for (const std::string& rule : options.queryRules) {
        rules.push_back(query::WhereGrammar::parseRule(rule, catalogue));
      }
      return rules;
    };
  } else {
    request.source = brief::BriefRequest::Source::files;
    // Joined below the root and standardized; the bundle skips what leaves it.
    for (const std::string& file : options.files) {
      request.files.push_back(platform::standardizedPath(platform::joinPath(root, file)));
    }
  }

  const brief::BriefOutcome outcome = brief::brief(request, context);
  // Warnings go to standard error before the brief is printed, so standard output carries only the
  // Markdown (or the confirmation line).
  for (const brief::ContextBundleWarning& warning : outcome.warnings) {
    writeStandardError("nimbrook: warning: " + brief::BriefOperation::warningText(warning) + "\n");
  }
  if (!options.out) {
    // `json` is `false`, so on a terminal the Markdown passes through `terminalSafeText`; a pipe
    // or file gets it unchanged.
    writeStandardOutput(outcome.markdown + '\n', false);
    return;
  }
  // The path is standardized before writing, so the same absolute form is used for the write, the
  // error message and the confirmation.
  const std::string target = platform::standardizedPath(*options.out);
  // The file is written with mode 0644. A failure is turned into a usage error that quotes the
  // target path and the reported reason.
  if (const platform::FileResult<void> written = platform::writeFileAtomically(target, outcome.markdown, {0644, true});
      !written) {
    refuse("Could not write the brief to " + target + ": " + written.error().reason() + ".");
  }
  writeStandardOutput("Wrote brief to " + target + ".\n", false);
}

}  // namespace nimbrook::commands
