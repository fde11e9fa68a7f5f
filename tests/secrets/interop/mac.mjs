// Recomputes the MAC of a sops file with node:crypto (sops-age does not check it): SHA-512
// over every value's plaintext in document order, against the stored one.
import YAML from "yaml";
import { createDecipheriv, createHash } from "node:crypto";
import { readFileSync } from "node:fs";

const [file, dataKeyHex] = process.argv.slice(2);
const key = Buffer.from(dataKeyHex, "hex");
const doc = YAML.parse(readFileSync(file, "utf8"));
const sops = doc.sops;
delete doc.sops;
const suffix = sops.unencrypted_suffix ?? "_unencrypted";

function decrypt(text, aad) {
  const m = /^ENC\[AES256_GCM,data:(.*),iv:(.*),tag:(.*),type:(.*)\]$/.exec(text);
  const d = createDecipheriv("aes-256-gcm", key, Buffer.from(m[2], "base64"));
  d.setAAD(Buffer.from(aad));
  d.setAuthTag(Buffer.from(m[3], "base64"));
  return Buffer.concat([d.update(Buffer.from(m[1], "base64")), d.final()]).toString();
}

const hash = createHash("sha512");
function walk(v, path, encrypted) {
  if (v === null || v === "") return;
  if (Array.isArray(v)) return v.forEach((x) => walk(x, path, encrypted));
  if (typeof v === "object") {
    for (const [k, x] of Object.entries(v)) walk(x, [...path, k], encrypted && !k.endsWith(suffix));
    return;
  }
  if (encrypted) hash.update(decrypt(v, path.join(":") + ":"));
  else hash.update(typeof v === "boolean" ? (v ? "True" : "False") : String(v));
}
walk(doc, [], true);
const computed = hash.digest("hex").toUpperCase();
console.log(computed === decrypt(sops.mac, sops.lastmodified) ? "MAC ok" : "MAC mismatch");
