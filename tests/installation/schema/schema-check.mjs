// Checks every object of the given multi-document YAML files offline: core kinds with the
// kubernetes-models validators, custom resources against the openAPIV3Schema of the CRDs
// given with --crd. Prints one line per fault and exits 1 when there is any.
//   node schema-check.mjs [--crd crds.yaml]... manifest.yaml...
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";
import Ajv from "ajv";

const crdFiles = [];
const files = [];
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === "--crd") crdFiles.push(process.argv[++i]);
  else files.push(process.argv[i]);
}

const docs = (file) =>
  parseAllDocuments(readFileSync(file, "utf8")).map((d) => {
    if (d.errors.length) throw new Error(`${file}: ${d.errors[0].message}`);
    return d.toJS();
  }).filter((d) => d);

// group/version/kind -> schema of every CRD version served.
const ajv = new Ajv({ strict: false, allErrors: true, validateFormats: false });
const customKinds = new Map();
for (const file of crdFiles) {
  for (const crd of docs(file)) {
    if (crd.kind !== "CustomResourceDefinition") continue;
    for (const v of crd.spec.versions) {
      const schema = v.schema?.openAPIV3Schema ?? {};
      customKinds.set(`${crd.spec.group}/${v.name}/${crd.spec.names.kind}`, ajv.compile(schema));
    }
  }
}

let faults = 0;
const fault = (where, text) => {
  console.log(`${where}: ${text}`);
  faults++;
};

for (const file of files) {
  for (const obj of docs(file)) {
    const where = `${file}: ${obj.kind}/${obj.metadata?.name}`;
    if (!obj.apiVersion || !obj.kind) {
      fault(where, "apiVersion and kind are required");
      continue;
    }
    const custom = customKinds.get(`${obj.apiVersion}/${obj.kind}`);
    if (custom) {
      if (!custom(obj)) fault(where, ajv.errorsText(custom.errors));
      continue;
    }
    let model;
    try {
      const module = await import(`kubernetes-models/${obj.apiVersion}`);
      model = module[obj.kind];
    } catch {
      model = undefined;
    }
    if (!model) {
      fault(where, `no schema for ${obj.apiVersion} ${obj.kind}`);
      continue;
    }
    try {
      new model(obj).validate();
    } catch (e) {
      fault(where, e.message.split("\n").slice(0, 4).join(" "));
    }
  }
}
if (faults === 0) console.log(`${files.length} files checked`);
process.exit(faults ? 1 : 0);
