// Boot assets: which of the network-boot files are present, and their download.
import { api } from "./api.js";
import { busy, confirm, formatBytes, formatTime, h, message, messageLine, pathText, report } from "./ui.js";

export function mount(root, app) {
  const state = messageLine();
  state.id = "assets-state";
  const body = h("tbody");
  const table = h(
    "table",
    { class: "assets" },
    h("caption", {}, "Files below the server's assets directory"),
    h("thead", {}, h("tr", {}, h("th", { scope: "col" }, "File"), h("th", { scope: "col" }, "Size"), h("th", { scope: "col" }, "Modified"))),
    body,
  );
  const fetched = h("p", { class: "help", id: "assets-fetched" });
  const result = messageLine();
  result.id = "assets-result";
  // Whether a node could boot now, and what stands in the way.
  const readiness = messageLine();
  readiness.id = "boot-ready";
  const checks = h("ul", { class: "asset-summary boot-checks", id: "boot-checks" });
  const download = h("button", { type: "button" }, "Download boot assets");
  root.append(
    h(
      "article",
      { class: "card" },
      h("h2", {}, "Can a node boot now?"),
      readiness,
      checks,
    ),
    h(
      "article",
      { class: "card" },
      h("h2", {}, "Network-boot files"),
      h(
        "p",
        { class: "help" },
        "The Talos kernel and initramfs for the configured version, the iPXE boot script, and three iPXE loaders.",
      ),
      state,
      fetched,
      h("div", { class: "scroll" }, table),
      h("div", { class: "actions" }, download),
      result,
    ),
  );

  const load = async () => {
    const reply = await api.assetStatus();
    if (!reply.ok) {
      table.hidden = true;
      return report(state, reply);
    }
    table.hidden = false;
    const { assets, complete, stale, version, schematic, boot } = reply.data;
    if (boot) showBoot(complete, stale, boot);
    const missing = assets.filter((a) => !a.exists || a.size === 0).length;
    const want = app.isConfigured() ? app.config.config.cluster.nodes.talos.version : "";
    if (stale)
      message(
        state,
        "warn",
        version
          ? `The kernel and initramfs were fetched for Talos ${version}, but the configuration names ${want || "another version"}: download them again.`
          : `The kernel and initramfs are of no known Talos version (the configuration names ${want || "one"}): download them again.`,
      );
    else if (complete) message(state, "ok", "All boot assets are present.");
    else message(state, "warn", `${missing} of ${assets.length} files are missing or empty.`);
    fetched.textContent = version ? `Kernel and initramfs: Talos ${version}, schematic ${schematic}.` : "";
    fetched.hidden = !version;
    body.replaceChildren(
      ...assets.map((a) =>
        h(
          "tr",
          { class: a.exists && a.size > 0 ? "" : "missing" },
          h("td", { class: "path" }, pathText(a.path)),
          h("td", {}, a.exists ? formatBytes(a.size) : "missing"),
          h("td", {}, a.modified ? formatTime(a.modified) : "—"),
        ),
      ),
    );
  };

  const item = (good, text) =>
    h("li", { class: good ? "ok" : "missing" }, h("span", { class: "mark", "aria-hidden": "true" }, good ? "✓" : "✗"), h("span", {}, text));

  const showBoot = (complete, stale, boot) => {
    const l = boot.listener;
    let listener;
    if (l.state === "listening" && l.restartPending)
      listener = item(false, `Boot listener: on ${l.address}, but the configuration now names another address: restart pending (restart the server).`);
    else if (l.state === "listening") listener = item(true, `Boot listener: serving on ${l.address}.`);
    else if (l.state === "off") listener = item(true, "Boot listener: off; another web server must serve the talos folder at the boot URL.");
    else listener = item(false, `Boot listener: not serving (${l.reason || l.state}).${l.restartPending ? " Restart pending." : ""}`);
    const d = boot.dnsmasq;
    const dnsmasq = d.current
      ? item(true, `dnsmasq's file ${d.path} is written and up to date.`)
      : item(false, d.written ? `dnsmasq's file ${d.path} is not what the configuration gives: restart dnsmasq from its view.` : `dnsmasq's file ${d.path} is not written yet: restart dnsmasq from its view.`);
    checks.replaceChildren(
      item(
        complete,
        complete
          ? `Boot files for ${boot.architectures.join(", ")} are all present.`
          : stale
            ? "Boot files are of another Talos version: download them again below."
            : "Boot files are missing: download them below.",
      ),
      listener,
      dnsmasq,
      item(Boolean(boot.url), boot.url ? `Nodes are sent to ${boot.url}.` : "No complete configuration: nodes are sent nowhere yet."),
    );
    message(readiness, boot.ready ? "ok" : "warn", boot.ready ? "Yes: a node on this network can boot now." : "Not yet:");
  };

  const showReady = () => {
    download.disabled = !app.isConfigured();
    if (!app.isConfigured()) message(result, "warn", "Downloading needs a complete configuration (the Talos version and the DNS address).");
    else if (result.classList.contains("warn")) message(result, "info", "");
  };

  download.addEventListener("click", async () => {
    const go = await confirm(
      "Download the boot assets?",
      "This fetches the Talos kernel and initramfs from the image factory and the iPXE loaders from the iPXE site, replacing the files present. It can take several minutes.",
      "Download",
    );
    if (!go) return;
    const started = performance.now();
    const clock = () => {
      const s = Math.floor((performance.now() - started) / 1000);
      message(result, "info", `Downloading… ${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")} so far. Keep this page open.`);
    };
    clock();
    const timer = setInterval(clock, 1000);
    const reply = await busy(download, "Downloading…", api.downloadAssets());
    clearInterval(timer);
    if (reply.ok) message(result, "ok", "Boot assets downloaded.");
    else report(result, reply);
    load();
  });

  showReady();
  load();
  app.on("config", () => {
    showReady();
    load();
  });
  return { show: load };
}
