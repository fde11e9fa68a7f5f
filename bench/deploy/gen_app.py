"""Writes a project with the application "web": 500 YAML files of 30 lines each in 10
directories, each with a few template actions, plus the kustomization and manifest."""
import os
import sys

home = sys.argv[1]
app = os.path.join(home, "apps", "web")

with open(os.path.join(home, "config.yaml"), "w") as f:
    f.write("cloud:\n    domain: example.org\napps:\n    web:\n        enabled: true\n"
            "        image: nginx:1.27\n        replicas: 2\n        port: 8080\n"
            "        storage: 10Gi\n")
with open(os.path.join(home, "secrets.yaml"), "w") as f:
    f.write("web:\n    password: correct-horse\n    token: abc123\n")

resources = []
for d in range(10):
    os.makedirs(os.path.join(app, "part%d" % d), exist_ok=True)
    for i in range(50):
        rel = "part%d/res%02d.yaml" % (d, i)
        resources.append(rel)
        name = "web-%d-%d" % (d, i)
        with open(os.path.join(app, rel), "w") as f:
            f.write(f"""apiVersion: apps/v1
kind: Deployment
metadata:
  name: {name}
  namespace: web
  labels:
    app: web
    part: "{d}"
spec:
  replicas: {{{{ .config.apps.web.replicas }}}}
  selector:
    matchLabels:
      app: {name}
  template:
    metadata:
      labels:
        app: {name}
    spec:
      containers:
        - name: web
          image: {{{{ .config.apps.web.image }}}}
          ports:
            - containerPort: {{{{ .config.apps.web.port }}}}
          env:
            - name: DOMAIN
              value: "{{{{ .config.cloud.domain }}}}"
            - name: STORAGE
              value: {{{{ .config.apps.web.storage | quote }}}}
          resources:
            limits: {{memory: 256Mi}}
""")
with open(os.path.join(app, "kustomization.yaml"), "w") as f:
    f.write("resources:\n" + "".join("  - %s\n" % r for r in resources))
with open(os.path.join(app, "manifest.yaml"), "w") as f:
    f.write("name: web\nversion: '1.0'\nrequiredSecrets:\n  - web.password\n  - web.token\n")
