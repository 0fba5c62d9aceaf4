// The choice of the local network interface the session binds to, with a typed address
// kept in browser storage. Uses: transport, base; once the page runs: amps.

// Fingerprint of the list last shown: an unchanged list keeps the user's choice.
let interfaceKey = "";

// Face: the names other files read.
const {
  INTERFACE_POLL_MS, MANUAL_IP_KEY, MANUAL_OPTION, VIRTUAL_ADAPTER, IPV4, loadManualIp,
  loadInterfaces, bindManualInterface, watchInterfaces,
} = (() => {
// The file's own scope, private up to the return at its end.

const INTERFACE_POLL_MS = 3000;
const MANUAL_IP_KEY = "varnek-desk:manualLocalIp";
const MANUAL_OPTION = "manual";
// Virtual Windows adapters (Bluetooth network, Wi-Fi Direct), never preselected.
const VIRTUAL_ADAPTER = /bluetooth|lan-verbindung\s*\*|local area connection\s*\*/i;
const IPV4_OCTET = "(25[0-5]|2[0-4]\\d|1?\\d{1,2})";
const IPV4 = new RegExp(`^${IPV4_OCTET}(\\.${IPV4_OCTET}){3}$`);


function loadManualIp() {
  const stored = storedText(MANUAL_IP_KEY);
  return stored && IPV4.test(stored) ? stored : "";
}

function hasOption(select, value) {
  return [...select.options].some((option) => option.value === value);
}

async function loadInterfaces() {
  const choice = el("interface");
  if (choice.value === MANUAL_OPTION) return;
  let rows;
  try {
    rows = await invoke("list_interfaces");
  } catch {
    return;
  }
  if (!Array.isArray(rows) || choice.value === MANUAL_OPTION) return;
  const manual = loadManualIp();
  const key = `${rows.map((row) => `${row.name}|${row.ip}`).join(",")}|manual:${manual}`;
  if (key === interfaceKey) return;
  interfaceKey = key;

  const previous = choice.value;
  const manualOwn = manual !== "" && !rows.some((row) => row.ip === manual);
  const options = rows.map((row) => new Option(`${row.name} (${row.ip})`, row.ip));
  if (manualOwn) options.push(new Option(`Manual (${manual})`, manual));
  // With nothing to list, "Enter address…" must still be a change of the choice.
  if (options.length === 0) {
    const none = new Option("No interface", "");
    none.disabled = true;
    options.push(none);
  }
  options.push(new Option("Enter address…", MANUAL_OPTION));
  choice.replaceChildren(...options);

  const linkLocal = rows.filter((row) => row.ip.startsWith("169.254."));
  const preferred = linkLocal.find((row) => !VIRTUAL_ADAPTER.test(row.name))?.ip ?? null;
  const fallback = preferred ?? (manualOwn ? manual : null) ?? linkLocal[0]?.ip ?? null;
  const keep =
    previous !== MANUAL_OPTION &&
    hasOption(choice, previous) &&
    (previous === manual || previous === preferred || preferred === null);
  if (keep) choice.value = previous;
  else if (fallback !== null) choice.value = fallback;
  else if (options.length >= 2) choice.value = options[0].value;
  if (choice.value !== previous) clearFoundDevices();
}

// The typed address: Enter applies a valid one, anything else turns the field red.
function bindManualInterface() {
  const choice = el("interface");
  const field = el("interface-manual");
  let before = choice.value === MANUAL_OPTION ? "" : choice.value;
  let open = false;

  const close = async (applied) => {
    if (!open) return;
    open = false;
    field.hidden = true;
    choice.hidden = false;
    if (applied) storeText(MANUAL_IP_KEY, applied);
    choice.value = before;
    interfaceKey = "";
    await loadInterfaces();
    if (applied && hasOption(choice, applied)) choice.value = applied;
    clearFoundDevices();
  };

  choice.addEventListener("focus", () => {
    if (choice.value !== MANUAL_OPTION) before = choice.value;
  });
  choice.addEventListener("change", () => {
    if (choice.value !== MANUAL_OPTION) {
      before = choice.value;
      return;
    }
    open = true;
    field.value = loadManualIp();
    field.classList.remove("invalid");
    choice.hidden = true;
    field.hidden = false;
    field.focus();
    field.select();
  });
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      const typed = field.value.trim();
      if (IPV4.test(typed)) close(typed);
      else field.classList.add("invalid");
    } else if (event.key === "Escape") {
      event.preventDefault();
      close(null);
    }
  });
  field.addEventListener("input", () => field.classList.remove("invalid"));
  field.addEventListener("blur", () => close(null));
}

function watchInterfaces() {
  const choice = el("interface");
  choice.addEventListener("pointerdown", () => loadInterfaces());
  choice.addEventListener("focus", () => loadInterfaces());
  choice.addEventListener("change", () => clearFoundDevices());
  bindManualInterface();
  setInterval(() => {
    if (sessionStates.size === 0) loadInterfaces();
  }, INTERFACE_POLL_MS);
}

return {
  INTERFACE_POLL_MS, MANUAL_IP_KEY, MANUAL_OPTION, VIRTUAL_ADAPTER, IPV4, loadManualIp,
  loadInterfaces, bindManualInterface, watchInterfaces,
};
})();
