#!/bin/sh
# Builds the reference programs (see README.md) from Debian's Go packages into $1
# (default: build-tools/ at the top of the repository). Installs the packages when missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../build-tools}
pkgs="golang-go golang-github-masterminds-sprig-dev golang-gopkg-yaml.v3-dev"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 $missing >/dev/null
fi
# A GOPATH of Debian's Go sources plus ours: no module download is ever needed.
gopath=$(mktemp -d)
trap 'rm -rf "$gopath"' EXIT
mkdir -p "$gopath/src" "$out"
cp -r /usr/share/gocode/src/. "$gopath/src/"
cp -r "$here/plainyaml" "$gopath/src/plainyaml"
for t in tmpl-ref yaml-ref; do
  cp -r "$here/$t" "$gopath/src/$t"
  (cd "$gopath/src/$t" && GO111MODULE=off GOPATH="$gopath" GOCACHE="$gopath/cache" go build -o "$out/$t" .)
done
echo "built $(cd "$out" && pwd)/tmpl-ref and yaml-ref"
