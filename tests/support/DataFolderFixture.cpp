// SPDX-License-Identifier: MIT
#include "support/DataFolderFixture.hpp"

#include "platform/Digest.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nimbrook::testing {

namespace {

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  // Reading bytes as unsigned char keeps bytes above 0x7f from comparing as negative and being
  // escaped.
  for (const unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

// Trailing slashes are trimmed except a lone "/", then the text after the last slash is kept:
// "/a/b/" gives "b", "name" gives "name", and "/" gives "".
std::string lastComponent(const std::string& root) {
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::string registryJson(const std::vector<RegisteredWorkspace>& workspaces) {
  std::string out = "{\n  \"schemaVersion\": 1,\n  \"createdAt\": 700000000,\n  \"updatedAt\": 700000100.5,\n";
  out += "  \"workspaces\": [";
  for (size_t index = 0; index < workspaces.size(); ++index) {
    const RegisteredWorkspace& entry = workspaces[index];
    std::string id = entry.id;
    // An empty id is replaced by a fixed pattern numbered by position from 1 and zero-padded to
    // twelve digits, so the second entry ends in 000000000002.
    if (id.empty()) {
      char text[64];
      std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", index + 1);
      id = text;
    }
    // An empty displayName falls back to the root's last path component.
    const std::string name = entry.displayName.empty() ? lastComponent(entry.root) : entry.displayName;
    out += index == 0 ? "\n" : ",\n";
    out += "    {\"id\": " + jsonText(id) + ", \"displayName\": " + jsonText(name) +
           ", \"standardizedPath\": " + jsonText(entry.root) +
           ", \"bookmark\": \"Ym9va21hcms=\", \"color\": {\"startHex\": \"#112233\", \"endHex\": "
           "\"#445566\", \"source\": \"automatic\"}, \"fileCount\": 3, \"lastActiveAt\": 700000200, "
           "\"changeBadgeCount\": 0, \"isBroken\": false, \"schemaVersion\": 1}";
  }
  // An empty list closes as "[]" on one line; otherwise the bracket closes on its own line.
  out += workspaces.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

namespace {

// Errors from creating folders are ignored; a failed open or write shows only as the stream's
// failed state after close, which then throws with the path.
std::string writeText(const std::filesystem::path& file, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
  return file.string();
}

}  // namespace

std::string writeRegistryText(const std::string& dataFolder, const std::string& content) {
  return writeText(std::filesystem::path(dataFolder) / "multi-workspace" / "workspaces.json", content);
}

std::string workspaceStatePath(const std::string& dataFolder, const std::string& root) {
  // The folder name is the sha256Hex of the root text exactly as given, so "/a" and "/a/" map to
  // different folders.
  return (std::filesystem::path(dataFolder) / "workspaces" / platform::sha256Hex(root) / "workspace.json").string();
}

std::string writeWorkspaceState(const std::string& dataFolder, const std::string& root, const std::string& content) {
  return writeText(workspaceStatePath(dataFolder, root), content);
}

void blockCaches(const std::string& dataFolder) {
  // An empty regular file is written at each cache folder's path, so no folder can be created
  // there while the file exists.
  for (const char* folder : {"cli-cache", "cli-search-cache"}) {
    writeText(std::filesystem::path(dataFolder) / folder, "");
  }
}

std::string workspaceStateJson(const std::string& root, const std::vector<std::string>& viewNames) {
  std::string views;
  // Views get the ids view-1, view-2 and so on by position, separated by commas.
  for (size_t index = 0; index < viewNames.size(); ++index) {
    views += index == 0 ? "" : ", ";
    views += "{\"id\": \"view-" + std::to_string(index + 1) +
             "\", \"emoji\": \"*\", \"name\": " + jsonText(viewNames[index]) + "}";
  }
  return "{\"schemaVersion\": 4, \"workspacePath\": " + jsonText(root) + ", \"savedViews\": [" + views + "]}\n";
}

std::string writeRegistry(const std::string& dataFolder, const std::vector<RegisteredWorkspace>& workspaces) {
  return writeRegistryText(dataFolder, registryJson(workspaces));
}

std::string writeRegistry(const std::string& dataFolder, const std::vector<std::string>& roots) {
  std::vector<RegisteredWorkspace> entries;
  for (const auto& root : roots) {
    // Each entry is built from the root and two empty strings, then written by the overload above.
    entries.push_back({root, "", ""});
  }
  return writeRegistry(dataFolder, entries);
}

}  // namespace nimbrook::testing
