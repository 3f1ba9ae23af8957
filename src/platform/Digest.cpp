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
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace nimbrook::platform {

namespace {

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

}  // namespace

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
  bool finished = false;
};

Sha256Hasher::Sha256Hasher() : m_impl(std::make_unique<Impl>()) {
  if (SHA256_Init(&m_impl->context) != 1) {
    throw std::runtime_error("SHA-256 initialisation failed");
  }
}

Sha256Hasher::~Sha256Hasher() = default;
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
  if (!m_impl) {
    m_impl = std::make_unique<Impl>();
  }
  m_impl->context = other.m_impl->context;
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
