#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Records what the built binary prints (standard output, standard error, exit
# status) for a wide set of commands over the sample workspace and a
# generated one, so that a restructuring can be shown to change no byte.
#
#   bench/golden.sh record <dir>     writes one .out, .err and .rc per case
#   bench/golden.sh compare <dir>    records again and diffs against <dir>
#
# Environment: BUILD_DIR (default: build), GOLDEN_WORK (the fixed folder the
# workspaces and data folders live in, so that their paths print the same in
# every run; default /tmp/nimbrook-golden), GOLDEN_COUNT (files of the
# generated workspace; default 10000).
#
# Only what cannot repeat is masked: the snapshot time ("generatedAt"), the
# times a search, a context read or a scope observed its files (and so a
# scope's content id), the creation time of a brief,
# the file identities of project members and read sources (device and inode
# numbers) and
# the identifiers made at random by the writing commands (each UUID becomes
# "UUID-<n>", numbered by first appearance in the run, so equal identifiers
# stay equal).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
nimbrook="$build/src/nimbrook"
generator="$build/bench/nimbrook_bench_generate"
work=${GOLDEN_WORK:-/tmp/nimbrook-golden}
count=${GOLDEN_COUNT:-10000}

[ $# -eq 2 ] || { echo "usage: $0 record|compare <dir>" >&2; exit 2; }
mode=$1
target=$2
case "$mode" in
record) out=$target ;;
compare) out=$(mktemp -d "${TMPDIR:-/tmp}/nimbrook-golden-now.XXXXXX") ;;
*) echo "usage: $0 record|compare <dir>" >&2; exit 2 ;;
esac
for program in "$nimbrook" "$generator"; do
  [ -x "$program" ] || { echo "missing $program: build the project first" >&2; exit 1; }
done

# The sample workspace, copied with its times so rows print the same dates,
# and a fresh data folder (no parse cache, no projects) every run. The copy is
# kept while it matches examples/: its files' identities (device and inode)
# are inside the context cursors, whose lengths decide budget figures.
mkdir -p "$work"
if ! diff -r -q "$repo/examples/workspace" "$work/sample/workspace" > /dev/null 2>&1; then
  rm -rf "$work/sample"
  mkdir -p "$work/sample"
  cp -a "$repo/examples/workspace" "$work/sample/workspace"
fi
find "$work/sample" -mindepth 1 -maxdepth 1 ! -name workspace -exec rm -rf {} +
sh "$repo/examples/setup.sh" "$work/sample" > /dev/null
sample=$(cd "$work/sample/workspace" && pwd -P)
sample_data="$work/sample/data"

# The generated workspace is made once and kept: its files' times print.
generated="$work/generated-$count/workspace"
if [ ! -d "$generated" ]; then
  mkdir -p "$(dirname "$generated")"
  "$generator" "$generated" "$count" > /dev/null
fi
generated=$(cd "$generated" && pwd -P)
generated_data="$work/generated-$count/data"
rm -rf "$generated_data" "$work/generated-$count/projects"
mkdir -p "$generated_data/multi-workspace"
cat > "$generated_data/multi-workspace/workspaces.json" <<JSON
{"schemaVersion": 1, "createdAt": 0, "updatedAt": 0, "workspaces": [{
  "id": "0D3B5C1E-2A4F-4B6D-8E9F-1A2B3C4D5E6F", "displayName": "generated",
  "standardizedPath": "$generated", "bookmark": "",
  "color": {"startHex": "#000000", "endHex": "#FFFFFF", "source": "automatic"},
  "fileCount": 0, "changeBadgeCount": 0, "isBroken": false, "schemaVersion": 1}]}
JSON
empty_data="$work/empty-data"
rm -rf "$empty_data"
mkdir -p "$empty_data"

mkdir -p "$out"
cases=0
# run NAME DIR DATA ARGS...: runs nimbrook in DIR with data folder DATA.
run() {
  local name=$1 dir=$2 data=$3
  shift 3
  local rc=0
  (cd "$dir" && env -i PATH="$PATH" HOME="$work" USER=golden NIMBROOK_CLI_BASE_OVERRIDE="$data" \
    "$nimbrook" "$@" > "$out/$name.out" 2> "$out/$name.err") || rc=$?
  echo "$rc" > "$out/$name.rc"
  cases=$((cases + 1))
}
s() { local name=$1; shift; run "sample-$name" "$sample" "$sample_data" "$@"; }
g() { local name=$1; shift; run "generated-$name" "$generated" "$generated_data" "$@"; }
# The id of the project a JSON answer created last (the first "projectID" of
# its listing that is not yet known).
# The committed organization revision of the sample's projects.
revision() {
  (cd "$sample" && env -i PATH="$PATH" HOME="$work" NIMBROOK_CLI_BASE_OVERRIDE="$sample_data" \
    "$nimbrook" projects list --format json) | grep -o '"organizationRevision" : [0-9]*' | head -1 | awk '{ print $3 }'
}
last_project() { grep -o '"projectID" : "[^"]*"' "$out/$1.out" | tail -1 | sed 's/.*: "\(.*\)"/\1/'; }

formats=(table paths json md)

# Root and help.
s root-help --help
s root-version --version
s root-none
s root-unknown frobnicate
s root-two-commands workspaces views

# workspaces
s workspaces
s workspaces-json workspaces --format json
s workspaces-list workspaces list
s workspaces-bad-verb workspaces remove
run workspaces-none "$work" "$empty_data" workspaces
run workspaces-none-json "$work" "$empty_data" workspaces --format json
run workspaces-outside "$work" "$sample_data" workspaces

# views
for f in "${formats[@]}"; do s "views-$f" views --format "$f"; done
s views-yaml views --format yaml
run views-no-workspace "$work" "$sample_data" views
run views-no-workspace-json "$work" "$sample_data" views --format json

# fields
for f in "${formats[@]}"; do
  s "fields-$f" fields --format "$f"
  s "fields-explain-status-$f" fields --explain status --format "$f"
  g "fields-$f" fields --format "$f"
done
s fields-explain-unknown fields --explain nosuchfield
s fields-explain-unknown-json fields --explain nosuchfield --format json

# query over the sample
for f in "${formats[@]}"; do
  s "query-status-$f" query --where "status = active" --format "$f"
  s "query-tags-any-$f" query --where "tags includes research" --where "status = done" --any --format "$f"
  s "query-fields-$f" query --where "status != archived" --fields title,owner,tags --format "$f"
  s "query-fields-nolinks-$f" query --where "owner = ada" --fields title,status --no-links --format "$f"
  s "query-nolinks-$f" query --where "owner = ada" --no-links --format "$f"
  s "query-body-$f" query --body-contains "cache" --snippet 1 --format "$f"
  s "query-body-regex-$f" query --body-matches "rank(ing)?" --exact --format "$f"
  s "query-group-tags-$f" query --where "status is-not-empty" --group-by tags --format "$f"
  s "query-group-status-limit-$f" query --where "status is-not-empty" --group-by status --limit 2 --format "$f"
  s "query-group-hashtags-$f" query --where "status is-not-empty" --group-by inline-hashtags --format "$f"
  s "query-count-$f" query --where "status is-not-empty" --count --format "$f"
  s "query-sort-priority-$f" query --where "status is-not-empty" --sort priority:asc --format "$f"
  s "query-sort-name-limit-$f" query --where "status is-not-empty" --sort name:asc --limit 3 --format "$f"
  s "query-links-$f" query --where "linked-from includes README.md" --format "$f"
  s "query-linked-from-$f" query --where "linked-from is-not-empty" --format "$f"
  s "query-due-$f" query --where "due before 2024-06-01" --format "$f"
  s "query-empty-$f" query --where "status = nothing-like-this" --format "$f"
  s "query-include-ext-$f" query --body-contains "cache" --include-ext json --format "$f"
  g "query-done-$f" query --where "status = done" --format "$f"
  g "query-done-limit-$f" query --where "status = done" --limit 25 --format "$f"
  g "query-group-$f" query --where "status = done" --group-by tags --format "$f"
  g "query-count-$f" query --where "status = done" --count --format "$f"
  g "query-body-$f" query --body-contains "latency budget" --limit 40 --snippet 0 --format "$f"
  g "query-fields-$f" query --where "priority > 3" --fields status,owner --limit 30 --format "$f"
done
s query-no-cache query --where "status = active" --no-cache --format json
s query-workspace-flag-json query --workspace "$sample" --where "status = active" --format json
run query-workspace-flag-outside "$work" "$sample_data" query --workspace "$sample" --where "status = active"
g query-all-json query --where "status is-not-empty" --format json
g query-all-table query --where "status is-not-empty"

# query refusals and failures
s query-no-rules query
s query-no-rules-json query --format json
s query-any-all query --where "status = active" --any --all
s query-count-fields query --where "status = active" --count --fields title
s query-count-snippet query --body-contains x --count --snippet 1
s query-group-fields query --where "status = active" --group-by tags --fields title
s query-group-snippet query --body-contains x --group-by tags --snippet 1
s query-group-count query --where "status = active" --group-by tags --count
s query-snippet-no-body query --where "status = active" --snippet 1
s query-snippet-negative query --body-contains x --snippet -1
s query-include-ext-where query --where "status = active" --include-ext json
s query-bad-format query --where "status = active" --format yaml
s query-bad-rule query --where "status"
s query-bad-rule-json query --where "status" --format json
s query-bad-operator query --where "status likes x"
s query-unknown-field query --where "statsu = active"
s query-unknown-field-json query --where "statsu = active" --format json
s query-group-unknown query --where "status is-not-empty" --group-by statsu
s query-bad-sort query --where "status is-not-empty" --sort updated:sideways
s query-unknown-sort query --where "status is-not-empty" --sort nosuchfield
s query-bad-regex query --body-matches "("
s query-bad-limit query --where "status is-not-empty" --limit ten
s query-fail-on-empty query --where "status = nothing" --fail-on-empty
s query-fail-on-empty-json query --where "status = nothing" --fail-on-empty --format json
s query-bad-fields query --where "status is-not-empty" --fields nosuchfield
s query-project-bad-uuid query --project not-a-uuid
s query-project-unknown query --project 00000000-0000-4000-8000-000000000000 --format json
s query-project-include-ext query --project 00000000-0000-4000-8000-000000000000 --body-contains x --include-ext json
run query-no-workspace "$work" "$sample_data" query --where "status = active"
run query-no-workspace-json "$work" "$sample_data" query --where "status = active" --format json

# view results
for f in "${formats[@]}"; do
  s "view-results-active-$f" view results "Active work" --format "$f"
  s "view-results-research-$f" view results 9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D --format "$f"
  s "view-results-fields-$f" view results "Active work" --fields title,owner --format "$f"
  s "view-results-body-$f" view results "Research" --body-contains ranking --snippet 1 --format "$f"
  s "view-results-count-$f" view results "Research" --count --format "$f"
  s "view-results-limit-$f" view results "Research" --limit 1 --no-links --format "$f"
done
s view-group view
s view-results-unknown view results "No such view"
s view-results-unknown-json view results "No such view" --format json
s view-results-count-fields view results Research --count --fields title
s view-results-snippet-no-body view results Research --snippet 2
run view-results-no-workspace "$work" "$sample_data" view results Research

# view create and update (they write the state document: run in this order)
s view-create view create "Done notes" --where "status = done" --format json
s view-create-table view create "Planning" --where "tags includes planning" --layout cards --pin --icon "📌"
s view-create-taken view create "Done notes" --where "status = done"
s view-create-taken-json view create "Done notes" --where "status = done" --format json
s view-create-any-all view create "Both" --where "status = done" --any --all
s view-create-bad-layout view create "Bad layout" --where "status = done" --layout grid
s view-create-bad-rule view create "Bad rule" --where "statsu = done"
s view-create-bad-sort view create "Bad sort" --where "status = done" --sort priority
s view-update view update "Done notes" --name "Finished notes" --format json
s view-update-and view update "Finished notes" --and "owner = grace" --sort name:asc
s view-update-where view update Planning --where "tags includes research" --layout rows
s view-update-exclude view update Planning --exclude-folder archive --format json
s view-update-nothing view update Planning
s view-update-unknown view update "No such view" --name x
for f in "${formats[@]}"; do s "views-after-writes-$f" views --format "$f"; done
s view-results-after-update view results "Finished notes" --format json

# projects (they write the project store: run in this order)
for f in "${formats[@]}"; do s "projects-list-empty-$f" projects list --format "$f"; done
s projects-group projects
s projects-create projects create --name "Ranking" --format json
a=$(last_project sample-projects-create)
s projects-create-table projects create --name "Archive | old" --format table
s projects-list-json projects list --format json
b=$(last_project sample-projects-list-json)
s projects-add projects add "$a" projects/search-engine.md projects/roadmap.md README.md --if-revision 2 --format json
s projects-add-missing-revision projects add "$a" people/grace.md
s projects-add-conflict projects add "$a" people/grace.md --if-revision 1 --format json
s projects-add-md projects add "$b" archive/old-index.md --if-revision 3 --format md
s projects-add-reassign projects add "$b" README.md --reassign --if-revision 4 --format table
s projects-add-outside projects add "$b" ../outside.md --if-revision 5
s projects-add-absent projects add "$b" no-such-note.md --if-revision 5 --format json
for f in "${formats[@]}"; do
  s "projects-list-$f" projects list --format "$f"
  s "projects-show-$f" projects show "$a" --format "$f"
done
s projects-show-bad-uuid projects show nope
s projects-show-unknown projects show 00000000-0000-4000-8000-000000000000 --format json
for f in "${formats[@]}"; do
  s "query-project-$f" query --project "$a" --format "$f"
  s "query-project-where-$f" query --project "$a" --where "status = active" --format "$f"
  s "query-project-count-$f" query --project "$a" --where "status is-not-empty" --count --format "$f"
  s "query-project-group-$f" query --project "$a" --where "status is-not-empty" --group-by tags --format "$f"
  s "query-project-body-$f" query --project "$a" --body-contains ranking --format "$f"
done
s query-project-empty-fail query --project "$b" --where "status = active" --fail-on-empty --format json
s projects-rename projects rename "$a" --name "Ranking work" --if-revision "$(revision)" --format json
s projects-remove projects remove "$a" projects/roadmap.md --if-revision "$(revision)" --format md
s projects-reorder-groups projects reorder-groups --project-id "$b" --project-id "$a" --if-revision "$(revision)" --format json
s projects-reorder-groups-bad projects reorder-groups --project-id "$b" --if-revision "$(revision)"
s projects-delete projects delete "$b" --if-revision "$(revision)" --format table
s projects-delete-again projects delete "$b" --if-revision "$(revision)" --format json
s projects-after-writes projects list --format json
mv "$sample/projects/search-engine.md" "$work/sample/search-engine.md.away"
s query-project-partial-json query --project "$a" --format json
s query-project-partial-table query --project "$a"
s projects-show-partial projects show "$a" --format table
mv "$work/sample/search-engine.md.away" "$sample/projects/search-engine.md"
run projects-no-workspace "$work" "$sample_data" projects list --format json

# graph, path, refs and lint
printf 'allowed_tags: [index, research, planning]\nrequired_keys:\n  note: [owner]\n' > "$work/lint-schema.yaml"
printf 'allowed_tags: [index, research, planning, meta, meeting, search, people, archive, ranking, roadmap]\n' > "$work/lint-clean.yaml"
for f in json md; do
  s "graph-export-$f" graph export --format "$f"
  s "graph-export-view-$f" graph export --view Research --format "$f"
  s "graph-export-where-tags-$f" graph export --where "status is-not-empty" --include-tag-edges --format "$f"
  s "graph-report-$f" graph report --top 3 --format "$f"
  s "graph-report-ignore-$f" graph report --ignore-field owner --edge-type "frontmatter*" --format "$f"
  s "path-$f" path README.md archive/old-index.md --all --format "$f"
  s "path-none-$f" path people/grace.md archive/old-index.md --max-hops 1 --format "$f"
  s "path-tags-all-$f" path projects/roadmap.md projects/search-engine.md --edge-types tag --all --format "$f"
  s "path-links-tags-$f" path people/grace.md archive/old-index.md --edge-types wikilink,tag --format "$f"
  s "graph-report-tags-$f" graph report --edge-types wikilink,frontmatter,tag --top 5 --format "$f"
  s "graph-export-tags-only-$f" graph export --include-tag-edges --edge-type tag --format "$f"
  s "graph-export-tags-filtered-$f" graph export --include-tag-edges --edge-type wikilink --format "$f"
done
s graph-default graph
s graph-export-bad-edge graph export --edge-types nosuch
s graph-export-unknown-view graph export --view "No such view" --format json
s path-missing path README.md no-such.md --format json
for f in "${formats[@]}"; do
  s "refs-$f" refs projects/search-engine.md --depth 2 --format "$f"
  s "lint-$f" lint --schema "$work/lint-schema.yaml" --format "$f"
  s "lint-clean-$f" lint --schema "$work/lint-clean.yaml" --format "$f"
  s "comments-$f" comments meeting-2024-05-02.md --include-pending --format "$f"
done
s refs-missing-json refs no-such.md --format json
s refs-bad-depth refs README.md --depth 0
s lint-no-schema-file lint --schema "$work/no-such.yaml" --format json
g graph-report-json graph report --top 5 --format json
g lint-json lint --schema "$work/lint-schema.yaml" --format json

# comments
s comments-folder comments . --format json
s comments-folder-md comments . --include-pending --format md
s comments-pending comments --pending --format json
s comments-open-exact comments meeting-2024-05-02.md --status open --anchor exact,fuzzy --no-links --format json
s comments-external comments meeting-2024-05-02.md --destination external --format json
s comments-none-fail comments people/grace.md --fail-on-empty --format json
s comments-bad-status comments meeting-2024-05-02.md --status later --format json

# context and batch reads
for f in json md; do
  for p in full compact; do
    s "context-$p-$f" context meeting-2024-05-02.md --lines 8 --relations both --format "$f" --presentation "$p"
    s "context-page-$p-$f" context README.md --start-line 3 --lines 2 --relations incoming --relation-limit 1 --format "$f" --presentation "$p"
    s "context-small-$p-$f" context projects/search-engine.md --max-chars 900 --format "$f" --presentation "$p"
    s "context-dates-$p-$f" context people/grace.md --date-field created --date-field due --format "$f" --presentation "$p"
  done
done
s context-too-small context README.md --max-chars 10 --format json
s context-missing context no-such.md --format json
s context-outside context ../outside.md
s context-bad-lines context README.md --lines 0 --format json
s context-batch context-batch --request-file "$repo/examples/batch-request.json"
s context-batch-missing context-batch --request-file "$work/no-such.json"

# units
s units-headings units meeting-2024-05-02.md --heading-level 1 --max-unit-chars 120
s units-level2 units meeting-2024-05-02.md --heading-level 2 --max-units 2 --contains a
s units-records units meeting-2024-05-02.md --segmentation records
s units-small units meeting-2024-05-02.md --max-chars 200
s units-missing units no-such.md
s units-bad-level units README.md --heading-level 9

# search
for f in json md; do
  for p in full compact; do
    s "search-$p-$f" search "roadmap meeting" --presentation "$p" --format "$f"
    s "search-variants-$p-$f" search "ranking" --variant "search engine" --variant "bm25 score" --limit 3 --max-per-file 2 --presentation "$p" --format "$f"
    s "search-folder-$p-$f" search "notes" --folder projects --where "status is-not-empty" --presentation "$p" --format "$f"
    s "search-small-$p-$f" search "roadmap" --max-chars 1500 --presentation "$p" --format "$f"
    s "search-tiny-$p-$f" search "roadmap" --max-chars 200 --presentation "$p" --format "$f"
    g "search-$p-$f" search "latency budget cache" --limit 5 --presentation "$p" --format "$f"
  done
done
s search-no-cache search "roadmap meeting" --no-cache
s search-nothing search "zzzyxq"
s search-punctuation search "?!"
s search-bad-limit search "roadmap" --limit 99
s search-bad-presentation search "roadmap" --presentation brief

# scope
s scope-view scope --view Research
s scope-files scope --files README.md people/grace.md
s scope-where scope --where "status = active" --max-files 2
s scope-small scope --view Research --max-chars 100
s scope-unknown-view scope --view "No such view"
(cd "$sample" && env -i PATH="$PATH" HOME="$work" NIMBROOK_CLI_BASE_OVERRIDE="$sample_data" \
  "$nimbrook" scope --files README.md projects/roadmap.md) > "$work/scope.json" || true
s search-scope-file search "roadmap" --scope-file "$work/scope.json"
s search-scope-file-compact search "roadmap" --scope-file "$work/scope.json" --presentation compact --format md
s context-batch-scope context-batch --request-file "$repo/examples/batch-request.json" --scope-file "$work/scope.json"

# brief
for f in "${formats[@]}"; do
  s "brief-view-$f" brief --view Research --goal "Plan the next step" --format "$f"
done
s brief-query brief --query "status = active" --limit 2
s brief-files brief --files README.md people/grace.md --max-chars 600
s brief-body brief --query "status is-not-empty" --body-contains ranking
s brief-no-source brief
s brief-unknown-view brief --view "No such view"

# Masking: the snapshot time and random identifiers (see the top).
# Byte-exact rewriting (no line feed added or lost), one numbering for the run.
perl -0777 -i -pe '
  BEGIN { our %seen; our $n = 0; }
  s/"generatedAt" : "[^"]*"/"generatedAt" : "<time>"/g;
  s/"fileIdentity" : "[^"]*"/"fileIdentity" : "<file identity>"/g;
  s/("(?:observed_from|observed_to|observed_at)" ?: ?)"[^"]*"/$1"<time>"/g;
  s/("file_identity" ?: ?)"[^"]*"/$1"<file identity>"/g;
  s/("(?:id|selection_id)" ?: ?)"sha256:[0-9a-f]*"/$1"<scope id>"/g;
  s/^(- Created: ).*$/$1<time>/mg;
  s{([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})}{"UUID-" . ($seen{uc $1} //= ++$n)}ge;
' $(ls "$out"/*.out "$out"/*.err | sort)

echo "$cases cases in $out"
if [ "$mode" = compare ]; then
  if diff -r "$target" "$out" > "$out.diff"; then
    echo "no difference from $target"
    rm -rf "$out" "$out.diff"
  else
    echo "differences from $target (full diff in $out.diff):"
    diff -rq "$target" "$out" | head -40
    exit 1
  fi
fi
