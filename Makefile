# The two commands of the README, plus the benches.
JOBS ?= $(shell nproc)
WERROR := $(if $(filter true,$(CI)),ON,OFF)

.PHONY: run test bench deps debug release clean

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSM_WERROR=$(WERROR) -DSM_BUILD_TESTS=OFF >/dev/null
	cmake --build build/release -j $(JOBS)

debug: deps
	cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSM_SANITIZE=ON -DSM_WERROR=$(WERROR) >/dev/null
	cmake --build build/debug -j $(JOBS)

run: release
	./build/release/app/sundermere

test: debug
	scripts/run-tests build/debug

bench: release
	scripts/run-benches build/release

clean:
	rm -rf build
