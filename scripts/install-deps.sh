#!/usr/bin/env bash
# Installs the Debian packages Selvaro needs to build, test and run.
# Idempotent: only what is missing is installed. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  zlib1g-dev libbz2-dev
  libsqlite3-dev libsqlitecpp-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  nlohmann-json3-dev libcli11-dev libsimpleini-dev
  libsquish-dev libstb-dev libmspack-dev libsodium-dev
  gcab minisign
  qt6-base-dev qt6-translations-l10n
  xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 locales
  liblzma-dev xz-utils
)
# Optional extras: clang for the fuzz targets, Chromium for the overlay page test.
if [ "${SELVARO_WITH_FUZZ:-0}" = "1" ]; then PACKAGES+=(clang libclang-rt-14-dev); fi
if [ "${SELVARO_WITH_BROWSER:-1}" = "1" ]; then PACKAGES+=(chromium); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    if [ ${#missing[@]} -ne 0 ]; then
      echo "install-deps: missing packages (${missing[*]}) and not root; run as root or install sudo" >&2
      exit 1
    fi
  fi
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Our users' locale (decimal comma): the locale-dependent tests run under it instead of skipping.
if ! locale -a 2>/dev/null | grep -qiE '^ru_RU\.utf-?8$'; then
  echo "install-deps: generating the ru_RU.UTF-8 locale"
  $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
