# Front door: `make` builds, `make test` builds and runs every test,
# `make demo` runs a whole two-node exchange, `make install PREFIX=...`.
BUILD ?= build
SANBUILD ?= build-san
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test sanitize demo install clean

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

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANBUILD)
