#!/bin/sh
# The services' install.sh against a recording fake kubectl and a loopback mirror of the
# pinned upstream manifests: what is pinned is applied byte for byte; a changed manifest is
# refused and nothing of its service is applied; the project's kubeconfig reaches every
# kubectl, unless the operator set KUBECONFIG.
. "$(dirname "$0")/common.sh"
here=$(cd "$(dirname "$0")" && pwd)
make_project
kubeconfig=$work/project/.ostracloud/talos/kubeconfig
mkdir -p "$(dirname "$kubeconfig")"
echo "apiVersion: v1" >"$kubeconfig"
mkdir -p "$work/applied"
# Records each call with the KUBECONFIG it got; keeps each file applied with -f.
fake kubectl "
echo \"KUBECONFIG=\${KUBECONFIG:-} \$*\" >>'$work/kubectl.log'
if [ \"\$1\" = apply ] && [ \"\$2\" = -f ] && [ \"\$3\" != - ]; then cp \"\$3\" '$work/applied/'; fi
if [ \"\$1\" = apply ] && [ \"\$2\" = --server-side ]; then cp \"\$4\" '$work/applied/'; fi
if [ \"\$1\" = create ]; then echo 'kind: Namespace'; fi
exit 0"
export PATH="$work/fake:$PATH"

cp -r "$here/mirror" "$work/mirror"
python3 "$here/mirror.py" "$work/mirror" "$work/port" &
mirror_pid=$!
trap 'kill $mirror_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -f "$work/port" ] && break; sleep 0.1; done
export OSTRA_UPSTREAM_BASE="http://127.0.0.1:$(cat "$work/port")"

# The whole run through ostra: the services whose upstream files the mirror holds (or that
# have none) install; the others fail at their download and apply nothing.
"$ostra" setup services >"$work/out" 2>&1 && fail "setup services succeeded with three services missing upstream"
grep -q "SUCCESS: Successfully installed: 6 services" "$work/out" || fail "not 6 installed: $(cat "$work/out")"
grep -q "WARNING: Failed to install: 3 services" "$work/out" || fail "not 3 failed: $(cat "$work/out")"
for s in longhorn cert-manager nfs; do
  grep -q "^ERROR: $s installation failed: install script failed: " "$work/out" || fail "$s did not fail"
  grep -q "^$s: downloading $OSTRA_UPSTREAM_BASE/.* failed$" "$work/out" || fail "$s did not fail at its download"
done
if grep -q 'longhorn\|csi-nfs\|cert-manager' "$work/kubectl.log"; then fail "a service whose download failed applied something"; fi
for f in metallb/metallb/v0.14.8/config/manifests/metallb-native.yaml \
  kubernetes/dashboard/v2.7.0/aio/deploy/recommended.yaml \
  traefik/traefik/v3.1.6/docs/content/reference/dynamic-configuration/kubernetes-crd-definition-v1.yml; do
  cmp -s "$here/mirror/$f" "$work/applied/$(basename "$f")" || fail "$(basename "$f") was not applied as pinned"
done
grep -q "apply -k kustomize" "$work/kubectl.log" || fail "no kustomize tree applied"
if grep -v "^KUBECONFIG=$kubeconfig " "$work/kubectl.log"; then fail "a kubectl run did not get the project's kubeconfig"; fi

# A manifest that differs from its pin: refused, nothing applied, no file left to apply.
printf '# changed\n' >>"$work/mirror/kubernetes/dashboard/v2.7.0/aio/deploy/recommended.yaml"
: >"$work/kubectl.log"
dir=$work/project/.ostracloud/setup/cluster-services/kubernetes-dashboard
rm -rf "$dir/upstream"
if (cd "$dir" && bash install.sh) >"$work/out" 2>&1; then fail "a changed manifest was accepted"; fi
grep -q "kubernetes-dashboard: checksum mismatch for $OSTRA_UPSTREAM_BASE/kubernetes/dashboard/v2.7.0/aio/deploy/recommended.yaml: expected 943ae40251f1ba64ef012c53271bf6766d1883dd024093e854567b56443764b8, got .*; nothing applied" "$work/out" ||
  fail "no checksum message: $(cat "$work/out")"
[ -s "$work/kubectl.log" ] && fail "kubectl ran after a checksum mismatch: $(cat "$work/kubectl.log")"
[ -e "$dir/upstream/recommended.yaml" ] || [ -e "$dir/upstream/recommended.yaml.part" ] && fail "the changed manifest was kept"

# A relative project home still hands kubectl a kubeconfig that works from anywhere.
: >"$work/kubectl.log"
(cd "$work" && "$ostra" --oc-home project app deploy postgresql --dry-run >/dev/null 2>&1) || fail "deploy --dry-run from outside"
grep -q "^KUBECONFIG=$kubeconfig apply -k " "$work/kubectl.log" || fail "relative home: $(cat "$work/kubectl.log")"

# The operator's KUBECONFIG wins over the project's.
: >"$work/kubectl.log"
KUBECONFIG=/elsewhere/config "$ostra" app deploy postgresql --dry-run >/dev/null 2>&1 || fail "deploy --dry-run"
grep -q "^KUBECONFIG=/elsewhere/config apply -k " "$work/kubectl.log" || fail "the operator's KUBECONFIG was not kept: $(cat "$work/kubectl.log")"
"$ostra" status 2>/dev/null | grep -qx "INFO: kubectl uses the project's kubeconfig: $kubeconfig" ||
  fail "status does not name the project's kubeconfig"
KUBECONFIG=/elsewhere/config "$ostra" status 2>/dev/null | grep -qx "INFO: kubectl uses KUBECONFIG: /elsewhere/config" ||
  fail "status does not name the operator's KUBECONFIG"
finish "install.sh: pins applied as pinned, a changed manifest refused, the project's kubeconfig handed on"
