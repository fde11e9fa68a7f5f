// Configuration form: the fields of the configuration document, grouped by section,
// checked in the browser where a value has an obvious shape. Only what the person changed
// is sent (POST while the server has no complete configuration, PUT once it has one): the
// server keeps every part of its document a change does not name, the listen address in
// particular, which the form shows but does not change.
import { api } from "./api.js";
import * as check from "./checks.js";
import { h, message, messageLine, report } from "./ui.js";

const sections = [
  {
    title: "Cloud",
    help: "The network the central machine serves.",
    fields: [
      { path: "cloud.domain", label: "Domain", check: check.domain, required: true, placeholder: "cloud.example.com",
        help: "The cloud's public domain. The central DNS server answers for it, with the cluster's endpoint address." },
      { path: "cloud.internalDomain", label: "Internal domain", check: check.domain, placeholder: "internal.example.com",
        help: "The cloud's internal domain, also answered with the cluster's endpoint address." },
      { path: "cloud.dns.ip", label: "DNS server address", check: check.ipv4, required: true, placeholder: "192.168.8.50",
        help: "This central machine's address: the network's DNS server and where nodes fetch their boot files." },
      { path: "cloud.router.ip", label: "Router address", check: check.ipv4, placeholder: "192.168.8.1",
        help: "The network's default gateway, handed to DHCP clients." },
      { path: "cloud.dhcpRange", label: "DHCP range", check: check.dhcpRange, placeholder: "192.168.8.100,192.168.8.200",
        help: "First and last address that DHCP hands out, separated by a comma. Leases last 12 hours." },
      { path: "cloud.dnsmasq.interface", label: "Network interface", check: check.networkInterface, placeholder: "eth0",
        help: "The network interface dnsmasq serves DNS, DHCP and TFTP on." },
    ],
  },
  {
    title: "Cluster",
    help: "The Kubernetes cluster on the network.",
    fields: [
      { path: "cluster.endpointIp", label: "Cluster endpoint address", check: check.ipv4, placeholder: "192.168.8.30",
        help: "The cluster's endpoint address; both domains resolve to it." },
      { path: "cluster.nodes.talos.version", label: "Talos version", check: check.talosVersion, required: true,
        placeholder: "v1.9.0", help: "Talos Linux version of the network-boot kernel and initramfs." },
      { path: "cluster.nodes.talos.architectures", label: "Node architectures", list: true, check: check.architectures,
        placeholder: "amd64", help: "The architectures whose kernel and initramfs are downloaded, one per line. Empty means amd64." },
    ],
  },
  {
    title: "Server",
    help: "Where this server listens: server.host and server.port of the configuration file. Change them in the YAML view; the server reads them when it next starts.",
    listen: true,
    fields: [
      { path: "server.boot.listen", label: "Boot listener", check: check.bootListen, placeholder: "192.168.8.50:80",
        help: "Where nodes fetch boot.ipxe and the Talos files: an address and port, or off when another web server serves them. Empty means port 80 of the DNS server address. Takes effect when the server next starts." },
    ],
  },
  {
    title: "Setup progress",
    help: "Kept for the operator's tools; the server itself does not use these.",
    fields: [
      { path: "ostracloud.repository", label: "Repository", help: "The repository of the cloud's setup." },
      { path: "ostracloud.currentPhase", label: "Current phase", help: "The setup phase in progress." },
      { path: "ostracloud.completedPhases", label: "Completed phases", list: true, help: "The finished setup phases, one per line." },
    ],
  },
];

const fields = sections.flatMap((s) => s.fields);

// What a person can do when the server's state changed under the form.
const moved = {
  409: " It was created meanwhile: Reload shows it, Save changes applies what you typed to it.",
  404: " It is no longer complete: saving again creates it from this form.",
};

function getPath(obj, path) {
  return path.split(".").reduce((o, k) => (o == null ? undefined : o[k]), obj);
}

function setPath(obj, path, value) {
  const keys = path.split(".");
  const last = keys.pop();
  let o = obj;
  for (const k of keys) o = o[k] ??= {};
  o[last] = value;
}

function fieldId(path) {
  return `f-${path.replaceAll(".", "-")}`;
}

function buildField(f) {
  const id = fieldId(f.path);
  const attrs = { id, name: f.path, "aria-describedby": `${id}-help ${id}-err`, spellcheck: "false", autocomplete: "off" };
  if (f.placeholder) attrs.placeholder = f.placeholder;
  if (f.numeric) attrs.inputmode = "numeric";
  if (f.required) attrs["aria-required"] = "true";
  f.input = f.list ? h("textarea", { ...attrs, rows: "3" }) : h("input", { ...attrs, type: "text", autocapitalize: "off" });
  f.error = h("p", { class: "field-error", id: `${id}-err`, hidden: true });
  return h(
    "div",
    { class: "field" },
    h("label", { for: id }, f.label, f.required ? h("span", { class: "req" }, " (required)") : null),
    f.input,
    h("p", { class: "help", id: `${id}-help` }, f.help),
    f.error,
  );
}

// Shows the field's problem beside it; returns whether the value is good.
function validate(f) {
  const v = f.input.value.trim();
  let problem = "";
  if (!v) problem = f.required ? "Needed for a complete configuration." : "";
  else if (f.check) problem = f.check(v);
  f.input.setCustomValidity(problem);
  if (problem) f.input.setAttribute("aria-invalid", "true");
  else f.input.removeAttribute("aria-invalid");
  f.error.textContent = problem;
  f.error.hidden = !problem;
  return !problem;
}

export function mount(root, app) {
  const mode = h("p", { class: "help mode" });
  const listen = h("p", { class: "listen", id: "listen-address" }, "…");
  const result = messageLine();
  const submit = h("button", { type: "submit" }, "Save");
  const reload = h("button", { type: "button", class: "secondary", title: "Fill the form from the server's configuration" }, "Reload");
  const form = h(
    "form",
    { novalidate: true, "aria-labelledby": "h-config" },
    mode,
    sections.map((s) =>
      h(
        "fieldset",
        {},
        h("legend", {}, s.title),
        h("p", { class: "help" }, s.help),
        s.listen ? listen : null,
        s.fields.length ? h("div", { class: "fields" }, s.fields.map(buildField)) : null,
      ),
    ),
    // Kept in view on a long form: the outcome stays next to the button pressed.
    h("div", { class: "sticky" }, result, h("div", { class: "actions" }, reload, submit)),
  );
  root.append(form);

  let loaded = null; // the document the fields were last filled from
  let dirty = false;

  const showListen = (cfg) => {
    const server = cfg.configured ? cfg.config.server : null;
    listen.textContent = server
      ? `Listens on ${server.host}:${server.port} (from the configuration file).`
      : "Not known until the configuration is complete: the YAML view shows the file.";
  };

  const fill = (cfg) => {
    loaded = cfg.configured ? cfg.config : null;
    for (const f of fields) {
      const v = loaded ? getPath(loaded, f.path) : undefined;
      if (f.list) f.input.value = (v || []).join("\n");
      else f.input.value = v ?? "";
      f.input.setCustomValidity("");
      f.input.removeAttribute("aria-invalid");
      f.error.hidden = true;
    }
    dirty = false;
  };

  const showMode = (cfg) => {
    showListen(cfg);
    if (cfg.configured) {
      mode.textContent = "Saving sends the fields you changed; the server keeps the rest of its configuration and rewrites dnsmasq.conf.";
      submit.textContent = "Save changes";
    } else if (cfg.message.startsWith("Configuration is incomplete")) {
      mode.textContent =
        "The server holds an incomplete configuration, which it does not hand out field by field (the YAML view shows it). Saving fills in the fields you enter; what the file holds and the form leaves empty stays.";
      submit.textContent = "Create configuration";
    } else {
      mode.textContent = "The server has no configuration yet. Saving creates it.";
      submit.textContent = "Create configuration";
    }
  };

  // The server's state only refills the form while the person has not changed it.
  const onConfig = (cfg) => {
    showMode(cfg);
    if (!dirty) fill(cfg);
  };

  // What to send: the fields that differ from what the form was filled from
  // (every filled-in field when it was filled from nothing). Whatever it leaves out, the
  // server keeps as it has it.
  const collect = () => {
    const doc = {};
    for (const f of fields) {
      const v = f.input.value.trim();
      const was = loaded ? getPath(loaded, f.path) : undefined;
      if (f.list) {
        const items = v.split("\n").map((l) => l.trim()).filter(Boolean);
        if (items.join("\n") !== (was || []).join("\n")) setPath(doc, f.path, items);
      } else if (loaded ? v !== (was ?? "") : v !== "") {
        setPath(doc, f.path, v);
      }
    }
    return doc;
  };

  form.addEventListener("input", (e) => {
    dirty = true;
    const f = fields.find((x) => x.input === e.target);
    if (f && f.input.hasAttribute("aria-invalid")) validate(f);
  });
  form.addEventListener("focusout", (e) => {
    const f = fields.find((x) => x.input === e.target);
    if (f && f.input.value.trim()) validate(f);
  });

  reload.addEventListener("click", async () => {
    const reply = await app.reloadConfig();
    if (!reply.ok) return report(result, reply);
    fill(app.config);
    message(result, "info", "The form now shows the server's configuration.");
  });

  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const bad = fields.filter((f) => !validate(f));
    if (bad.length) {
      message(result, "error", `Nothing was sent: ${bad.length === 1 ? "one field needs" : `${bad.length} fields need`} fixing.`);
      bad[0].input.focus();
      return;
    }
    if (!app.config) await app.reloadConfig();
    const creating = !app.isConfigured();
    submit.disabled = true;
    message(result, "info", "Saving…");
    const reply = creating ? await api.createConfig(collect()) : await api.updateConfig(collect());
    submit.disabled = false;
    if (reply.ok) {
      dirty = false;
      message(
        result,
        "ok",
        reply.data.status === "created"
          ? "Configuration created."
          : "Configuration updated, and dnsmasq.conf rewritten. Restart dnsmasq to apply it.",
      );
    } else {
      report(result, reply, moved[reply.status] ?? "");
    }
    // 409 and 404 mean the server's state moved on: learn it, keep what was typed.
    await app.reloadConfig();
  });

  if (app.config) onConfig(app.config);
  app.on("config", onConfig);
  return {};
}
