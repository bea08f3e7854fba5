# Quillo: `make run` builds and starts the app, `make test` builds and runs every test.
# Both install what is missing first (scripts/setup).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# The parsers of outside input with a fuzz target of their own (fuzz/<name>_fuzz.cpp), and
# how long make test runs each one.
FUZZ_TARGETS := strict_json host_lines pi_lines model_catalog orvane_answers publishing_answers \
  signin_callback uri page_record design_package search_query stream_relay
FUZZ_TARGET_SECONDS ?= 4
JOBS       ?= $(shell nproc)
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# Window tests run on a private X server; WebKit needs no accessibility bus.
XVFB       := xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp"
export NO_AT_BRIDGE := 1

.PHONY: all setup build build-app build-asan build-fuzz build-ui run test test-native test-asan test-fuzz test-ui test-ui-unit test-ui-browser test-app bench-app fuzz fuzz-targets fuzz-deep clean

all: build

# `make test` installs once, then runs its stages with QUILLO_SETUP_DONE set.
setup:
	@[ -n "$(QUILLO_SETUP_DONE)" ] || scripts/setup

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build is compiled by clang where it is installed (scripts/setup installs
# it for the fuzz targets): it compiles the tree with the sanitizers in about half the
# processor time g++ takes, and the code is held to a second compiler's reading.
ASAN_COMPILER = $(if $(shell command -v clang++),-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
build-asan: setup
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUILLO_SANITIZE=ON -DQUILLO_GUI=OFF -DQUILLO_BENCH=OFF \
	  $(ASAN_COMPILER) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# Only what runs: the program, its front end and the staged runtimes.
build-app: setup
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target quillo_runnable

run: build-app
	@$(BUILD)/app/quillo

# Each stage's wall and processor time is printed at the end, with the browser tests and
# scenarios that passed only on their second try named under their stage. The sanitizer
# and fuzz builds run beside the main build's tests, on the processor time those leave
# idle.
# With six cores or more, stages joined by + run at the same time: the front end's
# tests and the real-program scenarios each leave cores idle (they wait on browsers,
# windows and child processes). With fewer, they only slow each other down.
ifeq ($(shell test $(JOBS) -ge 6 && echo wide),wide)
TEST_STAGES := build test-native test-ui-browser+test-ui-unit+test-app wait test-asan+test-fuzz
# Beside the other tests, half the cores' worth of unit-test workers: each starts its
# own DOM, and Vitest gives a worker only a minute to start.
UNIT_WORKERS := --maxWorkers=50%
# The scenarios wait on the program most of their time: two runs side by side.
APP_SHARDS ?= 2
else
APP_SHARDS ?= 1
TEST_STAGES := build test-native test-ui-unit test-ui-browser test-app wait test-asan test-fuzz
endif
BESIDE_STAGES := build-asan build-fuzz
# In make test the main build is a stage of its own (QUILLO_BUILT is set then), so the
# stages after it that run at the same time never start a build in the same folder.
built = $(if $(QUILLO_BUILT),setup,$(1))
test: setup
	@QUILLO_SETUP_DONE=1 QUILLO_BUILT=1 scripts/stages --beside "$(BESIDE_STAGES)" $(TEST_STAGES)

# The window tests (label gui) drive real windows through input methods and the web
# process, each on an X server of its own. They run after the others, and one that fails
# gets a second try; a test that needed it is printed as failed above its passing run.
test-native: $(call built,build)
	@cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 300 -LE gui
	@cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 300 -L gui --repeat until-pass:2

test-asan: build-asan
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# The front-matter reader under libFuzzer for FUZZ_SECONDS and, beside it, each parser
# of FUZZ_TARGETS for FUZZ_TARGET_SECONDS, one after the other, from the inputs kept as
# fixtures (tests/fixtures/front_matter, tests/fixtures/fuzz/<name>); skipped where
# clang is not installed. New inputs and any crashing input go to the fuzz build,
# never into the repository.
test-fuzz: setup
	@if command -v clang++ >/dev/null 2>&1; then $(MAKE) --no-print-directory fuzz; \
	  else echo "test-fuzz: clang++ not installed, skipped"; fi

build-fuzz: setup
	@if command -v clang++ >/dev/null 2>&1; then $(MAKE) --no-print-directory fuzz-targets; \
	  else echo "build-fuzz: clang++ not installed, skipped"; fi

# fuzz_run,<name>,<seconds>: one target's run, its log in the fuzz build; on a failure
# the log's end is printed and the run fails.
fuzz_run = mkdir -p $(FUZZ_BUILD)/corpus/$(1) $(FUZZ_BUILD)/crashes; \
  if $(FUZZ_BUILD)/fuzz/fuzz_$(1) -max_total_time=$(2) -timeout=5 -rss_limit_mb=2048 \
      -max_len=4096 -print_funcs=0 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$(1)- \
      $(FUZZ_BUILD)/corpus/$(1) $(3) >$(FUZZ_BUILD)/corpus/$(1).log 2>&1; then \
    echo "fuzz_$(1): $$(grep -h 'stat::number_of_executed_units' $(FUZZ_BUILD)/corpus/$(1).log | tr -s ' ' | cut -d' ' -f2) runs"; \
  else tail -n 60 $(FUZZ_BUILD)/corpus/$(1).log; echo "fuzz_$(1) failed (input in $(FUZZ_BUILD)/crashes)"; exit 1; fi

fuzz-targets:
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_front_matter $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-targets
	@($(call fuzz_run,front_matter,$(FUZZ_SECONDS),tests/fixtures/front_matter)) & front=$$!; \
	status=0; for name in $(FUZZ_TARGETS); do \
	  ($(call fuzz_run,$$name,$(FUZZ_TARGET_SECONDS),tests/fixtures/fuzz/$$name)) || { status=1; break; }; \
	done; \
	wait $$front || status=1; exit $$status

# The long runs, outside make test: the front-matter reader and each parser of
# FUZZ_TARGETS, with the sanitizers, to FUZZ_DEEP_RUNS executions or FUZZ_DEEP_CPU
# seconds of processor time each, whichever comes first, FUZZ_DEEP_JOBS at a time at
# the lowest priority (scripts/fuzz-deep); a target stopped by a time-out under load
# runs again for what it has left; crashes, hangs, leaks and a second time-out fail.
FUZZ_DEEP_RUNS ?= 10000000
FUZZ_DEEP_CPU ?= 3600
FUZZ_DEEP_JOBS ?= 4
fuzz-deep: build-fuzz
	@scripts/fuzz-deep $(FUZZ_BUILD) $(FUZZ_DEEP_RUNS) $(FUZZ_DEEP_CPU) $(FUZZ_DEEP_JOBS) front_matter $(FUZZ_TARGETS)

# The front end as the program embeds it (ui/dist, built by the CMake build), then its
# unit tests and its browser tests.
build-ui: setup
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target quillo_ui

test-ui: test-ui-unit test-ui-browser

test-ui-unit: setup
	@cd ui && npm run --silent unit -- $(UNIT_WORKERS)

test-ui-browser: $(call built,build-ui)
	@cd ui && npx vitest run --config e2e/vitest.config.ts

# The built program itself, in its automation mode, driven through WebKitWebDriver,
# with the fake Orvane service program for the harness to start.
# The real-program tests run with loopback only and in a private D-Bus session with its own
# unlocked keyring, since some of them start the real agent host against a fake provider.
# With APP_SHARDS above one, the scenarios are split by their weight (ui/e2e-app/shards.ts)
# into that many runs side by side, each with its own namespace, keyring and X server
# (numbers from 100, 110, ... so that two never take the same); the first run's output
# shows as it comes, the others' at the end.
app_run = QUILLO_BIN=$(abspath $(BUILD))/app/quillo \
  QUILLO_FAKE_ORVANE=$(abspath $(BUILD))/tests/support/quillo_fake_orvane \
  QUILLO_FAKE_PROVIDER=$(abspath tests/fixtures/fake_provider/fake_provider.js) \
  ../tests/support/netns_run ../tests/support/keyring_session \
  xvfb-run -a -n $$((90 + 10 * $(1))) -s "-screen 0 1400x1000x24 -nolisten tcp" npm run --silent e2e:app --
test-app: $(call built,build)
	@cd ui && if [ $(APP_SHARDS) -le 1 ]; then $(call app_run,1); exit; fi; \
	logs=$$(mktemp -d); pids=; \
	for i in $$(seq 2 $(APP_SHARDS)); do \
	  ($(call app_run,$$i) --shard=$$i/$(APP_SHARDS) >$$logs/$$i 2>&1) & pids="$$pids $$!"; \
	done; \
	$(call app_run,1) --shard=1/$(APP_SHARDS); status=$$?; \
	for pid in $$pids; do wait $$pid || status=1; done; \
	for i in $$(seq 2 $(APP_SHARDS)); do echo "--- scenarios, shard $$i of $(APP_SHARDS)"; cat $$logs/$$i; done; \
	rm -rf $$logs; exit $$status

# Measurements of the real program (ui/e2e-app/*.measure.ts): figures printed, no time
# asserted. They run as the scenarios do (loopback only, a private keyring session), since
# one starts the real agent host against the fake provider. MEASURE picks the scripts
# whose file names hold it: `make bench-app MEASURE=firstOpen` runs only that one.
MEASURE ?=
bench-app: build
	@cd ui && QUILLO_BIN=$(abspath $(BUILD))/app/quillo \
	  QUILLO_FAKE_PROVIDER=$(abspath tests/fixtures/fake_provider/fake_provider.js) \
	  ../tests/support/netns_run ../tests/support/keyring_session \
	  $(XVFB) npm run --silent measure:app -- $(MEASURE)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
