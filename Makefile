# Two commands do all set-up on a fresh Debian 12 machine:
#   make run    install what is missing, build, start the messenger and Velumo
#   make test   install what is missing, build, run the whole test suite
#   make test-quick  the suite without the tests that need root, networks or the package: the
#                    edit-build-test loop (run as root, a few of its tests still make users)
#   make deb    install what is missing, build the Debian package build/deb/velumo_*.deb
#   make test-asan  the same suite, built with AddressSanitizer and UBSan (build-asan/)
#   make dev        everything, benchmarks included, with strict warnings as errors (build-dev/)
#   make fuzz       the fuzz targets (fuzz/), built with clang's libFuzzer, each run for a while
#   make format-check  clang-format over the C++ sources, shellcheck over the shell scripts
BUILD_DIR ?= build
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# What each command installs, in lists by purpose; a command installs only the lists it needs.
#
# Building: the compiler, CMake and Ninja, Qt, ICU (net composes text with it), xcb, Wayland's
# client library and the xdg-activation protocol with Qt's platform interface (tokens asked of
# the compositor on Qt's connection), rsvg-convert (renders the icon's fixed sizes from its SVG)
# and Qt's lrelease (builds the translations). The Build-Depends in debian/control are all in
# this list.
BUILD_PACKAGES := g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-private-dev \
                  qt6-tools-dev qt6-l10n-tools libicu-dev libxcb1-dev libwayland-dev \
                  wayland-protocols librsvg2-bin
# Running: Samba's smbclient (carries the messages), Qt's own German texts (the buttons of a box),
# fonts, one of them with the Control Pictures that the messenger shows control characters with,
# and Qt's Wayland platform, for native windows in a Wayland session.
RUN_PACKAGES := smbclient qt6-translations-l10n fonts-dejavu-core fonts-symbola qt6-wayland
# The Debian package (make deb, and tst_package, which builds, checks and installs it): debhelper
# and dpkg-dev build it, lintian judges it. No fakeroot: the package builds without root
# (Rules-Requires-Root: no).
DEB_PACKAGES := debhelper dpkg-dev lintian
# Testing: an X server with a window manager and its tools; Samba receivers (smbd, nmbd, testparm)
# in network namespaces (iproute2), with nftables for firewalled ones; users the tests make
# (passwd, util-linux); a session bus with a notification server; the checkers of desktop entries,
# AppStream metainfo and manual pages; bash-completion, in which the completion of velumo-net is
# tested; ufw, which tst_receiving_setup enables in a namespace of its own, on a copy of its
# settings, to see that velumo-receiving names the ports to open; at-spi2-core (the accessibility
# bus and its registry) and python3-pyatspi, which tst_accessibility reads the windows with as
# screen readers do; sway, a Wayland compositor with a headless backend, and wtype, which types
# into it, for tst_wayland; mutter, GNOME's window manager, under which tst_messenger_app checks
# that the box demands no attention. The package's own test needs the package's tools.
TEST_PACKAGES := xvfb openbox xdotool x11-utils samba samba-common-bin iproute2 nftables procps \
                 dbus-daemon dbus-bin dunst desktop-file-utils appstream man-db bash-completion \
                 passwd util-linux at-spi2-core python3-pyatspi ufw sway wtype mutter \
                 $(DEB_PACKAGES)
# The benchmarks (built by make dev too) count frames with the X DAMAGE extension.
BENCH_PACKAGES := libxcb-damage0-dev
# The fuzz targets: clang with libFuzzer and the sanitizers' runtime.
FUZZ_PACKAGES := clang libclang-rt-14-dev
FORMAT_PACKAGES := clang-format shellcheck

.PHONY: run test test-quick test-asan dev fuzz format-check build configure deb clean \
        deps deps-build deps-run deps-test deps-deb deps-dev deps-fuzz deps-format

# The messenger goes on running after Velumo, as it does in a desktop session; it is left alone
# when it runs already.
run: deps-run build
	./$(BUILD_DIR)/bin/velumo-messenger --background &
	./$(BUILD_DIR)/bin/velumo

test: deps-test build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $$(nproc)

# The labels are those of tests/CMakeLists.txt: root (users, namespaces, dpkg), net (Samba
# receivers in namespaces) and package.
test-quick: deps-test build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $$(nproc) -LE 'root|net|package'

# The asan preset of CMakePresets.json: any report of either sanitizer fails its test.
test-asan: deps-test
	@[ -f build-asan/build.ninja ] || cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan --parallel $$(nproc)

# The dev preset: a build that stops on any warning is the check.
dev: deps-dev
	@[ -f build-dev/build.ninja ] || cmake --preset dev
	cmake --build --preset dev

# Each fuzz target runs FUZZ_SECONDS from its seeds in fuzz/corpus (a copy, which grows in
# build-fuzz/corpus); any crash, sanitizer report, broken rule or input that takes more than 10 s
# stops it and fails the target, leaving the input that did it in build-fuzz/. The smb.conf
# editor also starts from Debian's own smb.conf, as Samba installs it.
FUZZ_SECONDS ?= 20
FUZZ_TARGETS := netbios message elf_note ini samba_config inbox confedit text store
fuzz: deps-fuzz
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

# Every tracked C++ file as .clang-format formats it, and every tracked shell script (told by
# its first line, or by where it lives) clean under shellcheck; prints what is not.
format-check: deps-format
	@files=$$(git ls-files '*.cpp' '*.h'); \
	bad=$$(for f in $$files; do clang-format --dry-run -Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done); \
	if [ -n "$$bad" ]; then \
	    echo "Not formatted as .clang-format says (clang-format -i FILE mends it):" $$bad; exit 1; \
	fi
	@scripts=$$(git ls-files | while read -r f; do \
	    case $$f in completion/velumo-net) echo "$$f"; continue ;; esac; \
	    head -n 1 "$$f" 2>/dev/null | grep -qE '^#!.*[/ ](ba)?sh( |$$)' && echo "$$f"; \
	done); \
	shellcheck $$scripts && echo "format-check: $$(git ls-files '*.cpp' '*.h' | wc -l) C++ files and" \
	    "$$(echo "$$scripts" | wc -l) shell scripts are clean"

build: configure
	cmake --build $(BUILD_DIR)

configure: deps-build
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja

# The package is built from a copy of the tree in $(BUILD_DIR)/deb/src, so the tree stays as it
# is; lintian's findings (there should be none) are shown.
deb: deps-deb
	packaging/build-deb.sh $(BUILD_DIR)/deb
	packaging/lintian.sh $(BUILD_DIR)/deb/velumo_*.changes

# $(call install_missing,PACKAGES): installs those of the Debian packages that are not installed
# yet; nothing when all are there.
define install_missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${db:Status-Abbrev}' $$p 2>/dev/null | grep -q '^ii' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps-build:
	$(call install_missing,$(BUILD_PACKAGES))
deps-run:
	$(call install_missing,$(BUILD_PACKAGES) $(RUN_PACKAGES))
deps-test:
	$(call install_missing,$(BUILD_PACKAGES) $(RUN_PACKAGES) $(TEST_PACKAGES))
deps-deb:
	$(call install_missing,$(BUILD_PACKAGES) $(DEB_PACKAGES))
deps-dev:
	$(call install_missing,$(BUILD_PACKAGES) $(BENCH_PACKAGES))
deps-fuzz:
	$(call install_missing,$(BUILD_PACKAGES) $(FUZZ_PACKAGES))
deps-format:
	$(call install_missing,$(FORMAT_PACKAGES))
# Everything any command here needs.
deps:
	$(call install_missing,$(BUILD_PACKAGES) $(RUN_PACKAGES) $(TEST_PACKAGES) $(BENCH_PACKAGES) \
	    $(FUZZ_PACKAGES) $(FORMAT_PACKAGES))

clean:
	rm -rf $(BUILD_DIR) build-asan build-dev build-fuzz
