# Entry points. `make test` sets up, builds and runs every test; `make demo` runs the
# server on a demo station with emulated readers.
BUILD      ?= build
GENERATOR  := -G Ninja
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc)

.PHONY: all deps build test test-asan test-tsan bench demo deb soak fuzz fuzz-smoke windows windows-installer \
        windows-host-tools test-windows bench-windows clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DMCR_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite under address+undefined, and under thread sanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DMCR_SANITIZE=address -DMCR_BUILD_BENCH=OFF"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DMCR_SANITIZE=thread -DMCR_BUILD_BENCH=OFF"

# The demo station in ./demo-station: builds the three programs it needs and runs
# them on emulated readers. Options through DEMO_ARGS, e.g. DEMO_ARGS=--keep-running.
DEMO_ARGS ?=
demo: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DMCR_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target korterm mcr-sim korterm-data
	tools/demo/korterm-demo.sh --bin $(BUILD)/bin --dir demo-station $(DEMO_ARGS)

# Fuzz targets (libFuzzer, clang, address+undefined) in build-fuzz. fuzz-smoke runs
# each briefly on its seed corpus; longer runs: fuzz/run.sh --seconds N [TARGET...].
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 15
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++-14 -DMCR_WERROR=ON \
	  -DMCR_SANITIZE=address -DMCR_BUILD_FUZZ=ON -DMCR_BUILD_TESTS=OFF -DMCR_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz

fuzz-smoke: fuzz
	fuzz/run.sh --bin $(FUZZ_BUILD)/bin --seconds $(FUZZ_SECONDS)

# A soak run: korterm with 8 emulated readers on 3 lines under random cards, noise,
# silent readers and deliveries for MINUTES minutes, then judged (tools/soak/).
# The station is kept in a fresh directory under /tmp for a look afterwards.
MINUTES   ?= 2
SOAK_ARGS ?=
soak: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DMCR_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target korterm mcr-sim korterm-data
	tools/soak/soak.py --bin $(BUILD)/bin --dir "$$(mktemp -d /tmp/korterm-soak.XXXXXX)" \
	  --minutes $(MINUTES) $(SOAK_ARGS)

# The Debian package of the server, in $(BUILD)/.
deb: build
	cd $(BUILD) && cpack -G DEB

bench: BUILD = build-release
bench: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DMCR_BUILD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# Windows: cross-built with MinGW-w64 into build-windows/bin/*.exe; the tests run
# under Wine with a private prefix in build-windows/wineprefix.
WINDOWS_BUILD := build-windows
windows: deps
	cmake -S . -B $(WINDOWS_BUILD) $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	      -DMCR_WERROR=ON -DMCR_BUILD_BENCH=OFF -DMCR_HOST_BIN=$(CURDIR)/$(BUILD)/bin
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The installer build-windows/temporix-mcr-server-<version>-setup.exe (NSIS), made
# with every Windows build from the programs in build-windows/bin.
windows-installer: windows
	cmake --build $(WINDOWS_BUILD) --target windows-installer

# The Linux programs beside the Windows ones under Wine: the reader emulator, the
# data tool that makes the stations, and korterm for comparison.
windows-host-tools: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DMCR_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target mcr-sim korterm-data korterm

test-windows: windows windows-host-tools
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS); rc=$$?; \
	  WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wineprefix wineserver -k 2>/dev/null; exit $$rc

# The poll cycle of korterm.exe under Wine against its floor: figures, no verdict.
bench-windows: windows windows-host-tools
	bench/windows/poll_cycle_wine.sh tools/windows/wine-run.sh $(CURDIR)/$(WINDOWS_BUILD)/wineprefix \
	  $(WINDOWS_BUILD)/bin $(BUILD)/bin

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz build-windows demo-station
