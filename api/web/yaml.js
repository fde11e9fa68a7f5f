// The configuration file as text: loaded as it lies on the server (comments included)
// and saved back unchanged. Text the server cannot load is refused with its reason, and
// the file stays as it was.
import { api } from "./api.js";
import { h, message, messageLine, report } from "./ui.js";

export function mount(root, app) {
  const area = h("textarea", {
    id: "yaml-text",
    class: "code",
    rows: "22",
    spellcheck: "false",
    autocapitalize: "off",
    autocomplete: "off",
    "aria-describedby": "yaml-help",
  });
  const result = messageLine();
  const reload = h("button", { type: "button", class: "secondary" }, "Reload");
  const save = h("button", { type: "submit" }, "Save file");
  const form = h(
    "form",
    { class: "card", "aria-labelledby": "h-yaml" },
    h("label", { for: "yaml-text" }, "config.yaml"),
    h(
      "p",
      { class: "help", id: "yaml-help" },
      "The server's configuration file as it is stored. Saving writes this text as it stands, if the server can load it, and rewrites dnsmasq.conf; the file it replaces is kept as config.yaml.prev.",
    ),
    area,
    h("div", { class: "actions" }, reload, save),
    result,
  );
  root.append(form);
  let dirty = false;

  const load = async () => {
    const reply = await api.yaml();
    if (reply.ok) {
      area.value = reply.data;
      dirty = false;
    } else if (reply.status === 404) {
      area.value = "";
      dirty = false;
      message(result, "info", "There is no configuration file yet: saving creates it.");
    } else {
      report(result, reply);
    }
  };

  area.addEventListener("input", () => (dirty = true));
  reload.addEventListener("click", () => {
    message(result, "info", "");
    load();
  });
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    save.disabled = true;
    message(result, "info", "Saving…");
    const reply = await api.saveYaml(area.value);
    save.disabled = false;
    if (reply.status === 400)
      return message(result, "error", "Not saved: the server cannot load this text, so the file keeps its last good version.", reply.message);
    if (!reply.ok) return report(result, reply);
    dirty = false;
    if (reply.data.status === "saved_with_warnings") message(result, "warn", `Saved with a warning: ${reply.data.warning}`);
    else message(result, "ok", "Configuration file saved and loaded.");
    app.reloadConfig();
  });

  load();
  // Shown again: fetch the file anew unless there are unsaved edits.
  return { show: () => dirty || load() };
}
