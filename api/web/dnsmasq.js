// dnsmasq: the file the current configuration gives, and a restart of the service.
import { api } from "./api.js";
import { busy, confirm, h, message, messageLine, report } from "./ui.js";

export function mount(root, app) {
  const preview = h("pre", { class: "code", id: "dnsmasq-preview", tabindex: "0", "aria-labelledby": "dnsmasq-label" });
  const note = messageLine();
  const result = messageLine();
  const refresh = h("button", { type: "button", class: "secondary" }, "Refresh");
  const restart = h("button", { type: "button" }, "Restart dnsmasq");
  root.append(
    h(
      "article",
      { class: "card" },
      h("h2", { id: "dnsmasq-label" }, "Generated dnsmasq.conf"),
      h("p", { class: "help" }, "What the server writes for the current configuration. Restarting writes it and restarts the dnsmasq service."),
      note,
      preview,
      h("div", { class: "actions" }, refresh, restart),
      result,
    ),
  );

  const load = async () => {
    if (!app.isConfigured()) {
      preview.hidden = true;
      restart.disabled = true;
      message(note, "warn", "There is no complete configuration yet, so there is no dnsmasq.conf to show.");
      return;
    }
    const reply = await api.dnsmasqConfig();
    preview.hidden = !reply.ok;
    restart.disabled = !reply.ok;
    if (reply.ok) {
      preview.textContent = reply.data;
      message(note, "info", "");
    } else {
      report(note, reply);
    }
  };

  refresh.addEventListener("click", load);
  restart.addEventListener("click", async () => {
    const go = await confirm(
      "Restart dnsmasq?",
      "This writes dnsmasq.conf from the current configuration and restarts the network's DNS, DHCP and TFTP service. Name lookups and address leases pause for a moment.",
      "Restart",
    );
    if (!go) return;
    message(result, "info", "Restarting dnsmasq…");
    const reply = await busy(restart, "Restarting…", api.restartDnsmasq());
    if (reply.ok) message(result, "ok", "dnsmasq.conf written and dnsmasq restarted.");
    else report(result, reply);
    app.refreshDnsmasq();
  });

  load();
  app.on("config", () => {
    if (!root.hidden) load();
  });
  return { show: load };
}
