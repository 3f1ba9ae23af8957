// SPDX-License-Identifier: MIT
#include "platform/Digest.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nimbrook::platform {
namespace {

TEST(Digest, KnownVectors) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256Hex(""));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256Hex("abc"));
  // The workspace key is the digest of the path bytes exactly as passed.
  EXPECT_NE(sha256Hex("/work/notes"), sha256Hex("/work/notes/"));
}

TEST(Digest, ChecksumKnownVectors) {
  // Each length class of the function: under 4, under 8, under 32 bytes
  // with a tail of 4, and long inputs through the four lanes with tails.
  const struct {
    std::string text;
    uint64_t checksum;
  } cases[] = {
      {"", 0xEF46DB3751D8E999ULL},
      {"a", 0xD24EC4F1A98C6E5BULL},
      {"abc", 0x44BC2CF5AD770999ULL},
      {"message digest", 0x066ED728FCEEB3BEULL},
      {"abcdefghijklmnopqrstuvwxyz", 0xCFE1F278FA89835CULL},
      {std::string(37, 'x'), 0x1E580C475BDC5381ULL},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", 0xE04A477F19EE145DULL},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(checksum64(test.text), test.checksum) << test.text;
  }
}

TEST(Digest, SeededChecksumKnownVectors) {
  // The function's own sanity vectors: a buffer of pseudo-random bytes, cut
  // at lengths that reach every length class, with seed 0 and a large seed.
  constexpr uint64_t kPrime32 = 2654435761ULL;
  std::string buffer;
  uint64_t generator = kPrime32;
  for (int i = 0; i < 222; ++i) {
    buffer.push_back(static_cast<char>(generator >> 56));
    generator *= 11400714785074694797ULL;
  }
  const struct {
    std::size_t length;
    uint64_t seed;
    uint64_t checksum;
  } cases[] = {
      {0, 0, 0xEF46DB3751D8E999ULL},          {0, kPrime32, 0xAC75FDA2929B17EFULL},
      {1, 0, 0xE934A84ADB052768ULL},          {1, kPrime32, 0x5014607643A9B4C3ULL},
      {4, 0, 0x9136A0DCA57457EEULL},          {14, 0, 0x8282DCC4994E35C8ULL},
      {14, kPrime32, 0xC3BD6BF63DEB6DF0ULL},  {222, 0, 0xB641AE8CB691C174ULL},
      {222, kPrime32, 0x20CB8AB7AE10C14AULL},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(checksum64(std::string_view(buffer).substr(0, test.length), test.seed), test.checksum)
        << test.length << " bytes, seed " << test.seed;
  }
}

TEST(Digest, IncrementalEqualsOneShot) {
  const std::string text(200000, 'x');
  Sha256Hasher hasher;
  for (std::size_t i = 0; i < text.size(); i += 7777) {
    hasher.update(std::string_view(text).substr(i, 7777));
  }
  EXPECT_EQ(sha256Hex(text), hasher.finishHex());
}

TEST(Digest, CopyIsACheckpointThatLeavesTheOriginalRunning) {
  Sha256Hasher hasher;
  hasher.update("ab");
  Sha256Hasher checkpoint = hasher.copy();
  hasher.update("c");
  EXPECT_EQ(sha256Hex("ab"), checkpoint.finishHex());
  EXPECT_EQ(sha256Hex("abc"), hasher.finishHex());
}

TEST(Digest, FileDigestAndMissingFile) {
  testing::TempDir dir;
  const std::string path = dir.writeFile("a.md", "abc");
  const Result<std::string> digest = sha256HexOfFile(path);
  ASSERT_TRUE(digest.hasValue());
  EXPECT_EQ(sha256Hex("abc"), *digest);
  const Result<std::string> missing = sha256HexOfFile(dir.join("nope.md"));
  ASSERT_FALSE(missing.hasValue());
  EXPECT_NE(std::string::npos, missing.error().message.find("No such file or directory"));
}

}  // namespace
}  // namespace nimbrook::platform
