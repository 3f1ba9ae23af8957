// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"

#include "platform/FileStatus.hpp"

// The digest functions proper, without the algorithm-provider machinery:
// that one starts up on first use, which costs every run milliseconds for a
// result that is the same. They are marked deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace nimbrook::platform {

namespace {

// Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7", so a 32-byte SHA-256
// digest gives 64 characters.
std::string toHex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Sized once and filled in place: a digest is made per file and per cache
  // record, and pushing one character at a time checked the capacity each time.
  std::string hex(std::size_t{length} * 2, '\0');
  char* out = hex.data();
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

// Mixing constants of the XXH64 function named in the header; changing any one changes every
// checksum, so stored ones would no longer match.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// bits must be 1 to 63: at 0 the right shift would be by 64, which C++ leaves undefined; every
// call here passes a constant in range.
uint64_t rotateLeft(uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

/// The bytes at `at` as a little-endian number of `Width` bytes.
template <typename Width>
uint64_t loadLittle(const unsigned char* at) {
  // Assembled byte by byte, so the result is the same on any host byte order and needs no
  // alignment: bytes 01 02 00 00 read as uint32_t give 0x0201.
  uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(Width); ++i) {
    value |= uint64_t{at[i]} << (8 * i);
  }
  return value;
}

// One lane step: the input is multiplied in, rotated and multiplied again, so each input bit
// spreads across the accumulator.
uint64_t round64(uint64_t accumulator, uint64_t input) {
  accumulator += input * kPrime2;
  accumulator = rotateLeft(accumulator, 31);
  return accumulator * kPrime1;
}

uint64_t mergeRound(uint64_t accumulator, uint64_t value) {
  // The lane passes through the same step with a zero accumulator before it is folded into the
  // combined hash.
  accumulator ^= round64(0, value);
  return accumulator * kPrime1 + kPrime4;
}

}  // namespace

uint64_t checksum64(std::string_view bytes, uint64_t seed) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  uint64_t hash = 0;
  // Inputs of 32 bytes or more run four lanes, each taking 8 bytes of every 32-byte stripe;
  // shorter inputs skip the lanes and start from the seed alone.
  if (bytes.size() >= 32) {
    uint64_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
    // Stops with fewer than 32 bytes left; those go through the tail steps below, as the whole
    // input does when it is short.
    for (; end - at >= 32; at += 32) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        lanes[lane] = round64(lanes[lane], loadLittle<uint64_t>(at + 8 * lane));
      }
    }
    hash = rotateLeft(lanes[0], 1) + rotateLeft(lanes[1], 7) + rotateLeft(lanes[2], 12) + rotateLeft(lanes[3], 18);
    for (const uint64_t lane : lanes) {
      hash = mergeRound(hash, lane);
    }
  } else {
    hash = seed + kPrime5;
  }
  // The total length is mixed in, not the tail's. A 13-byte input then takes one 8-byte step, one
  // 4-byte step and one single-byte step; a 40-byte input takes one stripe and one 8-byte step.
  hash += static_cast<uint64_t>(bytes.size());
  for (; end - at >= 8; at += 8) {
    hash ^= round64(0, loadLittle<uint64_t>(at));
    hash = rotateLeft(hash, 27) * kPrime1 + kPrime4;
  }
  if (end - at >= 4) {
    hash ^= loadLittle<uint32_t>(at) * kPrime1;
    hash = rotateLeft(hash, 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < end; ++at) {
    hash ^= uint64_t{*at} * kPrime5;
    hash = rotateLeft(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

std::string sha256Hex(std::string_view bytes) {
  // Not SHA256(): that one-shot goes through the provider machinery.
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, bytes.data(), bytes.size());
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256_Final(digest.data(), &context);
  return toHex(digest.data(), SHA256_DIGEST_LENGTH);
}

struct Sha256Hasher::Impl {
  SHA256_CTX context{};
  // Set once the context has gone through SHA256_Final; update, finishHex and copy refuse to go on
  // after it.
  bool finished = false;
};

Sha256Hasher::Sha256Hasher() : m_impl(std::make_unique<Impl>()) {
  // A failed initialisation throws, so no hasher is built around an unusable context.
  if (SHA256_Init(&m_impl->context) != 1) {
    throw std::runtime_error("SHA-256 initialisation failed");
  }
}

Sha256Hasher::~Sha256Hasher() = default;
// A moved-from hasher has no Impl; update, finishHex and copy treat that like a finished one and
// throw, while copyFrom gives it a new Impl.
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::string_view bytes) {
  if (!m_impl || m_impl->finished) {
    throw std::logic_error("Sha256Hasher::update after finishHex");
  }
  SHA256_Update(&m_impl->context, bytes.data(), bytes.size());
}

std::string Sha256Hasher::finishHex() {
  if (!m_impl || m_impl->finished) {
    throw std::logic_error("Sha256Hasher::finishHex called twice");
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256_Final(digest.data(), &m_impl->context);
  m_impl->finished = true;
  return toHex(digest.data(), SHA256_DIGEST_LENGTH);
}

Sha256Hasher Sha256Hasher::copy() const {
  if (!m_impl || m_impl->finished) {
    throw std::logic_error("Sha256Hasher::copy after finishHex");
  }
  Sha256Hasher copied;
  // SHA256_CTX is a plain structure: copying it is copying the running state.
  copied.m_impl->context = m_impl->context;
  return copied;
}

void Sha256Hasher::copyFrom(const Sha256Hasher& other) {
  if (!other.m_impl || other.m_impl->finished) {
    throw std::logic_error("Sha256Hasher::copyFrom a finished hasher");
  }
  // Allocates only when this hasher was moved from; otherwise the existing Impl is reused,
  // finished or not.
  if (!m_impl) {
    m_impl = std::make_unique<Impl>();
  }
  m_impl->context = other.m_impl->context;
  // Clears the flag, so a finished hasher can be reset to a checkpoint and finished again.
  m_impl->finished = false;
}

Result<std::string> sha256HexOfFile(const std::string& path) {
  FileDescriptor file(::open(systemPath(path), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) {
    return Failure{"Cannot read " + path + ": " + std::strerror(errno)};
  }
  Sha256Hasher hasher;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count < 0) {
      // A read interrupted by a signal is retried; any other error ends the hash with a message
      // naming the path.
      if (errno == EINTR) {
        continue;
      }
      return Failure{"Cannot read " + path + ": " + std::strerror(errno)};
    }
    if (count == 0) {
      break;
    }
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  return hasher.finishHex();
}

}  // namespace nimbrook::platform
