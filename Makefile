# The project's commands. Every target installs the Debian packages it needs first
# (scripts/bootstrap checks before it installs, so it is quick on a ready machine).

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
CTEST := ctest --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all bootstrap build test test-release test-asan test-tsan test-fuzz fuzz fuzz-build bench demo demo-picture edit gimp-install clean

all: build

bootstrap:
	@scripts/bootstrap

build/build.ninja: CMakeLists.txt | bootstrap
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: bootstrap build/build.ninja
	cmake --build build -j $(JOBS)

test: test-release test-asan test-tsan test-fuzz
	@echo "make test: all suites passed"

test-release: build
	cd build && $(CTEST)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer. The runs inside GIMP
# (label gimp, about two minutes) are part of it: only there does varnix-gimp's pixel exchange
# with GIMP run. The ThreadSanitizer run below leaves them out (they are not labelled threaded).
test-asan: bootstrap
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIX_SANITIZE=address -DVARNIX_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

# The programs that start threads, under ThreadSanitizer.
test-tsan: bootstrap
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIX_SANITIZE=thread -DVARNIX_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target threaded_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST) -L threaded

# The fuzz targets (tests/fuzz): clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# in their own build folder with only the libraries they need.
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 5
FUZZ_CORPORA ?= $(HOME)/.cache/varnix-fuzz
FUZZ_DIRS := common;platform/vcl;core;platform/hostapi;platform/os;imageio;ui;cli;plugin

fuzz-build: bootstrap
	cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVARNIX_FUZZ=ON "-DVARNIX_DIRS=$(FUZZ_DIRS)"
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

# Every target for FUZZ_SECONDS (default 300) one after the other; the corpora grow in
# FUZZ_CORPORA (default ~/.cache/varnix-fuzz), outside the repository, with each run's log and any
# finding.
fuzz: fuzz-build
	tests/fuzz/run.sh long build-fuzz $(FUZZ_SECONDS) "$(FUZZ_CORPORA)"

# The smoke run of make test: every seed and reproducer once, then a few seconds of fuzzing each.
test-fuzz: fuzz-build
	tests/fuzz/run.sh smoke build-fuzz $(FUZZ_SMOKE_SECONDS)

bench: build
	scripts/run-benchmarks build

# The product's main job on the bundled sample: the host opens the photo in the plug-in, a scripted
# session clicks the sample's markers onto the editor's display, takes a picture of the editor
# window with the selection's marching edges, and presses OK. The editor's settings are kept in
# build/demo-prefs, so the demo runs the same on every machine.
demo: build
	@mkdir -p out
	scripts/markers-session samples/coffee.png samples/coffee.vnx out/coffee-editor.png > build/demo.script
	VARNIX_PREFS_DIR=$(CURDIR)/build/demo-prefs build/varnix-host select samples/coffee.png --ui headless \
	  --ui-script build/demo.script --out-mask out/coffee-mask.png --out-cutout out/coffee-cutout.png
	@echo "demo: wrote out/coffee-mask.png (the soft mask), out/coffee-cutout.png (the photo with the mask as alpha)"
	@echo "      and out/coffee-editor.png (the editor window with the selection)"
	@$(MAKE) --no-print-directory demo-picture

# The editor window on any photo: make edit IMAGE=photo.jpg [OUT=folder]. On OK the soft mask and
# the cut-out are written as photo.mask.png and photo.cutout.png beside the photo (or in OUT);
# Cancel writes nothing.
edit: build
	@if [ -z "$(IMAGE)" ]; then echo "usage: make edit IMAGE=photo.jpg [OUT=folder]"; exit 2; fi
	@base=$$(basename "$(IMAGE)"); stem=$${base%.*}; dir="$(OUT)"; [ -n "$$dir" ] || dir=$$(dirname "$(IMAGE)"); \
	  build/varnix-host select "$(IMAGE)" --ui window --out-mask "$$dir/$$stem.mask.png" \
	    --out-cutout "$$dir/$$stem.cutout.png" \
	  && echo "edit: wrote $$dir/$$stem.mask.png and $$dir/$$stem.cutout.png" \
	  || { rc=$$?; echo "edit: nothing written"; exit $$rc; }

# The before/after picture of the README (docs/coffee-before-after.png is a copy of it): the
# photo and its cut-out side by side, the cut-out on a checkerboard. It reads
# out/coffee-cutout.png, whichever program wrote it.
demo-picture: build
	build/varnix-cli before-after samples/coffee.png out/coffee-cutout.png --height 300 --out out/coffee-before-after.png
	@echo "demo: wrote out/coffee-before-after.png (the photo and its cut-out side by side)"

# The GIMP plug-in into the user's GIMP 2.10 plug-in folder: $GIMP2_DIRECTORY/plug-ins/varnix/,
# or ~/.config/GIMP/2.10/plug-ins/varnix/. GIMP shows it at its next start.
gimp-install: build
	scripts/gimp-install build

clean:
	rm -rf build build-asan build-tsan build-fuzz
