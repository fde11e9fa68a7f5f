#!/usr/bin/env bash
# MetalLB: LoadBalancer addresses for the cluster's services from cluster.ipAddressPool.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

manifest=$(fetch_pinned metallb/metallb v0.14.8 config/manifests/metallb-native.yaml \
    11b5906021fde56040cf10d1bcbaf5c2b7a4206045ebb103915347dfcc533f0e)
kubectl apply -f "$manifest" >/dev/null
wait_crds crd/ipaddresspools.metallb.io crd/l2advertisements.metallb.io
wait_ready metallb-system
kubectl apply -k kustomize >/dev/null
note "address pool applied"
