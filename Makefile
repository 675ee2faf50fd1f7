# Thin wrappers; the real work is in scripts/ and CMake.
.PHONY: setup build run test bench format clean

WERROR := $(if $(CI),-DMONTAVO_WERROR=ON,)

setup:
	@scripts/setup

build: setup
	cmake --preset release $(WERROR) >/dev/null
	cmake --build --preset release

run: build
	build/release/native/montavo

test: setup
	cmake --preset dev $(WERROR) >/dev/null
	cmake --build --preset dev
	scripts/test

bench: setup
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	scripts/bench

format:
	find native -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build frontend/dist
