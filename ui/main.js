// Start-up, loaded last: builds the views, binds the fixed controls, registers the eleven
// event listeners, starts the fitting and takes over the sessions the program already runs.
// Its face gives startup, the start-up's promise.
// Uses: transport, base, links, routing, output-presets, fir, eq-host, tabs, preset-stack,
// system-presets, header, meters, interfaces, fit, mute-all, amps, overview.
//
// Every step and listener calls its module's function by name, so a missing or renamed one
// fails the start-up with its name.

// Face: the names other files read.
const { start, startup } = (() => {
// The file's own scope, private up to the return at its end.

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
  return activeIp !== null && ip === activeIp;
}

function presetSectionShown(kind) {
  return presetKind === kind && !el("presets").hidden;
}

function onHeartbeat({ payload }) {
  const ip = payload.device_ip;
  const beat = outputCorrected(gainCorrected(ip, payload.data));
  renderOverviewHeartbeat(ip, beat);
  if (isOperated(ip)) renderHeartbeat(beat);
}

function onState({ payload }) {
  const ip = payload.device_ip;
  const data = payload.data;
  releaseMuteAll(ip, sessionStates.get(ip), data);
  sessionStates.set(ip, data);
  settleMutes(ip, data);
  for (const waiter of stateWaiters.splice(0)) waiter(ip);
  addDeviceOption(ip, deviceLabel(ip));
  if (isOperated(ip)) renderState(data);
  renderAmpBar();
}

function onScene({ payload }) {
  const state = sessionStates.get(payload.device_ip);
  if (state) state.scene = payload.data;
}

function onLevel({ payload }) {
  if (!isOperated(payload.device_ip)) return;
  const strip = strips[payload.data.channel];
  if (strip && strip.control) strip.control.fromDevice(payload.data.db);
}

function onStatus({ payload }) {
  handleStatus(payload);
}

function onMutes({ payload }) {
  muteSaved = payload || {};
  renderMuteAll();
}

function onEqBypass({ payload }) {
  eqBypassSaved = payload || {};
  renderEq();
}

function onFir({ payload }) {
  noteFir(payload.device_ip, payload.data);
}

function onSlots({ payload }) {
  const ip = payload.device_ip;
  slotNames.set(ip, Array.isArray(payload.data) ? [...payload.data] : []);
  if (presetSectionShown("system") && isOperated(ip)) renderPresets();
}

function onRestore({ payload }) {
  noteRestoreProgress(payload.device_ip, payload.data);
}

function onBackup({ payload }) {
  noteBackupProgress(payload.device_ip, payload.data);
}

function bindHeader() {
  for (const tab of document.querySelectorAll(".tabs .tab")) {
    tab.addEventListener("click", () => showTab(tab.dataset.tab));
  }
  el("search").addEventListener("click", search);
  el("connect").addEventListener("click", toggleConnection);
  el("device").addEventListener("change", updateConnectButton);
  headerReveal.bind();
  if (transport.remote) bindRemote();
}

async function start() {
  try {
    buildChannels();
    buildInputs();
    bindEq();
    buildRouting();
    bindCompensation();
    buildMeters();
    requestAnimationFrame(drawMeters);

    bindPresetKinds();
    bindTabAmpName();
    bindMuteAllSwipe();

    loadMuteGroups();
    loadEqBypassGroups();

    bindHeader();

    for (const [event, handler] of EVENT_HANDLERS) await listen(event, handler);

    fitToScreen();
    lockScrollWhenFits();

    await loadInterfaces();
    watchInterfaces();
    await resumeSession();
  } catch (error) {
    setStatus(errorText(error), "error");
  }
}

const startup = start();

return { start, startup };
})();
