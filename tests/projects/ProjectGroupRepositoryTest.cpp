// SPDX-License-Identifier: MIT
#include "projects/ProjectGroupRepository.hpp"

#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupTransactionError.hpp"
#include "projects/ProjectPersistenceError.hpp"
#include "projects/ProjectStoreFixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace nimbrook::projects {
namespace {

using Mutation = ProjectGroupMutation;

class ProjectGroupRepositoryTest : public ::testing::Test, protected ProjectStoreFixture {
 protected:
  uint32_t mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  ProjectRevisionWatermark watermark() {
    return ProjectRevisionWatermark::decode(fileText(m_store.revisionsURL())).value();
  }

  template <typename Error>
  std::string failure(const std::function<void()>& body) {
    try {
      body();
      return "succeeded";
    } catch (const Error& error) {
      return std::string(caseName(error.kind()));
    }
  }
};

// The store path is built from the SHA-256 hex of the resolved workspace root, so opening the same
// folder through a symbolic link, with a trailing slash added, must give the same url and root.
TEST_F(ProjectGroupRepositoryTest, TheStoreLiesUnderTheKeyOfTheResolvedRoot) {
  const std::string key = platform::sha256Hex(m_root);
  EXPECT_EQ(m_store.url, m_base + "/Tavik/workspaces/" + key + "/projects.json");
  ASSERT_EQ(::symlink(m_root.c_str(), m_dir.join("alias").c_str()), 0);
  // The constructor has to canonicalise the alias before hashing; if it did not, the key, and with
  // it the store file, would differ from m_store's.
  const ProjectGroupRepository throughLink(m_dir.join("alias") + "/", m_base);
  EXPECT_EQ(throughLink.url, m_store.url);
  EXPECT_EQ(throughLink.root, m_root);
  EXPECT_EQ(m_store.lockURL(), m_store.url + ".lock");
}

// A store that was never written reads as revision 0 with no projects and no token. Its workspace
// ID is the root as a file URL with a trailing slash.
TEST_F(ProjectGroupRepositoryTest, AMissingStoreReadsAsEmptyAndCreatesNothing) {
  const ProjectPersistenceLoad load = m_store.committed();
  EXPECT_EQ(load.collection.organizationRevision, 0u);
  EXPECT_TRUE(load.collection.projects.empty());
  EXPECT_EQ(load.collection.workspaceID, "file://" + m_root + "/");
  // No token means nothing was on disk. writeLocked relies on this absence to detect a store file
  // that appears later, as the conflict test below shows.
  EXPECT_FALSE(load.token);
  EXPECT_EQ(load.state, ProjectPersistenceState::clean);
  // Even the Tavik folder must not be created, so a read leaves the data parent untouched.
  EXPECT_FALSE(platform::pathExists(m_base + "/Tavik"));
}

TEST_F(ProjectGroupRepositoryTest, TheFirstCreateWritesTheStoreAndTheWatermarkButNoBackup) {
  const WorkspaceProjectCollection committed = create("Plan");
  // The absent store counts as revision 0, so the first write takes revision 1 for both the
  // organization and the new project's membership.
  EXPECT_EQ(committed.organizationRevision, 1u);
  ASSERT_EQ(committed.projects.size(), 1u);
  EXPECT_EQ(committed.projects[0].membershipRevision, 1u);
  const ProjectPersistenceLoad load = m_store.committed();
  EXPECT_EQ(load.collection, committed);
  // The token is the exact bytes of the file, and later writes compare against these bytes to
  // detect changes made by others.
  EXPECT_EQ(*load.token, fileText(m_store.url));
  EXPECT_EQ(watermark().organization, 1u);
  EXPECT_EQ(watermark().memberships.at(committed.projects[0].id), 1u);
  // The first write makes no backup because there are no earlier bytes to keep.
  EXPECT_FALSE(platform::pathExists(m_store.backupURL()));
  EXPECT_EQ(mode(m_store.url), 0600u);
  EXPECT_EQ(mode(m_store.folder()), 0700u);
  // The companion application's layout: pretty, sorted, slashes escaped.
  const std::string text = fileText(m_store.url);
  // The check is byte-exact: two-space indent, " : " between key and value, and sorted keys, so
  // organizationRevision comes before projects.
  EXPECT_EQ(text.find("{\n  \"organizationRevision\" : 1,\n  \"projects\" : ["), 0u) << text;
  EXPECT_NE(text.find("\"workspaceID\" : \"file:\\/\\/"), std::string::npos);
}

// Every change except create must name the committed organization revision. A missing or wrong
// value is a revisionConflict, not a pass.
TEST_F(ProjectGroupRepositoryTest, ExpectedRevisionsAreRequiredAndChecked) {
  const std::string id = create("A").projects[0].id;
  EXPECT_EQ(failure<ProjectGroupTransactionError>([&] {
              m_store.transaction(Mutation{Mutation::Rename{id, "B"}}, std::nullopt);
            }),
            "revisionConflict");
  EXPECT_EQ(failure<ProjectGroupTransactionError>([&] {
              m_store.transaction(Mutation{Mutation::Rename{id, "B"}}, 0);
            }),
            "revisionConflict");
  // Create may omit the revision, but if it gives one, that value is checked too (7 against the
  // committed 1).
  EXPECT_EQ(failure<ProjectGroupTransactionError>([&] { m_store.transaction(Mutation{Mutation::Create{"C"}}, 7); }),
            "revisionConflict");
  // This create moves the organization to 2, so the rename that follows must expect 2, not the 1
  // seen when id was made.
  EXPECT_EQ(create("D").organizationRevision, 2u);  // create may go without one
  EXPECT_EQ(m_store.transaction(Mutation{Mutation::Rename{id, "B"}}, 2).projects[0].displayName, "B");
}

// The name "  A " trims to "A", the name it already has, so the rename changes nothing. The
// revision stays at 1, and neither the store, the watermark nor the backup is touched.
TEST_F(ProjectGroupRepositoryTest, AChangeThatChangesNothingTouchesNoFile) {
  const std::string id = create("A").projects[0].id;
  const std::string before = fileText(m_store.url);
  const std::string revisions = fileText(m_store.revisionsURL());
  // The nanosecond modification time catches a rewrite with identical bytes, which comparing text
  // alone would miss.
  const auto modified = platform::statNoFollow(m_store.url)->modificationTimeNanoseconds;
  const WorkspaceProjectCollection unchanged = apply(Mutation{Mutation::Rename{id, "  A "}});
  EXPECT_EQ(unchanged.organizationRevision, 1u);
  EXPECT_EQ(fileText(m_store.url), before);
  EXPECT_EQ(fileText(m_store.revisionsURL()), revisions);
  EXPECT_EQ(platform::statNoFollow(m_store.url)->modificationTimeNanoseconds, modified);
  EXPECT_FALSE(platform::pathExists(m_store.backupURL()));
}

// Revisions so far: create A gives organization 1, and create B gives 2. B is projects[1].
TEST_F(ProjectGroupRepositoryTest, RevisionsGrowByTheirRulesAndNeverRepeat) {
  writeDocument("a.md");
  writeDocument("b.md");
  const std::string a = create("A").projects[0].id;
  const std::string b = create("B").projects[1].id;
  // Adding two members moves the organization to 3 and A's membership from 1 to 2.
  WorkspaceProjectCollection c = apply(Mutation{Mutation::Add{a, {"a.md", "b.md"}, false}});
  EXPECT_EQ(c.organizationRevision, 3u);
  EXPECT_EQ(c.projects[0].membershipRevision, 2u);
  // A rename moves only the organization revision (to 4); A's membership stays at 2.
  c = apply(Mutation{Mutation::Rename{a, "Renamed"}});
  EXPECT_EQ(c.organizationRevision, 4u);
  EXPECT_EQ(c.projects[0].membershipRevision, 2u);
  // Adding a.md to B with the flag set raises B's membership to 2, and also raises A's to 3, so
  // this change touched A's members as well. The organization is now 5.
  c = apply(Mutation{Mutation::Add{b, {"a.md"}, true}});
  EXPECT_EQ(c.projects[0].membershipRevision, 3u);
  EXPECT_EQ(c.projects[1].membershipRevision, 2u);
  // After the reorder, B is at index 0 with membership 2 unchanged; the organization is now 6.
  c = apply(Mutation{Mutation::ReorderGroups{{b, a}}});
  EXPECT_EQ(c.projects[0].membershipRevision, 2u);

  // A watermark ahead of the file decides the next number.
  ASSERT_TRUE(
      platform::writeFileAtomically(m_store.revisionsURL(), R"({"organization":7,"memberships":[")" + a + R"(",9]})"));
  // The next number is the larger of file and watermark, plus one. Organization: max(6, 7) + 1 =
  // 8. A's membership: max(3, 9) + 1 = 10. A now sits at index 1.
  c = apply(Mutation{Mutation::Remove{a, {"b.md"}}});
  EXPECT_EQ(c.organizationRevision, 8u);
  EXPECT_EQ(c.projects[1].membershipRevision, 10u);
  // The hand-written watermark had no entry for B; this write adds one back.
  EXPECT_EQ(watermark().memberships.count(b), 1u);

  c = apply(Mutation{Mutation::Delete{a}});
  const std::string fresh = create("Fresh").projects.back().id;
  // A new project starts its membership at 1. The watermark keeps the deleted project's entry, and
  // the fresh ID is not the deleted one.
  EXPECT_EQ(m_store.committed().collection.projects.back().membershipRevision, 1u);
  EXPECT_EQ(watermark().memberships.count(a), 1u);  // deleted projects stay remembered
  EXPECT_NE(fresh, a);
}

TEST_F(ProjectGroupRepositoryTest, EveryWriteKeepsTheBytesItReplacedAsTheBackup) {
  const std::string id = create("A").projects[0].id;
  const std::string first = fileText(m_store.url);
  apply(Mutation{Mutation::Rename{id, "B"}});
  // The backup holds the bytes from before the rename, that is, the previous version rather than
  // the one just written.
  EXPECT_EQ(fileText(m_store.backupURL()), first);
  EXPECT_EQ(mode(m_store.backupURL()), 0600u);
}

TEST_F(ProjectGroupRepositoryTest, MembersOfANewerApplicationSurviveARewrite) {
  const std::string id = create("A").projects[0].id;
  std::string text = fileText(m_store.url);
  // A replace of length 0 inserts an unknown top-level member in front of "projects" and leaves
  // the rest of the text as it was.
  text.replace(text.find("\"projects\""), 0, "\"futureSetting\" : {\"on\" : true},\n  ");
  ASSERT_TRUE(platform::writeFileAtomically(m_store.url, text));
  ::chmod(m_store.url.c_str(), 0640);
  apply(Mutation{Mutation::Rename{id, "B"}});
  // The unknown member survives the rewrite, re-indented into the store's pretty layout.
  EXPECT_NE(fileText(m_store.url).find("\"futureSetting\" : {\n    \"on\" : true\n  }"), std::string::npos);
  EXPECT_EQ(mode(m_store.url), 0640u);  // a replaced file keeps its mode
}

// Each case puts a damaged or newer document in place. Both a read and a create must fail with the
// same kind, leave the bytes as they were, and make no backup.
TEST_F(ProjectGroupRepositoryTest, DamagedOrNewerStoresFailEveryReadAndWriteAndStayAsTheyAre) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{ not json", "unavailable"},
      {R"({"schemaVersion": 0})", "unavailable"},
      {R"({"schemaVersion": "1"})", "unavailable"},
      {R"({"schemaVersion": 1, "workspaceID": "file:///elsewhere/", "organizationRevision": 0, "projects": []})",
       "unavailable"},
      {R"({"schemaVersion": 2, "anything": "else"})", "unsupported"},
  };
  // The folder must exist before a store file can be written there by hand.
  ASSERT_TRUE(platform::createDirectories(m_store.folder()));
  for (const auto& testCase : cases) {
    ASSERT_TRUE(platform::writeFileAtomically(m_store.url, testCase.text));
    EXPECT_EQ(failure<ProjectPersistenceError>([&] { m_store.committed(); }), testCase.expected) << testCase.text;
    EXPECT_EQ(failure<ProjectPersistenceError>([&] { create("X"); }), testCase.expected) << testCase.text;
    EXPECT_EQ(fileText(m_store.url), testCase.text);
    EXPECT_FALSE(platform::pathExists(m_store.backupURL()));
  }
}

// A watermark that cannot be decoded counts as empty rather than as an error. The next write
// numbers from the store alone and replaces the watermark.
TEST_F(ProjectGroupRepositoryTest, AnUnreadableWatermarkCountsAsEmptyAndIsReplaced) {
  ASSERT_TRUE(platform::createDirectories(m_store.folder()));
  ASSERT_TRUE(platform::writeFileAtomically(m_store.revisionsURL(), "garbage"));
  EXPECT_EQ(m_store.committed().revisionWatermark, ProjectRevisionWatermark{});
  EXPECT_EQ(create("A").organizationRevision, 1u);
  EXPECT_EQ(watermark().organization, 1u);
}

TEST_F(ProjectGroupRepositoryTest, AStoreChangedSinceTheLoadIsNeverOverwritten) {
  create("A");
  const ProjectPersistenceLoad load = m_store.committed();
  // The next state is built by hand at revision 2 from the loaded collection, as another writer
  // would build it.
  WorkspaceProjectCollection next = load.collection;
  next.organizationRevision = 2;
  next.projects[0].displayName = "Mine";
  // Someone else rewrites the file in between, without the lock.
  const std::string foreign = fileText(m_store.url) + "\n";
  ASSERT_TRUE(platform::writeFileAtomically(m_store.url, foreign));
  EXPECT_EQ(failure<ProjectPersistenceError>([&] { m_store.writeLocked(next, load.token, false); }), "conflict");
  EXPECT_EQ(fileText(m_store.url), foreign);
  // The refused write also left the watermark at 1.
  EXPECT_EQ(watermark().organization, 1u);
  // A file that appeared since a load that found none.
  EXPECT_EQ(failure<ProjectPersistenceError>([&] { m_store.writeLocked(next, std::nullopt, false); }), "conflict");
  // A watermark ahead of the revision being written.
  ASSERT_TRUE(platform::writeFileAtomically(m_store.revisionsURL(), R"({"organization":5,"memberships":[]})"));
  // Here the token matches the bytes on disk, but a watermark of 5 is above the revision 2 being
  // written, so the write is a conflict and revisions never go backwards.
  EXPECT_EQ(failure<ProjectPersistenceError>([&] { m_store.writeLocked(next, foreign, false); }), "conflict");
}

TEST_F(ProjectGroupRepositoryTest, AnInjectedFailureLeavesTheStoreButKeepsTheRaisedWatermark) {
  const std::string id = create("A").projects[0].id;
  const std::string before = fileText(m_store.url);
  for (auto point :
       {ProjectGroupRepository::FailurePoint::beforeBackup, ProjectGroupRepository::FailurePoint::beforeReplace}) {
    // Each attempt uses a copy of the repository with a failure point set, so m_store itself stays
    // unaffected.
    ProjectGroupRepository failing = m_store;
    failing.failurePoint = point;
    // The store never changes, so this reads 1 in both rounds.
    const uint64_t committedRevision = failing.committed().collection.organizationRevision;
    EXPECT_EQ(failure<ProjectPersistenceError>([&] {
                failing.transaction(Mutation{Mutation::Rename{id, "B"}}, committedRevision);
              }),
              "injectedFailure");
    EXPECT_EQ(fileText(m_store.url), before);
  }
  // Each failed attempt raised the watermark before failing: 1 → 2 on the first, then 2 → 3 on the
  // second, because the next number comes from the watermark.
  EXPECT_EQ(watermark().organization, 3u);
  // The store is still at revision 1, yet the next real write takes 4 = 3 + 1 from the watermark.
  EXPECT_EQ(apply(Mutation{Mutation::Rename{id, "B"}}).organizationRevision, 4u);
}

TEST_F(ProjectGroupRepositoryTest, ARevisionAtTheTopOfTheRangeCannotGrow) {
  ASSERT_TRUE(platform::createDirectories(m_store.folder()));
  ASSERT_TRUE(platform::writeFileAtomically(
      m_store.url, R"({"schemaVersion": 1, "workspaceID": "file://)" + m_root +
                       R"(/", "organizationRevision": 18446744073709551615, "projects": []})"));
  // The expected revision matches the file, so the only failure left is that UINT64_MAX + 1 cannot
  // be stored.
  EXPECT_EQ(failure<ProjectGroupError>([&] { m_store.transaction(Mutation{Mutation::Create{"A"}}, UINT64_MAX); }),
            "revisionOverflow");
}

// Lock holders in another process: a child takes the lock and waits for a
// byte on a pipe before exiting.
class LockHolder {
 public:
  // The constructor forks a child. The child opens the path (creating it with mode 0600), takes an
  // exclusive flock, writes one byte on ready, and then blocks reading m_release.
  explicit LockHolder(const std::string& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(m_release), 0);
    m_child = ::fork();
    if (m_child == 0) {
      const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      ::flock(descriptor, LOCK_EX);
      char byte = 'x';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(m_release[0], &byte, 1);
      ::_exit(0);
    }
    // The parent waits for the ready byte, so the lock is surely held when the constructor returns
    // and the test cannot race the child.
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // The destructor writes one byte to m_release so the child's read returns and the child exits,
  // releasing the lock with its descriptor. waitpid then reaps the child.
  ~LockHolder() {
    char byte = 'x';
    (void)!::write(m_release[1], &byte, 1);
    int status = 0;
    ::waitpid(m_child, &status, 0);
    ::close(m_release[0]);
    ::close(m_release[1]);
  }

 private:
  // The child reads from index 0; the parent writes to index 1.
  int m_release[2] = {-1, -1};
  pid_t m_child = -1;
};

TEST_F(ProjectGroupRepositoryTest, AWriterGivesUpWhenTheLockStaysHeld) {
  ASSERT_TRUE(platform::createDirectories(m_store.folder()));
  LockHolder holder(m_store.lockURL());
  const auto start = std::chrono::steady_clock::now();
  // A writer keeps trying for about two seconds before giving lockTimeout. The 1900–4000 ms bounds
  // allow for scheduling.
  EXPECT_EQ(failure<ProjectGroupTransactionError>([&] { create("A"); }), "lockTimeout");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  // The timed-out create left no store file behind.
  EXPECT_FALSE(platform::pathExists(m_store.url));

  const auto once = std::chrono::steady_clock::now();
  // With a timeout of 0, acquire reports lockTimeout within 200 ms instead of waiting.
  EXPECT_EQ(failure<ProjectGroupTransactionError>([&] { ProjectGroupFileLock::acquire(m_store.lockURL(), 0); }),
            "lockTimeout");
  EXPECT_LT(std::chrono::steady_clock::now() - once, std::chrono::milliseconds(200));
}

TEST_F(ProjectGroupRepositoryTest, ALockFileThatIsASymbolicLinkIsRefused) {
  ASSERT_TRUE(platform::createDirectories(m_store.folder()));
  const std::string target = m_dir.writeFile("elsewhere", "");
  ASSERT_EQ(::symlink(target.c_str(), m_store.lockURL().c_str()), 0);
  // A lock path that is a symbolic link is refused as storageUnavailable.
  EXPECT_EQ(failure<ProjectGroupTransactionError>([&] { create("A"); }), "storageUnavailable");
  // Once the link is removed, acquire creates a regular lock file with mode 0600. The lambda lets
  // the unlink happen inside the const initialisation.
  const ProjectGroupFileLock lock = [&] {
    ::unlink(m_store.lockURL().c_str());
    return ProjectGroupFileLock::acquire(m_store.lockURL(), 0);
  }();
  EXPECT_GE(lock.descriptor(), 0);
  EXPECT_EQ(mode(m_store.lockURL()), 0600u);
}

// Every round and writer gets a distinct name, so the committed name shows which child won.
std::string writerName(int round, int writer) {
  return "Round " + std::to_string(round) + " writer " + std::to_string(writer);
}

TEST_F(ProjectGroupRepositoryTest, OfTwoProcessesWritingAtOnceOneWinsAndTheOtherConflicts) {
  const std::string id = create("Start").projects[0].id;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // Both children expect the same revision, so at most one can commit.
    const uint64_t expected = m_store.committed().collection.organizationRevision;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int index = 0; index < 2; ++index) {
      // Children exit with 0 on success, 6 on revisionConflict, 3 on any other transaction error
      // and 4 on anything else. The parent reads these codes with waitpid.
      children[index] = ::fork();
      if (children[index] == 0) {
        ::close(go[1]);
        char byte = 0;
        (void)!::read(go[0], &byte, 1);  // both start together
        try {
          m_store.transaction(Mutation{Mutation::Rename{id, writerName(round, index)}}, expected);
          ::_exit(0);
        } catch (const ProjectGroupTransactionError& error) {
          ::_exit(error.kind() == ProjectGroupTransactionError::Kind::revisionConflict ? 6 : 3);
        } catch (...) {
          ::_exit(4);
        }
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // end of file releases both readers at once
    // outcomes[i] holds the exit code of child i.
    int outcomes[2];
    for (int index = 0; index < 2; ++index) {
      int status = 0;
      ::waitpid(children[index], &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      outcomes[index] = WEXITSTATUS(status);
    }
    // Exactly one child wins and the other sees revisionConflict; a timeout or another error fails
    // the round.
    ASSERT_TRUE((outcomes[0] == 0 && outcomes[1] == 6) || (outcomes[0] == 6 && outcomes[1] == 0))
        << outcomes[0] << " " << outcomes[1];
    const WorkspaceProjectCollection after = m_store.committed().collection;
    // The organization grew by exactly one, so only the winner's write landed, and its name is the
    // one stored.
    EXPECT_EQ(after.organizationRevision, expected + 1);
    EXPECT_EQ(after.projects[0].displayName, writerName(round, outcomes[0] == 0 ? 0 : 1));
  }
}

}  // namespace
}  // namespace nimbrook::projects
