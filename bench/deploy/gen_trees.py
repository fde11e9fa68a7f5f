"""Writes the trees the copying commands walk, beside a project from gen_app.py: the
installation's application "copy" (the 500-file tree of "web", for fetch and add) and a
cluster services tree of 10 services, each with an install.sh, 40 templates under
kustomize.template/ and 20 plain files in a directory copied as it is."""
import os
import shutil
import sys

home, root = sys.argv[1], sys.argv[2]

app = os.path.join(root, "apps", "copy")
shutil.copytree(os.path.join(home, "apps", "web"), app)
with open(os.path.join(app, "manifest.yaml"), "w") as f:
    f.write("name: copy\nversion: '1.0'\ndescription: a large tree\ninstall: true\n")

with open(os.path.join(home, "config.yaml"), "a") as f:
    f.write("cluster:\n    name: bench\n    ipAddressPool: 10.0.0.200-10.0.0.250\n"
            "operator:\n    email: op@example.org\n")

services = os.path.join(root, "setup", "cluster-services")
for s in range(10):
    service = os.path.join(services, "service%d" % s)
    for sub in ("kustomize.template/base", "kustomize.template/overlays", "static"):
        os.makedirs(os.path.join(service, sub), exist_ok=True)
    with open(os.path.join(service, "install.sh"), "w") as f:
        f.write("#!/bin/sh\nkubectl apply -k kustomize\n")
    for i in range(40):
        part = "base" if i < 20 else "overlays"
        with open(os.path.join(service, "kustomize.template", part, "res%02d.yaml" % i), "w") as f:
            f.write(f"""apiVersion: v1
kind: ConfigMap
metadata:
  name: service{s}-{i}
  namespace: {{{{ .config.cluster.name }}}}
data:
  domain: {{{{ .config.cloud.domain }}}}
  pool: {{{{ .config.cluster.ipAddressPool | quote }}}}
  email: {{{{ .config.operator.email }}}}
""" + "".join("  key%02d: value %d of a plain line\n" % (k, k) for k in range(20)))
    for i in range(20):
        with open(os.path.join(service, "static", "file%02d.txt" % i), "w") as f:
            f.write("".join("plain line %d of a copied file\n" % k for k in range(30)))
