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
  const download = h("button", { type: "button" }, "Download boot assets");
  root.append(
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
    const { assets, complete, stale, version, schematic } = reply.data;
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
