# The two set-up commands: `make run` and `make test`. Both install what is
# missing, configure and build; the rest are conveniences for developers.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_ARGS ?=
# Where `make install` puts the program; DESTDIR, when set, is prepended (a staged install).
PREFIX ?= /usr/local

.PHONY: run test unit format-check deps configure build install uninstall bench asan clean

run: build
	@if [ -z "$$DISPLAY" ]; then echo "make run: no display to open the editor's window on (DISPLAY is not set)." >&2; exit 1; fi
	@$(BUILD_DIR)/src/brelva

# Each GUI test starts an X server of its own, so CI needs no display.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $$(nproc)

# The GoogleTest suites alone (the CTest label `unit`), for a run before each commit: no window, desktop,
# fuzz-corpus or benchmark test, and none of the second runs with the vector kernels capped.
unit: build
	cd $(BUILD_DIR) && ctest -L unit --output-on-failure --parallel $$(nproc)

# The layout of the C++ lines changed since the commit in scripts/format-base (BASE=… for another).
format-check:
	@scripts/check-format $(BASE)

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD_DIR)

# The program, its thumbnailer, desktop entry, icons, file type and metainfo; only what they need is built.
install: configure
	@cmake --build $(BUILD_DIR) --target brelva brelva-thumbnailer brelva-icons
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR)

# Removes what the last `make install` put.
uninstall:
	@DESTDIR="$(DESTDIR)" cmake --build $(BUILD_DIR) --target uninstall

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do $$b; done

# AddressSanitizer and UndefinedBehaviorSanitizer build and test run, in its own tree.
asan:
	@$(MAKE) --no-print-directory test BUILD_DIR=build-asan CMAKE_ARGS="-DBRELVA_SANITIZE=ON -DBRELVA_BENCH=OFF"

clean:
	rm -rf build build-asan
