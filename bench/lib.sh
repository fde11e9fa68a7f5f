# Set-up the benchmark scripts share; sourced, never run:   . "$(dirname "$0")/../lib.sh"

# bench_need PACKAGE...: installs the Debian packages that are missing.
bench_need() {
  _need=""
  for _p in "$@"; do
    dpkg-query -W -f='${Status}' "$_p" 2>/dev/null | grep -q "ok installed" || _need="$_need $_p"
  done
  [ -n "$_need" ] || return 0
  _sudo=""; [ "$(id -u)" -eq 0 ] || _sudo=sudo
  $_sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $_sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $_need >/dev/null
}

# bench_work [tmpfs]: a scratch directory in $work, removed at exit with every process in
# $pids. On tmpfs the disk's flushes drop out: requests are as cheap as they get and the runs
# are not at the mercy of other disk users.
bench_work() {
  if [ "${1:-}" = tmpfs ]; then
    work=$(mktemp -d -p "${BENCH_TMPDIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp)}")
  else
    work=$(mktemp -d)
  fi
  pids=""
  trap bench_cleanup EXIT INT TERM
}
bench_cleanup() { for _p in $pids; do kill "$_p" 2>/dev/null || true; done; rm -rf "$work"; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_url() { for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.05; done; echo "no answer from $1" >&2; return 1; }
wait_port() { wait_url "http://127.0.0.1:$1/api/v1/health"; }
median() { echo "$@" | tr ' ' '\n' | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# central_config PORT: a complete configuration for a server on 127.0.0.1:PORT.
central_config() {
  cat <<YAML
server:
  port: $1
  host: 127.0.0.1
cloud:
  domain: example.com
  internalDomain: int.example.com
  dns:
    ip: 192.168.8.50
  router:
    ip: 192.168.8.1
  dhcpRange: 192.168.8.100,192.168.8.200
  dnsmasq:
    interface: eth0
cluster:
  endpointIp: 192.168.8.60
  nodes:
    talos:
      version: v1.7.0
YAML
}

# config_body FILE: the same configuration, as the JSON a client PUTs.
config_body() {
  cat > "$1" <<'JSON'
{"server":{"port":5055,"host":"127.0.0.1"},"cloud":{"domain":"example.com","internalDomain":"int.example.com","dns":{"ip":"192.168.8.50"},"router":{"ip":"192.168.8.1"},"dhcpRange":"192.168.8.100,192.168.8.200","dnsmasq":{"interface":"eth0"}},"cluster":{"endpointIp":"192.168.8.60","nodes":{"talos":{"version":"v1.7.0"}}}}
JSON
}

# start_central NAME PORT BINARY: a development-mode server in $work/NAME (an api-token file
# put there first is used), its log in $work/NAME.log.
start_central() {
  mkdir -p "$work/$1/.ostracloud"
  central_config "$2" > "$work/$1/.ostracloud/config.yaml"
  (cd "$work/$1" && OSTRA_ENV=development exec "$3" 2>"$work/$1.log") & pids="$pids $!"
}

# paired ROUNDS X Y: `measure X` and `measure Y` (the caller's function, printing one figure)
# at the same time, once as a warm-up and then ROUNDS times, so that both meet the same load
# from the rest of the machine. Sets xs and ys (each round's figures) and ratios (Y/X).
paired() {
  measure "$2" >/dev/null & _w1=$!; measure "$3" >/dev/null & _w2=$!; wait $_w1 $_w2
  xs=""; ys=""; ratios=""
  for _ in $(seq "$1"); do
    measure "$2" > "$work/x.out" & _w1=$!
    measure "$3" > "$work/y.out" & _w2=$!
    wait $_w1 $_w2
    _x=$(cat "$work/x.out"); _y=$(cat "$work/y.out")
    xs="$xs $_x"; ys="$ys $_y"
    ratios="$ratios $(echo "$_y $_x" | awk '{printf "%.3f", $1/$2}')"
  done
}
