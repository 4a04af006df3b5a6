# Thin wrapper around CMake.
#   make          release build of the engine (build/quivra)
#   make run      build and start the engine
#   make test     release build, then every unit and end-to-end test
#   make sanitize unit tests built with AddressSanitizer + UBSan
#   make tsan     the multi-threaded end-to-end tests built with ThreadSanitizer
#   make fuzz     the command-loop fuzzer on the sanitizer build, a few seeds
#   make bench    Google Benchmark programs (tools/)
#   make tools    the training programs (datagen, trainer, nnue_check, net_gain,
#                 net_average)
#   make web      the browser page with the engine in WebAssembly (build-web/dist)
#   make serve-web  build it, then serve it on http://127.0.0.1:8080/
#   make web-test the WebAssembly build's tests: network kernels, bench node
#                 totals against build/quivra, the page in headless Chromium
#                 (make test runs them when Emscripten and Chromium are installed)
#   make pgo      profile-guided, link-time optimised engine for this machine
#                 (build-pgo/quivra), trained on the benchmark
#   make release  one optimised engine per instruction set, named by it, in release/
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARCH ?= native

# The tests that drive several search threads through the protocol.
TSAN_TESTS ?= ^(EngineThreads|EngineSearch\.(InfiniteAndPonder|GoDuringASearch|OptionChangesDuringASearch|HashAndThreadChanges|MultiPv)|EngineResources\.DebugLog)
FUZZ_SEEDS ?= 1 2 3

.PHONY: all build run test sanitize tsan fuzz bench tools pgo release release-one clean web serve-web web-test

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
	cmake --build build -j $(JOBS) --target datagen trainer nnue_check net_gain net_average

test:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH=$(ARCH) -DQUIVRA_REQUIRE_TESTS=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory web-test JOBS=$(JOBS)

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

# The page: two Emscripten builds of the engine (one thread for every
# browser; pthreads for cross-origin isolated pages), bundled with the page's
# scripts and the network file into $(WEB_BUILD)/dist. Debian's emcc looks
# for its JavaScript optimiser's parser among Debian's node modules.
WEB_BUILD ?= build-web
WEB_PORT ?= 8080
CHROMIUM ?= $(shell command -v chromium || command -v chromium-browser)
EMSDK_ENV = NODE_PATH=$${NODE_PATH:+$$NODE_PATH:}/usr/share/nodejs
WEB_CMAKE = -DCMAKE_BUILD_TYPE=Release -DQUIVRA_ARCH= -DQUIVRA_NET= -DQUIVRA_TESTS=OFF

web: web/node_modules/.package-lock.json
	$(EMSDK_ENV) emcmake cmake -S . -B $(WEB_BUILD)/st $(WEB_CMAKE) -DQUIVRA_WEB_THREADS=OFF
	$(EMSDK_ENV) cmake --build $(WEB_BUILD)/st -j $(JOBS)
	$(EMSDK_ENV) emcmake cmake -S . -B $(WEB_BUILD)/mt $(WEB_CMAKE) -DQUIVRA_WEB_THREADS=ON
	$(EMSDK_ENV) cmake --build $(WEB_BUILD)/mt -j $(JOBS) --target quivra
	node web/build.mjs $(WEB_BUILD)/dist $(WEB_BUILD) networks/default.nnue

web/node_modules/.package-lock.json: web/package.json web/package-lock.json
	cd web && npm ci --no-audit --no-fund

serve-web: web
	python3 web/serve.py --dir $(WEB_BUILD)/dist --port $(WEB_PORT)

web-test:
	@if ! command -v emcc >/dev/null || [ -z "$(CHROMIUM)" ]; then \
	  echo "Browser tests SKIPPED: they need Emscripten (emcc) and Chromium (Debian: apt-get install emscripten chromium)"; \
	else \
	  $(MAKE) --no-print-directory web JOBS=$(JOBS) && \
	  node $(WEB_BUILD)/st/web/web_simd_tests.js && \
	  cd web && CHROMIUM="$(CHROMIUM)" QUIVRA_WEB_BUILD=$(CURDIR)/$(WEB_BUILD) QUIVRA_WEB_DIST=$(CURDIR)/$(WEB_BUILD)/dist \
	    QUIVRA_WEB_ARTIFACTS=$(CURDIR)/$(WEB_BUILD)/test-artifacts node --test tests/; \
	fi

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
	for entry in $(RELEASE_X86); do \
	  name=$$(echo $$entry | cut -d: -f1); march=$$(echo $$entry | cut -d: -f2); \
	  flags=$$(echo $$entry | cut -d: -f3); cpu=$$(echo $$entry | cut -d: -f4); \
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
	rm -rf build build-sanitize build-tsan build-pgo build-release-* release $(WEB_BUILD)
