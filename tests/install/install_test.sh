#!/bin/sh
# Installs the build into a scratch DESTDIR and checks what landed where, with which mode;
# renders every manual page with warnings on; completes a sub-command with the installed
# bash completion.
set -eu
build=$1
prefix=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --strip >/dev/null

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# path relative to the prefix (or absolute for the system places), expected octal mode
expect() {
  case $1 in /*) f=$dest$1 ;; *) f=$dest$prefix/$1 ;; esac
  if [ ! -f "$f" ]; then fail "missing $1"; return; fi
  mode=$(stat -c %a "$f")
  [ "$mode" = "$2" ] || fail "$1 has mode $mode, not $2"
}

expect bin/ostra 755
expect bin/ostra-cloud-central 755
[ -f "$build/bin/ostra-download" ] && expect libexec/ostra/ostra-download 755
expect share/bash-completion/completions/ostra 644
case $prefix in
  /usr) expect share/zsh/vendor-completions/_ostra 644 ;;
  *) expect share/zsh/site-functions/_ostra 644 ;;
esac
expect share/fish/vendor_completions.d/ostra.fish 644
expect share/man/man1/ostra.1 644
expect share/man/man1/ostra-config-get.1 644
expect share/man/man1/ostra-cluster-nodes-boot.1 644
expect share/man/man8/ostra-cloud-central.8 644
expect /etc/sudoers.d/ostra-cloud-central 440
case $prefix in
  /usr) unit=/lib/systemd/system/ostra-cloud-central.service ;;
  *) unit=lib/systemd/system/ostra-cloud-central.service ;;
esac
expect $unit 644
case $unit in /*) u=$dest$unit ;; *) u=$dest$prefix/$unit ;; esac
grep -qx "ExecStart=$prefix/bin/ostra-cloud-central" "$u" || fail "unit does not start $prefix/bin/ostra-cloud-central"
grep -qx "WorkingDirectory=$prefix/share/ostra-cloud-central" "$u" || fail "unit's working directory is not $prefix/share/ostra-cloud-central"
if [ -d "$(dirname "$0")/../../api/web" ]; then
  expect share/ostra-cloud-central/static/index.html 644
fi

# make install strips: no debug sections in the installed programs.
for p in bin/ostra bin/ostra-cloud-central; do
  if readelf -S "$dest$prefix/$p" | grep -q '\.debug_'; then fail "$p carries debug sections"; fi
done

# The starter installation, found by the installed ostra without OC_ROOT.
expect share/ostra/bin/ostra-app-backup 755
expect share/ostra/bin/ostra-app-restore 755
expect share/ostra/apps/nextcloud/manifest.yaml 644
expect share/ostra/setup/cluster-services/metallb/install.sh 755
expect share/ostra/setup/README.md 644
origin=$(cd "$dest" && env -u OC_ROOT -u OC_HOME "$dest$prefix/bin/ostra" status 2>/dev/null | grep '^INFO: Installation:')
[ "$origin" = "INFO: Installation: installed with ostra" ] || fail "installed ostra reports '$origin'"
listed=$(cd "$dest" && env -u OC_ROOT -u OC_HOME "$dest$prefix/bin/ostra" app list --format json 2>&1 | grep -c '"name"')
[ "$listed" = 4 ] || fail "installed ostra lists $listed applications, not 4"
named=$(cd "$dest" && OC_ROOT="$dest$prefix/share/ostra" "$dest$prefix/bin/ostra" status 2>/dev/null | grep '^INFO: Installation:')
[ "$named" = "INFO: Installation: from OC_ROOT" ] || fail "with OC_ROOT, status reports '$named'"

# One page per command, generated from the command tree: as many pages as help lists.
pages=$(ls "$dest$prefix/share/man/man1" | wc -l)
[ "$pages" -ge 30 ] || fail "only $pages manual pages in man1"
for page in "$dest$prefix"/share/man/man1/*.1 "$dest$prefix"/share/man/man8/*.8; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed"
  [ -z "$warnings" ] || fail "$page: $warnings"
done
MANWIDTH=80 man -M "$dest$prefix/share/man" ostra-config-get 2>/dev/null | grep -q "ostra config get <path> \[flags\]" ||
  fail "man ostra-config-get does not show the synopsis"
MANWIDTH=80 man -M "$dest$prefix/share/man" ostra config 2>/dev/null | grep -q "ostra-config-get(1)" ||
  fail "man ostra config does not point to ostra-config-get(1)"

# The installed bash completion, with the installed program on PATH.
got=$(PATH="$dest$prefix/bin:$PATH" bash --norc --noprofile -c '
  source "$1" && COMP_WORDS=(ostra config g) && COMP_CWORD=2 && COLUMNS=200 && _ostra_completions &&
  printf "%s\n" "${COMPREPLY[@]}"' sh "$dest$prefix/share/bash-completion/completions/ostra")
[ "$got" = "get" ] || fail "bash completion of 'ostra config g' gave '$got'"

[ "$failures" -eq 0 ] || exit 1
echo "installed tree checked"
