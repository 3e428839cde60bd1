# The two commands of the README: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
SOAK_MINUTES ?= 30
CMAKE_ARGS ?=
DIST ?= dist

.PHONY: all setup build run test unit e2e asan fuzz fuzz-smoke bench soak package clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD)

run: build
	bash scripts/run-demo.sh $(BUILD)/tavrin-trading

# Every test: unit and end-to-end tests, the display-free libraries again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a few seconds of
# every fuzz target.
test: build asan fuzz-smoke
	ctest --test-dir $(BUILD) --output-on-failure --timeout 900

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -L unit

e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -L e2e

asan: setup
	bash scripts/asan.sh $(ASAN_BUILD)

# Each fuzz target for FUZZ_SECONDS from its seed corpus (fuzz/corpus/).
fuzz: setup
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: setup
	bash scripts/fuzz.sh $(FUZZ_BUILD) 3

# The .deb, .rpm and AppImage of the build, into $(DIST).
package: build
	bash packaging/make-packages.sh $(BUILD) $(DIST)

bench: build
	bash bench/run.sh $(BUILD)

# The real binary for SOAK_MINUTES against a busy dashboard (bench/soak.py).
soak: build
	bash bench/soak.sh $(BUILD) $(SOAK_MINUTES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
