// SPDX-License-Identifier: MIT
#include "scope/ScopeManifest.hpp"

#include "platform/Dates.hpp"
#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "projects/ProjectAccess.hpp"
#include "projects/ProjectScope.hpp"
#include "state/CommandError.hpp"
#include "state/SmartView.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace nimbrook::scope {

namespace {

using platform::JsonValue;
using Object = JsonValue::Object;

// Upper bound on a manifest text in bytes. It is enforced both as the read bound in `read` and
// again in `decodeValidated` for text passed in directly.
constexpr std::size_t kMaxManifestBytes = 8388608;
// The most sources a manifest may list; `validateFields` refuses a longer list.
constexpr std::size_t kMaxSources = 5000;
// The only schema accepted. `validateFields` compares it byte for byte, so a manifest of any other
// schema fails as invalid_scope.
constexpr std::string_view kSchema = "nimbrook.scope/v1";

// The closed key sets for the top level, origin, coverage and each source. `decodeValidated`
// refuses any member outside them, so a new field must be added here as well as in `toJson`, or
// sealed manifests will stop decoding.
const std::set<std::string_view> kTopKeys = {"schema",      "id",     "workspace_id", "observed_from",
                                             "observed_to", "origin", "sources",      "coverage"};
const std::set<std::string_view> kOriginKeys = {"kind", "view_id", "view_revision", "project_id", "membership_revision",
                                                "where"};
const std::set<std::string_view> kCoverageKeys = {"complete",          "matched_files", "selected_files",
                                                  "entries_inspected", "bytes_read",    "excluded_by_reason"};
const std::set<std::string_view> kSourceKeys = {"path", "revision"};

/// The object `value` when its member names are distinct and all in `keys`.
const Object& closed(const JsonValue* value, const std::set<std::string_view>& keys) {
  // A missing member (a null result from `find`) and a non-object both fail, so callers can pass
  // `find` results straight in.
  if (value == nullptr || !value->isObject()) {
    ManifestErrors::invalidScope();
  }
  std::set<std::string_view> seen;
  for (const auto& [key, member] : value->asObject()) {
    // A repeated key would let the key check and the decoding see different values.
    if (keys.count(key) == 0 || !seen.insert(key).second) {
      ManifestErrors::invalidScope();
    }
  }
  return value->asObject();
}

// The member must be present and not JSON null: an explicit null counts as missing, matching how
// `toJson` leaves absent optionals out.
const JsonValue& required(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->isNull()) {
    ManifestErrors::invalidScope();
  }
  return *value;
}

std::string requiredString(const JsonValue& object, std::string_view key) {
  const JsonValue& value = required(object, key);
  if (!value.isString()) {
    ManifestErrors::invalidScope();
  }
  return value.asString();
}

// An absent or null member gives nullopt. Any other non-string value is refused rather than
// ignored.
std::optional<std::string> optionalString(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->isNull()) {
    return std::nullopt;
  }
  if (!value->isString()) {
    ManifestErrors::invalidScope();
  }
  return value->asString();
}

// Only a value that `asExactInt64` yields is accepted; any other JSON number fails as
// invalid_scope.
int64_t integer(const JsonValue& value) {
  const std::optional<int64_t> number = value.asExactInt64();
  if (!number) {
    ManifestErrors::invalidScope();
  }
  return *number;
}

std::vector<std::string> stringList(const JsonValue& value) {
  if (!value.isArray()) {
    ManifestErrors::invalidScope();
  }
  std::vector<std::string> items;
  for (const JsonValue& item : value.asArray()) {
    if (!item.isString()) {
      ManifestErrors::invalidScope();
    }
    items.push_back(item.asString());
  }
  return items;
}

JsonValue strings(const std::vector<std::string>& items) {
  JsonValue::Array array;
  for (const std::string& item : items) {
    array.emplace_back(item);
  }
  return JsonValue(std::move(array));
}

// `excludedByReason` is a std::map, so its reasons are set in sorted order.
JsonValue toJson(const ScopeManifest::Coverage& coverage) {
  JsonValue excluded = JsonValue::object();
  for (const auto& [reason, count] : coverage.excludedByReason) {
    excluded.set(reason, count);
  }
  // Members in key order, as the encoding writes them, so that the value
  // equals the encoding read back.
  JsonValue object(Object{{"bytes_read", coverage.bytesRead},
                          {"complete", coverage.complete},
                          {"entries_inspected", coverage.entriesInspected},
                          {"excluded_by_reason", std::move(excluded)}});
  // "matched_files" sorts between "excluded_by_reason" and "selected_files", so it is set here,
  // before selected_files. When absent it is left out, not written as null.
  if (coverage.matchedFiles) {
    object.set("matched_files", *coverage.matchedFiles);
  }
  object.set("selected_files", coverage.selectedFiles);
  return object;
}

/// The manifest as JSON with `id` in place of its own.
JsonValue toJson(const ScopeManifest& manifest, std::string_view id) {
  // Origin members are also set in key order, "kind" first. Optional members are left out when
  // absent, and "where" is always written, empty for the kinds other than query.
  JsonValue origin(Object{{"kind", manifest.origin.kind}});
  const auto setOptional = [](JsonValue& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
      object.set(key, *value);
    }
  };
  setOptional(origin, "membership_revision", manifest.origin.membershipRevision);
  setOptional(origin, "project_id", manifest.origin.projectID);
  setOptional(origin, "view_id", manifest.origin.viewID);
  setOptional(origin, "view_revision", manifest.origin.viewRevision);
  origin.set("where", strings(manifest.origin.whereRules));
  JsonValue::Array sources;
  for (const auto& source : manifest.sources) {
    sources.emplace_back(Object{{"path", source.path}, {"revision", source.revision}});
  }
  // Top-level members are listed in key order. Passing an empty `id` is how `contentID` and `seal`
  // hash the manifest without its own id.
  return JsonValue(Object{{"coverage", toJson(manifest.coverage)},
                          {"id", std::string(id)},
                          {"observed_from", manifest.observedFrom},
                          {"observed_to", manifest.observedTo},
                          {"origin", std::move(origin)},
                          {"schema", manifest.schema},
                          {"sources", JsonValue(std::move(sources))},
                          {"workspace_id", manifest.workspaceID}});
}

/// The canonical text of `value`; a value JSON cannot carry (text that is
/// not UTF-8) makes the manifest invalid.
std::string canonicalText(const JsonValue& value) {
  platform::Result<std::string> text = platform::writeJson(value, platform::kCompactJson);
  if (!text) {
    ManifestErrors::invalidScope();
  }
  return std::move(*text);
}

// Accepts 1 to 20 ASCII digits whose value fits in 64 unsigned bits. A 20-digit text is compared
// as text with the largest value, which orders correctly because both have the same length:
// "18446744073709551616" fails, "18446744073709551615" passes.
bool isUnsignedDecimal(std::string_view text) {
  if (text.empty() || text.size() > 20) {
    return false;
  }
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return text.size() < 20 || text <= "18446744073709551615";
}

/// `value` without any member named "id", at any depth.
JsonValue withoutIDs(const JsonValue& value, int depth = 0) {
  // Nesting deeper than 512 levels is refused as unverified instead of being recursed into, which
  // bounds the stack for a deeply nested filter.
  if (depth > 512) {
    ManifestErrors::scopeUnverified();
  }
  if (value.isObject()) {
    JsonValue result = JsonValue::object();
    for (const auto& [key, member] : value.asObject()) {
      // Ids are removed from objects at every depth, inside arrays too, so renumbering rules or
      // groups does not change a view revision.
      if (key != "id") {
        result.asObject().emplace_back(key, withoutIDs(member, depth + 1));
      }
    }
    return result;
  }
  if (value.isArray()) {
    JsonValue result = JsonValue::array();
    for (const JsonValue& item : value.asArray()) {
      result.push(withoutIDs(item, depth + 1));
    }
    return result;
  }
  return value;
}

}  // namespace

namespace ManifestErrors {

void invalidScope() {
  throw state::CommandError(
      state::ExitCode::usage,
      "Invalid selection manifest; create a fresh scope / Selecci\u00F3n inv\u00E1lida; genera un "
      "alcance nuevo.",
      "invalid_scope");
}

void scopeUnverified() {
  throw state::CommandError(state::ExitCode::usage,
                            "The full selection could not be verified; narrow it or raise read limits / No se pudo "
                            "verificar toda la selecci\u00F3n; ac\u00F3tala o aumenta los l\u00EDmites de lectura.",
                            "scope_unverified");
}

// Uses notFound so that the catch in `validateOrigin` can tell a change apart from other failures
// and keep it as scope_changed.
void scopeChanged() {
  throw state::CommandError(state::ExitCode::notFound,
                            "The selected sources or definition changed; create a fresh scope / Cambiaron las fuentes "
                            "o la definici\u00F3n; genera un alcance nuevo.",
                            "scope_changed");
}

}  // namespace ManifestErrors

std::string ScopeManifest::encoded() const {
  return canonicalText(toJson(*this, id));
}

JsonValue ScopeManifest::toValue() const {
  return toJson(*this, id);
}

// Hashes the encoding with an empty id, so the id never feeds into its own hash; `validateShape`
// compares the stored id with this value.
std::string ScopeManifest::contentID() const {
  return "sha256:" + platform::sha256Hex(canonicalText(toJson(*this, "")));
}

std::string ScopeManifest::seal() {
  // One encoding with an empty id serves both for the hash and, with the id spliced in below, for
  // the returned text.
  std::string text = canonicalText(toJson(*this, ""));
  id = "sha256:" + platform::sha256Hex(text);
  validateFields();
  // Keys are sorted, so the id's empty text follows the coverage object
  // directly; the id ("sha256:" and hex digits) needs no escaping, so
  // writing it there gives the encoding of the manifest with its id.
  const std::string opening = "{\"coverage\":" + canonicalText(toJson(coverage)) + ",\"id\":\"";
  // With an empty id the text holds `,"id":""`, so the byte right after `opening` is the closing
  // quote. Inserting the id there yields `"id":"sha256:…"`. If the prefix does not match, the
  // manifest is encoded again in full.
  if (text.size() > opening.size() && text.compare(0, opening.size(), opening) == 0 && text[opening.size()] == '"') {
    text.insert(opening.size(), id);
    return text;
  }
  return encoded();
}

// Exactly 71 characters: the prefix and 64 lowercase hex digits. Uppercase digits are refused.
bool ScopeManifest::isRevision(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  if (text.size() != kPrefix.size() + 64 || text.substr(0, kPrefix.size()) != kPrefix) {
    return false;
  }
  return std::all_of(text.begin() + kPrefix.size(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Opens through the regular-file opener, following a final link, and reads at most
// `kMaxManifestBytes`. A larger file sets `exceededBound` and is refused rather than read cut
// short.
ScopeManifest ScopeManifest::read(const std::string& path) {
  platform::FileResult<platform::ConfinedFile> file =
      platform::openRegularFile(path, platform::LastComponentLink::followed);
  if (!file) {
    ManifestErrors::invalidScope();
  }
  platform::FileResult<platform::BoundedBytes> bytes = platform::readBounded(file->descriptor.get(), kMaxManifestBytes);
  if (!bytes || bytes->exceededBound) {
    ManifestErrors::invalidScope();
  }
  return decodeValidated(bytes->bytes);
}

ScopeManifest ScopeManifest::decodeValidated(std::string_view text) {
  if (text.size() > kMaxManifestBytes) {
    ManifestErrors::invalidScope();
  }
  platform::Result<JsonValue> parsed = platform::parseJson(text);
  // A path or name holding a NUL would be cut short where it names a file.
  if (!parsed || platform::holdsNul(*parsed)) {
    ManifestErrors::invalidScope();
  }
  const JsonValue& top = *parsed;
  // Key sets are checked on the raw value before any typed read. An unknown or repeated key
  // therefore fails even where the typed reads would accept the value.
  closed(&top, kTopKeys);
  closed(top.find("origin"), kOriginKeys);
  closed(top.find("coverage"), kCoverageKeys);
  const JsonValue* sourceValues = top.find("sources");
  if (sourceValues == nullptr || !sourceValues->isArray()) {
    ManifestErrors::invalidScope();
  }
  for (const JsonValue& source : sourceValues->asArray()) {
    closed(&source, kSourceKeys);
  }

  ScopeManifest manifest;
  manifest.schema = requiredString(top, "schema");
  manifest.id = requiredString(top, "id");
  manifest.workspaceID = requiredString(top, "workspace_id");
  manifest.observedFrom = requiredString(top, "observed_from");
  manifest.observedTo = requiredString(top, "observed_to");
  const JsonValue& origin = required(top, "origin");
  manifest.origin.kind = requiredString(origin, "kind");
  manifest.origin.viewID = optionalString(origin, "view_id");
  manifest.origin.viewRevision = optionalString(origin, "view_revision");
  manifest.origin.projectID = optionalString(origin, "project_id");
  manifest.origin.membershipRevision = optionalString(origin, "membership_revision");
  manifest.origin.whereRules = stringList(required(origin, "where"));
  // Sources keep their order in the file; a repeated path is refused later in `validateFields`.
  for (const JsonValue& source : sourceValues->asArray()) {
    manifest.sources.push_back(Source{requiredString(source, "path"), requiredString(source, "revision")});
  }
  const JsonValue& coverage = required(top, "coverage");
  const JsonValue& complete = required(coverage, "complete");
  if (!complete.isBool()) {
    ManifestErrors::invalidScope();
  }
  manifest.coverage.complete = complete.asBool();
  // An absent or null matched_files leaves `matchedFiles` empty, which `validateFields` allows
  // only for an incomplete coverage.
  if (const JsonValue* matched = coverage.find("matched_files"); matched != nullptr && !matched->isNull()) {
    manifest.coverage.matchedFiles = integer(*matched);
  }
  manifest.coverage.selectedFiles = integer(required(coverage, "selected_files"));
  manifest.coverage.entriesInspected = integer(required(coverage, "entries_inspected"));
  manifest.coverage.bytesRead = integer(required(coverage, "bytes_read"));
  const JsonValue& excluded = required(coverage, "excluded_by_reason");
  if (!excluded.isObject()) {
    ManifestErrors::invalidScope();
  }
  // `excluded_by_reason` is not passed through `closed`, so a repeated reason is caught here when
  // the map insert fails.
  for (const auto& [reason, count] : excluded.asObject()) {
    if (!manifest.coverage.excludedByReason.emplace(reason, integer(count)).second) {
      ManifestErrors::invalidScope();
    }
  }
  // `validateShape` recomputes the content id from the decoded values, so a value edited without
  // resealing is refused.
  manifest.validateShape();
  return manifest;
}

void ScopeManifest::validateShape() const {
  if (id != contentID()) {
    ManifestErrors::invalidScope();
  }
  validateFields();
}

void ScopeManifest::validateFields() const {
  const auto check = [](bool condition) {
    if (!condition) {
      ManifestErrors::invalidScope();
    }
  };
  check(schema == kSchema);
  check(sources.size() <= kMaxSources);
  check(!workspaceID.empty());
  const std::optional<platform::Date> from = platform::parseISO8601(observedFrom);
  check(from.has_value());
  const std::optional<platform::Date> to = platform::parseISO8601(observedTo);
  check(to.has_value());
  // Equal times are allowed; only an `observedTo` earlier than `observedFrom` fails.
  check(!(*to < *from));
  // Paths name files byte for byte: two spellings of one accented name are
  // two files on this file system, so only identical paths repeat.
  std::unordered_set<std::string_view> paths;
  for (const Source& source : sources) {
    check(paths.insert(source.path).second);
  }
  // `selectedFiles` must equal the number of listed sources: 3 sources with selected_files 4 are
  // refused.
  check(coverage.selectedFiles == static_cast<int64_t>(sources.size()));
  check(coverage.entriesInspected >= 0);
  check(coverage.bytesRead >= 0);
  for (const auto& [reason, count] : coverage.excludedByReason) {
    check(count >= 0);
  }
  // Without matchedFiles the selection cannot be complete. With it, the count must be at least the
  // number of sources, and a complete coverage needs them equal: matched 12 with 10 sources is
  // valid only when incomplete.
  if (!coverage.matchedFiles) {
    check(!coverage.complete);
  } else {
    check(*coverage.matchedFiles >= static_cast<int64_t>(sources.size()));
    check(!coverage.complete || *coverage.matchedFiles == static_cast<int64_t>(sources.size()));
  }
  // Each path must pass `isSafeRelativePath` and end in ".md" in any case, so "Notes.MD" passes.
  // Each revision must satisfy `isRevision`.
  for (const Source& source : sources) {
    const std::string lowered = platform::lowercased(source.path);
    check(platform::isSafeRelativePath(source.path));
    check(lowered.size() >= 3 && lowered.compare(lowered.size() - 3, 3, ".md") == 0);
    check(isRevision(source.revision));
  }
  // Each kind allows only its own optional members. Files allow none; a view needs a non-empty id
  // and a revision; a project needs a UUID and a decimal membership revision; a query needs at
  // least one where rule. Any other kind is refused.
  const bool noView = !origin.viewID && !origin.viewRevision;
  const bool noProject = !origin.projectID && !origin.membershipRevision;
  if (origin.kind == "files") {
    check(noView && noProject && origin.whereRules.empty());
  } else if (origin.kind == "view") {
    check(origin.viewID && !origin.viewID->empty() && origin.viewRevision && isRevision(*origin.viewRevision) &&
          noProject && origin.whereRules.empty());
  } else if (origin.kind == "project") {
    check(origin.projectID && platform::isUUIDString(*origin.projectID) && origin.membershipRevision &&
          isUnsignedDecimal(*origin.membershipRevision) && noView && origin.whereRules.empty());
  } else if (origin.kind == "query") {
    check(noView && noProject && !origin.whereRules.empty());
  } else {
    check(false);
  }
}

void ScopeManifest::validateOrigin(const state::Invocation& context) const {
  // Files and query origins carry neither id, so nothing is read for them.
  if (!origin.viewID && !origin.projectID) {
    return;
  }
  try {
    if (origin.viewID) {
      if (!context.resolvedWorkspace) {
        ManifestErrors::scopeUnverified();
      }
      const state::WorkspaceV2State workspaceState =
          state::StoreAccess::readState(context.persistenceBase, context.resolvedWorkspace->standardizedPath);
      const state::SmartView* found = nullptr;
      int count = 0;
      // Matches are counted rather than stopping at the first, so a view id that appears twice
      // counts as changed instead of resolving to one of them.
      for (const state::SmartView& view : workspaceState.savedViews) {
        if (view.id == *origin.viewID) {
          found = &view;
          ++count;
        }
      }
      if (count != 1 || !origin.viewRevision || *origin.viewRevision != viewRevision(*found)) {
        ManifestErrors::scopeChanged();
      }
    }
    if (origin.projectID) {
      const projects::ProjectScope project(context, *origin.projectID);
      // The membership revision is compared as decimal text with the project's current number. Any
      // unavailable member path also counts as a change.
      if (!origin.membershipRevision ||
          *origin.membershipRevision != std::to_string(project.coverage.membershipRevision) ||
          !project.coverage.unavailableDocumentPaths.empty()) {
        ManifestErrors::scopeChanged();
      }
      state::translateErrors<projects::ProjectAccess::Errors>([&] { project.validate(); });
    }
  } catch (const state::CommandError& error) {
    if (error.code == state::ExitCode::notFound) {
      ManifestErrors::scopeChanged();
    }
    ManifestErrors::scopeUnverified();
  } catch (...) {
    ManifestErrors::scopeUnverified();
  }
}

std::string ScopeManifest::viewRevision(const state::SmartView& view) {
  JsonValue filter;
  // A view without a filter root is hashed as its flat rule list plus its combination, "any" or
  // "all". Otherwise the root's own encoding is used.
  if (!view.filterRoot) {
    JsonValue::Array rules;
    for (const state::FilterRule& rule : view.rules) {
      rules.push_back(rule.encode());
    }
    filter =
        JsonValue(Object{{"rules", JsonValue(std::move(rules))},
                         {"combination", view.ruleCombination == state::FilterRuleCombination::any ? "any" : "all"}});
  } else {
    filter = view.filterRoot->encode();
  }
  // The revision depends on exactly these members and the writer options below. Changing either
  // changes every view revision, so every stored view manifest would then fail as scope_changed.
  const JsonValue value(Object{{"view_id", view.id}, {"filter", withoutIDs(filter)}, {"sort", view.sort.encode()}});
  platform::Result<std::string> text = platform::writeJson(value, platform::JsonWriteOptions{false, true, true});
  if (!text) {
    throw std::runtime_error(text.error().message);
  }
  return "sha256:" + platform::sha256Hex(*text);
}

// Both arguments are taken by value and moved into the binding. The origin check, which reads
// state, runs last on the binding's own copies, after the shape, workspace and completeness
// checks.
ScopeManifest::Binding ScopeManifest::Binding::make(ScopeManifest manifest, state::Invocation context) {
  manifest.validateShape();
  context.requireWorkspace();
  if (manifest.workspaceID != context.resolvedWorkspace->id.rawValue) {
    ManifestErrors::invalidScope();
  }
  if (!manifest.coverage.complete) {
    ManifestErrors::scopeUnverified();
  }
  Binding binding{std::move(manifest), std::move(context)};
  binding.manifest.validateOrigin(binding.context);
  return binding;
}

}  // namespace nimbrook::scope
