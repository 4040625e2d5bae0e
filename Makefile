# Two entry points for a fresh Debian 12 machine, run as root:
#   make run   installs what is missing, builds a release binary and scans /etc to standard output
#   make test  installs what is missing, builds with sanitizers and -Werror, runs every test

JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
SCANNER := $(RELEASE_DIR)/fs-scanner/bin/scanner-main/tessaval-fs-scanner

.PHONY: setup build test run clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCANNER_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

test: setup
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCANNER_SANITIZE=ON -DSCANNER_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	$(SCANNER) -c examples/stdout-etc.config.yaml

clean:
	rm -rf build
