// SPDX-License-Identifier: MIT
#include "query/BodySearch.hpp"

#include "platform/FileStatus.hpp"
#include "platform/Unicode.hpp"
#include "query/QueryText.hpp"
#include "state/CommandError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace nimbrook::query {
namespace {

namespace B = BodySearch;
using Lines = std::vector<B::Match>;

// Defaults build a query that needs every phrase and every expression and compares phrases folded;
// tests pass `any` to need just one of them and `exact` to compare bytes as written.
B::CompiledQuery compiled(std::vector<std::string> phrases, std::vector<std::string> expressions = {}, bool any = false,
                          bool exact = false) {
  return B::compile(B::Query{std::move(phrases), std::move(expressions), any, exact});
}

// Runs the two steps a search runs on one body: fold it as the query asks, then hand both the fold
// and the raw text to `satisfies`, because phrases are looked up in the fold while expressions run
// on the raw body.
bool passes(std::string_view body, const B::CompiledQuery& query) {
  return B::satisfies(B::foldedBody(body, query), body, query);
}

// A row with only its path set; every other field keeps its default, which is all `filter` and
// `readBody` need here.
FileRef fileAt(std::string path) {
  FileRef file;
  file.path = std::move(path);
  return file;
}

/// The paths `filter` keeps of `files`, in order.
std::vector<std::string> keptPaths(const std::vector<FileRef>& files, const B::CompiledQuery& query,
                                   std::string_view root) {
  // No snippet context is passed, so `filter` only decides which rows stay and collects no lines.
  std::vector<std::string> paths;
  for (const auto& file : B::filter(files, query, std::nullopt, root).files) {
    paths.push_back(file.path);
  }
  return paths;
}

// Each expected value pairs the body with the file line number of the body's first line.
TEST(BodySearch, SplitsFrontmatterFromBody) {
  struct Case {
    std::string text;
    B::SplitBody expected;
  };
  const std::vector<Case> cases{
      {"---\na: 1\n---\nbody\nmore", {"body\nmore", 4}},
      {"---\r\na: 1\r\n---\r\nbody\r\n", {"body\n", 4}},
      {"---\n---\nx", {"x", 3}},
      {"--- \na: 1\n---\nbody", {"--- \na: 1\n---\nbody", 1}},
      {"\n---\na: 1\n---\nbody", {"\n---\na: 1\n---\nbody", 1}},
      {"---\na: 1\n--- \nbody", {"---\na: 1\n--- \nbody", 1}},
      {"---\na: 1\nnever closed", {"---\na: 1\nnever closed", 1}},
      {"plain\rtext", {"plain\rtext", 1}},
      {"---\na\n---", {"", 4}},
      {"a\r\r\nb\r", {"a\r\nb\r", 1}},
      {"\r\n\r\n", {"\n\n", 1}},
      {"---\r\n---\r\n\r\nx\r\ny", {"\nx\ny", 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(B::splitBody(c.text), c.expected) << c.text;
  }
}

// Folding drops case and diacritics, so 'Café' meets 'CAFE' unless exact; an empty phrase is found
// everywhere; and a double space in a phrase is kept, so it does not meet a single space.
TEST(BodySearch, PhrasesFoldUnlessExact) {
  EXPECT_TRUE(passes("we had CAFE today", compiled({"Café"})));
  EXPECT_FALSE(passes("we had CAFE today", compiled({"Café"}, {}, false, true)));
  EXPECT_TRUE(passes("we had Café today", compiled({"Café"}, {}, false, true)));
  EXPECT_TRUE(passes("anything", compiled({""})));
  EXPECT_TRUE(passes("lead  phrase", compiled({"lead  phrase"})));
  EXPECT_FALSE(passes("lead phrase", compiled({"lead  phrase"})));
}

TEST(BodySearch, PhrasesAreFoundWhereverTheyStand) {
  // Every text and phrase over a small alphabet with common and rare bytes,
  // up to lengths that put occurrences at both ends, overlapping and repeated.
  const std::string alphabet = "e z\xC3";
  // Grows the list breadth first, each text shorter than `maxLength` adding one longer text per
  // alphabet byte: with four bytes and length up to five that is 1 + 4 + 16 + 64 + 256 + 1024 =
  // 1365 texts, and up to three gives 85 phrases.
  const auto all = [&](std::size_t maxLength) {
    std::vector<std::string> texts{""};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].size() < maxLength) {
        for (const char c : alphabet) {
          texts.push_back(texts[i] + c);
        }
      }
    }
    return texts;
  };
  const auto texts = all(5);
  for (const auto& phrase : all(3)) {
    // With exact set no fold is needed, so the text serves as both folded and raw body, and each
    // answer must equal std::string::find for every phrase and text pair.
    const auto query = compiled({phrase}, {}, false, true);
    for (const auto& text : texts) {
      ASSERT_EQ(B::satisfies(text, text, query), text.find(phrase) != std::string::npos)
          << '"' << text << "\" / \"" << phrase << '"';
    }
  }
}

// Phrases and expressions are combined in a single all-or-any test; expressions here ignore case,
// since 'GAMMA' meets 'gamma'.
TEST(BodySearch, AllAndAny) {
  const std::string body = "alpha beta\ngamma";
  EXPECT_TRUE(passes(body, compiled({"alpha", "gamma"})));
  EXPECT_FALSE(passes(body, compiled({"alpha", "delta"})));
  EXPECT_TRUE(passes(body, compiled({"alpha", "delta"}, {}, true)));
  EXPECT_FALSE(passes(body, compiled({"delta"}, {"^zeta"}, true)));
  EXPECT_TRUE(passes(body, compiled({"delta"}, {"GAMMA"}, true)));
  // With nothing to look for, "all" holds and "any" fails, as for an empty conjunction and
  // disjunction.
  EXPECT_TRUE(passes(body, compiled({}, {})));
  EXPECT_FALSE(passes(body, compiled({}, {}, true)));
}

// Expressions ignore case unless exact, but accents still count, since they see the body unfolded.
TEST(BodySearch, ExpressionsRunOnTheRawBody) {
  EXPECT_TRUE(passes("Café", compiled({}, {"CAFÉ"})));
  EXPECT_FALSE(passes("Café", compiled({}, {"cafe"})));
  EXPECT_FALSE(passes("Café", compiled({}, {"CAFÉ"}, false, true)));
  // No multi-line mode: "^" anchors the start of the whole body.
  EXPECT_FALSE(passes("one\ntwo", compiled({}, {"^two"})));
}

// The second expression is bad and the first is fine: compiling fails as a whole, with a
// usage-coded error naming the offending pattern and the option it came from.
TEST(BodySearch, BadExpressionIsAUsageError) {
  try {
    compiled({"x"}, {"ok", "(unclosed"});
    FAIL() << "expected a usage error";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::usage);
    EXPECT_EQ(error.message, "Invalid regex '(unclosed' for --body-matches: The value "
                             "\xE2\x80\x9C(unclosed\xE2\x80\x9D is invalid.");
  }
}

// Nested quantifiers against a run of 'a' that cannot match to the end make the search backtrack
// without bound; both the whole-body test and line collection must give up with a CommandError,
// well inside the time cap.
TEST(BodySearch, CatastrophicExpressionStopsQuickly) {
  const auto query = compiled({}, {"^(a+)+$"});
  const std::string body = std::string(64, 'a') + "!";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(passes(body, query), state::CommandError);
  EXPECT_THROW(B::collect(body, 1, query, 0), state::CommandError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(BodySearch, CollectsHitsWithMergedContext) {
  const std::string body = "l1\nl2\nhit3\nl4\nhit5\nl6\nl7";
  const auto query = compiled({"HIT"});
  EXPECT_EQ(B::collect(body, 4, query, 1), (Lines{{5, "l2"}, {6, "hit3"}, {7, "l4"}, {8, "hit5"}, {9, "l6"}}));
  EXPECT_EQ(B::collect(body, 1, query, 0), (Lines{{3, "hit3"}, {5, "hit5"}}));
  // A context wider than the body is clamped to its first and last lines.
  EXPECT_EQ(B::collect(body, 1, compiled({"l1"}), 1000000000000LL),
            (Lines{{1, "l1"}, {2, "l2"}, {3, "hit3"}, {4, "l4"}, {5, "hit5"}, {6, "l6"}, {7, "l7"}}));
  EXPECT_EQ(B::collect(body, 1, compiled({"nothing"}), 3), Lines{});
  // Lines are always "any", whatever the query's combination.
  EXPECT_EQ(B::collect(body, 1, compiled({"hit3", "l7"}), 0), (Lines{{3, "hit3"}, {7, "l7"}}));
  // Here '^' and '$' bound each line and case is ignored, so l1, l2, l4, l6 and l7 match: five
  // lines.
  EXPECT_EQ(B::collect(body, 1, compiled({}, {"^L\\d$"}), 0).size(), 5u);
}

TEST(BodySearch, FilterReadsFilesInsideTheWorkspace) {
  testing::TempDir dir("query-body");
  const std::string a = dir.writeFile("a.md", "---\ntitle: x\n---\nintro\nthe needle here\nend\n");
  const std::string b = dir.writeFile("notes/b.md", "no match");
  // The explicit length keeps the bytes after "needle " that are not UTF-8, so the whole file is
  // refused even though it holds the phrase.
  const std::string bad = dir.writeFile("bad.md", std::string("needle \xFF\xFE", 9));
  const std::string outside = dir.writeFile("../query-body-outside.md", "needle");
  // A link inside the workspace to a matching file is still dropped: only `a` itself survives
  // below.
  ASSERT_EQ(::symlink(a.c_str(), dir.join("link.md").c_str()), 0);
  std::vector<FileRef> files{
      fileAt(a), fileAt(b), fileAt(bad), fileAt(dir.join("link.md")), fileAt(dir.join("missing.md")), fileAt(outside)};
  const auto outcome = B::filter(files, compiled({"NEEDLE"}), 1, dir.path());
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files[0].path, a);
  ASSERT_EQ(outcome.matchesByPath.size(), 1u);
  EXPECT_EQ(outcome.matchesByPath.at(a), (Lines{{4, "intro"}, {5, "the needle here"}, {6, "end"}}));

  // Without a context width the same files are kept but no lines are gathered at all.
  const auto withoutLines = B::filter(files, compiled({"needle"}), std::nullopt, dir.path());
  EXPECT_EQ(withoutLines.files.size(), 1u);
  EXPECT_TRUE(withoutLines.matchesByPath.empty());
  EXPECT_EQ(B::readBody(outside, dir.path()), std::nullopt);
  ::unlink(outside.c_str());
}

TEST(BodySearch, FilterKeepsTheFilesOrderAcrossManyFiles) {
  // Enough files to be searched side by side; the rows and their lines still
  // come back in the order given, duplicates included.
  testing::TempDir dir("query-body-many");
  std::vector<FileRef> files;
  std::vector<std::string> expected;
  // 37 and 300 share no factor, so i * 37 % 300 names 300 distinct files in a scrambled order; 43
  // of them (i = 3, 10, …, 297) hold the phrase.
  for (int i = 0; i < 300; ++i) {
    const bool hit = i % 7 == 3;
    FileRef file;
    file.path = dir.writeFile("f" + std::to_string((i * 37) % 300) + ".md",
                              std::string("line\n") + (hit ? "the Needle\n" : "hay\n"));
    files.push_back(file);
    if (hit) {
      expected.push_back(file.path);
    }
  }
  // A repeated row must come back twice, while its lines sit once under the shared path key.
  files.push_back(files[3]);
  expected.push_back(files[3].path);
  const auto outcome = B::filter(files, compiled({"needle"}), 0, dir.path());
  std::vector<std::string> paths;
  for (const auto& file : outcome.files) {
    paths.push_back(file.path);
  }
  EXPECT_EQ(paths, expected);
  for (const auto& path : expected) {
    EXPECT_EQ(outcome.matchesByPath.at(path), (Lines{{2, "the Needle"}})) << path;
  }
}

// Only file 25 makes the expression backtrack without bound; even with files searched side by
// side, its failure must reach the caller as a usage-coded error quoting the pattern.
TEST(BodySearch, FilterStopsWithTheEarliestFilesFailure) {
  testing::TempDir dir("query-body-slow");
  std::vector<FileRef> files;
  for (int i = 0; i < 40; ++i) {
    FileRef file;
    file.path =
        dir.writeFile("f" + std::to_string(i) + ".md", i == 25 ? std::string(40, 'a') + "!" : std::string("plain"));
    files.push_back(file);
  }
  try {
    B::filter(files, compiled({}, {"^(a+)+$"}), std::nullopt, dir.path());
    FAIL() << "expected a usage error";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::usage);
    EXPECT_NE(error.message.find("^(a+)+$"), std::string::npos);
  }
}

TEST(BodySearch, ExtraFilesByExtension) {
  testing::TempDir dir("query-extra");
  dir.writeFile("data.json", "{}");
  dir.writeFile("sub/Upper.JSON", "{}");
  dir.writeFile(".hidden/h.json", "{}");
  dir.writeFile(".git/config.json", "{}");
  dir.writeFile("note.md", "x");
  dir.writeFile("archive.tar.json.txt", "x");
  ASSERT_EQ(::symlink(dir.join("data.json").c_str(), dir.join("link.json").c_str()), 0);
  // Each spelling (bare, with a leading dot, upper case, with a trailing dot) gives the same set:
  // extensions compare without case, files under a hidden folder are found, those under .git are
  // not, nor is the link, nor a name whose last extension differs.
  for (const std::string extension : {"json", ".json", "JSON", "json."}) {
    auto files = B::extraFiles({extension}, dir.path());
    std::vector<std::string> paths;
    for (const auto& file : files) {
      paths.push_back(file.path);
      // Extra files carry no tags and neither the reviewer nor the mentions flag.
      EXPECT_TRUE(file.tags.empty());
      EXPECT_FALSE(file.reviewer);
      EXPECT_FALSE(file.mentionsUser);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{dir.join(".hidden/h.json"), dir.join("data.json"), dir.join("sub/Upper.JSON")}))
        << extension;
  }
  const auto files = B::extraFiles({"json"}, dir.path());
  const auto upper =
      std::find_if(files.begin(), files.end(), [&](const FileRef& f) { return f.path == dir.join("sub/Upper.JSON"); });
  ASSERT_NE(upper, files.end());
  // The basename drops the extension as written on disk, and the modification time is read from
  // the file.
  EXPECT_EQ(upper->basename, "Upper");
  EXPECT_EQ(upper->parentPath, dir.join("sub"));
  EXPECT_GT(upper->modifiedAt, platform::kDistantPast);
  // No extensions, or a root that does not exist, give no files instead of an error.
  EXPECT_TRUE(B::extraFiles({}, dir.path()).empty());
  EXPECT_TRUE(B::extraFiles({"json"}, dir.join("nope")).empty());
}

TEST(BodySearch, FilterAgreesWithTheFoldedBodyOnTrickyText) {
  // Files are searched without folding a copy of their body when it is ASCII;
  // whatever the text, the outcome must be that of the whole fold of the body.
  struct Case {
    std::string text;
    std::string phrase;
    bool exact;
    bool expected;
  };
  const std::vector<Case> cases{
      {"STRASSE", "stra\u00DFe", false, true},
      {"Stra\u00DFe", "STRASSE", false, true},
      {"GRO\u1E9EE", "grosse", false, true},
      {"grosse", "GRO\u1E9EE", false, true},
      {"a \uFB01le here", "FILE", false, true},
      {"a FILE here", "\uFB01le", false, true},
      {"CAFE", "caf\u00E9", false, true},
      {"cafe\u0301 au lait", "CAFE AU", false, true},
      {"caf\u00E9", "CAFE", false, true},
      {"caf\u00E9", "cafe", true, false},
      {"LATE\u0301NCY BUDGET", "latency budget", false, true},
      {"ISTANBUL", "\u0130stanbul", false, true},
      {"ISTANBUL", "\u0131stanbul", false, false},
      {"\u0131stanbul", "istanbul", false, false},
      {"D\u0130\u015E", "dis", false, true},
      {"KELVIN", "\u212Aelvin", false, true},
      {"\u212Aelvin", "kelvin", false, true},
      {"\u03A3\u0391\u03A3 x", "\u03C3\u03B1\u03C3", false, true},
      {"latency\nbudget", "latency budget", false, false},
      {"latency\nbudget", "LATENCY\nBUDGET", false, true},
      {"latency\r\nbudget", "latency\nbudget", false, true},
      {"latency\r\nbudget", "latency\r\nbudget", false, false},
      {"latency\rbudget", "latency\rbudget", false, true},
      {"anything", "", false, true},
      {"---\na: 1\n---", "", false, true},
      {"---\ntitle: latency budget\n---\nnothing here", "latency budget", false, false},
      {"---\ntitle: Caf\u00E9\n---\nthe LATENCY Budget", "latency budget", false, true},
      {"---\ntitle: x\n---\n\u00DCn\u00EFc\u00F6d\u00E9 LATENCY budget", "latency budget", false, true},
      {"Latency Budget", "latency budget", true, false},
      {"Latency Budget", "Latency Budget", true, true},
      {"---\r\ntitle: x\r\n---\r\nLatency\r\nBudget", "Latency\nBudget", true, true},
      {"[]^_`@ {|}~", "@ {", false, true},
      {"AZaz", "za", false, true},
      {"the \u201CLATENCY\u201D budget \u2014 here", "\u201Clatency\u201D budget \u2014", false, true},
      {"LATENCY\u00A0BUDGET", "latency budget", false, false},
      {"caf\u00E9 \u2014 LATENCY", "cafe \u2014 latency", false, true},
      {"caf\u00E9\nLATENCY", "cafe\nlatency", false, true},
      {"x\n\u0301LATENCY\n", "x\nlatency\n", false, true},
      {"\u0391\u03A3\n\u0392", "\u03B1\u03C2\n\u03B2", false, true},
      {"e\n\u0301", "e\n", false, true},
      {"e\n\u0301x", "E\nX", false, true},
      {"\n\nSTRA\u00DFE\n\n", "\nstrasse\n", false, true},
      {"[@", "{", false, false},
      {"@Z", "`", false, false},
  };
  // Each case is both written to a file and searched through `filter`, and checked with `passes`
  // on the body `splitBody` gives, and both must give the expected answer: sharp s against ss,
  // ligatures, composed and decomposed accents, the dotted and dotless i, the Kelvin sign, Greek
  // sigmas, frontmatter left out, and line breaks, CRs and no-break spaces that stay distinct from
  // spaces.
  testing::TempDir dir("query-body-tricky");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto query = compiled({c.phrase}, {}, false, c.exact);
    const std::string path = dir.writeFile("case" + std::to_string(i) + ".md", c.text);
    const bool kept = !keptPaths({fileAt(path)}, query, dir.path()).empty();
    EXPECT_EQ(kept, c.expected) << i << ": " << c.text << " / " << c.phrase;
    EXPECT_EQ(passes(B::splitBody(c.text).body, query), c.expected) << i;
  }
}

TEST(BodySearch, BodiesFoldByteForByteOnlyWhereTheFullFoldDoes) {
  // Bodies that fold byte for byte skip the full fold; for every character
  // that allows it, among letters and next to itself, the result must be the
  // full fold's, and characters the fold changes or joins must not allow it.
  std::size_t bytewise = 0;
  std::string out;
  // Surrogate code points are skipped, since they are not scalar values and have no UTF-8 form.
  for (char32_t scalar = 0x80; scalar < 0x30000; ++scalar) {
    if (scalar >= 0xD800 && scalar <= 0xDFFF) {
      continue;
    }
    std::string character;
    platform::appendUTF8(character, scalar);
    for (const std::string& text : {"Ab" + character + "Cd" + character, "e" + character + character + "\n"}) {
      // Where `foldedBytewise` accepts a text, the output it wrote must equal the full fold; each
      // accepted text counts toward the lower bound below, so most of the range must take the
      // short path.
      if (platform::foldedBytewise(text, out)) {
        ASSERT_EQ(out, foldedNoLocale(text)) << std::hex << static_cast<uint32_t>(scalar);
        bytewise += text.size() > 4;
      }
    }
  }
  EXPECT_GT(bytewise, 1000u);
  // Punctuation, currency, symbols, an emoji, a no-break space and the dotless i are accepted byte
  // for byte.
  for (const std::string text : {"a\u2014b \u2019x\u201C\u201D\u2026 \u2022 \u20AC \u00A0 \U0001F600 \u0131"}) {
    EXPECT_TRUE(platform::foldedBytewise(text, out)) << text;
  }
  // Refused: characters the full fold changes, combining marks, pairs that composition joins into
  // one character, and ill-formed or cut-off bytes.
  for (const std::string text : {"caf\u00E9", "e\u0301", "stra\u00DFe", "\uFB01", "\u212A", "\u03A3", "\u0130",
                                 "\u1E9E", "\u0B47\u0B3E", "\u1100\u1161", "A\xFF", "\xE2\x80"}) {
    EXPECT_FALSE(platform::foldedBytewise(text, out)) << text;
  }
  // An empty text is accepted and leaves the output empty.
  EXPECT_TRUE(platform::foldedBytewise("", out));
  EXPECT_EQ(out, "");
}

TEST(BodySearch, FilterAgreesWithTheWholeFoldOnMixedLines) {
  // Lines that fold byte for byte are folded apart from the others; random
  // bodies of lines mixing both, with marks, compositions and sigmas next to
  // line breaks, must keep exactly the decisions of the whole body's fold.
  const std::vector<std::string> pieces{"a",
                                        "E",
                                        "s",
                                        "\n",
                                        "\n",
                                        " ",
                                        "\u00E9",
                                        "\u0301",
                                        "\u00DF",
                                        "\u03A3",
                                        "\u03C2",
                                        "\uFB01",
                                        "\u2014",
                                        "\u0B47",
                                        "\u0B3E",
                                        "\u1100",
                                        "\u1161",
                                        "\u0130",
                                        std::string(26, 'Q') + " " + std::string(240, 'q') + " "};
  std::mt19937 random(20261216);
  const auto text = [&](std::size_t maxPieces) {
    std::string out;
    // Each body takes between zero and `maxPieces` pieces; the newline is listed twice to make
    // line breaks common, and the long piece gives a stretch of plain ASCII long enough to fill
    // whole blocks.
    for (std::size_t n = random() % (maxPieces + 1); n > 0; --n) {
      out += pieces[random() % pieces.size()];
    }
    return out;
  };
  testing::TempDir dir("query-body-mixed");
  std::size_t kept = 0;
  for (int i = 0; i < 150; ++i) {
    const std::string body = text(24);
    const std::string path = dir.writeFile("b" + std::to_string(i) + ".md", body);
    for (int j = 0; j < 12; ++j) {
      // Phrases from the body itself hit often; random ones mostly miss.
      const std::size_t start = body.empty() ? 0 : random() % body.size();
      // A slice of the body may be empty or cut a multi-byte character in two; a slice that is not
      // valid UTF-8 is swapped for random pieces instead.
      std::string phrase = j % 2 == 0 ? body.substr(start, random() % 6) : text(3);
      if (!platform::isValidUTF8(phrase)) {
        phrase = text(2);
      }
      const auto query = compiled({phrase});
      // The expected decision is the whole-body fold's, from `passes`; the filter must match it
      // with its own ASCII and per-line shortcuts.
      const bool expected = passes(body, query);
      kept += expected;
      ASSERT_EQ(!keptPaths({fileAt(path)}, query, dir.path()).empty(), expected)
          << i << " [" << body << "] / [" << phrase << "]";
    }
  }
  // Guards that the phrases were not all misses, which would leave the comparison above untested.
  EXPECT_GT(kept, 300u);
  // The fold itself, on longer texts, where troubled stretches lie near each
  // other or far apart.
  std::string out;
  for (int i = 0; i < 3000; ++i) {
    const std::string body = text(60);
    platform::foldedIgnoringCaseAndDiacritics(body, out);
    ASSERT_EQ(out, foldedNoLocale(body)) << i << " [" << body << "]";
  }
}

TEST(BodySearch, FilterSeesOnlyEachFilesOwnBytes) {
  // Workers keep their buffers from file to file: a short file searched after
  // a longer one must not see what is left of the longer one, and line numbers
  // and lines must come from the right file.
  testing::TempDir dir("query-body-reuse");
  std::vector<FileRef> files;
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    const bool longOne = i % 2 == 0;
    const std::string text =
        longOne ? "---\r\nt: x\r\n---\r\n" + std::string(3000 + i, 'x') + "\r\nthe NEEDLE\r\n" : std::string("short\n");
    files.push_back(fileAt(dir.writeFile("f" + std::to_string(i) + ".md", text)));
    if (longOne) {
      expected.push_back(files.back().path);
    }
  }
  EXPECT_EQ(keptPaths(files, compiled({"needle"}), dir.path()), expected);
  // The phrase spans a CRLF turned into LF, so it only meets the long files' own text.
  EXPECT_EQ(keptPaths(files, compiled({"x\nthe"}), dir.path()), expected);
  // Exact 'short' is found in the 200 short files only; leftover bytes of a long file in a reused
  // buffer would change neither count, but stale matches would add long files here.
  EXPECT_EQ(keptPaths(files, compiled({"short"}, {}, false, true), dir.path()).size(), 200u);
  const auto outcome = B::filter(files, compiled({"needle"}), 0, dir.path());
  ASSERT_EQ(outcome.files.size(), 200u);
  for (const auto& path : expected) {
    EXPECT_EQ(outcome.matchesByPath.at(path), (Lines{{5, "the NEEDLE"}})) << path;
  }
}

TEST(BodySearch, CollectFoldsNonASCIILinesOnTheirOwn) {
  // A fold can be shorter or longer than its line; the hit lines must still be
  // the right ones, with ASCII and other lines mixed in one body.
  const std::string body = "Stra\u00DFe one\nplain\nthe STRASSE two\n\uFB01ne\nfine";
  // 'Straße' folds longer than its bytes and the ligature line folds differently, yet each hit
  // must still be reported on its own line with its raw text.
  EXPECT_EQ(B::collect(body, 1, compiled({"strasse"}), 0), (Lines{{1, "Stra\u00DFe one"}, {3, "the STRASSE two"}}));
  EXPECT_EQ(B::collect(body, 1, compiled({"fine"}), 0), (Lines{{4, "\uFB01ne"}, {5, "fine"}}));
  EXPECT_EQ(B::collect(body, 1, compiled({"FINE"}, {}, false, true), 0), Lines{});
  testing::TempDir dir("query-body-collect");
  const std::string path = dir.writeFile("a.md", "---\r\nt: \u00E9\r\n---\r\n" + body);
  const auto outcome = B::filter({fileAt(path)}, compiled({"strasse"}), 0, dir.path());
  EXPECT_EQ(outcome.matchesByPath.at(path), (Lines{{4, "Stra\u00DFe one"}, {6, "the STRASSE two"}}));
}

TEST(BodySearch, FilterTakesPathsAndRootsInAnyForm) {
  // Paths already in standard form skip standardizing; every other form
  // must give what standardizing gives, inside the workspace only.
  testing::TempDir dir("query-body-paths");
  dir.writeFile("ws/sub/a.md", "needle");
  dir.writeFile("ws/sub/needle.md/b.md", "needle");
  dir.writeFile("outside.md", "needle");
  const std::string root = dir.join("ws");
  struct Case {
    std::string path;
    bool kept;
  };
  // Dot segments, doubled slashes, a trailing slash after a file and a folder named like a
  // Markdown file all lead to the kept file; leaving the root through '..', a sibling whose name
  // only starts like the root, the root itself and a folder are all dropped.
  const std::vector<Case> cases{
      {root + "/sub/a.md", true},
      {root + "/sub/./a.md", true},
      {root + "//sub/a.md", true},
      {root + "/sub/../sub/a.md", true},
      {root + "/sub/a.md/", true},
      {root + "/sub/needle.md/b.md", true},
      {root + "/../outside.md", false},
      {root + "/../ws/sub/a.md", true},
      {root + "x/sub/a.md", false},
      {root, false},
      {root + "/", false},
      {root + "/sub", false},
      {dir.join("outside.md"), false},
  };
  // The last root form passes through a folder x that the test never creates, and must still work
  // like the plain root.
  for (const std::string& rootForm : {root, root + "/", root + "/./", dir.path() + "/x/../ws"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(keptPaths({fileAt(c.path)}, compiled({"needle"}), rootForm).size(), c.kept ? 1u : 0u)
          << rootForm << " " << c.path;
      EXPECT_EQ(B::readBody(c.path, rootForm).has_value(), c.kept) << rootForm << " " << c.path;
    }
  }
}

TEST(BodySearch, ReadBodyRefusesIllFormedBytesAnywhere) {
  // ASCII is skipped in blocks; a bad byte at any offset of a block, or in the
  // tail after the last whole block, must still be seen.
  testing::TempDir dir("query-body-utf8");
  const std::string clean(40, 'a');
  ASSERT_EQ(B::readBody(dir.writeFile("clean.md", clean), dir.path()), clean);
  // Five ill-formed sequences, each inserted at every offset from 0 to 40, so the bad bytes fall
  // at every place within a block and in the tail after it.
  for (const std::string bad : {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF"}) {
    for (std::size_t offset = 0; offset <= clean.size(); ++offset) {
      std::string text = clean;
      text.insert(offset, bad);
      const std::string path = dir.writeFile("bad.md", text);
      EXPECT_EQ(B::readBody(path, dir.path()), std::nullopt) << offset;
      // Even an empty phrase, which meets any body, keeps no refused file.
      EXPECT_TRUE(keptPaths({fileAt(path)}, compiled({""}), dir.path()).empty()) << offset;
    }
  }
  const std::string good = clean + "\u00E9" + clean + "\U0001F600";
  EXPECT_EQ(B::readBody(dir.writeFile("good.md", good), dir.path()), good);
}

TEST(BodySearch, FilesUpToTheLimitAreSearched) {
  // Sparse files: the size limit is met without writing 64 MiB.
  testing::TempDir dir("query-body-limit");
  std::vector<FileRef> files;
  for (const std::size_t size : {B::kMaxBodyBytes, B::kMaxBodyBytes + 1}) {
    const std::string path = dir.writeFile("f" + std::to_string(size) + ".md", "the needle");
    // Growing the file with truncate pads it with zero bytes, which are valid ASCII, so only the
    // size decides: exactly kMaxBodyBytes is searched and one more byte is not.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    files.push_back(fileAt(path));
  }
  EXPECT_EQ(keptPaths(files, compiled({"NEEDLE"}), dir.path()), std::vector<std::string>{files[0].path});
}

/// A row for the file at `path` with its modification time, as a snapshot gives it.
FileRef rowOf(const std::string& path) {
  FileRef file = fileAt(path);
  // A missing file keeps the default modification time.
  if (const auto status = platform::statNoFollow(path)) {
    file.modifiedAt = status->modificationDate();
  }
  return file;
}

TEST(BodySearchPrescan, AgreesWithTheFilter) {
  // Whatever the prescan walked or left out, read or refused, the outcome is
  // the filter's: rows, their order and their lines.
  testing::TempDir dir("query-body-prescan");
  std::vector<FileRef> rows;
  const auto add = [&](const std::string& relative, const std::string& text) {
    rows.push_back(rowOf(dir.writeFile(relative, text)));
  };
  // The rows mix what a walk of the root might skip or refuse: a hidden folder, .git, another
  // extension, an upper-case extension, CRLF, accents, ill-formed bytes, a match only in
  // frontmatter and 200 ordinary files, 67 of which hold the phrase.
  add("a.md", "---\ntitle: needle\n---\nthe NEEDLE\n");
  add("B.MD", "needle in caps file");
  add("sub/c.md", "nothing");
  add(".hidden/d.md", "x\nneedle");
  add(".git/e.md", "needle");
  add("f.txt", "needle");
  add("crlf.md", "---\r\nt: x\r\n---\r\nNeedle\r\n");
  add("accent.md", "n\u00E9edle and N\u00C9EDLE");
  add("bad.md", std::string("needle \xFF", 8));
  add("front.md", "---\nneedle: 1\n---\nno");
  for (int i = 0; i < 200; ++i) {
    add("many/f" + std::to_string(i) + ".md", i % 3 == 0 ? "hay needle" : "hay");
  }
  ASSERT_EQ(::symlink(rows[0].path.c_str(), dir.join("link.md").c_str()), 0);
  rows.push_back(fileAt(dir.join("link.md")));
  // Linked folders are not entered: neither one beside its target nor one
  // leading back to the root, whose walk would never end.
  ASSERT_EQ(::symlink(dir.join("many").c_str(), dir.join("linked").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), dir.join("sub/loop").c_str()), 0);
  rows.push_back(fileAt(dir.join("linked/f0.md")));
  rows.push_back(fileAt(dir.join("sub/loop/a.md")));
  rows.push_back(fileAt(dir.join("missing.md")));
  // A duplicate row and a reversed order make the expected order differ from any walk of the
  // folders.
  rows.push_back(rows[1]);
  std::reverse(rows.begin(), rows.end());
  for (const std::optional<int64_t> snippet : {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
    for (const bool exact : {false, true}) {
      const auto query = compiled({"needle"}, {}, false, exact);
      // The plain filter, run on the same rows, is the reference for each context width and
      // exactness.
      const auto expected = B::filter(rows, query, snippet, dir.path());
      EXPECT_GT(expected.files.size(), 60u);
      platform::RegexBudget budget;
      B::Prescan prescan(query, snippet, dir.path(), budget);
      const auto outcome = prescan.filter(rows);
      EXPECT_EQ(outcome.files, expected.files) << exact;
      EXPECT_EQ(outcome.matchesByPath, expected.matchesByPath) << exact;
    }
  }
  // One dropped unused stops and waits for its threads.
  platform::RegexBudget budget;
  const B::Prescan unused(compiled({"needle"}), std::nullopt, dir.path(), budget);
}

TEST(BodySearchPrescan, SearchesAgainAFileChangedSinceItsRead) {
  // A row's decision comes from the prescan only when its file had the row's
  // modification time; a file changed since is read again.
  testing::TempDir dir("query-body-changed");
  const std::string path = dir.writeFile("a.md", "the needle");
  const FileRef before = rowOf(path);
  const std::string other = dir.writeFile("b.md", "no match");
  platform::RegexBudget budget;
  B::Prescan prescan(compiled({"needle"}), std::nullopt, dir.path(), budget);
  // Before any `filter`, `rulesOut` never excludes a file, even one without the phrase.
  EXPECT_FALSE(prescan.rulesOut(other, rowOf(other).modifiedAt));  // not before `finish`
  ASSERT_EQ(prescan.filter({before}).files.size(), 1u);
  // After a filter, the matching file is not ruled out, the non-matching one is, and a path the
  // prescan never read is not.
  EXPECT_FALSE(prescan.rulesOut(path, before.modifiedAt));
  EXPECT_TRUE(prescan.rulesOut(other, rowOf(other).modifiedAt));
  EXPECT_FALSE(prescan.rulesOut(dir.join("missing.md"), before.modifiedAt));

  dir.writeFile("a.md", "nothing now");
  dir.writeFile("b.md", "a needle now");
  // The access time is left alone and the modification time is set to a fixed value, so both
  // rewritten files surely differ from the times the prescan recorded, even when the rewrite fell
  // within the same clock tick.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  for (const std::string& changed : {path, other}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // A row carrying the new time is searched again from disk and no longer matches.
  EXPECT_TRUE(prescan.filter({rowOf(path)}).files.empty());
  // A row still carrying the old time gets the prescan's earlier decision, although the file now
  // reads differently.
  EXPECT_EQ(prescan.filter({before}).files.size(), 1u);
  // The file the prescan had ruled out is read again once its row's time changes, and now matches.
  EXPECT_FALSE(prescan.rulesOut(other, rowOf(other).modifiedAt));
  EXPECT_EQ(prescan.filter({rowOf(other)}).files.size(), 1u);
}

TEST(BodySearchPrescan, ExpressionFailuresEndTheFilter) {
  testing::TempDir dir("query-body-prescan-slow");
  std::vector<FileRef> rows;
  for (int i = 0; i < 20; ++i) {
    // Every file makes the expression backtrack without bound, so whichever file the prescan
    // searches first, `filter` must throw the usage-coded error naming the pattern.
    rows.push_back(rowOf(dir.writeFile("f" + std::to_string(i) + ".md", std::string(40, 'a') + "!")));
  }
  platform::RegexBudget budget;
  B::Prescan prescan(compiled({}, {"^(a+)+$"}), std::nullopt, dir.path(), budget);
  try {
    prescan.filter(rows);
    FAIL() << "expected a usage error";
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::usage);
    EXPECT_NE(error.message.find("^(a+)+$"), std::string::npos);
  }
}

}  // namespace
}  // namespace nimbrook::query
