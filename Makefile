# Thin wrapper around CMake.
#   make          release build of the engine (build/quivra)
#   make run      build and start the engine
#   make test     release build, then every unit and end-to-end test
#   make sanitize unit tests built with AddressSanitizer + UBSan
#   make tsan     the multi-threaded end-to-end tests built with ThreadSanitizer
#   make fuzz     the command-loop fuzzer on the sanitizer build, a few seeds
#   make bench    Google Benchmark programs (tools/)
#   make tools    the training programs (datagen, trainer, nnue_check, net_gain)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARCH ?= native

# The tests that drive several search threads through the protocol.
TSAN_TESTS ?= ^(EngineThreads|EngineSearch\.(InfiniteAndPonder|GoDuringASearch|OptionChangesDuringASearch|HashAndThreadChanges|MultiPv)|EngineResources\.DebugLog)
FUZZ_SEEDS ?= 1 2 3

.PHONY: all build run test sanitize tsan fuzz bench tools clean

all: build

# The engine alone: a compiler, CMake and make are all it needs.
build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH)
	cmake --build build -j $(JOBS) --target quivra

run: build
	./build/quivra

# The training pipeline's programs, on the same release build as the engine.
tools:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH)
	cmake --build build -j $(JOBS) --target datagen trainer nnue_check net_gain

test:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_REQUIRE_TESTS=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIVRA_SANITIZE=ON -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_REQUIRE_TESTS=ON
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && QUIVRA_SANITIZED=1 ASAN_OPTIONS=allocator_may_return_null=1 ctest --output-on-failure -j $(JOBS)

# Races are fatal; the only ones allowed are those of the lock-free
# transposition table, listed in tests/tsan.supp.
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIVRA_TSAN=ON -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_REQUIRE_TESTS=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && QUIVRA_SANITIZED=1 TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1 exitcode=66" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

fuzz:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIVRA_SANITIZE=ON -DQUIVRA_ARCH=$(ARCH)
	cmake --build build-sanitize -j $(JOBS) --target quivra
	for seed in $(FUZZ_SEEDS); do python3 tools/fuzz_uci.py $$seed build-sanitize/quivra || exit 1; done

bench:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_BENCHMARKS=ON
	cmake --build build -j $(JOBS)

clean:
	rm -rf build build-sanitize build-tsan
