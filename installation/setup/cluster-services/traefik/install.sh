#!/usr/bin/env bash
# Traefik: the cluster's ingress controller (IngressClass "traefik"), on a MetalLB address.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

crds=$(fetch_pinned traefik/traefik v3.1.6 docs/content/reference/dynamic-configuration/kubernetes-crd-definition-v1.yml \
    1625d2a29de1f4c8a2e5a267f504684251d32d37dda22251ce15f1ff7196bb56)
kubectl apply --server-side -f "$crds" >/dev/null
wait_crds crd/ingressroutes.traefik.io crd/middlewares.traefik.io
kubectl apply -k kustomize >/dev/null
wait_ready traefik-system
note "installed"
