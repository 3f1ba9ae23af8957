// SPDX-License-Identifier: MIT
#include "search/Request.hpp"

#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "search/Tokenizer.hpp"
#include "state/CommandError.hpp"

#include <algorithm>

namespace nimbrook::search {

namespace {

// Upper bound on exclude folders, checked after trailing slashes are stripped and before
// duplicates are merged, so 33 entries that are all "a" are still refused.
constexpr std::size_t kMaxExcludeFolders = 32;

// Every refusal in this file is a usage error with no semantic code, so the runtime prints the
// message and exits with status 2.
[[noreturn]] void refuse(std::string message) {
  throw state::CommandError(state::ExitCode::usage, std::move(message));
}

[[noreturn]] void refuseFolders() {
  refuse("Use workspace-relative folders / Usa carpetas relativas al espacio de trabajo.");
}

// Strips every trailing '/', not just one: "docs///" becomes "docs".
std::string withoutTrailingSlashes(std::string folder) {
  while (!folder.empty() && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

// "." is accepted on its own; any other folder must pass the platform's relative-path check and
// hold no backslash, newline or carriage return.
bool isSafeFolder(std::string_view folder) {
  if (folder == ".") {
    return true;
  }
  return platform::isSafeRelativePath(folder) && folder.find_first_of("\\\n\r") == std::string_view::npos;
}

}  // namespace

// Exact, case-sensitive match: "JSON" gives nothing.
std::optional<Format> searchFormatFromRaw(std::string_view raw) {
  if (raw == "json") {
    return Format::json;
  }
  if (raw == "md") {
    return Format::md;
  }
  return std::nullopt;
}

std::optional<Presentation> searchPresentationFromRaw(std::string_view raw) {
  if (raw == "full") {
    return Presentation::full;
  }
  if (raw == "compact") {
    return Presentation::compact;
  }
  return std::nullopt;
}

// Checks run in the documented order, and the first failure throws. The query must tokenize to at
// least one term even when variants are passed, because the plan's terms replace that list only
// afterwards.
Request Request::make(Arguments arguments) {
  std::vector<std::string> terms = Tokenizer::queryTerms(arguments.query);
  if (terms.empty()) {
    refuse("Search query has no searchable terms / La b\u00FAsqueda no contiene t\u00E9rminos buscables.");
  }
  if (arguments.limit < 1 || arguments.limit > 50) {
    refuse("--limit must be between 1 and 50 / --limit debe estar entre 1 y 50.");
  }
  if (arguments.maxPerFile < 1 || arguments.maxPerFile > 5) {
    refuse("--max-per-file must be between 1 and 5 / --max-per-file debe estar entre 1 y 5.");
  }
  if (arguments.maxChars < 1 || arguments.maxChars > 100000) {
    refuse("--max-chars must be between 1 and 100000 / --max-chars debe estar entre 1 y 100000.");
  }
  // The three scan limits have a lower bound only; any positive value passes.
  if (arguments.maxInputBytes < 1 || arguments.maxScanFiles < 1 || arguments.maxScanBytes < 1) {
    refuse("Search scan limits must be positive / Los l\u00EDmites de b\u00FAsqueda deben ser positivos.");
  }
  Request request;
  // With variants, the ranked terms come from the plan built from the raw query and the variants,
  // not from the tokenized query.
  if (!arguments.variants.empty()) {
    request.queryPlan.emplace(arguments.query, arguments.variants);
    request.queryTerms = request.queryPlan->effectiveTerms;
  } else {
    request.queryTerms = std::move(terms);
  }
  if (arguments.folder) {
    // Normalised before the check, so "docs/" is judged, and stored, as "docs".
    arguments.folder = withoutTrailingSlashes(std::move(*arguments.folder));
    if (!isSafeFolder(*arguments.folder)) {
      refuseFolders();
    }
  }
  for (std::string& folder : arguments.excludeFolders) {
    folder = withoutTrailingSlashes(std::move(folder));
  }
  if (arguments.excludeFolders.size() > kMaxExcludeFolders) {
    refuseFolders();
  }
  // Every entry is checked, and a single unsafe folder refuses the whole request.
  for (const std::string& folder : arguments.excludeFolders) {
    if (!isSafeFolder(folder)) {
      refuseFolders();
    }
  }
  // Folder names are compared byte for byte: two spellings of one accented
  // name are two folders on this file system, and both must stay excluded.
  std::sort(arguments.excludeFolders.begin(), arguments.excludeFolders.end(), platform::CodePointLess{});
  // std::unique removes only adjacent equal entries, so it relies on the sort above. For example,
  // ["b/", "a", "b"] is stripped to ["b", "a", "b"], sorted to ["a", "b", "b"] and reduced to
  // ["a", "b"].
  arguments.excludeFolders.erase(std::unique(arguments.excludeFolders.begin(), arguments.excludeFolders.end()),
                                 arguments.excludeFolders.end());

  // The query is moved only here, after the plan has been built from it.
  request.query = std::move(arguments.query);
  request.whereRules = std::move(arguments.whereRules);
  request.limit = arguments.limit;
  request.maxPerFile = arguments.maxPerFile;
  request.maxChars = arguments.maxChars;
  request.maxInputBytes = arguments.maxInputBytes;
  request.maxScanFiles = arguments.maxScanFiles;
  request.maxScanBytes = arguments.maxScanBytes;
  request.noCache = arguments.noCache;
  request.format = arguments.format;
  request.selection = std::move(arguments.selection);
  request.folder = std::move(arguments.folder);
  request.excludeFolders = std::move(arguments.excludeFolders);
  return request;
}

}  // namespace nimbrook::search
