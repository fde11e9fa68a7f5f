# Shared by the installation tests: a scratch directory, a scaffolded project with the
# settings setup/README.md documents, and the installation of the source tree.
# Sourced with: build directory, source directory.
set -eu
build=$1
src=$2
ostra=$build/bin/ostra
export OC_ROOT=$src/installation
work=$(mktemp -d "${TMPDIR:-/tmp}/ostra-installation.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset OC_HOME KUBECONFIG
export HOME=$work/home
mkdir -p "$HOME" "$work/fake"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$1"
}

# kubectl v5 kustomize, the machine's: Debian's own kubectl is far older.
have_kustomize() {
  command -v kubectl >/dev/null && kubectl version --client 2>/dev/null | grep -q '^Kustomize Version: v5'
}

# A fake program first on PATH; its body is shell.
fake() {
  printf '#!/bin/sh\n%s\n' "$2" >"$work/fake/$1"
  chmod 755 "$work/fake/$1"
}

# The project at $work/project with every documented setting, the four applications added
# and enabled, and their secrets.
make_project() {
  mkdir -p "$work/project"
  cd "$work/project"
  "$ostra" setup scaffold >/dev/null
  o() { "$ostra" "$@" >/dev/null; }
  o config set cluster.name home
  o config set cloud.domain example.org
  o config set cloud.internalDomain home.lan
  o config set cloud.dnsServer 192.168.1.2
  o config set cluster.ipAddressPool 192.168.1.200-192.168.1.220
  o config set operator.email ops@example.org
  o config set services.nfs.server 192.168.1.5
  o config set services.nfs.share /export/k8s
  o secret set services.externaldns.apiToken token-dns-0000
  o secret set postgresql.password secret-pg-0000
  o secret set nextcloud.adminPassword secret-admin-0000
  o secret set nextcloud.dbPassword secret-db-0000
  o secret set monitoring.grafanaAdminPassword secret-grafana-0000
  for app in postgresql nextcloud traefik monitoring; do
    o app fetch "$app"
    o app add "$app"
    o config set "apps.$app.enabled" true
  done
}
