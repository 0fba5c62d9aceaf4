// Start-up, loaded last: builds the views, binds the fixed controls, registers the eleven
// event listeners, starts the fitting and takes over the sessions the program already runs.
// Provides: start, startup (the start-up's promise).
// Uses: invoke, listen, transport, el, errorText and the names of every module below.
//
// A step or listener part whose module is not on the page yet is guarded with `typeof` and
// skipped; each module's function joins here under its own name, in this order.

const EVENT_HANDLERS = [
  ["amp:heartbeat", onHeartbeat],
  ["amp:state", onState],
  ["amp:scene", onScene],
  ["amp:level", onLevel],
  ["amp:status", onStatus],
  ["amp:mutes", onMutes],
  ["amp:eqbypass", onEqBypass],
  ["amp:fir", onFir],
  ["amp:slots", onSlots],
  ["amp:restore", onRestore],
  ["amp:backup", onBackup],
];

function isOperated(ip) {
  return typeof activeIp !== "undefined" && activeIp !== null && ip === activeIp;
}

function presetSectionShown(kind) {
  return typeof presetKind !== "undefined" && presetKind === kind && !el("presets").hidden;
}

function onHeartbeat({ payload }) {
  if (typeof gainCorrected !== "function") return;
  const ip = payload.device_ip;
  const beat = outputCorrected(gainCorrected(ip, payload.data));
  if (typeof renderOverviewHeartbeat === "function") renderOverviewHeartbeat(ip, beat);
  if (isOperated(ip)) renderHeartbeat(beat);
}

function onState({ payload }) {
  if (typeof sessionStates === "undefined") return;
  const ip = payload.device_ip;
  const data = payload.data;
  if (typeof releaseMuteAll === "function") releaseMuteAll(ip, sessionStates.get(ip), data);
  sessionStates.set(ip, data);
  if (typeof settleMutes === "function") settleMutes(ip, data);
  if (typeof stateWaiters !== "undefined") {
    for (const waiter of stateWaiters.splice(0)) waiter(ip);
  }
  addDeviceOption(ip, deviceLabel(ip));
  if (isOperated(ip) && typeof renderState === "function") renderState(data);
  renderAmpBar();
}

function onScene({ payload }) {
  if (typeof sessionStates === "undefined") return;
  const state = sessionStates.get(payload.device_ip);
  if (state) state.scene = payload.data;
}

function onLevel({ payload }) {
  if (!isOperated(payload.device_ip)) return;
  const strip = strips[payload.data.channel];
  if (strip && strip.control) strip.control.fromDevice(payload.data.db);
}

function onStatus({ payload }) {
  if (typeof handleStatus === "function") handleStatus(payload);
}

function onMutes({ payload }) {
  if (typeof muteSaved === "undefined") return;
  muteSaved = payload || {};
  renderMuteAll();
}

function onEqBypass({ payload }) {
  if (typeof eqBypassSaved === "undefined") return;
  eqBypassSaved = payload || {};
  if (typeof renderEq === "function") renderEq();
}

function onFir({ payload }) {
  if (typeof noteFir === "function") noteFir(payload.device_ip, payload.data);
}

function onSlots({ payload }) {
  if (typeof slotNames === "undefined") return;
  const ip = payload.device_ip;
  slotNames.set(ip, Array.isArray(payload.data) ? [...payload.data] : []);
  if (presetSectionShown("system") && isOperated(ip)) renderPresets();
}

function onRestore({ payload }) {
  if (typeof noteRestoreProgress === "function") noteRestoreProgress(payload.device_ip, payload.data);
}

function onBackup({ payload }) {
  if (typeof noteBackupProgress === "function") noteBackupProgress(payload.device_ip, payload.data);
}

function bindHeader() {
  if (typeof showTab === "function") {
    for (const tab of document.querySelectorAll(".tabs .tab")) {
      tab.addEventListener("click", () => showTab(tab.dataset.tab));
    }
  }
  if (typeof search === "function") el("search").addEventListener("click", search);
  if (typeof toggleConnection === "function") el("connect").addEventListener("click", toggleConnection);
  if (typeof updateConnectButton === "function") {
    el("device").addEventListener("change", updateConnectButton);
  }
  if (typeof headerReveal !== "undefined") headerReveal.bind();
  if (transport.remote && typeof bindRemote === "function") bindRemote();
}

async function start() {
  try {
    if (typeof buildChannels === "function") buildChannels();
    if (typeof buildInputs === "function") buildInputs();
    if (typeof bindEq === "function") bindEq();
    if (typeof buildRouting === "function") buildRouting();
    if (typeof bindCompensation === "function") bindCompensation();
    if (typeof buildMeters === "function") buildMeters();
    if (typeof drawMeters === "function") requestAnimationFrame(drawMeters);

    if (typeof bindPresetKinds === "function") bindPresetKinds();
    if (typeof bindTabAmpName === "function") bindTabAmpName();
    if (typeof bindMuteAllSwipe === "function") bindMuteAllSwipe();

    if (typeof loadMuteGroups === "function") loadMuteGroups();
    if (typeof loadEqBypassGroups === "function") loadEqBypassGroups();

    bindHeader();

    for (const [event, handler] of EVENT_HANDLERS) await listen(event, handler);

    if (typeof fitToScreen === "function") fitToScreen();
    if (typeof lockScrollWhenFits === "function") lockScrollWhenFits();

    if (typeof loadInterfaces === "function") {
      await loadInterfaces();
      watchInterfaces();
    }
    if (typeof resumeSession === "function") await resumeSession();
  } catch (error) {
    if (typeof setStatus === "function") setStatus(errorText(error), "error");
    else console.error(error);
  }
}

const startup = start();
