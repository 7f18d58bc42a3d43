# Front door: every target installs what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_ARGS = -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake

.PHONY: all bootstrap build build-asan test asan check-long memcheck demo bench fuzz clean windows test-windows

all: build

# What scripts/bootstrap installs beyond the base: make test builds and tests the Windows DLL too.
BOOTSTRAP_FOR =
test: BOOTSTRAP_FOR = windows
bootstrap:
	@scripts/bootstrap $(BOOTSTRAP_FOR)

# Debug information as line tables only (-g1): backtraces, sanitizer and valgrind reports keep
# their files and lines, and the compiler no longer spends a third of its time on the rest. The
# tests' own code is built lightly optimised (-Og) in the release build and unoptimised in the
# sanitizer build; the product keeps the build's optimisation, -O1 under the sanitizers (their
# findings stay, and instrumented code builds and runs faster than at -O0).
$(BUILD)/release/build.ninja: | bootstrap
	cmake -S . -B $(BUILD)/release $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
	  -DWQZ_TEST_COMPILE_OPTIONS=-Og

$(BUILD)/asan/build.ninja: | bootstrap
	cmake -S . -B $(BUILD)/asan $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Debug -DWQZ_SANITIZE=ON \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DWQZ_TEST_COMPILE_OPTIONS=-O0

build: bootstrap $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS)

build-asan: bootstrap $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j $(JOBS)

# The Linux build plainly and under the sanitizers, then the Windows DLL under wine.
test: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory asan
	$(MAKE) --no-print-directory test-windows

asan: build-asan
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The random run of the reliability tests at length; RANDOM_CALLS calls from RANDOM_SEED (0: a new one).
RANDOM_CALLS ?= 1000000
RANDOM_SEED ?= 0
check-long: build
	WQZ_RANDOM_CALLS=$(RANDOM_CALLS) $(BUILD)/release/bin/reliability_tests --gtest_filter='RandomRun.*' \
	  --gtest_random_seed=$(RANDOM_SEED)

# Valgrind over the programs that drive the plug-in through the stand-in host, examples included.
memcheck: build
	@scripts/bootstrap memcheck
	scripts/memcheck $(BUILD)/release

bench: build
	@scripts/bootstrap bench
	scripts/run-benchmarks $(BUILD)/release/bin

fuzz: bootstrap
	@scripts/bootstrap fuzz
	@if [ -x fuzz/run ]; then fuzz/run; else echo "no fuzz targets yet"; fi

# The example tour: the images in examples/images through every member of the class, into out/.
demo: build
	$(BUILD)/release/bin/studio run examples/tour.rbs examples/images out

# The real target: the DLL, the engine and the studio for 32-bit Windows, tested under wine.
WINDOWS_DEPS = $(BUILD)/windows-deps

# Optimised as the Linux build is, without its debug information: it would be most of every
# statically linked program, and writing it most of what building them on 2 cores costs.
$(BUILD)/windows/build.ninja:
	cmake -S . -B $(BUILD)/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i686-w64-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DWQZ_TEST_COMPILE_OPTIONS=-Og \
	  -DWQZ_DEPS_PREFIX=$(abspath $(WINDOWS_DEPS))/prefix \
	  -DGTest_DIR=$(abspath $(WINDOWS_DEPS))/prefix/lib/cmake/GTest

windows:
	@scripts/bootstrap windows
	JOBS=$(JOBS) scripts/build-deps windows $(WINDOWS_DEPS)
	$(MAKE) --no-print-directory $(BUILD)/windows/build.ninja
	cmake --build $(BUILD)/windows -j $(JOBS)
	scripts/check-dll $(BUILD)/windows/bin/libWQZGWorld.Win32.dll

# The example programs are driven and checked by the Linux build's driver.
test-windows: windows bootstrap $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target examples_tests
	JOBS=$(JOBS) scripts/test-windows $(BUILD)/windows $(BUILD)/release

clean:
	rm -rf $(BUILD)
