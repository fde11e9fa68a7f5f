#!/bin/sh
# The main job: a short tour of ostra in a throw-away project, then the central server in
# development mode in the foreground, in the build directory: the web front end is its
# ./static (a link to api/web that the build makes), its data is ./.ostracloud, port 5055.
set -e
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
ostra="$bin/ostra"

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
echo "ostra is at $ostra"
echo "--- a demo project in $demo"
(
  cd "$demo"
  "$ostra" setup scaffold
  "$ostra" config set cluster.name demo-cluster
  "$ostra" config set cluster.nodes '[{ip: 192.168.1.10, role: controlplane}]'
  "$ostra" secret set cloud.backupPassword example-password
  echo "cluster.name = $("$ostra" config get cluster.name)"
  echo "first node = $("$ostra" config get 'cluster.nodes[0].ip')"
  echo 'Cluster {{ .config.cluster.name }} has {{ len .config.cluster.nodes }} node(s).' | "$ostra" template compile || true
  echo "--- config.yaml"
  cat config.yaml
)
echo "--- ostra --help"
"$ostra" --help

if [ -x "$bin/ostra-cloud-central" ]; then
  cd "$build"
  token_file=${OSTRA_CENTRAL_TOKEN_FILE:-.ostracloud/api-token}
  if [ -r "$token_file" ]; then
    echo "--- change requests need the API token from $token_file: $(head -n 1 "$token_file")"
  else
    echo "--- no API token: the server listens on 127.0.0.1 unless .ostracloud/config.yaml names server.host,"
    echo "    and takes changes only from its own page. To open it to the network on purpose, give it a token"
    echo "    and name the address, then start it again:"
    echo "      (umask 077; openssl rand -base64 32 | tr '+/' '-_' | tr -d '=' > $(pwd)/.ostracloud/api-token)"
    echo "      set server.host to 0.0.0.0 in $(pwd)/.ostracloud/config.yaml (the YAML view of the page)"
  fi
  echo "--- starting ostra-cloud-central (development mode, data in $(pwd)/.ostracloud); Ctrl-C stops it"
  echo "--- the web front end is at / (http://localhost:5055/ unless the configuration sets server.port)"
  OSTRA_ENV=development exec "$bin/ostra-cloud-central"
fi
