// SPDX-License-Identifier: MIT
#include "context/ConfinedReader.hpp"

#include "context/Request.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <cerrno>

namespace nimbrook::context {

namespace {

using Case = ConfinedReadErrorCase;

[[noreturn]] void fail(Case errorCase) {
  throw ConfinedReadError(errorCase);
}

/// The case of a failed resolution or confined open.
[[noreturn]] void failWith(int code) {
  switch (code) {
  case ENOENT:
  case ENOTDIR:
    fail(Case::missing);
  case ELOOP:
  case EXDEV:
    fail(Case::outsideWorkspace);
  case EISDIR:
  case EINVAL:
  case ENXIO:
    fail(Case::unsupportedFile);
  default:
    fail(Case::unreadable);
  }
}

platform::FileStatus statusOrFail(int descriptor, Case onFailure) {
  platform::FileResult<platform::FileStatus> status = platform::statDescriptor(descriptor);
  if (!status) {
    fail(onFailure);
  }
  return *status;
}

}  // namespace

const char* ConfinedReadError::what() const noexcept {
  switch (m_case) {
  case Case::invalidRoot:
    return "the workspace root cannot be opened";
  case Case::invalidRelativePath:
    return "the path is not a safe workspace-relative path";
  case Case::outsideWorkspace:
    return "the path leads outside the workspace";
  case Case::unsupportedFile:
    return "the path does not name a regular Markdown file";
  case Case::missing:
    return "the file does not exist";
  case Case::unreadable:
    return "the file cannot be read";
  case Case::inputLimit:
    return "the file is larger than the read allows";
  case Case::sourceChanged:
    return "the file changed while it was read";
  }
  return "context path error";
}

std::string ConfinedReader::FileIdentity::description() const {
  return std::to_string(device) + ":" + std::to_string(inode);
}

bool ConfinedReader::hasMarkdownExtension(std::string_view path) {
  const std::string extension = platform::lowercased(platform::pathExtension(path));
  return extension == "md" || extension == "markdown";
}

std::shared_ptr<ConfinedReader> ConfinedReader::make(
    const std::string& root, std::function<void(const std::string&)> beforeOpen,
    std::function<void(const std::string&, std::size_t)> afterReadChunk, Links links) {
  if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos) {
    fail(Case::invalidRoot);
  }
  const std::string canonical = platform::resolvingSymlinks(root);
  platform::FileResult<platform::FileStatus> status = platform::statNoFollow(canonical);
  if (!status || status->kind != platform::FileKind::directory) {
    fail(Case::invalidRoot);
  }
  platform::FileResult<platform::ConfinedRoot> opened = platform::ConfinedRoot::open(canonical);
  if (!opened) {
    fail(Case::invalidRoot);
  }
  platform::FileResult<platform::FileStatus> openedStatus = platform::statDescriptor(opened->descriptor());
  if (!openedStatus || openedStatus->kind != platform::FileKind::directory || openedStatus->device != status->device ||
      openedStatus->inode != status->inode) {
    fail(Case::invalidRoot);
  }
  std::shared_ptr<ConfinedReader> paths(new ConfinedReader());
  paths->m_canonicalRootPath = canonical;
  paths->m_root = std::make_unique<platform::ConfinedRoot>(std::move(*opened));
  paths->m_beforeOpen = std::move(beforeOpen);
  paths->m_afterReadChunk = std::move(afterReadChunk);
  paths->m_links = links;
  return paths;
}

ConfinedReader::~ConfinedReader() = default;

std::unique_ptr<ConfinedReader::OpenedFile> ConfinedReader::open(const std::string& relativePath, Markdown markdown,
                                                                 bool invokeBeforeOpen) const {
  if (!platform::isSafeRelativePath(relativePath)) {
    fail(Case::invalidRelativePath);
  }
  if (markdown == Markdown::required && !hasMarkdownExtension(relativePath)) {
    fail(Case::unsupportedFile);
  }
  if (invokeBeforeOpen && m_beforeOpen) {
    m_beforeOpen(relativePath);
  }
  // Beneath the pinned descriptor, with no symbolic link followed anywhere on
  // the way: the path itself is then the canonical one. A link on the way
  // fails the open; it is refused, or resolved when the opener allows it.
  platform::FileResult<platform::ConfinedFile> confined = platform::openConfined(*m_root, relativePath);
  if (!confined) {
    if (confined.error().code == ELOOP && m_links == Links::resolvedInside) {
      return openThroughLinks(relativePath, markdown);
    }
    failWith(confined.error().code);
  }
  return opened(relativePath, platform::childPath(m_canonicalRootPath, relativePath), std::move(*confined));
}

std::unique_ptr<ConfinedReader::OpenedFile> ConfinedReader::openThroughLinks(const std::string& relativePath,
                                                                             Markdown markdown) const {
  const std::string named = platform::childPath(m_canonicalRootPath, relativePath);
  const auto resolve = [&]() {
    platform::FileResult<std::string> canonical = platform::canonicalPath(named);
    if (!canonical) {
      failWith(canonical.error().code);
    }
    if (!platform::isInside(*canonical, m_canonicalRootPath)) {
      fail(Case::outsideWorkspace);
    }
    if (*canonical == m_canonicalRootPath) {
      fail(Case::unsupportedFile);
    }
    return std::move(*canonical);
  };
  std::string canonical = resolve();
  // A link named ".md" that leads to another kind of file is not Markdown.
  if (markdown == Markdown::required && !hasMarkdownExtension(canonical)) {
    fail(Case::unsupportedFile);
  }
  // The file the links lead to is opened like any other, with no link
  // followed: a link put in its place meanwhile fails the open.
  const std::optional<std::string> inside = platform::workspaceRelativePath(canonical, m_canonicalRootPath);
  if (!inside || !platform::isSafeRelativePath(*inside)) {
    fail(Case::outsideWorkspace);
  }
  platform::FileResult<platform::ConfinedFile> confined = platform::openConfined(*m_root, *inside);
  if (!confined) {
    failWith(confined.error().code);
  }
  // And the path must still lead to it: a link re-pointed between the
  // resolution and the open is caught here.
  if (resolve() != canonical) {
    fail(Case::sourceChanged);
  }
  return opened(relativePath, std::move(canonical), std::move(*confined));
}

std::unique_ptr<ConfinedReader::OpenedFile> ConfinedReader::opened(const std::string& relativePath,
                                                                   std::string canonicalPath,
                                                                   platform::ConfinedFile confined) const {
  auto file = std::make_unique<OpenedFile>();
  const platform::FileStatus& status = confined.status;
  file->m_relativePath = relativePath;
  file->m_canonicalPath = std::move(canonicalPath);
  file->m_identity = {status.device, status.inode};
  file->m_stamp = status.stamp();
  file->m_status = status;
  file->m_modifiedAt = status.modificationDate();
  file->m_createdAt = status.creationDate;
  file->m_descriptor = std::move(confined.descriptor);
  file->m_owner = shared_from_this();
  return file;
}

void ConfinedReader::verifyUnchanged(const RevisionToken& token) const {
  std::unique_ptr<OpenedFile> reopened;
  try {
    reopened = open(token.relativePath, Markdown::required, false);
  } catch (const ConfinedReadError&) {
    fail(Case::sourceChanged);
  }
  // The open examined the fresh descriptor itself: a regular file, with the
  // identity and stamp compared here.
  if (RevisionToken::of(token.relativePath, reopened->m_status, reopened->m_canonicalPath) != token) {
    fail(Case::sourceChanged);
  }
}

std::string ConfinedReader::OpenedFile::read(int64_t maxBytes, const std::function<void(std::size_t)>& didRead) const {
  return readBytes(maxBytes, false, didRead);
}

std::string ConfinedReader::OpenedFile::readPrefix(int64_t maxBytes,
                                                   const std::function<void(std::size_t)>& didRead) const {
  return readBytes(maxBytes, true, didRead);
}

platform::FileStatus ConfinedReader::OpenedFile::checkBeforeRead(int64_t maxBytes, bool allowPrefix,
                                                                 bool examine) const {
  if (maxBytes < 0) {
    fail(Case::inputLimit);
  }
  // One status call answers both questions: is the descriptor still the
  // regular file that was opened, and is its stamp still the opened one.
  const platform::FileStatus before = examine ? statusOrFail(m_descriptor.get(), Case::unreadable) : m_status;
  if (before.kind != platform::FileKind::regular) {
    fail(Case::unsupportedFile);
  }
  if (before.stamp() != m_stamp) {
    fail(Case::sourceChanged);
  }
  if (!allowPrefix && size() > maxBytes) {
    fail(Case::inputLimit);
  }
  return before;
}

void ConfinedReader::OpenedFile::checkAfterRead(const platform::FileStatus& before, int64_t maxBytes,
                                                int64_t count) const {
  // A file that shrank shows here.
  if (count != std::min(maxBytes, size())) {
    fail(Case::sourceChanged);
  }
  // Growth shows here too: the read stops at the size the stamp promised.
  const platform::FileStatus after = statusOrFail(m_descriptor.get(), Case::unreadable);
  if (after.kind != platform::FileKind::regular || after.stamp() != before.stamp() || after.stamp() != m_stamp) {
    fail(Case::sourceChanged);
  }
  // The path must still name this very file: a file replaced (renamed over,
  // swapped for a link) after it was opened is caught by a fresh open.
  std::unique_ptr<OpenedFile> fresh;
  try {
    fresh = m_owner->open(m_relativePath, Markdown::notRequired, false);
  } catch (const ConfinedReadError&) {
    fail(Case::sourceChanged);
  }
  if (fresh->m_canonicalPath != m_canonicalPath || fresh->m_stamp != m_stamp) {
    fail(Case::sourceChanged);
  }
}

int64_t ConfinedReader::OpenedFile::readChunks(int64_t maxBytes,
                                               const std::function<void(std::string_view)>& consume) const {
  const auto& observer = m_owner->m_afterReadChunk;
  // No read past the size of the stamp just checked: a file that grows
  // meanwhile changes its stamp, which the status call after the read sees,
  // so the read that only finds the end of the file can be left out.
  const platform::FileResult<std::size_t> total = platform::readChunksFromStart(
      m_descriptor.get(), static_cast<std::size_t>(std::min(maxBytes, size())), [&](std::string_view chunk) {
        if (observer) {
          observer(m_relativePath, chunk.size());
        }
        consume(chunk);
      });
  if (!total) {
    fail(Case::unreadable);
  }
  return static_cast<int64_t>(*total);
}

std::string ConfinedReader::OpenedFile::readBytes(int64_t maxBytes, bool allowPrefix,
                                                  const std::function<void(std::size_t)>& didRead) const {
  // The bytes are handed over only after the checks that follow the read,
  // which compare the file with its status at the open: a status call
  // before the read would only repeat that one.
  const platform::FileStatus before = checkBeforeRead(maxBytes, allowPrefix, false);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(maxBytes, size())));
  const int64_t count = readChunks(maxBytes, [&](std::string_view chunk) {
    if (didRead) {
      didRead(chunk.size());
    }
    bytes.append(chunk);
  });
  checkAfterRead(before, maxBytes, count);
  return bytes;
}

int64_t ConfinedReader::OpenedFile::stream(int64_t maxBytes,
                                           const std::function<void(std::string_view)>& consume) const {
  const platform::FileStatus before = checkBeforeRead(maxBytes, false, true);
  const int64_t count = readChunks(maxBytes, consume);
  checkAfterRead(before, maxBytes, count);
  return count;
}

}  // namespace nimbrook::context
