#!/bin/sh
# Builds the Debian packages with Debian's own tools (dpkg-buildpackage and debhelper) from a
# copy of the work tree, so the tree itself stays clean; the .deb files and lintian's report
# land in OUT.
set -eu
out=${1:-build-deb}
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"
mkdir -p "$out/src"
out=$(cd "$out" && pwd)
# Tracked and new files alike, nothing ignored (build trees, caches).
(cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf -) | tar -xf - -C "$out/src"
root=""
[ "$(id -u)" -eq 0 ] || root=-rfakeroot
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc $root >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log"
  exit 1
}
rm -rf "$out/src"
ls "$out"/*.deb
# Errors fail the build; warnings and notes are listed for the record.
lintian --info --display-level '>=warning' "$out"/*.changes | tee "$out/lintian.txt"
if grep -q '^E:' "$out/lintian.txt"; then
  echo "lintian reports errors" >&2
  exit 1
fi
