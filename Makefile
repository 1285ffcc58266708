# Tamsel: the user-facing entry points. Each target does its own set-up.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
PY := /usr/bin/python3

DEB_OUT ?= out-deb

.PHONY: all deps ui-deps daemon-test-deps build run deb test test-native test-daemon test-ui test-shell test-e2e bench clean

all: build

$(BUILD)/.deps-stamp: tools/install-deps.sh
	@bash tools/install-deps.sh
	@mkdir -p $(BUILD) && touch $@

deps: $(BUILD)/.deps-stamp

ui/node_modules/.package-lock.json: ui/package-lock.json | deps
	cd ui && npm ci --no-audit --no-fund

ui-deps: ui/node_modules/.package-lock.json

# The third-party tools the daemon drives, pinned for its tests (never part of the app).
daemon/tests/node_modules/.package-lock.json: daemon/tests/package-lock.json | deps
	cd daemon/tests && npm ci --no-audit --no-fund

daemon-test-deps: daemon/tests/node_modules/.package-lock.json

build: deps ui-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash tools/run.sh $(BUILD)/app/tamsel

# The Debian package of the Release build: $(DEB_OUT)/tamsel_<version>_<arch>.deb and its -dbgsym
# beside it, checked by lintian and the desktop-file and AppStream validators.
deb: build
	@bash packaging/deb/build-deb.sh $(BUILD) $(DEB_OUT)

# Every suite runs, one after the other (several of them bind 127.0.0.1:9410);
# the target fails if any of them failed.
test: build
	@failed=(); \
	$(MAKE) --no-print-directory test-native || failed+=(native); \
	$(MAKE) --no-print-directory test-daemon || failed+=(daemon); \
	$(MAKE) --no-print-directory test-ui || failed+=(ui); \
	$(MAKE) --no-print-directory test-shell || failed+=(shell); \
	$(MAKE) --no-print-directory test-e2e || failed+=(e2e); \
	if [ $${#failed[@]} -gt 0 ]; then echo "FAILED suites: $${failed[*]}"; exit 1; fi; \
	echo "All test suites passed."

test-native:
	cd $(BUILD) && ctest --output-on-failure -L unit

test-daemon: daemon-test-deps
	cd daemon && $(PY) -m pytest -q -p no:cacheprovider tests

test-ui:
	cd ui && npx vitest run

test-shell:
	cd $(BUILD) && ctest --output-on-failure -L integration

test-e2e: daemon-test-deps
	cd ui && node e2e/run.mjs

bench: build daemon-test-deps
	@bash tools/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) out $(DEB_OUT)
