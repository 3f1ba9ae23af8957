// SPDX-License-Identifier: MIT
#include "platform/FileReads.hpp"

#include "platform/FileSystemCalls.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace nimbrook::platform {

namespace {

constexpr std::size_t kReadChunk = 1 << 16;

/// A refusal of ours (no system call failed with it): `code` for callers that
/// test it, `cause` for the message.
FileError refusal(int code, const std::string& what, const char* cause) {
  return FileError{code, what + ": " + cause, cause};
}

/// One read(2) of at most `size` bytes into `data`, or a pread(2) at `offset`
/// when one is given (the descriptor's own position then neither used nor
/// moved), retried on EINTR. 0 means end of file.
FileResult<std::size_t> readOnce(int descriptor, char* data, std::size_t size, std::optional<uint64_t> offset = {}) {
  for (;;) {
    const ssize_t count =
        offset ? ::pread(descriptor, data, size, static_cast<off_t>(*offset)) : ::read(descriptor, data, size);
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return systemError(errno, "Cannot read descriptor " + std::to_string(descriptor));
    }
  }
}

}  // namespace

FileResult<BoundedBytes> readBounded(int descriptor, std::size_t bound, std::optional<std::size_t> expectedSize) {
  // Sized for the expected bytes and one more, so that the read which finds
  // the end has room and the buffer never doubles just to learn that nothing
  // follows; without an expectation, one chunk that doubles while it fills.
  const std::size_t initialSize = !expectedSize           ? std::min(bound, kReadChunk)
                                  : *expectedSize < bound ? *expectedSize + 1
                                                          : bound;
  BoundedBytes result;
  result.bytes.resize(std::max<std::size_t>(1, initialSize));
  std::size_t filled = 0;
  while (filled < bound) {
    if (result.bytes.size() == filled) {
      result.bytes.resize(std::min(bound, filled * 2));
    }
    const FileResult<std::size_t> count =
        readOnce(descriptor, result.bytes.data() + filled, result.bytes.size() - filled);
    if (!count) {
      return count.error();
    }
    if (*count == 0) {
      result.bytes.resize(filled);
      return result;
    }
    filled += *count;
  }
  result.bytes.resize(filled);
  // At the bound: one more byte tells whether the input went on.
  char extra = 0;
  const FileResult<std::size_t> count = readOnce(descriptor, &extra, 1);
  if (!count) {
    return count.error();
  }
  result.exceededBound = *count > 0;
  return result;
}

FileResult<BoundedRead> readBoundedReusing(int descriptor, std::size_t bound, std::size_t expectedSize,
                                           std::string& buffer) {
  // One byte past the bound tells whether the input went on.
  const std::size_t most = bound + 1;
  const std::size_t first = std::min(expectedSize, bound) + 1;
  if (buffer.size() < first) {
    buffer.resize(first);
  }
  std::size_t filled = 0;
  for (;;) {
    std::size_t room = std::min(buffer.size(), most);
    if (filled == room) {
      if (room == most) {
        break;
      }
      buffer.resize(std::min(most, filled * 2));
      room = buffer.size();
    }
    const std::size_t wanted = room - filled;
    const FileResult<std::size_t> count = readOnce(descriptor, buffer.data() + filled, wanted);
    if (!count) {
      return count.error();
    }
    if (*count == 0) {
      break;
    }
    filled += *count;
    if (filled == expectedSize && *count < wanted) {
      break;
    }
  }
  return BoundedRead{std::min(filled, bound), filled > bound};
}

FileResult<std::size_t> readChunksFromStart(int descriptor, std::size_t bound,
                                            const std::function<void(std::string_view)>& consume) {
  // Left uninitialised: zeroing 64 KiB per read costs more than reading a small file.
  std::array<char, kReadChunk> buffer;
  std::size_t total = 0;
  while (total < bound) {
    const FileResult<std::size_t> count =
        readOnce(descriptor, buffer.data(), std::min(kReadChunk, bound - total), uint64_t{total});
    if (!count) {
      return count.error();
    }
    if (*count == 0) {
      break;
    }
    total += *count;
    consume(std::string_view(buffer.data(), *count));
  }
  return total;
}

FileResult<std::size_t> readAt(int descriptor, uint64_t offset, std::size_t count, std::string& buffer) {
  const std::size_t start = buffer.size();
  buffer.resize(start + count);
  const FileResult<std::size_t> read = readInto(descriptor, offset, std::span<char>(buffer.data() + start, count));
  buffer.resize(start + (read ? *read : 0));
  return read;
}

FileResult<std::size_t> readInto(int descriptor, uint64_t offset, std::span<char> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const FileResult<std::size_t> read =
        readOnce(descriptor, buffer.data() + total, buffer.size() - total, offset + total);
    if (!read) {
      return read.error();
    }
    if (*read == 0) {
      break;
    }
    total += *read;
  }
  return total;
}

std::optional<HeldBytes> readHeld(int descriptor, uint64_t offset, std::size_t count) {
  if (count == 0) {
    return HeldBytes{std::make_shared<char>(), std::string_view()};
  }
  // Below a huge page the heap serves as well; above it, memory of its own
  // aligned to huge pages takes a fault per 2 MiB instead of one per 4 KiB.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::shared_ptr<const void> owner;
  char* data = nullptr;
  if (count < kHugePage) {
    auto buffer = std::shared_ptr<char[]>(new char[count]);
    data = buffer.get();
    owner = std::move(buffer);
  } else {
    const std::size_t reserved = count + kHugePage;
    void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      return std::nullopt;
    }
    owner = std::shared_ptr<const void>(
        mapped, [reserved](const void* pointer) { ::munmap(const_cast<void*>(pointer), reserved); });
    data = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + kHugePage - 1) & ~(kHugePage - 1));
    (void)::madvise(data, count, MADV_HUGEPAGE);
  }
  const FileResult<std::size_t> read = readInto(descriptor, offset, std::span<char>(data, count));
  if (!read || *read != count) {
    return std::nullopt;
  }
  return HeldBytes{std::move(owner), std::string_view(data, count)};
}

FileResult<ConfinedFile> openRegularFile(const std::string& path, LastComponentLink link) {
  const std::string what = "Cannot read " + path;
  const bool refuseLink = link == LastComponentLink::refused;
  // Looked at before opening: opening a device may do something by itself.
  struct stat info {};
  if ((refuseLink ? ::lstat(systemPath(path), &info) : ::stat(systemPath(path), &info)) != 0) {
    return systemError(errno, what);
  }
  const auto notRegular = [&](bool isFolder) {
    return isFolder ? systemError(EISDIR, what) : refusal(EINVAL, what, "not a regular file");
  };
  if (S_ISLNK(info.st_mode)) {
    return systemError(ELOOP, what);
  }
  if (!S_ISREG(info.st_mode)) {
    return notRegular(S_ISDIR(info.st_mode));
  }
  // Without blocking: a FIFO swapped in after the look above must not hang the open.
  FileDescriptor file(
      ::open(systemPath(path), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (refuseLink ? O_NOFOLLOW : 0)));
  if (!file.isOpen()) {
    return systemError(errno, what);
  }
  // What was opened may not be what was looked at.
  FileResult<FileStatus> status = statDescriptor(file.get());
  if (!status) {
    return systemError(status.error().code, what);
  }
  if (status->kind != FileKind::regular) {
    return notRegular(status->kind == FileKind::directory);
  }
  // Reads of a regular file never block; the flag only kept the open from
  // waiting on a FIFO.
  const int current = ::fcntl(file.get(), F_GETFL);
  if (current >= 0) {
    ::fcntl(file.get(), F_SETFL, current & ~O_NONBLOCK);
  }
  return ConfinedFile{std::move(file), *status};
}

FileResult<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  FileResult<ConfinedFile> file = openRegularFile(path, LastComponentLink::followed);
  if (!file) {
    return file.error();
  }
  const std::string what = "Cannot read " + path;
  if (file->status.size > maxBytes) {
    return systemError(EFBIG, what);
  }
  FileResult<BoundedBytes> bytes = readBounded(file->descriptor.get(), maxBytes);
  if (!bytes) {
    return systemError(bytes.error().code, what);
  }
  if (bytes->exceededBound) {
    return systemError(EFBIG, what);
  }
  return std::move(bytes->bytes);
}

}  // namespace nimbrook::platform
