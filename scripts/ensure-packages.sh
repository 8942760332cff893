# Sourced by run.sh and test.sh: installs the Debian packages the kit needs when they are missing.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
      apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    else
      sudo apt-get update && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    fi
  fi
}

# Qt for the desktop programs, the X client library they read the window manager's frame
# through, and a font for their windows where no desktop is installed; libfprint for the
# server's real fingerprint readers (its virtual reader serves the tests); libpq for the user
# store shared through PostgreSQL. Debian's libfprint-2-dev names GLib's headers in its pkg-config
# file but does not depend on them.
KIT_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libssl-dev libsqlite3-dev libpq-dev
  qt6-base-dev libxcb1-dev fonts-dejavu-core libfprint-2-dev libglib2.0-dev)
# The shared user store's tests run a PostgreSQL server of their own.
KIT_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev postgresql)
# The desktop programs' tests in a real window system: an X server without a screen, a small
# window manager and the tool that moves the pointer and presses keys through the server.
KIT_X11_TEST_PACKAGES=(xvfb openbox xdotool)
# libFuzzer and the sanitizer runtimes for clang (fuzz/).
KIT_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
