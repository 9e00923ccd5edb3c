# Entry points of the README. SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into a build folder of its own, TSAN=1 with
# ThreadSanitizer (and the suppressions of tests/tsan.supp).
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DINKWASHED_SANITIZE=ON
else ifeq ($(TSAN),1)
BUILD ?= build-tsan
CMAKE_FLAGS += -DINKWASHED_TSAN=ON
export TSAN_OPTIONS := suppressions=$(CURDIR)/tests/tsan.supp $(TSAN_OPTIONS)
else
BUILD ?= build
endif

# make fuzz builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz; make fuzz-run SECONDS=N fuzzes
# each target N seconds (TARGETS="a b" for some only); make fuzz-replay runs
# every target once over its seeds and reproducers; make fuzz-seeds remakes
# the seed corpus. TARGETS=restore runs the restore fuzzer of tools/ instead:
# SECONDS per sample kind, KINDS="dpx10 avi" for some only, FUZZ_JOBS kinds
# at a time, SEED for the mutants.
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60

.PHONY: deps configure build test demo install bench bench-analysis bench-md5 bench-ffv1 bench-ffmpeg bench-hybrid bench-pack bench-restore fuzz fuzz-run fuzz-replay fuzz-seeds clean

deps:
	@tools/install-deps.sh

# A build folder configured for another source folder (a copy of a built
# checkout) is made afresh before any step uses it: built as it is, it would
# build and install the other tree.
configure: deps
	@tools/fresh-build-folder.sh $(BUILD)
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DINKWASHED_BENCH=$(if $(BENCH),ON,OFF) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

demo: build
	@tools/demo.sh $(BUILD)

# make install puts the executable into $(PREFIX)/bin and its manual page into
# $(PREFIX)/share/man/man1, building them first when missing or out of date.
# A DESTDIR given to make (or in the environment) is put before PREFIX. A
# build folder that is already configured is not configured again, so that
# sudo make install after a build as a user writes next to nothing there.
PREFIX ?= /usr/local
install:
	@tools/fresh-build-folder.sh $(BUILD)
	@[ -f $(BUILD)/CMakeCache.txt ] || $(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target inkwashed inkwashed_man_page
	cmake --install $(BUILD) --prefix "$(PREFIX)"

bench:
	$(MAKE) build BENCH=1 BUILD=build-bench CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release"

# Analysis with --hash of a 200-file 2K DPX sequence against parallel md5sum;
# the sequence (2.5 GB) is written once under build-bench/bench-data.
bench-analysis: bench
	build-bench/bench/analysis 200 3 build-bench/bench-data

bench-md5: bench
	build-bench/bench/md5_lanes

bench-ffv1: bench
	build-bench/bench/ffv1_decode

bench-ffmpeg: bench
	build-bench/bench/ffmpeg_decode

bench-pack: bench
	bench/pack.sh build-bench

bench-hybrid: bench
	build-bench/bench/ffv1_hybrid

bench-restore: bench
	build-bench/bench/restore

fuzz: deps
	@tools/fresh-build-folder.sh $(FUZZ_BUILD)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DINKWASHED_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz-run: fuzz
	TARGETS="$(TARGETS)" KINDS="$(KINDS)" FUZZ_JOBS="$(FUZZ_JOBS)" SEED="$(SEED)" tools/fuzz.sh run $(FUZZ_BUILD) $(SECONDS)

fuzz-replay: fuzz
	TARGETS="$(TARGETS)" KINDS="$(KINDS)" tools/fuzz.sh replay $(FUZZ_BUILD)

fuzz-seeds: configure
	cmake --build $(BUILD) -j $(JOBS) --target fuzz_make_seeds
	$(BUILD)/fuzz/fuzz_make_seeds tests/fuzz/corpus

clean:
	rm -rf build build-sanitize build-tsan build-bench build-fuzz
