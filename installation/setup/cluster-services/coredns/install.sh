#!/usr/bin/env bash
# CoreDNS: the cluster's resolver learns the internal domain (answered by the network's
# central machine) and keeps forwarding everything else to the nodes' resolvers.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

kubectl apply -k kustomize >/dev/null
kubectl rollout restart deployment/coredns -n kube-system >/dev/null
kubectl rollout status deployment/coredns -n kube-system --timeout=180s >/dev/null || die "CoreDNS did not come back"
note "configured"
