#!/usr/bin/env bash
# Runs the web tests from ctest: run.sh module|page ORVDIS OVBGEN WEB_BUILD.
# Builds the WebAssembly module and the page's files into the build tree
# WEB_BUILD first (the web preset, in that folder; its log is
# WEB_BUILD/build.log) and, for the page, installs the browser driver from
# web/package-lock.json into WEB_BUILD/npm. Nothing is written into the
# checkout. Exits 77 (a skip, to ctest) naming what is missing:
# emscripten, Node 18 or later, Chromium, or the driver. With
# ORVDIS_WEB_REQUIRED=1, as in CI, anything missing is a failure instead.
set -euo pipefail
what=$1
export ORVDIS_TOOL=$2 ORVDIS_OVBGEN=$3
mkdir -p "$4"
ORVDIS_WEB_BUILD=$(cd "$4" && pwd)
export ORVDIS_WEB_BUILD
web=$(cd "$(dirname "$0")/.." && pwd)
source_dir=$(dirname "$web")

skip() {
  echo "web.$what skipped: $*"
  if [ "${ORVDIS_WEB_REQUIRED:-0}" = 1 ]; then
    exit 1
  fi
  exit 77
}

command -v node >/dev/null || skip "node is not installed (Debian: apt-get install nodejs)"
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] || skip "node $node_major is older than 18"
command -v emcc >/dev/null || skip "emscripten is not installed (Debian: apt-get install emscripten)"
[ -f /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake ] ||
  skip "the web preset wants Debian's emscripten under /usr/share/emscripten"

# Warnings are errors where the build that runs this makes them so.
log=$ORVDIS_WEB_BUILD/build.log
(cd "$source_dir" &&
  cmake --preset web -B "$ORVDIS_WEB_BUILD" -DCMAKE_COMPILE_WARNING_AS_ERROR="${ORVDIS_WARNINGS_AS_ERRORS:-OFF}" &&
  cmake --build "$ORVDIS_WEB_BUILD" --parallel 2) >"$log" 2>&1 || {
  cat "$log"
  exit 1
}

cd "$web"
case $what in
module)
  exec node --expose-gc --test test/module.test.mjs test/diff.test.mjs test/package.test.mjs test/rows.test.mjs test/compare.test.mjs
  ;;
page)
  [ -x /usr/bin/chromium ] || skip "chromium is not installed (Debian: apt-get install chromium)"
  command -v npm >/dev/null || skip "npm is not installed (Debian: apt-get install npm)"
  "$web/tools/npm-ci" "$ORVDIS_WEB_BUILD/npm" ||
    skip "the browser driver (web/tools/npm-ci $ORVDIS_WEB_BUILD/npm) could not be installed"
  exec node --test test/page.test.mjs
  ;;
esac
echo "run.sh: module or page, not $what" >&2
exit 2
