// SPDX-License-Identifier: MIT
#include "commands/CommentsCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "comments/CommentGroups.hpp"
#include "comments/ProjectComments.hpp"
#include "operations/CommentLinks.hpp"
#include "output/CommentsRenderer.hpp"
#include "output/ProjectOutput.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectAccess.hpp"
#include "projects/ProjectScope.hpp"
#include "records/CommandRecords.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceAccess.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::records;
using state::CommandError;
using state::ExitCode;

namespace {

// These are the accepted option values. Error messages list them in this order through `listed`.
constexpr std::array<std::string_view, 2> kStatuses = {"open", "resolved"};
constexpr std::array<std::string_view, 3> kAnchors = {"exact", "fuzzy", "orphan"};
constexpr std::array<std::string_view, 3> kDestinations = {"internal", "external", "all"};
constexpr std::array<std::string_view, 6> kDeliveryStatuses = {"pending", "sending",   "sent",
                                                               "failed",  "uncertain", "removed_upstream"};

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// For example, `kStatuses` is listed as "open, resolved".
template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& values) {
  return platform::joined(std::vector<std::string>(values.begin(), values.end()), ", ");
}

[[noreturn]] void usage(std::string message) {
  throw CommandError(ExitCode::usage, std::move(message));
}

// The anchor set of `--anchor`: comma-separated, empty pieces dropped, each
// piece trimmed of horizontal white space.
std::optional<std::set<std::string>> anchorSet(const std::optional<std::string>& text) {
  // An absent `--anchor` gives no anchor filter at all. A text made only of commas gives an empty
  // set instead.
  if (!text) {
    return std::nullopt;
  }
  std::set<std::string> anchors;
  std::vector<std::string> unknown;
  std::size_t start = 0;
  // The loop runs while `start <= size`, so the piece after the last comma is still visited. A
  // trailing comma yields an empty final piece, and `start` then passes `size` and ends the loop.
  // For example, "exact, fuzzy" gives "exact" and, after trimming, "fuzzy".
  while (start <= text->size()) {
    std::size_t comma = text->find(',', start);
    if (comma == std::string::npos) {
      comma = text->size();
    }
    const std::string_view piece = std::string_view(*text).substr(start, comma - start);
    // Emptiness is tested before trimming, so a piece of only spaces trims to "" and is reported
    // as an unknown value.
    if (!piece.empty()) {
      const std::string value = platform::trimmed(piece, platform::TrimSet::whitespaces);
      if (isOneOf(value, kAnchors)) {
        anchors.insert(value);
      } else {
        unknown.push_back(value);
      }
    }
    start = comma + 1;
  }
  // Every unknown piece is collected first, so one message names all of them together.
  if (!unknown.empty()) {
    usage("Unknown --anchor value(s) '" + platform::joined(unknown, ", ") + "'. Valid values: " + listed(kAnchors) +
          ".");
  }
  return anchors;
}

// This checks only option values and their combinations. The exclusivity of a path and `--project`
// is checked in `runComments` after the workspace resolves.
void checkOptions(const CommentsOptions& options) {
  if (options.status && !isOneOf(*options.status, kStatuses)) {
    usage("Unknown --status '" + *options.status + "'. Valid values: " + listed(kStatuses) + ".");
  }
  if (!isOneOf(options.destination, kDestinations)) {
    usage("Unknown --destination '" + options.destination + "'. Valid values: " + listed(kDestinations) + ".");
  }
  if (options.deliveryStatus && !isOneOf(*options.deliveryStatus, kDeliveryStatuses)) {
    usage("Unknown --delivery-status '" + *options.deliveryStatus + "'. Valid values: " + listed(kDeliveryStatuses) +
          ".");
  }
  if (options.includePending && options.pendingOnly) {
    usage("--include-pending and --pending are mutually exclusive.");
  }
  // A delivery status filters delivery operations, so it needs one of the two flags that include
  // them.
  if (options.deliveryStatus && !options.includePending && !options.pendingOnly) {
    usage("--delivery-status requires --include-pending or --pending.");
  }
  // `--pending` or `--project` can stand in for a path; without either, a path must be given.
  if (!options.pendingOnly && !options.path && !options.project) {
    usage("A path is required unless --pending is used.");
  }
}

// The JSON flag is passed on so that JSON answers are never filtered for the terminal.
void print(const std::string& text, output::OutputFormat format) {
  writeStandardOutput(text + '\n', format == output::OutputFormat::json);
}

void runProject(const CommentsOptions& options, const state::Invocation& context,
                const comments::CommentFilters& filters, output::OutputFormat format) {
  const projects::ProjectScope scope(context, *options.project);
  comments::ProjectComments::Request request;
  request.filters = filters;
  request.noLinks = options.noLinks;
  // The defaults of 100 threads and 20000 characters match the help texts of `--limit` and
  // `--max-chars`.
  request.limit = options.limit.value_or(100);
  request.maxChars = options.maxChars.value_or(20000);
  request.pendingOnly = options.pendingOnly;
  const payload::CommentsResult answer =
      comments::ProjectComments::comments(scope, request, operations::commentLinks());
  // An absent `totalMatches` counts as zero, so `--fail-on-empty` then fails with the no-results
  // code.
  if (options.failOnEmpty && answer.totalMatches.value_or(0) <= 0) {
    throw CommandError(ExitCode::noResults, "No comment threads or delivery operations matched.");
  }
  std::string text = output::CommentsRenderer::render(answer, format);
  // Only text formats validate the scope (its errors are translated through
  // `ProjectAccess::Errors`) and gain the coverage summary line. A JSON answer is printed as
  // rendered.
  if (format != output::OutputFormat::json) {
    state::translateErrors<projects::ProjectAccess::Errors>([&] { scope.validate(); });
    text = output::ProjectOutput::withSummaryLine(scope.coverage, std::move(text), format);
  }
  print(text, format);
}

}  // namespace

void registerCommentsCommand(CLI::App& root) {
  auto options = std::make_shared<CommentsOptions>();
  CLI::App* command = root.add_subcommand("comments", "Read comment threads from a document's (or track's) sidecar.");
  command->add_option("path", options->path,
                      "Workspace-relative (or absolute) path to a Markdown file or a directory to aggregate.");
  command->add_option("--status", options->status, "Keep only threads with this status: open or resolved.");
  command->add_option("--anchor", options->anchor, "Comma-separated anchor statuses to keep: exact, fuzzy, orphan.");
  command->add_option("--destination", options->destination, "Keep only internal or external threads (default: all).");
  command->add_flag("--include-pending", options->includePending,
                    "Include external delivery operations with comment threads.");
  command->add_flag("--pending", options->pendingOnly, "List external delivery operations only; path is optional.");
  command->add_option("--delivery-status", options->deliveryStatus, "Keep only operations with this delivery state.");
  command->add_option("--provider", options->provider,
                      "Keep only comments and operations from this external provider.");
  command->add_flag("--fail-on-empty", options->failOnEmpty, "Exit 8 (no_results) when zero threads are returned.");
  command->add_flag("--no-links", options->noLinks, "Drop nimbrookLink from every thread.");
  command->add_option("--project", options->project,
                      "Read comments across available members of a committed project UUID.");
  addIntegerOption(*command, "--limit", options->limit, "Maximum returned project comment threads (default 100).")
      ->type_name("INT");
  addIntegerOption(*command, "--max-chars", options->maxChars,
                   "Aggregate project JSON character budget (default 20000).")
      ->type_name("INT");
  options->options.addTo(*command);
  // Whether errors are written as JSON is taken from the common options.
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runComments(*options); }); });
}

void runComments(const CommentsOptions& options) {
  // The options are checked before the workspace is resolved, so a bad value is reported even
  // outside a workspace.
  checkOptions(options);
  comments::CommentFilters filters;
  filters.status = options.status;
  filters.anchor = anchorSet(options.anchor);
  filters.destination = options.destination;
  filters.provider = options.provider;
  filters.includePending = options.includePending;
  filters.deliveryStatus = options.deliveryStatus;
  const output::OutputFormat format = options.options.outputFormat();
  const state::Invocation context = state::WorkspaceAccess::resolve(options.options.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  // A path and `--project` are mutually exclusive.
  if (options.path && options.project) {
    usage("Choose a file/directory path or --project UUID, exclusively.");
  }
  if (options.project) {
    runProject(options, context, filters, format);
    return;
  }
  // The aggregate budgets apply only to a project, so they are refused for a path or `--pending`.
  if (options.limit || options.maxChars) {
    usage("Project aggregate budgets require --project.");
  }
  // Without a path, the workspace root is used, so the whole workspace is aggregated.
  const std::string resolved = comments::resolvePath(options.path.value_or(root), root);
  payload::CommentsResult answer;
  answer.schema = std::string(payload::kSchema);
  const std::string scope = comments::workspaceRelativeForm(resolved, root);
  // The root's own relative form is empty, and it is shown as ".".
  answer.scope = scope.empty() ? "." : scope;
  if (options.pendingOnly) {
    // With `--pending`, only delivery operations are filled in, and the groups stay empty.
    answer.ops = comments::pendingOperations(resolved, root, options.provider, options.deliveryStatus);
    if (options.failOnEmpty && answer.ops->empty()) {
      throw CommandError(ExitCode::noResults, "No delivery operations matched.");
    }
  } else {
    const comments::CommentsWorkspace reads{root, operations::commentLinks()};
    int64_t items = 0;
    payload::CommentDestinationCounts sums;
    for (const comments::RawGroup& raw : comments::load(resolved, reads, false)) {
      payload::CommentDocumentGroup group = comments::project(raw, filters);
      // `items` counts each thread's outbox operations, with `--no-links` applied on the same
      // pass, plus `itemCount` for each group. Only this total decides `--fail-on-empty`.
      for (payload::CommentThread& thread : group.threads) {
        if (options.noLinks) {
          thread.nimbrookLink.reset();
        }
        items += thread.outboxOperations ? static_cast<int64_t>(thread.outboxOperations->size()) : 0;
      }
      items += comments::itemCount(group);
      answer.totals += group.computed;
      // A group without destination counts adds zero, so `sums` always gives a value for
      // `byDestination`.
      sums += group.byDestination.value_or(payload::CommentDestinationCounts{});
      answer.groups.push_back(std::move(group));
    }
    answer.byDestination = sums;
    if (options.failOnEmpty && items == 0) {
      throw CommandError(ExitCode::noResults, "No comment threads matched.");
    }
  }
  // Both branches end here, rendering the same answer structure in the chosen format.
  print(output::CommentsRenderer::render(answer, format), format);
}

}  // namespace nimbrook::commands
