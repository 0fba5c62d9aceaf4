// The connected amplifiers and the one this page operates: Refresh (search, then connect
// the new ones), the amp bar with its buttons, mini meters, mute marks and list, switching,
// renaming in the tab bar, disconnecting, lost connections, and taking over the sessions the
// program already runs. Uses: transport, base, links, preset-stack, system-presets, header,
// meters, mute-all; once the page runs: overview.

// The operated amplifier, the one being connected, the amp bar's fixed parts once built, and
// whether the tab bar's name is being edited.
let activeIp = null;
let pendingIp = null;
let ampBar = null;
let editingAmpName = false;

// Face: the names other files read.
const {
  sessionStates, ampNames, ampButtons, TEST_AMPS, sessionName, deviceLabel, ampModel,
  sortedSessionIps, addDeviceOption, clearFoundDevices, updateConnectButton, activate, selectDevice,
  handleStatus, search, toggleConnection, buildAmpBarParts, setAmpList, buildAmpButton,
  renderAmpMutes, refreshMuteMarks, syncChildren, renderAmpBar, updateAmpOverflow, renderAmpList,
  revealActiveAmp, renderTabAmpName, bindTabAmpName, resumeSession,
} = (() => {
// The file's own scope, private up to the return at its end.

// ip → latest DeviceState, in the order the amplifiers joined.
const sessionStates = new Map();
const ampNames = new Map();
const ampButtons = new Map();
// The local address of the running session as this page knows it; null until it knows.
let sessionLocalIp = null;

function testAmpCount(text) {
  const count = Math.trunc(Number(text ?? 0));
  return Number.isFinite(count) ? Math.min(20, Math.max(0, count)) : 0;
}

const TEST_AMPS = testAmpCount(new URLSearchParams(location.search).get("testAmps"));
const testAmpButtons = [];

function sessionName(ip) {
  const given = ampNames.get(ip);
  if (given) return given;
  const stored = sessionStates.get(ip)?.name;
  return stored ? stored : ip;
}

function deviceLabel(ip) {
  return `${sessionName(ip)} (${ip})`;
}

// "42404B06-106119-DSP-2004" gives "DSP-2004".
function ampModel(ip) {
  const name = sessionStates.get(ip)?.name;
  return typeof name === "string" ? name.slice(16).trim() : "";
}

function ipOrder(ip) {
  return ip.split(".").map(Number);
}

function sortedSessionIps() {
  return [...sessionStates.keys()].sort((a, b) => {
    const x = ipOrder(a);
    const y = ipOrder(b);
    for (let i = 0; i < 4; i++) if (x[i] !== y[i]) return x[i] - y[i];
    return 0;
  });
}

function templateNode(id) {
  return el(id).content.firstElementChild.cloneNode(true);
}

// ---- Status of the connection ---------------------------------------------------------

function addDeviceOption(ip, label) {
  const device = el("device");
  const option = [...device.options].find((item) => item.value === ip);
  if (option) option.textContent = label;
  else device.add(new Option(label, ip));
  device.disabled = false;
}

// Found amplifiers belong to the interface of their search.
function clearFoundDevices() {
  const device = el("device");
  for (const option of [...device.options]) {
    if (!sessionStates.has(option.value) && option.value !== pendingIp) option.remove();
  }
  device.disabled = device.options.length === 0;
  updateConnectButton();
}

function updateConnectButton() {
  const button = el("connect");
  button.hidden = activeIp === null;
  button.textContent = "Disconnect";
  button.title = activeIp === null ? "" : `Disconnect ${sessionName(activeIp)} (${activeIp})`;
  headerReveal.toggleButton.classList.toggle("lan-on", sessionStates.size > 0);
  // The running session is bound to one local address.
  el("interface").disabled = sessionStates.size > 0 || pendingIp !== null;
}

function activate(ip) {
  if (ip !== activeIp) {
    activeIp = ip;
    setConnected(false);
  }
  const state = sessionStates.get(ip);
  if (state) renderState(state);
  setConnected(true);
  el("device").value = ip;
  renderAmpBar();
  updateConnectButton();
  const others = sessionStates.size - 1;
  setStatus(others > 0 ? `Connected to ${sessionName(ip)}, ${others} more listening` : "Connected", "ok");
  renderPresets();
}

async function selectDevice(ip) {
  if (ip === activeIp) return;
  try {
    const row = await invoke("select_device", { deviceIp: ip });
    if (row.amp_name) ampNames.set(ip, row.amp_name);
    sessionStates.set(ip, row.state);
    activate(ip);
  } catch (error) {
    setStatus(errorText(error), "error");
  }
}

// Nobody operated and nothing pending, yet amplifiers are connected: operate the first.
function adoptFirstAmp() {
  if (activeIp !== null || pendingIp !== null || sessionStates.size === 0) return;
  selectDevice(sessionStates.keys().next().value);
}

// An amplifier connected by another page: this page learns the session's local address, so
// that its own Refresh does not restart the session on another one.
async function adoptSessionAddress() {
  let rows;
  try {
    rows = await invoke("sessions");
  } catch {
    return;
  }
  if (!Array.isArray(rows) || rows.length === 0 || sessionLocalIp !== null) return;
  showSessionInterface(rows[0].local_ip);
}

function showSessionInterface(localIp) {
  const choice = el("interface");
  if (![...choice.options].some((option) => option.value === localIp)) {
    choice.add(new Option(localIp, localIp));
  }
  choice.value = localIp;
  sessionLocalIp = localIp;
}

function handleStatus(payload) {
  const ip = payload.device_ip;
  if (payload.state === "connected") {
    if (ip === pendingIp) {
      pendingIp = null;
      activate(ip);
    } else if (activeIp === null && pendingIp === null && sessionStates.has(ip)) {
      activate(ip);
    }
    if (sessionLocalIp === null) adoptSessionAddress();
    headerReveal.collapseNow();
    renderAmpBar();
    updateConnectButton();
    return;
  }
  const name = sessionName(ip);
  sessionStates.delete(ip);
  if (sessionStates.size === 0) sessionLocalIp = null;
  if (pendingIp === ip) pendingIp = null;
  if (activeIp === ip) {
    activeIp = null;
    setConnected(false);
    adoptFirstAmp();
    renderPresets();
  } else {
    adoptFirstAmp();
  }
  renderAmpBar();
  updateConnectButton();
  setStatus(payload.message ? `${name}: ${payload.message}` : "Disconnected", payload.state === "error" ? "error" : "");
}

function devicesFound(count) {
  return `${count} device(s) found`;
}

async function search() {
  const device = el("device");
  const button = el("search");
  const chosen = device.value;
  button.disabled = true;
  setStatus("Searching …");
  const localIp = el("interface").value;
  try {
    const found = await invoke("discover", { localIp });
    const list = Array.isArray(found) ? found : [];
    for (const option of [...device.options]) {
      if (!sessionStates.has(option.value) && option.value !== pendingIp) option.remove();
    }
    for (const { ip, info } of list) {
      if (info && info.name) ampNames.set(ip, info.name);
      addDeviceOption(ip, deviceLabel(ip));
    }
    renderAmpBar();
    if ([...device.options].some((option) => option.value === chosen)) device.value = chosen;
    device.disabled = device.options.length === 0;
    const fresh = [...new Set(list.map((amp) => amp.ip))].filter(
      (ip) => !sessionStates.has(ip) && ip !== pendingIp,
    );
    if (list.length === 0) setStatus("No device found");
    else if (fresh.length === 0) setStatus(`${devicesFound(list.length)}, all connected`);
    else setStatus(`${devicesFound(list.length)}, connecting ${fresh.length} …`);
    for (const ip of fresh) {
      if (activeIp === null && pendingIp === null) {
        pendingIp = ip;
        device.value = ip;
      }
      updateConnectButton();
      try {
        await invoke("connect", { localIp, deviceIp: ip });
        sessionLocalIp = localIp;
      } catch (error) {
        if (pendingIp === ip) {
          pendingIp = null;
          adoptFirstAmp();
        }
        setStatus(`${sessionName(ip)}: ${errorText(error)}`, "error");
      }
    }
  } catch (error) {
    setStatus(errorText(error), "error");
  }
  button.disabled = false;
  updateConnectButton();
}

function toggleConnection() {
  if (activeIp === null) return;
  invoke("disconnect", { deviceIp: activeIp }).catch((error) => setStatus(errorText(error), "error"));
}

// ---- Amp bar --------------------------------------------------------------------------

function buildAmpBarParts() {
  const parts = el("amp-bar-template").content.cloneNode(true);
  const bar = {
    meter: parts.querySelector(".amp-all"),
    scroller: parts.querySelector(".amp-scroll"),
    listButton: parts.querySelector(".amp-list-toggle"),
    list: parts.querySelector(".amp-list"),
    listOpen: false,
  };
  bar.meter.addEventListener("click", () => showOverview(!overviewOpen));
  bar.scroller.addEventListener(
    "wheel",
    (event) => {
      const { scroller } = bar;
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      if (scroller.scrollWidth <= scroller.clientWidth) return;
      scroller.scrollLeft += event.deltaY;
      event.preventDefault();
    },
    { passive: false },
  );
  new ResizeObserver(() => updateAmpOverflow()).observe(bar.scroller);
  bar.listButton.addEventListener("click", () => setAmpList(!bar.listOpen));
  document.addEventListener("pointerdown", (event) => {
    if (!bar.listOpen) return;
    const target = event.target instanceof Node ? event.target : null;
    if (target && (bar.list.contains(target) || bar.listButton.contains(target))) return;
    setAmpList(false);
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && bar.listOpen) setAmpList(false);
  });
  return bar;
}

function setAmpList(open) {
  ampBar.listOpen = open;
  renderAmpList();
}

function buildMeterGroup(group, labels, meters, bars, mutes, toPercent) {
  for (const label of labels) {
    const channel = templateNode("amp-channel-template");
    channel.querySelector(".amp-label").textContent = label;
    const bar = channel.querySelector(".amp-bar");
    meters.push(createMeter([bar], [], toPercent));
    bars.push(bar);
    mutes.push(channel.querySelector(".amp-mute"));
    group.append(channel);
  }
}

function buildAmpButton(ip) {
  const button = templateNode("amp-button-template");
  const entry = {
    button,
    model: button.querySelector(".amp-model"),
    name: button.querySelector(".amp-name"),
    temp: button.querySelector(".amp-temp"),
    inputMeters: [],
    outputMeters: [],
    inputBars: [],
    outputBars: [],
    inputMutes: [],
    outputMutes: [],
    limitingUntil: [0, 0, 0, 0],
  };
  button.querySelector(".amp-ip").textContent = ip;
  buildMeterGroup(
    button.querySelector(".amp-meter-group.in"),
    ["1", "2", "3", "4"],
    entry.inputMeters,
    entry.inputBars,
    entry.inputMutes,
    inputBarPercent,
  );
  buildMeterGroup(
    button.querySelector(".amp-meter-group.out"),
    ["A", "B", "C", "D"],
    entry.outputMeters,
    entry.outputBars,
    entry.outputMutes,
    (db) => outputBarPercent(10 ** (db / 20)),
  );
  button.addEventListener("click", () => openDevice(ip));
  return entry;
}

function testAmpButton(i) {
  if (!testAmpButtons[i]) {
    const button = templateNode("amp-test-template");
    button.querySelector(".amp-name").textContent = `Test ${i + 1}`;
    button.addEventListener("click", () =>
      setStatus(`Test ${i + 1} is a placeholder (testAmps), it sends nothing.`),
    );
    testAmpButtons[i] = button;
  }
  return testAmpButtons[i];
}

function markMute(mark, active) {
  mark.classList.toggle("muted", active === false);
  mark.classList.toggle("active", active === true);
}

function renderAmpMutes(ip, entry) {
  const channels = sessionStates.get(ip)?.channels;
  for (let i = 0; i < CHANNEL_COUNT; i++) {
    const channel = channels?.[i];
    markMute(entry.outputMutes[i], channel ? outputActive(ip, i, channel) : null);
    markMute(entry.inputMutes[i], inputActive(ip, i, channel));
  }
}

function refreshMuteMarks(ip) {
  const entry = ampButtons.get(ip);
  if (entry) renderAmpMutes(ip, entry);
  const card = overviewCards.get(ip);
  if (card) renderOverviewMutes(ip, card);
}

// Replaces the children only when nodes or order changed, keeping the scroll position.
function syncChildren(parent, nodes) {
  const same = nodes.length === parent.children.length && nodes.every((node, i) => parent.children[i] === node);
  if (same) return;
  const scroll = parent.scrollLeft;
  parent.replaceChildren(...nodes);
  parent.scrollLeft = scroll;
}

function renderAmpBar() {
  renderTabAmpName();
  headerReveal.update();
  const bar = el("amps");
  bar.hidden = sessionStates.size === 0;
  bar.classList.add("with-meters");
  for (const ip of [...ampButtons.keys()]) if (!sessionStates.has(ip)) ampButtons.delete(ip);
  if (!ampBar) ampBar = buildAmpBarParts();
  ampBar.meter.classList.toggle("active", overviewOpen);
  renderOverview();
  // Rebuilding the bar under the finger would lose the swipe.
  if (muteAllAmps && muteAllAmps.dragging) return;
  renderMuteAll();

  const buttons = sortedSessionIps().map((ip) => {
    let entry = ampButtons.get(ip);
    if (!entry) {
      entry = buildAmpButton(ip);
      ampButtons.set(ip, entry);
    }
    const name = sessionName(ip);
    const model = ampModel(ip);
    entry.button.classList.toggle("active", ip === activeIp && !overviewOpen);
    entry.button.title = `${name} · ${sessionStates.get(ip)?.name ?? ""} (${ip})`;
    if (entry.name.textContent !== name) entry.name.textContent = name;
    if (entry.model.textContent !== model) entry.model.textContent = model;
    renderAmpMutes(ip, entry);
    return entry.button;
  });
  for (let i = 0; i < TEST_AMPS; i++) buttons.push(testAmpButton(i));
  syncChildren(ampBar.scroller, buttons);
  const parts = [headerReveal.toggleButton, ampBar.meter, ampBar.scroller, ampBar.listButton];
  if (muteAllAmps) parts.push(muteAllAmps.swipe);
  parts.push(ampBar.list);
  syncChildren(bar, parts);
  updateAmpOverflow();
  renderAmpList();
}

function updateAmpOverflow() {
  if (!ampBar) return;
  const { scroller, listButton } = ampBar;
  const overflowing = scroller.scrollWidth - scroller.clientWidth > 1;
  listButton.hidden = !overflowing;
  if (!overflowing && ampBar.listOpen) setAmpList(false);
}

function listRow(name, small) {
  const row = templateNode("amp-list-row-template");
  row.querySelector(".amp-list-name").textContent = name;
  row.querySelector(".small").textContent = small;
  return row;
}

function renderAmpList() {
  const { list, listButton, listOpen } = ampBar;
  list.hidden = !listOpen;
  listButton.classList.toggle("open", listOpen);
  if (!listOpen) return;
  const bar = el("amps");
  const right = Math.max(0, bar.offsetWidth - listButton.offsetLeft - listButton.offsetWidth);
  list.style.setProperty("right", `${right}px`);
  const rows = sortedSessionIps().map((ip) => {
    const row = listRow(sessionName(ip), ip);
    row.classList.toggle("active", ip === activeIp && !overviewOpen);
    row.addEventListener("click", async () => {
      setAmpList(false);
      await openDevice(ip);
      revealActiveAmp();
    });
    return row;
  });
  for (let i = 0; i < TEST_AMPS; i++) {
    const row = listRow(`Test ${i + 1}`, "nur Anzeige");
    row.classList.add("amp-test");
    row.addEventListener("click", () => {
      setAmpList(false);
      revealInScroller(testAmpButton(i));
    });
    rows.push(row);
  }
  list.replaceChildren(...rows);
}

// Scrolls the bar so the button is fully visible; the bar may be zoomed.
function revealInScroller(button) {
  const { scroller } = ampBar;
  const box = scroller.getBoundingClientRect();
  const own = button.getBoundingClientRect();
  const ratio = box.width / scroller.offsetWidth;
  const zoom = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  if (own.left < box.left) scroller.scrollLeft -= (box.left - own.left) / zoom;
  else if (own.right > box.right) scroller.scrollLeft += (own.right - box.right) / zoom;
}

function revealActiveAmp() {
  const entry = ampButtons.get(activeIp);
  if (entry && ampBar) revealInScroller(entry.button);
}

// ---- The operated amplifier's name in the tab bar -------------------------------------

function renderTabAmpName() {
  if (editingAmpName) return;
  const label = el("tab-amp-name");
  label.hidden = activeIp === null;
  label.textContent = activeIp === null ? "" : sessionName(activeIp);
}

// A backup or clone of the amplifier is under way (preset stack).
function ampJobRunning(ip) {
  return cloneBusy(ip) || !!backups.get(ip)?.running;
}

async function renameAmp(ip, name) {
  try {
    const result = await invoke("set_device_name", { deviceIp: ip, name });
    const given = result && result.name ? result.name : name;
    ampNames.set(ip, given);
    renderAmpBar();
    renderPresets();
    setStatus(`Name “${given}” sent to ${ip}. Refresh confirms it.`, "ok");
  } catch (error) {
    setStatus(errorText(error), "error");
  }
}

function bindTabAmpName() {
  const label = el("tab-amp-name");
  label.addEventListener("click", () => {
    if (editingAmpName || activeIp === null) return;
    const ip = activeIp;
    if (ampJobRunning(ip)) {
      setStatus("Change the name after the backup or clone has finished.", "error");
      return;
    }
    const current = sessionName(ip);
    editingAmpName = true;
    openNameEntry(label, {
      label: "Name des Amps",
      value: current === ip ? "" : current,
      maxLength: 32,
      closed: () => {
        editingAmpName = false;
        renderTabAmpName();
      },
      done: (text) => {
        const name = text === null ? "" : text.trim();
        if (name === "" || name === current) return;
        if (!/^[\x20-\x7E]{1,32}$/.test(name)) {
          setStatus("Name: 1 to 32 characters, ASCII only.", "error");
          return;
        }
        renameAmp(ip, name);
      },
    });
  });
}

// ---- Start-up: the sessions the program already runs ----------------------------------

// Shows what the program runs, after a reload or on a tablet; sends nothing to any amp.
async function resumeSession() {
  const rows = await invoke("sessions");
  if (!Array.isArray(rows) || rows.length === 0) return;
  showSessionInterface(rows[0].local_ip);
  for (const row of rows) {
    if (row.amp_name) ampNames.set(row.device_ip, row.amp_name);
    sessionStates.set(row.device_ip, row.state);
    addDeviceOption(row.device_ip, deviceLabel(row.device_ip));
  }
  const selected = await invoke("session_info");
  if (selected && sessionStates.has(selected.device_ip)) activate(selected.device_ip);
  else await selectDevice(rows[0].device_ip);
}

return {
  sessionStates, ampNames, ampButtons, TEST_AMPS, sessionName, deviceLabel, ampModel,
  sortedSessionIps, addDeviceOption, clearFoundDevices, updateConnectButton, activate, selectDevice,
  handleStatus, search, toggleConnection, buildAmpBarParts, setAmpList, buildAmpButton,
  renderAmpMutes, refreshMuteMarks, syncChildren, renderAmpBar, updateAmpOverflow, renderAmpList,
  revealActiveAmp, renderTabAmpName, bindTabAmpName, resumeSession,
};
})();
