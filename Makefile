# Front door: every target installs what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_ARGS = -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake

.PHONY: all bootstrap build build-asan test asan check-long memcheck demo bench fuzz clean windows test-windows

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/release/build.ninja: | bootstrap
	cmake -S . -B $(BUILD)/release $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD)/asan/build.ninja: | bootstrap
	cmake -S . -B $(BUILD)/asan $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Debug -DWQZ_SANITIZE=ON

build: bootstrap $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS)

build-asan: bootstrap $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j $(JOBS)

test: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory asan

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

$(BUILD)/windows/build.ninja:
	cmake -S . -B $(BUILD)/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i686-w64-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWQZ_DEPS_PREFIX=$(abspath $(WINDOWS_DEPS))/prefix \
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
