# shellcheck shell=bash
# Shared by every service's install.sh, which runs in its own generated directory
# (.ostracloud/setup/cluster-services/<service>) with the project's KUBECONFIG.
#
# Upstream manifests are fetched from pinned versions and checked against the SHA-256 kept
# here before anything is applied. OSTRA_UPSTREAM_BASE lets a mirror stand in for GitHub: a
# file is fetched from $OSTRA_UPSTREAM_BASE/<owner>/<repo>/<tag>/<path>.

set -euo pipefail
# A failure inside $(...) ends the script too, not only the substitution.
shopt -s inherit_errexit

OSTRA_UPSTREAM_BASE=${OSTRA_UPSTREAM_BASE:-https://raw.githubusercontent.com}
service=$(basename "$PWD")

die() {
    echo "$service: $*" >&2
    exit 1
}

note() { echo "$service: $*"; }

command -v kubectl >/dev/null || die "kubectl not found on PATH"

# fetch_pinned OWNER/REPO TAG PATH SHA256: the file, checked, in upstream/; prints its path.
# A file whose checksum differs is removed and nothing is applied.
fetch_pinned() {
    local repo=$1 tag=$2 path=$3 sum=$4 out got
    mkdir -p upstream
    out="upstream/$(basename "$path")"
    local url="$OSTRA_UPSTREAM_BASE/$repo/$tag/$path"
    if command -v curl >/dev/null; then
        curl -fsSL --retry 3 --connect-timeout 30 -o "$out.part" "$url" || die "downloading $url failed"
    elif command -v wget >/dev/null; then
        wget -q -O "$out.part" "$url" || die "downloading $url failed"
    else
        die "neither curl nor wget is installed"
    fi
    got=$(sha256sum "$out.part" | cut -d' ' -f1)
    if [ "$got" != "$sum" ]; then
        rm -f "$out.part"
        die "checksum mismatch for $url: expected $sum, got $got; nothing applied"
    fi
    mv "$out.part" "$out"
    printf '%s\n' "$out"
}

# Waits for every deployment of a namespace to become available.
wait_ready() {
    kubectl wait --for=condition=Available deployment --all -n "$1" --timeout="${2:-300s}" >/dev/null ||
        die "deployments in $1 did not become available"
}

# Waits until the API server serves the CRDs just applied.
wait_crds() {
    kubectl wait --for=condition=Established "$@" --timeout=120s >/dev/null || die "CRDs not established: $*"
}
