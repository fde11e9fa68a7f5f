#!/usr/bin/env bash
# The Kubernetes dashboard, its admin service account and the token secret that
# `ostra dashboard token` reads, at https://dashboard.<cloud.internalDomain>.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

manifest=$(fetch_pinned kubernetes/dashboard v2.7.0 aio/deploy/recommended.yaml \
    943ae40251f1ba64ef012c53271bf6766d1883dd024093e854567b56443764b8)
kubectl apply -f "$manifest" >/dev/null
kubectl apply -k kustomize >/dev/null
wait_ready kubernetes-dashboard
note "installed; the admin token: ostra dashboard token"
