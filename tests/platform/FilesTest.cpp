// SPDX-License-Identifier: MIT
#include "platform/ConfinedRoot.hpp"
#include "platform/FileLock.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Paths.hpp"
#include "platform/Walk.hpp"
#include "support/ReadFile.hpp"
#include "support/TempDir.hpp"

#include <climits>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

namespace nimbrook::platform {
namespace {

using testing::TempDir;

// Gives the permission, setuid, setgid and sticky bits of the path itself, since lstat does not
// follow a link. If lstat fails, the check fails and the zeroed mode makes the result 0.
uint32_t permissionsOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &info));
  return info.st_mode & 07777;
}

// The bound equals the file's size here, and a file exactly at its bound is read in full.
TEST(Files, ReadWholeFileAndMissingFile) {
  TempDir dir;
  const std::string path = dir.writeFile("a.md", std::string(300000, 'x'));
  const FileResult<std::string> bytes = readRegularFile(path, 300000);
  ASSERT_TRUE(bytes.hasValue());
  EXPECT_EQ(300000u, bytes->size());
  const FileResult<std::string> missing = readRegularFile(dir.join("missing.md"), 300000);
  ASSERT_FALSE(missing.hasValue());
  EXPECT_TRUE(missing.error().isNotFound());
  // A failure message is "Cannot read " and the path, then ": " and the system's text for the
  // error.
  EXPECT_EQ("Cannot read " + dir.join("missing.md") + ": No such file or directory", missing.error().message);
}

// Each path probes one refusal: a FIFO whose open or read could block, a link to /dev/zero that
// never ends, a sparse file that claims 8 GiB, a file one byte over the bound, and a folder. A
// link to a small regular file is still read.
TEST(Files, RegularFileReadRefusesWhatCouldHangOrExhaustTheReader) {
  TempDir dir;
  constexpr std::size_t kBound = 1000;
  const std::string small = dir.writeFile("small.json", "{}");
  const std::string atBound = dir.writeFile("at-bound.json", std::string(kBound, ' '));
  const std::string fifo = dir.join("fifo.json");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string devZero = dir.join("zero.json");
  ASSERT_EQ(0, ::symlink("/dev/zero", devZero.c_str()));
  const std::string sparse = dir.writeFile("sparse.json", "");
  // 8 << 30 is 8 GiB. truncate extends the empty file to that size without writing data, so the
  // reported size alone has to be enough to refuse it.
  ASSERT_EQ(0, ::truncate(sparse.c_str(), off_t{8} << 30));
  const std::string overBound = dir.writeFile("over.json", std::string(kBound + 1, ' '));
  const std::string folder = dir.makeDir("folder.json");
  const std::string linkToSmall = dir.join("link.json");
  ASSERT_EQ(0, ::symlink(small.c_str(), linkToSmall.c_str()));

  struct Case {
    std::string path;
    std::optional<std::size_t> size;  // nothing: refused with `code` and `reason`
    int code;
    std::string reason;
  };
  // Exactly kBound bytes is accepted, while kBound + 1 is refused with EFBIG, the same code as the
  // 8 GiB file. The FIFO and /dev/zero both get EINVAL, with "not a regular file" as the reason
  // rather than the system's text for EINVAL.
  const std::vector<Case> cases = {
      {small, 2, 0, ""},
      {atBound, kBound, 0, ""},
      {linkToSmall, 2, 0, ""},
      {fifo, std::nullopt, EINVAL, "not a regular file"},
      {devZero, std::nullopt, EINVAL, "not a regular file"},
      {sparse, std::nullopt, EFBIG, "File too large"},
      {overBound, std::nullopt, EFBIG, "File too large"},
      {folder, std::nullopt, EISDIR, "Is a directory"},
      {dir.join("missing.json"), std::nullopt, ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) {
    const FileResult<std::string> bytes = readRegularFile(c.path, kBound);
    if (c.size) {
      ASSERT_TRUE(bytes.hasValue()) << c.path << ": " << bytes.error().message;
      EXPECT_EQ(*c.size, bytes->size()) << c.path;
      continue;
    }
    ASSERT_FALSE(bytes.hasValue()) << c.path;
    EXPECT_EQ(c.code, bytes.error().code) << c.path;
    // reason() is the part of the message after the path, as the next check spells out.
    EXPECT_EQ(c.reason, bytes.error().reason()) << c.path;
    EXPECT_EQ("Cannot read " + c.path + ": " + c.reason, bytes.error().message) << c.path;
  }
}

// LastComponentLink governs only a link that is the last name of the path. With refused, any such
// link gives ELOOP, even a dangling one; with followed, a dangling link gives ENOENT.
TEST(Files, RegularFileOpenChecksTheTypeAndTheLastLink) {
  TempDir dir;
  const std::string small = dir.writeFile("small.json", "{}");
  const std::string folder = dir.makeDir("folder");
  const std::string fifo = dir.join("fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const auto linkTo = [&](const std::string& name, const std::string& target) {
    const std::string link = dir.join(name);
    EXPECT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    return link;
  };
  const std::string linkToSmall = linkTo("small-link", small);
  const std::string linkToFolder = linkTo("folder-link", folder);
  const std::string linkToFifo = linkTo("fifo-link", fifo);
  const std::string linkToNull = linkTo("null-link", "/dev/null");
  const std::string dangling = linkTo("dangling", dir.join("nowhere"));

  constexpr auto followed = LastComponentLink::followed;
  constexpr auto refused = LastComponentLink::refused;
  struct Case {
    std::string path;
    LastComponentLink link;
    int code;  // 0: opened
    std::string reason;
  };
  // A folder gives EISDIR in both modes, and so does a link to one, unless the link is refused, in
  // which case ELOOP is reported. A FIFO, a link to a FIFO and a link to /dev/null all give
  // EINVAL.
  const std::vector<Case> cases = {
      {small, refused, 0, ""},
      {linkToSmall, followed, 0, ""},
      {linkToSmall, refused, ELOOP, "Too many levels of symbolic links"},
      {folder, followed, EISDIR, "Is a directory"},
      {folder, refused, EISDIR, "Is a directory"},
      {linkToFolder, followed, EISDIR, "Is a directory"},
      {linkToFolder, refused, ELOOP, "Too many levels of symbolic links"},
      {fifo, refused, EINVAL, "not a regular file"},
      {linkToFifo, followed, EINVAL, "not a regular file"},
      {linkToNull, followed, EINVAL, "not a regular file"},
      {dangling, followed, ENOENT, "No such file or directory"},
      {dangling, refused, ELOOP, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    // One path appears under both modes, so the failure output names the mode.
    const std::string shown = c.path + (c.link == refused ? " (link refused)" : "");
    const FileResult<ConfinedFile> file = openRegularFile(c.path, c.link);
    if (c.code == 0) {
      ASSERT_TRUE(file.hasValue()) << shown << ": " << file.error().message;
      EXPECT_EQ(FileKind::regular, file->status.kind) << shown;
      // Every case that opens ends at small.json, which holds the two bytes "{}".
      EXPECT_EQ(2u, file->status.size) << shown;
      // The returned descriptor must have O_NONBLOCK clear, so later reads from it wait for data
      // as usual.
      EXPECT_EQ(0, ::fcntl(file->descriptor.get(), F_GETFL) & O_NONBLOCK) << shown;
      continue;
    }
    ASSERT_FALSE(file.hasValue()) << shown;
    EXPECT_EQ(c.code, file.error().code) << shown;
    EXPECT_EQ("Cannot read " + c.path + ": " + c.reason, file.error().message) << shown;
  }
}

// The writer sends 30 bytes in ten writes of "abc", 2 ms apart. The reader therefore meets one
// short count after another and must keep reading until it reaches its bound or end of file.
TEST(Files, BoundedReadLoopsOverShortReads) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  FileDescriptor readEnd(fds[0]);
  std::thread writer([fd = fds[1]] {
    // Trickle the bytes so that every read() returns a short count.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(3, ::write(fd, "abc", 3));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
  });
  // With a bound of 25 of the 30 bytes, the read stops at 25 while the writer may still be
  // writing, and reports the bound as exceeded.
  const FileResult<BoundedBytes> read = readBounded(readEnd.get(), 25);
  writer.join();
  // A reused buffer loops over short reads alike.
  ASSERT_EQ(0, ::pipe(fds));
  FileDescriptor pipeEnd(fds[0]);
  std::thread trickle([fd = fds[1]] {
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(3, ::write(fd, "abc", 3));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
  });
  std::string buffer;
  // With a bound of 40 and an expected size of 0, all 30 bytes arrive and only the writer's close
  // ends the read. The bound is therefore not reported as exceeded.
  const FileResult<BoundedRead> reused = readBoundedReusing(pipeEnd.get(), 40, 0, buffer);
  trickle.join();
  ASSERT_TRUE(reused.hasValue());
  EXPECT_EQ(30u, reused->size);
  EXPECT_FALSE(reused->exceededBound);
  // Only the first size bytes of the buffer are data, and the rest of it is not checked.
  EXPECT_EQ("abcabc", buffer.substr(0, 6));
  ASSERT_TRUE(read.hasValue());
  EXPECT_EQ(25u, read->bytes.size());
  EXPECT_TRUE(read->exceededBound);
  // The 25 bytes are eight whole "abc" plus one more 'a', and they start "abcab".
  EXPECT_EQ("abcab", read->bytes.substr(0, 5));

  TempDir dir;
  struct Case {
    std::size_t size;
    std::size_t bound;
    bool exceeded;
  };
  // Exactly at the bound is not exceeded, and one byte over is. A zero bound is not exceeded by an
  // empty file but is by a one-byte file. 200000 bytes against a bound of 150000 must stop at the
  // bound.
  for (const Case c : {Case{10, 10, false}, Case{10, 11, false}, Case{11, 10, true}, Case{0, 0, false},
                       Case{1, 0, true}, Case{200000, 150000, true}}) {
    const std::string path = dir.writeFile("f", std::string(c.size, 'y'));
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.isOpen());
    const FileResult<BoundedBytes> bounded = readBounded(file.get(), c.bound);
    ASSERT_TRUE(bounded.hasValue());
    // The bytes kept are the smaller of size and bound, e.g. 150000 of 200000.
    EXPECT_EQ(std::min(c.size, c.bound), bounded->bytes.size());
    EXPECT_EQ(c.exceeded, bounded->exceededBound) << c.size << " " << c.bound;
  }
}

// The expected size only sizes the buffer: a file that grew or shrank since
// it was examined is read as it is now, still within the bound.
TEST(Files, BoundedReadWithAWrongExpectedSizeReadsWhatIsThere) {
  TempDir dir;
  struct Case {
    std::size_t size;
    std::size_t expected;
    std::size_t bound;
    bool exceeded;
  };
  // The expected size is right, too small, zero, larger than the bound (500 against 100) or far
  // too small (5 against 200000). The results follow only the real size and the bound: Case{10,
  // 500, 100} reads 10 bytes and is not exceeded.
  for (const Case c :
       {Case{10, 10, 100, false}, Case{10, 3, 100, false}, Case{10, 0, 100, false}, Case{10, 500, 100, false},
        Case{200000, 5, 150000, true}, Case{10, 10, 10, false}, Case{11, 10, 10, true}, Case{0, 0, 0, false}}) {
    const std::string path = dir.writeFile("f", std::string(c.size, 'y'));
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.isOpen());
    const FileResult<BoundedBytes> bounded = readBounded(file.get(), c.bound, c.expected);
    ASSERT_TRUE(bounded.hasValue());
    EXPECT_EQ(std::min(c.size, c.bound), bounded->bytes.size()) << c.size << " " << c.expected;
    EXPECT_EQ(c.exceeded, bounded->exceededBound) << c.size << " " << c.expected << " " << c.bound;
    // The same into a reused buffer, fresh or left larger by an earlier file:
    // never more than one byte past the bound is read.
    for (const std::size_t kept : {std::size_t{0}, std::size_t{300000}}) {
      // With kept at 300000, the buffer starts longer than any file here and full of 'z'.
      std::string buffer(kept, 'z');
      const FileDescriptor again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      const FileResult<BoundedRead> reused = readBoundedReusing(again.get(), c.bound, c.expected, buffer);
      ASSERT_TRUE(reused.hasValue());
      EXPECT_EQ(std::min(c.size, c.bound), reused->size) << c.size << " " << c.expected << " " << kept;
      EXPECT_EQ(c.exceeded, reused->exceededBound) << c.size << " " << c.expected << " " << kept;
      // Only the first size bytes are compared, and what lies past them in the buffer is not
      // checked.
      EXPECT_EQ(std::string(reused->size, 'y'), buffer.substr(0, reused->size));
      // The file offset shows how far the reader went: a 200000-byte file with a bound of 150000
      // must stop by offset 150001.
      EXPECT_LE(::lseek(again.get(), 0, SEEK_CUR), static_cast<off_t>(c.bound + 1));
    }
  }
}

// readAt appends to the buffer, so "kept:" must survive at its front.
TEST(Files, ReadAtAppendsFromAnOffsetAndStopsWhereTheFileEnds) {
  TempDir dir;
  const std::string path = dir.writeFile("f", "0123456789");
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.isOpen());
  struct Case {
    uint64_t offset;
    std::size_t count;
    std::string read;
  };
  // Offset 7 with count 10 stops at the end after "789". Offset 10 (the size) and offset 20 (past
  // it) give 0 bytes and no error. A count of 0 reads nothing.
  for (const Case& c : {Case{0, 4, "0123"}, Case{7, 10, "789"}, Case{10, 1, ""}, Case{20, 5, ""}, Case{3, 0, ""}}) {
    std::string buffer = "kept:";
    const FileResult<std::size_t> read = readAt(file.get(), c.offset, c.count, buffer);
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(*read, c.read.size()) << c.offset;
    EXPECT_EQ(buffer, "kept:" + c.read) << c.offset;
  }
  // The descriptor's own position is neither used nor moved.
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0);
}

// A new file gets mode 0600, and a replaced file keeps the mode it had, here 0644.
TEST(Files, AtomicWriteCreatesPrivateFilesAndKeepsModes) {
  TempDir dir;
  const std::string path = dir.join("state.json");
  ASSERT_TRUE(writeFileAtomically(path, "one").hasValue());
  EXPECT_EQ("one", *testing::readFile(path));
  EXPECT_EQ(0600u, permissionsOf(path));

  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  ASSERT_TRUE(writeFileAtomically(path, "two").hasValue());
  EXPECT_EQ("two", *testing::readFile(path));
  EXPECT_EQ(0644u, permissionsOf(path));

  // A link in the target's place is replaced, never written through.
  const std::string outside = dir.writeFile("outside.txt", "keep");
  const std::string link = dir.join("link.json");
  ASSERT_EQ(0, ::symlink(outside.c_str(), link.c_str()));
  // Writing at link.json replaces the link itself with a regular file, and outside.txt keeps
  // "keep".
  ASSERT_TRUE(writeFileAtomically(link, "new").hasValue());
  EXPECT_EQ("keep", *testing::readFile(outside));
  EXPECT_EQ(FileKind::regular, statNoFollow(link)->kind);

  // No temporary files are left behind.
  const auto entries = readDirectory(dir.path());
  ASSERT_TRUE(entries.hasValue());
  // The three entries are state.json, outside.txt and link.json, so any leftover temporary file
  // would raise the count.
  EXPECT_EQ(3u, entries->size());

  // Missing parent folders are not created, so the write fails as not found.
  const FileResult<void> failed = writeFileAtomically(dir.join("no/such/folder/x"), "x");
  ASSERT_FALSE(failed.hasValue());
  EXPECT_TRUE(failed.error().isNotFound());
}

TEST(Files, WritersRemoveOnlyTheirOwnStaleTemporaryFiles) {
  TempDir dir;
  const std::string store = dir.writeFile("data/projects.json", "{}");
  // Sets both the access and modification times back by age seconds, on the file itself rather
  // than on what a link points to.
  const auto makeFile = [&](const std::string& name, std::time_t age) {
    const std::string path = dir.writeFile("data/" + name, "partial");
    const timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    EXPECT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
  };
  struct Case {
    std::string name;
    std::time_t ageSeconds;
    bool removed;
  };
  // A match is "." and the store's name, then "." and six letters or digits. The cases also try
  // five and seven characters, a '-', no leading dot, another store's name and an extra component.
  // A match 66 seconds old goes, while one 5 seconds old stays.
  const std::vector<Case> cases = {
      {".projects.json.a1B2c3", 3600, true},  // left by a killed writer
      {".projects.json.Zz09Qq", 61 + 5, true},
      {".projects.json.fresh1", 5, false},    // another writer may still be at work
      {".projects.json.a1B2c", 3600, false},  // not the temporary-name pattern
      {".projects.json.a1B2c3d", 3600, false},
      {".projects.json.a1-2c3", 3600, false},
      {"projects.json.backup", 3600, false},  // the store's companions
      {"projects.json.lock", 3600, false},
      {"projects.json.a1B2c3", 3600, false},  // another store's pattern
      {".workspace.json.a1B2c3", 3600, false},
      {".projects.json.revisions.a1B2c3", 3600, false},
  };
  for (const Case& c : cases) {
    makeFile(c.name, c.ageSeconds);
  }
  // A link and a folder with matching six-character names, an hour old, must both survive, so only
  // the regular files among the cases are removed.
  const std::string linked = dir.join("data/.projects.json.link01");
  ASSERT_EQ(0, ::symlink(dir.join("outside").c_str(), linked.c_str()));
  const std::string folder = dir.makeDir("data/.projects.json.dir001");
  const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, linked.c_str(), old, AT_SYMLINK_NOFOLLOW));
  // The link's own time is set with AT_SYMLINK_NOFOLLOW because its target does not exist. The
  // folder's time is set with flags 0.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, folder.c_str(), old, 0));

  // The stale files are cleared by this write of the store, with no separate call.
  ASSERT_TRUE(writeFileAtomically(store, "{\"schemaVersion\":1}").hasValue());
  for (const Case& c : cases) {
    EXPECT_EQ(!c.removed, pathExists(dir.join("data/" + c.name))) << c.name;
  }
  EXPECT_TRUE(pathExists(linked));
  EXPECT_TRUE(isDirectory(folder));
  EXPECT_EQ("{\"schemaVersion\":1}", *testing::readFile(store));
}

// Every missing level is made, and the first new level, "a", is checked for mode 0700.
TEST(Files, CreateDirectoriesIsRecursiveAndPrivate) {
  TempDir dir;
  const std::string deep = dir.join("a/b/c");
  ASSERT_TRUE(createDirectories(deep).hasValue());
  EXPECT_TRUE(isDirectory(deep));
  EXPECT_EQ(0700u, permissionsOf(dir.join("a")));
  // Asking again for folders that already exist succeeds.
  EXPECT_TRUE(createDirectories(deep).hasValue());
  dir.writeFile("file", "x");
  const FileResult<void> blocked = createDirectories(dir.join("file/sub"));
  ASSERT_FALSE(blocked.hasValue());
  // A regular file where a folder is needed gives ENOTDIR.
  EXPECT_EQ(ENOTDIR, blocked.error().code);
  EXPECT_TRUE(removeFile(dir.join("file")).hasValue());
  // Removing a file that is already gone also succeeds.
  EXPECT_TRUE(removeFile(dir.join("file")).hasValue());
  EXPECT_FALSE(pathExists(dir.join("file")));
}

// FileLockTiming takes the time-out in seconds first and the pause between attempts second, as the
// waits below bear out.
TEST(Files, LockFileContention) {
  TempDir dir;
  const std::string path = dir.join("workspace.json.cli-lock");
  auto first = FileLock::acquire(path, FileLockTiming{std::chrono::duration<double>(0), std::chrono::milliseconds(5)});
  ASSERT_TRUE(first.hasValue());
  // The lock file is created with mode 0600.
  EXPECT_EQ(0600u, permissionsOf(path));

  const auto started = std::chrono::steady_clock::now();
  auto second =
      FileLock::acquire(path, FileLockTiming{std::chrono::duration<double>(0.2), std::chrono::milliseconds(50)});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(second.hasValue());
  EXPECT_EQ(FileLockFailureKind::timedOut, second.error().kind);
  // The failed wait lasted at least the 0.2 s time-out, and 1500 ms leaves room for a slow
  // machine.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));

  // A zero time-out makes exactly one attempt.
  auto once = FileLock::acquire(path, FileLockTiming{std::chrono::duration<double>(0), std::chrono::milliseconds(50)});
  ASSERT_FALSE(once.hasValue());
  EXPECT_EQ(FileLockFailureKind::timedOut, once.error().kind);

  // Released by another thread while we wait: we get it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    first->release();
  });
  // This attempt waits up to 2 s, polling every 5 ms, and gets the lock once the thread above
  // releases first after 60 ms.
  auto third = FileLock::acquire(path, FileLockTiming{std::chrono::duration<double>(2), std::chrono::milliseconds(5)});
  releaser.join();
  ASSERT_TRUE(third.hasValue());
  EXPECT_GE(third->descriptor(), 0);
  // Releasing twice does nothing more, and a released lock reports descriptor -1.
  first->release();  // a second release does nothing
  EXPECT_EQ(-1, first->descriptor());
  third->release();
  // Releasing a lock leaves its file in place.
  EXPECT_TRUE(pathExists(path));  // the lock file stays

  const std::string link = dir.join("linked.lock");
  ASSERT_EQ(0, ::symlink(path.c_str(), link.c_str()));
  // With the default timing, a link in the lock's place is refused as openFailed, and so is a path
  // in a missing folder.
  auto refused = FileLock::acquire(link);
  ASSERT_FALSE(refused.hasValue());
  EXPECT_EQ(FileLockFailureKind::openFailed, refused.error().kind);
  auto noFolder = FileLock::acquire(dir.join("missing/x.lock"));
  ASSERT_FALSE(noFolder.hasValue());
  EXPECT_EQ(FileLockFailureKind::openFailed, noFolder.error().kind);
}

// Standardizing drops "." and empty components and a trailing '/', and applies ".." to the text so
// it stops at "/". It keeps case and treats "..." and "..b" as plain names, so "/a/..b/.." gives
// "/a".
TEST(Files, PathStandardization) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/a/b/c", "/a/b/c"},
      {"/a/./b/", "/a/b"},
      {"/a/../b", "/b"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a//b", "/a/b"},
      {"/", "/"},
      {"/a/b/..", "/a"},
      {"/A/B", "/A/B"},
      {"/a/.hidden/./x", "/a/.hidden/x"},
      {"/a/...", "/a/..."},
      {"/a/b/c/../../d", "/a/d"},
      {"/a/b/../../..", "/"},
      {"/a/..b/..", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, standardizedPath(c.input)) << c.input;
  }
  // The empty path stands for the current folder, and a relative path is taken from there.
  EXPECT_EQ(currentDirectory(), standardizedPath(""));
  EXPECT_EQ(standardizedPath(currentDirectory() + "/x"), standardizedPath("./x"));

  EXPECT_EQ("/a/b", joinPath("/a", "b"));
  EXPECT_EQ("/a/b", joinPath("/a/", "b"));
  // Exactly one '/' joins the two parts, whatever slashes each brings.
  EXPECT_EQ("/a/b", joinPath("/a/", "/b"));
  EXPECT_EQ("b.md", lastPathComponent("/a/b.md"));
  // A trailing '/' does not make an empty last component.
  EXPECT_EQ("b", lastPathComponent("/a/b/"));
  EXPECT_EQ("/", deletingLastPathComponent("/a"));
  EXPECT_EQ("/a", deletingLastPathComponent("/a/b"));
  // A name with no folder part gives "", not ".".
  EXPECT_EQ("", deletingLastPathComponent("a"));
  EXPECT_EQ("gz", pathExtension("/x/a.tar.gz"));
  // A leading dot starts no extension, and a dot in a folder name counts for nothing. The
  // extension keeps its case, as "MD" shows.
  EXPECT_EQ("", pathExtension("/x/.hidden"));
  EXPECT_EQ("MD", pathExtension("/x/Note.MD"));
  EXPECT_EQ("", pathExtension("/x.y/z"));
}

// Both functions accept "md" whatever its case, and hasMarkdownExtension also accepts "markdown",
// with U+212A, the Kelvin sign, counting as 'k'. A hidden ".md" has no extension, and a trailing
// '/' is ignored.
TEST(Files, MarkdownExtensions) {
  struct Case {
    std::string_view path;
    bool markdown;  // hasMarkdownExtension
    bool md;        // hasMdExtension (file names only)
  };
  const Case cases[] = {
      {"a.md", true, true},
      {"Note.MD", true, true},
      {"a.Md", true, true},
      {"a.markdown", true, false},
      {"a.MarkDown", true, false},
      {"a.mar\u212Adown", true, false},  // the Kelvin sign lowercases to "k"
      {".md", false, false},             // a hidden name, no extension
      {"a.md.txt", false, false},
      {"a.mdx", false, false},
      {"amd", false, false},
      {"a.", false, false},
      {"", false, false},
      {"notes.md/", true, true},
      {"notes.md/readme", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.markdown, hasMarkdownExtension(c.path)) << c.path;
    // hasMdExtension takes a bare name, so paths with '/' are checked only by
    // hasMarkdownExtension.
    if (c.path.find('/') == std::string_view::npos) {
      EXPECT_EQ(c.md, hasMdExtension(c.path)) << c.path;
    }
  }
}

// The path is standardized before the compare, so "./" is dropped and a ".." out of the root is
// refused. Whole components are compared byte for byte, so "notes-old" is not inside "notes". A
// root with a trailing '/' works, and the root itself gives "". isInside must agree with whether a
// relative path exists.
TEST(Files, InsideRootAndRelativePaths) {
  struct Case {
    std::string path;
    std::string root;
    std::optional<std::string> relative;
  };
  const std::vector<Case> cases = {
      {"/w/notes/a.md", "/w/notes", "a.md"},
      {"/w/notes", "/w/notes/", ""},
      {"/w/notes-old/a.md", "/w/notes", std::nullopt},  // a prefix, not a folder
      {"/w/notes/../secret", "/w/notes", std::nullopt},
      {"/w/./notes/sub/b.md", "/w/notes", "sub/b.md"},
      {"/etc/passwd", "/", "etc/passwd"},
      {"/w/Notes/a.md", "/w/notes", std::nullopt},  // bytes, not case-folded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.relative, workspaceRelativePath(c.path, c.root)) << c.path;
    EXPECT_EQ(c.relative.has_value(), isInside(c.path, c.root)) << c.path;
  }
}

// The byte-wise folder predicates: nothing is standardized, and "/" and ""
// as the folder give the same prefix "/".
TEST(Files, FolderPrefixPredicatesCompareBytesAsGiven) {
  struct Case {
    std::string_view path;
    std::string_view folder;
    bool atOrBelow;                         // isAtOrBelow
    std::optional<std::string_view> below;  // pathBelow
  };
  // The folder itself is at or below but has nothing below it, and ".." stays in what is returned.
  const Case cases[] = {
      {"/w/notes/a.md", "/w/notes", true, "a.md"},
      {"/w/notes", "/w/notes", true, std::nullopt},   // the folder itself is not below it
      {"/w/notes/", "/w/notes", true, std::nullopt},  // nothing past the prefix
      {"/w/notes-old/a.md", "/w/notes", false, std::nullopt},
      {"/w/notesa.md", "/w/notes", false, std::nullopt},
      {"/w/Notes/a.md", "/w/notes", false, std::nullopt},
      {"/w/notes/../x", "/w/notes", true, "../x"},  // as given, not standardized
      {"/w/notes/a.md", "/w/notes/", true, "a.md"},
      {"/a.md", "/", true, "a.md"},
      {"/", "/", true, std::nullopt},
      {"/a.md", "", true, "a.md"},
      {"a.md", "", false, std::nullopt},
      {"", "", true, std::nullopt},
      {"notes/a.md", "notes", true, "a.md"},  // relative folders too
      {"notes", "notes", true, std::nullopt},
      {"notes2/a.md", "notes", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.atOrBelow, isAtOrBelow(c.path, c.folder)) << c.path << " in " << c.folder;
    EXPECT_EQ(c.below, pathBelow(c.path, c.folder)) << c.path << " in " << c.folder;
    // A path below the folder rebuilds exactly from folder and remainder, and folderPrefix with
    // afterFolderPrefix strips off the same remainder. A path outside comes back unchanged.
    if (c.below) {
      EXPECT_EQ(c.path, childPath(c.folder, *c.below)) << c.path << " in " << c.folder;
      EXPECT_EQ(*c.below, afterFolderPrefix(c.path, folderPrefix(c.folder))) << c.path << " in " << c.folder;
    } else if (!c.atOrBelow) {
      EXPECT_EQ(c.path, afterFolderPrefix(c.path, folderPrefix(c.folder))) << c.path << " in " << c.folder;
    }
  }
  // The prefix itself is shown as "", the folder without its "/" as it is.
  EXPECT_EQ("", afterFolderPrefix("/w/notes/", "/w/notes/"));
  // "/w/notes" lacks the prefix "/w/notes/", so it is given back whole.
  EXPECT_EQ("/w/notes", afterFolderPrefix("/w/notes", "/w/notes/"));
}

// A safe relative path is non-empty and not absolute, with no empty, "." or ".." components, no
// trailing '/' and no NUL; hidden names and "..." are fine. A standardized path obeys the same
// rules but must start with '/', and "/" alone qualifies.
TEST(Files, PathShapePredicates) {
  struct Case {
    std::string_view path;
    bool safeRelative;  // isSafeRelativePath
    bool standardized;  // isStandardizedPath
  };
  // The last row gives the view an explicit length of 3, so the NUL lies inside it.
  const Case cases[] = {
      {"a.md", true, false},
      {"notes/a.md", true, false},
      {".hidden/a.md", true, false},
      {"a/.../b", true, false},
      {"", false, false},
      {"/", false, true},
      {"/a/b.md", false, true},
      {"/a/.hidden", false, true},
      {"/a/", false, false},
      {"a/", false, false},
      {"a//b", false, false},
      {"/a//b", false, false},
      {"./a", false, false},
      {"a/./b", false, false},
      {"a/..", false, false},
      {"../a", false, false},
      {"/a/../b", false, false},
      {"/a/.", false, false},
      {"//", false, false},
      {std::string_view("a\0b", 3), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.safeRelative, isSafeRelativePath(c.path)) << c.path;
    EXPECT_EQ(c.standardized, isStandardizedPath(c.path)) << c.path;
    if (c.standardized) {
      // Each standardized path must come out of standardizedPath unchanged.
      EXPECT_EQ(c.path, standardizedPath(c.path)) << c.path;
    }
  }
  // A hidden name is a non-empty name with a leading dot, even ".md".
  EXPECT_TRUE(isHiddenName(".git"));
  EXPECT_TRUE(isHiddenName(".md"));
  EXPECT_FALSE(isHiddenName("a.md"));
  EXPECT_FALSE(isHiddenName(""));
  for (const std::string_view name : {".git", ".hg", ".svn"}) {
    EXPECT_TRUE(isVersionControlFolder(name)) << name;
  }
  // Only the exact names ".git", ".hg" and ".svn" count, so case and extra letters matter.
  for (const std::string_view name : {".github", "git", ".GIT", ".svn2"}) {
    EXPECT_FALSE(isVersionControlFolder(name)) << name;
  }
}

// Links are followed along the path, and components after the last existing one are kept as
// written. ".." applies to the resolved folder, so "alias/sub/.." gives "real" rather than the
// temporary folder.
TEST(Files, SymlinkResolution) {
  TempDir dir;
  dir.makeDir("real/sub");
  ASSERT_EQ(0, ::symlink(dir.join("real").c_str(), dir.join("alias").c_str()));
  EXPECT_EQ(dir.join("real/sub"), resolvingSymlinks(dir.join("alias/sub")));
  EXPECT_EQ(dir.join("real/sub/missing/x.md"), resolvingSymlinks(dir.join("alias/./sub/missing/x.md")));
  EXPECT_EQ(dir.join("real"), resolvingSymlinks(dir.join("alias/sub/..")));
}

TEST(Files, SymlinkResolutionFollowsEveryKindOfLinkAsRealpathDoes) {
  TempDir dir;
  dir.makeDir("real/sub/deeper");
  dir.writeFile("real/sub/file.md", "x");
  struct Link {
    const char* at;
    std::string target;
  };
  // One link of each kind: absolute, relative through "..", through another link, dangling, a
  // two-link cycle, and one to a file.
  for (const Link& link : std::vector<Link>{
           {"alias", dir.join("real")},            // absolute
           {"real/up", ".."},                      // relative, through ".."
           {"real/sub/chain", "../../alias/sub"},  // a link through a link
           {"real/sub/dangling", "nowhere/x"},     // to something missing
           {"loop-a", "loop-b"},                   // a cycle
           {"loop-b", "loop-a"},
           {"real/sub/to-file", "file.md"},
       }) {
    ASSERT_EQ(0, ::symlink(link.target.c_str(), dir.join(link.at).c_str())) << link.at;
  }
  struct Case {
    std::string path;
    std::string resolved;
  };
  // In "real/up/real/up/alias", up resolves to the temporary folder, real to dir/real, up to the
  // temporary folder again, and alias to dir/real. In "alias/sub/chain/chain", each chain resolves
  // to real/sub. loop-a never resolves, so "loop-a/x" stays as written.
  const std::vector<Case> cases = {
      {dir.join("real/sub/deeper"), dir.join("real/sub/deeper")},
      {dir.join("alias/sub/deeper"), dir.join("real/sub/deeper")},
      {dir.join("real/up/real/up/alias"), dir.join("real")},
      {dir.join("real/sub/chain/deeper"), dir.join("real/sub/deeper")},
      {dir.join("alias/sub/chain/chain/file.md"), dir.join("real/sub/file.md")},
      {dir.join("real/sub/to-file"), dir.join("real/sub/file.md")},
      // From the first component that does not resolve, the rest stays as written.
      {dir.join("alias/missing/more"), dir.join("real/missing/more")},
      {dir.join("alias/sub/dangling"), dir.join("real/sub/dangling")},
      {dir.join("alias/sub/dangling/more"), dir.join("real/sub/dangling/more")},
      {dir.join("alias/sub/file.md/more"), dir.join("real/sub/file.md/more")},
      {dir.join("alias/sub/to-file/more"), dir.join("real/sub/file.md/more")},
      {dir.join("loop-a/x"), dir.join("loop-a/x")},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.resolved, resolvingSymlinks(c.path)) << c.path;
  }
}

// Makes `depth` nested folders "d" below the folder `root` (deeper than
// PATH_MAX allows to name from "/", so each is made beneath the one before)
// and returns the path of the deepest.
std::string makeDeepFolders(const std::string& root, int depth) {
  std::string path = root;
  FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
  for (int level = 0; level < depth; ++level) {
    EXPECT_EQ(0, ::mkdirat(folder.get(), "d", 0700));
    folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY));
    EXPECT_TRUE(folder.isOpen());
    // Each level adds the two bytes "/d", so 3000 levels add 6000 bytes to the root's path.
    path += "/d";
  }
  return path;
}

// Removes what `makeDeepFolders` made, from the bottom up, one step per
// level (a removal by path would look every path up from the top again).
void removeDeepFolders(const std::string& root, int depth) {
  // Descends to the bottom through descriptors, then climbs back up by "..".
  FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
  for (int level = 0; level < depth; ++level) {
    folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY));
  }
  ::unlinkat(folder.get(), "to-top", 0);
  // The link made at the bottom is removed first, so the bottom folder is empty, and each climb
  // removes the "d" just left, empty by then.
  for (int level = 0; level < depth; ++level) {
    folder.reset(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(0, ::unlinkat(folder.get(), "d", AT_REMOVEDIR));
  }
}

// resolvingSymlinks reports its steps. For a path with no links, they may not exceed one per '/'.
// When a link at the bottom leads back near the top, they may not exceed two per '/'.
TEST(Files, SymlinkResolutionOfADeepPathIsOneStepPerComponent) {
  TempDir dir;
  constexpr int kDepth = 3000;
  const std::string deepest = makeDeepFolders(dir.path(), kDepth);
  // The deepest path must be longer than PATH_MAX, so it cannot be handed to the system whole.
  ASSERT_GT(deepest.size(), static_cast<std::size_t>(PATH_MAX));
  // A link at the bottom, to a folder near the top.
  const std::string bottomLink = deepest + "/to-top";
  {
    FileDescriptor bottom(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    for (int level = 0; level < kDepth; ++level) {
      bottom.reset(::openat(bottom.get(), "d", O_RDONLY | O_DIRECTORY));
    }
    // The link is made relative to the bottom folder's descriptor, since that folder's path is too
    // long to name.
    ASSERT_EQ(0, ::symlinkat(dir.join("d").c_str(), bottom.get(), "to-top"));
  }
  const std::size_t components = static_cast<std::size_t>(std::count(deepest.begin(), deepest.end(), '/'));

  std::size_t steps = 0;
  EXPECT_EQ(deepest, resolvingSymlinks(deepest, steps));
  EXPECT_LE(steps, components);

  steps = 0;
  // to-top resolves to dir/d, and the missing x.md is kept after it as written.
  EXPECT_EQ(dir.join("d/x.md"), resolvingSymlinks(bottomLink + "/x.md", steps));
  const std::size_t linkComponents = static_cast<std::size_t>(std::count(bottomLink.begin(), bottomLink.end(), '/'));
  EXPECT_LE(steps, 2 * linkComponents);
  // The folders are removed level by level through descriptors, as a removal by path could not
  // name them.
  removeDeepFolders(dir.path(), kDepth);
}

TEST(Files, StatusWithoutFollowingLinks) {
  TempDir dir;
  const std::string path = dir.writeFile("a.md", "hello");
  // The second timespec is the modification time, 1700000000 s and 123456789 ns.
  // modificationTimeNanoseconds is therefore 1700000000123456789, and modificationDate is within
  // 1e-6 of 1700000000.123457 seconds.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
  const FileResult<FileStatus> status = statNoFollow(path);
  ASSERT_TRUE(status.hasValue());
  EXPECT_EQ(FileKind::regular, status->kind);
  EXPECT_EQ(5u, status->size);
  EXPECT_EQ(1700000000123456789, status->modificationTimeNanoseconds);
  EXPECT_NEAR(1700000000.123457, status->modificationDate().unixSeconds(), 1e-6);
  EXPECT_GT(status->creationDate.secondsSinceReferenceDate, 0);
  EXPECT_NE(0u, status->inode);

  ASSERT_EQ(0, ::symlink(path.c_str(), dir.join("link.md").c_str()));
  // statNoFollow reports the link itself, while statFollow reports the file it points to.
  EXPECT_EQ(FileKind::symbolicLink, statNoFollow(dir.join("link.md"))->kind);
  EXPECT_EQ(FileKind::regular, statFollow(dir.join("link.md"))->kind);
  EXPECT_TRUE(statNoFollow(dir.join("nope")).error().isNotFound());
}

// readDirectory gives the names in byte order, without "." and "..". Each kind comes from the
// entry itself, so the link is symbolicLink and the FIFO is other.
TEST(Files, DirectoryListingAndWalkNeverFollowLinks) {
  TempDir dir;
  dir.writeFile("ws/b.md", "b");
  dir.writeFile("ws/a/c.md", "c");
  dir.writeFile("ws/.git/config", "x");
  dir.writeFile("outside/secret.md", "s");
  ASSERT_EQ(0, ::symlink(dir.join("outside").c_str(), dir.join("ws/linked").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.join("ws/pipe").c_str(), 0600));

  const auto entries = readDirectory(dir.join("ws"));
  ASSERT_TRUE(entries.hasValue());
  std::vector<std::pair<std::string, FileKind>> listed;
  for (const DirectoryEntry& entry : *entries) {
    listed.emplace_back(entry.name, entry.kind);
  }
  const std::vector<std::pair<std::string, FileKind>> expected = {{".git", FileKind::directory},
                                                                  {"a", FileKind::directory},
                                                                  {"b.md", FileKind::regular},
                                                                  {"linked", FileKind::symbolicLink},
                                                                  {"pipe", FileKind::other}};
  EXPECT_EQ(expected, listed);

  std::vector<std::string> visited;
  // The walk goes depth first in the same order, with paths relative to the root and depth 1 for
  // the root's own entries. Returning false for ".git" still reports it but keeps its contents
  // out, and the link to "outside" is not entered.
  const FileResult<void> walked = walkDirectory(dir.join("ws"), [&](const WalkEntry& entry) {
    visited.push_back(entry.relativePath + "@" + std::to_string(entry.depth));
    return entry.name != ".git";
  });
  ASSERT_TRUE(walked.hasValue());
  const std::vector<std::string> expectedWalk = {".git@1", "a@1", "a/c.md@2", "b.md@1", "linked@1", "pipe@1"};
  EXPECT_EQ(expectedWalk, visited);
  // A missing root is an error.
  EXPECT_FALSE(walkDirectory(dir.join("missing"), [](const WalkEntry&) { return true; }).hasValue());
}

// A system call reads a path up to its first NUL: "ws/\0" would name "ws/",
// and a walk below it would find "ws/" again under every child. Such a path
// names nothing, whichever function is given it.
TEST(Files, APathHoldingANulNamesNothing) {
  TempDir dir;
  dir.writeFile("ws/a.md", "x");
  dir.writeFile("ws/sub/b.md", "x");
  // ws followed by "/\0", and the file's name followed by a NUL.
  const std::string folder = dir.join("ws") + std::string("/\0", 2);
  const std::string file = dir.join("ws/a.md") + std::string("\0", 1);
  EXPECT_TRUE(statNoFollow(file).error().isNotFound());
  EXPECT_TRUE(statFollow(folder).error().isNotFound());
  EXPECT_FALSE(pathExists(file));
  EXPECT_FALSE(isDirectory(folder));
  EXPECT_FALSE(readRegularFile(file, 100).hasValue());
  EXPECT_FALSE(readDirectory(folder).hasValue());
  EXPECT_FALSE(openRegularFile(file, LastComponentLink::followed).hasValue());
  std::size_t visits = 0;
  // The counter stops a runaway walk at 100 visits, and no visit may happen at all.
  EXPECT_FALSE(walkDirectory(folder, [&](const WalkEntry&) { return ++visits < 100; }).hasValue());
  EXPECT_EQ(visits, 0u);
  // The name "out\0.md" must not create "out".
  EXPECT_FALSE(writeFileAtomically(dir.join("ws/out") + std::string("\0.md", 4), "x").hasValue());
  EXPECT_FALSE(pathExists(dir.join("ws/out")));
}

// A path that is not UTF-8 could never be reported: the walk leaves such
// names out, and never enters such a folder.
TEST(Files, WalkLeavesOutNamesThatAreNotUTF8) {
  TempDir dir;
  dir.writeFile("ws/ok.md", "x");
  // A name with valid two-byte UTF-8 is kept.
  dir.writeFile("ws/caf\xC3\xA9.md", "x");
  // 0xFF never occurs in UTF-8, so this file is left out.
  dir.writeFile("ws/bad\xFF.md", "x");
  // A lone 0xE9 makes the folder's name invalid, so neither the folder nor inner.md appears.
  dir.writeFile("ws/caf\xE9/inner.md", "x");
  // 0xC3 followed by '(' is invalid, so this file is left out while sub itself stays.
  dir.writeFile("ws/sub/\xC3\x28.md", "x");
  std::vector<std::string> visited;
  ASSERT_TRUE(walkDirectory(dir.join("ws"), [&](const WalkEntry& entry) {
                visited.push_back(entry.relativePath);
                return true;
              }).hasValue());
  // Byte order puts the UTF-8 name before "ok.md", and "sub" is reported although its only file is
  // left out.
  const std::vector<std::string> expected = {"caf\xC3\xA9.md", "ok.md", "sub"};
  EXPECT_EQ(expected, visited);
}

// Each test of this suite runs once for each ConfinedOpenMethod, so both ways of opening must
// agree on every case.
class ConfinedOpenerTest : public ::testing::TestWithParam<ConfinedOpenMethod> {};

TEST_P(ConfinedOpenerTest, OpensRegularFilesBeneathTheRootOnly) {
  TempDir dir;
  dir.writeFile("ws/notes/a.md", "inside");
  dir.writeFile("secret.md", "outside");
  const std::string root = dir.join("ws");
  ASSERT_EQ(0, ::symlink(dir.join("secret.md").c_str(), dir.join("ws/notes/link.md").c_str()));
  ASSERT_EQ(0, ::symlink(dir.join("ws/notes").c_str(), dir.join("ws/alias").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.join("ws/notes/pipe.md").c_str(), 0600));

  // The opened descriptor reports size 6 and reads back "inside".
  FileResult<ConfinedFile> opened = openConfined(root, "notes/a.md", GetParam());
  ASSERT_TRUE(opened.hasValue()) << opened.error().message;
  EXPECT_EQ(6u, opened->status.size);
  EXPECT_EQ("inside", readBounded(opened->descriptor.get(), 100)->bytes);

  struct Case {
    std::string relative;
    int code;
  };
  // A link gives ELOOP whether it is the last name or the folder alias on the way. A path that is
  // not a safe relative one (an escape, absolute, empty, "//", "./", a NUL) gives EINVAL. A
  // missing file gives ENOENT, a folder EISDIR and a FIFO EINVAL.
  const std::vector<Case> refused = {
      {"notes/link.md", ELOOP},     {"alias/a.md", ELOOP},
      {"../secret.md", EINVAL},     {"notes/../../secret.md", EINVAL},
      {"/etc/passwd", EINVAL},      {"", EINVAL},
      {"notes//a.md", EINVAL},      {"./notes/a.md", EINVAL},
      {"notes/missing.md", ENOENT}, {"notes", EISDIR},
      {"notes/pipe.md", EINVAL},    {std::string("notes/a.md\0x", 12), EINVAL},
  };
  for (const Case& c : refused) {
    const FileResult<ConfinedFile> result = openConfined(root, c.relative, GetParam());
    ASSERT_FALSE(result.hasValue()) << c.relative;
    EXPECT_EQ(c.code, result.error().code) << c.relative << ": " << result.error().message;
  }
  // The root itself may be reached through a link.
  ASSERT_EQ(0, ::symlink(root.c_str(), dir.join("rootlink").c_str()));
  // Links beneath the root are refused, but the root itself may be reached through one.
  EXPECT_TRUE(openConfined(dir.join("rootlink"), "notes/a.md", GetParam()).hasValue());
}

TEST_P(ConfinedOpenerTest, FoldersOpenBeneathTheRootOnlyAndTellTheirEntriesUnfollowed) {
  TempDir dir;
  dir.writeFile("ws/notes/a.md", "inside");
  dir.writeFile("secret/b.md", "outside");
  const std::string root = dir.join("ws");
  ASSERT_EQ(0, ::symlink(dir.join("secret").c_str(), dir.join("ws/notes/away").c_str()));
  ASSERT_EQ(0, ::symlink(dir.join("secret/b.md").c_str(), dir.join("ws/notes/link.md").c_str()));
  FileResult<ConfinedRoot> opened = ConfinedRoot::open(root);
  ASSERT_TRUE(opened.hasValue());

  // openFolder opens a folder beneath an opened root, and its path() is the root's path joined
  // with the relative path.
  FileResult<ConfinedRoot> notes = ConfinedRoot::openFolder(*opened, "notes", GetParam());
  ASSERT_TRUE(notes.hasValue()) << notes.error().message;
  EXPECT_EQ(notes->path(), root + "/notes");
  // statEntry looks at one name inside the opened folder.
  const FileResult<FileStatus> file = notes->statEntry("a.md");
  ASSERT_TRUE(file.hasValue());
  EXPECT_EQ(file->kind, FileKind::regular);
  EXPECT_EQ(file->size, 6u);
  // A link is told as a link, never followed; a path of more than one name
  // is refused.
  EXPECT_EQ(notes->statEntry("link.md")->kind, FileKind::symbolicLink);
  EXPECT_EQ(notes->statEntry("missing.md").error().code, ENOENT);
  EXPECT_EQ(notes->statEntry("away/b.md").error().code, EINVAL);
  EXPECT_EQ(notes->statEntry("").error().code, EINVAL);

  struct Case {
    std::string relative;
    int code;
  };
  // A link as the folder gives ELOOP, an escape or an empty path EINVAL, a missing folder ENOENT
  // and a regular file ENOTDIR.
  const std::vector<Case> refused = {
      {"notes/away", ELOOP}, {"../secret", EINVAL}, {"", EINVAL}, {"notes/missing", ENOENT}, {"notes/a.md", ENOTDIR},
  };
  for (const Case& c : refused) {
    const FileResult<ConfinedRoot> result = ConfinedRoot::openFolder(*opened, c.relative, GetParam());
    ASSERT_FALSE(result.hasValue()) << c.relative;
    EXPECT_EQ(c.code, result.error().code) << c.relative << ": " << result.error().message;
  }
}

// The two methods each suite runs with are automatic and componentByComponent.
INSTANTIATE_TEST_SUITE_P(Methods, ConfinedOpenerTest,
                         ::testing::Values(ConfinedOpenMethod::automatic, ConfinedOpenMethod::componentByComponent));

TEST(Files, HomeAndCurrentFolder) {
  const char* saved = std::getenv("HOME");
  // The value is copied because a later setenv may overwrite the string that getenv pointed to.
  const std::string savedHome = saved != nullptr ? saved : "";
  ::setenv("HOME", "/home/someone", 1);
  // A non-empty HOME is used as given.
  EXPECT_EQ("/home/someone", homeDirectory());
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(homeDirectory().empty());  // falls back to the user database
  // HOME is put back as it was, or unset again if it was unset, so later tests see an unchanged
  // environment.
  if (saved != nullptr) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  // The current folder is given as an absolute path.
  EXPECT_EQ('/', currentDirectory().front());
}

}  // namespace
}  // namespace nimbrook::platform
