// The page: switches between the views, loads each view's panel module when it is first
// shown, keeps the server's state (health, status, configuration) that several panels
// show, and asks for the API token when the server wants one.
import { api, forgetToken, keepToken, onTokenNeeded, storedToken } from "./api.js";

const views = {
  overview: () => import("./overview.js"),
  config: () => import("./config-form.js"),
  yaml: () => import("./yaml.js"),
  dnsmasq: () => import("./dnsmasq.js"),
  assets: () => import("./assets.js"),
};
const HEARTBEAT_MS = 10000;

// What the panels get: the last known server state and a way to hear of changes.
const listeners = { config: [], status: [], dnsmasq: [] };
const app = {
  config: null, // the last answer of GET /api/v1/config: { configured, config?, message? }
  status: null, // { health, status, at }: the last heartbeat's replies, and when (performance.now())
  on(event, fn) {
    listeners[event].push(fn);
  },
  async reloadConfig() {
    const reply = await api.config();
    if (reply.ok) {
      app.config = reply.data;
      for (const fn of listeners.config) fn(app.config);
    }
    // Saving the configuration rewrites dnsmasq.conf: whether a restart is pending moves with it.
    app.refreshDnsmasq();
    return reply;
  },
  isConfigured() {
    return Boolean(app.config && app.config.configured);
  },
  dnsmasq: null, // the last answer of GET /api/v1/dnsmasq/status
  async refreshDnsmasq() {
    const reply = await api.dnsmasqStatus();
    if (reply.ok) {
      app.dnsmasq = reply.data;
      for (const fn of listeners.dnsmasq) fn(app.dnsmasq);
    }
    return reply;
  },
};

const panels = new Map();

async function showView(name) {
  if (!views[name]) name = "overview";
  for (const link of document.querySelectorAll(".tabs a")) {
    if (link.dataset.view === name) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  for (const section of document.querySelectorAll(".view")) section.hidden = section.id !== `view-${name}`;
  let panel = panels.get(name);
  if (!panel) {
    const mod = await views[name]();
    panel = mod.mount(document.getElementById(`view-${name}`), app);
    panels.set(name, panel);
  } else if (panel.show) {
    panel.show();
  }
}

function route() {
  return location.hash.slice(1) || "overview";
}

async function heartbeat() {
  const [health, status] = await Promise.all([api.health(), api.status()]);
  app.status = { health, status, at: performance.now() };
  const badge = document.getElementById("health");
  const healthy = health.ok && health.data.status === "healthy";
  const text = healthy ? "Healthy" : health.status === 0 ? "Unreachable" : "Unhealthy";
  // A live region: rewrite it only on a change, so that it is announced only then.
  if (badge.textContent !== text) {
    badge.textContent = text;
    badge.className = `badge ${healthy ? "ok" : "error"}`;
  }
  for (const fn of listeners.status) fn(app.status);
}

function scheduleHeartbeat() {
  setInterval(() => {
    if (!document.hidden) heartbeat();
  }, HEARTBEAT_MS);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) heartbeat();
  });
}

// Token prompt: one dialog at a time, shared by all requests that wait for it.
let pendingToken = null;

function askToken(refused) {
  if (pendingToken) return pendingToken;
  const dialog = document.getElementById("token");
  const input = document.getElementById("token-input");
  const error = document.getElementById("token-error");
  error.textContent = refused ? "The server refused that token." : "";
  error.hidden = !refused;
  input.value = "";
  dialog.returnValue = "";
  pendingToken = new Promise((resolve) => {
    dialog.addEventListener(
      "close",
      () => {
        pendingToken = null;
        const token = dialog.returnValue === "ok" ? input.value.trim() : "";
        input.value = "";
        if (token) keepToken(token);
        showForget();
        resolve(token || null);
      },
      { once: true },
    );
    dialog.showModal();
  });
  return pendingToken;
}

function showForget() {
  document.getElementById("forget-token").hidden = !storedToken();
}

function start() {
  onTokenNeeded(askToken);
  document.getElementById("forget-token").addEventListener("click", () => {
    forgetToken();
    showForget();
  });
  showForget();
  window.addEventListener("hashchange", () => showView(route()));
  app.reloadConfig();
  heartbeat();
  scheduleHeartbeat();
  showView(route());
}

start();
