#!/usr/bin/env bash
# cert-manager: certificates from Let's Encrypt for every ingress, registered to
# operator.email. The CRDs are upstream's, pinned; the controller's manifests are ours.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

tag=v1.16.2
pins=(
    crd-certificaterequests bae51a8380d6944a665f0394f953bf94290d093edd9d21cc86f2f488524545e6
    crd-certificates b419c7a07f7ea95044beede49fcc0c33dc8c1f81b97f888c890d34c293012112
    crd-challenges 3df4010c70ed5a783a7938db3c0531933b887c8135163547834f51622aaedbe8
    crd-clusterissuers 00c084501df99d9f619847355fa548d8a09e199eddc811f1c767998ddd22d655
    crd-issuers ba2c503318f1f14f63fa7ad61589e4d7718c09d82eb39bbc9fd78c8d0fac1b6b
    crd-orders b48f8389d98acca81f28a0b46d89ade07e9742b4e967f45057dc6b2aa2a64c32
)
files=()
for ((i = 0; i < ${#pins[@]}; i += 2)); do
    files+=("$(fetch_pinned cert-manager/cert-manager "$tag" "deploy/crds/${pins[i]}.yaml" "${pins[i + 1]}")")
done
# The repository's CRDs carry their chart's label expressions; give them the chart's values.
# (The braces are spelt apart: this file itself is rendered as a template when it holds them.)
b='{'
for f in "${files[@]}"; do
    sed -e "s/'$b$b template \"cert-manager.name\" . }}'/cert-manager/" \
        -e "s/'$b$b .Release.Name }}'/cert-manager/" "$f" >"$f.labelled"
    kubectl apply --server-side -f "$f.labelled" >/dev/null
done
wait_crds crd/certificates.cert-manager.io crd/clusterissuers.cert-manager.io crd/issuers.cert-manager.io \
    crd/orders.acme.cert-manager.io crd/challenges.acme.cert-manager.io crd/certificaterequests.cert-manager.io
kubectl apply -k kustomize >/dev/null
wait_ready cert-manager
note "installed with the issuers letsencrypt-prod and letsencrypt-staging"
