// SPDX-License-Identifier: MIT
#include "platform/FileURL.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrook::platform {
namespace {

// The rows cover the root, a file and a folder with a trailing slash. They also cover bytes that
// must be percent-encoded (a space, the two UTF-8 bytes of "é", '#', '?', '%') and characters such
// as '+', '=', '&', '@' and ':' that stay as written.
TEST(FileURLTest, PathsBecomeURLTextAndBack) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/", "file:///"},
      {"/w/a.md", "file:///w/a.md"},
      {"/w/notes/", "file:///w/notes/"},
      {"/tmp/my ws/é#?%.md", "file:///tmp/my%20ws/%C3%A9%23%3F%25.md"},
      {"/a+b/c=d&e@f:g", "file:///a+b/c=d&e@f:g"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(fileURLText(row.path), row.url);
    EXPECT_TRUE(isURLText(row.url)) << row.url;
    // The path read back from the URL loses a trailing '/', except for "/" itself: "/w/notes/"
    // returns as "/w/notes".
    const std::string expected = std::string(row.path).size() > 1 && std::string(row.path).back() == '/'
                                     ? std::string(row.path).substr(0, std::string(row.path).size() - 1)
                                     : row.path;
    EXPECT_EQ(filePathFromURL(row.url), expected) << row.url;
  }
}

// Host "localhost" counts as no host. Dot segments are resolved and escapes decoded, so
// "x/../a%2Emd" becomes "a.md", while the incomplete escape "%2" stays as text. Any other host, an
// empty path, a scheme without "//", another scheme or a bare path gives no path.
TEST(FileURLTest, OnlyLocalFileURLsGiveAPath) {
  const struct {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file://localhost/w/a.md", "/w/a.md"},
      {"file:///w/x/../a%2Emd", "/w/a.md"},
      {"file:///w/a%2", "/w/a%2"},
      {"file://host/w/a.md", std::nullopt},
      {"file://", std::nullopt},
      {"file:w/a.md", std::nullopt},
      {"https:///w/a.md", std::nullopt},
      {"/w/a.md", std::nullopt},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(filePathFromURL(row.url), row.path) << row.url;
  }
}

}  // namespace
}  // namespace nimbrook::platform
