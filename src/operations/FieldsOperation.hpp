// SPDX-License-Identifier: MIT
#pragma once

#include "records/Diagnostics.hpp"
#include "records/ResultRecords.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>

/// The frontmatter field catalogue of a workspace, or one field's explanation.
namespace nimbrook::operations {

struct FieldsRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  bool noCache = false;
  /// Explain this one field instead of listing the catalogue.
  std::optional<std::string> explain;
};

struct FieldsOutcome {
  std::variant<records::FieldsResult, records::ExplainResult> answer;
  /// What the answer was made from (the snapshot), for a front end that
  /// would rather keep it to the end than free it.
  std::shared_ptr<const void> sources;
};

/// Resolves the workspace, builds its live snapshot and reports its field
/// catalogue, or explains the field `explain`. Throws `state::CommandError`:
/// noWorkspace (3), and the explanation's notFound (4) for an unknown field.
/// Adds nothing to `diagnostics` today.
FieldsOutcome fields(const FieldsRequest& request, records::Diagnostics& diagnostics);

}  // namespace nimbrook::operations
