// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "state/WorkspaceKey.hpp"
#include "state/WorkspaceStateStore.hpp"
#include "support/ReadFile.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace nimbrook::testing {

/// `text` parsed; a test failure (and null) when it is no JSON.
inline platform::JsonValue parse(std::string_view text) {
  platform::Result<platform::JsonValue> parsed = platform::parseJson(text);
  if (!parsed) {
    ADD_FAILURE() << "test JSON does not parse: " << parsed.error().message << "\n" << text;
    return platform::JsonValue();
  }
  return std::move(*parsed);
}

/// Compact text with sorted keys: equal for equal documents whatever their
/// key order, and readable in a failure.
inline std::string canon(const platform::JsonValue& value) {
  return platform::writeJson(value, platform::kCompactJson).value();
}

inline std::string canonText(std::string_view text) {
  return canon(parse(text));
}

/// A temporary data folder holding the state file of one registered workspace.
class StateFileFixture : public ::testing::Test {
 protected:
  static constexpr const char* kWorkspace = "/home/ana/Notes";

  std::string statePath() const { return state::WorkspacePersistence::stateFilePath(m_data.path(), kWorkspace); }

  void writeState(std::string_view text) const {
    m_data.writeFile("workspaces/" + state::workspaceKey(kWorkspace) + "/workspace.json", text);
  }

  std::string stateText() const {
    platform::FileResult<std::string> text = readFile(statePath());
    return text ? *text : std::string("<unreadable>");
  }

  platform::JsonValue stateJson() const { return parse(stateText()); }

  /// Rewrites the stored document through `edit`, compact and unsorted, as
  /// the companion application might.
  template <typename Edit>
  void appEdits(Edit&& edit) const {
    platform::JsonValue json = stateJson();
    edit(json);
    writeState(platform::writeJson(json, {}).value());
  }

  TempDir m_data{"nimbrook-state"};
};

}  // namespace nimbrook::testing
