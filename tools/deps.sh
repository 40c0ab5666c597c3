#!/usr/bin/env bash
# Installs the Debian packages a step needs and the machine lacks, and only
# those. Steps:
#
#   build    cmake g++ make                    (make, make demo)
#   test     zlib1g-dev, and GoogleTest: libgtest-dev unless the machine has
#            Debian's googletest source (/usr/src/googletest), which the build
#            then compiles; strace and e2fsprogs (chattr) when they can be had
#            (the tests that use them skip without)
#   deb      dpkg-dev file lintian             (make deb)
#   windows  g++-mingw-w64-x86-64-posix wine64 googletest unzip
#                                              (make windows, windows-test,
#                                               windows-zip)
#
#   tools/deps.sh STEP...
#
# As root it runs apt-get; otherwise through sudo. When neither can be done it
# prints the command to run by hand and exits 1 (0 when only packages the
# tests can do without are missing).
set -euo pipefail

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

need=()    # missing, and the step cannot go on without them
want=()    # missing, but only some tests skip without them
must() { installed "$1" || need+=("$1"); }
may() { installed "$1" || want+=("$1"); }

for step in "$@"; do
  case "$step" in
    build)
      command -v cmake >/dev/null || must cmake
      command -v g++ >/dev/null || must g++
      command -v make >/dev/null || must make
      ;;
    test)
      [ -f /usr/include/zlib.h ] || must zlib1g-dev
      [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/src/googletest/CMakeLists.txt ] ||
        must libgtest-dev
      command -v strace >/dev/null || may strace
      command -v chattr >/dev/null || may e2fsprogs
      ;;
    deb)
      command -v dpkg-shlibdeps >/dev/null || must dpkg-dev
      command -v file >/dev/null || must file
      command -v lintian >/dev/null || must lintian
      ;;
    windows)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null || must g++-mingw-w64-x86-64-posix
      command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ] || must wine64
      [ -f /usr/src/googletest/CMakeLists.txt ] || must googletest
      command -v unzip >/dev/null || must unzip
      ;;
    *)
      echo "deps: unknown step $step (build, test, deb, windows)" >&2
      exit 2
      ;;
  esac
done

missing=("${need[@]}" "${want[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
  as_root=(sudo)
else
  echo "deps: missing Debian packages: ${missing[*]}"
  echo "deps: install them as root with:"
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  [ ${#need[@]} -eq 0 ] && { echo "deps: going on; the tests that need them skip"; exit 0; }
  exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
