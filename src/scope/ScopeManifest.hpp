// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/Invocation.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::state {
struct SmartView;
}

namespace nimbrook::scope {

/// A scope manifest ("nimbrook.scope/v1"): a frozen, read-only selection of
/// one workspace's Markdown sources with the revision each had when it was
/// selected, the definition that produced it and how complete it is. It
/// carries its own content id, so any edit of its values is detected.
struct ScopeManifest {
  struct Origin {
    /// "view", "project", "files" or "query".
    std::string kind;
    std::optional<std::string> viewID;
    std::optional<std::string> viewRevision;
    std::optional<std::string> projectID;
    /// An unsigned 64-bit number in decimal.
    std::optional<std::string> membershipRevision;
    /// The raw rules of a query origin; empty for the other kinds.
    std::vector<std::string> whereRules;
    friend bool operator==(const Origin&, const Origin&) = default;
  };
  struct Source {
    /// Workspace-relative path of a ".md" file.
    std::string path;
    /// "sha256:" and 64 lowercase hex digits of the file's bytes.
    std::string revision;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Coverage {
    bool complete = false;
    std::optional<int64_t> matchedFiles;
    int64_t selectedFiles = 0;
    int64_t entriesInspected = 0;
    int64_t bytesRead = 0;
    std::map<std::string, int64_t> excludedByReason;
    friend bool operator==(const Coverage&, const Coverage&) = default;
  };

  /// A manifest verified and bound to one invocation (defined below).
  struct Binding;

  std::string schema = "nimbrook.scope/v1";
  std::string id;
  std::string workspaceID;
  std::string observedFrom;
  std::string observedTo;
  Origin origin;
  std::vector<Source> sources;
  Coverage coverage;

  /// The canonical encoding: compact JSON, keys sorted, "/" unescaped,
  /// absent optional members left out.
  std::string encoded() const;
  /// The same document as a JSON value (members in key order).
  platform::JsonValue toValue() const;

  /// "sha256:" and the hex SHA-256 of the canonical encoding of a copy whose
  /// `id` is empty.
  std::string contentID() const;

  /// Sets `id` to the content id, runs the shape checks and returns the
  /// canonical encoding; the manifest is encoded once for all three.
  /// Throws invalid_scope.
  std::string seal();

  /// Reads and validates the manifest file at `path` (at most 8 MiB, a
  /// regular file, never blocking on a FIFO). Throws only invalid_scope.
  static ScopeManifest read(const std::string& path);

  /// Decodes and validates a manifest text: size, closed key sets at every
  /// level (a repeated key refused too), no text holding a NUL character,
  /// typed members (integers read exactly), then `validateShape`. Throws
  /// invalid_scope for every failure.
  static ScopeManifest decodeValidated(std::string_view text);

  /// The shape checks: schema, at most 5000 sources, a workspace id, the
  /// content id, the observation window, unique safe ".md" paths with
  /// revisions, coherent counts and the origin fields its kind requires.
  /// Throws invalid_scope.
  void validateShape() const;

  /// Re-checks the origin against `context`: a view must still exist once
  /// with the same view revision; a project must keep its membership revision
  /// with every member available and its store unchanged. Files and query
  /// origins read nothing. Throws scope_changed (failures of kind notFound)
  /// or scope_unverified (every other failure).
  void validateOrigin(const state::Invocation& context) const;

  /// "sha256:" and the hex SHA-256 of the view's id, filter without rule and
  /// group ids, and sort, serialised with sorted keys and escaped slashes.
  static std::string viewRevision(const state::SmartView& view);

  /// Whether `text` is "sha256:" and 64 lowercase hex digits.
  static bool isRevision(std::string_view text);

  friend bool operator==(const ScopeManifest&, const ScopeManifest&) = default;

 private:
  /// `validateShape` but for the content id.
  void validateFields() const;
};

/// A manifest verified and bound to one invocation: the workspace it was
/// captured in is the resolved one, it is complete and its origin still
/// holds. Made only by `make`.
struct ScopeManifest::Binding {
  ScopeManifest manifest;
  state::Invocation context;

  /// Binds `manifest` to `context`, checking in order: the shape
  /// (invalid_scope), a resolved workspace whose folder is there
  /// (noWorkspace, exit 3; `state::Invocation::requireWorkspace`), the same
  /// workspace id (invalid_scope), a complete coverage (scope_unverified),
  /// then the origin (`validateOrigin`).
  static Binding make(ScopeManifest manifest, state::Invocation context);
};

/// The errors shared by the manifest readers, the binding and the readers
/// that use a bound scope.
namespace ManifestErrors {
/// usage (2), "invalid_scope".
[[noreturn]] void invalidScope();
/// usage (2), "scope_unverified".
[[noreturn]] void scopeUnverified();
/// notFound (4), "scope_changed".
[[noreturn]] void scopeChanged();
}  // namespace ManifestErrors

}  // namespace nimbrook::scope
