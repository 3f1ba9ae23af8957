// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

/// The fuzz targets: one entry function per reader of outside input. Each
/// takes arbitrary bytes, feeds them to its reader and checks what must hold
/// for every input (no crash, no escaping exception, what was accepted can be
/// written and read back). The libFuzzer drivers (built with NIMBROOK_FUZZ)
/// and the replay test of tests/fuzz call the same functions, so an input
/// kept under fuzz/regressions/<name>/ is replayed by `make test` without
/// clang.
namespace nimbrook::fuzz {

/// A property of the target that does not hold for the input.
class PropertyFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// Throws `PropertyFailure` with `what` unless `condition` holds.
inline void require(bool condition, const std::string& what) {
  if (!condition) {
    throw PropertyFailure(what);
  }
}

struct Target {
  const char* name;
  void (*run)(std::string_view input);
};

void frontmatter(std::string_view input);
void yaml(std::string_view input);
void markdownMetadata(std::string_view input);
void json(std::string_view input);
void stateDocument(std::string_view input);
void registry(std::string_view input);
void projectsStore(std::string_view input);
void parseCache(std::string_view input);
void damagedParseCache(std::string_view input);
void whereRule(std::string_view input);
void arguments(std::string_view input);
void mcpMessages(std::string_view input);
void scopeManifest(std::string_view input);
void searchCache(std::string_view input);
void searchCacheAnswers(std::string_view input);
void passageBlob(std::string_view input);
void commentCompanions(std::string_view input);
void taxonomySchema(std::string_view input);
void batchRequest(std::string_view input);
void contextCursor(std::string_view input);
void contextBundle(std::string_view input);

/// Every target; `name` is the folder name under fuzz/corpus and
/// fuzz/regressions and the suffix of the driver `nimbrook_fuzz_<name>`.
inline constexpr Target kTargets[] = {
    {"frontmatter", frontmatter},
    {"yaml", yaml},
    {"markdown_metadata", markdownMetadata},
    {"json", json},
    {"state_document", stateDocument},
    {"registry", registry},
    {"projects_store", projectsStore},
    {"parse_cache", parseCache},
    {"damaged_parse_cache", damagedParseCache},
    {"where_rule", whereRule},
    {"arguments", arguments},
    {"mcp_messages", mcpMessages},
    {"scope_manifest", scopeManifest},
    {"search_cache", searchCache},
    {"search_cache_answers", searchCacheAnswers},
    {"passage_blob", passageBlob},
    {"comment_companions", commentCompanions},
    {"taxonomy_schema", taxonomySchema},
    {"batch_request", batchRequest},
    {"context_cursor", contextCursor},
    {"context_bundle", contextBundle},
};

/// A private folder for targets that read from files, made on first use and
/// shared by the targets of one process.
const std::string& scratchFolder();

/// Writes `bytes` to `path`, replacing it.
void writeScratchFile(const std::string& path, std::string_view bytes);

/// The bytes of the file at `path` (empty when it cannot be read).
std::string readScratchFile(const std::string& path);

}  // namespace nimbrook::fuzz
