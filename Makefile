# Thin wrappers; the real work is in scripts/ and CMake.
.PHONY: setup build run test bench fuzz format clean

WERROR := $(if $(CI),-DMONTAVO_WERROR=ON,)

setup:
	@scripts/setup

build: setup
	cmake --preset release $(WERROR) >/dev/null
	cmake --build --preset release

run: build
	build/release/native/montavo

# The fuzz targets are built in their own tree (Clang, only the core they link)
# and each runs briefly on its seeds, so that they keep building and running.
test: setup
	cmake --preset dev $(WERROR) >/dev/null
	cmake --build --preset dev
	cmake --preset fuzz $(WERROR) >/dev/null
	cmake --build --preset fuzz --target fuzzers
	scripts/test
	FUZZ_SECONDS=10 scripts/fuzz

bench: setup
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	scripts/bench

# Each fuzz target runs for FUZZ_SECONDS (60) from its seeds; test runs them for 10.
fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target fuzzers
	scripts/fuzz

format:
	find native -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build frontend/dist
