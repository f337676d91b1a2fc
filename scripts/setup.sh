#!/usr/bin/env bash
# Installs what the build needs (Debian packages), then configures and
# builds Quorlink in build/ (or in the directory given as $1 with the extra
# CMake arguments that follow). "scripts/setup.sh --packages" only installs.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang clang-tidy libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libasound2-dev pkg-config tmux picocom minicom lintian dash)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -q
  # Without recommended packages: the terminal programs must not bring a
  # file-transfer program along.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
[[ ${1:-} != --packages ]] || exit 0

build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
