// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace nimbrook::testing {

/// Writes `content`, which must have the file's size, over the file at `path`
/// in place (same file, no truncation), and puts its access and modification
/// times back to the nanosecond: only its change time tells that it changed.
inline void rewriteKeepingTimes(const std::string& path, const std::string& content) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), content.size()) << path;
  const int descriptor = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(descriptor, 0);
  const ssize_t written = ::pwrite(descriptor, content.data(), content.size(), 0);
  ::close(descriptor);
  ASSERT_EQ(written, static_cast<ssize_t>(content.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/// Writes `byte` over the last byte of the file at `path`, in place (same
/// file, same size), and puts its access and modification times back: only
/// its change time tells that it changed.
inline void overwriteLastByteKeepingTimes(const std::string& path, char byte) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_GT(before.st_size, 0);
  const int descriptor = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(descriptor, 0);
  const ssize_t written = ::pwrite(descriptor, &byte, 1, before.st_size - 1);
  ::close(descriptor);
  ASSERT_EQ(written, 1);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace nimbrook::testing
