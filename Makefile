# Front door: `make` builds, `make test` builds and runs every test,
# `make demo` runs a whole two-node exchange, `make install PREFIX=...`,
# `make deb` and `make windows-zip` make the packages.
BUILD ?= build
SANBUILD ?= build-san
RELBUILD ?= build-release
DEBBUILD ?= build-deb
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests at once: more than the cores, as most of a test's time goes in
# waiting for the programs it runs (their syncs, kills and waits).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

BENCH_MIB ?= 256
WINBUILD ?= build-win

SOAK_SECONDS ?= 300
SOAK_RULES ?= 0

.PHONY: all test sanitize demo bench soak windows windows-test windows-zip deb install uninstall clean

# The programs, and the tests when GoogleTest and zlib are there.
all:
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# Installs what the tests need and the machine lacks (tools/deps.sh says what).
test:
	bash tools/deps.sh build test
	cmake -S . -B $(BUILD) -DBRIMLET_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with warnings as errors.
sanitize:
	bash tools/deps.sh build test
	cmake -S . -B $(SANBUILD) -DBRIMLET_TESTS=ON -DBRIMLET_SANITIZE=ON -DBRIMLET_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS)

# Only the programs the demo runs: a compiler and CMake are all it needs.
demo:
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target brimlet pktdump netcarry
	bash examples/demo.sh $(BUILD)

# First the system calls of a receive of one file (counted by strace, when
# there is one); then runs timed against the same jobs done by hand: receive
# runs against plain and durable copies of the same bytes (BENCH_LARGE_MIB=1024 adds the
# workloads at that size), many received files (BENCH_FILES), one file into
# a directory of BENCH_NAMES names, BENCH_SENDS sends in a row; a BENCH_MIB
# under 256 scales the counts down, for a quick run.
bench: all
	BENCH_LARGE_MIB=$(BENCH_LARGE_MIB) BENCH_FILES=$(BENCH_FILES) BENCH_NAMES=$(BENCH_NAMES) \
		BENCH_SENDS=$(BENCH_SENDS) BENCH_ONLY=$(BENCH_ONLY) \
		$(BUILD)/bench $(BUILD)/brimlet $(BUILD)/bench-scratch $(BENCH_MIB)

# The multi-node soak for as long as SOAK_SECONDS says (SOAK_SEED=N to
# repeat a seed; SOAK_RULES=1 puts the board's rules in force on half the
# boards); `make test` runs it for a few seconds, with and without them.
soak:
	bash tools/deps.sh build test
	cmake -S . -B $(BUILD) -DBRIMLET_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	SOAK_SECONDS=$(SOAK_SECONDS) SOAK_RULES=$(SOAK_RULES) $(BUILD)/brimlet_tests --gtest_filter='Soak.*'

# brimlet.exe, pktdump.exe and netcarry.exe for Windows, statically linked,
# cross-built with Debian's mingw-w64, with the in-process tests.
windows:
	bash tools/deps.sh windows
	cmake -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release
	WINEDEBUG=-all cmake --build $(WINBUILD) -j $(JOBS)

# Under wine: every test (those that need a POSIX host skip, saying why),
# then the Windows build against the Linux build, byte for byte. Wine runs
# JOBS at once, not TEST_JOBS: with many starting together, wine itself now
# and then fails to start a program, which reads as a failed test.
windows-test: all windows
	cd $(WINBUILD) && WINEDEBUG=-all ctest --output-on-failure -j $(JOBS)
	bash tests/windows/compare-builds.sh $(BUILD) $(WINBUILD)

# build-win/brimlet-VERSION-win64.zip: the stripped programs, README.txt,
# BRIMLET.CFG and RECEIVE.BAT, in one folder.
windows-zip: windows
	cd $(WINBUILD) && cpack -G ZIP
	@ls $(WINBUILD)/brimlet-*-win64.zip

# build-deb/brimlet_VERSION_ARCH.deb, from a Release build with Debian's
# hardening flags, checked by lintian.
DEBFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	bash tools/deps.sh build deb
	cmake -S . -B $(DEBBUILD) -DCMAKE_BUILD_TYPE=Release -DBRIMLET_TESTS=OFF \
		-DCMAKE_CXX_FLAGS="$$($(DEBFLAGS) CPPFLAGS) $$($(DEBFLAGS) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEBFLAGS) LDFLAGS)"
	cmake --build $(DEBBUILD) -j $(JOBS)
	cd $(DEBBUILD) && cpack -G DEB
	lintian --fail-on error $(DEBBUILD)/brimlet_*.deb

# Stripped Release programs, their man pages and docs under PREFIX;
# `make uninstall` removes exactly what the last install put there.
install:
	cmake -S . -B $(RELBUILD) -DCMAKE_BUILD_TYPE=Release -DBRIMLET_TESTS=OFF
	cmake --build $(RELBUILD) -j $(JOBS)
	cmake --install $(RELBUILD) --prefix $(PREFIX) --strip

uninstall:
	cmake -DMANIFEST=$(RELBUILD)/install_manifest.txt -P cmake/uninstall.cmake

clean:
	rm -rf $(BUILD) $(SANBUILD) $(RELBUILD) $(DEBBUILD) $(WINBUILD)
