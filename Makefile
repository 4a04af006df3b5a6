# Thin wrapper around CMake.
#   make          release build of the engine (build/quivra)
#   make run      build and start the engine
#   make test     release build, then every unit and end-to-end test
#   make sanitize unit tests built with AddressSanitizer + UBSan
#   make bench    Google Benchmark programs (tools/)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARCH ?= native

.PHONY: all build run test sanitize bench clean

all: build

# The engine alone: a compiler, CMake and make are all it needs.
build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH)
	cmake --build build -j $(JOBS) --target quivra

run: build
	./build/quivra

test:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_REQUIRE_TESTS=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIVRA_SANITIZE=ON -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_REQUIRE_TESTS=ON
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && QUIVRA_SANITIZED=1 ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_BENCHMARKS=ON
	cmake --build build -j $(JOBS)

clean:
	rm -rf build build-sanitize
