# flashdl: the two commands a new machine needs are `make run` and `make test`.
BUILD ?= build
WINBUILD ?= build-win
JOBS ?= $(shell nproc)
# Many tests wait on real time (a paced pty, an X server, Wine) rather than
# use the CPU, so twice as many run at once as there are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
PREFIX ?= /usr/local

# Every Debian package that building, testing and running need; nothing else.
PACKAGES = cmake make g++ pkg-config libgtest-dev libgmock-dev \
           g++-mingw-w64-x86-64 srecord \
           libfltk1.3-dev libxcursor-dev libxinerama-dev fonts-dejavu-core \
           xvfb xdotool x11-apps imagemagick \
           wine wine64 clang libclang-rt-14-dev \
           lintian devscripts dpkg-dev fakeroot file unzip \
           nlohmann-json3-dev nettle-dev jq python3 python3-jsonschema ser2net iproute2 \
           xdg-utils desktop-file-utils \
           libcpp-httplib-dev chromium chromium-driver python3-selenium \
           libncurses-dev tmux

.PHONY: deps build build-native build-win test asan asan-build asan-test fuzz fuzz-build fuzz-run mutants soak run bench install package clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: build-native build-win

# Line tables only, unless asked: the packages are stripped of all debug
# information anyway, and the full one costs a third of the build's time
# (make build-native DEBUG_INFO=-g for a debugger's locals).
DEBUG_INFO ?= -g1
build-native:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The system's sources against the real <windows.h>.
build-win:
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINBUILD) -j $(JOBS)

# Every test, native and sanitized, and the fuzz targets' short run. Tests
# mostly wait on real time (paced ptys, an X server, Wine) and leave about
# half the CPU unused, so each build that comes after them runs beside them
# at the lowest priority (devtools/test-all.sh).
test: deps build-native
	MAKE="$(MAKE)" BUILD=$(BUILD) TEST_JOBS=$(TEST_JOBS) FUZZ_SHORT=$(FUZZ_SHORT) devtools/test-all.sh

# Every test again (but the Windows program's, which has no sanitizer, the
# package's, which would pack sanitized programs, and the station's chaos
# round, whose programs the other tests run already), the real window's
# end-to-end runs included, with
# AddressSanitizer and UndefinedBehaviorSanitizer (GCC's undefined leaves out
# float-cast-overflow); the suppressions let only fontconfig's own leaks pass.
SANITIZE = -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer
# Line tables are all a sanitizer's report needs of the debug information,
# and a fifth of the build's time is saved by keeping no more.
asan: asan-test
asan-build: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$(SANITIZE)" \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" \
	  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
	cmake --build build-asan -j $(JOBS)
asan-test: asan-build
	cd build-asan && ASAN_OPTIONS=$$($(CURDIR)/devtools/leak-check.sh) UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/e2e/lsan.supp ctest --output-on-failure -j $(TEST_JOBS) -E '^(wine_|package$$|station_chaos_short$$)'

# The libFuzzer targets, built by clang in a folder of their own, each run for
# FUZZ_SECONDS from fuzz/corpus; `make test` gives each FUZZ_SHORT.
FUZZ_SECONDS ?= 60
FUZZ_SHORT ?= 5
fuzz: fuzz-run
fuzz-build: deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFLASHDL_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$(SANITIZE) -fsanitize=fuzzer-no-link" \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE) -fsanitize=fuzzer-no-link" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
fuzz-run: fuzz-build
	ASAN_OPTIONS=$$(devtools/leak-check.sh) fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

# Do the tests catch what they claim to? Each mutation of devtools/mutants.tsv in
# turn (one line of src/ or platform/ broken), in a scratch copy of the tree
# whose build is kept in build-mutants, so each build is an incremental one,
# against every test but the Wine and package ones. MUTANTS=name,... runs a
# few. Not part of `make test`: a whole run builds and tests once per row.
mutants: deps
	MUTANTS='$(MUTANTS)' devtools/mutants.sh build-mutants $(JOBS) $(TEST_JOBS)

# The station under chaos: 8 simulated modems on ptys, SOAK_ROUNDS rounds of
# a download each, a fault drawn at random for each download (SOAK_SEED
# replays a run), every record held to what its modem holds. Not part of
# `make test`, which runs two rounds of it.
SOAK_ROUNDS ?= 25
soak: deps build-native
	SOAK_SEED=$(SOAK_SEED) tests/soak/station_chaos.sh $(BUILD)/programs/flashdl/flashdl \
	  $(BUILD)/programs/flashdl-modem/flashdl-modem $(BUILD)/programs/flashdl-image/flashdl-image \
	  $(BUILD)/programs/flashdl-station/flashdl-station $(SOAK_ROUNDS)

run: deps build-native
	devtools/run-demo.sh $(BUILD)

# Installs and builds what it measures itself: a busy package manager costs
# figures, not the bench.
bench:
	devtools/bench.sh $(BUILD) $(JOBS)

install: build-native
	cmake --install $(BUILD) --prefix $(PREFIX)

# flashdl_VERSION_amd64.deb and flashdl-VERSION-win64.zip, into $(PACKAGES_DIR).
PACKAGES_DIR ?= build-packages
package: deps build
	cpack --config $(BUILD)/CPackConfig.cmake -B $(CURDIR)/$(PACKAGES_DIR) >/dev/null
	cpack --config $(WINBUILD)/CPackConfig.cmake -B $(CURDIR)/$(PACKAGES_DIR) >/dev/null
	rm -rf $(PACKAGES_DIR)/_CPack_Packages
	@ls -1 $(PACKAGES_DIR)/*.deb $(PACKAGES_DIR)/*.zip

clean:
	rm -rf $(BUILD) $(WINBUILD) build-asan build-fuzz build-mutants $(PACKAGES_DIR)
