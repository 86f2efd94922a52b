# The two commands of the README: `make demo` and `make test`. Each installs what is missing,
# configures, builds what it needs and runs. `make package` builds the Debian package.
.PHONY: all deps configure build image test test-asan test-tsan test-clang check-macos demo package \
  bench bench-fleet soak format format-check clean

# A pipeline fails when any of its commands fails (the desktop run below is filtered).
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default

# ctest shows a passing test's output only when verbose, so the desktop suite (one CTest test)
# runs on its own, verbosely, to show its line per test group as it goes; ctest's own verbose
# chatter is dropped. Both runs always happen, and either failing fails the target.
define run_tests
	@status=0; \
	ctest --preset $(1) --exclude-regex '^desktop$$' || status=$$?; \
	ctest --preset $(1) --tests-regex '^desktop$$' --verbose 2>&1 | \
	  sed -u -E -e '/^(UpdateCTestConfiguration|Constructing a list|Done constructing|Updating test list|Added [0-9]+ tests|Checking test dependency|test [0-9]+$$)/d' \
	    -e '/^[0-9]+: (Working Directory|Test timeout computed)/d' -e 's/^[0-9]+: //' || status=$$?; \
	exit $$status
endef

test: build
	$(call run_tests,default)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	$(call run_tests,asan)

# The tests that need no desktop under ThreadSanitizer: the layer's helper threads, semaphores
# and background tasks, the simulated desktop's work on real threads, and the built agent.
test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan
	@ctest --preset tsan

# Built with clang 19, warnings as errors; the unit suites only (the desktop suite and the MCP
# client's session are the same code as under g++, and they take most of `make test`'s time).
test-clang: deps
	@cmake --preset clang >/dev/null
	@cmake --build --preset clang
	@ctest --preset clang --exclude-regex '^(desktop|mcp\.client(-install)?)$$'

# Every file of the Apple build compiled, syntax only, against the SDK that MACOS_SDK names
# (docs/macos.md); without MACOS_SDK it says so and does nothing.
check-macos: deps
	@scripts/check-macos

# Only the agent: the demo needs neither the tests nor the benchmarks.
demo: configure
	@cmake --build --preset default --target QuillfenDriverAgent
	@scripts/demo build/default/src/QuillfenDriverAgent/QuillfenDriverAgent

# The seat image, localhost/quillfen-seat:latest (deploy/Containerfile; docs/deploying.md).
image: configure
	@cmake --build --preset default --target QuillfenDriverAgent
	@scripts/seat-image build/default

package: configure
	@cmake --build --preset default --target QuillfenDriverAgent
	@cpack --preset default

bench:
	@scripts/install-deps --bench
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/run-benchmarks build/release

# Seats side by side, a closed loop of requests on each (bench/fleet/fleet-bench;
# docs/deploying.md): containers of the seat image, or the helper's desktops where no container
# engine can run.
bench-fleet: configure
	@cmake --build --preset default --target QuillfenDriverAgent
	@if setup=$$(scripts/container-setup); then \
	  eval "$$setup" && scripts/seat-image build/default >/dev/null && bench/fleet/fleet-bench; \
	else \
	  echo "bench-fleet: no container engine here: the helper's desktops side by side"; \
	  FLEET_AGENT=$$PWD/build/default/src/QuillfenDriverAgent/QuillfenDriverAgent bench/fleet/fleet-bench; \
	fi

# A seat's long life (bench/soak): QF_SOAK_REQUESTS requests (default 3000), each an agent
# process of its own, against gtk3-widget-factory in the private desktop; the application's and
# the agent's memory, descriptors and bus connections at the start and at the end.
soak: configure
	@cmake --build --preset default --target QuillfenDriverAgent
	@bench/soak build/default/src/QuillfenDriverAgent/QuillfenDriverAgent

format:
	@clang-format -i $$(git ls-files '*.h' '*.cpp' '*.mm')

# Changes nothing: lists the files that `make format` would change, and fails if there are any.
format-check: deps
	@scripts/format-check

clean:
	rm -rf build
