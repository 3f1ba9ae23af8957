// SPDX-License-Identifier: MIT
#include "scope/CaptureOperation.hpp"

#include "context/ConfinedReader.hpp"
#include "metadata/MarkdownFrontmatterParser.hpp"
#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Dates.hpp"
#include "platform/Digest.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectAccess.hpp"
#include "projects/ProjectScope.hpp"
#include "query/FileInventory.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/PathFilter.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"
#include "state/InvocationResolver.hpp"
#include "state/ProcessEnvironment.hpp"
#include "state/SmartView.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace nimbrook::scope::CaptureOperation {

namespace {

using context::ConfinedReader;
using context::RevisionToken;
using state::CommandError;
using state::ExitCode;
using Inventory = query::FileInventory::Snapshot;

constexpr std::size_t kMaxEncodedBytes = 8388608;

[[noreturn]] void usage(const std::string& message, std::optional<std::string> semanticCode = std::nullopt) {
  throw CommandError(ExitCode::usage, message, std::move(semanticCode));
}

bool isGraphField(std::string_view field) {
  return field == "linked-from" || field == "links-to";
}

bool isBodyField(std::string_view field) {
  return field == "tag" || field == "tags" || field == "mention";
}

bool endsWithMarkdown(std::string_view path) {
  const std::string lowered = platform::lowercased(path);
  return lowered.size() >= 3 && lowered.compare(lowered.size() - 3, 3, ".md") == 0;
}

/// The path rules every document matching `group` must meet.
std::vector<state::FilterRule> requiredPaths(const state::FilterRuleGroup& group) {
  std::vector<state::FilterRule> rules;
  if (group.combination == state::FilterRuleCombination::any) {
    return rules;
  }
  for (const state::FilterRuleNode& child : group.children) {
    if (const state::FilterRule* rule = child.rule()) {
      if (rule->fieldID == "path") {
        rules.push_back(*rule);
      }
    } else if (const state::FilterRuleGroup* nested = child.group()) {
      std::vector<state::FilterRule> inner = requiredPaths(*nested);
      rules.insert(rules.end(), inner.begin(), inner.end());
    }
  }
  return rules;
}

/// The saved view `text` names: the one view with that id, else the one view
/// whose name equals it ignoring case.
state::SmartView lookUpView(const state::Invocation& context, const std::string& text) {
  const state::WorkspaceV2State workspaceState =
      state::StoreAccess::readState(context.persistenceBase, context.resolvedWorkspace->standardizedPath);
  std::vector<const state::SmartView*> byID;
  std::vector<const state::SmartView*> byName;
  for (const state::SmartView& view : workspaceState.savedViews) {
    if (view.id == text) {
      byID.push_back(&view);
    }
    if (platform::caseInsensitiveEqual(view.name, text)) {
      byName.push_back(&view);
    }
  }
  if (byID.size() == 1) {
    return *byID.front();
  }
  if (byID.empty() && byName.size() == 1) {
    return *byName.front();
  }
  usage("View missing or ambiguous; use its ID / La vista no existe o es ambigua; usa su ID.");
}

/// The file list as workspace-relative paths, in order with repeats.
std::vector<std::string> relativeFiles(const std::vector<std::string>& files, const std::string& canonicalRoot,
                                       const std::string& registeredFolder) {
  const std::string prefixes[] = {platform::folderPrefix(canonicalRoot), platform::folderPrefix(registeredFolder)};
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const std::string& given : files) {
    std::string_view path = given;
    for (const std::string& prefix : prefixes) {
      if (path.substr(0, prefix.size()) == prefix) {
        path.remove_prefix(prefix.size());
        break;
      }
    }
    // A name that is not UTF-8 could never be written into the manifest.
    if (!platform::isSafeRelativePath(path) || !endsWithMarkdown(path) || !platform::isValidUTF8(path)) {
      ManifestErrors::invalidScope();
    }
    paths.emplace_back(path);
  }
  return paths;
}

/// One capture's reads: the confined reader, the read counter shared by every
/// read, and the exclusions recorded on the inventory.
struct Reads {
  std::shared_ptr<ConfinedReader> reader;
  const Limits& limits;
  const AfterReadChunk& afterReadChunk;
  Inventory& inventory;
  int64_t bytesRead = 0;

  std::function<void(std::size_t)> counter(const std::string& relativePath) {
    return [this, &relativePath](std::size_t bytes) {
      bytesRead += static_cast<int64_t>(bytes);
      if (afterReadChunk) {
        afterReadChunk(relativePath, bytes);
      }
    };
  }
  int64_t remaining() const { return limits.maxScanBytes - bytesRead; }
  void exclude(const std::string& reason) { inventory.exclude(reason, true); }
};

/// A file the metadata pass used: the revision it read, whether it read the
/// whole file (already counted against the byte budget), and the bytes of a
/// whole file while the pass may still hold them.
struct PassRead {
  RevisionToken token;
  bool whole = false;
  std::optional<std::string> bytes;
};

/// What the metadata pass leaves for the selection.
struct MetadataPass {
  std::vector<metadata::MetadataIndexEntry> entries;
  std::unordered_map<std::string, PassRead> reads;
  /// The bytes held by `reads`.
  int64_t heldBytes = 0;
};

/// How many bytes of whole files the metadata pass holds until the selection
/// is known (a quarter of the capture's read budget): a selected file it
/// holds is hashed without reading it again, and a pass over many large
/// files does not hold them all.
int64_t heldBytesLimit(const Limits& limits) {
  return limits.maxScanBytes / 4;
}

bool isProperPrefixOfAnOpening(std::string_view bytes) {
  return std::any_of(headerOpenings().begin(), headerOpenings().end(), [&](const std::string& opening) {
    return bytes.size() < opening.size() && std::string_view(opening).substr(0, bytes.size()) == bytes;
  });
}

/// The longest decodable text of a header cut at an arbitrary byte: the
/// bytes themselves, or without the last one to three bytes of a split
/// character.
std::optional<std::string_view> decodedHeader(std::string_view bytes, bool truncated) {
  const std::size_t drops = truncated ? std::min<std::size_t>(3, bytes.size()) : 0;
  for (std::size_t drop = 0; drop <= drops; ++drop) {
    const std::string_view text = bytes.substr(0, bytes.size() - drop);
    if (platform::isValidUTF8(text)) {
      return text;
    }
  }
  return std::nullopt;
}

bool opensFrontmatter(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  return text.substr(0, 4) == "---\n" || text.substr(0, 4) == "---\r";
}

/// One file as the metadata pass read it, before it is parsed.
struct ReadFile {
  std::string relativePath;
  std::string bytes;
  bool truncated = false;
  /// The reason a header cut that leaves the frontmatter open is counted under.
  const char* cutReason = "header_limit";
  RevisionToken token;
  platform::Date createdAt;
  platform::Date modifiedAt;
  /// Set by the parse: the entry, or the reason the file is left out.
  metadata::MetadataIndexEntry entry;
  const char* excluded = nullptr;
  /// Set by the parse: the bytes are the whole file and valid UTF-8.
  bool whole = false;
};

/// Turns the bytes of one file into its entry, or names why it is left out.
/// Pure: runs on any thread.
void parseRead(ReadFile& file, const std::string& entryPrefix, const metadata::MarkdownMetadataParser* bodyParser) {
  metadata::MetadataIndexEntry& entry = file.entry;
  entry.path = entryPrefix + file.relativePath;
  entry.createdAt = file.createdAt;
  entry.modifiedAt = file.modifiedAt;
  if (bodyParser == nullptr) {
    if (file.truncated && isProperPrefixOfAnOpening(file.bytes)) {
      file.excluded = file.cutReason;
      return;
    }
    const std::optional<std::string_view> text = decodedHeader(file.bytes, file.truncated);
    if (!text) {
      file.excluded = "unreadable";
      return;
    }
    const metadata::MarkdownFrontmatterParser::Split split = metadata::MarkdownFrontmatterParser::split(*text);
    if (file.truncated && !split.frontmatter && opensFrontmatter(*text)) {
      file.excluded = file.cutReason;
      return;
    }
    entry.frontmatter = metadata::MarkdownFrontmatterParser::parse(split.frontmatter);
    file.whole = !file.truncated;
  } else {
    if (!platform::isValidUTF8(file.bytes)) {
      file.excluded = "source_unavailable";
      return;
    }
    const metadata::MarkdownFrontmatterParser::Split split = metadata::MarkdownFrontmatterParser::split(file.bytes);
    entry.frontmatter = metadata::MarkdownFrontmatterParser::parse(split.frontmatter);
    // Links are not resolved: the capture's snapshot has no link graph, and
    // resolving them would read the workspace outside the byte budget.
    metadata::InlineMetadata found = bodyParser->extractInlineMetadata(
        split.body, entry.path, metadata::RemoteLinks::excluded, metadata::WorkspaceLinks::unresolved);
    entry.tags = std::move(found.tags);
    entry.mentions = std::move(found.mentions);
    entry.outboundLinks.assign(found.outboundLinks.begin(), found.outboundLinks.end());
    file.whole = true;
  }
  if (!file.whole) {
    std::string().swap(file.bytes);
  }
}

/// Reads what a view or query needs of each walked file, in path order:
/// the frontmatter header only, or the whole file when a rule looks at the
/// body. Never fails; a file it cannot use is an exclusion.
MetadataPass readMetadata(Reads& reads, const std::string& entryPrefix, bool needsBody) {
  // Sorted by the composed forms of the paths, ties kept in walk order.
  std::vector<std::pair<std::string, std::string>> paths;
  paths.reserve(reads.inventory.files.size());
  for (const auto& file : reads.inventory.files) {
    paths.emplace_back(platform::toNFC(file.relativePath), file.relativePath);
  }
  std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::optional<metadata::MarkdownMetadataParser> bodyParser;
  if (needsBody) {
    bodyParser.emplace(entryPrefix);
  }
  const metadata::MarkdownMetadataParser* parser = bodyParser ? &*bodyParser : nullptr;
  MetadataPass pass;
  pass.entries.reserve(paths.size());
  // The reads run in order, since each one's budget is what the earlier ones
  // left; what is done with the bytes depends on nothing else, so each batch
  // is parsed on every core. Small batches keep the memory warm.
  constexpr std::size_t kBatch = 256;
  std::vector<ReadFile> batch;
  batch.reserve(kBatch);
  const int64_t heldLimit = heldBytesLimit(reads.limits);
  const auto parseBatch = [&] {
    platform::parallelForEach(batch.size(), [&](std::size_t index) { parseRead(batch[index], entryPrefix, parser); });
    for (ReadFile& file : batch) {
      if (file.excluded != nullptr) {
        reads.exclude(file.excluded);
        continue;
      }
      PassRead read{std::move(file.token), file.whole, std::nullopt};
      const auto size = static_cast<int64_t>(file.bytes.size());
      if (file.whole && pass.heldBytes + size <= heldLimit) {
        pass.heldBytes += size;
        read.bytes = std::move(file.bytes);
      }
      pass.reads.insert_or_assign(std::move(file.relativePath), std::move(read));
      pass.entries.push_back(std::move(file.entry));
    }
    batch.clear();
  };
  for (const auto& [sortKey, relativePath] : paths) {
    std::unique_ptr<ConfinedReader::OpenedFile> opened;
    try {
      opened = reads.reader->open(relativePath, ConfinedReader::Markdown::required, true);
    } catch (...) {
      reads.exclude("source_unavailable");
      continue;
    }
    const int64_t remaining = reads.remaining();
    if (remaining <= 0) {
      reads.exclude("scan_byte_limit");
      break;
    }
    ReadFile file;
    file.relativePath = relativePath;
    try {
      if (!needsBody) {
        file.bytes = opened->readPrefix(std::min(remaining, reads.limits.maxHeaderBytes), reads.counter(relativePath));
        file.truncated = static_cast<int64_t>(file.bytes.size()) < opened->size();
        file.cutReason = remaining < reads.limits.maxHeaderBytes ? "scan_byte_limit" : "header_limit";
      } else {
        const int64_t limit = std::min(remaining, reads.limits.maxInputBytes);
        if (limit < opened->size()) {
          reads.exclude("input_or_byte_limit");
          continue;
        }
        file.bytes = opened->read(limit, reads.counter(relativePath));
      }
    } catch (...) {
      reads.exclude("source_unavailable");
      continue;
    }
    file.token = opened->revisionToken();
    file.createdAt = opened->createdAt();
    file.modifiedAt = opened->modifiedAt();
    batch.push_back(std::move(file));
    if (batch.size() == kBatch) {
      parseBatch();
    }
  }
  parseBatch();
  return pass;
}

/// Reads the selected paths in order and records each one's revision, the
/// hash of its bytes. Only the selected files are hashed, so the pass does
/// not hash the many it reads and leaves out. A file the metadata pass read
/// whole and that is unchanged since was counted against the byte budget
/// then: its held bytes are hashed, or, when the pass could not hold them,
/// it is read again without being counted again.
void readSources(Reads& reads, const std::vector<std::string>& selected, const MetadataPass& pass,
                 std::vector<ScopeManifest::Source>& sources, std::vector<RevisionToken>& sourceTokens) {
  for (const std::string& path : selected) {
    std::unique_ptr<ConfinedReader::OpenedFile> opened;
    try {
      opened = reads.reader->open(path, ConfinedReader::Markdown::required, true);
    } catch (...) {
      reads.exclude("source_unavailable");
      continue;
    }
    // A file the metadata pass opened must still be that file, unchanged:
    // the fresh open above shows it, so it is not opened a third time.
    const auto stored = pass.reads.find(path);
    if (stored != pass.reads.end() && opened->revisionToken() != stored->second.token) {
      reads.exclude("source_unavailable");
      continue;
    }
    const int64_t remaining = reads.remaining();
    if (opened->size() > reads.limits.maxInputBytes) {
      reads.exclude("input_limit");
      continue;
    }
    const bool counted = stored != pass.reads.end() && stored->second.whole;
    if (!counted && opened->size() > remaining) {
      reads.exclude("scan_byte_limit");
      continue;
    }
    if (counted && stored->second.bytes) {
      sources.push_back({path, "sha256:" + platform::sha256Hex(*stored->second.bytes)});
      sourceTokens.push_back(opened->revisionToken());
      continue;
    }
    std::string bytes;
    try {
      bytes = counted ? opened->read(reads.limits.maxInputBytes)
                      : opened->read(std::min(remaining, reads.limits.maxInputBytes), reads.counter(path));
    } catch (...) {
      reads.exclude("source_unavailable");
      continue;
    }
    if (!platform::isValidUTF8(bytes)) {
      reads.exclude("unreadable");
      continue;
    }
    sources.push_back({path, "sha256:" + platform::sha256Hex(bytes)});
    sourceTokens.push_back(opened->revisionToken());
  }
}

}  // namespace

void Limits::validate() const {
  const auto within = [](int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; };
  if (!within(maxFiles, 1, 5000) || !within(maxInputBytes, 1, 134217728) || !within(maxHeaderBytes, 4, 1048576) ||
      !within(maxScanFiles, 1, 100000) || !within(maxScanBytes, 1, 536870912) || !within(maxChars, 1, 4000000)) {
    usage("Invalid scope limits / L\u00EDmites de alcance inv\u00E1lidos.");
  }
}

std::vector<std::string> orderedUnique(const std::vector<std::string>& items) {
  // Byte equality: two spellings of one accented name are two files here.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> unique;
  for (const std::string& item : items) {
    if (seen.insert(item).second) {
      unique.push_back(item);
    }
  }
  return unique;
}

const std::vector<std::string>& headerOpenings() {
  static const std::vector<std::string> kOpenings = {"---\n", "---\r", "\xEF\xBB\xBF---\n", "\xEF\xBB\xBF---\r"};
  return kOpenings;
}

namespace {

/// What the one origin of a capture names: a saved view, a project (whose
/// documents are an explicit list), a file list, or neither (a query).
struct ChosenOrigin {
  std::optional<state::SmartView> view;
  std::optional<projects::ProjectScope> project;
  std::optional<std::vector<std::string>> explicitPaths;
};

/// Looks up the origin the options name and records it in `manifest`.
ChosenOrigin resolveOrigin(const state::Invocation& context, const std::optional<std::string>& view,
                           const std::optional<std::string>& projectID, const std::vector<std::string>& files,
                           const std::vector<std::string>& whereRules, const std::string& canonicalRoot,
                           const std::string& registeredFolder, ScopeManifest& manifest) {
  ChosenOrigin origin;
  if (view) {
    origin.view = lookUpView(context, *view);
    manifest.origin.kind = "view";
    manifest.origin.viewID = origin.view->id;
    manifest.origin.viewRevision = ScopeManifest::viewRevision(*origin.view);
  } else if (projectID) {
    origin.project.emplace(context, *projectID);
    manifest.origin.kind = "project";
    manifest.origin.projectID = origin.project->coverage.projectID;
    manifest.origin.membershipRevision = std::to_string(origin.project->coverage.membershipRevision);
    origin.explicitPaths = origin.project->coverage.documentPaths;
  } else if (!files.empty()) {
    manifest.origin.kind = "files";
    origin.explicitPaths = relativeFiles(files, canonicalRoot, registeredFolder);
  } else {
    manifest.origin.kind = "query";
    manifest.origin.whereRules = whereRules;
  }
  return origin;
}

/// Checks the fields the view's or query's rules look at (no rule needing
/// repair, no graph field) and tells whether one looks at the body.
bool checkRuleFields(const ChosenOrigin& origin, const std::vector<std::string>& whereRules) {
  std::vector<std::string> fieldNames;
  if (origin.view) {
    const std::vector<state::FilterRule> rules =
        origin.view->filterRoot ? origin.view->filterRoot->flattenedRules() : origin.view->rules;
    if (std::any_of(rules.begin(), rules.end(), [](const state::FilterRule& rule) { return rule.repairState; })) {
      usage("Repair the saved view filters before capturing scope / Repara los filtros de la vista antes de generar "
            "el alcance.",
            "scope_definition_invalid");
    }
    for (const state::FilterRule& rule : rules) {
      fieldNames.push_back(rule.fieldID);
    }
  } else {
    for (const std::string& rule : whereRules) {
      const std::string text = platform::trimmed(rule);
      if (!text.empty()) {
        fieldNames.push_back(text.substr(0, text.find(' ')));
      }
    }
  }
  if (std::any_of(fieldNames.begin(), fieldNames.end(), [](const std::string& name) { return isGraphField(name); })) {
    usage("Graph filters need an explicit file selection for scope / Los filtros de grafo requieren una selecci\u00F3n "
          "expl\u00EDcita de archivos.");
  }
  return std::any_of(fieldNames.begin(), fieldNames.end(), [](const std::string& name) { return isBodyField(name); });
}

/// The files the capture may consider: an explicit list counted against the
/// scan limit, or the workspace walked (within the rules' required paths
/// when the root is the registered folder itself).
Inventory takeInventory(const ChosenOrigin& origin, const std::vector<std::string>& whereRules, const Limits& limits,
                        const std::string& canonicalRoot, const std::string& registeredFolder) {
  Inventory inventory;
  if (origin.explicitPaths) {
    const std::size_t unique = orderedUnique(*origin.explicitPaths).size();
    inventory.entriesInspected = std::min<int64_t>(limits.maxScanFiles, static_cast<int64_t>(unique));
    if (static_cast<int64_t>(unique) > limits.maxScanFiles) {
      inventory.exclude("scan_file_limit", true);
    }
  } else {
    query::PathFilter walkScope;
    if (canonicalRoot == registeredFolder) {
      if (origin.view) {
        std::vector<state::FilterRule> required;
        if (origin.view->filterRoot) {
          required = requiredPaths(*origin.view->filterRoot);
        } else if (origin.view->ruleCombination == state::FilterRuleCombination::all) {
          for (const state::FilterRule& rule : origin.view->rules) {
            if (rule.fieldID == "path") {
              required.push_back(rule);
            }
          }
        }
        walkScope = query::PathFilter::fromRequiredRules(std::move(required), canonicalRoot);
      } else {
        walkScope = query::PathFilter::fromRawRules(whereRules, canonicalRoot);
      }
    }
    inventory = query::FileInventory::scan(canonicalRoot, limits.maxScanFiles, walkScope);
  }
  if (origin.project && origin.project->isPartial()) {
    inventory.exclude("unavailable_project_members", true);
  }
  return inventory;
}

/// The workspace-relative paths the origin selects, in order: the explicit
/// list, or the view or query evaluated over what the metadata pass read.
std::vector<std::string> matchCandidates(const ChosenOrigin& origin, const std::vector<std::string>& whereRules,
                                         MetadataPass& pass, const Inventory& inventory,
                                         const std::string& registeredFolder, const std::string& entryPrefix,
                                         const platform::Date& observedFrom) {
  std::vector<std::string> candidates;
  if (origin.explicitPaths) {
    return orderedUnique(*origin.explicitPaths);
  }
  metadata::MetadataIndexQuerySnapshot snapshot;
  snapshot.workspaceRoot = registeredFolder;
  snapshot.entries = std::move(pass.entries);
  snapshot.builtAt = observedFrom;
  state::SmartView evaluated;
  if (origin.view) {
    evaluated = *origin.view;
  } else {
    const query::FilterFieldCatalogue catalogue =
        query::FilterFieldCatalogue::build(snapshot, query::FilterFieldCatalogue::Vocabularies::skipped);
    std::vector<state::FilterRule> rules;
    for (const std::string& text : whereRules) {
      try {
        rules.push_back(query::WhereGrammar::parseRule(text, catalogue));
      } catch (const CommandError& error) {
        // A field or operator the scanned documents do not show may exist
        // in a document the scan never reached.
        if (error.code == ExitCode::notFound && !inventory.scanComplete) {
          ManifestErrors::scopeUnverified();
        }
        throw;
      }
    }
    evaluated = query::SmartViewEvaluator::adHocQueryView(std::move(rules), state::FilterRuleCombination::all,
                                                          state::ViewSort{});
  }
  const query::ViewResult result = query::SmartViewEvaluator::evaluate(
      evaluated, snapshot, state::InvocationResolver::userHandle(state::processEnvironment()), observedFrom);
  candidates.reserve(result.files.size());
  for (const query::FileRef& file : result.files) {
    candidates.push_back(file.path.size() >= entryPrefix.size() ? file.path.substr(entryPrefix.size()) : file.path);
  }
  return candidates;
}

/// Proves that every source read is still the file on disk and that the
/// project (when it is the origin) has not changed meanwhile.
void verifySources(const ConfinedReader& reader, const std::vector<RevisionToken>& sourceTokens,
                   const std::optional<projects::ProjectScope>& project) {
  for (const RevisionToken& token : sourceTokens) {
    try {
      reader.verifyUnchanged(token);
    } catch (...) {
      ManifestErrors::scopeChanged();
    }
  }
  if (project) {
    state::translateErrors<projects::ProjectAccess::Errors>([&] { project->validate(); });
  }
}

}  // namespace

Capture capture(const state::Invocation& context, const std::optional<std::string>& view,
                const std::optional<std::string>& projectID, const std::vector<std::string>& files,
                const std::vector<std::string>& whereRules, const Limits& limits,
                const AfterReadChunk& afterReadChunk) {
  limits.validate();
  const int origins =
      int(view.has_value()) + int(projectID.has_value()) + int(!files.empty()) + int(!whereRules.empty());
  if (origins != 1) {
    usage("Choose one view, project, file list or query / Elige una vista, proyecto, lista de archivos o consulta.");
  }
  const platform::Date observedFrom = platform::Date::now();
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string registeredFolder = platform::standardizedPath(workspace.standardizedPath);
  const std::shared_ptr<ConfinedReader> reader = ConfinedReader::make(registeredFolder);
  const std::string& canonicalRoot = reader->canonicalRootPath();
  const std::string entryPrefix = platform::folderPrefix(registeredFolder);

  ScopeManifest manifest;
  const ChosenOrigin origin =
      resolveOrigin(context, view, projectID, files, whereRules, canonicalRoot, registeredFolder, manifest);
  const bool needsBody = checkRuleFields(origin, whereRules);
  Inventory inventory = takeInventory(origin, whereRules, limits, canonicalRoot, registeredFolder);

  Reads reads{reader, limits, afterReadChunk, inventory};
  MetadataPass pass;
  if (!origin.explicitPaths) {
    pass = readMetadata(reads, entryPrefix, needsBody);
  }
  const std::vector<std::string> candidates =
      matchCandidates(origin, whereRules, pass, inventory, registeredFolder, entryPrefix, observedFrom);

  if (inventory.scanComplete) {
    manifest.coverage.matchedFiles = static_cast<int64_t>(candidates.size());
  }
  if (static_cast<int64_t>(candidates.size()) > limits.maxFiles) {
    inventory.exclude("selection_limit", true);
  }
  const auto selectedCount = static_cast<std::size_t>(
      std::min<int64_t>(static_cast<int64_t>(candidates.size()), std::min(limits.maxFiles, limits.maxScanFiles)));
  const std::vector<std::string> selected(candidates.begin(),
                                          candidates.begin() + static_cast<std::ptrdiff_t>(selectedCount));
  std::vector<RevisionToken> sourceTokens;
  readSources(reads, selected, pass, manifest.sources, sourceTokens);
  verifySources(*reader, sourceTokens, origin.project);
  // A clock stepped back during the capture must not make the manifest
  // refuse itself.
  const platform::Date observedTo = std::max(observedFrom, platform::Date::now());

  manifest.workspaceID = workspace.id.rawValue;
  manifest.observedFrom = platform::formatISO8601(observedFrom);
  manifest.observedTo = platform::formatISO8601(observedTo);
  manifest.coverage.complete = manifest.sources.size() == candidates.size() && inventory.scanComplete;
  manifest.coverage.selectedFiles = static_cast<int64_t>(manifest.sources.size());
  manifest.coverage.entriesInspected = inventory.entriesInspected;
  manifest.coverage.bytesRead = reads.bytesRead;
  manifest.coverage.excludedByReason = inventory.excludedByReason;
  std::string encoded = manifest.seal();
  if (origin.view) {
    manifest.validateOrigin(context);
  }
  checkHandoff(encoded, limits.maxChars);
  return Capture{std::move(manifest), std::move(encoded)};
}

ScopeManifest create(const state::Invocation& context, const std::optional<std::string>& view,
                     const std::optional<std::string>& projectID, const std::vector<std::string>& files,
                     const std::vector<std::string>& whereRules, const Limits& limits,
                     const AfterReadChunk& afterReadChunk) {
  return capture(context, view, projectID, files, whereRules, limits, afterReadChunk).manifest;
}

void checkHandoff(std::string_view encoded, int64_t maxChars) {
  if (encoded.size() > kMaxEncodedBytes) {
    usage("Selection exceeds the handoff byte limit; narrow it / La selecci\u00F3n supera el l\u00EDmite de entrega; "
          "ac\u00F3tala.",
          "scope_manifest_limit");
  }
  const int64_t needed = static_cast<int64_t>(platform::scalarCount(encoded)) + 1;
  if (needed > maxChars) {
    const std::string count = std::to_string(needed);
    usage("Scope needs " + count +
              " output characters; raise max_chars or narrow the selection / El alcance requiere " + count +
              " caracteres; aumenta max_chars o acota la selecci\u00F3n.",
          "budget_too_small");
  }
}

}  // namespace nimbrook::scope::CaptureOperation
