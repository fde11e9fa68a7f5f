# The README's commands. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: deps configure build test test-debug run bench format lint asan tsan clean install package package-test

deps:
	@./scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# FUZZ=0 leaves out building the fuzz targets (tests/fuzz, clang), which the main tree does.
FUZZ ?= 1
test: build
	@[ "$(FUZZ)" = 0 ] || ./scripts/fuzz-build.sh $(BUILD)/fuzz $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Installs under PREFIX (default /usr/local); DESTDIR stages the tree elsewhere. The programs
# are installed stripped: the debug information stays in the build tree.
install: build
	@cmake --install $(BUILD) --strip

# The Debian packages (ostra, ostra-cloud-central) into build-deb/.
package:
	@./scripts/deps.sh package
	@./scripts/package.sh build-deb

# Installs the packages on this machine, checks them and purges them again (needs root).
package-test: package
	@./scripts/package-test.sh build-deb

run: build
	@./scripts/run.sh $(BUILD)

bench: configure
	@cmake -S . -B $(BUILD) -DOSTRA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@./bench/run.sh $(BUILD)

# The suite once more without optimisation, in a tree of its own: faults the optimiser hides
# (deep recursion that it flattens) show up here.
test-debug:
	@$(MAKE) test BUILD=build-debug FUZZ=0 CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug"

# Layout (.clang-format) of what a change touches, never the whole tree. Lint (.clang-tidy)
# of what a change touches, or with ALL=1 of every source (a few minutes); fails on a finding.
format:
	@./scripts/format.sh

ALL ?= 0
lint: configure
	@JOBS=$(JOBS) ALL=$(ALL) ./scripts/lint.sh $(BUILD)

# Sanitizer builds live in their own trees.
asan:
	@$(MAKE) test BUILD=build-asan FUZZ=0 CMAKE_FLAGS="-DOSTRA_SANITIZE=address"

tsan:
	@$(MAKE) test BUILD=build-tsan FUZZ=0 CMAKE_FLAGS="-DOSTRA_SANITIZE=thread"

clean:
	rm -rf build build-debug build-asan build-tsan build-deb
