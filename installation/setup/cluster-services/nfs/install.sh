#!/usr/bin/env bash
# The NFS CSI driver and the storage class "nfs" on services.nfs.server:services.nfs.share.
# Without services.nfs.server there is nothing to install.
# shellcheck source=SCRIPTDIR/../lib.sh
source ../lib.sh

if [ ! -s kustomize/storageclass.yaml ]; then
    note "services.nfs.server is not set: skipped"
    exit 0
fi
tag=v4.9.0
pins=(
    rbac-csi-nfs 7ae45e71d9be0e1e48e3f67f94eea6f1b3aa175f3838fece4b50e7b2146035e4
    csi-nfs-driverinfo fa2bba4674821b3317d1e016f3c9d54abe04fcdc6fed3fce9e58994c8311c4a0
    csi-nfs-controller 9d538360da13190dcb489c6bfc72c67e7703135a266ce0077ded2288845d7a15
    csi-nfs-node 7740a89ae5d6a384bc7c23abccc71cebde9319cf82a5ac4d26b55a112fd3bee6
)
files=()
for ((i = 0; i < ${#pins[@]}; i += 2)); do
    files+=("$(fetch_pinned kubernetes-csi/csi-driver-nfs "$tag" "deploy/$tag/${pins[i]}.yaml" "${pins[i + 1]}")")
done
for f in "${files[@]}"; do kubectl apply -f "$f" >/dev/null; done
kubectl apply -k kustomize >/dev/null
kubectl rollout status deployment/csi-nfs-controller -n kube-system --timeout=300s >/dev/null || die "the NFS driver did not start"
note "installed"
