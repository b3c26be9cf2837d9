# Thin front over CMake presets. Every target does its own set-up on a fresh machine.
.PHONY: all bootstrap build test check clang run clean

PRESET ?= default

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

run: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target uhf
	@./build/default/tools/uhf/uhf -d sim inventory

clean:
	rm -rf build
