# The README's commands. `make` alone lists them.
JOBS ?= $(shell nproc)
WERROR := $(if $(filter true,$(CI)),ON,OFF)
RELEASE := cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSM_WERROR=$(WERROR) \
	-DSM_BUILD_TESTS=OFF -DSM_BUILD_BENCH=ON
DEBUG := cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSM_SANITIZE=ON -DSM_WERROR=$(WERROR) \
	-DSM_BUILD_TESTS=ON -DSM_BUILD_BENCH=OFF

.DEFAULT_GOAL := help
.PHONY: help run test bench deps clean

help:
	@echo "make run     install the Debian packages that are missing, build the program (Release,"
	@echo "             build/release) and start it"
	@echo "make test    install what is missing, build every test (Debug with AddressSanitizer and"
	@echo "             UBSan, build/debug) and run them all with CTest"
	@echo "make bench   install what is missing, build the benches (Release) and run each against its"
	@echo "             peer program; fails when a bench cannot run"
	@echo "make deps    only install the missing packages (scripts/install-deps)"
	@echo "make clean   remove build/"

deps:
	@scripts/install-deps

run: deps
	@echo "== Configuring the Release build in build/release"
	$(RELEASE)
	@echo "== Building the program (only what it needs)"
	cmake --build build/release -j $(JOBS) --target sundermere
	@echo "== Starting build/release/app/sundermere"
	./build/release/app/sundermere

test: deps
	@echo "== Configuring the Debug build with AddressSanitizer and UBSan in build/debug (no benches)"
	$(DEBUG)
	@echo "== Building the program and every test"
	cmake --build build/debug -j $(JOBS)
	@echo "== Running every test"
	scripts/run-tests build/debug

bench: deps
	@echo "== Configuring the Release build in build/release"
	$(RELEASE)
	@echo "== Building the benches"
	cmake --build build/release -j $(JOBS) --target benches
	@echo "== Running the benches"
	scripts/run-benches build/release

clean:
	rm -rf build
