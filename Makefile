# Two entry points on a fresh Debian 12 machine (as root, or with sudo):
#   make demo   installs what is missing, builds, runs nimbrook on examples/
#   make test   the same set-up, then builds and runs every test
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
NIMBROOK := $(BUILD_DIR)/src/nimbrook
DEBIAN_PACKAGES := cmake ninja-build g++ pkg-config libcmark-gfm-dev libcmark-gfm-extensions-dev \
  libcli11-dev libsimdjson-dev libicu-dev libssl-dev libtbb-dev libgtest-dev

.PHONY: deps configure build demo test bench clean

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	@sh examples/setup.sh "$(CURDIR)/examples"
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" workspaces
	NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" $(NIMBROOK) --help
	@# The main job: a query with a --where rule, as a table and as JSON, then a saved view's results.
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" query --where "status = active"
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" query --where "status = active" --format json
	cd examples/workspace && NIMBROOK_CLI_BASE_OVERRIDE="$(CURDIR)/examples/data" "$(CURDIR)/$(NIMBROOK)" view results "Active work"

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	bench/run.sh

clean:
	rm -rf $(BUILD_DIR)
