#!/bin/sh
# Installs the packages built by scripts/package.sh on this machine, checks what they put
# where, verifies the unit, then removes and purges them and checks that nothing is left.
# Needs root; changes the machine for its duration.
set -eu
out=${1:-build-deb}
[ "$(id -u)" -eq 0 ] || { echo "package-test needs root" >&2; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
state() {  # what the packages may leave on the system, as one listing
  for p in /etc/ostra-cloud-central /var/lib/ostra-cloud-central /var/log/ostra-cloud-central \
    /var/www/html/ostra-central /etc/sudoers.d/ostra-cloud-central /usr/bin/ostra /usr/bin/ostra-cloud-central \
    /lib/systemd/system/ostra-cloud-central.service /usr/share/ostra-cloud-central /usr/share/ostra /usr/libexec/ostra /var/www/html /var/www \
    /etc/systemd/system/multi-user.target.wants/ostra-cloud-central.service; do
    [ -e "$p" ] || [ -L "$p" ] && echo "$p"
  done
  getent passwd ostracloud >/dev/null && echo "user ostracloud"
  getent group ostracloud >/dev/null && echo "group ostracloud"
  true
}

before=$(state)
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$(cd "$out" && pwd)"/ostra_*_amd64.deb "$(cd "$out" && pwd)"/ostra-cloud-central_*_amd64.deb >/dev/null

for f in /usr/bin/ostra /usr/bin/ostra-cloud-central /usr/share/man/man1/ostra-config-get.1.gz \
  /usr/share/man/man8/ostra-cloud-central.8.gz /usr/share/bash-completion/completions/ostra \
  /usr/share/zsh/vendor-completions/_ostra /usr/share/fish/vendor_completions.d/ostra.fish \
  /lib/systemd/system/ostra-cloud-central.service; do
  [ -f "$f" ] || fail "missing $f"
done
[ "$(stat -c %a /etc/sudoers.d/ostra-cloud-central)" = 440 ] || fail "sudoers rule is not 0440"
visudo -cf /etc/sudoers.d/ostra-cloud-central >/dev/null || fail "visudo rejects the sudoers rule"
getent passwd ostracloud >/dev/null || fail "no ostracloud user"
for d in /etc/ostra-cloud-central /var/lib/ostra-cloud-central /var/log/ostra-cloud-central /var/www/html/ostra-central; do
  [ "$(stat -c %U "$d" 2>/dev/null)" = ostracloud ] || fail "$d is not the service user's"
done
[ -L /etc/systemd/system/multi-user.target.wants/ostra-cloud-central.service ] || fail "service not enabled"
verify=$(systemd-analyze verify /lib/systemd/system/ostra-cloud-central.service 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || echo "systemd-analyze verify says: $verify"
ostra --version | grep -q "ostra version" || fail "ostra does not run"
[ -f /usr/share/ostra/bin/ostra-app-backup ] || fail "the starter installation is missing"
(cd / && ostra status 2>/dev/null) | grep -qx "INFO: Installation: installed with ostra" ||
  fail "ostra does not use the installation it ships with"
MANWIDTH=80 man ostra-config-get 2>/dev/null | grep -q "ostra config get" || fail "man ostra-config-get"

# The server as the unit starts it: production mode, as the service user, from its directory.
(cd /usr/share/ostra-cloud-central && INVOCATION_ID=package-test setpriv --reuid=ostracloud --regid=ostracloud --init-groups \
  /usr/bin/ostra-cloud-central >/tmp/ostra-package-test.log 2>&1 & echo $! > /tmp/ostra-package-test.pid)
sleep 1
curl -fsS http://127.0.0.1:5055/api/v1/health >/dev/null || fail "the installed server does not answer"
kill "$(cat /tmp/ostra-package-test.pid)" 2>/dev/null || true
rm -f /tmp/ostra-package-test.pid

echo "sample of the installed server's log:"; head -5 /tmp/ostra-package-test.log; rm -f /tmp/ostra-package-test.log

apt-get remove -y -qq ostra ostra-cloud-central >/dev/null
[ -e /usr/bin/ostra-cloud-central ] && fail "remove left the program"
[ -d /var/lib/ostra-cloud-central ] || fail "remove took the data directory"
[ -d /etc/ostra-cloud-central ] || fail "remove took the configuration directory"

# ostra has no conffiles, so remove took it whole; the server package has the sudoers rule.
apt-get purge -y -qq ostra-cloud-central >/dev/null
after=$(state)
[ "$before" = "$after" ] || fail "purge left: $(printf '%s\n' "$after" | grep -vxF "$before" | tr '\n' ' ')"

[ "$failures" -eq 0 ] || exit 1
echo "packages installed, checked, removed and purged cleanly"
