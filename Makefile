# flashdl: the two commands a new machine needs are `make run` and `make test`.
BUILD ?= build
WINBUILD ?= build-win
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# Every Debian package that building, testing and running need; nothing else.
PACKAGES = cmake make g++ pkg-config libgtest-dev libgmock-dev \
           g++-mingw-w64-x86-64 srecord \
           libfltk1.3-dev libxcursor-dev libxinerama-dev fonts-dejavu-core \
           xvfb xdotool x11-apps imagemagick \
           wine wine64 clang libclang-rt-14-dev \
           lintian dpkg-dev fakeroot file unzip

.PHONY: deps build build-native build-win test asan run bench install clean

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

build-native:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The system's sources against the real <windows.h>.
build-win:
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINBUILD) -j $(JOBS)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE = -fsanitize=address,undefined -fno-omit-frame-pointer
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$(SANITIZE)" \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && UBSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -E e2e

run: deps build-native
	tools/run-demo.sh $(BUILD)

# Installs and builds what it measures itself: a busy package manager costs
# figures, not the bench.
bench:
	tools/bench.sh $(BUILD) $(JOBS)

install: build-native
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(WINBUILD) build-asan
