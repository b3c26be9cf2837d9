# Thin front over CMake presets. Every target does its own set-up on a fresh machine.
.PHONY: all bootstrap build test check clang tsan run package fuzz sanitize bench clean

PRESET ?= default
# Seconds per fuzz target for `make fuzz`.
SECONDS ?= 60

all: build

bootstrap:
	@./scripts/bootstrap

build: bootstrap
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

test: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default
	@ctest --preset default

check: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

clang: bootstrap
	@cmake --preset clang >/dev/null
	@cmake --build --preset clang
	@ctest --preset clang

tsan: bootstrap
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan
	@ctest --preset tsan

run: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target uhf
	@./build/default/tools/uhf/uhf -d sim inventory

package: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default
	@cd build/default && cpack -G DEB

fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@./scripts/run-fuzzers build/fuzz $(SECONDS)

# One clang ASan + UBSan build for both the suite and a run of every fuzz target (CI).
sanitize: bootstrap
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize
	@ctest --preset sanitize
	@./scripts/run-fuzzers build/sanitize $(SECONDS)

bench: bootstrap
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench
	@./scripts/run-benchmarks build/bench

clean:
	rm -rf build
