#!/usr/bin/env bash
# Lays out the files an update server serves for one release, each signed with minisign:
#
#   OUT/server/updater/index.html               the version text (answers /updater/?version=Selvaro)
#   OUT/server/updater/download/NAME            selvaro, selvaro-cli, simple.cab
#   OUT/server/updater/download/NAME.minisig    their signatures
#   OUT/fallback/version.txt, NAME, NAME.minisig   the same, flat, for the fallback location
#   OUT/selvaro_*.deb                            the package, when it was built
#
# Usage: tools/release.sh VERSION SECRET_KEY [BUILD_DIR] [OUT_DIR]
#   VERSION     the version being released; must be the version the build carries
#   SECRET_KEY  the minisign secret key (kept outside the repository; minisign asks for its
#               password when it has one)
# The public key that matches SECRET_KEY must be the one the programs were built with
# (keys/update.pub, or -DSELVARO_UPDATE_PUBLIC_KEY_FILE=...) or the users' update.publickey.
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
VERSION="$1"
KEY="$2"
BUILD="${3:-build}"
OUT="${4:-release/$VERSION}"
command -v minisign >/dev/null || { echo "release: minisign is not installed" >&2; exit 1; }
[ -f "$KEY" ] || { echo "release: no secret key at $KEY" >&2; exit 1; }
case "$(realpath "$KEY")" in
  "$(realpath "$(dirname "$0")/..")"/*) echo "release: the secret key must not live inside the repository" >&2; exit 1 ;;
esac
for f in src/selvaro-cli src/selvaro templates/simple.cab CMakeCache.txt; do
  [ -f "$BUILD/$f" ] || { echo "release: $BUILD/$f is missing; build first" >&2; exit 1; }
done

# The version the programs report: the project version with four numbers.
BUILT="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
norm() { local IFS=.; read -r a b c d <<<"$1"; echo "${a:-0}.${b:-0}.${c:-0}.${d:-0}"; }
if [ "$(norm "$VERSION")" != "$(norm "$BUILT")" ]; then
  echo "release: the build carries version $BUILT, not $VERSION (set it in CMakeLists.txt project())" >&2
  exit 1
fi
VERSION="$(norm "$VERSION")"

rm -rf "$OUT"
mkdir -p "$OUT/server/updater/download" "$OUT/fallback"
DL="$OUT/server/updater/download"
cp "$BUILD/src/selvaro" "$DL/selvaro"
cp "$BUILD/src/selvaro-cli" "$DL/selvaro-cli"
cp "$BUILD/templates/simple.cab" "$DL/simple.cab"
strip --strip-unneeded "$DL/selvaro" "$DL/selvaro-cli" 2>/dev/null || true
printf '%s\n' "$VERSION" > "$OUT/server/updater/index.html"
for f in selvaro selvaro-cli simple.cab; do
  # The trusted comment names the file; the programs take a signature only for that name.
  minisign -S -s "$KEY" -m "$DL/$f" -t "selvaro $VERSION	file:$f" >/dev/null
  cp "$DL/$f" "$DL/$f.minisig" "$OUT/fallback/"
done
cp "$OUT/server/updater/index.html" "$OUT/fallback/version.txt"
cp "$BUILD"/selvaro_*.deb "$OUT/" 2>/dev/null || true
echo "release $VERSION laid out in $OUT:"
(cd "$OUT" && find . -type f | sort)
