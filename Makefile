# The two commands of the README: `make demo` and `make test`. Each installs what is missing,
# configures, builds and runs.
.PHONY: all deps build test test-asan demo bench format clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

test: build
	@ctest --preset default

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

demo: build
	@scripts/demo build/default/src/QuillfenDriverAgent/QuillfenDriverAgent

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/run-benchmarks build/release

format:
	@clang-format -i $$(git ls-files '*.h' '*.cpp' '*.mm')

clean:
	rm -rf build
