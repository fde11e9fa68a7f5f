#!/usr/bin/env python3
# Writes config.json, secrets.json and large.tmpl for the template benchmark: a realistic
# project config (12 nodes, 24 applications) and a 2,000-line template with nested ranges.
import json, os

here = os.path.dirname(os.path.abspath(__file__))
nodes = [{"name": "node%02d" % i, "ip": "10.0.0.%d" % (10 + i), "role": "controlplane" if i < 3 else "worker",
          "disks": ["/dev/sda", "/dev/sdb"] if i % 2 else ["/dev/nvme0n1"], "labels": {"zone": "z%d" % (i % 3), "rack": "r%d" % (i % 4)}}
         for i in range(12)]
apps = {}
for i in range(24):
    name = "app%02d" % i
    apps[name] = {"enabled": i % 5 != 0, "namespace": name, "image": "registry.example.com/%s" % name, "tag": "1.%d.0" % i,
                  "replicas": 1 + i % 3, "memory": "%dMi" % (256 * (1 + i % 4)), "dbHost": "postgres",
                  "ports": [{"name": "http", "port": 8080 + i}, {"name": "metrics", "port": 9090 + i}],
                  "env": {"KEY_%d" % k: "value-%d-%d" % (i, k) for k in range(8)},
                  "smtp": {"enabled": i % 2 == 0, "host": "smtp.example.com"}}
apps["nextcloud"] = dict(apps["app01"], namespace="nextcloud", image="nextcloud", tag="29.0.1")
config = {"cluster": {"name": "home", "vip": "10.0.0.5", "nodes": nodes, "ipAddressPool": "10.0.1.0/24"},
          "cloud": {"domain": "cloud.example.com", "internalDomain": "int.example.com", "backup": {"root": "/backup"}},
          "operator": {"email": "ops@example.com"}, "apps": apps}
secrets = {"apps": {n: {"dbPassword": "pw-" + n, "adminPassword": "admin-" + n} for n in apps}, "cloud": {"backupPassword": "b"}}
json.dump(config, open(os.path.join(here, "config.json"), "w"), indent=1, sort_keys=True)
json.dump(secrets, open(os.path.join(here, "secrets.json"), "w"), indent=1, sort_keys=True)

block = '''{{- with index $.config.apps "%(app)s"}}
---
# %(app)s
apiVersion: apps/v1
kind: Deployment
metadata:
  name: %(app)s
  namespace: {{.namespace}}
  labels:
    app.kubernetes.io/name: %(app)s
    cluster: {{$.config.cluster.name}}
spec:
  replicas: {{if .enabled}}{{.replicas}}{{else}}0{{end}}
  template:
    spec:
      containers:
        - name: %(app)s
          image: "{{.image}}:{{.tag}}"
          ports:
{{- range .ports}}
            - name: {{.name}}
              containerPort: {{.port}}
{{- end}}
          env:
{{- range $k, $v := .env}}
            - name: {{$k}}
              value: {{printf "%%q" $v}}
{{- end}}
            - name: DB_PASSWORD
              value: {{index $.secrets.apps "%(app)s" "dbPassword"}}
{{- if .smtp.enabled}}
            - name: SMTP_HOST
              value: {{.smtp.host}}
{{- end}}
          resources:
            limits:
              memory: {{.memory}}
      affinity:
        nodeAffinity:
          nodes:
{{- range $i, $n := $.config.cluster.nodes}}
{{- if eq $n.role "worker"}}
            - {{$n.name}} # {{$n.ip}} zone={{$n.labels.zone}} disks={{len $n.disks}}
{{- range $n.disks}} {{.}}{{end}}
{{- end}}
{{- end}}
---
apiVersion: v1
kind: Service
metadata:
  name: %(app)s
  namespace: {{.namespace}}
spec:
  selector:
    app.kubernetes.io/name: %(app)s
  ports:
{{- range .ports}}
    - name: {{.name}}
      port: {{.port}}
      targetPort: {{.name}}
{{- end}}
---
apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: %(app)s
  namespace: {{.namespace}}
spec:
  rules:
    - host: %(app)s.{{$.config.cloud.domain}}
      http:
        paths:
          - path: /
            backend:
              service:
                name: %(app)s
                port:
                  name: {{(index .ports 0).name}}
{{- end}}
'''
lines = []
names = sorted(apps)
i = 0
while True:
    b = (block % {"app": names[i % len(names)]}).splitlines()
    if len(lines) + len(b) > 2000:
        break
    lines.extend(b)
    i += 1
lines.extend("# generated for %s" % names[k % len(names)] for k in range(2000 - len(lines)))
open(os.path.join(here, "large.tmpl"), "w").write("\n".join(lines) + "\n")
