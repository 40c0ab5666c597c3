# Front door: `make` builds, `make test` builds and runs every test,
# `make demo` runs a whole two-node exchange, `make install PREFIX=...`.
BUILD ?= build
SANBUILD ?= build-san
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

BENCH_MIB ?= 256
WINBUILD ?= build-win

SOAK_SECONDS ?= 300

.PHONY: all test sanitize demo bench soak windows windows-test install clean

all:
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with warnings as errors.
sanitize:
	cmake -S . -B $(SANBUILD) -DBRIMLET_SANITIZE=ON -DBRIMLET_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

demo: all
	bash examples/demo.sh $(BUILD)

# Receive runs timed against plain and durable copies of the same bytes.
bench: all
	$(BUILD)/bench $(BUILD)/brimlet $(BUILD)/bench-scratch $(BENCH_MIB)

# The multi-node soak for as long as SOAK_SECONDS says (SOAK_SEED=N to
# repeat a seed); `make test` runs it for a few seconds.
soak: all
	SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/brimlet_tests --gtest_filter='Soak.*'

# brimlet.exe, pktdump.exe and netcarry.exe for Windows, statically linked,
# cross-built with Debian's mingw-w64, with the in-process tests.
windows:
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release
	WINEDEBUG=-all cmake --build $(WINBUILD) -j $(JOBS)

# Under wine: every test (those that need a POSIX host skip, saying why),
# then the Windows build against the Linux build, byte for byte.
windows-test: all windows
	cd $(WINBUILD) && WINEDEBUG=-all ctest --output-on-failure -j $(JOBS)
	bash tests/windows/compare-builds.sh $(BUILD) $(WINBUILD)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(WINBUILD)
