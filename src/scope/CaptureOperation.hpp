// SPDX-License-Identifier: MIT
#pragma once

#include "scope/ScopeManifest.hpp"
#include "state/Invocation.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Captures a scope manifest: evaluates one definition (a saved view, a
/// project, an explicit file list or where rules) over the workspace, reads
/// every selected source whole through the confined reader to record its
/// revision, proves nothing changed meanwhile, and says in the coverage how
/// complete the selection is and why files were left out. Writes nothing.
namespace nimbrook::scope::CaptureOperation {

/// The budgets of one capture; every field has an inclusive range.
struct Limits {
  /// Sources in the manifest, 1 to 5000.
  int64_t maxFiles = 1000;
  /// Bytes of one file read whole, 1 to 134217728.
  int64_t maxInputBytes = 8388608;
  /// Bytes of one frontmatter header read, 4 to 1048576.
  int64_t maxHeaderBytes = 65536;
  /// Entries walked, explicit paths taken and sources, 1 to 100000.
  int64_t maxScanFiles = 20000;
  /// Bytes read in all by one capture, 1 to 536870912.
  int64_t maxScanBytes = 134217728;
  /// Characters of the printed manifest (its Unicode scalars and the line
  /// feed after it), 1 to 4000000.
  int64_t maxChars = 262144;

  /// Throws `CommandError` (usage, no semantic code) "Invalid scope limits /
  /// Límites de alcance inválidos." when a field lies outside its range.
  void validate() const;
};

/// Told the relative path and byte count of every chunk the capture reads.
using AfterReadChunk = std::function<void(const std::string& relativePath, std::size_t bytes)>;

/// Captures the manifest of exactly one origin: `view` (id, else unique name
/// ignoring case), `projectID`, `files` (workspace-relative, or absolute
/// below the workspace) or `whereRules` (query rules joined by AND). A
/// present but empty `view` or `projectID` counts as given. Returns a
/// manifest whose content id, shape and (for a view) origin are verified.
/// Throws `CommandError`, checking in order: the limits (usage); exactly one
/// origin (usage); a resolved workspace (noWorkspace, 3); the view (usage,
/// missing or ambiguous) or project (its scope's errors) or file list
/// ("invalid_scope"); a view rule needing repair ("scope_definition_invalid");
/// a rule on a link field (usage); rules on fields the scanned documents do
/// not show while the scan is incomplete ("scope_unverified"), other rule
/// errors unchanged; a source that changed after it was read
/// ("scope_changed", 4); an encoding over 8 MiB ("scope_manifest_limit"); an
/// encoding over `maxChars` ("budget_too_small"). Problems of single files
/// are never failures: they are counted in the coverage by reason.
ScopeManifest create(const state::Invocation& context, const std::optional<std::string>& view,
                     const std::optional<std::string>& projectID, const std::vector<std::string>& files,
                     const std::vector<std::string>& whereRules, const Limits& limits,
                     const AfterReadChunk& afterReadChunk = {});

/// A captured manifest and its canonical encoding, made once.
struct Capture {
  ScopeManifest manifest;
  std::string encoded;
};

/// `create`, keeping the encoding it checked for the caller that prints it.
Capture capture(const state::Invocation& context, const std::optional<std::string>& view,
                const std::optional<std::string>& projectID, const std::vector<std::string>& files,
                const std::vector<std::string>& whereRules, const Limits& limits,
                const AfterReadChunk& afterReadChunk = {});

/// Refuses a manifest encoding the caller could not be handed: more than
/// 8 MiB ("scope_manifest_limit"), or more printed characters (its Unicode
/// scalars, malformed sequences counted as repaired, and the line feed after
/// it) than `maxChars` ("budget_too_small", naming the number needed). Both
/// are usage errors; the byte limit is checked first.
void checkHandoff(std::string_view encoded, int64_t maxChars);

/// `items` without repeats (byte-equal texts), each first occurrence kept in place.
std::vector<std::string> orderedUnique(const std::vector<std::string>& items);

/// The four openings of a frontmatter block a header read can be cut inside:
/// "---" followed by LF or CR, with or without a byte-order mark before it.
const std::vector<std::string>& headerOpenings();

}  // namespace nimbrook::scope::CaptureOperation
