// SPDX-License-Identifier: MIT
// The JSON coding of the bundle types and the brief draft: the default coding
// of the companion application's documents. Keys are the field names, absent
// optionals are left out, plain enumerations are their case names, locations
// are "file" URL texts, the creation time is seconds since 2001-01-01 UTC,
// and a warning is a one-key object named after its case.
#include "brief/AgentBriefMarkdown.hpp"
#include "brief/ContextBundle.hpp"
#include "platform/FileURL.hpp"
#include "platform/JsonDecode.hpp"
#include "records/CommandRecords.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace nimbrook::brief {

namespace pf = nimbrook::platform;

namespace {

using Warning = ContextBundleWarning;

// Each table pairs a case with its raw name; `nameOf` and `decodeRaw` search them front to back,
// so names must be unique for decoding to return the case that was written.
constexpr std::array<std::pair<ContextBundleItemRole, std::string_view>, 4> kRoles{{
    {ContextBundleItemRole::primary, "primary"},
    {ContextBundleItemRole::reference, "reference"},
    {ContextBundleItemRole::example, "example"},
    {ContextBundleItemRole::verification, "verification"},
}};

constexpr std::array<std::pair<ContextBundleSourceKind, std::string_view>, 3> kSourceKinds{{
    {ContextBundleSourceKind::activeFile, "activeFile"},
    {ContextBundleSourceKind::selectedFiles, "selectedFiles"},
    {ContextBundleSourceKind::smartViewResults, "smartViewResults"},
}};

constexpr std::array<std::pair<ContextBundleExcerptSource, std::string_view>, 3> kExcerptSources{{
    {ContextBundleExcerptSource::documentStart, "documentStart"},
    {ContextBundleExcerptSource::section, "section"},
    {ContextBundleExcerptSource::selection, "selection"},
}};

// A warning's case name is the single key of its JSON object; `hasPath` is defined by exclusion,
// so a case added here carries a path unless `hasPath` is changed.
constexpr std::array<std::pair<Warning::Case, std::string_view>, 7> kWarningCases{{
    {Warning::Case::tooManyFiles, "tooManyFiles"},
    {Warning::Case::outputTooLarge, "outputTooLarge"},
    {Warning::Case::skippedNonMarkdown, "skippedNonMarkdown"},
    {Warning::Case::missingFile, "missingFile"},
    {Warning::Case::unreadableFile, "unreadableFile"},
    {Warning::Case::outsideWorkspace, "outsideWorkspace"},
    {Warning::Case::inputTooLarge, "inputTooLarge"},
}};

// A value missing from the table yields an empty name rather than an error, so writing it puts an
// empty text in the output.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  for (const auto& [each, name] : table) {
    if (each == value) {
      return name;
    }
  }
  return {};
}

// The case whose raw value is the text at `key`; `typeName` names the
// enumeration in the refusal.
template <typename Enum, std::size_t N>
Enum decodeRaw(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view typeName,
               const pf::JsonValue& value, std::string_view key) {
  // `decodeString` refuses a non-string first; an unknown string is refused with its text.
  // Example: a role of "owner" gives "Cannot initialize ContextBundleItemRole from invalid String
  // value owner".
  const std::string text = pf::decodeString(value, key);
  for (const auto& [each, name] : table) {
    if (name == text) {
      return each;
    }
  }
  throw pf::JsonDecodeError("Cannot initialize " + std::string(typeName) + " from invalid String value " + text);
}

// Only these three cases carry a limit; `inputTooLarge` carries a path as well.
bool hasLimit(Warning::Case kind) {
  return kind == Warning::Case::tooManyFiles || kind == Warning::Case::outputTooLarge ||
         kind == Warning::Case::inputTooLarge;
}

// Every case except the two whole-count limits carries a path.
bool hasPath(Warning::Case kind) {
  return kind != Warning::Case::tooManyFiles && kind != Warning::Case::outputTooLarge;
}

// An absent value leaves the key out entirely, which `pf::optionalString` on reading turns back
// into nothing.
void optionalString(pf::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    writer.key(key);
    writer.string(*value);
  }
}

// The path of the "file" URL text at `key`: an absolute path without NUL.
std::string decodeFileURL(const pf::JsonValue& object, std::string_view key) {
  // The text must be URL text that converts to a path beginning with "/" and holding no NUL; a
  // relative path or a URL with no file path gets the second refusal.
  const std::string text = pf::requiredString(object, key);
  if (!pf::isURLText(text)) {
    throw pf::JsonDecodeError("Invalid URL string for \"" + std::string(key) + "\".");
  }
  std::optional<std::string> path = pf::filePathFromURL(text);
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) {
    throw pf::JsonDecodeError("The URL for \"" + std::string(key) + "\" is not a file URL with an absolute path.");
  }
  return std::move(*path);
}

}  // namespace

std::string_view rawValue(ContextBundleItemRole role) {
  return nameOf(kRoles, role);
}
std::string_view rawValue(ContextBundleSourceKind kind) {
  return nameOf(kSourceKinds, kind);
}
std::string_view rawValue(ContextBundleExcerptSource source) {
  return nameOf(kExcerptSources, source);
}

// Payload keys come in byte order, limit before path; `inputTooLarge` writes both, as in
// {"inputTooLarge":{"limit":64000,"path":"a.md"}}.
void ContextBundleWarning::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key(nameOf(kWarningCases, kind));
  writer.openObject();
  if (hasLimit(kind)) {
    writer.key("limit");
    writer.integer(limit);
  }
  if (hasPath(kind)) {
    writer.key("path");
    writer.string(path);
  }
  writer.close('}');
  writer.close('}');
}

ContextBundleWarning ContextBundleWarning::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "ContextBundleWarning");
  const pf::JsonValue::Object& members = json.asObject();
  // `found` stays null both for an object with zero or several keys and for one key naming no
  // case, so both get the same refusal.
  const Warning::Case* found = nullptr;
  if (members.size() == 1) {
    for (const auto& [each, name] : kWarningCases) {
      if (members.front().first == name) {
        found = &each;
      }
    }
  }
  if (found == nullptr) {
    throw pf::JsonDecodeError("Invalid number of keys found, expected one.");
  }
  const std::string& caseName = members.front().first;
  // The payload must itself be an object, and the case name labels that refusal; only the keys the
  // case needs are read from it.
  const pf::JsonValue& payload = pf::requireObject(members.front().second, caseName);
  ContextBundleWarning warning;
  warning.kind = *found;
  if (hasPath(warning.kind)) {
    warning.path = pf::requiredString(payload, "path");
  }
  if (hasLimit(warning.kind)) {
    warning.limit = pf::requiredInt(payload, "limit");
  }
  return warning;
}

// Keys are written in byte order (excerpt, excerptSource, fileURL, frontmatterSummary,
// nimbrookLink, relativePath, role, title); a new field belongs in its sorted place.
void ContextBundleItem::write(pf::JsonWriter& writer) const {
  writer.openObject();
  optionalString(writer, "excerpt", excerpt);
  if (excerptSource) {
    writer.key("excerptSource");
    writer.string(rawValue(*excerptSource));
  }
  writer.key("fileURL");
  writer.string(pf::fileURLText(fileURL));
  writer.key("frontmatterSummary");
  // An empty summary is still written, because reading requires the `frontmatterSummary` key.
  if (frontmatterSummary.empty()) {
    writer.text("{}");
  } else {
    writer.openObject();
    // std::map orders its keys by byte, the order the writer wants.
    for (const auto& [name, value] : frontmatterSummary) {
      writer.key(name);
      writer.string(value);
    }
    writer.close('}');
  }
  optionalString(writer, "nimbrookLink", nimbrookLink);
  writer.key("relativePath");
  writer.string(relativePath);
  writer.key("role");
  writer.string(rawValue(role));
  optionalString(writer, "title", title);
  writer.close('}');
}

// Fields are read in an order other than the written one; the first failing field decides which
// error is thrown.
ContextBundleItem ContextBundleItem::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "ContextBundleItem");
  ContextBundleItem item;
  item.fileURL = decodeFileURL(json, "fileURL");
  item.relativePath = pf::requiredString(json, "relativePath");
  item.title = pf::optionalString(json, "title");
  item.excerpt = pf::optionalString(json, "excerpt");
  const pf::JsonValue& summary =
      pf::requireObject(pf::requiredMember(json, "frontmatterSummary"), "frontmatterSummary");
  for (const auto& [name, value] : summary.asObject()) {
    // Every summary value must be a string; when a key repeats, the later value replaces the
    // earlier.
    item.frontmatterSummary[name] = pf::decodeString(value, name);
  }
  item.nimbrookLink = pf::optionalString(json, "nimbrookLink");
  item.role = decodeRaw(kRoles, "ContextBundleItemRole", pf::requiredMember(json, "role"), "role");
  // `excerptSource` may be absent, but when present it must be one of the three names.
  if (const pf::JsonValue* source = pf::optionalMember(json, "excerptSource")) {
    item.excerptSource = decodeRaw(kExcerptSources, "ContextBundleExcerptSource", *source, "excerptSource");
  }
  return item;
}

// Keys are written in byte order, matching the other coders here.
void ContextBundleOptions::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("frontmatterKeys");
  writer.strings(frontmatterKeys);
  writer.key("includeLocalFirstNote");
  writer.boolean(includeLocalFirstNote);
  writer.key("includeNimbrookLinks");
  writer.boolean(includeNimbrookLinks);
  writer.key("maxExcerptCharacters");
  writer.integer(maxExcerptCharacters);
  writer.key("maxFiles");
  writer.integer(maxFiles);
  writer.key("maxInputBytes");
  writer.integer(maxInputBytes);
  writer.key("maxOutputCharacters");
  writer.integer(maxOutputCharacters);
  writer.close('}');
}

// All seven fields are required; no default fills a missing key.
ContextBundleOptions ContextBundleOptions::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "ContextBundleOptions");
  ContextBundleOptions options;
  options.maxFiles = pf::requiredInt(json, "maxFiles");
  options.maxExcerptCharacters = pf::requiredInt(json, "maxExcerptCharacters");
  options.maxOutputCharacters = pf::requiredInt(json, "maxOutputCharacters");
  options.maxInputBytes = pf::requiredInt(json, "maxInputBytes");
  options.includeNimbrookLinks = pf::requiredBool(json, "includeNimbrookLinks");
  options.includeLocalFirstNote = pf::requiredBool(json, "includeLocalFirstNote");
  options.frontmatterKeys = pf::decodeStringArray(json, "frontmatterKeys");
  return options;
}

void ContextBundle::write(pf::JsonWriter& writer) const {
  // The check runs before anything is written, so a failure leaves the writer as this call found
  // it.
  if (!std::isfinite(createdAt.secondsSinceReferenceDate)) {
    throw records::EncodingError("Cannot encode the context bundle as JSON: its creation time is not finite.");
  }
  writer.openObject();
  writer.key("createdAt");
  (void)writer.value(pf::JsonValue(createdAt.secondsSinceReferenceDate));
  writer.key("id");
  writer.string(id);
  writer.key("items");
  writer.array(items, [](pf::JsonWriter& each, const ContextBundleItem& item) { item.write(each); });
  writer.key("sourceKind");
  writer.string(rawValue(sourceKind));
  writer.key("warnings");
  writer.array(warnings, [](pf::JsonWriter& each, const Warning& warning) { warning.write(each); });
  writer.key("workspaceRoot");
  // The root is written as a folder URL, always ending in "/".
  std::string root = pf::fileURLText(workspaceRoot);
  if (root.back() != '/') {
    root.push_back('/');
  }
  writer.string(root);
  writer.close('}');
}

ContextBundle ContextBundle::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "ContextBundle");
  ContextBundle bundle;
  bundle.id = pf::requiredString(json, "id");
  bundle.sourceKind =
      decodeRaw(kSourceKinds, "ContextBundleSourceKind", pf::requiredMember(json, "sourceKind"), "sourceKind");
  bundle.workspaceRoot = decodeFileURL(json, "workspaceRoot");
  // Items and then warnings decode in array order, and decoding stops at the first bad element.
  for (const pf::JsonValue& item : pf::requireArray(pf::requiredMember(json, "items"), "items")) {
    bundle.items.push_back(ContextBundleItem::fromJson(item));
  }
  for (const pf::JsonValue& warning : pf::requireArray(pf::requiredMember(json, "warnings"), "warnings")) {
    bundle.warnings.push_back(Warning::fromJson(warning));
  }
  // `requiredDate` reads the seconds since the reference date that `write` put out.
  bundle.createdAt = pf::Date{pf::requiredDate(json, "createdAt")};
  return bundle;
}

// Keys are in byte order (bundle, goal, id, instructions, sourceLabel); the bundle's own check of
// a non-finite time can throw after this object has been opened.
void AgentBriefDraft::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("bundle");
  bundle.write(writer);
  optionalString(writer, "goal", goal);
  writer.key("id");
  writer.string(id);
  writer.key("instructions");
  writer.strings(instructions);
  optionalString(writer, "sourceLabel", sourceLabel);
  writer.close('}');
}

// The bundle is decoded last, so errors in id, goal, instructions or sourceLabel are reported
// before any error inside the bundle.
AgentBriefDraft AgentBriefDraft::fromJson(const pf::JsonValue& json) {
  pf::requireObject(json, "AgentBriefDraft");
  AgentBriefDraft draft;
  draft.id = pf::requiredString(json, "id");
  draft.goal = pf::optionalString(json, "goal");
  draft.instructions = pf::decodeStringArray(json, "instructions");
  draft.sourceLabel = pf::optionalString(json, "sourceLabel");
  draft.bundle = ContextBundle::fromJson(pf::requiredMember(json, "bundle"));
  return draft;
}

}  // namespace nimbrook::brief
