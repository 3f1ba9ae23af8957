// SPDX-License-Identifier: MIT
#pragma once

#include "context/RevisionToken.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/Dates.hpp"
#include "platform/FileStatus.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nimbrook::context {

/// Why a confined open or read failed. Callers map the cases to their own
/// reasons and texts.
enum class ConfinedReadErrorCase {
  invalidRoot,
  invalidRelativePath,
  outsideWorkspace,
  unsupportedFile,
  missing,
  unreadable,
  inputLimit,
  sourceChanged,
};

/// The failure of `ConfinedReader` and its opened files.
class ConfinedReadError : public std::exception {
 public:
  explicit ConfinedReadError(ConfinedReadErrorCase errorCase) : m_case(errorCase) {}
  ConfinedReadErrorCase errorCase() const { return m_case; }
  const char* what() const noexcept override;

 private:
  ConfinedReadErrorCase m_case;
};

/// The workspace-confined way to open a workspace file for a read that must
/// promise a revision. It pins the workspace root once (canonical path plus
/// an open folder descriptor) and opens workspace-relative paths beneath that
/// descriptor only: no symbolic link is followed by the open itself, a path
/// never leaves the root, and only regular files are opened (without
/// blocking, so a FIFO or device named ".md" is refused at once). Reads are
/// bounded and prove afterwards that what was read is still the file on disk.
///
/// A path that passes through symbolic links is refused as leaving the
/// workspace, unless the opener resolves links inside it
/// (`Links::resolvedInside`): the path is then resolved to the file it leads
/// to, which must lie inside the root, that file is opened beneath the root
/// like any other, and resolving the path again must lead to the same file.
///
/// Other readers (passage search, scopes, batch reads) open, read and re-verify
/// files through this same class.
class ConfinedReader : public std::enable_shared_from_this<ConfinedReader> {
 public:
  /// Device and inode of an opened file; its text form "device:inode" is the
  /// file identity of sources and cursors.
  struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string description() const;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };

  /// Whether a Markdown extension ("md" or "markdown", any case) is required.
  enum class Markdown { required, notRequired };

  /// What a symbolic link on the way to a file means: the path leaves the
  /// workspace (`refused`), or the file it leads to is opened when that lies
  /// inside the root (`resolvedInside`; a dangling link is then `missing`).
  enum class Links { refused, resolvedInside };

  /// One open regular file. Keeps its opener alive.
  class OpenedFile {
   public:
    const std::string& relativePath() const { return m_relativePath; }
    const std::string& canonicalPath() const { return m_canonicalPath; }
    const FileIdentity& identity() const { return m_identity; }
    int64_t size() const { return static_cast<int64_t>(m_stamp.size); }
    platform::Date createdAt() const { return m_createdAt; }
    platform::Date modifiedAt() const { return m_modifiedAt; }
    /// Modification time in nanoseconds since the Unix epoch.
    int64_t modifiedNanoseconds() const { return m_stamp.modified; }
    /// The stamp at the open, which every read proves the file still shows.
    const platform::FileStamp& stamp() const { return m_stamp; }
    RevisionToken revisionToken() const { return RevisionToken::of(m_relativePath, m_status, m_canonicalPath); }

    /// The whole file; `inputLimit` when it holds more than `maxBytes`.
    /// `sourceChanged` when it changed before, during or right after the read.
    /// `didRead` is told each chunk's size.
    std::string read(int64_t maxBytes, const std::function<void(std::size_t)>& didRead = {}) const;
    /// At most the first `maxBytes` bytes (never `inputLimit` for size).
    std::string readPrefix(int64_t maxBytes, const std::function<void(std::size_t)>& didRead = {}) const;
    /// The whole file handed to `consume` in chunks of at most 64 KiB, in
    /// order, without holding it: the same limit and the same proofs as
    /// `read` (`inputLimit` before anything is read when the file holds more
    /// than `maxBytes`; `sourceChanged` when it changed before, during or right
    /// after the read, checked after the last chunk, so a consumer must not
    /// act on the chunks before `stream` returns). What `consume` throws ends
    /// the read and reaches the caller unchanged. Returns the number of bytes
    /// read.
    int64_t stream(int64_t maxBytes, const std::function<void(std::string_view)>& consume) const;

   private:
    friend class ConfinedReader;
    std::string readBytes(int64_t maxBytes, bool allowPrefix, const std::function<void(std::size_t)>& didRead) const;
    /// Reads up to `maxBytes` from the start, telling the root's chunk
    /// observer of each chunk; returns the byte count.
    int64_t readChunks(int64_t maxBytes, const std::function<void(std::string_view)>& consume) const;
    /// The checks before a read; returns the status they were made on.
    /// With `examine` false, the status of the open stands in for a fresh
    /// one: enough when nothing read is handed over before `checkAfterRead`.
    platform::FileStatus checkBeforeRead(int64_t maxBytes, bool allowPrefix, bool examine) const;
    /// The checks after a read of `count` bytes (of at most `maxBytes`).
    void checkAfterRead(const platform::FileStatus& before, int64_t maxBytes, int64_t count) const;

    std::string m_relativePath;
    std::string m_canonicalPath;
    FileIdentity m_identity;
    platform::Date m_createdAt;
    platform::Date m_modifiedAt;
    /// The stamp at the open: what an edit, a replacement or a touch changes.
    platform::FileStamp m_stamp;
    platform::FileStatus m_status;
    platform::FileDescriptor m_descriptor;
    std::shared_ptr<const ConfinedReader> m_owner;
  };

  /// Pins the workspace root `root` (absolute path; symbolic links on the way
  /// to the root itself are resolved). Throws `invalidRoot` when it cannot be
  /// resolved, is not a folder, cannot be opened or changed while opened.
  /// `beforeOpen` (optional) is called with the relative path before an open
  /// that asks for it; `afterReadChunk` (optional) with the relative path and
  /// the byte count of every chunk read from a file opened here.
  static std::shared_ptr<ConfinedReader> make(const std::string& root,
                                              std::function<void(const std::string&)> beforeOpen = {},
                                              std::function<void(const std::string&, std::size_t)> afterReadChunk = {},
                                              Links links = Links::refused);

  const std::string& canonicalRootPath() const { return m_canonicalRootPath; }
  /// Whether an open or read here tells an observer (`beforeOpen`, `afterReadChunk`).
  bool observed() const { return static_cast<bool>(m_beforeOpen) || static_cast<bool>(m_afterReadChunk); }

  Links links() const { return m_links; }

  /// Opens `relativePath` beneath the root. Throws `invalidRelativePath`,
  /// `unsupportedFile` (extension, or not a regular file, or a link to one),
  /// `missing` (a dangling link too), `outsideWorkspace` (a symbolic link on
  /// the way that is refused or leads outside the root, or links that loop),
  /// `unreadable`, and `sourceChanged` when a link on the way was changed
  /// while the file was opened.
  std::unique_ptr<OpenedFile> open(const std::string& relativePath, Markdown markdown, bool invokeBeforeOpen) const;

  /// Returns when the token's path still names the same unchanged file;
  /// otherwise throws (`sourceChanged` for anything that changed or vanished).
  void verifyUnchanged(const RevisionToken& token) const;

  /// Whether the lowercased extension of the last component is md or markdown.
  static bool hasMarkdownExtension(std::string_view path);

  ~ConfinedReader();
  ConfinedReader(const ConfinedReader&) = delete;
  ConfinedReader& operator=(const ConfinedReader&) = delete;

 private:
  ConfinedReader() = default;

  /// Opens the file a path with symbolic links on the way leads to.
  std::unique_ptr<OpenedFile> openThroughLinks(const std::string& relativePath, Markdown markdown) const;
  std::unique_ptr<OpenedFile> opened(const std::string& relativePath, std::string canonicalPath,
                                     platform::ConfinedFile confined) const;

  std::string m_canonicalRootPath;
  std::unique_ptr<platform::ConfinedRoot> m_root;
  Links m_links = Links::refused;
  std::function<void(const std::string&)> m_beforeOpen;
  std::function<void(const std::string&, std::size_t)> m_afterReadChunk;
};

}  // namespace nimbrook::context
