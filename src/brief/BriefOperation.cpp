// SPDX-License-Identifier: MIT
#include "brief/BriefOperation.hpp"

#include "metadata/LiveSnapshot.hpp"
#include "operations/ResultRows.hpp"
#include "platform/Regex.hpp"
#include "platform/Uuid.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/InvocationResolver.hpp"
#include "state/ProcessEnvironment.hpp"
#include "state/SavedViews.hpp"
#include "state/StoreAccess.hpp"
#include "state/ViewSort.hpp"
#include "state/WorkspaceAccess.hpp"
#include "state/WorkspaceStateStore.hpp"

namespace nimbrook::brief {

namespace {

// The files of a view evaluated over the live snapshot, narrowed by the body
// phrases, in the view's order.
std::vector<std::string> evaluatedFiles(const state::SmartView& view,
                                        const metadata::MetadataIndexQuerySnapshot& snapshot,
                                        const BriefRequest& request, const std::string& root, platform::Date now,
                                        platform::RegexBudget& budget) {
  // Evaluates with the user handle taken from the process environment. The rules draw on the
  // shared pattern budget.
  query::ViewResult result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::InvocationResolver::userHandle(state::processEnvironment()), now, budget);
  // Narrows the file list in place by the request's body phrases. The same budget is used, so the
  // rules and the body phrases draw from one allowance.
  operations::ResultRows::narrowByBody(result.files, {request.bodyContains, {}, false, false}, std::nullopt, root,
                                       budget);
  std::vector<std::string> files;
  files.reserve(result.files.size());
  // The paths are moved out, leaving the result's entries empty. This is safe only because the
  // result is discarded right after.
  for (query::FileRef& file : result.files) {
    files.push_back(std::move(file.path));
  }
  return files;
}

}  // namespace

// For example, a view named Inbox gives `smart view "Inbox"`. The return after the switch covers
// values outside the enum.
std::string sourceLabel(BriefRequest::Source source, const std::string& viewName) {
  switch (source) {
  case BriefRequest::Source::view:
    return "smart view \"" + viewName + "\"";
  case BriefRequest::Source::query:
    return "frontmatter query";
  case BriefRequest::Source::files:
    return "selected files";
  }
  return "selected files";
}

BriefOutcome brief(const BriefRequest& request, const state::Invocation& context) {
  // The workspace is resolved before any source is read. A missing workspace therefore fails
  // before any view or snapshot work is done.
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  const platform::Date now = platform::Date::now();

  std::vector<std::string> files;
  std::string viewName;
  // Both the view and the query sources keep this kind; only the files source changes it.
  ContextBundleSourceKind kind = ContextBundleSourceKind::smartViewResults;
  // One allowance for every user pattern of the brief: the view's rules'.
  platform::RegexBudget patternBudget;
  switch (request.source) {
  case BriefRequest::Source::view: {
    const state::WorkspaceV2State workspaceState =
        state::StoreAccess::readState(context.persistenceBase, workspace.standardizedPath);
    // The label uses the resolved view's name, so a request made by ID still shows the name.
    const state::SmartView view = state::SavedViews::resolveView(request.viewNameOrID, workspaceState);
    viewName = view.name;
    const metadata::MetadataIndexQuerySnapshot snapshot =
        metadata::LiveSnapshot::liveSnapshot(root, request.cacheLocation, now);
    files = evaluatedFiles(view, snapshot, request, root, now, patternBudget);
    break;
  }
  case BriefRequest::Source::query: {
    const metadata::MetadataIndexQuerySnapshot snapshot =
        metadata::LiveSnapshot::liveSnapshot(root, request.cacheLocation, now);
    const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);
    // The rules are built from a catalogue of the snapshot's fields. When no builder is given, the
    // rule list is empty. The ad hoc view combines the rules with "all" and sorts by updated date,
    // newest first.
    std::vector<state::FilterRule> rules = request.rules ? request.rules(catalogue) : std::vector<state::FilterRule>{};
    const state::SmartView view = query::SmartViewEvaluator::adHocQueryView(
        std::move(rules), state::FilterRuleCombination::all,
        state::ViewSort{state::SortField::updated, state::SortDirection::desc});
    files = evaluatedFiles(view, snapshot, request, root, now, patternBudget);
    break;
  }
  case BriefRequest::Source::files:
    kind = ContextBundleSourceKind::selectedFiles;
    // The paths are used as given, with no evaluation. The body phrases are not applied to this
    // source.
    files = request.files;
    break;
  }

  AgentBriefDraft draft;
  // The bundle gets a fresh UUID, and the draft's id copies it.
  draft.bundle = ContextBundleGenerator::generate(kind, root, files, request.options, now, platform::makeUUIDString());
  draft.id = draft.bundle.id;
  draft.goal = request.goal;
  draft.sourceLabel = sourceLabel(request.source, viewName);
  // The bundle's own warnings are rendered into the brief. finish then cuts the text to the output
  // limit and may add the output-too-large warning. The outcome carries those final warnings.
  const std::string text = AgentBriefRenderer::markdown(draft, draft.bundle.warnings, request.options);
  ContextBundleRenderResult finished =
      ContextBundleMarkdown::finish(text, draft.bundle.warnings, request.options, kTruncationLabel);
  return {std::move(finished.markdown), std::move(finished.warnings)};
}

}  // namespace nimbrook::brief
