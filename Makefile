# Two commands do all set-up on a fresh Debian 12 machine:
#   make run    install what is missing, build, start the messenger and Velumo
#   make test   install what is missing, build, run the whole test suite
#   make deb    install what is missing, build the Debian package build/deb/velumo_*.deb
#   make test-asan  the same suite, built with AddressSanitizer and UBSan (build-asan/)
#   make dev        everything, benchmarks included, with strict warnings as errors (build-dev/)
#   make fuzz       the fuzz targets (fuzz/), built with clang's libFuzzer, each run for a while
BUILD_DIR ?= build
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Building, running and testing Velumo, its net command and its messenger: the build (with
# rsvg-convert, which renders the icon's fixed sizes from its SVG, Qt's lrelease, which builds the
# translations, and ICU, which net composes text with), Qt's own German texts (the buttons of a
# box), Samba's smbclient (which
# carries the messages), a font with the Control Pictures (the messenger shows control characters
# with them), and for the tests an X server with a window manager, Samba receivers in network
# namespaces, a session bus with a notification server, the checkers of desktop entries, AppStream
# metainfo and manual pages, and bash-completion, in which the completion of velumo-net is tested.
# The Debian package (make deb, and tst_package, which builds, checks and installs it): debhelper
# and dpkg-dev build it, lintian judges it. No fakeroot: the package builds without root
# (Rules-Requires-Root: no). The Build-Depends in debian/control are all in this list.
# tst_receiving_setup enables ufw in a network namespace of its own, on a copy of its settings,
# to see that velumo-receiving names the ports to open.
# tst_accessibility reads Velumo's window as screen readers do: at-spi2-core brings the
# accessibility bus and its registry, python3-pyatspi the bindings its script reads them with.
PACKAGES := g++ cmake ninja-build pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools \
            qt6-translations-l10n libicu-dev libxcb1-dev libxcb-damage0-dev \
            librsvg2-bin fonts-dejavu-core fonts-symbola smbclient \
            xvfb openbox xdotool x11-utils samba samba-common-bin iproute2 nftables procps \
            dbus-daemon dbus-bin dunst desktop-file-utils appstream man-db bash-completion \
            passwd util-linux debhelper dpkg-dev lintian at-spi2-core python3-pyatspi ufw \
            clang libclang-rt-14-dev

.PHONY: run test test-asan dev fuzz build deps configure deb clean

# The messenger goes on running after Velumo, as it does in a desktop session; it is left alone
# when it runs already.
run: build
	./$(BUILD_DIR)/bin/velumo-messenger --background &
	./$(BUILD_DIR)/bin/velumo

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $$(nproc)

# The asan preset of CMakePresets.json: any report of either sanitizer fails its test.
test-asan: deps
	@[ -f build-asan/build.ninja ] || cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan --parallel $$(nproc)

# The dev preset: a build that stops on any warning is the check.
dev: deps
	@[ -f build-dev/build.ninja ] || cmake --preset dev
	cmake --build --preset dev

# Each fuzz target runs FUZZ_SECONDS from its seeds in fuzz/corpus (a copy, which grows in
# build-fuzz/corpus); any crash, sanitizer report, broken rule or input that takes more than 10 s
# stops it and fails the target, leaving the input that did it in build-fuzz/. The smb.conf
# editor also starts from Debian's own smb.conf, as Samba installs it.
FUZZ_SECONDS ?= 20
FUZZ_TARGETS := netbios message elf_note ini samba_config inbox confedit text store
fuzz: deps
	@[ -f build-fuzz/build.ninja ] || \
	    cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz
	@mkdir -p build-fuzz/corpus/confedit && \
	    cp -n /usr/share/samba/smb.conf build-fuzz/corpus/confedit/debian-smb.conf 2>/dev/null || true
	@for target in $(FUZZ_TARGETS); do \
	    mkdir -p build-fuzz/corpus/$$target && \
	    cp -n fuzz/corpus/$$target/* build-fuzz/corpus/$$target/ && \
	    echo "fuzzing $$target for $(FUZZ_SECONDS) s" && \
	    (cd build-fuzz && ./fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	        corpus/$$target >fuzz_$$target.log 2>&1); status=$$?; \
	    tail -n 8 build-fuzz/fuzz_$$target.log; [ $$status = 0 ] || exit 1; \
	done

build: configure
	cmake --build $(BUILD_DIR)

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja

# The package is built from a copy of the tree in $(BUILD_DIR)/deb/src, so the tree stays as it
# is; lintian's findings (there should be none) are shown.
deb: deps
	packaging/build-deb.sh $(BUILD_DIR)/deb
	packaging/lintian.sh $(BUILD_DIR)/deb/velumo_*.changes

# Installs the Debian packages that are not installed yet; nothing when all are there.
deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${db:Status-Abbrev}' $$p 2>/dev/null | grep -q '^ii' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

clean:
	rm -rf $(BUILD_DIR) build-asan build-dev build-fuzz
