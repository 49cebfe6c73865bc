# Front door for users and CI. The build itself is CMake.
PREFIX ?= /usr/local
BUILD ?= build
CHECK_BUILD ?= build-check
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# Tests run in a fixed environment: UTC, and no LAMPO* settings of the caller.
TEST_ENV = env $$(env | sed -n 's/^\(LAMPO[^=]*\)=.*/-u \1/p') TZ=UTC

.PHONY: all check check-loaded test test-threads test-asan tsan demo install bench fuzz clean

# The programs alone; the tests are built by check and test.
all:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLAMPO_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Builds from nothing in build directories of its own (build/ stays as it
# is) and runs every test, then the whole suite again with AddressSanitizer
# and UndefinedBehaviorSanitizer.
check:
	rm -rf $(CHECK_BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
	$(MAKE) test
	$(MAKE) test-threads
	$(MAKE) test-asan
	$(MAKE) tsan

# check on a machine loaded to twice its core count by busy loops, as a CI
# machine shared with other work is: every test must pass within its limit.
check-loaded:
	sh tools/loaded_check.sh check

test:
	cmake -S . -B $(CHECK_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLAMPO_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(CHECK_BUILD) -j $(JOBS)
	cd $(CHECK_BUILD) && $(TEST_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS)

# The suite again with every program run on one thread (the sequential
# path) and on four, whatever the machine's cores.
test-threads:
	cd $(CHECK_BUILD) && for n in 1 4; do \
	  $(TEST_ENV) SUITE_THREADS=$$n ctest --output-on-failure --no-tests=error -j $(JOBS) || exit 1; done

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DLAMPO_TESTS=ON -DLAMPO_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --no-tests=error -j $(JOBS)

# The threaded paths under ThreadSanitizer: the programs, the tests of the
# extractor in-process, and the end-to-end tests of both programs, built
# with it; a race ends the program that meets it with exit code 66. Of the
# platform layer's tests, those of calls from any thread and of its own
# thread that writes files out.
TSAN_TESTS = test_worker_pool test_encode_helpers test_encode_driver_full test_parallel_encoding_full test_decompress test_extractor test_e2e_lampo test_e2e_lampox test_e2e_roundtrip
tsan:
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAMPO_TESTS=ON \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=thread" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target lampo lampo-small lampox test_platform $(TSAN_TESTS)
	cd $(TSAN_BUILD)/tests && $(TEST_ENV) TSAN_OPTIONS="halt_on_error=1 exitcode=66" ./test_platform \
	  --gtest_brief=1 --gtest_filter='*AnyThread*:WriteOut.*'
	cd $(TSAN_BUILD)/tests && for t in $(TSAN_TESTS); do \
	  $(TEST_ENV) TSAN_OPTIONS="halt_on_error=1 exitcode=66" ./$$t --gtest_brief=1 || exit 1; done

demo: all
	sh tools/demo.sh $(BUILD)

# The programs, the manual pages, README.md and LICENSE, through CMake's
# install rules.
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

bench:
	cmake -S . -B $(BUILD)-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLAMPO_BENCH=ON -DLAMPO_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	sh bench/run.sh $(BUILD)-bench

fuzz:
	sh fuzz/run.sh

clean:
	rm -rf $(BUILD) $(CHECK_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BUILD)-bench build-fuzz
