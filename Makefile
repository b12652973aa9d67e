# The two commands of the README, plus install and package. All install missing packages
# first. `make run` shows the build's output only when it fails (or with V=1); `make test`
# prints a summary line and what failed, with everything in $(BUILD)/test.log. The long
# tests (label `long`: the soak and the misuse run) are left to `make test-long` and CI.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# Extra configure options, e.g. CMAKE_ARGS=-DSTOAT_WERROR=ON (CI).
CMAKE_ARGS ?=

.PHONY: run test test-long build deps install package

deps:
	@scripts/install-deps

# Quiet unless V=1: the full output is kept in $(BUILD)/build.log and shown on failure.
build: deps
	@if [ -n "$(V)" ]; then \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) && cmake --build $(BUILD) -j$(JOBS); \
	else \
	  mkdir -p $(BUILD); \
	  if ! { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) && cmake --build $(BUILD) -j$(JOBS); } \
	      >$(BUILD)/build.log 2>&1; then \
	    cat $(BUILD)/build.log; echo "make: the build failed (its output is above and in $(BUILD)/build.log)"; exit 1; \
	  fi; \
	fi

run: build
	@V="$(V)" scripts/run-demo $(BUILD)

test: build
	@JOBS=$(JOBS) scripts/run-tests $(TEST_FLAGS) $(BUILD) -LE long $(CTEST_ARGS)

test-long: build
	@JOBS=$(JOBS) scripts/run-tests $(TEST_FLAGS) $(BUILD) -L long $(CTEST_ARGS)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD): stoat_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack -G DEB
