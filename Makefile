# Entry points for people and CI. Builds use CMake presets (see CMakePresets.json).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 300

.PHONY: all deps build release bench demo fuzz check check-debug check-asan check-tsan check-release check-fuzz format tidy clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

bench: deps
	cmake --preset release -DNUBO_BUILD_BENCHMARKS=ON >/dev/null
	cmake --build --preset release -j $(JOBS) --target nubo nubo_bench nubo_hello nubo_bench_server nubo_compose_load \
		nubo_stream_server nubo_ws_receive nubo_release_bench_client nubo-platform nubo_platform_load
	./build/release/bench/nubo_bench
	bash bench/table.sh build/release
	bash bench/platform_load.sh build/release

# Every fuzz target for a minute on a copy of its seeds (clang 14, ASan+UBSan); see fuzz/.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh 60

# The main job against a local nubo-platform: apply the example shop, list, ps, logs, exec, destroy.
demo: release
	cmake --build --preset release -j $(JOBS) --target nubo-platform
	bash scripts/demo.sh

check: deps check-debug check-asan check-tsan check-release check-fuzz

check-debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug $(CTEST_FLAGS)

check-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan $(CTEST_FLAGS)

check-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target nubo nubo_threaded_tests
	ctest --preset tsan $(CTEST_FLAGS)

# The optimised build must stay warning-free too: `make demo` uses it.
check-release:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target nubo
	HOME=$$(mktemp -d) ./build/release/src/nubo version >/dev/null

check-fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh 3

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

tidy:
	cmake --preset debug >/dev/null
	git ls-files 'src/*.cpp' | xargs clang-tidy-14 -p build/debug --quiet

clean:
	rm -rf build
