#!/bin/sh
# Installs the Debian packages the build, tests and benchmarks need; does nothing when all are present.
set -e
pkgs="build-essential cmake ninja-build pkg-config libyaml-dev nlohmann-json3-dev libboost-dev
libcurl4-openssl-dev libre2-dev libssl-dev libcrypt-dev zlib1g-dev libgtest-dev libgmock-dev
libbenchmark-dev tzdata restic dnsmasq-base bash-completion man-db groff-base chromium chromium-driver
python3-selenium curl shellcheck nodejs clang libclang-rt-dev age
python3-jsonschema python3-yaml jq
qemu-system-x86 ovmf ipxe-qemu ipxe busybox-static linux-image-amd64 iproute2 xz-utils"
# Building and checking the Debian packages needs more.
[ "${1:-}" = package ] && pkgs="$pkgs debhelper dpkg-dev fakeroot lintian systemd adduser sudo"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
# npm comes with some builds of nodejs (NodeSource's); Debian's nodejs needs its npm package.
command -v npm >/dev/null || missing="$missing npm"
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing
