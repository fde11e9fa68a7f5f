#!/usr/bin/env bash
# A private container registry at registry.<cloud.internalDomain>, its images on a
# persistent volume.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

kubectl apply -k kustomize >/dev/null
wait_ready docker-registry
note "installed"
