# Two entry points for a fresh Debian 12 machine, run as root:
#   make run   installs what is missing, builds a release binary and scans /etc to standard output
#   make test  installs what is missing, builds with sanitizers and -Werror and runs every test there, then builds
#              the test programs whose tests can't run under the sanitizers in a Release build and runs them
#              there, and checks that every test ran in one build or the other (under CI, one that ran in
#              neither fails the run)

JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
RELEASE_TEST_DIR := build/release-test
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
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --output-junit $(CURDIR)/$(TEST_DIR)/junit.xml
	cmake -S . -B $(RELEASE_TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_TEST_DIR) -j $(JOBS) --target unsanitized_tests
	cd $(RELEASE_TEST_DIR) && ctest --output-on-failure -j $(JOBS) -L unsanitized \
	  --output-junit $(CURDIR)/$(RELEASE_TEST_DIR)/junit.xml
	python3 scripts/every_test_ran.py $(TEST_DIR)/junit.xml $(RELEASE_TEST_DIR)/junit.xml

run: build
	$(SCANNER) -c examples/stdout-etc.config.yaml

clean:
	rm -rf build
