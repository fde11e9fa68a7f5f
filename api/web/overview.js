// Overview: the server's health, version and uptime, whether the configuration is
// complete, whether dnsmasq runs the written file, and which boot assets are present.
import { api } from "./api.js";
import { formatBytes, formatTime, h, pathText } from "./ui.js";

const unitSeconds = { h: 3600, m: 60, s: 1, ms: 1e-3, "µs": 1e-6, us: 1e-6, ns: 1e-9 };

// Reads the server's duration text ("1h2m3.5s", "250ms") as seconds.
export function parseDuration(text) {
  let total = 0;
  let matched = "";
  for (const m of String(text).matchAll(/(\d+(?:\.\d+)?)(µs|us|ms|ns|h|m|s)/g)) {
    total += Number(m[1]) * unitSeconds[m[2]];
    matched += m[0];
  }
  return matched && matched === text ? total : NaN;
}

export function formatUptime(seconds) {
  const s = Math.floor(seconds);
  const d = Math.floor(s / 86400);
  const hr = Math.floor((s % 86400) / 3600);
  const min = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (d) return `${d} d ${hr} h ${min} min`;
  if (hr) return `${hr} h ${min} min ${sec} s`;
  if (min) return `${min} min ${sec} s`;
  return `${sec} s`;
}

function field(label) {
  const value = h("dd", {}, "…");
  return { row: [h("dt", {}, label), value], value };
}

export function mount(root, app) {
  const health = field("Health");
  const version = field("Version");
  const uptime = field("Uptime");
  const state = h("p", { class: "state" }, "…");
  const stateNote = h("p", { class: "help" });
  const configLink = h("a", { class: "button", href: "#config" }, "Open the configuration");
  const dnsState = h("p", { class: "state", id: "ov-dnsmasq-state" }, "…");
  const dnsNote = h("p", { class: "help" });
  const dnsLast = h("p", { class: "msg", hidden: true, id: "ov-dnsmasq-last" });
  const dnsCard = h(
    "article",
    { class: "card", "aria-labelledby": "ov-dnsmasq" },
    h("h2", { id: "ov-dnsmasq" }, "dnsmasq"),
    dnsState,
    dnsNote,
    dnsLast,
    h("a", { class: "button secondary", href: "#dnsmasq" }, "Open dnsmasq"),
  );
  const assetState = h("p", { class: "state" }, "…");
  const assetNote = h("p", { class: "help", hidden: true });
  const assetList = h("ul", { class: "asset-summary" });
  const assetCard = h(
    "article",
    { class: "card", "aria-labelledby": "ov-assets" },
    h("h2", { id: "ov-assets" }, "Boot assets"),
    assetState,
    assetNote,
    assetList,
    h("a", { class: "button secondary", href: "#assets" }, "Manage boot assets"),
  );
  root.append(
    h(
      "div",
      { class: "grid" },
      h(
        "article",
        { class: "card", "aria-labelledby": "ov-server" },
        h("h2", { id: "ov-server" }, "Server"),
        h("dl", { class: "facts" }, health.row, version.row, uptime.row),
      ),
      h(
        "article",
        { class: "card", "aria-labelledby": "ov-config" },
        h("h2", { id: "ov-config" }, "Configuration"),
        state,
        stateNote,
        configLink,
      ),
      dnsCard,
      assetCard,
    ),
  );

  // Uptime counts on between heartbeats from the server's last figure.
  let uptimeBase = NaN;
  let uptimeAt = 0;
  const tick = () => {
    if (!Number.isNaN(uptimeBase)) uptime.value.textContent = formatUptime(uptimeBase + (performance.now() - uptimeAt) / 1000);
  };
  setInterval(tick, 1000);

  const showStatus = ({ health: hr, status: sr, at }) => {
    health.value.textContent = hr.ok ? hr.data.status : "unreachable";
    health.value.className = hr.ok && hr.data.status === "healthy" ? "ok" : "error";
    if (sr.ok) {
      version.value.textContent = sr.data.version;
      uptimeBase = parseDuration(sr.data.uptime);
      uptimeAt = at;
      if (Number.isNaN(uptimeBase)) uptime.value.textContent = sr.data.uptime;
      tick();
    } else {
      version.value.textContent = "unknown";
      uptime.value.textContent = "unknown";
      uptimeBase = NaN;
    }
  };

  const showConfig = (cfg) => {
    if (cfg.configured) {
      state.textContent = "Configured";
      state.className = "state ok";
      stateNote.textContent = `Domain ${cfg.config.cloud.domain}, Talos ${cfg.config.cluster.nodes.talos.version}.`;
      configLink.textContent = "Edit the configuration";
    } else {
      const incomplete = cfg.message.startsWith("Configuration is incomplete");
      state.textContent = incomplete ? "Incomplete" : "Not configured";
      state.className = "state warn";
      stateNote.textContent = incomplete
        ? "The domain, the DNS server's address or the Talos version is still missing."
        : "The server has no configuration it can read.";
      configLink.textContent = incomplete ? "Complete the configuration" : "Create the configuration";
    }
  };

  const showDnsmasq = (d) => {
    if (!d.written) {
      dnsState.textContent = "No file written yet";
      dnsState.className = "state warn";
      dnsNote.textContent = "The server writes dnsmasq.conf when the configuration is saved.";
    } else if (d.restartPending) {
      dnsState.textContent = "Restart pending";
      dnsState.className = "state warn";
      dnsNote.textContent = "dnsmasq.conf has changed since dnsmasq was last restarted from here: restart it to apply it.";
    } else {
      dnsState.textContent = "Running the written file";
      dnsState.className = "state ok";
      dnsNote.textContent = "dnsmasq was restarted with the dnsmasq.conf the server wrote last.";
    }
    const last = d.lastRestart;
    dnsLast.hidden = !last;
    if (last) {
      dnsLast.className = `msg ${last.ok ? "ok" : "error"}`;
      dnsLast.textContent = `Last restart, ${formatTime(last.at)}: ${last.ok ? "succeeded" : "failed"}.`;
      if (!last.ok && last.detail) dnsLast.append(h("span", { class: "detail" }, last.detail));
    }
  };

  const showAssets = async () => {
    const reply = await api.assetStatus();
    // A server without the status route: leave the summary out rather than guess.
    assetCard.hidden = reply.status === 404;
    if (!reply.ok) {
      assetState.textContent = reply.message;
      assetState.className = "state error";
      return;
    }
    const present = reply.data.assets.filter((a) => a.exists && a.size > 0).length;
    const { complete, stale, version } = reply.data;
    const want = app.isConfigured() ? app.config.config.cluster.nodes.talos.version : "";
    assetState.textContent = stale ? "Stale" : complete ? "All present" : `${present} of ${reply.data.assets.length} present`;
    assetState.className = `state ${complete ? "ok" : "warn"}`;
    assetNote.hidden = !stale && !version;
    assetNote.textContent = stale
      ? version
        ? `Fetched for Talos ${version}; the configuration names ${want || "another version"}. Download them again.`
        : `Of no known Talos version; the configuration names ${want || "one"}. Download them again.`
      : `Fetched for Talos ${version}.`;
    assetList.replaceChildren(
      ...reply.data.assets.map((a) =>
        h(
          "li",
          { class: a.exists && a.size > 0 ? "ok" : "missing" },
          h("span", { class: "mark", "aria-hidden": "true" }, a.exists && a.size > 0 ? "✓" : "✗"),
          h("span", { class: "path" }, pathText(a.path)),
          h("span", { class: "size" }, a.exists ? formatBytes(a.size) : "missing"),
        ),
      ),
    );
  };

  if (app.status) showStatus(app.status);
  if (app.config) showConfig(app.config);
  if (app.dnsmasq) showDnsmasq(app.dnsmasq);
  app.on("status", showStatus);
  app.on("config", (cfg) => {
    showConfig(cfg);
    showAssets();
  });
  app.on("dnsmasq", showDnsmasq);
  showAssets();
  return {
    show: () => {
      showAssets();
      app.refreshDnsmasq();
    },
  };
}
