# The two commands a newcomer needs: `make run` and `make test`. Each installs what it needs first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

PROGRAM    ?= ZelTest

.PHONY: all deps configure build run test bench test-sanitize test-tsan fuzz clean

# CTest in build folder $(1) with arguments $(2). At its end CTest itself says what the run could
# not check and why (the last test is then shown as skipped; see CTestCustom.cmake in the build).
ctest-in = cd $(1) && ctest $(2)

all: build

deps:
	@scripts/install-deps

# The packages are checked and the tree configured once (again when the package list changes);
# after that the build itself notices changed CMake files, so `make run` on a built tree starts at
# once. `make configure` configures again on demand.
$(BUILD)/.deps-checked: scripts/install-deps
	@scripts/install-deps
	@mkdir -p $(BUILD) && touch $@

$(BUILD)/.configured: $(BUILD)/.deps-checked
	@cmake -S . -B $(BUILD) -G Ninja -DZEL_BENCH=ON $(CMAKE_ARGS) >/dev/null
	@touch $@

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DZEL_BENCH=ON $(CMAKE_ARGS) >/dev/null
	@touch $(BUILD)/.configured

build: $(BUILD)/.configured
	@cmake --build $(BUILD) -j $(JOBS)

# `make run PROGRAM=AviTitler` starts another program on the same machine. It builds only what the
# programs need (target `programs`); `make test` builds everything.
run: $(BUILD)/.configured
	@cmake --build $(BUILD) -j $(JOBS) --target programs
	@scripts/run-default $(BUILD) $(PROGRAM)

test: build
	@$(call ctest-in,$(BUILD),--output-on-failure -j $(JOBS) --timeout 600)

bench: $(BUILD)/.configured
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench-bin/*; do [ -x "$$b" ] && echo "== $$b" && "$$b" || true; done

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp && \
	  $(call ctest-in,$(SAN_BUILD),--output-on-failure -j $(JOBS) -LE nosanitize --timeout 1200)

# The tests of the threads that share state across the meter's network source (label `threads`),
# under the thread sanitizer (a build of their own, with only what they need).
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target thread_tests
	@export TSAN_OPTIONS="second_deadlock_stack=1" && \
	  $(call ctest-in,$(TSAN_BUILD),--output-on-failure -j $(JOBS) -L threads --timeout 1200)

# The libFuzzer targets (clang, address and undefined-behaviour checks); each starts from the seeds
# beside it, e.g. build-fuzz/bin/qvd_dispatch_fuzzer build-fuzz/bin/qvd_dispatch_fuzzer_seeds. A short
# timed run of each checks that it leaves nothing behind.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@$(call ctest-in,$(FUZZ_BUILD),--output-on-failure -L fuzz)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
