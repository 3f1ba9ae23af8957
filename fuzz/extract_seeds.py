#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the fuzz targets' seeds under fuzz/corpus/<target>/ from the tests'
fixtures (string literals of tests/ and the sample workspace) and a few
hand-made hostile inputs. Run from the repository root; rerun when the
fixtures change. Seed files are named by the SHA-1 of their bytes."""
import ast
import base64
import hashlib
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
RAW = re.compile(r'R"([A-Za-z_]*)\((.*?)\)\1"', re.S)
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
BRACED = re.compile(r'\{\s*("(?:[^"\\\n]|\\.)*"(?:\s*,\s*"(?:[^"\\\n]|\\.)*")+)\s*\}')

seeds = {}


def add(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    if len(data) == 0 or len(data) > 65536:
        return
    seeds.setdefault(target, set()).add(data)


def unescape(text):
    try:
        return ast.literal_eval('"' + text.replace("\\?", "?") + '"')
    except (SyntaxError, ValueError):
        return None


def classify_json(text, source):
    add("json", text)
    if '"parserVersion"' in text:
        add("parse_cache", text)
    if '"nimbrook.scope/v1"' in text:
        add("scope_manifest", text)
    if '"workspacePath"' in text or '"savedViews"' in text or "state" in source.lower():
        add("state_document", text)
    if '"projects"' in text or "projects" in source:
        add("projects_store", text)
    if '"workspaces"' in text or "WorkspacePersistence" in source:
        add("registry", text)


for path in sorted((ROOT / "tests").rglob("*.cpp")):
    source = path.read_text(encoding="utf-8")
    name = str(path.relative_to(ROOT))
    for _, raw in RAW.findall(source):
        stripped = raw.lstrip()
        if stripped.startswith(("{", "[")):
            classify_json(raw, name)
        elif "---" in raw or "#" in raw:
            add("markdown_metadata", raw)
            add("frontmatter", raw)
    literals = [unescape(item) for item in LITERAL.findall(source)]
    literals = [item for item in literals if item]
    for text in literals:
        if text.lstrip().startswith("{") and text.rstrip().endswith("}"):
            classify_json(text, name)
        if "\n" in text and ("---" in text or ":" in text):
            add("frontmatter", text)
            add("markdown_metadata", text)
            if "YAML" in name:
                add("yaml", text)
        elif "YAML" in name and ":" in text:
            add("yaml", text)
        if "Lint" in name and ":" in text:
            add("taxonomy_schema", text)
    if "WhereGrammar" in name or "cli/" in name:
        for text in literals:
            if " " in text and len(text) < 200 and "\n" not in text:
                add("where_rule", text)
    if "cli/" in name or "commands/" in name:
        for group in BRACED.findall(source):
            words = [unescape(item) for item in LITERAL.findall(group)]
            if words and all(word is not None for word in words):
                add("arguments", "\0".join(words))

for path in sorted((ROOT / "examples" / "workspace").rglob("*.md")):
    text = path.read_bytes()
    add("markdown_metadata", text)
    add("frontmatter", text)

# Hostile inputs: invalid UTF-8, NUL bytes, a byte-order mark, CRLF, deep
# nesting, non-finite and out-of-range numbers.
for target in ("frontmatter", "markdown_metadata", "yaml"):
    add(target, b"\xef\xbb\xbf---\r\ntitle: BOM \xff\xfe\r\ntags: [a, b\r\n---\r\nbody #tag\r\n")
    add(target, b"---\ntitle: nul\x00inside\nn: -Infinity\nm: 1e400\nd: 2024-02-30\n---\n\x00")
    add(target, "---\n" + "".join("  " * i + "k%d:\n" % i for i in range(300)) + "---\n")
add("yaml", "a:\n" + "".join("  " * i + "- x\n" for i in range(50)))
add("taxonomy_schema", "by_doc_type:\n" + "".join("  " * (i + 1) + "t%d:\n" % i for i in range(300)))
add("taxonomy_schema", b"anchors: &a [x]\nallowed_tags: *a\n<<: *a\ntag_count: {min: 1, max: \xff}\n"
    b"include: ['[', '\\\\', '**/**/*']\nexclude: \"\x00\"\n")
for target in ("json", "state_document", "registry", "projects_store", "parse_cache", "scope_manifest"):
    add(target, "[" * 600 + "]" * 600)
    add(target, '{"a":1e400,"b":-1e400,"c":123456789012345678901234567890}')
    add(target, b'{"\xff":"\xc0\x80","nul":"\\u0000","surrogate":"\\ud800"}')
    add(target, '{"a":18446744073709551616,"b":-9223372036854775809,"c":9007199254740993}')
add("where_rule", "priority > 1e400\nstatus matches (a|aa)*c\ndue between 2024-01-01..2024-02-30")
add("where_rule", b"code = 007\npath contains /\ntags has \xff")
add("arguments", "query\0--limit\x00010\0--where\0priority > 1\0--format\0json")
add("arguments", b"view\0create\0--name\0\xff\xfe\0--where\0x = y")


# Context cursors for the read of notes/a.md under /fuzz/workspace with 40
# lines, or relations "both" of the default edge types: valid tokens of both
# families, their payloads (the target seals a payload with its checksum),
# and a forged checksum, a path outside and a character outside the alphabet.
def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def canonical(payload):
    return json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def cursor(payload):
    text = canonical(payload)
    envelope = '{"checksum":"%s","payload":%s}' % (digest(text), text)
    return base64.b64encode(envelope.encode()).decode().replace("+", "-").replace("/", "_").rstrip("=")


common = {"version": 1, "root_hash": digest("/fuzz/workspace"), "path": "notes/a.md",
          "revision": "sha256:" + digest("content"), "file_identity": "2049:77"}
text_cursor = dict(common, family="text", binding=digest("text\x1f40"), offset=12, lines=40, start_line=1,
                   start_column=0, prefix_digest=digest("prefix"))
relations_cursor = dict(common, family="relations",
                        binding=digest("relations\x1fboth\x1f" + "\x1e".join(["frontmatter", "mdlink", "wikilink"])),
                        offset=2, prefix_digest=digest("p"), catalog_entries=4, inspected_files=3, bytes_read=100)
for payload in (text_cursor, relations_cursor,
                dict(relations_cursor, last_scanned_path="notes/b.md", catalog_fingerprint=digest("c"))):
    add("context_cursor", cursor(payload))
    add("context_cursor", canonical(payload))
add("context_cursor", cursor(text_cursor)[:-4] + "AAAA")
add("context_cursor", canonical(dict(text_cursor, path="../a.md")))
add("context_cursor", "eyJ!")

for target, items in seeds.items():
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for data in items:
        (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(target, len(items))
