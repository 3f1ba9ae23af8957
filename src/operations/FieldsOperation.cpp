// SPDX-License-Identifier: MIT
#include "operations/FieldsOperation.hpp"

#include "metadata/LiveSnapshot.hpp"
#include "query/FieldsReport.hpp"
#include "state/WorkspaceAccess.hpp"

namespace nimbrook::operations {

namespace payload = nimbrook::records;

// The `diagnostics` argument is never written; which answer is made depends only on whether
// `request.explain` is set.
FieldsOutcome fields(const FieldsRequest& request, records::Diagnostics& /*diagnostics*/) {
  const state::Invocation context = state::WorkspaceAccess::resolve(request.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  // With `noCache` the cache location is never looked up, so the snapshot is built without one.
  const std::optional<std::string> cache =
      request.noCache ? std::nullopt : state::WorkspaceAccess::cacheLocation(context, workspace);
  const auto snapshot = std::make_shared<const metadata::MetadataIndexQuerySnapshot>(
      metadata::LiveSnapshot::liveSnapshot(state::WorkspaceAccess::rootPath(workspace), cache, platform::Date::now()));
  FieldsOutcome outcome;
  // The snapshot's shared pointer converts to `shared_ptr<const void>`, so `sources` keeps the
  // snapshot alive after this function returns.
  outcome.sources = snapshot;
  const std::string schema(payload::kSchema);
  // Both answers carry the same schema string.
  if (request.explain) {
    outcome.answer = payload::ExplainResult{schema, query::FieldsReport::explain(*request.explain, *snapshot)};
  } else {
    outcome.answer = payload::FieldsResult{schema, query::FieldsReport::build(*snapshot)};
  }
  return outcome;
}

}  // namespace nimbrook::operations
