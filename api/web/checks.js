// Shape checks for configuration values. Each returns "" for a good value, or a sentence
// saying what is wrong. Empty values are the caller's business (required or not).

const octet = "(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)";
const ipv4Pattern = new RegExp(`^${octet}(\\.${octet}){3}$`);
const labelPattern = /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/i;

export function ipv4(v) {
  return ipv4Pattern.test(v) ? "" : "Enter an IPv4 address: four numbers from 0 to 255 separated by dots, such as 192.168.8.50.";
}

export function domain(v) {
  const labels = v.split(".");
  const ok = v.length <= 253 && labels.every((l) => labelPattern.test(l)) && !/^\d+$/.test(labels.at(-1));
  return ok ? "" : "Enter a domain name such as cloud.example.com: letters, digits and hyphens, parts separated by dots.";
}

function ipv4Number(v) {
  return v.split(".").reduce((n, part) => n * 256 + Number(part), 0);
}

export function dhcpRange(v) {
  const parts = v.split(",").map((p) => p.trim());
  if (parts.length !== 2 || ipv4(parts[0]) || ipv4(parts[1]))
    return "Enter two IPv4 addresses separated by a comma: the first and the last address to hand out.";
  if (ipv4Number(parts[0]) > ipv4Number(parts[1])) return "The first address of the range must not come after the last.";
  return "";
}

export function talosVersion(v) {
  return /^v\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?$/.test(v) ? "" : "Enter a Talos version such as v1.9.0: a \"v\" and three numbers.";
}

// Linux interface names: at most 15 bytes, no blank and no slash.
export function networkInterface(v) {
  return /^[^\s/:]{1,15}$/.test(v) ? "" : "Enter an interface name such as eth0 (at most 15 characters, no blanks).";
}

export function listenHost(v) {
  if (/^\[[0-9a-f:.]+\]$/i.test(v) || !ipv4(v) || !domain(v)) return "";
  return "Enter an IPv4 address such as 0.0.0.0, an IPv6 address in brackets, or a host name.";
}

export function port(v) {
  return /^\d{1,5}$/.test(v) && Number(v) <= 65535 ? "" : "Enter a port number from 1 to 65535.";
}

// server.boot.listen: "off", or an address and port ("[v6]:port" for IPv6).
export function bootListen(v) {
  if (v === "off") return "";
  const m = /^(.*):(\d{1,5})$/.exec(v);
  const good = m && Number(m[2]) >= 1 && Number(m[2]) <= 65535 && (!ipv4(m[1]) || /^\[[0-9a-f:.]+\]$/i.test(m[1]));
  return good ? "" : "Enter off, or an address and port such as 192.168.8.50:8080.";
}

// cluster.nodes.talos.architectures, one per line.
export function architectures(v) {
  const bad = v.split("\n").map((l) => l.trim()).filter((l) => l && l !== "amd64" && l !== "arm64");
  return bad.length ? `Only amd64 and arm64 have Talos boot files; not ${bad.join(", ")}.` : "";
}
