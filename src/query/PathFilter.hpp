// SPDX-License-Identifier: MIT
#pragma once

#include "state/FilterRule.hpp"
#include "state/SmartView.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::query {

/// Which Markdown files of a workspace a walk may admit, decided from the path
/// alone. Three shapes: unbounded (all absent), view mode (`view` only: a
/// saved-view value whose rules concern the document path) and explicit mode
/// (`explicitExclusions` present, possibly empty, `explicitFolder` optional).
/// Folders are workspace-relative and compared literally and case-sensitively.
struct PathFilter {
  std::optional<state::SmartView> view;
  std::optional<std::string> explicitFolder;
  std::optional<std::vector<std::string>> explicitExclusions;

  /// Unbounded.
  PathFilter() = default;

  /// Explicit mode: only files below `folder` (absent or "." means the whole
  /// workspace), none below any of `excluding`. Throws `state::CommandError`
  /// (usage) "Cannot exclude the entire workspace / No se puede excluir todo
  /// el espacio de trabajo." when `excluding` holds ".".
  static PathFilter explicitScope(const std::optional<std::string>& folder, std::vector<std::string> excluding);

  /// View mode from where-rule strings when every one begins with the word
  /// "path", else unbounded (not an error); unbounded too for an empty list or
  /// the root "/". Parse failures of the where grammar are thrown unchanged.
  static PathFilter fromRawRules(const std::vector<std::string>& rawRules, std::string_view root);

  /// View mode from parsed rules when every rule's field is exactly "path",
  /// else unbounded; unbounded too for an empty list or the root "/".
  static PathFilter fromRequiredRules(std::vector<state::FilterRule> requiredRules, std::string_view root);

  /// Whether `view` or `explicitExclusions` is present.
  bool isBounded() const { return view.has_value() || explicitExclusions.has_value(); }

  /// Whether the scope admits the Markdown file at the absolute `filePath`.
  bool includesFile(std::string_view filePath, std::string_view root) const;

  /// Whether the folder at `folderPath` (absolute; `relativePath` below the
  /// root) can hold admitted files; false prunes it from the walk.
  bool mayContainFiles(std::string_view folderPath, std::string_view relativePath, std::string_view root) const;
};

}  // namespace nimbrook::query
