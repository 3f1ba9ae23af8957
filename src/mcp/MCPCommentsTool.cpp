// SPDX-License-Identifier: MIT
// The comments tool: the threads of a file, a folder or a project, or the
// pending delivery operations, with the comments command's filters.
#include "comments/AgentCLIComments.hpp"
#include "comments/ProjectComments.hpp"
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "operations/CommentLinks.hpp"
#include "projects/AgentCLIProjectScope.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <array>

namespace nimbrook::mcp::MCPTools {

namespace {

namespace payload = nimbrook::records::AgentCLIPayload;
using Object = MCPJSONValue::Object;
using state::AgentCLIError;
using state::AgentCLIExitCode;

// The delivery_status values accepted, matched exactly and case-sensitively.
constexpr std::array<std::string_view, 6> kDeliveryStatuses = {"pending", "sending", "sent",
                                                                "failed",  "uncertain", "removed_upstream"};

// Always throws a usage error, so a caller needs no code after the call.
[[noreturn]] void usage(std::string message) { throw AgentCLIError(AgentCLIExitCode::usage, std::move(message)); }

std::optional<std::string> optionalString(const MCPJSONValue& arguments, std::string_view name) {
  return MCPArguments::string(MCPArguments::find(arguments, name), name, MCPArguments::Requirement::optional);
}

// A boolean argument that is false when absent.
bool flag(const MCPJSONValue& arguments, std::string_view name) {
  return MCPArguments::boolean(MCPArguments::find(arguments, name), name, false);
}

// Runs checks in a fixed order, and the first failure gives the message. destination must be
// internal, external or all. delivery_status needs include_pending or pending_only. path and
// project_id exclude each other, and only pending_only allows both to be absent.
void checkArguments(const comments::CommentFilters& filters, bool pendingOnly, bool hasPath, bool hasProject) {
  const std::string& destination = filters.destination;
  if (destination != "internal" && destination != "external" && destination != "all") {
    usage("Unknown destination '" + destination + "'. Valid values: internal, external, all.");
  }
  if (filters.status && *filters.status != "open" && *filters.status != "resolved") {
    usage("Unknown status '" + *filters.status + "'. Valid values: open, resolved.");
  }
  if (filters.deliveryStatus && std::find(kDeliveryStatuses.begin(), kDeliveryStatuses.end(),
                                          *filters.deliveryStatus) == kDeliveryStatuses.end()) {
    usage("Unknown delivery_status '" + *filters.deliveryStatus +
          "'. Valid values: pending, sending, sent, failed, uncertain, removed_upstream.");
  }
  if (filters.includePending && pendingOnly) {
    usage("include_pending and pending_only are mutually exclusive.");
  }
  if (filters.deliveryStatus && !filters.includePending && !pendingOnly) {
    usage("delivery_status requires include_pending or pending_only.");
  }
  if (hasPath && hasProject) {
    usage("Choose path or project_id, exclusively.");
  }
  if (!hasPath && !hasProject && !pendingOnly) {
    usage("path is required unless pending_only is true.");
  }
}

}  // namespace

MCPJSONValue comments(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(workspace);

  const std::optional<std::string> path = optionalString(arguments, "path");
  const std::optional<std::string> projectID = optionalString(arguments, "project_id");
  comments::CommentFilters filters;
  filters.status = optionalString(arguments, "status");
  const std::vector<std::string> anchors =
      MCPArguments::strings(MCPArguments::find(arguments, "anchor"), "anchor");
  if (!anchors.empty()) {
    // The anchor filter is set only when at least one anchor is given. An absent list therefore
    // leaves anchors unfiltered, rather than matching nothing.
    filters.anchor.emplace(anchors.begin(), anchors.end());
  }
  // An absent destination means all destinations.
  filters.destination = optionalString(arguments, "destination").value_or("all");
  filters.includePending = flag(arguments, "include_pending");
  const bool pendingOnly = flag(arguments, "pending_only");
  filters.deliveryStatus = optionalString(arguments, "delivery_status");
  filters.provider = optionalString(arguments, "provider");
  checkArguments(filters, pendingOnly, path.has_value(), projectID.has_value());

  // The project branch applies its own budgets: limit defaults to 100 and max_chars to 20000.
  if (projectID) {
    const projects::AgentCLIProjectScope scope(context, *projectID);
    comments::ProjectComments::Request request;
    request.filters = filters;
    request.limit = *MCPArguments::integer(MCPArguments::find(arguments, "limit"), "limit", 100);
    request.maxChars = *MCPArguments::integer(MCPArguments::find(arguments, "max_chars"), "max_chars", 20000);
    request.pendingOnly = pendingOnly;
    return records::valueOf(comments::ProjectComments::comments(scope, request, operations::commentLinks()));
  }
  // Outside a project scope, any presence of limit or max_chars is refused, because only the
  // project aggregate has budgets.
  if (MCPArguments::find(arguments, "limit") != nullptr || MCPArguments::find(arguments, "max_chars") != nullptr) {
    usage("Aggregate budgets require project_id.");
  }
  // When no path is given (only possible with pending_only), the whole workspace root is the
  // scope.
  const std::string resolved = comments::resolvePath(path.value_or(root), root);
  Object answer{{"schema", MCPToolSupport::kSchema},
                {"workspace", MCPToolSupport::workspaceObject(workspace)},
                {"scope", comments::workspaceRelativeForm(resolved, root)}};
  MCPJSONValue list = MCPJSONValue::array();
  // pending_only answers with the outbox operations alone, filtered by provider and delivery
  // status, and gives no totals.
  if (pendingOnly) {
    for (const payload::CommentOutboxOperation& op :
         comments::pendingOperations(resolved, root, filters.provider, filters.deliveryStatus)) {
      list.push(records::valueOf(op));
    }
    answer.emplace_back("ops", std::move(list));
    return MCPJSONValue(std::move(answer));
  }
  // The totals and destination counts are summed over every group loaded.
  payload::CommentCounts totals;
  payload::CommentDestinationCounts byDestination;
  for (const comments::RawGroup& raw :
       comments::load(resolved, comments::CommentsWorkspace{root, operations::commentLinks()}, false)) {
    const payload::CommentDocumentGroup group = comments::project(raw, filters);
    totals += group.computed;
    // A group without destination counts adds zero counts.
    byDestination += group.byDestination.value_or(payload::CommentDestinationCounts{});
    list.push(records::valueOf(group));
  }
  answer.emplace_back("groups", std::move(list));
  answer.emplace_back("totals", records::valueOf(totals));
  answer.emplace_back("byDestination", records::valueOf(byDestination));
  return MCPJSONValue(std::move(answer));
}

}  // namespace nimbrook::mcp::MCPTools
