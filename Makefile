# Entry points: `make run` starts the demo, `make test` runs every test, `make test-repeat`
# runs them several times on a busy machine, `make bench` the benchmarks, `make fuzz` fuzzes,
# `make mutants` runs the connection's mutation check, `make build` only builds, `make clean`
# removes the build folders. All but clean install what is missing first
# (scripts/install-deps.sh).

SAN ?=
JOBS ?= $(shell nproc)
COMPONENTS ?= all
BUILD_TYPE ?= RelWithDebInfo
comma := ,
BUILD_DIR ?= build$(if $(SAN),-$(subst $(comma),-,$(SAN)),)
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
# GUI tests need a display; without one they run under a virtual X server.
XRUN := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1280x1024x24")
CTEST_ARGS ?=

.PHONY: deps configure build test test-tsan-rx test-repeat bench fuzz mutants check-owner run clean

deps:
	@bash scripts/install-deps.sh

# A build with tests also builds the benchmarks (without running them) and, with the tests,
# the fuzz targets' replay programs: a change that breaks either fails `make test`.
configure: deps
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DSAN=$(SAN) -DTKX_COMPONENTS="$(COMPONENTS)" -DTKX_BUILD_TESTS=ON -DTKX_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The end-to-end suite runs after the rest, so that its waits do not share the machine with
# the heaviest tests.
test: build
	cd $(BUILD_DIR) && $(XRUN) ctest --output-on-failure -j $(JOBS) -LE e2e $(CTEST_ARGS)
	cd $(BUILD_DIR) && $(XRUN) ctest --output-on-failure -j $(JOBS) -L e2e $(CTEST_ARGS)
ifeq ($(SAN),)
	$(MAKE) --no-print-directory test-tsan-rx
endif

# The reactive library is the core every thread goes through: its tests also
# run under ThreadSanitizer on each `make test`.
test-tsan-rx: deps
	cmake -S . -B build-tsan-rx $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSAN=thread -DTKX_COMPONENTS="rx" -DTKX_BUILD_TESTS=ON
	cmake --build build-tsan-rx -j $(JOBS)
	cd build-tsan-rx && $(XRUN) ctest --output-on-failure -j $(JOBS) -L rx

# The suite, or the areas LABELS names ("vpn e2e"), REPEAT times beside three spinning processes
# per core, with how many rounds each label passed (scripts/repeat-tests.sh); REPEAT_EXCLUDE is a
# regular expression of tests to leave out.
REPEAT ?= 5
LABELS ?=
REPEAT_EXCLUDE ?=
test-repeat: build
	bash scripts/repeat-tests.sh -n $(REPEAT) -b $(BUILD_DIR) -j $(JOBS) $(if $(REPEAT_EXCLUDE),-E '$(REPEAT_EXCLUDE)',) $(LABELS)

# The connection owner's exhaustive checker to a deeper bound than `make test` explores
# (DEPTH=+N: each start N events deeper than `make test`, DEPTH=N: N events from every start; the
# checker test prints the worlds explored and the time).
DEPTH ?= +1
check-owner: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vpn_connection_checker_test
	cd $(BUILD_DIR) && TKX_CHECKER_DEPTH=$(DEPTH) ./tests/vpn/vpn_connection_checker_test

bench: deps
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DTKX_COMPONENTS="$(COMPONENTS)" -DTKX_BUILD_TESTS=ON -DTKX_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@bash scripts/run-benchmarks.sh build-bench

# Fuzzing (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer): every
# target of fuzz/ for FUZZ_SECONDS, FUZZ_JOBS at a time; FUZZ_TARGETS names some only.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
FUZZ_TARGETS ?=
fuzz: deps
	cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSAN=address,undefined -DTKX_FUZZ=ON \
	  -DTKX_COMPONENTS="$(COMPONENTS)" -DTKX_BUILD_TESTS=ON
	cmake --build build-fuzz --target tkx_fuzz_all -j $(JOBS)
	bash scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# The mutation check of the connection (not part of `make test`; see scripts/mutants.py): each
# fault of its table put back in turn, in a copy of the tree built apart (build-mutants), against
# every test that should catch it (each test's catches in the table). MUTANTS names some only;
# EXPLORER_SECONDS is the explorer's random part; MUTANTS_ARGS passes options on (--only-tests,
# --owner, --stop-at-first).
MUTANTS ?=
EXPLORER_SECONDS ?= 45
MUTANTS_ARGS ?=
mutants: deps
	$(XRUN) python3 scripts/mutants.py --jobs $(JOBS) --explorer-seconds $(EXPLORER_SECONDS) $(MUTANTS_ARGS) $(MUTANTS)

# The demo: the programs and simulators, then scripts/run-demo.sh (see the README).
RUN_TARGETS := TalvexVPN tkxfb tkxrestarter tkxkillswitch tkxdnsleak tkx_logo tkx_country_lists tkxd-sim \
	tkx_websim_main tkxfb-sim tkx-screenshot
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	@bash scripts/run-demo.sh $(BUILD_DIR)

clean:
	rm -rf build build-*
