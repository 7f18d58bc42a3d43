# Front door: every target installs what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_ARGS = -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386.cmake

.PHONY: all bootstrap build build-asan test asan demo bench fuzz clean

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

bench: build
	scripts/run-benchmarks $(BUILD)/release/bin

fuzz: bootstrap
	@if [ -x fuzz/run ]; then fuzz/run; else echo "no fuzz targets yet"; fi

# The example tour: the images in examples/images through every member of the class, into out/.
demo: build
	$(BUILD)/release/bin/studio run examples/tour.rbs examples/images out

clean:
	rm -rf $(BUILD)
