// SPDX-License-Identifier: MIT
#pragma once

#include "brief/AgentBriefMarkdown.hpp"
#include "brief/ContextBundle.hpp"
#include "state/FilterRule.hpp"
#include "state/Invocation.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::query {
struct FilterFieldCatalogue;
}

/// One Agent Brief from one source, as the brief command and the brief tool
/// ask for it.
namespace nimbrook::brief {

/// A brief as a front end asks for it.
struct BriefRequest {
  enum class Source {
    /// A saved view's results, in its result order.
    view,
    /// The results of ad hoc rules, newest updated first.
    query,
    /// Listed files, in the given order.
    files,
  };
  Source source = Source::files;
  /// The saved view's name or id (`view`).
  std::string viewNameOrID;
  /// The rules of a `query`, made against the workspace's field catalogue
  /// (the front end parses its own form of them); combined with all.
  std::function<std::vector<state::FilterRule>(const query::FilterFieldCatalogue&)> rules;
  /// Absolute paths (`files`).
  std::vector<std::string> files;
  /// Narrows a view's or query's files to bodies holding every phrase (case
  /// and accents ignored); files that cannot be read are dropped.
  std::vector<std::string> bodyContains;
  std::optional<std::string> goal;
  ContextBundleOptions options;
  /// The parse-cache file, or nothing to build the snapshot without it.
  std::optional<std::string> cacheLocation;
};

/// The finished brief: its text and its final warnings (the bundle's and the
/// output cut's).
struct BriefOutcome {
  std::string markdown;
  std::vector<ContextBundleWarning> warnings;
};

/// Chooses and orders the files of the source in the resolved workspace of
/// `context`, builds the bundle (a fresh id, the current time), renders the
/// brief and cuts it to the output limit. Writes nothing but the parse cache.
/// Throws `state::CommandError`: noWorkspace (3), the state document's and
/// the view lookup's errors, the rules' errors, a body phrase's errors.
BriefOutcome brief(const BriefRequest& request, const state::Invocation& context);

/// The source label of a brief: `smart view "<name>"`, "frontmatter query"
/// or "selected files".
std::string sourceLabel(BriefRequest::Source source, const std::string& viewName);

}  // namespace nimbrook::brief
