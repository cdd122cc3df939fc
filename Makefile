# Two commands a user needs:
#   make install   install the build's packages, build a release qiv, and install it for this user
#   make test      install the test toolchain too, build from scratch, and run every test
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: install test build bootstrap bootstrap-build unit asan fuzz fuzz-long bench clean format format-check release eval eval-selftest

# What building needs, and what testing needs on top (scripts/bootstrap.sh).
bootstrap-build:
	@bash scripts/bootstrap.sh build

bootstrap:
	@bash scripts/bootstrap.sh test

build: bootstrap
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQIV_TESTS=ON
	cmake --build build -j $(JOBS)

# Builds the executable alone (no test toolchain, no test targets) in its own
# tree, then installs it for the user running make: skills, launcher in
# ~/.local/bin and the host wiring (`qiv uninstall` undoes it).
install: bootstrap-build
	@cmake -S . -B build-install $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQIV_TESTS=OFF >/dev/null
	cmake --build build-install -j $(JOBS) --target qiv
	./build-install/qiv install

# From scratch: the release build with every test, the unit tests again under
# address and undefined-behaviour sanitizers (clang), and a short fuzz run.
test: bootstrap format-check
	rm -rf build build-asan build-fuzz
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQIV_WERROR=ON -DQIV_TESTS=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)
	$(MAKE) asan
	$(MAKE) fuzz

asan:
	CXX=clang++ cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQIV_SANITIZE=ON -DQIV_WERROR=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Short, time-boxed fuzz runs of every target (seconds each, as many at once
# as there are cores); fuzz-long is for by hand.
FUZZ_SECONDS ?= 12
fuzz:
	CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIV_FUZZ=ON -DQIV_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	bash tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=600

# Do the skills help? Not part of make test: it needs a real model. Runs each
# task of tests/eval with and without its skill through the host you name,
# with your credentials passed as environment variables, e.g.
#   make eval EVAL_ARGS="--host claude --trials 5 --out eval.json"
# eval-selftest proves the harness offline against scripted models.
EVAL_ARGS ?= --host claude
eval: build
	python3 tests/eval/eval.py run --qiv build/qiv $(EVAL_ARGS)

eval-selftest: build
	bash scripts/install-test-hosts.sh
	QIV_BINARY=$(CURDIR)/build/qiv python3 tests/eval/eval.py selftest

# A release for amd64 and arm64, with the version tag and the release site
# stamped in, laid out under $(RELEASE_OUT)/latest/ as `qiv update` fetches
# it: one static executable per processor, each with its .sha256.
#   make release TAG=v0.2.0 BASE_URL=https://dl.example.org/qiv [RELEASE_OUT=<folder>]
# The arm64 one is cross-compiled with Debian's g++-aarch64-linux-gnu against
# arm64 libraries unpacked into a folder by scripts/bootstrap-release.sh.
RELEASE_OUT ?= build-release/site
RELEASE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DQIV_WERROR=ON -DQIV_TESTS=OFF \
  "-DQIV_RELEASE_TAG=$(TAG)" "-DQIV_BASE_URL=$(BASE_URL)"
release: bootstrap
	@test -n "$(TAG)" || { echo "make release: give the version tag, e.g. TAG=v0.2.0" >&2; exit 2; }
	@test -n "$(BASE_URL)" || { echo "make release: give the release site, e.g. BASE_URL=https://dl.example.org/qiv" >&2; exit 2; }
	bash scripts/bootstrap-release.sh packages
	cmake -S . -B build-release $(RELEASE_FLAGS)
	cmake --build build-release -j $(JOBS) --target qiv
	sysroot=$$(bash scripts/bootstrap-release.sh sysroot | tail -n1) && \
	  cmake -S . -B build-release-arm64 $(RELEASE_FLAGS) \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake "-DQIV_SYSROOT=$$sysroot"
	cmake --build build-release-arm64 -j $(JOBS) --target qiv
	cmake -DBUILD=build-release "-DOUT=$(RELEASE_OUT)" -P cmake/release.cmake
	cmake -DBUILD=build-release-arm64 "-DOUT=$(RELEASE_OUT)" -P cmake/release.cmake

bench: build
	bash bench/run.sh build

# Every C++ file follows .clang-format; `make format` rewrites them in place.
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-fuzz build-release build-release-arm64 build-install
