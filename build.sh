#!/usr/bin/env bash
# Set-up, build, test and run on a Debian machine.
#   ./build.sh test   install what is missing, build, run the whole test suite
#   ./build.sh run    install what is missing, build, start VyComm on a demo data folder
#   ./build.sh run vyoptions [--check|--rebuild]
#                     the same, then VyOptions on that demo data folder (beside a running demo)
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

# Debian packages the build, the tests and the programs need.
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql libpq-dev
  libsqlite3-dev sqlite3
  libsodium-dev
  python3 python3-dbf python3-ezdxf
  xvfb xauth x11-utils libxtst-dev
  poppler-utils
  libfaketime faketime
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Test programs that also run under AddressSanitizer and UBSan.
sanitized_tests=(corvanelink_tests pinglet_tests table_tests expr_tests ini_tests settings_tests nolink_tests
  fuzz_replay_expr fuzz_replay_ini fuzz_replay_table fuzz_replay_template)

run_tests() {
  build build
  (cd build && ctest --output-on-failure -j "$jobs" --timeout 600)
  local targets=()
  for t in "${sanitized_tests[@]}"; do
    grep -q "add_executable($t\b\|vy_test($t\b" -r src tests tools 2>/dev/null && targets+=("$t")
  done
  if [ ${#targets[@]} -gt 0 ]; then
    cmake -S "$top" -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVY_SANITIZE=ON -DVY_BENCH=OFF >/dev/null
    cmake --build build-asan -j "$jobs" --target "${targets[@]}"
    local labels
    labels=$(IFS='|'; echo "${targets[*]}")
    (cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600 --no-tests=error -L "^($labels)\$")
  fi
}

run_demo() {
  build build
  if [ "${1:-}" = vyoptions ]; then
    shift
    exec "$top/tools/demo/run-vyoptions" "$top/build" "$@"
  fi
  exec "$top/tools/demo/run-demo" "$top/build"
}

case "${1:-}" in
  test) install_packages; run_tests ;;
  run)  shift; install_packages; run_demo "$@" ;;
  *) echo "usage: $0 test | run [vyoptions [--check|--rebuild]]" >&2; exit 2 ;;
esac
