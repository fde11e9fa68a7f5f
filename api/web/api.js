// Client for the central server's HTTP API. Every answer comes back as a Reply; nothing
// here touches the page. Change requests carry the API token once one is known.

const TOKEN_KEY = "ostra-central.token";

// Set by the page: called after a 401 with whether a token was already
// tried; resolves to the token to use (kept with keepToken), or null to give up.
let askToken = async () => null;

export function onTokenNeeded(fn) {
  askToken = fn;
}

// The token lives in this tab's sessionStorage only: never in a URL or localStorage.
export function storedToken() {
  try {
    return sessionStorage.getItem(TOKEN_KEY) || "";
  } catch {
    return "";
  }
}

export function forgetToken() {
  try {
    sessionStorage.removeItem(TOKEN_KEY);
  } catch {
    // storage refused (private mode): nothing was kept
  }
}

export function keepToken(token) {
  try {
    sessionStorage.setItem(TOKEN_KEY, token);
  } catch {
    // storage refused: the token still serves this request
  }
}

// Reply: status 0 means the server could not be reached. `message` is the server's own
// text for an error (its body without the line break) or a description of the failure;
// `detail` the reason the server gives for a failure, when it gives one.
export class Reply {
  constructor(status, data, message, detail = "") {
    this.status = status;
    this.data = data;
    this.message = message;
    this.detail = detail;
  }
  get ok() {
    return this.status >= 200 && this.status < 300;
  }
}

async function send(method, path, body, contentType, token) {
  const headers = {};
  if (contentType) headers["Content-Type"] = contentType;
  if (token) headers.Authorization = `Bearer ${token}`;
  let res;
  try {
    res = await fetch(path, { method, headers, body, cache: "no-store" });
  } catch {
    return new Reply(0, null, "The server cannot be reached.");
  }
  let text;
  try {
    text = await res.text();
  } catch {
    return new Reply(0, null, "The connection broke off before the answer was complete.");
  }
  const json = (res.headers.get("Content-Type") || "").startsWith("application/json");
  if (!res.ok) {
    // A failure with its reason: {"detail": ..., "message": ...}.
    if (json) {
      try {
        const failure = JSON.parse(text);
        if (typeof failure.message === "string")
          return new Reply(res.status, null, failure.message, typeof failure.detail === "string" ? failure.detail : "");
      } catch {
        // not the failure object: shown as text below
      }
    }
    return new Reply(res.status, null, text.replace(/\r?\n$/, "") || res.statusText);
  }
  if (json) {
    try {
      return new Reply(res.status, JSON.parse(text), "");
    } catch {
      return new Reply(0, null, "The server's answer is not valid JSON.");
    }
  }
  return new Reply(res.status, text, "");
}

function get(path) {
  return send("GET", path);
}

// Sends a request that needs the token: after a 401 it asks for one and sends
// the request again, until the server takes it or the person cancels.
async function change(method, path, body, contentType) {
  let token = storedToken();
  for (;;) {
    const reply = await send(method, path, body, contentType, token);
    if (reply.status !== 401) return reply;
    const next = await askToken(Boolean(token));
    if (!next) return reply;
    token = next;
  }
}

export const api = {
  health: () => get("/api/v1/health"),
  status: () => get("/api/status"),
  config: () => get("/api/v1/config"),
  createConfig: (cfg) => change("POST", "/api/v1/config", JSON.stringify(cfg), "application/json"),
  updateConfig: (cfg) => change("PUT", "/api/v1/config", JSON.stringify(cfg), "application/json"),
  yaml: () => get("/api/v1/config/yaml"),
  saveYaml: (text) => change("PUT", "/api/v1/config/yaml", text, "text/plain; charset=utf-8"),
  dnsmasqConfig: () => get("/api/v1/dnsmasq/config"),
  dnsmasqStatus: () => get("/api/v1/dnsmasq/status"),
  restartDnsmasq: () => change("POST", "/api/v1/dnsmasq/restart"),
  assetStatus: () => get("/api/v1/pxe/status"),
  downloadAssets: () => change("POST", "/api/v1/pxe/assets"),
};
