// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Reading files. The reads differ only in policy: the whole regular file at a
// path within a bound; an opened descriptor within a bound, into a fresh or a
// reused buffer; chunks from a descriptor's start; a window at an offset,
// into a buffer or into memory held on its own. Then the one opener of a
// regular file by path. Files are never mapped: another program that
// truncates or rewrites a mapped file in place changes the bytes under the
// reader or ends it with SIGBUS.
namespace nimbrook::platform {

/// The result of a bounded read: at most `bound` bytes, and whether more bytes
/// were there to read.
struct BoundedBytes {
  std::string bytes;
  bool exceededBound = false;
};

/// Reads from `descriptor` until end of file or `bound` bytes, whichever comes
/// first; a short read never ends it early. `exceededBound` tells whether at
/// least one more byte followed. `expectedSize` (the size fstat gave for the
/// descriptor) only sizes the buffer up front, so that a file of that size is
/// read without growing it; a file that has grown since is still read on to
/// its end or the bound.
FileResult<BoundedBytes> readBounded(int descriptor, std::size_t bound,
                                     std::optional<std::size_t> expectedSize = std::nullopt);

/// What `readBoundedReusing` read into its buffer.
struct BoundedRead {
  std::size_t size = 0;
  bool exceededBound = false;
};

/// `readBounded` into `buffer`, which keeps its capacity from call to call: a
/// caller reading many files reuses one buffer instead of allocating (and
/// having the system zero) fresh memory for each. The bytes read are the
/// first `size` of `buffer`. A read that comes back short with exactly
/// `expectedSize` bytes (the size fstat gave) ends there without asking
/// again for the end of file: a caller that compares the descriptor's size
/// and times after the read catches a file that grew meanwhile as surely.
FileResult<BoundedRead> readBoundedReusing(int descriptor, std::size_t bound, std::size_t expectedSize,
                                           std::string& buffer);

/// Reads `descriptor` from offset 0 (pread: the descriptor's own position is
/// neither used nor moved) until end of file or `bound` bytes, without keeping
/// the bytes: each chunk (at most 64 KiB) is handed to `consume` in order.
/// Returns the number of bytes read. An exception thrown by `consume` ends the
/// read and propagates.
FileResult<std::size_t> readChunksFromStart(int descriptor, std::size_t bound,
                                            const std::function<void(std::string_view)>& consume);

/// Appends to `buffer` up to `count` bytes of `descriptor` read from file
/// offset `offset` (pread: the descriptor's own position is neither used
/// nor moved), fewer only where the file ends; short reads and EINTR are
/// retried. Returns the number of bytes appended.
FileResult<std::size_t> readAt(int descriptor, uint64_t offset, std::size_t count, std::string& buffer);

/// Bytes read into memory of the process's own, held as long as `owner` (or
/// a copy of it) lives.
struct HeldBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

/// Exactly `count` bytes of `descriptor` from file offset `offset` (pread:
/// the descriptor's own position is neither used nor moved), read into
/// memory of our own: unlike a mapping of the file, nothing another program
/// does to the file afterwards (truncating it or rewriting it in place)
/// changes them or ends the reader with a signal. Large reads get memory
/// offered huge pages, so that taking it in costs few faults. Nothing when
/// the file ends first or a read fails.
std::optional<HeldBytes> readHeld(int descriptor, uint64_t offset, std::size_t count);

/// `readAt` into memory the caller owns and has not filled (nothing is
/// cleared first): up to `buffer.size()` bytes from offset `offset`, fewer
/// only where the file ends. Returns the number of bytes read.
FileResult<std::size_t> readInto(int descriptor, uint64_t offset, std::span<char> buffer);

/// The whole regular file at `path` (following symbolic links), when it holds
/// at most `maxBytes`: `openRegularFile`, then the size is checked before
/// anything is read, so a huge or endless file costs nothing. Fails as
/// `openRegularFile` does, and with EFBIG when the file is (or grows) larger
/// than `maxBytes`.
FileResult<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

/// Whether `openRegularFile` follows a symbolic link at the last component.
enum class LastComponentLink { followed, refused };

/// The one opener of a regular file by path: looks at the file's type before
/// opening it (opening a device may act by itself), opens it for reading
/// without blocking (a FIFO never hangs the caller) and checks again on the
/// descriptor that it is still a regular file. Fails with ELOOP for a refused
/// link, EISDIR for a folder, EINVAL ("not a regular file") for a FIFO,
/// device or socket, and with the system error otherwise; every message
/// starts "Cannot read <path>".
FileResult<ConfinedFile> openRegularFile(const std::string& path, LastComponentLink link);

}  // namespace nimbrook::platform
