#!/usr/bin/env bash
# ExternalDNS: publishes the ingresses' host names under cloud.domain with the DNS provider
# named by services.externaldns.provider (default cloudflare, token from the secret
# services.externaldns.apiToken).
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

kubectl apply -k kustomize >/dev/null
wait_ready externaldns
note "installed"
