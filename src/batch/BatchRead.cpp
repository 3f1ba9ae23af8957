// SPDX-License-Identifier: MIT
#include "batch/BatchRead.hpp"

#include "batch/EvidenceFamilies.hpp"
#include "context/ConfinedReader.hpp"
#include "context/Errors.hpp"
#include "context/Operation.hpp"
#include "context/ReadEngine.hpp"
#include "context/Request.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "records/CommandRecords.hpp"
#include "records/RecordJson.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceAccess.hpp"
#include "units/SourceUnits.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>

namespace nimbrook::batch {

namespace {

namespace ctx = nimbrook::context;
using platform::JsonValue;
using state::CommandError;
using state::ExitCode;

constexpr std::size_t kMaxRequestBytes = 1048576;
constexpr std::size_t kMaxRanges = 32;
constexpr std::size_t kMaxFields = 20;
constexpr int64_t kMaxLinesPerItem = 1000;

constexpr const char* kSourceMessage =
    "Batch source could not be verified; check paths, revisions and byte limits / No se pudo verificar la fuente; "
    "revisa rutas, revisiones y l\u00EDmites de bytes.";

[[noreturn]] void sourceFailure(const char* code) {
  throw CommandError(ExitCode::usage, kSourceMessage, code);
}

/// The object's members must all be named in `keys`, each at most once (a
/// repeated key would let the key check and the decoding see different values).
void requireClosedKeys(const JsonValue& object, std::initializer_list<std::string_view> keys) {
  std::set<std::string_view> seen;
  for (const auto& [key, value] : object.asObject()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end() || !seen.insert(key).second) {
      invalidRequest();
    }
  }
}

std::vector<std::string> stringList(const JsonValue* value) {
  std::vector<std::string> list;
  for (const JsonValue& item : platform::requireArray(*value, "list")) {
    list.push_back(platform::decodeString(item, "item"));
  }
  return list;
}

/// Whether `names` holds no two canonically equal names, and each passes `accepted`.
template <typename Accept>
bool distinctNames(const std::vector<std::string>& names, const Accept& accepted) {
  std::set<std::string> composed;
  for (const std::string& name : names) {
    if (!accepted(name) || !composed.insert(platform::toNFC(name)).second) {
      return false;
    }
  }
  return true;
}

bool within(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

/// One group of ranges answered by one item.
struct Group {
  std::string path;
  int64_t start = 1;
  int64_t end = 1;
  std::vector<int64_t> indices;
};

/// What the source of an item declares for one requested field: "absent",
/// or "present" with the value's type and the value.
struct DeclaredField {
  /// Absent: the source has no such frontmatter field (or no frontmatter).
  std::optional<metadata::FrontmatterValue> value;

  void write(platform::JsonWriter& writer) const {
    writer.openObject();
    if (!value) {
      records::member(writer, "status", "absent");
      writer.close('}');
      return;
    }
    records::member(writer, "status", "present");
    const auto typed = [&writer](std::string_view type, const auto& shown) {
      records::member(writer, "type", type);
      records::member(writer, "value", shown);
    };
    switch (value->kind()) {
    case metadata::FrontmatterValue::Kind::null:
      typed("null", JsonValue());
      break;
    case metadata::FrontmatterValue::Kind::string:
      typed("string", value->asString());
      break;
    case metadata::FrontmatterValue::Kind::number:
      typed("number", value->asNumber());
      break;
    case metadata::FrontmatterValue::Kind::boolean:
      typed("boolean", value->asBool());
      break;
    case metadata::FrontmatterValue::Kind::date:
      typed("date", ctx::formatContextTimestamp(value->asDate()));
      break;
    case metadata::FrontmatterValue::Kind::list:
      typed("list", value->asList());
      break;
    }
    writer.close('}');
  }
};

/// One item of the response: the fitted context of one group and the
/// declared fields of its source.
struct Item {
  std::vector<int64_t> requestedIndices;
  ctx::Result context;
  std::map<std::string, DeclaredField> declaredFields;

  void write(platform::JsonWriter& writer) const {
    writer.openObject();
    records::member(writer, "context", context);
    records::member(writer, "declared_fields", declaredFields);
    records::member(writer, "requested_indices", requestedIndices);
    writer.close('}');
  }
};

/// The response document.
struct Response {
  std::string workspaceID;
  int64_t bytesRead = 0;
  int64_t requestedRanges = 0;
  std::vector<Item> items;
  std::optional<std::string> selectionID;
  std::optional<EvidenceFamilies> families;

  void write(platform::JsonWriter& writer) const {
    writer.openObject();
    records::member(writer, "bytes_read", bytesRead);
    records::member(writer, "emitted_ranges", static_cast<int64_t>(items.size()));
    records::member(writer, "families", families);
    records::member(writer, "items", items);
    records::member(writer, "provenance_basis", "declared_metadata_and_typed_links");
    records::member(writer, "requested_ranges", requestedRanges);
    records::member(writer, "schema", "nimbrook.context-batch/v1");
    records::member(writer, "scope_validation", "requested_sources_only");
    records::member(writer, "selection_id", selectionID);
    records::member(writer, "workspace_id", workspaceID);
    writer.close('}');
  }
};

DeclaredField declaration(const metadata::FrontmatterMap* frontmatter, const std::string& name) {
  if (frontmatter == nullptr) {
    return {};
  }
  const auto found = frontmatter->find(name);
  if (found == frontmatter->end()) {
    return {};
  }
  return {found->second};
}

/// The least item budget, from `named` up, at which `fitAll` fits every
/// item. Each item names the least budget at which it fits from the one it
/// failed at, so the largest of those is the next to try; it is tried again
/// over all items, since a budget printed with more digits makes every
/// answer longer. A figure beyond the cap, or a failure of another kind,
/// ends the search with the figure reached.
int64_t leastItemBudget(int64_t named, const std::function<void(int64_t)>& fitAll) {
  int64_t budget = named;
  while (budget <= ctx::kMaxChars) {
    try {
      fitAll(budget);
      return budget;
    } catch (const ctx::Error& error) {
      const std::optional<int64_t> needed = error.neededBudget();
      if (!needed) {
        return budget;
      }
      budget = std::max(*needed, budget + 1);
    } catch (...) {
      return budget;
    }
  }
  return budget;
}

CommandError contextFailure(const ctx::Error& error) {
  using Code = ctx::ErrorCode;
  if (error.code() == Code::budgetTooSmall) {
    if (const std::optional<int64_t> needed = error.neededBudget()) {
      const std::string n = std::to_string(*needed);
      return CommandError(ExitCode::usage,
                          "An item exceeds item_max_chars; raise it to at least " + n +
                              " / Un elemento supera item_max_chars; aum\u00E9ntalo a " + n + " como m\u00EDnimo.",
                          "batch_item_budget");
    }
    return CommandError(ExitCode::usage, "Increase item_max_chars / Aumenta item_max_chars.", "batch_item_budget");
  }
  ExitCode exit = ExitCode::usage;
  switch (error.code()) {
  case Code::workspaceNotResolved:
    exit = ExitCode::noWorkspace;
    break;
  case Code::outsideWorkspace:
  case Code::unsupportedFile:
    exit = ExitCode::notFound;
    break;
  case Code::sourceChanged:
    exit = ExitCode::storeConflict;
    break;
  default:
    break;
  }
  return CommandError(exit, error.message() + " " + error.action(), std::string(ctx::wireText(error.code())));
}

/// What every item of a batch is read with.
struct ItemSettings {
  ctx::RelationMode mode = ctx::RelationMode::none;
  int64_t itemMaxChars = 0;
  int64_t maxInputBytes = 0;
};

/// The context read of `lines` lines of `path` from line `start`; throws the
/// context request's validation error for a range it refuses.
ctx::Request itemRequest(const ItemSettings& settings, const std::string& path, int64_t start, int64_t lines) {
  ctx::Request::Fields fields;
  fields.path = path;
  fields.startLine = start;
  fields.lines = lines;
  fields.relations = settings.mode;
  fields.relationLimit = 20;
  fields.maxChars = settings.itemMaxChars;
  fields.maxInputBytes = settings.maxInputBytes;
  fields.maxScanFiles = 5000;
  fields.maxScanBytes = 33554432;
  return ctx::Request::make(std::move(fields));
}

/// Refuses a request whose fields, ranges or limits are out of bounds.
void validateShape(const Request& request, int64_t maxReadBytes, int64_t maxChars, const std::string& relations) {
  if (request.familyFields) {
    const std::vector<std::string>& names = *request.familyFields;
    if (names.empty() || names.size() > kMaxFields || !distinctNames(names, [](const std::string& name) {
          return !platform::isBlank(name) && name.find('\0') == std::string::npos && name.size() <= 256;
        })) {
      invalidRequest();
    }
  }
  if (request.ranges.empty() || request.ranges.size() > kMaxRanges) {
    invalidRequest();
  }
  if (request.fields.size() > kMaxFields ||
      !distinctNames(request.fields, [](const std::string& name) { return !platform::isBlank(name); })) {
    invalidRequest();
  }
  if (!within(maxReadBytes, 1, 134217728) || !within(maxChars, 1, 1000000)) {
    invalidRequest();
  }
  if (relations != "none" && relations != "outgoing") {
    invalidRequest();
  }
}

/// One group per range, in request order, each range checked (its context
/// request, its last line, its expected revision and, within a scope, its
/// source); `revisions` gets the revision each path must still have.
std::vector<Group> groupRanges(const Request& request, const ItemSettings& settings,
                               const std::optional<scope::ScopeManifest::Binding>& selection,
                               std::map<std::string, std::string>& revisions) {
  std::vector<Group> groups;
  for (std::size_t i = 0; i < request.ranges.size(); ++i) {
    const Range& range = request.ranges[i];
    const int64_t lines = range.lines.value_or(40);
    const int64_t start = range.startLine.value_or(1);
    itemRequest(settings, range.path, start, lines);
    // Refused rather than overflowed: the last line, and the line after it
    // that the merge looks at, must be 64-bit numbers.
    if (start > std::numeric_limits<int64_t>::max() - lines) {
      invalidRequest();
    }
    if (range.expectedRevision) {
      if (!ctx::Source::isSHA256Revision(*range.expectedRevision)) {
        invalidRequest();
      }
      const auto [recorded, inserted] = revisions.emplace(range.path, *range.expectedRevision);
      if (!inserted && recorded->second != *range.expectedRevision) {
        invalidRequest();
      }
    }
    if (selection) {
      // Paths name files byte for byte: two spellings of one name are two files.
      const auto& sources = selection->manifest.sources;
      const auto source = std::find_if(sources.begin(), sources.end(),
                                       [&](const scope::ScopeManifest::Source& s) { return s.path == range.path; });
      if (source == sources.end()) {
        scope::ManifestErrors::invalidScope();
      }
      const auto [recorded, inserted] = revisions.emplace(range.path, source->revision);
      if (!inserted && recorded->second != source->revision) {
        scope::ManifestErrors::invalidScope();
      }
    }
    groups.push_back(Group{range.path, start, start + (lines - 1), {static_cast<int64_t>(i)}});
  }
  return groups;
}

/// The groups in path order, overlapping or adjacent ranges of one file
/// merged while the merged range stays within the item line limit.
std::vector<Group> mergeGroups(std::vector<Group> groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.path != b.path) {
      return composedPathPrecedes(a.path, b.path);
    }
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<Group> merged;
  for (Group& group : groups) {
    if (!merged.empty()) {
      Group& last = merged.back();
      const int64_t newEnd = std::max(last.end, group.end);
      if (last.path == group.path && group.start <= last.end + 1 && newEnd - last.start <= kMaxLinesPerItem - 1) {
        last.end = newEnd;
        last.indices.insert(last.indices.end(), group.indices.begin(), group.indices.end());
        continue;
      }
    }
    merged.push_back(std::move(group));
  }
  return merged;
}

/// The response's compact text, within `maxChars`.
std::string encodeResponse(const Response& response, int64_t maxChars) {
  std::string body;
  try {
    body = records::compactText(response);
  } catch (const records::EncodingError&) {
    // A frontmatter number that is not finite cannot be written.
    throw CommandError(ExitCode::usage, "Unable to encode a non-finite number in JSON.");
  }
  if (static_cast<int64_t>(units::characterCount(body)) + 1 > maxChars) {
    throw CommandError(ExitCode::usage, "Batch output exceeds max_chars / La salida agrupada excede max_chars.",
                       "batch_output_limit");
  }
  return body;
}

records::EncodedDocument executeValidated(const Request& request, const state::Invocation& context,
                                          const std::optional<scope::ScopeManifest::Binding>& selection,
                                          ctx::OutputFormat format) {
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  const int64_t maxInputBytes = request.maxInputBytes.value_or(262144);
  const int64_t maxReadBytes = request.maxReadBytes.value_or(33554432);
  const int64_t itemMaxChars = request.itemMaxChars.value_or(12000);
  const int64_t maxChars = request.maxChars.value_or(100000);
  const std::string relations = request.relations.value_or("none");
  validateShape(request, maxReadBytes, maxChars, relations);
  const bool families = request.familyFields && !request.familyFields->empty();
  const ctx::RelationMode mode =
      families || relations == "outgoing" ? ctx::RelationMode::outgoing : ctx::RelationMode::none;
  if (selection) {
    if (selection->manifest.workspaceID != workspace.id.rawValue) {
      scope::ManifestErrors::invalidScope();
    }
    selection->manifest.validateOrigin(selection->context);
  }

  const ItemSettings settings{mode, itemMaxChars, maxInputBytes};
  const auto contextRequest = [&settings](const std::string& path, int64_t start, int64_t lines) {
    return itemRequest(settings, path, start, lines);
  };
  std::map<std::string, std::string> revisions;
  std::vector<Group> merged = mergeGroups(groupRanges(request, settings, selection, revisions));

  metadata::ParseCache cache;
  // A batch item is a context read: a link inside the workspace reads the
  // file it leads to, as the context command does.
  std::shared_ptr<ctx::ConfinedReader> paths =
      ctx::ConfinedReader::make(root, {}, {}, ctx::ConfinedReader::Links::resolvedInside);
  cache.workspaceRoot = paths->canonicalRootPath();
  ctx::ReadEngine engine(paths, std::move(cache));
  engine.coalesceReads = true;
  engine.totalReadLimit = maxReadBytes;
  engine.parseEveryRead = true;

  ctx::Operation::Run run;
  run.workspaceRoot = root;
  run.noCache = true;
  run.format = format;
  run.registeredWorkspaceID = workspace.id.rawValue;

  Response response;
  std::vector<EvidenceFamilies::Item> familyItems;
  // An item too large for item_max_chars ends the batch, but only once the
  // other items were fitted too: the figure the failure names must be one at
  // which every item fits.
  std::optional<int64_t> itemBudget;
  for (Group& group : merged) {
    const ctx::Request read = contextRequest(group.path, group.start, group.end - group.start + 1);
    std::optional<ctx::ReadSnapshot> snapshot;
    std::optional<ctx::FittedOutput> fitted;
    try {
      snapshot = engine.read(read);
      const auto recorded = revisions.find(group.path);
      if (recorded != revisions.end() && snapshot->source.revision != recorded->second) {
        if (selection) {
          scope::ManifestErrors::scopeChanged();
        }
        throw ctx::ConfinedReadError(ctx::ConfinedReadErrorCase::sourceChanged);
      }
      fitted = ctx::Operation::execute(read, run, &engine);
    } catch (const ctx::Error& error) {
      if (const std::optional<int64_t> needed = error.neededBudget()) {
        itemBudget = std::max(itemBudget.value_or(0), *needed);
        continue;
      }
      if (itemBudget) {
        throw ctx::FullFitter::budgetTooSmallError(*itemBudget);
      }
      throw;
    } catch (...) {
      // The first failing read decides the batch's failure.
      if (itemBudget) {
        throw ctx::FullFitter::budgetTooSmallError(*itemBudget);
      }
      throw;
    }
    if (itemBudget) {
      continue;
    }
    Item item;
    const metadata::FrontmatterMap* frontmatter = snapshot->parsed ? &snapshot->parsed->entry.frontmatter : nullptr;
    for (const std::string& name : request.fields) {
      item.declaredFields.emplace(name, declaration(frontmatter, name));
    }
    std::sort(group.indices.begin(), group.indices.end());
    item.requestedIndices = group.indices;
    item.context = fitted->result;
    response.items.push_back(std::move(item));
    familyItems.push_back(
        {fitted->result.source.path, fitted->result.relations, fitted->result.coverage.relationsComplete});
  }
  if (itemBudget) {
    throw ctx::FullFitter::budgetTooSmallError(leastItemBudget(*itemBudget, [&](int64_t budget) {
      for (const Group& group : merged) {
        ctx::Request read = contextRequest(group.path, group.start, group.end - group.start + 1);
        read.maxChars = budget;
        ctx::Operation::execute(read, run, &engine);
      }
    }));
  }
  if (engine.totalReadLimitExceeded()) {
    throw ctx::ConfinedReadError(ctx::ConfinedReadErrorCase::inputLimit);
  }
  engine.verifyFreshReads();
  if (selection) {
    selection->manifest.validateOrigin(selection->context);
  }

  response.workspaceID = workspace.id.rawValue;
  response.bytesRead = engine.totalBytesRead();
  response.requestedRanges = static_cast<int64_t>(request.ranges.size());
  if (selection) {
    response.selectionID = selection->manifest.id;
  }
  if (families) {
    response.families = EvidenceFamilies::make(familyItems, *request.familyFields);
  }
  std::string body = encodeResponse(response, maxChars);
  auto shown = std::make_shared<const Response>(std::move(response));
  return records::EncodedDocument(std::move(body), [shown] { return records::valueOf(*shown); });
}

}  // namespace

void invalidRequest() {
  throw CommandError(ExitCode::usage, "Invalid context batch request / Solicitud de contexto agrupado inv\u00E1lida.");
}

Request Request::decode(std::string_view bytes) {
  if (bytes.size() > kMaxRequestBytes) {
    invalidRequest();
  }
  platform::Result<JsonValue> parsed = platform::parseJson(bytes);
  // A path or name holding a NUL would be cut short where it names a file.
  if (!parsed || !parsed->isObject() || platform::holdsNul(*parsed)) {
    invalidRequest();
  }
  const JsonValue& top = *parsed;
  requireClosedKeys(top, {"ranges", "fields", "relations", "max_input_bytes", "max_read_bytes", "item_max_chars",
                          "max_chars", "family_fields"});
  const JsonValue* ranges = top.find("ranges");
  if (ranges == nullptr || !ranges->isArray()) {
    invalidRequest();
  }
  for (const JsonValue& range : ranges->asArray()) {
    if (!range.isObject()) {
      invalidRequest();
    }
    requireClosedKeys(range, {"path", "start_line", "lines", "expected_revision"});
  }
  Request request;
  try {
    for (const JsonValue& value : ranges->asArray()) {
      Range range;
      range.path = platform::requiredString(value, "path");
      range.startLine = platform::optionalInt(value, "start_line");
      range.lines = platform::optionalInt(value, "lines");
      range.expectedRevision = platform::optionalString(value, "expected_revision");
      request.ranges.push_back(std::move(range));
    }
    if (const JsonValue* fields = platform::optionalMember(top, "fields")) {
      request.fields = stringList(fields);
    }
    request.relations = platform::optionalString(top, "relations");
    request.maxInputBytes = platform::optionalInt(top, "max_input_bytes");
    request.maxReadBytes = platform::optionalInt(top, "max_read_bytes");
    request.itemMaxChars = platform::optionalInt(top, "item_max_chars");
    request.maxChars = platform::optionalInt(top, "max_chars");
    if (const JsonValue* familyFields = platform::optionalMember(top, "family_fields")) {
      request.familyFields = stringList(familyFields);
    }
  } catch (const platform::JsonDecodeError&) {
    invalidRequest();
  }
  return request;
}

Request Request::load(const std::string& path) {
  platform::FileResult<platform::ConfinedFile> file =
      platform::openRegularFile(path, platform::LastComponentLink::followed);
  if (!file) {
    invalidRequest();
  }
  platform::FileResult<platform::BoundedBytes> bytes = platform::readBounded(file->descriptor.get(), kMaxRequestBytes);
  if (!bytes || bytes->exceededBound) {
    invalidRequest();
  }
  return decode(bytes->bytes);
}

records::EncodedDocument execute(const Request& request, const state::Invocation& context,
                                 const std::optional<scope::ScopeManifest::Binding>& selection,
                                 ctx::OutputFormat format) {
  try {
    return executeValidated(request, context, selection, format);
  } catch (const ctx::Error& error) {
    throw contextFailure(error);
  } catch (const ctx::ConfinedReadError& error) {
    switch (error.errorCase()) {
    case ctx::ConfinedReadErrorCase::inputLimit:
      sourceFailure("batch_read_limit");
    case ctx::ConfinedReadErrorCase::sourceChanged:
      if (selection) {
        scope::ManifestErrors::scopeChanged();
      }
      sourceFailure("source_changed");
    default:
      if (selection) {
        scope::ManifestErrors::scopeChanged();
      }
      sourceFailure("batch_source_unavailable");
    }
  } catch (const ctx::ValidationError&) {
    invalidRequest();
  }
}

}  // namespace nimbrook::batch
