# Front door of the project: every target configures and builds what it needs.
#   make test        Release build, every test through ctest
#   make demo        the main job end to end in a temporary directory
#   make sanitize    the tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   make tsan        the threaded tests under ThreadSanitizer
#   make test-arm32  cross build for 32-bit ARM, the tests under qemu-arm
#   make bench       the benchmarks
#   make bench-arm32 instruction counts on 32-bit ARM under qemu (digests, BN_ModExp, signed unpack)
#   make ct-check    signing and key generation under valgrind, secrets watched
#   make fuzz        each libFuzzer harness for FUZZ_SECONDS (default 60)
#   make install     install into PREFIX (default /usr/local)

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
GEN      := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE    ?= cmake
CTEST    ?= ctest
PREFIX   ?= /usr/local
FUZZ_SECONDS ?= 60
CTEST_FLAGS := --output-on-failure -j $(JOBS)

.PHONY: all build test demo sanitize tsan test-arm32 arm32-build arm32-deps bench bench-arm32 ct-check fuzz fuzz-deps install clean

all: build

build:
	@$(CMAKE) -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(CMAKE) --build build/release -j $(JOBS)

test: build
	cd build/release && $(CTEST) $(CTEST_FLAGS)

demo: build
	@sh tools/demo.sh build/release/tools/uipack

sanitize:
	@$(CMAKE) -S . -B build/asan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DUIPACK_SANITIZE=address,undefined >/dev/null
	@$(CMAKE) --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(CTEST) $(CTEST_FLAGS) -LE long

tsan:
	@$(CMAKE) -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DUIPACK_SANITIZE=thread >/dev/null
	@$(CMAKE) --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST) $(CTEST_FLAGS) -L threads

ARM32_PACKAGES := g++-arm-linux-gnueabihf qemu-user zlib1g-dev:armhf libgtest-dev:armhf libgmp-dev:armhf

arm32-deps:
	@if ! command -v arm-linux-gnueabihf-g++ >/dev/null 2>&1 || ! command -v qemu-arm >/dev/null 2>&1 \
	   || [ ! -e /usr/lib/arm-linux-gnueabihf/libz.so ] || [ ! -e /usr/lib/arm-linux-gnueabihf/libgtest.a ] \
	   || [ ! -e /usr/lib/arm-linux-gnueabihf/libgmp.so ]; then \
	  echo "installing the ARM32 cross toolchain and qemu-user"; \
	  dpkg --add-architecture armhf && apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(ARM32_PACKAGES) >/dev/null; \
	fi

arm32-build: arm32-deps
	@$(CMAKE) -S . -B build/arm32 $(GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-linux-gnueabihf.cmake >/dev/null
	@$(CMAKE) --build build/arm32 -j $(JOBS)

test-arm32: arm32-build
	cd build/arm32 && $(CTEST) $(CTEST_FLAGS) -LE long

# Counts against OpenSSL's and librhash's armhf builds, installed when missing.
bench-arm32: arm32-build
	@if [ ! -e /usr/lib/arm-linux-gnueabihf/libcrypto.so ] || [ ! -e /usr/lib/arm-linux-gnueabihf/librhash.so ]; then \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libssl-dev:armhf librhash-dev:armhf >/dev/null; \
	fi
	@sh bench/arm32/count.sh build/arm32
	@sh bench/arm32/modexp_count.sh build/arm32
	@sh bench/arm32/unpack_count.sh build/arm32

bench:
	@$(CMAKE) -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DUIPACK_BENCH=ON \
	  -DUIPACK_TESTS=OFF >/dev/null
	@$(CMAKE) --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b" || exit 1; done

ct-check:
	@$(CMAKE) -S . -B build/ctcheck $(GEN) -DCMAKE_BUILD_TYPE=Release -DUIPACK_CT_CHECK=ON \
	  -DUIPACK_TOOLS=OFF >/dev/null
	@$(CMAKE) --build build/ctcheck -j $(JOBS) --target kcdsa_ct_check
	cd build/ctcheck && $(CTEST) $(CTEST_FLAGS) -L ct

fuzz-deps:
	@if [ ! -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null; \
	fi

fuzz: fuzz-deps
	@CC=clang CXX=clang++ $(CMAKE) -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DUIPACK_FUZZ=ON -DUIPACK_TESTS=OFF -DUIPACK_TOOLS=OFF >/dev/null
	@$(CMAKE) --build build/fuzz -j $(JOBS)
	@sh fuzz/run.sh build/fuzz/fuzz $(FUZZ_SECONDS)

install: build
	$(CMAKE) --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
