# The two commands of the README, plus install and package. All install missing packages
# first. `make run` shows the build's output only when it fails (or with V=1).
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: run test build deps install package

deps:
	@scripts/install-deps

# Quiet unless V=1: the full output is kept in $(BUILD)/build.log and shown on failure.
build: deps
	@if [ -n "$(V)" ]; then \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build $(BUILD) -j$(JOBS); \
	else \
	  mkdir -p $(BUILD); \
	  if ! { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build $(BUILD) -j$(JOBS); } \
	      >$(BUILD)/build.log 2>&1; then \
	    cat $(BUILD)/build.log; echo "make: the build failed (its output is above and in $(BUILD)/build.log)"; exit 1; \
	  fi; \
	fi

run: build
	@V="$(V)" scripts/run-demo $(BUILD)

test: build
	@scripts/with-xvfb ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) $(CTEST_ARGS)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD): stoat_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack -G DEB
