# Two entry points: `make run` and `make test`. Each installs what is missing first.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-asan test-tsan test-tsan-devices fuzz check-clang bench stress soak clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target corvane-vantor-service
	@cd $(BUILD_DIR) && exec ./corvane-vantor-service --dev

EMPTY :=
SPACE := $(EMPTY) $(EMPTY)

# The serial clients, the devices, the JSON reader, the wire schemas and the shared library (its C
# host program included) run a second time under AddressSanitizer (with UBSan).
SANITIZED_TESTS ?= protocol_tests handle_tests devices_tests serialization_tests schema_tests shared_c_test \
	shared_tests

# The service's sources are also read by clang (syntax only), which builds the fuzz targets.
test: build
	@bash scripts/install-deps --clang
	@bash scripts/check-clang $(BUILD_DIR) $(JOBS) --product
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan-devices

# Sanitizer builds: optimized, with line tables only (reports name the same frames and lines,
# and the build takes a quarter less than with full debug information).
SANITIZE_CONFIGURE := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCH=OFF \
	-DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG' -DCMAKE_C_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG'

test-asan: deps
	@cmake -S . -B $(ASAN_DIR) $(SANITIZE_CONFIGURE) -DCORVANE_SANITIZE=address >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS) --target $(SANITIZED_TESTS)
	@cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300 \
		-L '^($(subst $(SPACE),|,$(SANITIZED_TESTS)))$$'

# The devices (arm, wired and wireless handles) and the devices manager also run under
# ThreadSanitizer.
test-tsan-devices: deps
	@cmake -S . -B build-tsan $(SANITIZE_CONFIGURE) -DCORVANE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target devices_tests service_tests
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^devices_tests$$'
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^service_tests$$' \
		-R '^(manager|devices_manager|devices_manager_workspaces)\.'

test-tsan: deps
	@cmake -S . -B build-tsan $(SANITIZE_CONFIGURE) -DCORVANE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 300

# Each fuzz target runs FUZZ_SECONDS on a scratch copy of its checked-in corpus.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= core/engine_config_fuzz protocol/wzg_stream_fuzz service_network/websocket_input_fuzz \
	serialization/command_batch_fuzz

fuzz:
	@bash scripts/install-deps --fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF \
		-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
		dir=$$(dirname $$t); rm -rf build-fuzz/corpus-$$dir; cp -r fuzz/$$dir/corpus build-fuzz/corpus-$$dir; \
		build-fuzz/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) build-fuzz/corpus-$$dir || exit 1; \
	done

# Every source of the build (service, tests, benchmarks) read by clang, syntax only: g++ builds
# them, clang the fuzz targets, so a source that only g++ takes fails here rather than in `make fuzz`.
check-clang: configure
	@bash scripts/install-deps --fuzz
	@bash scripts/check-clang $(BUILD_DIR) $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/*/*_bench; do [ -x "$$b" ] && "$$b"; done

# Hostile loads against the built program, loopback only, bounded in count and time.
stress: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target hostile_load_stress
	@$(BUILD_DIR)/bench/stress/hostile_load_stress

# Session servers under load for SOAK_SECONDS while a simulated arm is unplugged and replugged.
SOAK_SECONDS ?= 60

soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target sessions_soak
	@$(BUILD_DIR)/tests/soak/sessions_soak $(SOAK_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-tsan build-fuzz
