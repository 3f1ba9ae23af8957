// SPDX-License-Identifier: MIT
#include "operations/ViewWriteOperation.hpp"

#include "metadata/LiveSnapshot.hpp"
#include "operations/RequestInvocation.hpp"
#include "platform/Uuid.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewStore.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"
#include "state/SavedViewWriter.hpp"
#include "state/ViewLayout.hpp"
#include "state/WorkspaceAccess.hpp"
#include "state/WorkspaceFolderExclusion.hpp"

namespace nimbrook::operations {

namespace payload = nimbrook::records;
using state::CommandError;
using state::ExitCode;

namespace {

// Every refusal in this file goes through here, so each one carries the usage exit code; anything
// thrown later comes from the resolvers, the grammar or the writer.
void refuse(const char* message) {
  throw CommandError(ExitCode::usage, message);
}

// An exact raw value gives its layout. Otherwise the error lists every valid name in
// `kAllViewLayouts` order: with layouts a, b and c, the text "x" gives "Unknown layout 'x'. Valid
// layouts: a, b, c."
state::ViewLayout createLayout(const std::string& text) {
  if (const std::optional<state::ViewLayout> layout = state::viewLayoutFromRaw(text)) {
    return *layout;
  }
  std::string names;
  for (const state::ViewLayout layout : state::kAllViewLayouts) {
    // The separator goes in only once `names` holds a name, so the list has no leading comma.
    names += names.empty() ? "" : ", ";
    names += state::rawValue(layout);
  }
  throw CommandError(ExitCode::usage, "Unknown layout '" + text + "'. Valid layouts: " + names + ".");
}

// Only a present property counts. A request that names just the view is refused, while a present
// but empty `layout` or `sort` still counts and is checked later.
bool changesSomething(const ViewUpdateRequest& request) {
  return request.name || !request.whereRules.empty() || !request.andRules.empty() || !request.excludeFolders.empty() ||
         request.layout || request.sort;
}

// The rule that leaves out `folder` and everything below it.
state::FilterRule exclusionRule(std::string folder) {
  // Each call makes a new UUID string, so two excluded folders give two rules with distinct ids on
  // the "path" field.
  return state::FilterRule{platform::makeUUIDString(),
                           "path",
                           state::FilterOperatorID::outsideFolder,
                           state::FilterValue::path(std::move(folder)),
                           state::FilterFieldType::path,
                           std::nullopt};
}

}  // namespace

payload::CreateResult createView(const ViewCreateRequest& request, records::Diagnostics& /*diagnostics*/) {
  // The flag pair and the layout are checked before the workspace is resolved, so these usage
  // errors come out without reading the workspace.
  if (request.anyCombination && request.allCombination) {
    refuse("Pass either --any or --all, not both.");
  }
  const state::ViewLayout layout = createLayout(request.layout);

  // The order matters: the context gives the workspace, the workspace gives the root and the cache
  // choice, and these build the live snapshot. The catalogue from that snapshot is what the rule
  // texts are parsed against.
  const state::Invocation context = invocationOf(request.context, request.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  const std::optional<std::string> cache = parseCache(context, workspace, request.noCache, false);
  const metadata::MetadataIndexQuerySnapshot snapshot =
      metadata::LiveSnapshot::liveSnapshot(root, cache, platform::Date::now());
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);

  state::SavedViewWriter::CreateRequest create;
  create.name = request.name;
  // Rules are parsed in the order given. The first bad one throws, and then the writer is never
  // reached, so nothing is saved.
  for (const std::string& rule : request.whereRules) {
    create.rules.push_back(query::WhereGrammar::parseRule(rule, catalogue));
  }
  // The sort is always parsed. The request default is "updated:desc", so an unset sort still goes
  // through the grammar.
  create.sort = query::WhereGrammar::parseSort(request.sort);
  // With neither flag set, the view combines its rules with all.
  create.combination = request.anyCombination ? state::FilterRuleCombination::any : state::FilterRuleCombination::all;
  create.layout = layout;
  if (request.groupBy) {
    create.group = state::GroupKey{*request.groupBy};
  }
  create.emoji = request.icon;
  create.pin = request.pin;

  // The answer reports the pinned flag of the view the writer returned, not `request.pin`.
  const state::SmartView view = state::SavedViewWriter::createView(
      create, context.persistenceBase, workspace.standardizedPath, query::SmartViewStore::writerServices());
  return payload::CreateResult{std::string(payload::kSchema),
                               payload::Created{view.id, view.name, workspace.standardizedPath}, view.pinned};
}

payload::UpdateResult updateView(const ViewUpdateRequest& request, records::Diagnostics& /*diagnostics*/) {
  // An empty patch is refused before any workspace is resolved.
  if (!changesSomething(request)) {
    refuse("Specify at least one property to update.");
  }
  const state::Invocation context = invocationOf(request.context, request.workspace);
  // Only rules need the field catalogue, so only they need the folder; an
  // update of names, folders, layout or sort walks nothing. The parse cache
  // is left alone either way.
  const bool typesRules = !request.whereRules.empty() || !request.andRules.empty();
  const state::ManagedWorkspace& workspace =
      typesRules ? context.requireWorkspace() : context.requireRegisteredWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  const platform::Date now = platform::Date::now();
  const metadata::MetadataIndexQuerySnapshot snapshot =
      typesRules ? metadata::LiveSnapshot::liveSnapshot(root, std::nullopt, now)
                 : metadata::MetadataIndexQuerySnapshot{root, {}, {}, now};
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);

  state::SavedViewWriter::UpdateRequest update;
  update.nameOrID = request.nameOrID;
  update.name = request.name;
  // The and-rules come first, then one exclusion per folder in the order given. For example,
  // `--and x` with `--exclude-folder a/b` yields the rule for x, then the `outsideFolder` rule for
  // a/b.
  for (const std::string& rule : request.andRules) {
    update.andRules.push_back(query::WhereGrammar::parseRule(rule, catalogue));
  }
  for (const std::string& text : request.excludeFolders) {
    // Text that does not reduce to a literal workspace-relative folder gives nothing, and the
    // update is refused before anything is written.
    std::optional<std::string> folder = state::WorkspaceFolderExclusion::normalized(text);
    if (!folder) {
      refuse("--exclude-folder requires a literal workspace-relative folder without . or .. components or globs.");
    }
    update.andRules.push_back(exclusionRule(std::move(*folder)));
  }
  if (request.layout) {
    // Unlike creation, an unknown layout here gets a short message with no list of valid names.
    update.layout = state::viewLayoutFromRaw(*request.layout);
    if (!update.layout) {
      refuse("Invalid layout.");
    }
  }
  // Replacement rules are set only when some are given. Otherwise `update.rules` stays absent and
  // the writer keeps the view's filter.
  if (!request.whereRules.empty()) {
    std::vector<state::FilterRule> rules;
    for (const std::string& rule : request.whereRules) {
      rules.push_back(query::WhereGrammar::parseRule(rule, catalogue));
    }
    update.rules = std::move(rules);
  }
  if (request.sort) {
    update.sort = query::WhereGrammar::parseSort(*request.sort);
  }

  // The writer's answer is the view as stored after the patch.
  return payload::UpdateResult{std::string(payload::kSchema),
                               state::SavedViewWriter::updateView(update, context.persistenceBase,
                                                                  workspace.standardizedPath,
                                                                  query::SmartViewStore::writerServices())};
}

}  // namespace nimbrook::operations
