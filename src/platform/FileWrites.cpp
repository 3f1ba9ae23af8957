// SPDX-License-Identifier: MIT
#include "platform/FileWrites.hpp"

#include "platform/FileSystemCalls.hpp"
#include "platform/Paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace nimbrook::platform {

namespace {

// mkstemp replaces the six X with letters and digits.
constexpr std::size_t kTemporarySuffixLength = 6;

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

void removeStaleTemporaryFiles(const std::string& folder, std::string_view prefix) {
  const int descriptor = ::open(systemPath(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return;
  }
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    ::close(descriptor);
    return;
  }
  std::vector<std::string> candidates;
  while (const struct dirent* entry = ::readdir(listing)) {
    if (isTemporaryName(entry->d_name, prefix)) {
      candidates.emplace_back(entry->d_name);
    }
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const std::string& name : candidates) {
    struct stat info {};
    if (::fstatat(::dirfd(listing), systemPath(name), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_mtim.tv_sec + kStaleTemporaryAge.count() < now.tv_sec) {
      ::unlinkat(::dirfd(listing), systemPath(name), 0);
    }
  }
  ::closedir(listing);
}

namespace {

FileError notRegularFile(const std::string& path) {
  return FileError{EEXIST, "Cannot write " + path + ": it exists and is not a regular file",
                   "it exists and is not a regular file (only a regular file is replaced)"};
}

// Moves the written `temporary` to `path` when `path` is free or a regular
// file, and refuses anything else found there, without a gap between the
// look and the move: a free name is taken only while it is still free, and
// a replaced entry is swapped out whole and looked at after the swap (a
// wrong one is swapped back). `existed` is what the first look found. The
// temporary file is gone afterwards, whatever the outcome.
FileResult<void> placeOverRegularFile(const std::string& temporary, const std::string& path, bool existed) {
  const char* from = systemPath(temporary);
  const char* to = systemPath(path);
  const auto fail = [&](FileError error) {
    ::unlink(from);
    return error;
  };
  if (!existed) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (errno != EEXIST && errno != EINVAL) {
      return fail(systemError(errno, "Cannot write " + path));
    }
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT && existed) {
      // The file went away meanwhile: take the name while it is free.
      return placeOverRegularFile(temporary, path, false);
    }
    if (errno != EINVAL) {
      return fail(systemError(errno, "Cannot write " + path));
    }
    // A file system without the exchange: look once more, then rename.
    struct stat now {};
    if (::lstat(to, &now) == 0 && !S_ISREG(now.st_mode)) {
      return fail(notRegularFile(path));
    }
    if (::rename(from, to) != 0) {
      return fail(systemError(errno, "Cannot write " + path));
    }
    return {};
  }
  // `temporary` now names what was at `path`.
  struct stat replaced {};
  if (::lstat(from, &replaced) != 0 || S_ISREG(replaced.st_mode)) {
    ::unlink(from);
    return {};
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    return fail(notRegularFile(path));
  }
  // What was swapped out stays under the temporary name rather than be lost.
  return systemError(errno, "Cannot write " + path + " (what was there is now " + temporary + ")");
}

}  // namespace

FileResult<void> writeFileAtomically(const std::string& path, std::string_view bytes, AtomicWriteOptions options) {
  return writeFileAtomically(path, std::vector<std::string_view>{bytes}, options);
}

FileResult<void> writeFileAtomically(const std::string& path, const std::vector<std::string_view>& pieces,
                                     AtomicWriteOptions options) {
  return writeFileAtomically(
      path,
      [&](const AtomicWriter& write) {
        return std::all_of(pieces.begin(), pieces.end(), [&](std::string_view bytes) { return write(bytes); });
      },
      options);
}

FileResult<void> writeFileAtomically(const std::string& path,
                                     const std::function<bool(const AtomicWriter& write)>& produce,
                                     AtomicWriteOptions options) {
  std::string folder = deletingLastPathComponent(path);
  if (folder.empty()) {
    folder = ".";
  }
  uint32_t permissions = options.newFilePermissions;
  struct stat existing {};
  const bool exists = ::lstat(systemPath(path), &existing) == 0;
  if (exists && S_ISREG(existing.st_mode)) {
    permissions = existing.st_mode & 07777;
  }
  if (options.regularFileOnly && (exists ? !S_ISREG(existing.st_mode) : errno != ENOENT)) {
    return exists ? notRegularFile(path) : systemError(errno, "Cannot write " + path);
  }
  const std::string temporaryPrefix = "." + lastPathComponent(path) + ".";
  removeStaleTemporaryFiles(folder, temporaryPrefix);
  std::string temporary = joinPath(folder, temporaryPrefix + "XXXXXX");
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.isOpen()) {
    return systemError(errno, "Cannot write " + path);
  }
  const auto fail = [&](int code) {
    ::unlink(systemPath(temporary));
    return systemError(code, "Cannot write " + path);
  };
  int failure = 0;
  const AtomicWriter write = [&](std::string_view bytes) {
    std::size_t written = 0;
    while (failure == 0 && written < bytes.size()) {
      const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (count < 0) {
        if (errno != EINTR) {
          failure = errno;
        }
        continue;
      }
      written += static_cast<std::size_t>(count);
    }
    return failure == 0;
  };
  if (!produce(write) || failure != 0) {
    return fail(failure != 0 ? failure : ECANCELED);
  }
  if (::fchmod(file.get(), permissions) != 0 || ::fsync(file.get()) != 0) {
    return fail(errno);
  }
  if (::close(file.release()) != 0) {
    return fail(errno);
  }
  if (options.regularFileOnly) {
    if (FileResult<void> placed = placeOverRegularFile(temporary, path, exists); !placed) {
      return placed;
    }
  } else if (::rename(systemPath(temporary), systemPath(path)) != 0) {
    return fail(errno);
  }
  // Make the rename itself durable; failure here loses nothing already visible.
  FileDescriptor directory(::open(systemPath(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.isOpen()) {
    ::fsync(directory.get());
  }
  return {};
}

FileResult<void> createDirectories(const std::string& path, uint32_t permissions) {
  const std::string target = standardizedPath(path);
  std::string prefix;
  for (const std::string_view component : splitComponents(target)) {
    if (component.empty()) {
      continue;
    }
    prefix += "/";
    prefix += component;
    if (::mkdir(systemPath(prefix), permissions) == 0) {
      continue;
    }
    const int code = errno;
    if (code == EEXIST && isDirectory(prefix)) {
      continue;
    }
    return systemError(code == EEXIST ? ENOTDIR : code, "Cannot create the folder " + prefix);
  }
  return {};
}

FileResult<void> removeFile(const std::string& path) {
  if (::unlink(systemPath(path)) == 0 || errno == ENOENT) {
    return {};
  }
  if (errno == EISDIR && (::rmdir(systemPath(path)) == 0 || errno == ENOENT)) {
    return {};
  }
  return systemError(errno, "Cannot remove " + path);
}

}  // namespace nimbrook::platform
