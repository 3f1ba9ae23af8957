// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace nimbrook::testing {

/// A real temporary folder for one test, created under $TMPDIR (else /tmp) with
/// its path resolved through symbolic links, so that it compares equal to what
/// getcwd() reports inside it. The folder and everything below it are removed
/// when the object is destroyed, unless `keep()` was called or the environment
/// variable NIMBROOK_KEEP_TEST_DIRS is set (useful when a test fails).
/// Removal first restores owner permissions, so tests may chmod files to 000.
class TempDir {
 public:
  /// Creates the folder; `prefix` starts its name. Aborts the test binary
  /// (std::runtime_error) when no folder can be created.
  explicit TempDir(std::string_view prefix = "nimbrook-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The absolute, symlink-free path of the folder, without a trailing slash.
  const std::string& path() const { return m_path; }

  /// `path()` + "/" + `relative` (no check that it exists).
  std::string join(std::string_view relative) const;

  /// Writes `content` to `relative` (creating parent folders) and returns its
  /// absolute path. Throws std::runtime_error on failure.
  std::string writeFile(std::string_view relative, std::string_view content) const;

  /// Creates the folder `relative` with its parents and returns its absolute path.
  std::string makeDir(std::string_view relative) const;

  /// Leaves the folder on disk after destruction.
  void keep() { m_keep = true; }

 private:
  std::string m_path;
  bool m_keep = false;
};

}  // namespace nimbrook::testing
