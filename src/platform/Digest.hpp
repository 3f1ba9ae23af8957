// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nimbrook::platform {

/// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

/// A 64-bit checksum of `bytes` (the XXH64 function with `seed`): catches
/// damage to a file of our own many times faster than SHA-256, but proves
/// nothing against someone who means to forge it. Another seed gives an
/// unrelated checksum of the same bytes, so a seed can tie a part of a file
/// to the whole it was written in.
uint64_t checksum64(std::string_view bytes, uint64_t seed = 0);

/// SHA-256 of a stream of bytes fed in pieces, for files too large to hold.
/// Not copyable; movable.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  /// Feeds `bytes`. Calling it after `finishHex` is a programming error.
  void update(std::string_view bytes);

  /// The digest of everything fed so far, as lowercase hex. Ends the hasher.
  std::string finishHex();
  /// An independent hasher that has been fed what this one has (a checkpoint:
  /// a running digest can be finished at many points without hashing again).
  Sha256Hasher copy() const;
  /// Makes this hasher such a checkpoint of `other`, in place: no allocation.
  void copyFrom(const Sha256Hasher& other);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

/// SHA-256 of the file at `path`, read in pieces (follows symbolic links).
/// Fails with a message naming the path and the system error.
Result<std::string> sha256HexOfFile(const std::string& path);

}  // namespace nimbrook::platform
