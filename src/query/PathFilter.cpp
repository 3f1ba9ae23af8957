// SPDX-License-Identifier: MIT
#include "query/PathFilter.hpp"

#include "metadata/LinkGraph.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Dates.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceFolderExclusion.hpp"

namespace nimbrook::query {

namespace {

using state::FilterOperatorID;
using state::FilterValue;

// Decides from a path alone whether a workspace walk admits a file, and whether it may skip a
// folder. A PathFilter comes from explicitScope (a folder plus exclusions), from fromRawRules
// (where-grammar strings that each start with "path") or from fromRequiredRules (parsed path
// rules). The latter two wrap their rules in an all-of smart view. includesFile checks explicit
// mode by relative-path prefixes, and view mode by running the smart-view evaluator on a probe
// entry that carries only the path. mayContainFiles answers for folders and returns false only
// when it can rule out every file below.
std::optional<std::string> relativeTo(std::string_view path, std::string_view root) {
  const std::string prefix = platform::folderPrefix(platform::standardizedPath(root));
  const std::string standardized = platform::standardizedPath(path);
  // A path that does not begin with the root's folder prefix gives nullopt, and includesFile then
  // rejects the file.
  if (!standardized.starts_with(prefix)) {
    return std::nullopt;
  }
  return standardized.substr(prefix.size());
}

// Comparison key of the start-of-path test: the same folding the evaluator
// applies to its operands, so a folder is pruned only when no file below it
// can match.
std::string startsWithKey(std::string_view text) {
  // Both the folder and the rule operands in mayContainFiles go through this one function, so
  // their keys stay comparable.
  return platform::lowercased(platform::folded(platform::trimmed(text), platform::FoldingOptions{true, true}));
}

state::SmartView pathScopeView(std::string id, std::vector<state::FilterRule> rules) {
  state::SmartView view;
  view.id = std::move(id);
  view.rules = std::move(rules);
  // Combination all: each path rule must hold on its own, which mayContainFiles relies on when one
  // rule prunes a folder.
  view.ruleCombination = state::FilterRuleCombination::all;
  view.sort = state::ViewSort{state::SortField::updated, state::SortDirection::desc};
  view.layout = state::ViewLayout::rows;
  return view.normalizedPresentation();
}

bool isRootPath(std::string_view root) {
  // Only the literal "/" counts as the root; for it both rule builders return an unbounded filter.
  return root == "/";
}

}  // namespace

PathFilter PathFilter::explicitScope(const std::optional<std::string>& folder, std::vector<std::string> excluding) {
  for (const std::string& exclusion : excluding) {
    // Only the exact text "." is rejected, before any scope is built.
    if (exclusion == ".") {
      throw state::CommandError(
          state::ExitCode::usage,
          "Cannot exclude the entire workspace / No se puede excluir todo el espacio de trabajo.");
    }
  }
  PathFilter scope;
  // An absent folder or "." leaves explicitFolder empty, meaning the whole workspace.
  // explicitExclusions is set even when empty, so the filter still enters explicit mode.
  if (folder && *folder != ".") {
    scope.explicitFolder = *folder;
  }
  scope.explicitExclusions = std::move(excluding);
  return scope;
}

PathFilter PathFilter::fromRawRules(const std::vector<std::string>& rawRules, std::string_view root) {
  if (isRootPath(root) || rawRules.empty()) {
    return {};
  }
  for (const std::string& raw : rawRules) {
    // Each rule's first word must be "path": "path starts with notes" passes, while "pathname is
    // x" and "tag is x" do not. A blank rule or any other first word makes the whole filter
    // unbounded, not partly applied.
    const std::string_view trimmedRule = platform::trimmedView(raw);
    const size_t firstWordStart = trimmedRule.find_first_not_of(' ');
    if (firstWordStart == std::string_view::npos) {
      return {};
    }
    const std::string_view rest = trimmedRule.substr(firstWordStart);
    if (rest.substr(0, rest.find(' ')) != "path") {
      return {};
    }
  }
  // Each rule has been checked to begin with path, so the catalogue for parsing is built from a
  // snapshot with no entries, only a root and a build time set.
  metadata::MetadataIndexQuerySnapshot empty;
  empty.workspaceRoot = std::string(root);
  empty.builtAt = platform::kDistantPast;
  const FilterFieldCatalogue catalogue = FilterFieldCatalogue::build(empty);
  std::vector<state::FilterRule> rules;
  rules.reserve(rawRules.size());
  for (const std::string& raw : rawRules) {
    // parseRule may throw; the exception passes through, so one bad rule fails the whole call.
    rules.push_back(WhereGrammar::parseRule(raw, catalogue));
  }
  PathFilter scope;
  scope.view = pathScopeView("cli-search-path-scope", std::move(rules));
  return scope;
}

PathFilter PathFilter::fromRequiredRules(std::vector<state::FilterRule> requiredRules, std::string_view root) {
  if (isRootPath(root) || requiredRules.empty()) {
    return {};
  }
  for (const state::FilterRule& rule : requiredRules) {
    // An exact match on the field id; any other field, even in one rule, leaves the filter
    // unbounded.
    if (rule.fieldID != "path") {
      return {};
    }
  }
  PathFilter scope;
  scope.view = pathScopeView("cli-required-path-scope", std::move(requiredRules));
  return scope;
}

bool PathFilter::includesFile(std::string_view filePath, std::string_view root) const {
  // Explicit mode is tested first; when it is set, view is never consulted.
  if (explicitExclusions) {
    const auto relative = relativeTo(filePath, root);
    if (!relative) {
      return false;
    }
    // With a folder, the relative path must start with that folder's prefix. After that, any
    // exclusion the file lies at or below rejects it.
    if (explicitFolder && !relative->starts_with(platform::folderPrefix(*explicitFolder))) {
      return false;
    }
    for (const std::string& exclusion : *explicitExclusions) {
      if (platform::isAtOrBelow(*relative, exclusion)) {
        return false;
      }
    }
    return true;
  }
  // Neither mode is set: unbounded, so every file is admitted.
  if (!view) {
    return true;
  }
  // Only path rules can be met by a probe that knows nothing but the path.
  metadata::MetadataIndexEntry probe;
  probe.path = std::string(filePath);
  // The evaluator's signature needs a link graph and a date; an empty graph and the current time
  // are passed.
  const metadata::LinkGraph noLinks;
  const platform::Date now = platform::Date::now();
  // A filter tree, when present, is evaluated instead of the flat rule list.
  if (view->filterRoot) {
    return SmartViewEvaluator::matches(*view->filterRoot, probe, noLinks, root, now);
  }
  return SmartViewEvaluator::matches(view->rules, view->ruleCombination, probe, noLinks, root, now);
}

bool PathFilter::mayContainFiles(std::string_view folderPath, std::string_view relativePath,
                                 std::string_view root) const {
  if (explicitExclusions) {
    for (const std::string& exclusion : *explicitExclusions) {
      // A folder at or below an exclusion is pruned with everything beneath it.
      if (platform::isAtOrBelow(relativePath, exclusion)) {
        return false;
      }
    }
    // A folder other than the explicit one is kept when it lies below that folder, or when it is
    // an ancestor the walk must descend through to reach it; otherwise it is pruned.
    if (explicitFolder && relativePath != *explicitFolder) {
      if (relativePath.starts_with(platform::folderPrefix(*explicitFolder))) {
        return true;
      }
      return explicitFolder->starts_with(platform::folderPrefix(relativePath));
    }
    return true;
  }
  // Without a view or flat rules nothing is pruned; a view holding only a filter tree is never
  // pruned either.
  if (!view || view->rules.empty()) {
    return true;
  }
  // A trailing "/" is appended to both paths so that each key compares like a folder prefix.
  const std::string folderKey = startsWithKey(std::string(folderPath) + "/");
  const std::string relativeKey = startsWithKey(std::string(relativePath) + "/");
  for (const state::FilterRule& rule : view->rules) {
    if (rule.operatorID == FilterOperatorID::outsideFolder) {
      // If normalization yields nothing, this rule cannot prune the folder.
      const auto folder = state::WorkspaceFolderExclusion::normalized(rule.filterValue.legacyString());
      if (folder && platform::isAtOrBelow(relativePath, *folder)) {
        return false;
      }
      continue;
    }
    // Only startsWith and outsideFolder rules can prune; every other operator leaves the decision
    // to includesFile.
    if (rule.operatorID != FilterOperatorID::startsWith) {
      continue;
    }
    std::vector<std::string> candidates;
    if (const auto* text = rule.filterValue.get<FilterValue::Text>()) {
      candidates.push_back(text->value);
    } else if (const auto* path = rule.filterValue.get<FilterValue::Path>()) {
      candidates.push_back(path->value);
      // A path operand is tried as written and as an absolute path (joined to the root unless it
      // starts with "/"), since the folder is also keyed both ways.
      candidates.push_back(path->value.starts_with('/') ? path->value : platform::joinPath(root, path->value));
    } else {
      // Operands of other kinds cannot be compared with a folder: keep it.
      continue;
    }
    bool canMatchBelow = false;
    for (const std::string& candidate : candidates) {
      const std::string key = startsWithKey(candidate);
      // Prefix tests run both ways: an operand that prefixes the folder matches files below it,
      // and a folder that prefixes the operand may lead to it. With the operand "notes/2024", the
      // folder "notes" is kept, while "archive" fails every test.
      if (folderKey.starts_with(key) || key.starts_with(folderKey) || relativeKey.starts_with(key) ||
          key.starts_with(relativeKey)) {
        canMatchBelow = true;
        break;
      }
    }
    // One startsWith rule that no candidate can reach prunes the folder, which holds because the
    // builders here combine rules with all.
    if (!canMatchBelow) {
      return false;
    }
  }
  return true;
}

}  // namespace nimbrook::query
