#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the commands against their baselines on generated workspaces and
# prints the ratios. Whole processes are timed, each command beside its
# baseline in one run: `hyperfine -N` with both commands in one invocation
# when it is installed, otherwise the two run alternately, run by run. Wall
# clock is the median of the runs, processor time (user + system) the mean.
# Usage:
#
#   bench/run.sh [file counts...]        (default: 10000)
#
# Environment:
#   BUILD_DIR   the build to measure (default: build)
#   RUNS        timed runs of each command (default: 5); RUNS_SLOW the runs
#               of the slow figures, those with a baseline or a side that
#               takes seconds (cmark-gfm over every file, the FTS5 index
#               build, a snapshot without cache; default: RUNS, at most 3
#               above 20,000 files)
#   WARMUP      untimed runs before the timed ones (default: 3, 1 above
#               20,000 files; the slow figures: 1, none above 20,000 files)
#               Above 20,000 files peak memory is taken from one run and the
#               MCP tools from 10 calls (30 below).
#   CORES       the processor settings to measure, in order: "all" (every
#               processor the script may use) or a count N (the first N of
#               them, `taskset -c 0,1` for 2; both sides run under it).
#               Default: "all 2"
#   BENCH_DIR   where the workspaces ws-<count> are kept: one that exists is
#               reused, a missing one is generated there. Default: a scratch
#               folder. The script never writes into them: it measures a
#               copy in its scratch folder.
#   SCRATCH     the scratch folder (copies, data folders, indexes); default:
#               a temporary folder, removed at the end (a given one is kept)
#   OTHERS      the figures outside the summary table (snapshot without
#               cache, brief, search after a change, scope, comments, units,
#               context-batch, graph, MCP): "all", "none", or "auto" (the
#               default: all up to 20,000 files, only scope's above)
#   HYPERFINE   0: time with the alternating loop even if hyperfine is there
#
# At the end it prints a Markdown table: one row per figure, one column per
# workspace size and processor setting, each cell "ours / baseline = ratio".
set -Eeuo pipefail
trap 'echo "bench/run.sh: stopped by a failure at line $LINENO" >&2' ERR

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
runs=${RUNS:-5}
read -r -a core_settings <<< "${CORES:-all 2}"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000)

generator="$build/bench/nimbrook_bench_generate"
driver="$build/bench/nimbrook_bench_snapshot"
mcp_driver="$build/bench/nimbrook_bench_mcp"
nimbrook="$build/src/nimbrook"
for program in "$generator" "$driver" "$mcp_driver" "$nimbrook"; do
  [ -x "$program" ] || { echo "missing $program: build the project first (make build)" >&2; exit 1; }
done

have() { command -v "$1" > /dev/null; }
use_hyperfine=0
if [ "${HYPERFINE:-1}" != 0 ] && have hyperfine; then use_hyperfine=1; fi
have_rg=0; have rg && have_rg=1
have_cmark=0; have cmark-gfm && have_cmark=1
have_time=0; [ -x /usr/bin/time ] && have_time=1
have_sqlite=0
if have sqlite3 || { SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo;
     $SUDO apt-get install -y -qq sqlite3 > /dev/null 2>&1; }; then
  have_sqlite=1
fi
[ "$have_rg" = 1 ] || echo "ripgrep not installed (Debian package ripgrep): no rg baselines" >&2
[ "$have_cmark" = 1 ] || echo "cmark-gfm not installed (Debian package cmark-gfm): no parser baseline" >&2
[ "$have_sqlite" = 1 ] || echo "sqlite3 not installed and could not be installed: no FTS5 baselines" >&2
[ "$have_time" = 1 ] || echo "/usr/bin/time not installed (Debian package time): no peak memory of commands" >&2

keep_scratch=1
scratch=${SCRATCH:-}
if [ -z "$scratch" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/nimbrook-bench.XXXXXX")
  keep_scratch=0
fi
mkdir -p "$scratch/bin"
scratch=$(cd "$scratch" && pwd)
[ "$keep_scratch" = 1 ] || trap 'rm -rf "$scratch"' EXIT
work=${BENCH_DIR:-$scratch}
mkdir -p "$work"
work=$(cd "$work" && pwd)
log="$scratch/hyperfine.log"

# The processors this script may run on (taskset's list, e.g. "0-7"); a
# setting of N processors is the first N of them. The setting is applied to
# this shell, so every process started after it, both sides of each figure
# and hyperfine itself, inherits it.
all_cpus=$(taskset -pc $$ 2> /dev/null | sed 's/.*: //' || true)
all_count=$(nproc)
cpus_first() {
  echo "$all_cpus" | tr ',' '\n' | awk -F- '{ last = NF > 1 ? $2 : $1; for (c = $1; c <= last; c++) print c }' |
    head -n "$1" | paste -sd, -
}
use_cores() {
  case "$1" in
    all) [ -z "$all_cpus" ] || taskset -pc "$all_cpus" $$ > /dev/null ;;
    *) taskset -pc "$(cpus_first "$1")" $$ > /dev/null ;;
  esac
}
cores_label() {
  case "$1" in
    all) echo "$all_count cores" ;;
    *) echo "$1 cores (taskset -c $(cpus_first "$1"))" ;;
  esac
}
usable=()
for setting in "${core_settings[@]}"; do
  case "$setting" in
    all) usable+=("$setting") ;;
    *[!0-9]* | '' | 0) echo "CORES: \"$setting\" is neither \"all\" nor a count: skipped" >&2 ;;
    *)
      if [ -z "$all_cpus" ] || ! have taskset; then
        echo "taskset not available: the $setting-core setting is skipped" >&2
      elif ((setting > all_count)); then
        echo "CORES: only $all_count processors here: the $setting-core setting is skipped" >&2
      else
        usable+=("$setting")
      fi
      ;;
  esac
done
[ ${#usable[@]} -gt 0 ] || { echo "CORES names no usable setting" >&2; exit 1; }
core_settings=("${usable[@]}")

# One argument list as one string of single-quoted words: what hyperfine -N
# splits back into the same arguments, and what eval runs in the fallback.
q() {
  local out="" a
  for a in "$@"; do out+="${out:+ }'${a//\'/\'\\\'\'}'"; done
  printf '%s' "$out"
}
# Writes the given lines as a bash script in the scratch folder and prints
# the command that runs it (for pipelines and steps with a condition).
script() {
  local file="$scratch/bin/$1.sh"
  shift
  printf '%s\n' "set -e" "$@" > "$file"
  q bash "$file"
}

fmt_time() { awk -v s="$1" 'BEGIN { if (s == "") print "n/a"; else if (s < 1) printf "%.1f ms", s * 1000; else printf "%.3f s", s }'; }
fmt_mem() { awk -v k="$1" 'BEGIN { if (k == "") print "n/a"; else printf "%.1f MiB", k / 1024 }'; }
fmt_bytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
# The median of the numbers on standard input (separated by spaces or lines).
median() { tr -s ' ' '\n' | awk 'NF' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "" && b > 0) printf "%.2f", a / b; else print "n/a" }'; }
thousands() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }

declare -A WALL CPU CELL LOAD_MIN LOAD_MAX
rows=()
declare -A ROW_LABEL
column=""
columns=()

note_load() {
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  [ -n "$column" ] || return 0
  if [ -z "${LOAD_MIN[$column]:-}" ] || awk -v a="$load" -v b="${LOAD_MIN[$column]}" 'BEGIN { exit !(a < b) }'; then
    LOAD_MIN[$column]=$load
  fi
  if [ -z "${LOAD_MAX[$column]:-}" ] || awk -v a="$load" -v b="${LOAD_MAX[$column]}" 'BEGIN { exit !(a > b) }'; then
    LOAD_MAX[$column]=$load
  fi
}

# measure [-i] [-r RUNS] [-w WARMUP] NAME PREPARE COMMAND [NAME PREPARE COMMAND ...]
# Times the commands side by side: one hyperfine invocation, or the fallback
# loop that runs them alternately (reversing the order every other run).
# PREPARE ("" for none) runs untimed before each run of its command. Sets
# WALL[NAME] (median seconds) and CPU[NAME] (mean user + system seconds),
# both empty when the command failed. -i accepts a non-zero exit.
measure() {
  local ignore=0 n=$runs w=$warmup
  while :; do
    case "$1" in
      -i) ignore=1; shift ;;
      -r) n=$2; shift 2 ;;
      -w) w=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local names=() preps=() cmds=() any_prep=0
  while [ $# -gt 0 ]; do
    names+=("$1"); preps+=("$2"); cmds+=("$3")
    [ -z "$2" ] || any_prep=1
    shift 3
  done
  note_load
  local i k=${#names[@]}
  for ((i = 0; i < k; i++)); do WALL[${names[i]}]=""; CPU[${names[i]}]=""; done
  if [ "$use_hyperfine" = 1 ]; then
    local csv="$scratch/hyperfine.csv" args=(-N --style basic --runs "$n" --warmup "$w")
    [ "$ignore" = 0 ] || args+=(-i)
    for ((i = 0; i < k; i++)); do
      args+=(--command-name "${names[i]}")
      [ "$any_prep" = 0 ] || args+=(--prepare "${preps[i]:-true}")
    done
    rm -f "$csv"
    if hyperfine "${args[@]}" --export-csv "$csv" "${cmds[@]}" >> "$log" 2>&1; then
      local line
      i=0
      while IFS= read -r line; do
        WALL[${names[i]}]=$(echo "$line" | awk -F, '{ print $(NF - 4) }')
        CPU[${names[i]}]=$(echo "$line" | awk -F, '{ printf "%.6f", $(NF - 3) + $(NF - 2) }')
        i=$((i + 1))
      done < <(tail -n +2 "$csv")
    else
      echo "hyperfine failed on: ${names[*]} (see $log):" >&2
      tail -n 3 "$log" >&2
    fi
  else
    local r j rc total=$((w + n)) order times=() TIMEFORMAT='%3R %3U %3S'
    local -a walls cpus
    for ((i = 0; i < k; i++)); do walls[i]=""; cpus[i]=""; done
    for ((r = 0; r < total; r++)); do
      order=()
      for ((j = 0; j < k; j++)); do
        if ((r % 2)); then order+=($((k - 1 - j))); else order+=("$j"); fi
      done
      for i in "${order[@]}"; do
        [ -z "${preps[i]}" ] || eval "${preps[i]}" > /dev/null 2>&1 || true
        rc=0
        { time eval "${cmds[i]}" > /dev/null 2>&1 || rc=$?; } 2> "$scratch/time.out"
        if [ "$rc" != 0 ] && [ "$ignore" = 0 ]; then
          walls[i]="failed"
          continue
        fi
        ((r < w)) && continue
        read -r -a times < "$scratch/time.out"
        walls[i]+=" ${times[0]}"
        cpus[i]+=" $(awk -v u="${times[1]}" -v s="${times[2]}" 'BEGIN { print u + s }')"
      done
    done
    for ((i = 0; i < k; i++)); do
      case "${walls[i]}" in
        *failed*) echo "failed: ${names[i]}: ${cmds[i]}" >&2 ;;
        *)
          WALL[${names[i]}]=$(median <<< "${walls[i]}")
          CPU[${names[i]}]=$(tr -s ' ' '\n' <<< "${cpus[i]}" | awk 'NF { s += $1; n++ } END { printf "%.6f", s / n }')
          ;;
      esac
    done
  fi
}

# Median peak resident memory (KiB) of a few runs of COMMAND, PREPARE before each.
peak_kib() {
  local prep=$1 cmd=$2 out=() i
  [ "$have_time" = 1 ] || return 0
  for ((i = 0; i < mem_runs; i++)); do
    [ -z "$prep" ] || eval "$prep" > /dev/null 2>&1 || true
    eval "$(q /usr/bin/time -f %M -o "$scratch/rss.out") $cmd" > /dev/null 2>&1 || true
    out+=("$(tail -n 1 "$scratch/rss.out")")
  done
  echo "${out[*]}" | median
}

# Prints one figure and keeps its cell for the summary table (when KEY is
# not "-"): OURS against BASE (names given to measure), wall clock, or
# processor time with a fifth argument CPU.
figure() {
  local ours=${WALL[$3]} base=${WALL[$4]}
  [ "${5:-}" != CPU ] || { ours=${CPU[$3]}; base=${CPU[$4]}; }
  show "$1" "$2" "$(fmt_time "$ours") / $(fmt_time "$base") = $(ratio "$ours" "$base")x"
}
figure_cpu() { figure "$@" CPU; }
# Peak memory (KiB) against the Markdown bytes.
figure_mem() {
  local key=$1 label=$2 kib=$3
  if [ -n "$kib" ]; then
    show "$key" "$label" "$(fmt_mem "$kib") / $(fmt_bytes "$bytes") = $(ratio "$((kib * 1024))" "$bytes")x"
  else
    show "$key" "$label" "n/a"
  fi
}
# A time whose baseline is missing.
figure_alone() { show "$1" "$2" "$(fmt_time "${WALL[$3]}") (no baseline)"; }
show() {
  printf '  %-50s %s\n' "$2" "$3"
  keep "$@"
}
keep() {
  local key=$1 label=$2 cell=$3
  [ "$key" != - ] && [ -n "$column" ] || return 0
  if [ -z "${ROW_LABEL[$key]:-}" ]; then
    rows+=("$key")
    ROW_LABEL[$key]=$label
  fi
  CELL[$key|$column]=$cell
}

# Whether the other figures named $1 (or "any") are taken on this workspace:
# OTHERS=all takes them all, none none, auto (the default) all of them up to
# 20,000 files and above that only those of scope.
wanted() {
  case "${OTHERS:-auto}" in
    all) return 0 ;;
    none) return 1 ;;
  esac
  ((count <= 20000)) || [ "$1" = scope ] || [ "$1" = any ]
}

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

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$use_hyperfine" = 1 ]; then
  kept="its output: $log"
  [ "$keep_scratch" = 1 ] || kept="its output is in the scratch folder; set SCRATCH to keep it"
  echo "timing: $(hyperfine --version) -N, both sides in one invocation ($kept)"
else
  echo "timing: both sides alternately, run by run (hyperfine not used)"
fi
echo "each figure: ours / baseline = ratio (wall clock median; processor time mean user + system)"
started=$(date +%s)

for count in "${counts[@]}"; do
  count_started=$(date +%s)
  source_ws="$work/ws-$count"
  if [ ! -d "$source_ws" ]; then
    echo "generating $source_ws"
    "$generator" "$source_ws" "$count" > /dev/null
  fi
  # Every figure is taken on a copy in the scratch folder: some add, change
  # and remove files, and the kept workspace must stay as it was.
  workspace="$scratch/ws-$count"
  if [ "$source_ws" != "$workspace" ]; then
    rm -rf "$workspace"
    cp -a "$source_ws" "$workspace"
  fi
  files=$(find "$workspace" -name '*.md' | wc -l)
  bytes=$(find "$workspace" -name '*.md' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  # Large workspaces get fewer runs where a run takes seconds (the slow
  # figures, peak memory, the MCP tools) and fewer warm-up runs: every
  # command has run once before its figure, and the files are in the page
  # cache by then.
  few=$((runs < 3 ? runs : 3))
  if ((count > 20000)); then
    warmup=${WARMUP:-1} slow_warmup=0 slow_runs=${RUNS_SLOW:-$few} mem_runs=1 tool_calls=10 tool_runs=$few
  else
    warmup=${WARMUP:-3} slow_warmup=1 slow_runs=${RUNS_SLOW:-$runs} mem_runs=$few tool_calls=30 tool_runs=$runs
  fi
  ((warmup > 0)) || slow_warmup=0
  data="$scratch/data-$count"
  register "$data" "$workspace"
  export NIMBROOK_CLI_BASE_OVERRIDE="$data"
  parse_cache_dir="$data/cli-cache"
  search_cache="$data/cli-search-cache"
  snapshot_cache="$scratch/snapshot-cache-$count.json"

  # The commands and their baselines.
  walk=$(q find "$workspace" -name '*.md' -printf '%s %T@\n')
  query=$(q "$nimbrook" query --workspace "$workspace" --where "status = done" --format paths)
  query_count=$(q "$nimbrook" query --workspace "$workspace" --where "status = done" --count)
  query_group=$(q "$nimbrook" query --workspace "$workspace" --where "status = done" --group-by tags)
  body=$(q "$nimbrook" query --workspace "$workspace" --body-contains "latency budget" --format paths)
  rg_count=$(q rg -c -F "latency budget" -g '*.md' "$workspace")
  snapshot_warm=$(q "$driver" "$workspace" --cache "$snapshot_cache")
  snapshot_nocache=$(q "$driver" "$workspace")
  drop_parse_cache=$(q rm -rf "$parse_cache_dir")
  drop_snapshot_cache=$(q rm -f "$snapshot_cache")
  cmark_all=$(script "cmark-$count" \
    "find $(q "$workspace") -name '*.md' -print0 | xargs -0 cmark-gfm -e table -e strikethrough -e tasklist --smart")
  # The same query on the run after one note was added or removed (each run
  # follows one change, alternately) against the warm query: the new note is
  # parsed, the others' records are kept.
  added="$workspace/bench-added-note.md"
  toggle_note=$(script "toggle-note-$count" \
    "if [ -e $(q "$added") ]; then rm $(q "$added"); else printf -- '---\nstatus: done\n---\n# Added\nSee [[note-00001]].\n' > $(q "$added"); fi")
  search=$(q "$nimbrook" search "latency budget" --workspace "$workspace" --max-scan-files 10000000 \
    --max-scan-bytes 100000000000 --limit 5)
  drop_search_cache=$(q rm -rf "$search_cache")
  fts="$scratch/fts-$count.db"
  fts_build=$(q sqlite3 "$fts" "CREATE VIRTUAL TABLE docs USING fts5(path, body); INSERT INTO docs SELECT name, readfile(name) FROM fsdir('$workspace') WHERE name LIKE '%.md';")
  fts_query=$(q sqlite3 "$fts" \
    "SELECT path, bm25(docs) FROM docs WHERE docs MATCH 'latency budget' ORDER BY bm25(docs) LIMIT 5;")
  drop_fts=$(q rm -f "$fts")

  # The context read. A 200-line page from the middle of a 5 MiB document, in
  # a workspace of its own, against `sed -n` of the same lines, without the
  # parse cache; the incoming-relation scan of one note over the whole
  # workspace against `rg -l -F` of its name, warm (a second run) and without
  # the cache.
  bigws="$scratch/context-$count"
  mkdir -p "$bigws"
  # cat is cut off once head has its 5 MiB.
  { find "$workspace" -name '*.md' | sort | head -n 2000 | xargs cat 2> /dev/null || true; } | head -c 5242880 | sed '$d' > "$bigws/big.md"
  lines=$(wc -l < "$bigws/big.md")
  from=$((lines / 2)); to=$((from + 199))
  bigdata="$scratch/data-context-$count"
  register "$bigdata" "$bigws"
  sed_page=$(q sed -n "${from},${to}p" "$bigws/big.md")
  page=$(q "$nimbrook" context --workspace "$bigws" big.md \
    --start-line "$from" --lines 200 --relations none --max-chars 100000 --max-input-bytes 8388608 --no-cache)
  target=$(cd "$workspace" && find . -name '*.md' | sort | sed -n '2p' | sed 's|^\./||')
  stem=$(basename "$target" .md)
  # The scan's largest limits: above 20,000 files or 128 MiB it reads part
  # of the workspace (printed beside the figure), rg all of it.
  scan=$(q "$nimbrook" context --workspace "$workspace" "$target" --relations incoming --lines 1 \
    --max-scan-files 20000 --max-scan-bytes 134217728)
  rg_names=$(q rg -l -F "$stem" -g '*.md' "$workspace")

  echo
  from_copy=""
  [ "$source_ws" = "$workspace" ] || from_copy=", a copy of $source_ws"
  echo "== $(thousands "$files") files, $(fmt_bytes "$bytes") of Markdown ($workspace$from_copy)"
  echo "   runs: $runs ($slow_runs of the slow figures), warm-up runs: $warmup ($slow_warmup), peak memory: median of $mem_runs"
  for cores in "${core_settings[@]}"; do
    use_cores "$cores"
    column="$count|$cores"
    columns+=("$column")
    section_started=$(date +%s)
    echo "-- $(thousands "$count") files, $(cores_label "$cores"), load $(cut -d' ' -f1-3 /proc/loadavg)"

    # Warm: the walk is the least a warm command must do (list and stat
    # every file); the plain query, its count and group-by, and the warm
    # snapshot of the library beside it.
    eval "$query" > /dev/null
    eval "$snapshot_warm" > /dev/null
    measure find "" "$walk" query "" "$query" count "" "$query_count" group "" "$query_group" \
      snapshot "" "$snapshot_warm"
    figure warm_query "warm query --where vs find -printf" query find
    figure_cpu warm_query_cpu "the same, processor time (user + system)" query find
    figure warm_count "warm query --count vs find -printf" count find
    figure warm_group "warm query --group-by tags vs the plain query" group query
    figure warm_snapshot "warm snapshot (library) vs find -printf" snapshot find

    measure query "" "$query" changed "$toggle_note" "$query"
    rm -f "$added"
    eval "$query" > /dev/null
    figure changed "query after a note added/removed vs warm query" changed query

    eval "$body" > /dev/null
    if [ "$have_rg" = 1 ]; then
      measure rg "" "$rg_count" body "" "$body"
      figure body "query --body-contains vs rg -c -F" body rg
    else
      measure body "" "$body"
      figure_alone body "query --body-contains vs rg -c -F" body
    fi

    # Passage search against SQLite FTS5 over the same files' bodies: the
    # index is built beforehand and FTS5 checks no freshness; search hashes
    # every file and ranks passages, with its own cache (cold: none).
    if [ "$have_sqlite" = 1 ]; then
      measure -r "$slow_runs" -w "$slow_warmup" fts_build "$drop_fts" "$fts_build" search_cold "$drop_search_cache" "$search"
      figure search_cold "cold search vs FTS5 index build" search_cold fts_build
      [ -f "$fts" ] || eval "$fts_build"
      eval "$search" > /dev/null
      measure fts_query "" "$fts_query" search "" "$search" find "" "$walk"
      figure search_warm "warm search vs FTS5 query (index built)" search fts_query
      figure - "warm search vs find -printf" search find
    else
      measure -r "$slow_runs" -w "$slow_warmup" search_cold "$drop_search_cache" "$search"
      figure_alone search_cold "cold search vs FTS5 index build" search_cold
      eval "$search" > /dev/null
      measure search "" "$search"
      figure_alone search_warm "warm search vs FTS5 query (index built)" search
    fi

    # Cold: the parse a cold command cannot avoid, cmark-gfm over every file,
    # one process at a time; the query and the library's snapshot without
    # their caches (they write them).
    if [ "$have_cmark" = 1 ]; then
      measure -r "$slow_runs" -w "$slow_warmup" cmark "" "$cmark_all" cold "$drop_parse_cache" "$query" \
        snapshot_cold "$drop_snapshot_cache" "$snapshot_warm"
      figure cold_query "cold query vs cmark-gfm, one process at a time" cold cmark
      figure cold_snapshot "cold snapshot (library) vs the same cmark-gfm" snapshot_cold cmark
    else
      measure -r "$slow_runs" -w "$slow_warmup" cold "$drop_parse_cache" "$query" snapshot_cold "$drop_snapshot_cache" "$snapshot_warm"
      figure_alone cold_query "cold query vs cmark-gfm, one process at a time" cold
      figure_alone cold_snapshot "cold snapshot (library) vs the same cmark-gfm" snapshot_cold
    fi

    export NIMBROOK_CLI_BASE_OVERRIDE="$bigdata"
    measure sed "" "$sed_page" page "" "$page"
    export NIMBROOK_CLI_BASE_OVERRIDE="$data"
    figure page "context, 200-line page of 5 MiB vs sed -n" page sed

    scan_read=$(eval "$scan" | grep -o '"bytes_read":[0-9]*' | head -n 1 | cut -d: -f2 || true)
    if [ "$have_rg" = 1 ]; then
      measure rg "" "$rg_names" scan "" "$scan" scan_nocache "" "$scan --no-cache"
      figure scan "context incoming scan (warm) vs rg -l -F" scan rg
      figure scan_nocache "the same scan, --no-cache, vs rg -l -F" scan_nocache rg
      if [ -n "$scan_read" ] && ((scan_read < bytes)); then
        echo "  (the scan stopped at its limits: $(fmt_bytes "$scan_read") read, rg read $(fmt_bytes "$bytes"))"
        CELL[scan|$column]+=" (read $(fmt_bytes "$scan_read"))"
        CELL[scan_nocache|$column]+=" (read $(fmt_bytes "$scan_read"))"
      fi
    else
      measure scan "" "$scan" scan_nocache "" "$scan --no-cache"
      figure_alone scan "context incoming scan (warm) vs rg -l -F" scan
      figure_alone scan_nocache "the same scan, --no-cache, vs rg -l -F" scan_nocache
    fi

    # Peak resident memory against the Markdown bytes.
    figure_mem mem_cold_query "peak memory, cold query" "$(peak_kib "$drop_parse_cache" "$query")"
    figure_mem mem_warm_query "peak memory, warm query" "$(peak_kib "" "$query")"
    rm -f "$snapshot_cache"
    figure_mem mem_cold_snapshot "peak memory, cold snapshot (library)" "$(eval "$snapshot_warm" | awk '{ print $6 }')"
    figure_mem mem_cold_search "peak memory, cold search" "$(peak_kib "$drop_search_cache" "$search")"
    figure_mem mem_warm_search "peak memory, warm search" "$(peak_kib "" "$search")"
    echo "   ($(( $(date +%s) - section_started )) s)"
  done
  use_cores "${core_settings[0]}"
  column=""

  # The figures below are taken once, on the first processor setting.
  if wanted any; then
    echo "-- $(thousands "$count") files, other figures, $(cores_label "${core_settings[0]}"), load $(cut -d' ' -f1-3 /proc/loadavg)"
  fi
  if wanted snapshot; then
    eval "$snapshot_warm" > /dev/null
    measure -r "$slow_runs" -w "$slow_warmup" snapshot "" "$snapshot_warm" snapshot_nocache "" "$snapshot_nocache"
    figure - "snapshot without a cache vs warm snapshot" snapshot_nocache snapshot
    printf '  %-50s %s\n' "parse cache of the snapshot" "$(stat -c %s "$snapshot_cache") bytes"
    figure_mem - "peak memory, warm snapshot (library)" "$(eval "$snapshot_warm" | awk '{ print $6 }')"
  fi

  # An Agent Brief of a saved view of 20 results (notes 10 to 29) against a
  # warm run of that view's results: the brief reads and renders the 20 files.
  if wanted brief; then
    state="$data/workspaces/$(printf '%s' "$workspace" | sha256sum | cut -d' ' -f1)/workspace.json"
    if [ ! -f "$state" ]; then
      mkdir -p "$(dirname "$state")"
      printf '{"schemaVersion": 4, "workspacePath": "%s", "savedViews": []}\n' "$workspace" > "$state"
      "$nimbrook" view create Twenty --workspace "$workspace" --any \
        --where "path contains note-00001" --where "path contains note-00002" > /dev/null
    fi
    measure view "" "$(q "$nimbrook" view results Twenty --workspace "$workspace" --format paths)" \
      brief "" "$(q "$nimbrook" brief --view Twenty --workspace "$workspace")"
    figure - "brief --view, 20 files vs view results (warm)" brief view
  fi

  # Search after one file changed against warm search: the changed file is
  # written anew (a new file in its place) before each run.
  if wanted search; then
    changed_file=$(find "$workspace" -name '*.md' | sort | sed -n 1p)
    cp "$changed_file" "$scratch/changed-original.md"
    touch_one=$(script "touch-one-$count" \
      "cp $(q "$scratch/changed-original.md") $(q "$changed_file.tmp")" \
      "printf '\nOne more line about the latency budget %s.\n' \"\$RANDOM\" >> $(q "$changed_file.tmp")" \
      "mv $(q "$changed_file.tmp") $(q "$changed_file")")
    eval "$search" > /dev/null
    measure search "" "$search" search_one "$touch_one" "$search"
    figure - "search, one file changed vs warm search" search_one search
    cp "$scratch/changed-original.md" "$changed_file.tmp" && mv "$changed_file.tmp" "$changed_file"
  fi

  # Scope capture from a query against the same warm query (paths), and its
  # peak memory at the most entries a capture may inspect.
  if wanted scope; then
    scope=$(q "$nimbrook" scope --workspace "$workspace" --where "status = done" --max-files 5000 \
      --max-scan-files 100000 --max-scan-bytes 536870912 --max-chars 4000000)
    eval "$query" > /dev/null
    measure query "" "$query" scope "" "$scope"
    figure - "scope --where status = done vs warm query" scope query
    figure_cpu - "the same, processor time" scope query
    figure_mem - "scope peak memory" "$(peak_kib "" "$scope")"
  fi

  # Comment threads: companions beside 1,000 of the notes (removed again
  # afterwards); the whole workspace's threads against the warm query, and
  # the query with comment counts against the same query without them.
  if wanted comments; then
    "$here/generate_comments.sh" "$workspace" 1000
    plain=$(q "$nimbrook" query --workspace "$workspace" --where "status = done")
    eval "$plain" > /dev/null
    measure plain "" "$plain" \
      counts "" "$(q "$nimbrook" query --workspace "$workspace" --where "status = done" --include-comments counts)" \
      threads "" "$(q "$nimbrook" comments --workspace "$workspace" "$workspace")" \
      threads_json "" "$(q "$nimbrook" comments --workspace "$workspace" "$workspace" --format json)"
    figure - "query --include-comments counts vs query (table)" counts plain
    figure - "comments of the workspace, table vs query" threads plain
    figure - "comments of the workspace, json vs query" threads_json plain
    find "$workspace" -name '*.comments*.json' -delete
  fi

  # Units of a 32 MiB source against `rg -n '^#'` over it, and a batch of 32
  # ranges over 32 documents against `sed -n` of the same ranges one after
  # another.
  if wanted units; then
    unitsws="$scratch/units-$count"
    mkdir -p "$unitsws"
    # cat is cut off once head has its 32 MiB.
    { find "$workspace" -name '*.md' | sort | xargs cat 2> /dev/null || true; } | head -c 33554432 | sed '$d' > "$unitsws/big.md"
    unitsdata="$scratch/data-units-$count"
    register "$unitsdata" "$unitsws"
    units=$(q "$nimbrook" units --workspace "$unitsws" big.md \
      --max-units 200 --max-chars 1000000)
    export NIMBROOK_CLI_BASE_OVERRIDE="$unitsdata"
    if [ "$have_rg" = 1 ]; then
      measure rg "" "$(q rg -n '^#' "$unitsws/big.md")" units "" "$units"
      figure - "units, 32 MiB source, 200 units vs rg -n '^#'" units rg
      figure_cpu - "the same, processor time" units rg
    else
      measure units "" "$units"
      figure_alone - "units, 32 MiB source, 200 units" units
    fi
    export NIMBROOK_CLI_BASE_OVERRIDE="$data"
    mapfile -t picked < <(cd "$workspace" && find . -name '*.md' | sort | awk 'NR % 300 == 1' | head -n 32 | sed 's|^\./||')
    request="$scratch/batch-$count.json"
    { printf '{"max_chars": 1000000, "ranges": ['
      sep=""
      for file in "${picked[@]}"; do printf '%s{"path": "%s", "start_line": 2, "lines": 20}' "$sep" "$file"; sep=","; done
      printf ']}'; } > "$request"
    sed_lines=()
    for file in "${picked[@]}"; do sed_lines+=("sed -n '2,21p' $(q "$workspace/$file")"); done
    measure sed_each "" "$(script "sed-each-$count" "${sed_lines[@]}")" \
      batch "" "$(q "$nimbrook" context-batch --workspace "$workspace" --request-file "$request")"
    figure - "context-batch, 32 ranges vs sed -n, 32 processes" batch sed_each
    figure_cpu - "the same, processor time" batch sed_each
  fi

  # The graph commands beside the warm query: the report (the whole typed
  # graph), the referrers of one document three levels back (one reverse
  # index, never a rescan per document), a route between the first and the
  # last document, and lint against a small schema (it exits 7 on findings).
  # The first graph command rewrites the parse cache with every document's
  # typed links (a query writes it without them, and reads it faster): warm
  # that cache first, then time the query again on it, beside the others.
  if wanted graph; then
    first=$(cd "$workspace" && find . -name '*.md' | sort | sed -n '1p' | sed 's|^\./||')
    last=$(cd "$workspace" && find . -name '*.md' | sort | tail -n 1 | sed 's|^\./||')
    schema="$scratch/schema-$count.yaml"
    printf 'allowed_tags: [plan, idea, todo, done]\ntag_count:\n  max: 1\nexclude: "archive/**"\n' > "$schema"
    lint=$(q "$nimbrook" lint --workspace "$workspace" --schema "$schema")
    "$nimbrook" graph report --workspace "$workspace" > /dev/null
    rc=0; eval "$lint" > /dev/null || rc=$?
    [ "$rc" = 0 ] || [ "$rc" = 7 ] || echo "lint exited $rc (expected 0 or 7)" >&2
    measure -i query "" "$query" \
      report "" "$(q "$nimbrook" graph report --workspace "$workspace")" \
      refs "" "$(q "$nimbrook" refs "$first" --workspace "$workspace" --depth 3)" \
      path "" "$(q "$nimbrook" path "$first" "$last" --workspace "$workspace" --max-hops 12)" \
      lint "" "$lint"
    figure_alone - "query, cache with typed links (warm)" query
    figure - "graph report vs that query" report query
    figure - "refs --depth 3 vs that query" refs query
    figure - "path first to last vs that query" path query
    figure - "lint vs that query" lint query
  fi

  # The MCP server answering the same question call after call: 50 calls
  # through one server against one `nimbrook query` process (a JSON answer
  # of the same 50 rows), and the server's resident memory after 10 and
  # after 1,000 calls (no growth per call; 200 above 20,000 files).
  if wanted mcp; then
    measure json "" "$(q "$nimbrook" query --workspace "$workspace" --where "status = done" --format json --limit 50)"
    mcp50=$("$mcp_driver" "$nimbrook" "$workspace" 50)
    WALL[call]=$(echo "$mcp50" | awk '{ printf "%.6f", $6 / 1000 }')
    figure - "nimbrook_query call, mean of 50, vs query process" call json
    calls=1000
    ((count <= 20000)) || calls=200
    mcp_memory=$("$mcp_driver" "$nimbrook" "$workspace" "$calls" 10 "$calls" 2>> "$log")
    rss10=$(echo "$mcp_memory" | awk '{ print $10 }')
    rss_last=$(echo "$mcp_memory" | awk '{ print $12 }')
    printf '  %-50s %s\n' "mcp resident memory after 10 / $calls calls" \
      "$(fmt_mem "$rss10") / $(fmt_mem "$rss_last") = $(ratio "$rss_last" "$rss10")x"
    # Each tool against its command as a process (query, view results, search,
    # context, refs, path), on every processor setting.
    if ! "$nimbrook" view results Done --workspace "$workspace" --format paths > /dev/null 2>&1; then
      "$nimbrook" view create Done --workspace "$workspace" --where "status = done" > /dev/null
    fi
    for cores in "${core_settings[@]}"; do
      use_cores "$cores"
      echo "  MCP tools against their commands, $(cores_label "$cores"):"
      BUILD_DIR=$build "$repo/bench/mcp_tools.sh" "$workspace" "$tool_calls" "$tool_runs" | sed 's/^/    /'
    done
    use_cores "${core_settings[0]}"
  fi
  echo "-- $(thousands "$count") files: $(( $(date +%s) - count_started )) s"
done
unset NIMBROOK_CLI_BASE_OVERRIDE

# The summary: one row per figure, one column per workspace size and
# processor setting, ready for bench/README.md.
echo
echo "## Summary (ours / baseline = ratio; wall clock medians of $runs runs, processor time means)"
echo
header="| figure |"
rule="|---|"
for column in "${columns[@]}"; do
  header+=" $(thousands "${column%%|*}") files, $(cores_label "${column#*|}" | sed 's/ (.*//') |"
  rule+="---|"
done
echo "$header"
echo "$rule"
for key in "${rows[@]}"; do
  line="| ${ROW_LABEL[$key]} |"
  for column in "${columns[@]}"; do line+=" ${CELL[$key|$column]:-} |"; done
  echo "$line"
done
line="| load average (1 minute) during the column |"
for column in "${columns[@]}"; do line+=" ${LOAD_MIN[$column]:-?} to ${LOAD_MAX[$column]:-?} |"; done
echo "$line"
echo
echo "total: $(( $(date +%s) - started )) s"
