// SPDX-License-Identifier: MIT
#include "projects/ProjectPath.hpp"

#include "platform/FileStatus.hpp"
#include "platform/FileURL.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectGroupError.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/fs.h>


namespace nimbrook::projects::ProjectPath {

namespace {

constexpr size_t kMaxNameLength = 120;

[[noreturn]] void invalidPath() {
  throw ProjectGroupError(ProjectGroupError::Kind::invalidPath);
}

}  // namespace

void validateRelative(std::string_view path) {
  // The store is JSON text: a path that is not UTF-8 could be written but
  // never read back, and every project would become unreachable.
  if (!platform::isSafeRelativePath(path) || !platform::isValidUTF8(path)) {
    invalidPath();
  }
  // Unlike `platform::hasMarkdownExtension`, a name that is only the
  // extension (".md") counts: stored members keep what was accepted before.
  const std::string_view lastComponent = path.substr(path.rfind('/') + 1);
  const size_t dot = lastComponent.rfind('.');
  if (dot == std::string_view::npos) {
    invalidPath();
  }
  const std::string extension = platform::lowercased(lastComponent.substr(dot + 1));
  if (extension != "md" && extension != "markdown") {
    invalidPath();
  }
}

std::string validatedFile(const std::string& file, const std::string& root) {
  const std::string resolvedFile = platform::resolvingSymlinks(file);
  const std::string resolvedRoot = platform::resolvingSymlinks(root);
  const std::optional<std::string_view> below = platform::pathBelow(resolvedFile, resolvedRoot);
  if (!below) {
    invalidPath();
  }
  const auto status = platform::statFollow(resolvedFile);
  if (!status || status->kind != platform::FileKind::regular) {
    invalidPath();
  }
  std::string relative(*below);
  validateRelative(relative);
  return relative;
}

std::optional<std::string> fileIdentity(const std::string& path) {
  const auto status = platform::statNoFollow(path);
  if (!status) {
    return std::nullopt;
  }
  return std::to_string(status->device) + ":" + std::to_string(status->inode);
}

bool isCaseSensitive(const std::string& path) {
  // Linux names are case-sensitive except in folders marked case-folding
  // (ext4 and f2fs "casefold"); anything unanswerable counts as sensitive.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    return true;
  }
  long flags = 0;
  const bool answered = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(descriptor);
#ifdef FS_CASEFOLD_FL
  return !(answered && (flags & FS_CASEFOLD_FL) != 0);
#else
  (void)answered;
  return true;
#endif
}

std::string validatedName(std::string_view name) {
  if (!platform::isValidUTF8(name)) {
    throw ProjectGroupError(ProjectGroupError::Kind::invalidName);
  }
  std::string trimmed = platform::trimmed(name);
  if (trimmed.empty() || platform::graphemeCount(trimmed) > kMaxNameLength) {
    throw ProjectGroupError(ProjectGroupError::Kind::invalidName);
  }
  return trimmed;
}

std::string fileURLText(const std::string& directoryPath) {
  std::string text = platform::fileURLText(directoryPath);
  if (text.back() != '/') {
    text.push_back('/');
  }
  return text;
}

}  // namespace nimbrook::projects::ProjectPath
