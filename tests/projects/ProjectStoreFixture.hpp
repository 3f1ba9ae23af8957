// SPDX-License-Identifier: MIT
#pragma once

#include "projects/ProjectGroupRepository.hpp"
#include "support/TempDir.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace nimbrook::projects {

/// A workspace folder "ws" with a data parent "base" and the project store of
/// that workspace, for tests that touch real files.
class ProjectStoreFixture {
 protected:
  testing::TempDir m_dir{"projects-store"};
  std::string m_root = m_dir.makeDir("ws");
  std::string m_base = m_dir.makeDir("base");
  ProjectGroupRepository m_store{m_root, m_base};

  std::string writeDocument(const std::string& relative, const std::string& text = "# Doc\n") {
    return m_dir.writeFile("ws/" + relative, text);
  }

  WorkspaceProjectCollection create(const std::string& name) {
    return m_store.transaction(ProjectGroupMutation{ProjectGroupMutation::Create{name}}, std::nullopt);
  }

  WorkspaceProjectCollection apply(ProjectGroupMutation mutation) {
    return m_store.transaction(mutation, m_store.committed().collection.organizationRevision);
  }

  static std::string fileText(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
  }
};

}  // namespace nimbrook::projects
