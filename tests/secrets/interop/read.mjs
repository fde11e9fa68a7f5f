// Prints, as JSON, the values the npm package sops-age decrypts from a sops file.
import { decryptSops } from "sops-age";
import { readFileSync } from "node:fs";

const [file, keyFile] = process.argv.slice(2);
const secretKey = readFileSync(keyFile, "utf8").split("\n").find((l) => l.startsWith("AGE-SECRET-KEY-"));
const values = await decryptSops({ path: file, secretKey, fileType: "yaml" });
console.log(JSON.stringify(values));
