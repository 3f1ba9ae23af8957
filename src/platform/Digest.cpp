// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"

#include "platform/Files.hpp"

#include <openssl/evp.h>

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
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    // Only an allocation failure inside OpenSSL gets here.
    throw std::runtime_error("SHA-256 computation failed");
  }
  return toHex(digest.data(), length);
}

struct Sha256Hasher::Impl {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{EVP_MD_CTX_new()};
  bool finished = false;
};

Sha256Hasher::Sha256Hasher() : m_impl(std::make_unique<Impl>()) {
  if (!m_impl->context || EVP_DigestInit_ex(m_impl->context.get(), EVP_sha256(), nullptr) != 1) {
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
  if (EVP_DigestUpdate(m_impl->context.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
}

std::string Sha256Hasher::finishHex() {
  if (!m_impl || m_impl->finished) {
    throw std::logic_error("Sha256Hasher::finishHex called twice");
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_impl->context.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 finalisation failed");
  }
  m_impl->finished = true;
  return toHex(digest.data(), length);
}

Result<std::string> sha256HexOfFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
