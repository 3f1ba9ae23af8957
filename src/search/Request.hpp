// SPDX-License-Identifier: MIT
#pragma once

#include "scope/ScopeManifest.hpp"
#include "search/QueryPlan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::search {

/// Output format of a search.
enum class Format { json, md };
/// Result presentation of a search.
enum class Presentation { full, compact };

/// The format named exactly (case-sensitive) by `raw`, or nothing.
std::optional<Format> searchFormatFromRaw(std::string_view raw);
/// The presentation named exactly by `raw`, or nothing.
std::optional<Presentation> searchPresentationFromRaw(std::string_view raw);

/// The default values both callers (command and tool) give absent options.
struct Defaults {
  static constexpr int64_t kLimit = 5;
  static constexpr int64_t kMaxPerFile = 1;
  static constexpr int64_t kMaxChars = 12000;
  static constexpr int64_t kMaxInputBytes = 262144;
  static constexpr int64_t kMaxScanFiles = 5000;
  static constexpr int64_t kMaxScanBytes = 33554432;
};

/// The validated, immutable description of one passage search: every check
/// that does not need the workspace has passed.
struct Request {
  /// What a caller passes; validated by `make`.
  struct Arguments {
    std::string query;
    std::vector<std::string> whereRules;
    int64_t limit = Defaults::kLimit;
    int64_t maxPerFile = Defaults::kMaxPerFile;
    int64_t maxChars = Defaults::kMaxChars;
    int64_t maxInputBytes = Defaults::kMaxInputBytes;
    int64_t maxScanFiles = Defaults::kMaxScanFiles;
    int64_t maxScanBytes = Defaults::kMaxScanBytes;
    bool noCache = false;
    Format format = Format::json;
    std::optional<scope::ScopeManifest::Binding> selection;
    std::vector<std::string> variants;
    std::optional<std::string> folder;
    std::vector<std::string> excludeFolders;
  };

  std::string query;
  /// The ranked terms: the plan's effective terms, else the query's; never empty.
  std::vector<std::string> queryTerms;
  /// Present exactly when variants were passed.
  std::optional<QueryPlan> queryPlan;
  std::vector<std::string> whereRules;
  int64_t limit = 0;
  int64_t maxPerFile = 0;
  int64_t maxChars = 0;
  int64_t maxInputBytes = 0;
  int64_t maxScanFiles = 0;
  int64_t maxScanBytes = 0;
  bool noCache = false;
  Format format = Format::json;
  std::optional<scope::ScopeManifest::Binding> selection;
  /// Without trailing "/"; "." means the whole workspace.
  std::optional<std::string> folder;
  /// Without trailing "/", canonically equal ones once, sorted.
  std::vector<std::string> excludeFolders;

  /// Checks and normalises `arguments`, in order: query terms, limit (1-50),
  /// max per file (1-5), max chars (1-100000), the three scan limits (>= 1),
  /// the variants' plan, the folder, at most 32 exclude folders, each safe.
  /// Throws `state::CommandError` (usage, no semantic code) with the
  /// bilingual message of the first failed check.
  static Request make(Arguments arguments);

  /// Whether a folder or an exclude folder narrows the walk.
  bool isPhysical() const { return folder.has_value() || !excludeFolders.empty(); }
};

}  // namespace nimbrook::search
