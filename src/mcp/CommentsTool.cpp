// SPDX-License-Identifier: MIT
// The comments tool: the threads of a file, a folder or a project, or the
// pending delivery operations, with the comments command's filters.
#include "comments/CommentGroups.hpp"
#include "comments/ProjectComments.hpp"
#include "mcp/Arguments.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/ToolSupport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "operations/CommentLinks.hpp"
#include "projects/ProjectScope.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <array>

namespace nimbrook::mcp::Tools {

namespace {

namespace payload = nimbrook::records;
using Object = JsonValue::Object;
using state::CommandError;
using state::ExitCode;

// The six values that delivery_status accepts. checkArguments rejects any other value with a usage
// message that lists them in this same order, so that message and this array must be changed
// together.
constexpr std::array<std::string_view, 6> kDeliveryStatuses = {"pending", "sending",   "sent",
                                                               "failed",  "uncertain", "removed_upstream"};

// Every argument fault of this tool ends here as a usage-exit CommandError, thrown before any
// result is built.
[[noreturn]] void usage(std::string message) {
  throw CommandError(ExitCode::usage, std::move(message));
}

// Returns nullopt when the argument is absent. Arguments decides how a present value of the wrong
// type is reported.
std::optional<std::string> optionalString(const JsonValue& arguments, std::string_view name) {
  return Arguments::string(Arguments::find(arguments, name), name, Arguments::Requirement::optional);
}

// An absent flag reads as false.
bool flag(const JsonValue& arguments, std::string_view name) {
  return Arguments::boolean(Arguments::find(arguments, name), name, false);
}

// The rules are checked in order and the first one that fails throws. A call with several faults
// reports only the earliest: for example, destination "x" together with both path and project_id
// reports the destination.
void checkArguments(const comments::CommentFilters& filters, bool pendingOnly, bool hasPath, bool hasProject) {
  const std::string& destination = filters.destination;
  if (destination != "internal" && destination != "external" && destination != "all") {
    usage("Unknown destination '" + destination + "'. Valid values: internal, external, all.");
  }
  if (filters.status && *filters.status != "open" && *filters.status != "resolved") {
    usage("Unknown status '" + *filters.status + "'. Valid values: open, resolved.");
  }
  // Membership is an exact string match against kDeliveryStatuses, so "Pending" is refused.
  if (filters.deliveryStatus && std::find(kDeliveryStatuses.begin(), kDeliveryStatuses.end(),
                                          *filters.deliveryStatus) == kDeliveryStatuses.end()) {
    usage("Unknown delivery_status '" + *filters.deliveryStatus +
          "'. Valid values: pending, sending, sent, failed, uncertain, removed_upstream.");
  }
  if (filters.includePending && pendingOnly) {
    usage("include_pending and pending_only are mutually exclusive.");
  }
  // A delivery status filters delivery operations, so it is accepted only with one of the two
  // pending modes.
  if (filters.deliveryStatus && !filters.includePending && !pendingOnly) {
    usage("delivery_status requires include_pending or pending_only.");
  }
  if (hasPath && hasProject) {
    usage("Choose path or project_id, exclusively.");
  }
  // Only pending_only may go ahead with neither path nor project_id. It then works on the whole
  // workspace, because the path falls back to the root further down.
  if (!hasPath && !hasProject && !pendingOnly) {
    usage("path is required unless pending_only is true.");
  }
}

}  // namespace

JsonValue comments(const JsonValue& arguments, WorkspaceResolver& resolver) {
  // This tool selects its workspace only through the path-style workspace argument and never by
  // ID.
  const state::Invocation context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = ToolSupport::workspaceRoot(workspace);

  const std::optional<std::string> path = optionalString(arguments, "path");
  const std::optional<std::string> projectID = optionalString(arguments, "project_id");
  comments::CommentFilters filters;
  filters.status = optionalString(arguments, "status");
  // An absent or empty anchor array leaves filters.anchor untouched. Only a non-empty array fills
  // it.
  const std::vector<std::string> anchors = Arguments::strings(Arguments::find(arguments, "anchor"), "anchor");
  if (!anchors.empty()) {
    filters.anchor.emplace(anchors.begin(), anchors.end());
  }
  // With no destination given, "all" is used.
  filters.destination = optionalString(arguments, "destination").value_or("all");
  filters.includePending = flag(arguments, "include_pending");
  const bool pendingOnly = flag(arguments, "pending_only");
  filters.deliveryStatus = optionalString(arguments, "delivery_status");
  filters.provider = optionalString(arguments, "provider");
  // Every filter is checked here, before any comment, project or workspace data is read.
  checkArguments(filters, pendingOnly, path.has_value(), projectID.has_value());

  // Project requests go through ProjectComments with limit and max_chars budgets, which default to
  // 100 and 20000. The path branch below takes no budgets.
  if (projectID) {
    const projects::ProjectScope scope(context, *projectID);
    comments::ProjectComments::Request request;
    request.filters = filters;
    request.limit = *Arguments::integer(Arguments::find(arguments, "limit"), "limit", 100);
    request.maxChars = *Arguments::integer(Arguments::find(arguments, "max_chars"), "max_chars", 20000);
    request.pendingOnly = pendingOnly;
    return records::valueOf(comments::ProjectComments::comments(scope, request, operations::commentLinks()));
  }
  // When project_id is absent, passing limit or max_chars is a usage error instead of being
  // ignored.
  if (Arguments::find(arguments, "limit") != nullptr || Arguments::find(arguments, "max_chars") != nullptr) {
    usage("Aggregate budgets require project_id.");
  }
  // With no path, the scope is the workspace root itself.
  const std::string resolved = comments::resolvePath(path.value_or(root), root);
  Object answer{{"schema", ToolSupport::kSchema},
                {"workspace", ToolSupport::workspaceObject(workspace)},
                {"scope", comments::workspaceRelativeForm(resolved, root)}};
  JsonValue list = JsonValue::array();
  // With pending_only, the answer holds only the outbox operations under the scope, filtered by
  // provider and delivery status, under "ops" and with no totals.
  if (pendingOnly) {
    for (const payload::CommentOutboxOperation& op :
         comments::pendingOperations(resolved, root, filters.provider, filters.deliveryStatus)) {
      list.push(records::valueOf(op));
    }
    answer.emplace_back("ops", std::move(list));
    return JsonValue(std::move(answer));
  }
  payload::CommentCounts totals;
  payload::CommentDestinationCounts byDestination;
  for (const comments::RawGroup& raw :
       comments::load(resolved, comments::CommentsWorkspace{root, operations::commentLinks()}, false)) {
    // Each loaded group is projected through the filters. Its computed counts are added to totals.
    // A group without destination counts adds an empty CommentDestinationCounts to byDestination.
    const payload::CommentDocumentGroup group = comments::project(raw, filters);
    totals += group.computed;
    byDestination += group.byDestination.value_or(payload::CommentDestinationCounts{});
    list.push(records::valueOf(group));
  }
  answer.emplace_back("groups", std::move(list));
  answer.emplace_back("totals", records::valueOf(totals));
  answer.emplace_back("byDestination", records::valueOf(byDestination));
  return JsonValue(std::move(answer));
}

}  // namespace nimbrook::mcp::Tools
