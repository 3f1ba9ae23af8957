// SPDX-License-Identifier: MIT
#include "support/CliRunner.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrook::cli {
namespace {

using testing::CliResult;
using testing::CliRunner;

// Reads the file as raw bytes (binary mode, so line endings are kept). The test uses it to
// snapshot the projects store before impostors replace it, so the store can be written back
// afterwards.
std::string fileText(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

// Expected stderr for the projects store row. Unlike the registry and state rows, it names neither
// the path nor the reason, so that row's `err` ignores its argument.
constexpr const char* kStorageMessage =
    "nimbrook: Project storage is unavailable, invalid, newer, locked, or could not be committed. Retry after "
    "resolving storage access.\n";

// What can stand where a document of the data folder belongs.
enum class Impostor { fifo, linkToDevZero, sparseOverBound };

// Feeds both SCOPED_TRACE and the project names made unique per setup. The trailing empty return
// covers values outside the three enumerators.
const char* nameOf(Impostor setup) {
  switch (setup) {
  case Impostor::fifo:
    return "FIFO";
  case Impostor::linkToDevZero:
    return "link to /dev/zero";
  case Impostor::sparseOverBound:
    return "sparse file over the bound";
  }
  return "";
}

// Replaces whatever is at `path` with `setup`; `sparseBytes` is the size of the
// sparse file (nothing of it is written).
void install(Impostor setup, const std::string& path, off_t sparseBytes) {
  // `mkfifo` and `symlink` fail when the path already exists, so the previous impostor or real
  // file must go first. `std::filesystem::remove` deletes a symlink itself, not its target, and
  // returns false without error when nothing is there.
  std::filesystem::remove(path);
  switch (setup) {
  case Impostor::fifo:
    // An ASSERT inside a void helper returns only from `install`. The test records the fatal
    // failure but carries on in the caller.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    break;
  case Impostor::linkToDevZero:
    // A reader that follows this link and reads to end of file never finishes, because /dev/zero
    // never ends. The runner's timeout is what turns that hang into a failure.
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
    break;
  case Impostor::sparseOverBound: {
    // `creat` makes an empty file, and `ftruncate` then extends it to `sparseBytes` as a hole. The
    // file reports the large size while almost nothing is written to disk.
    const int descriptor = ::creat(path.c_str(), 0600);
    ASSERT_GE(descriptor, 0) << path;
    // EXPECT rather than ASSERT, so the descriptor is still closed when the truncate fails.
    EXPECT_EQ(::ftruncate(descriptor, sparseBytes), 0) << path;
    ::close(descriptor);
    break;
  }
  }
}

// Each test gets a fresh temporary tree: a data folder, a workspace `ws` holding one note, and an
// empty home. The registry lists only that workspace, and its state defines an Inbox view.
class DataFolderDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_data = m_dir.makeDir("app/Data");
    m_root = m_dir.makeDir("ws");
    m_dir.makeDir("home");
    m_dir.writeFile("ws/a.md", "# A\n");
    testing::writeRegistry(m_data, std::vector<std::string>{m_root});
    testing::writeWorkspaceState(m_data, m_root, testing::workspaceStateJson(m_root, {"Inbox"}));
  }

  // Runs a command with a guard: a command that hangs is killed and reported.
  CliResult run(const std::vector<std::string>& args) const {
    // The override points the CLI at this test's data folder, and HOME is isolated. Running from
    // `m_root` lets the workspace resolve from the working directory.
    CliRunner cli;
    cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", m_data)
        .setEnv("HOME", m_dir.join("home"))
        .workingDirectory(m_root)
        .timeoutSeconds(30);
    return cli.run(args);
  }

  // The projects store of the workspace, made by creating a first project.
  std::string projectsStore() const {
    // Creating a project forces the store to exist. Its location under app/Tavik is found by a
    // recursive search for `projects.json`, and the first match wins. The iterator constructor
    // throws if app/Tavik was never made. An empty result is caught by the caller's ASSERT.
    const CliResult result = run({"projects", "create", "--name", "First"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.join("app/Tavik"))) {
      if (entry.path().filename() == "projects.json") {
        return entry.path().string();
      }
    }
    return "";
  }

  std::string cacheFile() const {
    const CliResult result = run({"query", "--where", "path contains a"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Only the first entry the iterator yields is returned. Iteration order is unspecified, so
    // with several cache files any one may come back.
    for (const auto& entry : std::filesystem::directory_iterator(m_data + "/cli-cache")) {
      return entry.path().string();
    }
    return "";
  }

  testing::TempDir m_dir{"data-documents"};
  std::string m_data, m_root;
};

TEST_F(DataFolderDocumentsTest, NoDocumentThatIsNotASmallRegularFileHangsOrIsRead) {
  // 256 << 20 = 268435456 bytes, the sparse size used for the registry, state, store and companion
  // rows.
  constexpr off_t kOverStoreBound = off_t{256} << 20;
  // (1 << 30) + 1 = 1073741825 bytes, the sparse size used for the parse cache row.
  constexpr off_t kOverCacheBound = (off_t{1} << 30) + 1;
  // The store is made before the cache, so the query behind `cacheFile` runs in a workspace that
  // already has a project.
  const std::string store = projectsStore();
  ASSERT_FALSE(store.empty());
  const std::string cache = cacheFile();
  ASSERT_FALSE(cache.empty());
  const std::string storeText = fileText(store);

  // What the command must answer; `reason` is the cause in a storage message.
  struct Document {
    std::string name;
    std::string path;
    std::vector<std::string> command;
    off_t sparseBytes;
    int exitCode;
    std::function<std::string(const std::string& reason)> err;
    bool leftAsItWas;
  };
  // Curried so the path is fixed per row while the reason varies per impostor. For example, the
  // registry row with a FIFO expects "...at <registry>: not a regular file. Check...".
  const auto storageConflict = [](const std::string& path) {
    return [path](const std::string& reason) {
      return "nimbrook: Cannot read Nimbrook storage at " + path + ": " + reason +
             ". Check Privacy & Security access for the terminal or host app. No alternate registry was used.\n";
    };
  };
  const auto nothing = [](const std::string&) { return std::string(); };
  const std::string registry = m_data + "/multi-workspace/workspaces.json";
  const std::string state = testing::workspaceStatePath(m_data, m_root);
  // Rows with `leftAsItWas` true must be refused and left in place. The others must end up
  // replaced by a small regular file.
  const std::vector<Document> documents = {
      {"registry", registry, {"workspaces"}, kOverStoreBound, 6, storageConflict(registry), true},
      {"state document", state, {"views"}, kOverStoreBound, 6, storageConflict(state), true},
      {"projects store",
       store,
       {"projects", "list"},
       kOverStoreBound,
       6,
       [](const std::string&) { return std::string(kStorageMessage); },
       true},
      // The companions are rewritten by the next change, which must not wait on them.
      {"revisions", store + ".revisions", {"projects", "create", "--name", "Next"}, kOverStoreBound, 0, nothing, false},
      {"backup", store + ".backup", {"projects", "create", "--name", "Other"}, kOverStoreBound, 0, nothing, false},
      // An unusable parse cache counts as absent: the query answers and writes a new one.
      {"parse cache",
       cache,
       {"query", "--where", "path contains a", "--format", "paths"},
       kOverCacheBound,
       0,
       nothing,
       false},
  };

  for (const Document& document : documents) {
    for (const Impostor setup : {Impostor::fifo, Impostor::linkToDevZero, Impostor::sparseOverBound}) {
      SCOPED_TRACE(document.name + ", " + nameOf(setup));
      install(setup, document.path, document.sparseBytes);
      std::vector<std::string> command = document.command;
      // Only the two creating rows end in "Next" or "Other". "Next" becomes "Next FIFO", then
      // "Next link to /dev/zero", and so on, so no create repeats an earlier name.
      if (command.back() == "Next" || command.back() == "Other") {
        command.back() += std::string(" ") + nameOf(setup);  // a new project each time
      }
      const CliResult result = run(command);
      // A timed-out run makes every later check meaningless, so this stops the test instead of
      // piling up failures.
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitCode, document.exitCode) << result.err;
      // Sparse files must be reported as too large; FIFOs and links to /dev/zero as not regular.
      // Rows using `nothing` discard this.
      const std::string reason = setup == Impostor::sparseOverBound ? "File too large" : "not a regular file";
      EXPECT_EQ(result.err, document.err(reason));
      struct stat info {};
      // `lstat` examines the link itself, so S_ISLNK can hold. `stat` would follow it to the
      // /dev/zero character device.
      ASSERT_EQ(::lstat(document.path.c_str(), &info), 0);
      if (document.leftAsItWas) {
        // A sparse impostor still counts as untouched when its size equals the size it was given.
        const bool same = setup == Impostor::fifo            ? S_ISFIFO(info.st_mode)
                          : setup == Impostor::linkToDevZero ? S_ISLNK(info.st_mode)
                                                             : info.st_size == document.sparseBytes;
        EXPECT_TRUE(same);
      } else {
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // Rewritten companions and caches must be regular and under 1 << 20 = 1048576 bytes.
        EXPECT_LT(info.st_size, off_t{1} << 20);
      }
    }
    // The next rows need the documents this row took away.
    std::filesystem::remove(document.path);
    testing::writeRegistry(m_data, std::vector<std::string>{m_root});
    testing::writeWorkspaceState(m_data, m_root, testing::workspaceStateJson(m_root, {"Inbox"}));
    if (document.path == store) {
      std::ofstream(store, std::ios::binary) << storeText;
    }
  }
}

}  // namespace
}  // namespace nimbrook::cli
