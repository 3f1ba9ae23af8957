// SPDX-License-Identifier: MIT
#include "state/SavedViewWriter.hpp"

#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "state/CommandError.hpp"
#include "state/StoreAccess.hpp"
#include "state/WorkspaceFileLock.hpp"
#include "state/WorkspaceStateStore.hpp"
#include "state/WorkspaceStateTransaction.hpp"

#include <algorithm>
#include <vector>

namespace nimbrook::state::SavedViewWriter {

namespace pf = nimbrook::platform;

namespace {

/// U+1F50D LEFT-POINTING MAGNIFYING GLASS.
constexpr const char* kDefaultEmoji = "\xF0\x9F\x94\x8D";

// Marked noreturn so callers need no value or return after a failure.
[[noreturn]] void fail(ExitCode code, std::string message) {
  throw CommandError(code, std::move(message));
}

// The case-insensitive name test used by the duplicate, rename and ambiguity checks.
bool sameNameIgnoringCase(const SmartView& view, const std::string& name) {
  return pf::caseInsensitiveEqual(view.name, name);
}

// Each call mints a new UUID, so two views built from one request differ in id.
SmartView buildView(const CreateRequest& request) {
  const bool kanban = request.layout == ViewLayout::kanban;
  SmartView view;
  view.id = pf::makeUUIDString();
  view.emoji = request.emoji.value_or(kDefaultEmoji);
  view.name = request.name;
  view.rules = request.rules;
  view.ruleCombination = request.combination;
  // The tree is built from the same rules and combination as the flat fields, so both forms
  // describe one filter.
  view.filterRoot = FilterRuleGroup::root(request.rules, request.combination);
  view.sort = request.sort;
  view.pinned = request.pin;
  view.layout = request.layout;
  view.group = request.group;
  // A kanban view with no requested group is grouped by "status"; a requested group is kept for
  // any layout, and other layouts get none by default.
  if (!view.group && kanban) {
    view.group = GroupKey{"status"};
  }
  view.visibleProperties = SmartView::normalizedVisibleProperties(kanban ? SmartView::defaultKanbanVisibleProperties()
                                                                         : SmartView::defaultVisibleProperties());
  view.kanbanColumnOrders = SmartView::normalizedKanbanColumnOrders({});
  view.layoutPresentationSettings = SmartView::normalizedLayoutPresentationSettings({});
  return view;
}

/// Whether `root` already holds a rule on the same field with the same
/// operator and operand as `rule`.
bool holdsEquivalentRule(const std::vector<FilterRule>& existing, const FilterRule& rule) {
  // Field ids compare by canonical equivalence; operator and operand must match exactly.
  return std::any_of(existing.begin(), existing.end(), [&rule](const FilterRule& held) {
    return pf::canonicallyEqual(held.fieldID, rule.fieldID) && held.operatorID == rule.operatorID &&
           held.filterValue == rule.filterValue;
  });
}

/// Joins `andRules` to the view's filter with all, dropping the rules it
/// already has; a filter combined with any is kept whole as the first child.
void addRules(SmartView& view, const std::vector<FilterRule>& andRules) {
  // A view without a stored tree gets one built from its flat rules and combination.
  const FilterRuleGroup current =
      view.filterRoot ? *view.filterRoot : FilterRuleGroup::root(view.rules, view.ruleCombination);
  const std::vector<FilterRule> held = current.flattenedRules();
  std::vector<FilterRule> kept;
  for (const FilterRule& rule : andRules) {
    if (!holdsEquivalentRule(held, rule)) {
      kept.push_back(rule);
    }
  }
  // When every new rule is already held, the view is left exactly as it was, including an absent
  // tree.
  if (kept.empty()) {
    return;
  }
  FilterRuleGroup root;
  root.combination = FilterRuleCombination::all;
  // An any group is wrapped whole under a new all root with a fresh id, which keeps its meaning;
  // an all group keeps its id and its children. (A or B) plus C gives all[(A or B), C]; (A and B)
  // plus C gives all[A, B, C].
  if (current.combination == FilterRuleCombination::any) {
    root.id = pf::makeUUIDString();
    root.children.emplace_back(current);
  } else {
    root.id = current.id;
    root.children = current.children;
  }
  root.children.insert(root.children.end(), kept.begin(), kept.end());
  // The flat rules and combination are rebuilt from the new tree, so both forms stay in step.
  view.rules = root.flattenedRules();
  view.ruleCombination = FilterRuleCombination::all;
  view.filterRoot = std::move(root);
}

/// Whether every string and key of `value` is valid UTF-8. A loop, not a
/// recursion: rule trees nest.
bool holdsOnlyUTF8(const pf::JsonValue& value) {
  // An explicit stack of pointers into `value`, so deep nesting never grows the call stack.
  std::vector<const pf::JsonValue*> pending{&value};
  while (!pending.empty()) {
    const pf::JsonValue* next = pending.back();
    pending.pop_back();
    if (next->isString() && !pf::isValidUTF8(next->asString())) {
      return false;
    }
    if (next->isArray()) {
      for (const pf::JsonValue& item : next->asArray()) {
        pending.push_back(&item);
      }
    }
    if (next->isObject()) {
      for (const auto& [key, member] : next->asObject()) {
        if (!pf::isValidUTF8(key)) {
          return false;
        }
        pending.push_back(&member);
      }
    }
  }
  return true;
}

/// The state document is JSON text: a view holding bytes that are not UTF-8
/// could be written but never read back, and every view would be lost with it.
void requireUTF8(const SmartView& view) {
  // The check runs on the encoded view, so every text that encode writes is covered.
  if (!holdsOnlyUTF8(view.encode())) {
    fail(ExitCode::usage, "View names, icons and rule values must be valid UTF-8 text.");
  }
}

void commit(const WorkspaceStateDocument& read, const WorkspaceV2State& changed, const std::string& statePath) {
  // The caller already holds the lock, hence LockHeld::yes; store failures are translated through
  // StoreAccess::Errors.
  translateErrors<StoreAccess::Errors>([&] {
    return WorkspaceStateTransaction::commit(read, changed, statePath, WorkspaceStateTransaction::LockHeld::yes);
  });
}

// The lock every view write takes, its failures in the store's words: a lock
// that cannot be taken ends with exit status 6 and the store's message.
WorkspaceFileLock lockStore(const std::string& statePath) {
  // The lock file path is derived from the state path, so writers of one state document contend
  // for one lock file.
  return translateErrors<StoreAccess::Errors>(
      [&] { return WorkspaceFileLock::acquire(WorkspacePersistence::lockFilePath(statePath)); });
}

}  // namespace

SmartView createView(const CreateRequest& request, const std::string& base, const std::string& workspacePath,
                     const QueryServices& services) {
  const std::string statePath = WorkspacePersistence::stateFilePath(base, workspacePath);
  // Checked before locking, so a workspace without state fails with notFound and no lock is taken.
  if (!pf::statFollow(statePath)) {
    fail(ExitCode::notFound,
         "No saved view state found for this workspace yet. Open it in Nimbrook once to initialize it.");
  }
  // The lock lives until the function returns; the document is read under it, so the commit builds
  // on the current state.
  WorkspaceFileLock lock = lockStore(statePath);
  const WorkspaceStateDocument read = StoreAccess::readStateDocument(base, workspacePath);

  if (pf::isBlank(request.name)) {
    fail(ExitCode::usage, "View name must not be empty.");
  }
  if (request.rules.empty()) {
    fail(ExitCode::usage, "view create needs at least one --where rule.");
  }
  const SmartView view = buildView(request);
  // Checked on the built view, so the default emoji and the generated id are included.
  requireUTF8(view);
  const std::vector<SmartView>& views = read.state.savedViews;
  // A case-insensitive name clash with any saved view fails with notFound: "Inbox" is refused when
  // "inbox" exists.
  if (std::any_of(views.begin(), views.end(),
                  [&request](const SmartView& saved) { return sameNameIgnoringCase(saved, request.name); })) {
    fail(ExitCode::notFound, "A view named '" + request.name + "' already exists in this workspace.");
  }
  // Each rule must pass the workspace's validity check; the first failing rule is named in the
  // error.
  for (const FilterRule& rule : request.rules) {
    if (!services.ruleIsValid(rule)) {
      fail(ExitCode::notFound, "Rule on field '" + rule.fieldID + "' is invalid for this workspace.");
    }
  }

  WorkspaceV2State changed = read.state;
  changed.savedViews.push_back(view);
  // A pin for the new view gets its own UUID, copies the view's emoji and name, and targets the
  // view id.
  if (request.pin) {
    changed.pins.push_back(
        Pin{pf::makeUUIDString(), PinKind::view, view.emoji, view.name, std::nullopt, view.id, std::nullopt});
  }
  // The commit comes after every check, so any earlier failure leaves the document unchanged.
  commit(read, changed, statePath);
  return view;
}

SmartView updateView(const UpdateRequest& request, const std::string& base, const std::string& workspacePath,
                     const QueryServices& services) {
  // No existence check precedes the lock here; a missing document is left to readStateDocument.
  const std::string statePath = WorkspacePersistence::stateFilePath(base, workspacePath);
  WorkspaceFileLock lock = lockStore(statePath);
  const WorkspaceStateDocument read = StoreAccess::readStateDocument(base, workspacePath);
  const std::vector<SmartView>& views = read.state.savedViews;

  // A name that two views share in some letter case is refused even when one
  // of them matches exactly: only the id is unambiguous then.
  const bool idMatches = std::any_of(views.begin(), views.end(),
                                     [&request](const SmartView& view) { return view.id == request.nameOrID; });
  // With views "Inbox" and "inbox" and the request "Inbox", no id matches and two names do, so the
  // update is refused.
  if (!idMatches && std::count_if(views.begin(), views.end(), [&request](const SmartView& view) {
                      return sameNameIgnoringCase(view, request.nameOrID);
                    }) >= 2) {
    fail(ExitCode::notFound, "View name is ambiguous. Use its UUID.");
  }
  // The resolved view is a copy; edits reach the document only through the write-back below.
  SmartView view = services.resolveView(request.nameOrID, read.state);
  WorkspaceV2State changed = read.state;

  if (request.name) {
    const std::string& name = *request.name;
    // The view itself is excluded, so changing only the letter case of its own name is allowed.
    const bool taken = std::any_of(views.begin(), views.end(), [&](const SmartView& other) {
      return other.id != view.id && sameNameIgnoringCase(other, name);
    });
    if (pf::isBlank(name) || taken) {
      fail(ExitCode::notFound, "View name is empty or already exists.");
    }
    view.name = name;
    // Pins targeting the view take the new name; their emoji is left alone.
    for (Pin& pin : changed.pins) {
      if (pin.targetViewID == view.id) {
        pin.name = name;
      }
    }
  }
  if (request.rules) {
    // A replacement is always combined with all and rebuilds the tree, discarding any nested
    // groups the view had.
    if (request.rules->empty()) {
      fail(ExitCode::usage, "Replacement filters must not be empty.");
    }
    view.rules = *request.rules;
    view.ruleCombination = FilterRuleCombination::all;
    view.filterRoot = FilterRuleGroup::root(view.rules, FilterRuleCombination::all);
  }
  // Runs after a replacement, so the added rules join the new filter; with no added rules it
  // changes nothing.
  addRules(view, request.andRules);
  if (request.layout) {
    view.layout = *request.layout;
  }
  if (request.sort) {
    view.sort = *request.sort;
  }
  requireUTF8(view);
  if (!services.viewIsValid(view)) {
    fail(ExitCode::notFound, "Updated view has invalid filters.");
  }

  // The view is written back at its own position, matched by id, so list order is preserved.
  const auto place = std::find_if(changed.savedViews.begin(), changed.savedViews.end(),
                                  [&view](const SmartView& saved) { return saved.id == view.id; });
  if (place != changed.savedViews.end()) {
    *place = view;
  }
  commit(read, changed, statePath);
  return view;
}

}  // namespace nimbrook::state::SavedViewWriter
