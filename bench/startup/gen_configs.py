#!/usr/bin/env python3
# Writes the start-up benchmark's documents into the directory given:
#   config-9k.yaml   a 9 KB project configuration: 12 nodes, 14 applications
#   config-171.yaml  a 171-line project configuration
#   config-5m.yaml   a 5 MB configuration (the same shapes, many times over)
#   secrets.yaml     secrets for config-9k.yaml
#   compile.tmpl     a 630-byte template that renders 2,031 lines from config-9k.yaml
#   config-2000.yaml cluster.name and 2,000 more keys beside it, for config set
import json, os, sys

out = sys.argv[1]


def scalar(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return str(v)
    return json.dumps(v) if any(c in v for c in ":#{}[],&*!|>'\"%@`") or v == "" else v


def emit(v, indent, lines):
    pad = " " * indent
    if isinstance(v, dict):
        for k, item in v.items():
            if isinstance(item, (dict, list)) and item:
                lines.append("%s%s:" % (pad, k))
                emit(item, indent + 4, lines)
            else:
                lines.append("%s%s: %s" % (pad, k, scalar(item) if not isinstance(item, (dict, list)) else ("{}" if isinstance(item, dict) else "[]")))
    else:
        for item in v:
            if isinstance(item, (dict, list)) and item:
                sub = []
                emit(item, 0, sub)
                lines.append("%s- %s" % (pad, sub[0]))
                lines.extend("%s  %s" % (pad, s) for s in sub[1:])
            else:
                lines.append("%s- %s" % (pad, scalar(item)))


def write(name, doc):
    lines = []
    emit(doc, 0, lines)
    with open(os.path.join(out, name), "w") as f:
        f.write("\n".join(lines) + "\n")


nodes = [{"name": "node%02d" % i, "ip": "10.0.0.%d" % (10 + i), "role": "controlplane" if i < 3 else "worker",
          "disks": ["/dev/sda", "/dev/sdb"] if i % 2 else ["/dev/nvme0n1"], "labels": {"zone": "z%d" % (i % 3), "rack": "r%d" % (i % 4)}}
         for i in range(12)]
apps = {}
for i in range(14):
    name = "app%02d" % i
    apps[name] = {"enabled": i % 5 != 0, "namespace": name, "image": "registry.example.com/%s" % name, "tag": "1.%d.0" % i,
                  "replicas": 1 + i % 3, "memory": "%dMi" % (256 * (1 + i % 4)),
                  "ports": [{"name": "http", "port": 8080 + i}, {"name": "metrics", "port": 9090 + i}],
                  "env": {"KEY_%d" % k: "value-%d-%d" % (i, k) for k in range(6)}}
write("config-9k.yaml", {"cluster": {"name": "home", "vip": "10.0.0.5", "nodes": nodes},
                         "cloud": {"domain": "cloud.example.com", "backup": {"root": "/backup"}},
                         "operator": {"email": "ops@example.com"}, "apps": apps})
write("secrets.yaml", {"apps": {n: {"dbPassword": "pw-" + n} for n in apps}})

# 171 lines: the cluster, 20 nodes, 25 applications.
small = {"cluster": {"name": "bench-cluster",
                     "nodes": [{"ip": "192.168.1.%d" % (10 + i), "role": "worker"} for i in range(20)]},
         "apps": {"app%d" % i: {"enabled": True, "replicas": i, "image": "registry.example.org/app%d:1.%d" % (i, i),
                                "port": 8000 + i} for i in range(25)},
         "operator": {"email": "ops@example.org"}}
write("config-171.yaml", small)

# About 5 MB: the same shapes, many times over.
big = {"cluster": {"name": "bench-cluster", "nodes": []}, "apps": {}}
i = 0
size = 0
while size < 3_750_000:
    big["cluster"]["nodes"].append({"name": "node%05d" % i, "ip": "10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255),
                                    "role": "worker", "disks": ["/dev/sda", "/dev/sdb"], "labels": {"zone": "z%d" % (i % 3)}})
    big["apps"]["app%05d" % i] = {"enabled": i % 5 != 0, "image": "registry.example.com/team/app%05d" % i,
                                  "tag": "1.%d.0" % (i % 100), "replicas": 1 + i % 3, "memory": "%dMi" % (256 * (1 + i % 4)),
                                  "env": {"KEY_%d" % k: "value-%d-%d" % (i, k) for k in range(4)},
                                  "note": "application number %d of the benchmark" % i}
    size += len(json.dumps(big["apps"]["app%05d" % i])) + len(json.dumps(big["cluster"]["nodes"][-1]))
    i += 1
write("config-5m.yaml", big)
with open(os.path.join(out, "config-2000.yaml"), "w") as f:
    f.write("cluster:\n    name: bench-cluster\n" + "".join("    key%d: value-%d\n" % (i, i) for i in range(2000)))

# Ranges over the applications, their environment and ports, and the nodes: ~2,000 lines.
with open(os.path.join(out, "compile.tmpl"), "w") as f:
    f.write('''{{- range $name, $app := .config.apps }}
---
kind: Deployment
metadata:
  name: {{ $name }}
  namespace: {{ $app.namespace }}
  cluster: {{ $.config.cluster.name }}
spec:
  replicas: {{ if $app.enabled }}{{ $app.replicas }}{{ else }}0{{ end }}
  image: "{{ $app.image }}:{{ $app.tag }}"
  ports:
{{- range $app.ports }}
    - {{ .name }}: {{ .port }}
{{- end }}
  placement:
{{- range $.config.cluster.nodes }}
    - node: {{ .name }}
      address: {{ printf "%q" .ip }}
      role: {{ .role }}
      zone: {{ .labels.zone }}
      env:
{{- range $k, $v := $app.env }}
        {{ $k }}: {{ $v }}
{{- end }}
{{- end }}
{{- end }}
''')
