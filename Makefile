# Thin wrapper around CMake.
#   make          release build of the engine (build/quivra)
#   make run      build and start the engine
#   make test     release build, then every unit and end-to-end test
#   make sanitize unit tests built with AddressSanitizer + UBSan
#   make tsan     the multi-threaded end-to-end tests built with ThreadSanitizer
#   make fuzz     the command-loop fuzzer on the sanitizer build, a few seeds
#   make bench    Google Benchmark programs (tools/)
#   make tools    the training programs (datagen, trainer, nnue_check, net_gain)
#   make pgo      profile-guided, link-time optimised engine for this machine
#                 (build-pgo/quivra), trained on the benchmark
#   make release  one optimised engine per instruction set, named by it, in release/
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARCH ?= native

# The tests that drive several search threads through the protocol.
TSAN_TESTS ?= ^(EngineThreads|EngineSearch\.(InfiniteAndPonder|GoDuringASearch|OptionChangesDuringASearch|HashAndThreadChanges|MultiPv)|EngineResources\.DebugLog)
FUZZ_SEEDS ?= 1 2 3

.PHONY: all build run test sanitize tsan fuzz bench tools pgo release release-one clean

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

# An optimised build in directory $(1) with the CMake settings $(2): link-time
# optimisation always; when $(3) is "yes" (this machine runs the binary) it is
# first built to record a profile, trained on the benchmark with each
# evaluation, then rebuilt with the profile. Both steps share the directory,
# where the compiler finds the profile beside each object.
define optimised_build
	rm -rf $(1)
	if [ "$(3)" = yes ]; then \
	  cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=Release -DQUIVRA_TESTS=OFF -DQUIVRA_LTO=ON $(2) -DQUIVRA_PGO=generate -DQUIVRA_PGO_DIR=$(CURDIR)/$(1)/profile && \
	  cmake --build $(1) -j $(JOBS) --target quivra && \
	  ./$(1)/quivra bench > /dev/null 2>&1 && \
	  ./$(1)/quivra bench 16 1 13 true > /dev/null 2>&1 && \
	  if ls $(1)/profile/*.profraw > /dev/null 2>&1; then \
	    llvm-profdata merge -o $(1)/profile/default.profdata $(1)/profile/*.profraw; fi && \
	  cmake -S . -B $(1) -DQUIVRA_PGO=use && \
	  cmake --build $(1) -j $(JOBS) --target quivra; \
	else \
	  cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=Release -DQUIVRA_TESTS=OFF -DQUIVRA_LTO=ON $(2) && \
	  cmake --build $(1) -j $(JOBS) --target quivra; \
	fi
endef

pgo:
	$(call optimised_build,build-pgo,-DQUIVRA_ARCH=$(ARCH),yes)

# The instruction sets of the release binaries: name, -march, further flags,
# and the CPU flag that must be present to run it here. The portable x86-64
# binary has SSSE3, so its network code takes the 128-bit vector path.
RELEASE_X86 = x86-64-ssse3:x86-64:-mssse3:ssse3 \
              x86-64-v3:x86-64-v3::avx2 \
              x86-64-avx512vnni:x86-64-v4:-mavx512vnni:avx512_vnni
# An Arm binary is built when a cross compiler is named, e.g.
# make release ARMV8_CXX=aarch64-linux-gnu-g++ (on an Arm machine, natively).
ARMV8_CXX ?=
HOST_MACHINE := $(shell uname -m)

release:
	mkdir -p release
ifneq ($(filter x86_64 amd64,$(HOST_MACHINE)),)
	for spec in $(RELEASE_X86); do \
	  name=$$(echo $$spec | cut -d: -f1); march=$$(echo $$spec | cut -d: -f2); \
	  flags=$$(echo $$spec | cut -d: -f3); cpu=$$(echo $$spec | cut -d: -f4); \
	  if ! echo 'int main(){}' | $${CXX:-c++} -march=$$march $$flags -x c++ -o /dev/null - > /dev/null 2>&1; then \
	    echo "release: the compiler cannot build $$name, left out"; continue; fi; \
	  runs=no; grep -qw $$cpu /proc/cpuinfo 2>/dev/null && runs=yes; \
	  $(MAKE) --no-print-directory release-one NAME=$$name CFG="-DQUIVRA_ARCH=$$march -DQUIVRA_TARGET_FLAGS=$$flags" RUNS=$$runs || exit 1; \
	done
ifneq ($(ARMV8_CXX),)
	$(MAKE) --no-print-directory release-one NAME=armv8-neon RUNS=no \
	  CFG="-DCMAKE_CXX_COMPILER=$(ARMV8_CXX) -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DQUIVRA_ARCH=armv8-a"
endif
else
	$(MAKE) --no-print-directory release-one NAME=armv8-neon RUNS=yes CFG="-DQUIVRA_ARCH=armv8-a"
endif
	ls -l release

release-one:
	$(call optimised_build,build-release-$(NAME),$(CFG),$(RUNS))
	cp build-release-$(NAME)/quivra release/quivra-$(NAME)
	@echo "release/quivra-$(NAME): $$(echo compiler | ./build-release-$(NAME)/quivra 2>/dev/null | grep 'vector path' || echo 'built (not runnable here)')"

clean:
	rm -rf build build-sanitize build-tsan build-pgo build-release-* release
