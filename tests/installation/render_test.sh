#!/bin/sh
# Every application renders with `ostra app deploy --dry-run`, every service with
# `ostra setup services --skip-install`; every rendered kustomize tree builds with the real
# kubectl kustomize, and every object passes the offline schema check (core kinds by
# kubernetes-models, custom resources by the CRDs of the pinned upstream manifests).
. "$(dirname "$0")/common.sh"
models=$3
if ! have_kustomize; then
  echo "SKIP: kubectl with kustomize v5 is not installed (Debian's kubectl is older)"
  exit 0
fi
real_kubectl=$(command -v kubectl)
make_project
# The cluster is a fake that answers everything; kustomize is the real one.
fake kubectl "if [ \"\$1\" = kustomize ]; then exec '$real_kubectl' \"\$@\"; fi; exit 0"
export PATH="$work/fake:$PATH"

out=$work/rendered
mkdir -p "$out"
for app in postgresql nextcloud traefik monitoring; do
  "$ostra" app deploy "$app" --dry-run >"$work/deploy.log" 2>&1 || { fail "deploy --dry-run $app: $(cat "$work/deploy.log")"; continue; }
  kubectl kustomize ".ostracloud/processed/$app" >"$out/app-$app.yaml" 2>"$work/err" || fail "kustomize $app: $(cat "$work/err")"
  kubectl kustomize "apps/$app/doctor" >"$out/doctor-$app.yaml" 2>"$work/err" || fail "kustomize $app/doctor: $(cat "$work/err")"
  grep -q "kind: Job" "$out/doctor-$app.yaml" || fail "$app's doctor has no Job"
  # Doctor trees are applied as they are: no template actions.
  if grep -rq '{{' "apps/$app/doctor"; then fail "$app/doctor holds template actions"; fi
  # Every object lives in the application's own namespace.
  others=$(grep '^  namespace:' "$out/app-$app.yaml" | sort -u | grep -vx "  namespace: $app" || true)
  [ -z "$others" ] || fail "$app puts objects outside its namespace: $others"
done
"$ostra" setup services --skip-install >"$work/services.log" 2>&1 || fail "setup services --skip-install: $(cat "$work/services.log")"
grep -q "Configuration verification warnings" "$work/services.log" && fail "the documented settings leave warnings: $(cat "$work/services.log")"
services=$work/project/.ostracloud/setup/cluster-services
for dir in "$services"/*/; do
  s=$(basename "$dir")
  [ -f "$dir/install.sh" ] || fail "$s has no install.sh"
  [ -d "$dir/kustomize" ] || continue
  kubectl kustomize "$dir/kustomize" >"$out/service-$s.yaml" 2>"$work/err" || fail "kustomize $s: $(cat "$work/err")"
done
[ "$(ls "$services" | grep -vc '\.sh$')" = 9 ] || fail "not nine services: $(ls "$services")"

if grep -l 'no value' "$out"/*.yaml; then fail "a template read a missing setting"; fi
# Secrets are never written into an application's manifests: deploy makes them.
if grep -l 'secret-' "$out"/app-*.yaml; then fail "a secret value is in an application's manifests"; fi

mirror=$(dirname "$0")/mirror
node "$models/schema-check.mjs" \
  --crd "$mirror/metallb/metallb/v0.14.8/config/manifests/metallb-native.yaml" \
  --crd "$mirror/cert-manager/cert-manager/v1.16.2/deploy/crds/crd-clusterissuers.yaml" \
  --crd "$mirror/traefik/traefik/v3.1.6/docs/content/reference/dynamic-configuration/kubernetes-crd-definition-v1.yml" \
  "$out"/*.yaml || fail "schema check"
finish "$(ls "$out" | wc -l) rendered trees built and checked"
