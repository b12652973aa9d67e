# The two commands of the README. Both install missing packages first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run-demo $(BUILD)

test: build
	@scripts/with-xvfb ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) $(CTEST_ARGS)
