# The user's entry point. `make test` installs what is missing, builds and runs every test;
# `make demo` runs the sample compositions of examples/ and the host example of examples/host;
# `make install PREFIX=/usr/local` installs the library, its headers, vexilo-render, vexilo-play, vexilo-editor and the
# package files: a Release build, stripped, made in its own folder; `make install
# BUILD_TYPE=RelWithDebInfo` (or Debug) installs that build with its debug information.
JOBS      ?= $(shell nproc)
BUILD     ?= build
CMAKE_ARGS ?=
PREFIX    ?= /usr/local
BUILD_TYPE ?= Release
# The build the install is made from: $(BUILD) when it is of that type (RelWithDebInfo, as `make
# build` makes it), else a folder of its own, which builds only the library and the tool.
INSTALL_BUILD ?= $(if $(filter RelWithDebInfo,$(BUILD_TYPE)),$(BUILD),$(BUILD)-$(shell echo $(BUILD_TYPE) | tr A-Z a-z))
ifdef CI
CMAKE_ARGS += -DVX_WERROR=ON
endif

.PHONY: all deps build test demo install docs bench asan tsan fuzz clean format format-check

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@$(MAKE) --no-print-directory format-check
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
ifdef CI
	@# CI also builds the fuzz targets with clang and runs each for a few seconds (the normal
	@# build above replays their corpora).
	$(MAKE) fuzz FUZZ_SECONDS=$(CI_FUZZ_SECONDS)
endif

# The demo builds only the library and the tool, not the tests and benchmarks.
demo: deps $(BUILD)/build.ninja
	@echo "demo: building the library, vexilo-render, vexilo-play and vexilo-editor in $(BUILD)"
	@cmake --build $(BUILD) -j $(JOBS) --target vexilo vexilo-render vexilo-play vexilo-editor
	@bash scripts/demo.sh $(BUILD)
	@# A window only where there is a display: the demo stays headless-safe.
	@if [ -n "$$DISPLAY" ]; then \
	  echo "demo: playing examples/lfo-sprite.vxc in a window for 5 seconds" && \
	  { timeout 5 $(BUILD)/tools/vexilo-play examples/lfo-sprite.vxc || [ $$? -eq 124 ]; } && \
	  echo "demo: the composition picker over examples/ for 5 seconds (Return plays the selected one)" && \
	  { timeout 5 $(BUILD)/tools/vexilo-play --picker examples || [ $$? -eq 124 ]; } && \
	  echo "demo: examples/lfo-sprite.vxc in the editor for 5 seconds, its screen in $(BUILD)/demo-frames/vexilo-editor.png" && \
	  { $(BUILD)/tools/vexilo-editor examples/lfo-sprite.vxc & pid=$$!; sleep 4; \
	    python3 scripts/x11-screenshot.py $(BUILD)/demo-frames/vexilo-editor.png; kill $$pid; wait $$pid || true; }; \
	else echo "demo: no display (DISPLAY is unset): the window, picker and editor examples are left out"; fi

install: deps
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target vexilo vexilo-render vexilo-play vexilo-editor
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)$(if $(filter Release MinSizeRel,$(BUILD_TYPE)), --strip)

# The API reference of the faces and the headers they reach (Doxygen), in $(BUILD)/docs/html; not
# part of `make test`.
VERSION := $(shell grep -m1 -o 'Vexilo VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
docs: deps
	@mkdir -p $(BUILD)/docs
	@( cat docs/Doxyfile; echo "OUTPUT_DIRECTORY=$(BUILD)/docs"; echo "PROJECT_NUMBER=$(VERSION)" ) | doxygen -
	@echo "docs: the API reference is in $(BUILD)/docs/html/index.html"

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build build-bench -j $(JOBS) --target benchmarks
	@# Each program's output is kept in build-bench/bench-results, and one table of the goals
	@# is printed from them at the end.
	@mkdir -p build-bench/bench-results
	@for b in build-bench/bench/bench_*; do echo "== $$b"; \
	  $$b --benchmark_min_time=0.5 > build-bench/bench-results/$$(basename $$b).txt 2>&1; status=$$?; \
	  cat build-bench/bench-results/$$(basename $$b).txt; [ $$status -eq 0 ] || exit 1; done
	@bash scripts/bench-table.sh build-bench/bench-results

asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=address,undefined -DVX_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) --timeout 900

tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=thread -DVX_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-tsan -j $(JOBS)
	@# No lock-order detection: see tests/tsan.supp.
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 detect_deadlocks=0 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS) -R Threads --timeout 900

FUZZ_SECONDS ?= 60
CI_FUZZ_SECONDS ?= 12
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_SANITIZE=address,undefined -DVX_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@for f in build-fuzz/fuzz/fuzz_*; do n=$$(basename $$f | sed 's/^fuzz_//'); \
	  mkdir -p build-fuzz/corpus/$$n; echo "== $$n"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) build-fuzz/corpus/$$n fuzz/corpus/$$n || exit 1; done

format:
	@git ls-files '*.h' '*.cpp' ':(exclude)tests/fixtures' | xargs clang-format -i

# Fails on a tracked source file that `make format` would change, naming the files.
format-check:
	@files=$$(git ls-files '*.h' '*.cpp' ':(exclude)tests/fixtures' 2>/dev/null); [ -n "$$files" ] || exit 0; \
	if ! clang-format --dry-run --Werror $$files >/dev/null 2>&1; then \
	  echo "format-check: these files differ from .clang-format (run make format):"; \
	  clang-format --dry-run $$files 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: .*/  \1/p' | sort -u; exit 1; fi

clean:
	rm -rf build build-release build-minsizerel build-debug build-bench build-asan build-tsan build-fuzz
