# Entry points for people and CI. Builds use CMake presets (see CMakePresets.json).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 300

.PHONY: all deps build test release install deb dist bench demo fuzz check check-debug check-asan check-tsan check-release check-fuzz \
	format format-check tidy tidy-check clean

all: build

deps:
	@bash scripts/install-deps.sh

# The developer loop: the debug build and every test in it.
build: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

test: build
	ctest --preset debug $(CTEST_FLAGS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The client, its manual page and its shell completions under PREFIX (staged under DESTDIR when set).
PREFIX ?= /usr/local
install: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target nubo nubo_manual
	DESTDIR=$(DESTDIR) cmake --install build/release --prefix $(PREFIX)

# build/release/package/nubo_VERSION_amd64.deb, for `apt-get install ./nubo_*.deb`.
deb: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target nubo nubo_manual
	cd build/release && cpack -G DEB

# A signed release in DIST (default dist/), reproducible for a given SOURCE_DATE_EPOCH (default: the
# last commit's time): make dist RELEASE_KEY=path/release-key.pem [SOURCE_DATE_EPOCH=...] [DIST=...]
# [NUBO_VERSION=...] [CMAKE_ARGS=...]. Settings reach scripts/dist.sh through the environment.
dist: deps
	JOBS=$(JOBS) bash scripts/dist.sh

bench: deps
	cmake --preset release -DNUBO_BUILD_BENCHMARKS=ON >/dev/null
	cmake --build --preset release -j $(JOBS) --target nubo nubo_bench nubo_hello nubo_bench_server nubo_compose_load nubo_yaml_parse \
		nubo_stream_server nubo_ws_receive nubo_release_bench_client nubo-platform nubo_platform_load \
		nubo_platform_abuse
	./build/release/bench/nubo_bench
	bash bench/table.sh build/release
	bash bench/platform_load.sh build/release

# Every fuzz target for a minute on a copy of its seeds (clang 14, ASan+UBSan); see fuzz/.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh 60

# The main job against a local nubo-platform: apply the example shop, list, ps, logs, exec, destroy;
# then two signed releases (scripts/dist.sh, built in build/demo-dist), the older installed with its
# install.sh and upgraded to the newer with `nubo upgrade`.
demo: release
	cmake --build --preset release -j $(JOBS) --target nubo-platform
	JOBS=$(JOBS) bash scripts/demo.sh

# Everything CI runs. Each test runs once under ASan+UBSan (the plain debug build would repeat them:
# `make test`), the threaded ones again under TSan; release builds the executable alone and fuzz the
# fuzz targets alone. Every build's default target includes the layer link checks (src/CMakeLists.txt).
check: deps format-check tidy-check check-asan check-tsan check-release check-fuzz

check-debug: test

check-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan $(CTEST_FLAGS)

check-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target nubo_threaded_tests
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

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run -Werror

# Every check of .clang-tidy, the path-sensitive analyzer included (about twice the time).
tidy:
	$(MAKE) tidy-check TIDY_CHECKS=

# What `make check` runs: the checks of .clang-tidy but the clang static analyzer, which more than
# doubles the time of a fresh check for findings that `make tidy` still reports. clang-tidy needs
# compile commands and the generated sources, not a build: the tidy preset only configures (without
# GCC's precompiled headers, which clang cannot read).
TIDY_CHECKS ?= -clang-analyzer-*
tidy-check:
	cmake --preset tidy >/dev/null
	run-clang-tidy-14 -j $(JOBS) -quiet -clang-tidy-binary clang-tidy-14 -p build/tidy -checks='$(TIDY_CHECKS)' \
		'^$(CURDIR)/src/.*\.cpp$$' >build/tidy/clang-tidy.log 2>&1 \
		|| { sed 's/\x1b\[[0-9;]*m//g' build/tidy/clang-tidy.log | grep -E '(warning|error):' | sort -u; \
		     echo "clang-tidy failed: build/tidy/clang-tidy.log"; exit 1; }

clean:
	rm -rf build
