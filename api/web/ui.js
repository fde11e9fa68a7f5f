// Small page helpers shared by the panels. Text from the server only ever becomes a text
// node (textContent, h's string children), never markup.

// Builds an element: h("p", { class: "x", onclick: fn }, "text", child, ...).
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on")) el.addEventListener(key.slice(2), value);
    else if (key in el && typeof value !== "string") el[key] = value;
    else el.setAttribute(key, value === true ? "" : value);
  }
  el.append(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  return el;
}

// A message line: kind is "ok", "warn", "error" or "info"; an empty text hides it. A
// detail (the server's reason for a failure) follows on lines of its own, whole.
export function message(el, kind, text, detail = "") {
  el.className = `msg ${kind}`;
  el.textContent = text;
  if (detail) el.append(h("span", { class: "detail" }, detail));
  el.hidden = !text;
}

// Shows a failed Reply: its sentence and the server's reason.
export function report(el, reply, suffix = "") {
  message(el, "error", `${failure(reply)}${suffix}`, reply.detail);
}

// A live region for a panel's outcomes, announced by screen readers.
export function messageLine() {
  return h("p", { class: "msg", role: "status", "aria-live": "polite", hidden: true });
}

const reasons = {
  400: "The server rejected the request",
  401: "The server needs a valid API token",
  404: "Not found",
  409: "Conflict",
  412: "Not possible yet",
  413: "Too large",
  429: "Too many wrong tokens: wait a minute and try again",
};

// Turns a failed Reply into one plain sentence with the server's own message.
export function failure(reply) {
  if (reply.status === 0) return reply.message;
  const reason = reasons[reply.status] ?? "The server reported an error";
  return `${reason} (${reply.status}): ${reply.message}`;
}

// Asks before an action through the page's one confirmation dialog.
export function confirm(title, text, action) {
  const dialog = document.getElementById("confirm");
  document.getElementById("confirm-title").textContent = title;
  document.getElementById("confirm-text").textContent = text;
  document.getElementById("confirm-ok").textContent = action;
  dialog.returnValue = "";
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), { once: true });
    dialog.showModal();
  });
}

// Marks a button as working while promise runs, and returns its result.
export async function busy(button, label, promise) {
  const idle = button.textContent;
  button.disabled = true;
  button.setAttribute("aria-busy", "true");
  button.textContent = label;
  try {
    return await promise;
  } finally {
    button.disabled = false;
    button.removeAttribute("aria-busy");
    button.textContent = idle;
  }
}

// Lets a narrow column break a file path after its slashes only.
export function pathText(path) {
  return path.split("/").flatMap((part, i) => (i ? ["/", document.createElement("wbr"), part] : [part]));
}

export function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  const units = ["KiB", "MiB", "GiB"];
  let v = n;
  let i = -1;
  do {
    v /= 1024;
    i++;
  } while (v >= 1024 && i < units.length - 1);
  return `${v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
}

export function formatTime(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}
