// SPDX-License-Identifier: MIT
// Writes a deterministic Markdown workspace for benchmarks: N notes of about
// 5 KiB in a few hundred folders (two levels), each with frontmatter of
// several keys, headings, paragraphs with hashtags and mentions, wikilinks by
// stem and by path, relative Markdown links, a list, a table and a code block;
// a share of the notes name other notes in their frontmatter (parent,
// related, source).
//
//   nimbrook_bench_generate <folder> <file count> [seed]

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed) {}
  uint64_t next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  uint64_t m_state;
};

const std::vector<std::string> kWords = {"alpha",   "budget",   "context",  "draft",   "review",  "roadmap", "meeting",
                                         "sprint",  "design",   "latency",  "cache",   "index",   "query",   "release",
                                         "backlog", "customer", "report",   "metric",  "owner",   "risk",    "scope",
                                         "summary", "timeline", "vendor",   "quality", "process", "launch",  "support",
                                         "network", "storage",  "planning", "decision"};
const std::vector<std::string> kTags = {"plan", "idea", "todo",  "done", "blocked", "research",
                                        "ops",  "ux",   "infra", "q3",   "q4",      "urgent"};
const std::vector<std::string> kPeople = {"ana", "bo", "chen", "dara", "eli", "fay", "gus", "hana"};
const std::vector<std::string> kStatus = {"open", "doing", "review", "done", "parked"};

struct Note {
  std::string folder;  // "area-03/topic-07"
  std::string stem;    // "note-00042"
};

std::string sentence(Random& random, std::size_t words) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) {
      text += ' ';
    }
    text += random.pick(kWords);
  }
  return text;
}

std::string relativeLink(const Note& from, const Note& to) {
  return from.folder == to.folder ? to.stem + ".md" : "../../" + to.folder + "/" + to.stem + ".md";
}

std::string notePath(const Note& note) {
  return note.folder + "/" + note.stem;
}

// Frontmatter references, drawn from a generator of their own so that the
// rest of every note stays as it was without them. Three notes in four name
// a parent, note i / 4, so the notes form a tree (referrers three levels
// deep); one in five lists two related notes, one written without ".md"; one
// in forty names a source that does not exist (a broken reference).
std::string referenceLines(std::size_t index, const std::vector<Note>& notes, Random& references) {
  std::string text;
  if (index > 0 && index % 4 != 3) {
    text += "parent: " + notePath(notes[index / 4]) + ".md\n";
  }
  if (index % 5 == 0) {
    text += "related:\n  - " + notePath(references.pick(notes)) + ".md\n  - " + notePath(references.pick(notes)) + "\n";
  }
  if (index % 40 == 7) {
    text += "source: archive/" + notes[index].stem + "-draft.md\n";
  }
  return text;
}

std::string noteText(Random& random, Random& references, std::size_t index, const std::vector<Note>& notes) {
  const Note& self = notes[index];
  std::string text = "---\n";
  text += "title: " + sentence(random, 4) + "\n";
  text += "status: " + random.pick(kStatus) + "\n";
  text += "priority: " + std::to_string(random.below(5) + 1) + "\n";
  text += "due: 2026-" + std::string(random.below(9) < 9 ? "0" : "") + std::to_string(random.below(9) + 1) + "-1" +
          std::to_string(random.below(9)) + "\n";
  text += "owner: \"" + random.pick(kPeople) + "\"\n";
  text += "reviewed: " + std::string(random.below(2) == 0 ? "true" : "false") + "\n";
  text += "tags: [" + random.pick(kTags) + ", " + random.pick(kTags) + "]\n";
  text += "aliases:\n  - " + sentence(random, 2) + "\n  - " + sentence(random, 2) + "\n";
  const std::string referenceText = referenceLines(index, notes, references);
  text += referenceText;
  text += "---\n\n# " + sentence(random, 5) + "\n\n";
  std::size_t section = 0;
  // The references do not count towards the size, so they change nothing else.
  while (text.size() - referenceText.size() < 5000) {
    const Note& other = notes[random.below(notes.size())];
    const Note& third = notes[random.below(notes.size())];
    text += "## Section " + std::to_string(++section) + " #" + random.pick(kTags) + "\n\n";
    text += sentence(random, 14) + " #" + random.pick(kTags) + " with @" + random.pick(kPeople) + ", see [[" +
            other.stem + "]] and [" + sentence(random, 2) + "](" + relativeLink(self, third) + "). " +
            sentence(random, 18) + ".\n" + sentence(random, 12) + " -- \"" + sentence(random, 3) + "\" [[" +
            third.folder + "/" + third.stem + "|alias]].\n\n";
    switch (section % 4) {
    case 0:
      text += "- [ ] " + sentence(random, 6) + " @" + random.pick(kPeople) + "\n- [x] " + sentence(random, 5) + " #" +
              random.pick(kTags) + "\n\n";
      break;
    case 1:
      text += "| key | value |\n|---|---|\n| " + random.pick(kWords) + " | " + sentence(random, 3) + " #" +
              random.pick(kTags) + " |\n\n";
      break;
    case 2:
      text += "```text\n#not-a-tag @nobody [[not-a-link]]\n" + sentence(random, 8) + "\n```\n\n";
      break;
    default:
      text += "> " + sentence(random, 16) + " ~~" + random.pick(kWords) + "~~ `inline #code`\n\n";
      break;
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: nimbrook_bench_generate <folder> <file count> [seed]\n";
    return 64;
  }
  const std::string root = argv[1];
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20260601;
  Random random(seed);
  Random references(seed ^ 0x5EFE2E4CE5ULL);
  // About 35 notes per folder, folders spread over a dozen areas.
  const std::size_t folders = count / 35 + 1;
  const std::size_t areas = folders / 24 + 1;
  std::vector<Note> notes;
  notes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t folder = random.below(folders);
    char name[64];
    std::snprintf(name, sizeof name, "area-%02zu/topic-%03zu", folder % areas, folder);
    char stem[32];
    std::snprintf(stem, sizeof stem, "note-%06zu", i);
    notes.push_back({name, stem});
  }
  ::mkdir(root.c_str(), 0755);
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string area = root + "/" + notes[i].folder.substr(0, notes[i].folder.find('/'));
    const std::string folder = root + "/" + notes[i].folder;
    ::mkdir(area.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    const std::string text = noteText(random, references, i, notes);
    std::ofstream(folder + "/" + notes[i].stem + ".md", std::ios::binary) << text;
    bytes += text.size();
  }
  std::cout << count << " files, " << folders << " folders, " << bytes << " bytes\n";
  return 0;
}
