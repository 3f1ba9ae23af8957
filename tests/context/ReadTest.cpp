// SPDX-License-Identifier: MIT
#include "context/ConfinedReader.hpp"
#include "context/Cursor.hpp"
#include "context/ReadEngine.hpp"
#include "platform/Digest.hpp"
#include "platform/JsonDecode.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nimbrook::context {
namespace {

using PathCase = ConfinedReadErrorCase;
using Markdown = ConfinedReader::Markdown;

// Opens the path through the given opener and returns the case of the ConfinedReadError it throws.
// If the open succeeds, it records a failure and returns invalidRoot, a case that no row in these
// tests expects of an open, so the caller's comparison fails as well.
PathCase openFailure(const ConfinedReader& paths, const std::string& relative, Markdown markdown = Markdown::required) {
  try {
    paths.open(relative, markdown, true);
  } catch (const ConfinedReadError& error) {
    return error.errorCase();
  }
  // Reached only when open did not throw, so the path was wrongly accepted.
  ADD_FAILURE() << relative << " opened";
  return PathCase::invalidRoot;
}

// Builds the workspace w with a Markdown note and a non-Markdown image. outside.md sits beside w,
// outside the root, and every escape row aims at it.
class ConfinedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.makeDir("w");
    dir.writeFile("w/notes/a.md", "# A\n");
    dir.writeFile("w/image.png", "png");
    dir.writeFile("outside.md", "secret\n");
    // The rows below show that this opener refuses every symbolic link as outsideWorkspace, even
    // one that leads to a file inside the root.
    paths = ConfinedReader::make(root);
  }
  testing::TempDir dir;
  std::string root;
  std::shared_ptr<ConfinedReader> paths;
};

// Every way out of the workspace, or to something that is not a regular
// Markdown file, is refused before a byte is read, and nothing blocks.
TEST_F(ConfinedReaderTest, EscapesAndOddFilesAreRefused) {
  // Each link or odd file made here backs one row of the table below: an absolute link out, a link
  // to a file inside, a link to the root's parent, and a link to nothing.
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/link-out.md").c_str()));
  ASSERT_EQ(0, ::symlink(dir.join("w/notes/a.md").c_str(), dir.join("w/link-in.md").c_str()));
  ASSERT_EQ(0, ::symlink(dir.path().c_str(), dir.join("w/up").c_str()));
  ASSERT_EQ(0, ::symlink("nowhere.md", dir.join("w/dangling.md").c_str()));
  // Opening a FIFO for reading waits for a writer. The test can only finish if the opener refuses
  // this path without blocking on it.
  ASSERT_EQ(0, ::mkfifo(dir.join("w/pipe.md").c_str(), 0600));
  dir.makeDir("w/folder.md");
  struct Row {
    std::string path;
    PathCase expected;
  };
  // The first six rows fail as invalidRelativePath on the text of the path alone. These are dot
  // segments, an absolute path, an empty segment, and an embedded NUL, which the length-14
  // constructor keeps in the string. A missing parent folder is reported as missing, the same as a
  // missing file.
  const std::vector<Row> rows{
      {"../outside.md", PathCase::invalidRelativePath},
      {"notes/../../outside.md", PathCase::invalidRelativePath},
      {"/etc/passwd.md", PathCase::invalidRelativePath},
      {"./notes/a.md", PathCase::invalidRelativePath},
      {"notes//a.md", PathCase::invalidRelativePath},
      {std::string("notes/a.md\0.md", 14), PathCase::invalidRelativePath},
      {"link-out.md", PathCase::outsideWorkspace},
      {"link-in.md", PathCase::outsideWorkspace},
      {"up/outside.md", PathCase::outsideWorkspace},
      {"dangling.md", PathCase::outsideWorkspace},
      {"pipe.md", PathCase::unsupportedFile},
      {"folder.md", PathCase::unsupportedFile},
      {"image.png", PathCase::unsupportedFile},
      {"nope.md", PathCase::missing},
      {"nope/a.md", PathCase::missing},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.expected, openFailure(*paths, row.path)) << row.path;
  }
  // With Markdown not required and the third argument false, the image opens. The FIFO is still
  // refused, so the check for a regular file does not depend on the Markdown requirement.
  EXPECT_NO_THROW(paths->open("image.png", Markdown::notRequired, false));
  EXPECT_EQ(PathCase::unsupportedFile, openFailure(*paths, "pipe.md", Markdown::notRequired));
}

// An opener that resolves links inside the workspace opens the file a link
// leads to, under the name it was given; every way out is still refused, a
// link that leads nowhere is missing, and a link to another kind of file is
// not Markdown.
TEST_F(ConfinedReaderTest, LinksInsideTheWorkspaceLeadToTheirFiles) {
  // This opener follows links as long as the file they finally reach lies inside the root. The
  // rest of this test contrasts it with the refusing opener of the fixture.
  const auto resolving = ConfinedReader::make(root, {}, {}, ConfinedReader::Links::resolvedInside);
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/link-out.md").c_str()));
  ASSERT_EQ(0, ::symlink(dir.join("w/notes/a.md").c_str(), dir.join("w/link-in.md").c_str()));
  // The links below add the cases the refusing opener never reaches: a chain of links, a link to a
  // folder used as a path segment, a pair of links pointing at each other, and links named .md
  // that lead to an image, a folder, or the root itself.
  ASSERT_EQ(0, ::symlink("link-in.md", dir.join("w/chain.md").c_str()));
  ASSERT_EQ(0, ::symlink("notes", dir.join("w/folder").c_str()));
  ASSERT_EQ(0, ::symlink(dir.path().c_str(), dir.join("w/up").c_str()));
  ASSERT_EQ(0, ::symlink("nowhere.md", dir.join("w/dangling.md").c_str()));
  ASSERT_EQ(0, ::symlink("loop-b.md", dir.join("w/loop-a.md").c_str()));
  ASSERT_EQ(0, ::symlink("loop-a.md", dir.join("w/loop-b.md").c_str()));
  ASSERT_EQ(0, ::symlink("image.png", dir.join("w/picture.md").c_str()));
  ASSERT_EQ(0, ::symlink("notes", dir.join("w/notes-link.md").c_str()));
  ASSERT_EQ(0, ::symlink(".", dir.join("w/here.md").c_str()));
  // A way out and back in leads inside too.
  for (const std::string opened : {"link-in.md", "chain.md", "folder/a.md", "notes/a.md", "up/w/notes/a.md"}) {
    // All five names reach notes/a.md. canonicalPath gives the resolved target, while relativePath
    // keeps the name as it was given. up/w/notes/a.md leaves the root through the up link and
    // comes back in, and it is accepted because only the final target has to lie inside.
    const auto file = resolving->open(opened, Markdown::required, true);
    EXPECT_EQ(dir.join("w/notes/a.md"), file->canonicalPath()) << opened;
    EXPECT_EQ(opened, file->relativePath());
    EXPECT_EQ("# A\n", file->read(100)) << opened;
  }
  struct Row {
    std::string path;
    PathCase expected;
  };
  // Under this opener a loop counts as a way out, not as missing. A dangling link is missing here,
  // where the refusing opener calls it outsideWorkspace. A link with a .md name that reaches a
  // folder or an image is unsupportedFile.
  const std::vector<Row> rows{
      {"link-out.md", PathCase::outsideWorkspace},  {"up/outside.md", PathCase::outsideWorkspace},
      {"loop-a.md", PathCase::outsideWorkspace},    {"dangling.md", PathCase::missing},
      {"folder/none.md", PathCase::missing},        {"picture.md", PathCase::unsupportedFile},
      {"notes-link.md", PathCase::unsupportedFile}, {"here.md", PathCase::unsupportedFile},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.expected, openFailure(*resolving, row.path)) << row.path;
  }
  // Not required to be Markdown, a link to an image opens the image.
  EXPECT_EQ(dir.join("w/image.png"), resolving->open("picture.md", Markdown::notRequired, false)->canonicalPath());
}

// Each of these three calls gives the file a byte bound. readPrefix returns at most that many
// bytes, even when the file is longer. read refuses with inputLimit unless the whole file fits.
// For this 10-byte file, a bound of 4 gives "0123" as a prefix but fails as a whole read, and a
// bound of exactly 10 is accepted.
TEST_F(ConfinedReaderTest, BoundedReadsAndChangeDetection) {
  dir.writeFile("w/ten.md", "0123456789");
  const auto file = paths->open("ten.md", Markdown::required, true);
  EXPECT_EQ("0123", file->readPrefix(4));
  try {
    file->read(4);
    ADD_FAILURE() << "read beyond its bound";
  } catch (const ConfinedReadError& error) {
    EXPECT_EQ(PathCase::inputLimit, error.errorCase());
  }
  EXPECT_EQ("0123456789", file->read(10));
  // The revision token is taken after the whole read. verifyUnchanged accepts it for as long as
  // the file stays as it was.
  const RevisionToken token = file->revisionToken();
  EXPECT_NO_THROW(paths->verifyUnchanged(token));

  // Appended to after the open: refused at the stamp check.
  dir.writeFile("w/ten.md", "0123456789ab");
  // The file now has 12 bytes, well within the bound of 100, so the refusal is sourceChanged
  // rather than inputLimit.
  try {
    file->read(100);
    ADD_FAILURE() << "a changed file was read";
  } catch (const ConfinedReadError& error) {
    EXPECT_EQ(PathCase::sourceChanged, error.errorCase());
  }
  // Swapped for a link, or deleted: the token no longer holds.
  ASSERT_EQ(0, ::unlink(dir.join("w/ten.md").c_str()));
  // After the file is deleted, the token taken earlier no longer verifies.
  try {
    paths->verifyUnchanged(token);
    ADD_FAILURE() << "a deleted file verified";
  } catch (const ConfinedReadError& error) {
    EXPECT_EQ(PathCase::sourceChanged, error.errorCase());
  }
  // The replacement link leads to a file inside the root, but the fixture's opener refuses it as
  // it refuses every link.
  ASSERT_EQ(0, ::symlink(dir.join("w/notes/a.md").c_str(), dir.join("w/ten.md").c_str()));
  EXPECT_EQ(PathCase::outsideWorkspace, openFailure(*paths, "ten.md"));
  dir.writeFile("w/empty.md", "");
  // A bound of zero is enough for an empty file, and the read returns an empty string.
  EXPECT_EQ("", paths->open("empty.md", Markdown::required, true)->read(0));
}

// The reader's observer is called with a string and a size during the read. Each edit runs once,
// on the first call, and every one of the five edits must end the read with sourceChanged. This is
// checked under both link policies and with both prefix and whole reads, for 20 runs in all.
TEST(ConfinedReader, ChangesDuringTheReadAreCaught) {
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  const std::string file = dir.join("w/doc.md");
  const std::string content = "one\ntwo\nthree\n";
  // Done by the chunk observer: after the bytes were read, before the read
  // proves them.
  const std::vector<std::pair<std::string, std::function<void()>>> edits{
      {"appended to", [&] { std::ofstream(file, std::ios::app) << "four\n"; }},
      {"cut short", [&] { ASSERT_EQ(0, ::truncate(file.c_str(), 4)); }},
      {"renamed over", [&] { ASSERT_EQ(0, ::rename(dir.writeFile("w/new.md", content).c_str(), file.c_str())); }},
      {"swapped for a link",
       [&] {
         // The new link leads to a file with the same content, so only the identity of the file
         // differs. The read must still fail.
         ASSERT_EQ(0, ::unlink(file.c_str()));
         ASSERT_EQ(0, ::symlink(dir.writeFile("w/other.md", content).c_str(), file.c_str()));
       }},
      {"deleted", [&] { ASSERT_EQ(0, ::unlink(file.c_str())); }},
  };
  // Whether or not links inside the workspace are followed: a file swapped
  // for a link to an equal file is another file.
  using Links = ConfinedReader::Links;
  // Four combinations: links refused or resolved inside, each with a whole read and with a prefix
  // read.
  for (const auto& [links, prefix] :
       {std::pair{Links::refused, false}, std::pair{Links::refused, true}, std::pair{Links::resolvedInside, false},
        std::pair{Links::resolvedInside, true}}) {
    for (const auto& [what, edit] : edits) {
      SCOPED_TRACE(what + (prefix ? std::string(", prefix read") : std::string(", whole read")));
      ::unlink(file.c_str());
      dir.writeFile("w/doc.md", content);
      // The flag keeps the edit to the first observer call. Checking it afterwards proves the
      // observer ran, so the refusal really came from the edit.
      bool edited = false;
      const auto paths = ConfinedReader::make(
          root, {},
          [&](const std::string&, std::size_t) {
            if (!edited) {
              edited = true;
              edit();
            }
          },
          links);
      const auto opened = paths->open("doc.md", Markdown::required, false);
      try {
        // The bound of 1000 is far above the 14-byte content, so only the edit can make the read
        // fail.
        prefix ? opened->readPrefix(1000) : opened->read(1000);
        ADD_FAILURE() << "a file changed during its read was read";
      } catch (const ConfinedReadError& error) {
        EXPECT_EQ(PathCase::sourceChanged, error.errorCase());
      }
      EXPECT_TRUE(edited);
    }
  }
}

// This observer has no flag and repoints the link to b.md on every call. Repeating that only
// recreates the same link. The content stays byte-for-byte equal, so only the file's identity can
// reveal the change.
TEST(ConfinedReader, ALinkPointedElsewhereDuringTheReadIsCaught) {
  // The file a link led to was read; the link now leads to an equal file.
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  dir.writeFile("w/a.md", "same\n");
  dir.writeFile("w/b.md", "same\n");
  const std::string link = dir.join("w/link.md");
  ASSERT_EQ(0, ::symlink("a.md", link.c_str()));
  const auto paths = ConfinedReader::make(
      root, {},
      [&](const std::string&, std::size_t) {
        ASSERT_EQ(0, ::unlink(link.c_str()));
        ASSERT_EQ(0, ::symlink("b.md", link.c_str()));
      },
      ConfinedReader::Links::resolvedInside);
  const auto opened = paths->open("link.md", Markdown::required, false);
  // The token is taken at open, before the read. Both the read and the later verification must
  // report the change.
  const RevisionToken token = opened->revisionToken();
  try {
    opened->read(100);
    ADD_FAILURE() << "a link pointed elsewhere was read";
  } catch (const ConfinedReadError& error) {
    EXPECT_EQ(PathCase::sourceChanged, error.errorCase());
  }
  try {
    paths->verifyUnchanged(token);
    ADD_FAILURE() << "a link pointed elsewhere verified";
  } catch (const ConfinedReadError& error) {
    EXPECT_EQ(PathCase::sourceChanged, error.errorCase());
  }
}

// A root that is a regular file, a missing path, or a relative path is refused as invalidRoot by
// make, before any file is opened.
TEST(ConfinedReader, RootMustBeAFolder) {
  testing::TempDir dir;
  const std::string file = dir.writeFile("f.md", "x");
  for (const std::string& root : {file, dir.join("missing"), std::string("relative")}) {
    try {
      ConfinedReader::make(root);
      ADD_FAILURE() << root;
    } catch (const ConfinedReadError& error) {
      EXPECT_EQ(PathCase::invalidRoot, error.errorCase());
    }
  }
}

// ---------------------------------------------------------------------------
// Excerpt windows

Page page(const std::string& text, int64_t line, int64_t column, int64_t offset, int64_t lines, int64_t maxChars) {
  // Tests pass -1 as the offset when the start is given by line and column. A non-negative offset
  // is used as the start instead.
  const SourceText source(text);
  return makeExcerpt(source, line, column, offset, lines, maxChars);
}

// Compares SourceText with a byte-by-byte reference model over many texts. Line bounds are in
// scalars, with each break counted as its scalar length. Line starts are also kept in bytes.
TEST(Excerpt, LineBoundsOfLongLinesWithWideCharacters) {
  // Lines longer than a machine word, with characters of one to four bytes
  // at every position, with and without CR anywhere in the text.
  std::vector<std::string> texts{
      "abcdefgh\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80xyz\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n"
      "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80 tail",
      "plain ascii line of text\nsecond",
      "a\r\nlong line with \xc3\xa9 and \xe2\x82\xac here\rlast \xf0\x9f\x98\x80\r\n",
  };
  // Texts of a few hundred bytes, a short pattern repeated after every shift
  // below its length: every kind of break (a CR LF pair split too) and every
  // byte of a wide character falls on each side of each 64-byte boundary.
  const std::string pattern = "ab\xc3\xa9\r\n\xe2\x82\xac\n\xf0\x9f\x98\x80\rcd\n\n\r\r\nef";
  // The pattern is 24 bytes long, so shifts 0 to 23 move each of its bytes across every position
  // relative to the 64-byte blocks. Each text is repeated until it reaches at least 300 bytes.
  for (std::size_t shift = 0; shift < pattern.size(); ++shift) {
    std::string text(shift, 'x');
    while (text.size() < 300) {
      text += pattern;
    }
    texts.push_back(text);
    // One that ends inside its last block, on a character boundary.
    std::size_t cut = 191 + shift;
    while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    texts.push_back(text.substr(0, cut));
  }
  // Scalar offsets part from byte offsets at the first wide character: put
  // it on the first, a middle and the last line, with and without a final
  // break, past a block boundary, and leave it out. And the smallest texts.
  const std::string asciiLines = "one\ntwo\r\nthree\rfour\n" + std::string(70, 'x') + "\nfive\n";
  for (const std::string& wide : {std::string(), std::string("\xc3\xa9"), std::string("\xf0\x9f\x98\x80")}) {
    for (const char* ending : {"", "\n", "\r", "\r\n"}) {
      texts.push_back(wide + asciiLines + "last" + ending);
      texts.push_back(asciiLines.substr(0, 8) + wide + asciiLines.substr(8) + "last" + ending);
      texts.push_back(asciiLines + "la" + wide + "st" + ending);
      texts.push_back(asciiLines + "last" + ending + wide);
    }
  }
  // The smallest texts: empty, lone breaks, breaks in both orders, and a single two-byte character
  // with and without a CR.
  for (const char* tiny : {"", "\r", "\n", "\r\n", "a", "a\r", "\r\r", "\n\r", "\xc3\xa9", "\xc3\xa9\r"}) {
    texts.push_back(tiny);
  }
  // Reference model. A break is LF, CR, or a CR LF pair that counts as one break of two scalars.
  // Every byte that is not a continuation byte counts as one scalar. For "a\r\nb" it gives the
  // lines {0,1,3,0} and {3,4,4,3}.
  for (const std::string& text : texts) {
    std::vector<SourceText::Line> expected;
    SourceText::Line line;
    int64_t scalar = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '\n' || c == '\r') {
        const std::size_t length = (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
        line.contentEnd = scalar;
        scalar += static_cast<int64_t>(length);
        line.end = scalar;
        expected.push_back(line);
        at += length;
        line = {scalar, 0, 0, at};
        continue;
      }
      scalar += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
      ++at;
    }
    // A final line is added only if bytes follow the last break. So "a\n" has one line and "" has
    // none.
    if (line.byteStart < text.size()) {
      line.contentEnd = scalar;
      line.end = scalar;
      expected.push_back(line);
    }
    const SourceText source(text);
    ASSERT_EQ(expected.size(), source.lineCount()) << text;
    for (std::size_t index = 0; index < expected.size(); ++index) {
      const SourceText::Line found = source.line(index);
      EXPECT_EQ(expected[index].start, found.start) << text << " line " << index;
      EXPECT_EQ(expected[index].contentEnd, found.contentEnd) << text << " line " << index;
      EXPECT_EQ(expected[index].end, found.end) << text << " line " << index;
      EXPECT_EQ(expected[index].byteStart, found.byteStart) << text << " line " << index;
    }
    EXPECT_EQ(scalar, source.scalarCount()) << text;
    // Every scalar offset against the reference lines: its byte, its line
    // and its coordinate (inside a CR LF pair: the end of the content; just
    // after a break: the next line's start).
    std::size_t byte = 0;
    // Each scalar offset from 0 to the total is checked, including the end. byte follows the
    // matching byte offset, moving past one lead byte and its continuation bytes on each step.
    for (int64_t offset = 0; offset <= scalar; ++offset) {
      EXPECT_EQ(byte, source.byteOffset(offset)) << text << " offset " << offset;
      // This default is kept only when no line contains the offset, which happens only for the
      // empty text at offset 0, giving {1,0}.
      Coordinate coordinate{1, offset};
      for (std::size_t index = 0; index < expected.size(); ++index) {
        const SourceText::Line& held = expected[index];
        // Adjacent lines share a boundary offset, so the earlier line's end matches first. The
        // break below makes that line the one chosen.
        if (offset < held.start || offset > held.end) {
          continue;
        }
        const auto number = static_cast<int64_t>(index) + 1;
        // The end offset belongs to the next line, so lineOf is checked only strictly before it.
        if (offset < held.end) {
          EXPECT_EQ(index, source.lineOf(offset)) << text << " offset " << offset;
        }
        // For "a\r\nb", offset 2 lies between CR and LF: contentEnd is 1 and end is 3, so the
        // coordinate is {1,1}. Offset 3 is the end of a line that has a break, giving {2,0}.
        // Offset 4 is the end of the last line, which has no break, giving {2,1}.
        if (offset < held.contentEnd) {
          coordinate = {number, offset - held.start};
        } else if (offset == held.end && held.contentEnd < held.end) {
          coordinate = {number + 1, 0};
        } else {
          coordinate = {number, held.contentEnd - held.start};
        }
        break;
      }
      EXPECT_EQ(coordinate, source.coordinate(offset)) << text << " offset " << offset;
      // Stops at the text's end so the last offset maps to the full byte length.
      if (byte < text.size()) {
        ++byte;
        while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) {
          ++byte;
        }
      }
    }
  }
}

TEST(Excerpt, LinesCoordinatesAndCuts) {
  const SourceText crlf("a\r\nb\rc");
  ASSERT_EQ(3u, crlf.lineCount());
  EXPECT_EQ(3, crlf.line(0).end);
  EXPECT_EQ((Coordinate{1, 1}), crlf.coordinate(2));  // inside CR LF: end of content
  EXPECT_EQ((Coordinate{2, 0}), crlf.coordinate(3));
  EXPECT_EQ((Coordinate{2, 1}), SourceText("a\nb").coordinate(3));
  EXPECT_EQ((Coordinate{2, 0}), SourceText("a\n").coordinate(2));

  // Asking for one line stops with requestedRange at {2,0}, and the next page's offset is 2. Text
  // remains, so reachedEOF is false.
  Page first = page("a\nb", 1, 0, -1, 1, 100);
  EXPECT_EQ("a\n", first.excerpt.text);
  EXPECT_EQ((Coordinate{2, 0}), *first.excerpt.endExclusive);
  EXPECT_EQ(2, first.progress.nextScalarOffset.value_or(-1));
  EXPECT_EQ(StopReason::requestedRange, first.progress.stopReason);
  EXPECT_FALSE(*first.excerpt.reachedEOF);

  // A page that holds the whole text is complete, reaches EOF, and gives no next offset.
  Page whole = page("a\n", 1, 0, -1, 1, 100);
  EXPECT_TRUE(whole.excerpt.textComplete);
  EXPECT_TRUE(*whole.excerpt.reachedEOF);
  EXPECT_FALSE(whole.progress.nextScalarOffset);

  // A limit between CR and LF ends at the content end; the next page starts
  // with the lone LF at that same coordinate.
  Page cut = page("ab\r\ncd", 1, 0, -1, 2, 3);
  EXPECT_EQ("ab\r", cut.excerpt.text);
  EXPECT_EQ((Coordinate{1, 2}), *cut.excerpt.endExclusive);
  EXPECT_EQ(StopReason::outputBudget, cut.progress.stopReason);
  Page next = page("ab\r\ncd", 1, 0, 3, 2, 100);
  EXPECT_EQ("\ncd", next.excerpt.text);
  EXPECT_EQ((Coordinate{1, 2}), *next.excerpt.start);

  // Columns and limits count scalars, not bytes.
  Page emoji = page("😀é\nx", 1, 1, -1, 1, 1);
  EXPECT_EQ("é", emoji.excerpt.text);
}

// Each start beyond the text fails with a ValidationError that carries exactly that message. An
// empty file accepts only the default range.
TEST(Excerpt, ImpossibleStartsAreRefused) {
  struct Row {
    std::string text;
    int64_t line, column, offset;
    const char* message;
  };
  const std::vector<Row> rows{
      {"a\nb", 3, 0, -1, "start_line is beyond the source line count"},
      {"ab\n", 1, 3, -1, "start_column is beyond the Unicode-scalar length of the selected line"},
      {"", 2, 0, -1, "empty files only support the default empty range"},
      {"ab", 1, 0, 3, "text offset exceeds the source length"},
  };
  for (const Row& row : rows) {
    try {
      page(row.text, row.line, row.column, row.offset, 5, 100);
      ADD_FAILURE() << row.message;
    } catch (const ValidationError& error) {
      EXPECT_EQ(row.message, error.message());
    }
  }
  // An offset equal to the text's length is accepted. It gives empty text that reaches EOF but is
  // not marked complete.
  Page atEnd = page("ab", 1, 0, 2, 5, 100);
  EXPECT_EQ("", atEnd.excerpt.text);
  EXPECT_FALSE(atEnd.excerpt.textComplete);
  EXPECT_TRUE(*atEnd.excerpt.reachedEOF);
  // A column equal to the line's scalar length is accepted and gives empty text.
  Page lineEnd = page("ab", 1, 2, -1, 5, 100);
  EXPECT_EQ("", lineEnd.excerpt.text);
}

// ---------------------------------------------------------------------------
// Cursors

CursorPayload textPayload() {
  CursorPayload payload;
  payload.rootHash = CursorCodec::digest("/w");
  payload.path = "a.md";
  payload.revision = "sha256:" + std::string(64, 'b');
  payload.fileIdentity = "1:2";
  payload.binding = CursorCodec::textBinding(40);
  payload.offset = 7;
  payload.lines = 40;
  payload.startLine = 1;
  payload.startColumn = 0;
  payload.prefixDigest = std::string(64, 'c');
  return payload;
}

// Returns the message of the ValidationError a decode throws, first checking that its case is
// invalidCursor. Returns "decoded" when no error is thrown. The defaults match textPayload.
std::string decodeFailure(const std::string& cursor, CursorFamily family = CursorFamily::text,
                          const std::string& root = "/w", const std::string& path = "a.md", int64_t lines = 40) {
  try {
    CursorCodec::decode(cursor, family, root, path, CursorCodec::textBinding(lines));
  } catch (const ValidationError& error) {
    EXPECT_EQ(ValidationCase::invalidCursor, error.validationCase());
    return error.message();
  }
  return "decoded";
}

// Maps the URL-safe alphabet back to standard base64 and pads the length to a multiple of 4 before
// decoding. A 10-character token gets two '=' characters.
std::string tokenBytes(std::string token) {
  for (char& c : token) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (token.size() % 4 != 0) {
    token += '=';
  }
  return *platform::base64Decode(token);
}

TEST(CursorCodec, RoundTripAndEveryForgery) {
  const std::string token = CursorCodec::encode(textPayload());
  // rfind with a start position of 0 tests only whether the token begins with this prefix.
  EXPECT_EQ(0u, token.rfind("eyJjaGVja3N1bSI6", 0));
  EXPECT_EQ(textPayload(), CursorCodec::decode(token, CursorFamily::text, "/w", "a.md", CursorCodec::textBinding(40)));
  EXPECT_EQ("decoded", decodeFailure(token));
  // Each of these fails before any payload is parsed: an empty token, a 4097-character token,
  // trailing padding, and a '+', which is outside the URL-safe alphabet.
  EXPECT_EQ("cursor encoding or size is invalid", decodeFailure(""));
  EXPECT_EQ("cursor encoding or size is invalid", decodeFailure(std::string(4097, 'a')));
  EXPECT_EQ("cursor encoding or size is invalid", decodeFailure(token + "="));
  EXPECT_EQ("cursor encoding or size is invalid", decodeFailure("ab+c"));
  EXPECT_EQ("cursor payload is malformed", decodeFailure("abcde"));
  EXPECT_EQ("cursor payload is malformed", decodeFailure(token.substr(0, token.size() / 2)));
  // A well-formed token is still refused when the family, root, path, or line window differs from
  // the one it was bound to.
  EXPECT_EQ("cursor belongs to different context parameters", decodeFailure(token, CursorFamily::relations));
  EXPECT_EQ("cursor belongs to different context parameters", decodeFailure(token, CursorFamily::text, "/v"));
  EXPECT_EQ("cursor belongs to different context parameters", decodeFailure(token, CursorFamily::text, "/w", "b.md"));
  EXPECT_EQ("cursor belongs to different context parameters",
            decodeFailure(token, CursorFamily::text, "/w", "a.md", 41));

  // A forged offset keeps the envelope well formed but breaks the checksum.
  CursorPayload forged = textPayload();
  forged.offset = 999999;
  const std::string forgedToken = CursorCodec::encode(forged);
  std::string envelope = tokenBytes(forgedToken);
  const std::string honest = tokenBytes(token);
  // The honest checksum with the forged payload.
  envelope.replace(13, 64, honest.substr(13, 64));
  // Reverses tokenBytes: back to the URL-safe alphabet, with the padding removed.
  std::string reencoded = platform::base64Encode(envelope);
  for (char& c : reencoded) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  while (!reencoded.empty() && reencoded.back() == '=') {
    reencoded.pop_back();
  }
  EXPECT_EQ("cursor checksum does not match its payload", decodeFailure(reencoded));

  // A text payload with catalog entries cannot be encoded, and its relation offset cannot be
  // replaced. A relations binding does not depend on the order in which the link kinds are listed.
  CursorPayload mixed = textPayload();
  mixed.catalogEntries = 3;
  EXPECT_THROW(CursorCodec::encode(mixed), ValidationError);
  EXPECT_THROW(textPayload().replacingRelationOffset(3), ValidationError);
  EXPECT_EQ(CursorCodec::relationsBinding(RelationMode::both, {"mdlink", "wikilink"}),
            CursorCodec::relationsBinding(RelationMode::both, {"wikilink", "mdlink"}));
}

// ---------------------------------------------------------------------------
// Read engine

class ReadEngineTest : public ::testing::Test {
 protected:
  // A file of four lines, so one-line pages leave text behind for cursors to continue through.
  void SetUp() override {
    root = dir.makeDir("w");
    dir.writeFile("w/doc.md", "one\ntwo\nthree\nfour\n");
  }
  ReadEngine engine() {
    metadata::ParseCache cache;
    return ReadEngine(ConfinedReader::make(root), cache);
  }
  // Each request defaults to a one-line window, and the cursor tests bind to that window.
  static Request request(std::optional<std::string> cursor = std::nullopt, int64_t lines = 1) {
    Request::Fields fields;
    fields.path = "doc.md";
    fields.lines = lines;
    fields.textCursor = std::move(cursor);
    return Request::make(fields);
  }
  testing::TempDir dir;
  std::string root;
};

TEST_F(ReadEngineTest, CursorsContinueExactlyAndRefuseChangedSources) {
  ReadEngine reader = engine();
  // The revision is the SHA-256 of the whole file, not of the page.
  ReadSnapshot first = reader.read(request());
  EXPECT_EQ("one\n", first.excerpt.text);
  EXPECT_EQ("sha256:" + platform::sha256Hex("one\ntwo\nthree\nfour\n"), *first.source.revision);
  ASSERT_TRUE(first.nextTextCursor);
  ReadSnapshot second = reader.read(request(first.nextTextCursor));
  EXPECT_EQ("two\n", second.excerpt.text);
  EXPECT_EQ((Coordinate{2, 0}), *second.excerpt.start);

  // A shortened page continues where it stopped.
  ReadSnapshot cut = second.limitingExcerpt(2);
  EXPECT_EQ("tw", cut.excerpt.text);
  EXPECT_FALSE(cut.progress.reachedEOF);
  ReadSnapshot rest = reader.read(request(cut.nextTextCursor));
  EXPECT_EQ("o\n", rest.excerpt.text);
  const ReadSnapshot none = second.limitingExcerpt(0);
  EXPECT_EQ("", none.excerpt.text);
  EXPECT_FALSE(none.progress.madeProgress);
  EXPECT_THROW(second.limitingExcerpt(5), ValidationError);

  // The cursor of another window size is not this read's.
  EXPECT_THROW(reader.read(request(first.nextTextCursor, 2)), ValidationError);

  // Edited (even below the cursor), the source is reported changed.
  dir.writeFile("w/doc.md", "one\ntwo\nthree\nfour!\n");
  EXPECT_EQ(ReadFailure::sourceChanged, std::get<ReadFailure>(reader.readRecoverably(request(first.nextTextCursor))));
}

// Cursors of a page far into a large file carry the digest of exactly the
// bytes before them, however the digest was reached.
TEST_F(ReadEngineTest, PrefixDigestsOfLargeFilesCoverExactlyTheBytesBefore) {
  std::string content;
  for (int i = 0; content.size() < 1200000; ++i) {
    content += "row " + std::to_string(i) + " é\n";
  }
  dir.writeFile("w/big.md", content);
  ReadEngine reader = engine();
  for (const int64_t line : {1, 85000}) {
    Request::Fields fields;
    fields.path = "big.md";
    fields.startLine = line;
    fields.lines = 3;
    // Raised because, as FailuresBecomeOutcomes shows, the default bound already refuses a
    // 300000-byte file.
    fields.maxInputBytes = 8388608;
    fields.relations = RelationMode::none;
    const ReadSnapshot page = reader.read(Request::make(fields));
    ASSERT_TRUE(page.nextTextCursor) << line;
    const CursorPayload payload = CursorCodec::decode(*page.nextTextCursor, CursorFamily::text, page.canonicalRootPath,
                                                      "big.md", CursorCodec::textBinding(3));
    // A page starting at line L covers rows L-1 to L+1, so the digest must end where row L+2
    // begins. The trailing space keeps "row 3 " from matching "row 30". For L equal to 1, it
    // covers rows 0 to 2 and ends before "row 3 ".
    const std::size_t end = content.find("row " + std::to_string(line - 1 + 3) + " ");
    EXPECT_EQ(payload.prefixDigest, platform::sha256Hex(std::string_view(content).substr(0, end))) << line;
    // The next page checks that digest against the file and reads on.
    fields.startLine = std::nullopt;
    fields.textCursor = page.nextTextCursor;
    EXPECT_EQ(reader.read(Request::make(fields)).excerpt.text.substr(0, 4), "row ") << line;
  }
}

// readRecoverably returns these failures as values. doc.txt does not exist, yet it is reported as
// unsupportedFile, so its non-Markdown name is judged before any lookup.
TEST_F(ReadEngineTest, FailuresBecomeOutcomes) {
  dir.writeFile("w/bad.md", "ok\xff\xfe");
  dir.writeFile("w/big.md", std::string(300000, 'x'));
  ReadEngine reader = engine();
  const auto outcome = [&](const std::string& path) {
    Request::Fields fields;
    fields.path = path;
    return std::get<ReadFailure>(reader.readRecoverably(Request::make(fields)));
  };
  EXPECT_EQ(ReadFailure::unreadable, outcome("bad.md"));
  EXPECT_EQ(ReadFailure::inputLimit, outcome("big.md"));
  EXPECT_EQ(ReadFailure::missing, outcome("gone.md"));
  EXPECT_EQ(ReadFailure::unsupportedFile, outcome("doc.txt"));
}

}  // namespace
}  // namespace nimbrook::context
