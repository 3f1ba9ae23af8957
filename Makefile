# Two entry points on a fresh Debian 12 machine (as root, or with sudo):
#   make demo   installs what is missing, builds, runs nimbrook on examples/
#   make test   the same set-up, then builds and runs every test twice: in the
#               Release build, then in a Debug build with the address and
#               undefined-behaviour sanitizers (leak detection on); Node.js and
#               npm for the MCP client test, which installs its pinned SDK
#               into the build folder; then checks the style (format-check,
#               tidy-check)
# and more:
#   make test-sanitize   only the sanitizer pass of `make test`
#   make format          rewrites every C++ file of src/ tests/ bench/ fuzz/
#                        with .clang-format (clang-format 14)
#   make format-check    lists the files `make format` would change; fails if any
#   make tidy-check      the naming rules of .clang-tidy over the headers of
#                        src/ (TIDY_ALL=1: over every translation unit too)
#   make fuzz            builds the fuzz targets with clang and runs them all
#                        for FUZZ_SECONDS (see fuzz/run.sh)
BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= build-asan
FUZZ_SECONDS ?= 600
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
NIMBROOK := $(BUILD_DIR)/src/nimbrook
DEBIAN_PACKAGES := cmake ninja-build g++ pkg-config libcmark-gfm-dev libcmark-gfm-extensions-dev \
  libcli11-dev libsimdjson-dev libicu-dev libssl-dev libtbb-dev libgtest-dev clang-format clang-tidy

.PHONY: deps fuzz-deps configure build demo test test-sanitize format format-check tidy-check fuzz bench clean

# The C++ files the style checks cover; fuzz inputs have no such names.
STYLE_FILES = $(shell find src tests bench fuzz \( -name '*.cpp' -o -name '*.hpp' \) | sort)
# Another clang-format version formats some lines differently: use 14's.
CLANG_FORMAT ?= $(shell command -v clang-format-14 || echo clang-format)

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
	@# Node.js and npm run the MCP client test. A machine may already have them
	@# from elsewhere (Debian's npm would then conflict), so look for the commands.
	@if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then \
	  echo "Installing: nodejs npm"; \
	  SUDO=; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq nodejs npm; \
	fi

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	@sh examples/setup.sh "$(CURDIR)/examples"
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" workspaces
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" context meeting-2024-05-02.md --lines 8 --relations both --format md --no-cache
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" search "roadmap meeting" --presentation compact --format md --limit 2 --no-cache
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" scope --view Research
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" comments . --include-pending --format md
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" graph report --top 3 --no-cache
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" path README.md archive/old-index.md --all --no-cache
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" units meeting-2024-05-02.md --heading-level 1 --max-unit-chars 120
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" context-batch --request-file ../batch-request.json
	NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" $(NIMBROOK) --help
	printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' \
	  | NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" $(NIMBROOK) mcp --workspace "$$(cd examples/workspace && pwd -P)"
	@# The main job: a query with a --where rule, as a table and as JSON, then a saved view's results.
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" query --where "status = active"
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" query --where "status = active" --format json
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" view results "Active work"
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" brief --view "Active work" --goal "Review the active work" --limit 2 --max-chars 1500 --no-cache
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" link projects/roadmap.md --line 3 --format md

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory format-check
	$(MAKE) --no-print-directory tidy-check

# Any sanitizer report fails the test that caused it: undefined behaviour
# aborts (built with -fno-sanitize-recover), and so does a leak at exit.
# Built at -O1 with line tables only (-g1): the sanitized suite builds and
# runs in about half the time of -O0 -g, and its reports keep file and line.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=exitcode=23

test-sanitize: deps
	@[ -f $(SANITIZE_BUILD_DIR)/build.ninja ] || cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DNIMBROOK_SANITIZE=ON -DNIMBROOK_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	cd $(SANITIZE_BUILD_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

format: deps
	@printf '%s\n' $(STYLE_FILES) | xargs -P $(JOBS) -n 32 $(CLANG_FORMAT) -i

# Each batch of files names its own differing files in one short write, so
# that parallel batches never interleave within a line.
format-check: deps
	@differ=$$(printf '%s\n' $(STYLE_FILES) | xargs -P $(JOBS) -n 32 sh -c \
	  '$(CLANG_FORMAT) --dry-run --Werror "$$@" 2>&1 >/dev/null | grep -o "^[^ :]*:[0-9]*:[0-9]*: error: code should be clang-formatted" | cut -d: -f1 | sort -u' sh \
	  | sort -u); \
	if [ -n "$$differ" ]; then \
	  echo "Not formatted as .clang-format says (make format rewrites them):"; echo "$$differ"; exit 1; \
	fi

# The naming rules of .clang-tidy over every header of src/ at once, through
# one translation unit: the names the folders show one another, in seconds.
# TIDY_ALL=1 adds every translation unit of the Release build (helpers and
# locals of the .cpp files, the tests; about 35 minutes of processor time,
# too long for `make test`).
tidy-check: configure
	@mkdir -p $(BUILD_DIR)/tidy
	@find src -name '*.hpp' | sort | sed 's|^src/\(.*\)|#include "\1"|' >$(BUILD_DIR)/tidy/Headers.cpp
	clang-tidy --quiet $(BUILD_DIR)/tidy/Headers.cpp -- -std=c++20 -I$(CURDIR)/src
	@if [ -n "$(TIDY_ALL)" ]; then \
	  echo "clang-tidy over every translation unit ($(BUILD_DIR)/tidy/all.log)"; \
	  run-clang-tidy -p $(BUILD_DIR) -j $(JOBS) -quiet -extra-arg=-Wno-unknown-warning-option \
	    '^$(CURDIR)/(src|tests|bench|fuzz)/' >$(BUILD_DIR)/tidy/all.log 2>&1 \
	    || { grep -E 'error:|warning:' $(BUILD_DIR)/tidy/all.log | sort -u; exit 1; }; \
	fi

fuzz-deps: deps
	@missing=""; for p in clang-14 libclang-rt-14-dev; do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  SUDO=; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

fuzz: fuzz-deps
	fuzz/run.sh $(FUZZ_SECONDS)

bench: build
	bench/run.sh

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) build-fuzz
