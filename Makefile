# Entry points of the README. SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into a build folder of its own.
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DINKWASHED_SANITIZE=ON
else ifeq ($(TSAN),1)
BUILD ?= build-tsan
CMAKE_FLAGS += -DINKWASHED_TSAN=ON
else
BUILD ?= build
endif

.PHONY: deps configure build test demo bench bench-md5 bench-ffv1 bench-ffmpeg clean

deps:
	@tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DINKWASHED_BENCH=$(if $(BENCH),ON,OFF) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

demo: build
	@tools/demo.sh $(BUILD)

bench:
	$(MAKE) build BENCH=1 BUILD=build-bench CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release"

bench-md5: bench
	build-bench/bench/md5_lanes

bench-ffv1: bench
	build-bench/bench/ffv1_decode

bench-ffmpeg: bench
	build-bench/bench/ffmpeg_decode

clean:
	rm -rf build build-sanitize build-tsan build-bench
