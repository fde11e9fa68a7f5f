#!/usr/bin/env bash
# Longhorn: replicated block storage on the nodes' disks, the default storage class.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

manifest=$(fetch_pinned longhorn/longhorn v1.7.2 deploy/longhorn.yaml \
    4fe30e43f0557d3242f3ac6011fc7badf1ec6107fc9ca1299f488ca7c9a57b00)
# Talos keeps the Longhorn namespace privileged only when asked to.
kubectl create namespace longhorn-system --dry-run=client -o yaml | kubectl apply -f - >/dev/null
kubectl label --overwrite namespace longhorn-system pod-security.kubernetes.io/enforce=privileged >/dev/null
kubectl apply --server-side -f "$manifest" >/dev/null
wait_ready longhorn-system 600s
note "installed"
