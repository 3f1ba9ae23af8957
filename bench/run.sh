#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the live snapshot against its baselines on generated workspaces and
# prints the ratios. Whole processes are timed; each figure is the median of
# several runs. Usage:
#
#   bench/run.sh [file counts...]        (default: 10000)
#
# Environment: BUILD_DIR (default: build), RUNS (default: 5), BENCH_DIR (where
# workspaces are generated; default: a temporary folder, removed at the end).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
runs=${RUNS:-5}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000)

generator="$build/bench/nimbrook_bench_generate"
driver="$build/bench/nimbrook_bench_snapshot"
mcp_driver="$build/bench/nimbrook_bench_mcp"
for program in "$generator" "$driver" "$mcp_driver"; do
  [ -x "$program" ] || { echo "missing $program: build the project first (make build)" >&2; exit 1; }
done

work=${BENCH_DIR:-}
cleanup=0
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrook-bench.XXXXXX")
  cleanup=1
fi
mkdir -p "$work"
[ "$cleanup" = 1 ] && trap 'rm -rf "$work"' EXIT

# Seconds (wall clock) that "$@" takes, output discarded.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))" | awk '{ printf "%.4f", $1 / 1e6 }'
}

# Median of `runs` timings of "$@"; `prepare` (a function name or :) runs before each.
median() {
  local prepare=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    "$prepare"
    times+=("$(seconds "$@")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

walk() { find "$workspace" -name '*.md' -printf '%s %T@\n'; }
cmark_all() {
  find "$workspace" -name '*.md' -print0 |
    xargs -0 cmark-gfm -e table -e strikethrough -e tasklist --smart
}
drop_cache() { rm -f "$cache"; }
# Writes a registry in data folder $1 that registers the workspace $2.
register() {
  mkdir -p "$1/multi-workspace"
  cat > "$1/multi-workspace/workspaces.json" <<JSON
{"schemaVersion": 1, "createdAt": 0, "updatedAt": 0, "workspaces": [{
  "id": "0D3B5C1E-2A4F-4B6D-8E9F-1A2B3C4D5E6F", "displayName": "bench",
  "standardizedPath": "$2", "bookmark": "",
  "color": {"startHex": "#000000", "endHex": "#FFFFFF", "source": "automatic"},
  "fileCount": 0, "changeBadgeCount": 0, "isBroken": false, "schemaVersion": 1}]}
JSON
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), runs per figure: $runs"
for count in "${counts[@]}"; do
  workspace="$work/ws-$count"
  cache="$work/cache-$count/cli-cache/snapshot.json"
  [ -d "$workspace" ] || "$generator" "$workspace" "$count" > /dev/null
  bytes=$(find "$workspace" -name '*.md' -printf '%s\n' | awk '{ s += $1 } END { print s }')

  t_walk=$(median : walk)
  if command -v cmark-gfm > /dev/null; then
    t_cmark=$(median : cmark_all)
  else
    t_cmark=0
    echo "cmark-gfm not installed (Debian package cmark-gfm): no parser baseline" >&2
  fi
  t_cold=$(median drop_cache "$driver" "$workspace" --cache "$cache")
  "$driver" "$workspace" --cache "$cache" > /dev/null
  t_warm=$(median : "$driver" "$workspace" --cache "$cache")
  t_nocache=$(median : "$driver" "$workspace")
  rss_cold=$(drop_cache; "$driver" "$workspace" --cache "$cache" | awk '{ print $6 }')
  rss_warm=$("$driver" "$workspace" --cache "$cache" | awk '{ print $6 }')
  cache_bytes=$(stat -c %s "$cache")

  echo
  echo "== $count files, $bytes bytes of Markdown, cache $cache_bytes bytes"
  printf '%-38s %9ss\n' "walk (find -printf size, mtime)" "$t_walk"
  printf '%-38s %9ss\n' "cmark-gfm, one process, all files" "$t_cmark"
  printf '%-38s %9ss   %sx walk\n' "warm snapshot (cache valid)" "$t_warm" "$(ratio "$t_warm" "$t_walk")"
  printf '%-38s %9ss   %sx cmark-gfm\n' "cold snapshot (no cache, writes it)" "$t_cold" "$(ratio "$t_cold" "$t_cmark")"
  printf '%-38s %9ss\n' "snapshot without cache" "$t_nocache"
  printf '%-38s %9s KiB  %sx workspace bytes\n' "peak memory, cold" "$rss_cold" "$(ratio "$((rss_cold * 1024))" "$bytes")"
  printf '%-38s %9s KiB  %sx workspace bytes\n' "peak memory, warm" "$rss_warm" "$(ratio "$((rss_warm * 1024))" "$bytes")"

  # The real command on the same workspace, registered in a data folder of its
  # own; warm (the parse cache of the first run is valid) and against the
  # baselines of the issue: the walk for a plain query, ripgrep for a body
  # search, the plain query for group-by.
  data="$work/data-$count"
  register "$data" "$workspace"
  export NIMBROOK_CLI_BASE_OVERRIDE="$data"
  nimbrook=("$build/src/nimbrook")
  "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --format paths > /dev/null
  t_query=$(median : "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --format paths)
  t_body=$(median : "${nimbrook[@]}" query --workspace "$workspace" --body-contains "latency budget" --format paths)
  t_group=$(median : "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --group-by tags)
  t_count=$(median : "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --count)
  printf '%-38s %9ss   %sx walk\n' "query status = done, paths (warm)" "$t_query" "$(ratio "$t_query" "$t_walk")"
  printf '%-38s %9ss   %sx plain query\n' "query --group-by tags (warm)" "$t_group" "$(ratio "$t_group" "$t_query")"
  printf '%-38s %9ss   %sx walk\n' "query --count (warm)" "$t_count" "$(ratio "$t_count" "$t_walk")"
  # The same query on the run after one note was added or removed (each run
  # follows one change, alternately) against the warm query: the new note is
  # parsed, the others' records are kept.
  added="$workspace/bench-added-note.md"
  toggle_note() {
    if [ -e "$added" ]; then rm "$added"; else printf -- '---\nstatus: done\n---\n# Added\nSee [[note-00001]].\n' > "$added"; fi
  }
  t_changed=$(median toggle_note "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --format paths)
  rm -f "$added"
  "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --format paths > /dev/null
  printf '%-38s %9ss   %sx warm query\n' "query after a note added/removed" "$t_changed" "$(ratio "$t_changed" "$t_query")"
  # An Agent Brief of a saved view of 20 results (notes 10 to 29) against a
  # warm run of that view's results: the brief reads and renders the 20 files.
  state="$data/workspaces/$(printf '%s' "$workspace" | sha256sum | cut -d' ' -f1)/workspace.json"
  if [ ! -f "$state" ]; then
    mkdir -p "$(dirname "$state")"
    printf '{"schemaVersion": 4, "workspacePath": "%s", "savedViews": []}\n' "$workspace" > "$state"
    "${nimbrook[@]}" view create Twenty --workspace "$workspace" --any \
      --where "path contains note-00001" --where "path contains note-00002" > /dev/null
  fi
  t_view=$(median : "${nimbrook[@]}" view results Twenty --workspace "$workspace" --format paths)
  t_brief=$(median : "${nimbrook[@]}" brief --view Twenty --workspace "$workspace")
  printf '%-38s %9ss\n' "view results, 20 rows (warm)" "$t_view"
  printf '%-38s %9ss   %sx view results\n' "brief --view, 20 files (warm)" "$t_brief" "$(ratio "$t_brief" "$t_view")"
  if command -v rg > /dev/null; then
    t_rg=$(median : rg -c -F "latency budget" -g '*.md' "$workspace")
    printf '%-38s %9ss\n' "rg -c -F, same phrase" "$t_rg"
    printf '%-38s %9ss   %sx rg\n' "query --body-contains (warm)" "$t_body" "$(ratio "$t_body" "$t_rg")"
  else
    printf '%-38s %9ss   (ripgrep not installed: no baseline)\n' "query --body-contains (warm)" "$t_body"
  fi

  # The graph commands beside the warm query: the report (the whole typed
  # graph), the referrers of one document three levels back (one reverse
  # index, never a rescan per document), a route between the first and the
  # last document, and lint against a small schema (it exits 7 on findings).
  first=$(cd "$workspace" && find . -name '*.md' | sort | sed -n '1p' | sed 's|^\./||')
  last=$(cd "$workspace" && find . -name '*.md' | sort | tail -n 1 | sed 's|^\./||')
  schema="$work/schema-$count.yaml"
  printf 'allowed_tags: [plan, idea, todo, done]\ntag_count:\n  max: 1\nexclude: "archive/**"\n' > "$schema"
  lint_run() { "${nimbrook[@]}" lint --workspace "$workspace" --schema "$schema" || true; }
  # The first graph command rewrites the parse cache with every document's
  # typed links (a query writes it without them, and reads it faster): warm
  # that cache first, then time the query again on it, beside the others.
  "${nimbrook[@]}" graph report --workspace "$workspace" > /dev/null
  t_gquery=$(median : "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --format paths)
  t_report=$(median : "${nimbrook[@]}" graph report --workspace "$workspace")
  t_refs=$(median : "${nimbrook[@]}" refs "$first" --workspace "$workspace" --depth 3)
  t_path=$(median : "${nimbrook[@]}" path "$first" "$last" --workspace "$workspace" --max-hops 12)
  t_lint=$(median : lint_run)
  printf '%-38s %9ss   %sx plain query\n' "query, cache with typed links (warm)" "$t_gquery" "$(ratio "$t_gquery" "$t_query")"
  printf '%-38s %9ss   %sx that query\n' "graph report (warm)" "$t_report" "$(ratio "$t_report" "$t_gquery")"
  printf '%-38s %9ss   %sx that query\n' "refs --depth 3 (warm)" "$t_refs" "$(ratio "$t_refs" "$t_gquery")"
  printf '%-38s %9ss   %sx that query\n' "path first to last (warm)" "$t_path" "$(ratio "$t_path" "$t_gquery")"
  printf '%-38s %9ss   %sx that query\n' "lint (warm)" "$t_lint" "$(ratio "$t_lint" "$t_gquery")"

  # The MCP server answering the same question call after call: 50 calls
  # through one server against one `nimbrook query` process (a JSON answer
  # of the same 50 rows), and the server's resident memory after 10 and
  # after 1,000 calls (no growth per call).
  t_json=$(median : "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --format json --limit 50)
  mcp50=$("$mcp_driver" "${nimbrook[@]}" "$workspace" 50)
  t_call=$(echo "$mcp50" | awk '{ printf "%.4f", $6 / 1000 }')
  mcp1000=$("$mcp_driver" "${nimbrook[@]}" "$workspace" 1000 10 1000)
  rss10=$(echo "$mcp1000" | awk '{ print $10 }')
  rss1000=$(echo "$mcp1000" | awk '{ print $12 }')
  printf '%-38s %9ss\n' "query status = done, json (warm)" "$t_json"
  printf '%-38s %9ss   %sx query process\n' "nimbrook_query call, mean of 50" "$t_call" "$(ratio "$t_call" "$t_json")"
  printf '%-38s %9s KiB  %s KiB after 1,000 (%sx)\n' "mcp resident memory after 10 calls" "$rss10" "$rss1000" \
    "$(ratio "$rss1000" "$rss10")"
  # Each tool against its command as a process (query, view results, search,
  # context, refs, path), on all cores and on two.
  if ! "${nimbrook[@]}" view results Done --workspace "$workspace" --format paths > /dev/null 2>&1; then
    "${nimbrook[@]}" view create Done --workspace "$workspace" --where "status = done" > /dev/null
  fi
  BUILD_DIR=$build "$repo/bench/mcp_tools.sh" "$workspace" 30 "$runs"
  if command -v taskset > /dev/null; then
    BUILD_DIR=$build taskset -c 0,1 "$repo/bench/mcp_tools.sh" "$workspace" 30 "$runs"
  fi
  # The context read. A 200-line page from the middle of a 5 MiB document, in
  # a workspace of its own, against `sed -n` of the same lines; then the
  # incoming-relation scan of one note over the whole workspace against
  # `rg -l -F` of its name. The page without the parse cache; the scan warm
  # (a second run) and without the cache.
  bigws="$work/context-$count"
  mkdir -p "$bigws"
  # cat is cut off once head has its 5 MiB.
  { find "$workspace" -name '*.md' | sort | head -n 2000 | xargs cat || true; } | head -c 5242880 | sed '$d' > "$bigws/big.md"
  lines=$(wc -l < "$bigws/big.md")
  from=$((lines / 2)); to=$((from + 199))
  bigdata="$work/data-context-$count"
  register "$bigdata" "$bigws"
  export NIMBROOK_CLI_BASE_OVERRIDE="$bigdata"
  t_sed=$(median : sed -n "${from},${to}p" "$bigws/big.md")
  t_page=$(median : "${nimbrook[@]}" context --workspace "$bigws" big.md --start-line "$from" --lines 200 \
    --relations none --max-chars 100000 --max-input-bytes 8388608 --no-cache)
  printf '%-38s %9ss   (%s bytes, lines %s-%s)\n' "sed -n, 200 lines of a 5 MiB file" "$t_sed" \
    "$(stat -c %s "$bigws/big.md")" "$from" "$to"
  printf '%-38s %9ss   %sx sed\n' "context, the same 200 lines" "$t_page" "$(ratio "$t_page" "$t_sed")"

  export NIMBROOK_CLI_BASE_OVERRIDE="$data"
  target=$(cd "$workspace" && find . -name '*.md' | sort | sed -n '2p' | sed 's|^\./||')
  stem=$(basename "$target" .md)
  scan=("${nimbrook[@]}" context --workspace "$workspace" "$target" --relations incoming --lines 1 \
    --max-scan-files 20000 --max-scan-bytes 134217728)
  "${scan[@]}" > /dev/null
  t_scan_warm=$(median : "${scan[@]}")
  t_scan_cold=$(median : "${scan[@]}" --no-cache)
  if command -v rg > /dev/null; then
    t_rgl=$(median : rg -l -F "$stem" -g '*.md' "$workspace")
    printf '%-38s %9ss\n' "rg -l -F, the note's name" "$t_rgl"
    printf '%-38s %9ss   %sx rg\n' "context incoming scan (warm)" "$t_scan_warm" "$(ratio "$t_scan_warm" "$t_rgl")"
    printf '%-38s %9ss   %sx rg\n' "context incoming scan (no cache)" "$t_scan_cold" "$(ratio "$t_scan_cold" "$t_rgl")"
  else
    printf '%-38s %9ss   (ripgrep not installed: no baseline)\n' "context incoming scan (warm)" "$t_scan_warm"
  fi

  # Passage search against SQLite FTS5 over the same files' bodies: the
  # index is built beforehand and FTS5 checks no freshness; search hashes
  # every file and ranks passages, with its own cache (cold: none).
  search=("${nimbrook[@]}" search "latency budget" --workspace "$workspace" --max-scan-files 10000000
          --max-scan-bytes 100000000000 --limit 5)
  search_cache="$data/cli-search-cache"
  drop_search_cache() { rm -rf "$search_cache"; }
  changed_file=$(find "$workspace" -name '*.md' | sort | sed -n 1p)
  touch_one() { printf '\nOne more line about the latency budget %s.\n' "$RANDOM" >> "$changed_file"; }
  t_search_cold=$(median drop_search_cache "${search[@]}")
  "${search[@]}" > /dev/null
  t_search_warm=$(median : "${search[@]}")
  t_search_one=$(median touch_one "${search[@]}")
  rss_search_cold=$(drop_search_cache; /usr/bin/time -f '%M' "${search[@]}" 2>&1 > /dev/null | tail -1)
  rss_search_warm=$(/usr/bin/time -f '%M' "${search[@]}" 2>&1 > /dev/null | tail -1)
  printf '%-38s %9ss\n' "search cold (no search cache)" "$t_search_cold"
  printf '%-38s %9ss   %sx walk\n' "search warm (cache valid)" "$t_search_warm" "$(ratio "$t_search_warm" "$t_walk")"
  printf '%-38s %9ss   %sx warm\n' "search, one file changed" "$t_search_one" "$(ratio "$t_search_one" "$t_search_warm")"
  printf '%-38s %9s KiB  %sx workspace bytes\n' "search peak memory, cold" "$rss_search_cold" "$(ratio "$((rss_search_cold * 1024))" "$bytes")"
  printf '%-38s %9s KiB  %sx workspace bytes\n' "search peak memory, warm" "$rss_search_warm" "$(ratio "$((rss_search_warm * 1024))" "$bytes")"
  if command -v sqlite3 > /dev/null || { SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo;
       $SUDO apt-get install -y -qq sqlite3 > /dev/null 2>&1; }; then
    fts="$work/fts-$count.db"
    fts_build() {
      rm -f "$fts"
      sqlite3 "$fts" "CREATE VIRTUAL TABLE docs USING fts5(path, body);
        INSERT INTO docs SELECT name, readfile(name) FROM fsdir('$workspace') WHERE name LIKE '%.md';"
    }
    fts_query() {
      sqlite3 "$fts" "SELECT path, bm25(docs) FROM docs WHERE docs MATCH 'latency budget' ORDER BY bm25(docs) LIMIT 5;"
    }
    t_fts_build=$(median : fts_build)
    t_fts_query=$(median : fts_query)
    printf '%-38s %9ss   search cold %sx\n' "FTS5 index build" "$t_fts_build" "$(ratio "$t_search_cold" "$t_fts_build")"
    printf '%-38s %9ss   search warm %sx\n' "FTS5 query (index built)" "$t_fts_query" "$(ratio "$t_search_warm" "$t_fts_query")"
  else
    echo "sqlite3 not installed and could not be installed: no FTS5 baseline" >&2
  fi
  # Scope capture from a query against the same warm query (paths), and its
  # peak memory at the most entries a capture may inspect.
  scope=("${nimbrook[@]}" scope --workspace "$workspace" --where "status = done" --max-files 5000
    --max-scan-files 100000 --max-scan-bytes 536870912 --max-chars 4000000)
  t_scope=$(median : "${scope[@]}")
  rss_scope=$(/usr/bin/time -f '%M' "${scope[@]}" 2>&1 > /dev/null | tail -1)
  printf '%-38s %9ss   %sx query (warm)\n' "scope --where status = done" "$t_scope" "$(ratio "$t_scope" "$t_query")"
  printf '%-38s %9s KiB  %sx workspace bytes\n' "scope peak memory" "$rss_scope" "$(ratio "$((rss_scope * 1024))" "$bytes")"
  # Comment threads: companions beside 1,000 of the notes (removed again
  # afterwards); the whole workspace's threads against the warm query, and
  # the query with comment counts against the same query without them.
  export NIMBROOK_CLI_BASE_OVERRIDE="$data"
  "$here/generate_comments.sh" "$workspace" 1000
  t_plain=$(median : "${nimbrook[@]}" query --workspace "$workspace" --where "status = done")
  t_counts=$(median : "${nimbrook[@]}" query --workspace "$workspace" --where "status = done" --include-comments counts)
  t_threads=$(median : "${nimbrook[@]}" comments --workspace "$workspace" "$workspace")
  t_threads_json=$(median : "${nimbrook[@]}" comments --workspace "$workspace" "$workspace" --format json)
  printf '%-38s %9ss\n' "query status = done, table (warm)" "$t_plain"
  printf '%-38s %9ss   %sx plain query\n' "query --include-comments counts" "$t_counts" "$(ratio "$t_counts" "$t_plain")"
  printf '%-38s %9ss   %sx plain query\n' "comments of the workspace, table" "$t_threads" "$(ratio "$t_threads" "$t_plain")"
  printf '%-38s %9ss   %sx plain query\n' "comments of the workspace, json" "$t_threads_json" \
    "$(ratio "$t_threads_json" "$t_plain")"
  find "$workspace" -name '*.comments*.json' -delete
  # Units of a 32 MiB source against `rg -n '^#'` over it, and a batch of 32
  # ranges over 32 documents against `sed -n` of the same ranges one after
  # another.
  unitsws="$work/units-$count"
  mkdir -p "$unitsws"
  # cat is cut off once head has its 32 MiB.
  { find "$workspace" -name '*.md' | sort | xargs cat || true; } | head -c 33554432 | sed '$d' > "$unitsws/big.md"
  unitsdata="$work/data-units-$count"
  register "$unitsdata" "$unitsws"
  export NIMBROOK_CLI_BASE_OVERRIDE="$unitsdata"
  t_units=$(median : "${nimbrook[@]}" units --workspace "$unitsws" big.md --max-units 200 --max-chars 1000000)
  printf '%-38s %9ss   (%s bytes)\n' "units, 32 MiB source, 200 units" "$t_units" "$(stat -c %s "$unitsws/big.md")"
  if command -v rg > /dev/null; then
    t_rgh=$(median : rg -n '^#' "$unitsws/big.md")
    printf '%-38s %9ss   units %sx\n' "rg -n '^#', same file" "$t_rgh" "$(ratio "$t_units" "$t_rgh")"
  fi
  export NIMBROOK_CLI_BASE_OVERRIDE="$data"
  mapfile -t picked < <(cd "$workspace" && find . -name '*.md' | sort | awk 'NR % 300 == 1' | head -n 32 | sed 's|^\./||')
  request="$work/batch-$count.json"
  { printf '{"max_chars": 1000000, "ranges": ['
    sep=""
    for file in "${picked[@]}"; do printf '%s{"path": "%s", "start_line": 2, "lines": 20}' "$sep" "$file"; sep=","; done
    printf ']}'; } > "$request"
  sed_each() { for file in "${picked[@]}"; do sed -n '2,21p' "$workspace/$file"; done; }
  t_batch=$(median : "${nimbrook[@]}" context-batch --workspace "$workspace" --request-file "$request")
  t_sed_each=$(median : sed_each)
  printf '%-38s %9ss\n' "sed -n, 32 ranges one after another" "$t_sed_each"
  printf '%-38s %9ss   %sx sed\n' "context-batch, the same 32 ranges" "$t_batch" "$(ratio "$t_batch" "$t_sed_each")"
  unset NIMBROOK_CLI_BASE_OVERRIDE
done
