// Channel strips of the Input and Output tabs, the links between neighbouring inputs and the
// page's one clipboard: building the strips, every setting made on them with its edit hold,
// and taking each device state of the operated amplifier without undoing the user's edits.
// Uses: eq, limiter, sen, transport, base, controls; once the page runs: routing, output-presets,
// fir, eq-host, header, meters, mute-all, amps.

// null, {type: "eq", label, indices, bands} or {type: "limiter", label, limiter}.
let clip = null;

// Face: the names other files read.
const {
  inputMuteHeld, LIMITER_PASTE_FIELDS, openNameEntry, msText, buildChannels, buildInputs,
  sendOutputMute, inputActive, sendInputMute, linkedInputs, writeEqBands, eqIndices,
  addClipButtons, renderClipButtons, renderState, setConnected,
} = (() => {
// The file's own scope, private up to the return at its end.

// Held input mutes: "{ip}:{input}" → {active, until}.
const inputMuteHeld = new Map();
const clipButtons = [];

const LIMITER_PASTE_FIELDS = [
  { group: "rms", key: "threshold_v", field: "rms_threshold" },
  { group: "rms", key: "attack_ms", field: "rms_attack" },
  { group: "rms", key: "release_factor", field: "rms_release" },
  { group: "rms", key: "bypass", field: "rms_bypass" },
  { group: "rms", key: "auto", field: "rms_auto" },
  { group: "peak", key: "threshold_v", field: "peak_threshold" },
  { group: "peak", key: "hold_ms", field: "peak_hold" },
  { group: "peak", key: "decay_ms", field: "peak_decay" },
  { group: "peak", key: "bypass", field: "peak_bypass" },
];

function roundTo(value, decimals) {
  return Number.isFinite(value) ? Number(value.toFixed(decimals)) : null;
}

function cloneTemplate(id) {
  return el(id).content.firstElementChild.cloneNode(true);
}

// A name entry in place of a label: the value entry of the limiter panel, for plain text.
function openNameEntry(holder, { label, value, maxLength, closed, done }) {
  openValueEntry(holder, { label, value, inputMode: "text", closed, done });
  const input = holder.querySelector("input");
  input.maxLength = maxLength;
  input.spellcheck = false;
  input.autocomplete = "off";
  input.setAttribute("autocapitalize", "off");
}

// ---- Knobs ----------------------------------------------------------------------------

const VOLUME_LAW = {
  toPosition: (db) => (db < 0 ? db / -VOLUME_MIN_DB : db / VOLUME_MAX_DB),
  fromPosition: (position) => (position < 0 ? position * -VOLUME_MIN_DB : position * VOLUME_MAX_DB),
};

function delayLaw(range) {
  return {
    toPosition: (ms) => delayPosition(ms, range),
    fromPosition: (position) => ((position + 1) / 2) * range.max,
  };
}

function msText(ms) {
  return `${fixedDecimals(ms, 2)} ms`;
}

function dbText(db) {
  return `${fixedDecimals(db, 1)} dB`;
}

function volumeControl(dial, channel) {
  buildPotScale(dial, VOLUME_LAW.toPosition, POT_MINOR_TICKS_DB, POT_MAJOR_TICKS_DB, 0);
  return bindPot(dial, VOLUME_LAW, dbText, {
    min: VOLUME_MIN_DB,
    max: VOLUME_MAX_DB,
    stepFor: () => VOLUME_FINE_STEP_DB,
    decimals: 1,
    keyStep: VOLUME_FINE_STEP_DB,
    detent: 0,
    zeroDetentPx: TRIM_OUT_DETENT_PX,
    touchDetentScale: TRIM_OUT_TOUCH_DETENT_SCALE,
    touchGain: TRIM_OUT_TOUCH_GAIN,
    speedGain: trimOutGain,
    wheelSensitivity: TRIM_OUT_WHEEL_SENSITIVITY,
    send: (db) => invoke("set_channel_volume", { channel, db }),
  });
}

// A delay knob whose value text opens a typed entry; owner.editingDelay marks the entry.
function delayControl(dial, range, owner, send) {
  const law = delayLaw(range);
  buildPotScale(dial, law.toPosition, range.minor, range.major, null);
  const value = dial.querySelector(".pot-value");
  const control = bindPot(dial, law, msText, {
    min: 0,
    max: range.max,
    stepFor: () => DELAY_STEP_MS,
    decimals: 2,
    keyStep: DELAY_STEP_MS,
    detent: 0,
    speedGain: (speed) => delayGain(speed, range),
    wheelSensitivity: DELAY_WHEEL_SENSITIVITY,
    send,
    editing: () => owner.editingDelay,
    render: (ms, usable) => value.classList.toggle("editable", usable),
  });
  value.addEventListener("click", () => {
    if (owner.editingDelay || !connected || control.db === null) return;
    owner.editingDelay = true;
    openValueEntry(value, {
      label: "Delay in ms",
      value: fixedDecimals(control.db, 2),
      closed: () => {
        owner.editingDelay = false;
      },
      done: (text) => {
        const typed = text === null ? null : entryNumber(text);
        if (typed !== null) control.change(typed);
        control.render();
      },
    });
  });
  return control;
}

function faderControl(strip, index) {
  const { fader, thumb } = strip;
  const position = (db) => (faderShare(db) - FADER_ZERO_SHARE) * FADER_HEIGHT_PX;
  return createControl({
    element: fader,
    toPosition: position,
    fromPosition: (px) => faderDb(px / FADER_HEIGHT_PX + FADER_ZERO_SHARE),
    min: TRIM_MIN_DB,
    max: TRIM_MAX_DB,
    stepFor: (db) => (db <= TRIM_LOW_DB ? TRIM_LOW_STEP_DB : TRIM_STEP_DB),
    decimals: 1,
    pixelsPerUnit: 1,
    detent: FADER_DETENT_PX,
    touchGain: FADER_TOUCH_GAIN,
    dragScale: faderScale,
    wheelScale: faderScale,
    wheelSensitivity: FADER_WHEEL_SENSITIVITY,
    popup: trimText,
    popupAnchor: thumb,
    popupAbove: true,
    send: (db) => sendTrim(index, db),
    onChange: (db) => {
      for (const other of linkedInputs(index)) inputStrips[other].control.change(db, false);
    },
    render: (db, usable) => {
      fader.classList.toggle("disabled", !usable);
      if (db === null) fader.removeAttribute("aria-valuenow");
      else fader.setAttribute("aria-valuenow", String(db));
      const share = db === null ? FADER_ZERO_SHARE : faderShare(Math.min(TRIM_MAX_DB, Math.max(TRIM_MIN_DB, db)));
      thumb.style.setProperty("--level", `${(share * 100).toFixed(3)}%`);
    },
  });
}

// Trim and source delay are one setting; the kept state learns the sent trim at once.
async function sendTrim(index, db) {
  const ip = activeIp;
  await invoke("set_input_trim", { input: index, db, sourceDelayMs: inputStrips[index].sourceDelayMs });
  const channel = sessionStates.get(ip)?.channels?.[index];
  if (channel) channel.trim_db = db;
}

// ---- Building -------------------------------------------------------------------------

function buildChannels() {
  const view = el("channels");
  for (let i = 0; i < CHANNEL_COUNT; i++) {
    const root = cloneTemplate("channel-template");
    root.querySelector("h2").textContent = OUTPUT_NAMES[i];
    const volumeDial = root.querySelector(".volume-dial");
    const delayDial = root.querySelector(".delay-dial");
    const strip = {
      root,
      names: root.querySelector(".names"),
      routingName: null,
      pot: volumeDial.querySelector(".pot"),
      potMark: volumeDial.querySelector(".pot-mark"),
      volumeValue: volumeDial.querySelector(".pot-value"),
      control: null,
      delayPot: delayDial.querySelector(".pot"),
      delayMark: delayDial.querySelector(".pot-mark"),
      delayValue: delayDial.querySelector(".pot-value"),
      delayControl: null,
      mute: root.querySelector("button.mute"),
      outputActive: null,
      muteHeldUntil: 0,
      phase: root.querySelector(".phase"),
      phaseState: root.querySelector(".phase-state"),
      inverted: null,
      phaseHeldUntil: 0,
      gate: root.querySelector(".gate"),
      gateState: root.querySelector(".gate-state"),
      gateOn: null,
      gateDb: null,
      senState: root.querySelector(".sen-state"),
      fir: root.querySelector(".fir"),
      firState: root.querySelector(".fir-state"),
      editingName: false,
      nameHeldUntil: 0,
      heldName: null,
      editingDelay: false,
    };
    buildScale(root.querySelector(".meter.in .scale"), OUTPUT_SCALE_V, outputBarPercent);
    buildScale(root.querySelector(".meter.out .scale"), REDUCTION_SCALE_DB, (db) => 100 - reductionPercent(db));
    strip.control = volumeControl(volumeDial, i);
    strip.delayControl = delayControl(delayDial, DELAY_OUT, strip, (ms) =>
      invoke("set_output_delay", { channel: i, ms }),
    );
    strip.names.addEventListener("click", () => editSpeakerName(i));
    strip.mute.addEventListener("click", () => toggleOutputMute(i));
    strip.phase.addEventListener("click", () => togglePhase(i));
    strips.push(strip);
    view.append(root);
    renderOutputButtons(strip);
  }
}

function buildInputs() {
  const view = el("inputs");
  for (let i = 0; i < CHANNEL_COUNT; i++) {
    const root = cloneTemplate("input-template");
    root.querySelector("h2").textContent = INPUT_NAMES[i];
    const delayDial = root.querySelector(".delay-dial");
    const fader = root.querySelector(".fader");
    const strip = {
      root,
      fader,
      thumb: fader.querySelector(".fader-thumb"),
      control: null,
      delayPot: delayDial.querySelector(".pot"),
      delayMark: delayDial.querySelector(".pot-mark"),
      delayValue: delayDial.querySelector(".pot-value"),
      delayControl: null,
      editingDelay: false,
      mute: root.querySelector("button.mute"),
      sourceDelayMs: 0,
    };
    const track = root.querySelector(".meter.in .track");
    for (const dbu of INPUT_MARKS_DBU) {
      const mark = document.createElement("span");
      mark.className = "level-mark";
      mark.title = `${dbu > 0 ? "+" : ""}${dbu} dBu`;
      mark.style.setProperty("--level", `${inputBarPercent(dbu)}%`);
      track.append(mark);
    }
    buildScale(root.querySelector(".meter.in .scale"), INPUT_SCALE_DBU, inputBarPercent);
    buildScale(root.querySelector(".meter.out .scale"), TRIM_SCALE_DB, trimFaderPercent);
    strip.control = faderControl(strip, i);
    strip.delayControl = delayControl(delayDial, DELAY_IN, strip, (ms) =>
      invoke("set_input_delay", { input: i, ms }),
    );
    strip.mute.addEventListener("click", () => clickInputMute(i));
    const linkButton = root.querySelector("button.link");
    if (i < CHANNEL_COUNT - 1) {
      const link = { a: i, b: i + 1, active: false, button: linkButton };
      linkButton.title = `Input ${i + 1} und ${i + 2} koppeln, Trim und EQ von Input ${i + 1} werden übernommen`;
      linkButton.addEventListener("click", () => toggleLink(link));
      links.push(link);
    } else {
      linkButton.remove();
    }
    inputStrips.push(strip);
    view.append(root);
  }
  renderInputMutes();
  renderLinks();
}

// ---- Output strip buttons -------------------------------------------------------------

function renderOutputMute(strip) {
  const known = strip.outputActive === true || strip.outputActive === false;
  strip.mute.textContent = known ? "Mute" : "–";
  strip.mute.classList.toggle("muted", strip.outputActive === false);
  strip.mute.classList.toggle("active", strip.outputActive === true);
  strip.mute.disabled = !connected || !known;
}

function renderPhase(strip) {
  const known = strip.inverted === true || strip.inverted === false;
  strip.phaseState.textContent = known ? (strip.inverted ? "invers" : "normal") : "–";
  strip.phase.classList.toggle("normal", strip.inverted === false);
  strip.phase.classList.toggle("inverted", strip.inverted === true);
  strip.phase.setAttribute("aria-pressed", strip.inverted === true ? "true" : "false");
  strip.phase.title = known ? (strip.inverted ? "Polarität invertiert" : "Polarität normal") : "";
  strip.phase.disabled = !connected || !known;
}

function renderGate(strip) {
  const known = Number.isFinite(strip.gateDb) && (strip.gateOn === true || strip.gateOn === false);
  strip.gateState.textContent = Number.isFinite(strip.gateDb) ? `${strip.gateDb} dB` : "–";
  strip.gate.classList.toggle("on", strip.gateOn === true);
  strip.gate.title = known
    ? `Noise Gate ${strip.gateOn ? "ein" : "aus"}, Schwelle ${strip.gateDb} dB`
    : "Noise Gate";
}

function renderOutputButtons(strip) {
  renderOutputMute(strip);
  renderPhase(strip);
  renderGate(strip);
}

async function toggleOutputMute(index) {
  const strip = strips[index];
  if (!connected || (strip.outputActive !== true && strip.outputActive !== false)) return;
  const ip = activeIp;
  const before = strip.outputActive;
  const muted = before;
  strip.outputActive = !muted;
  editHold.hold(strip, "muteHeldUntil");
  renderOutputMute(strip);
  try {
    await invoke("set_output_mute", { channel: index, muted });
    noteMute(ip, index, muted);
    const key = `varnek-desk:mute-all:${ip}`;
    if (!muted && loadMuteSaved(key)) await storeMuteSaved(key, null);
  } catch (error) {
    if (ip === activeIp) {
      strip.outputActive = before;
      editHold.release(strip, "muteHeldUntil");
      renderOutputMute(strip);
    }
    setStatus(errorText(error), "error");
  }
}

// Mutes or unmutes an output of any connected amplifier; the operated one shows it at once.
async function sendOutputMute(ip, index, muted) {
  const strip = strips[index];
  const operated = ip === activeIp && strip;
  const before = operated ? strip.outputActive : null;
  if (operated) {
    strip.outputActive = !muted;
    editHold.hold(strip, "muteHeldUntil");
    renderOutputMute(strip);
  }
  try {
    await invoke("set_output_mute", { deviceIp: ip, channel: index, muted });
  } catch (error) {
    if (operated && ip === activeIp) {
      strip.outputActive = before;
      editHold.release(strip, "muteHeldUntil");
      renderOutputMute(strip);
    }
    throw error;
  }
  noteMute(ip, index, muted);
}

async function togglePhase(index) {
  const strip = strips[index];
  if (!connected || (strip.inverted !== true && strip.inverted !== false)) return;
  const ip = activeIp;
  const before = strip.inverted;
  strip.inverted = !before;
  editHold.hold(strip, "phaseHeldUntil");
  renderPhase(strip);
  try {
    await invoke("set_output_phase", { channel: index, inverted: !before });
  } catch (error) {
    if (ip === activeIp) {
      strip.inverted = before;
      editHold.release(strip, "phaseHeldUntil");
      renderPhase(strip);
    }
    setStatus(errorText(error), "error");
  }
}

// ---- Speaker names --------------------------------------------------------------------

function showSpeakerName(strip, name) {
  strip.names.textContent = name;
  if (strip.routingName) strip.routingName.textContent = name;
}

function editSpeakerName(index) {
  const strip = strips[index];
  const channel = lastState?.channels?.[index];
  if (!connected || !channel || strip.editingName) return;
  const ip = activeIp;
  const before = channel.speaker_name ?? "";
  strip.editingName = true;
  openNameEntry(strip.names, {
    label: `Name ${OUTPUT_NAMES[index]}`,
    value: before,
    maxLength: SPEAKER_NAME_LEN,
    closed: () => {
      strip.editingName = false;
    },
    done: (text) => {
      const name = text === null ? null : text.replace(/[^\x20-\x7E]/g, "").trim().slice(0, SPEAKER_NAME_LEN);
      if (name === null || name === before) {
        showSpeakerName(strip, before);
        return;
      }
      strip.heldName = name;
      editHold.hold(strip, "nameHeldUntil", NAME_HOLD_MS);
      showSpeakerName(strip, name);
      invoke("set_speaker_name", { channel: index, name }).then(
        () => setStatus(`${OUTPUT_NAMES[index]} is now named “${name}”`, "ok"),
        (error) => {
          if (ip === activeIp && strip.heldName === name) {
            editHold.release(strip, "nameHeldUntil");
            strip.heldName = null;
            showSpeakerName(strip, before);
          }
          setStatus(errorText(error), "error");
        },
      );
    },
  });
}

// ---- Input mutes ----------------------------------------------------------------------

// An input's on state: a held sent value first, then the device state, else unknown.
function inputActive(ip, index, channel) {
  const held = inputMuteHeld.get(`${ip}:${index}`);
  if (held && editHold.held(held, "until")) return held.active;
  const active = channel?.input_active;
  return active === true || active === false ? active : null;
}

function renderInputMutes() {
  const state = activeIp === null ? null : sessionStates.get(activeIp);
  inputStrips.forEach((strip, i) => {
    const active = activeIp === null ? null : inputActive(activeIp, i, state?.channels?.[i]);
    const known = active === true || active === false;
    strip.mute.textContent = known ? "Mute" : "–";
    strip.mute.classList.toggle("muted", active === false);
    strip.mute.classList.toggle("active", active === true);
    strip.mute.disabled = !connected || !known;
  });
}

function clickInputMute(index) {
  if (!connected || activeIp === null) return;
  const active = inputActive(activeIp, index, sessionStates.get(activeIp)?.channels?.[index]);
  if (active !== true && active !== false) return;
  sendInputMute(activeIp, index, active);
}

// The input and, at the operated amplifier, its linked inputs, one after the other; a
// failure stops before the rest. Resolves false after a failure, which it has shown.
async function sendInputMute(ip, index, muted) {
  const targets = [index, ...(ip === activeIp ? linkedInputs(index) : [])];
  let sent = true;
  try {
    for (const input of targets) {
      await invoke("set_input_mute", { deviceIp: ip, channel: input, muted });
      inputMuteHeld.set(`${ip}:${input}`, editHold.hold({ active: !muted }, "until"));
    }
  } catch (error) {
    sent = false;
    setStatus(errorText(error), "error");
  }
  if (ip === activeIp) renderInputMutes();
  refreshMuteMarks(ip);
  return sent;
}

// ---- Links ----------------------------------------------------------------------------

// Every input reached from this one over active links, in input order.
function linkedInputs(index) {
  const reached = new Set([index]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const link of links) {
      if (!link.active) continue;
      const hasA = reached.has(link.a);
      if (hasA !== reached.has(link.b)) {
        reached.add(hasA ? link.b : link.a);
        grew = true;
      }
    }
  }
  reached.delete(index);
  return [...reached].sort((x, y) => x - y);
}

function renderLinks() {
  for (const link of links) {
    link.button.classList.toggle("active", link.active);
    link.button.setAttribute("aria-pressed", link.active ? "true" : "false");
  }
}

async function toggleLink(link) {
  const left = inputStrips[link.a].control;
  const right = inputStrips[link.b].control;
  if (!connected || left.db === null || right.db === null) return;
  link.active = !link.active;
  renderLinks();
  if (!link.active) return;
  const db = left.db;
  right.change(db, false);
  for (const other of linkedInputs(link.b)) {
    if (other !== link.a) inputStrips[other].control.change(db, false);
  }
  const source = lastState?.channels?.[link.a]?.eq_in?.bands;
  const target = lastState?.channels?.[link.b]?.eq_in?.bands;
  if (!source || !target) return;
  const send = (band, change) => invoke("set_input_eq", { input: link.b, band, change });
  try {
    await writeEqBands(send, target, source, eqIndices("all"));
  } catch (error) {
    setStatus(errorText(error), "error");
  }
  renderEq();
}

// Sends, band by band and awaiting each command, only the fields that differ; the kept
// target band then matches what was sent until the next device state.
async function writeEqBands(send, target, source, indices) {
  for (const band of indices) {
    const from = source[band];
    const to = target[band];
    if (!from || !to) continue;
    if (from.kind !== to.kind || from.enabled !== to.enabled) {
      await send(band, { field: "kind", kind: from.kind, enabled: from.enabled });
    }
    if (from.freq_hz !== to.freq_hz) await send(band, { field: "freq", value: from.freq_hz });
    if (from.boost_db !== to.boost_db) await send(band, { field: "boost", value: from.boost_db });
    if (from.q !== to.q) await send(band, { field: "q", value: from.q });
    target[band] = structuredClone(from);
  }
}

// ---- Clipboard ------------------------------------------------------------------------

function eqIndices(mode) {
  if (mode === "pass") return [0, 9];
  if (mode === "all") return [0, 1, 2, 3, 4, 5, 6, 7, 8, 9];
  return [1, 2, 3, 4, 5, 6, 7, 8];
}

function addClipButtons(panel, accepts, copy, paste) {
  const box = document.createElement("div");
  box.className = "clip-buttons";
  const copyButton = document.createElement("button");
  copyButton.type = "button";
  copyButton.className = "clip-button";
  copyButton.textContent = "Copy";
  const pasteButton = copyButton.cloneNode(false);
  pasteButton.textContent = "Paste";
  box.append(copyButton, pasteButton);
  (panel.querySelector(".eq-head") || panel).append(box);
  const entry = { copyButton, pasteButton, accepts, pasting: false };
  clipButtons.push(entry);
  copyButton.addEventListener("click", () => {
    const made = copy();
    if (!made) return;
    clip = made;
    renderClipButtons();
    setStatus(`${made.label} copied`, "ok");
  });
  pasteButton.addEventListener("click", async () => {
    const pasted = clip;
    if (!connected || !pasted || !accepts(pasted) || entry.pasting) return;
    entry.pasting = true;
    renderClipButtons();
    try {
      await paste(pasted);
      setStatus(`${pasted.label} pasted`, "ok");
    } catch (error) {
      setStatus(errorText(error), "error");
    }
    entry.pasting = false;
    renderEq();
    renderClipButtons();
  });
  renderClipButtons();
}

function renderClipButtons() {
  for (const entry of clipButtons) {
    entry.copyButton.disabled = !connected;
    entry.pasteButton.disabled = entry.pasting || !connected || !clip || !entry.accepts(clip);
    entry.pasteButton.title = clip ? `${clip.label} einfügen` : "Zwischenablage leer";
  }
}

// ---- Device states and the connection -------------------------------------------------

function renderState(state) {
  lastState = state;
  renderMuteAll();
  renderEq();
  renderRoutes(state);
  for (let i = 0; i < CHANNEL_COUNT; i++) {
    const channel = state?.channels?.[i];
    if (!channel) continue;
    const strip = strips[i];
    const input = inputStrips[i];
    const name = channel.speaker_name ?? "";
    if (editHold.held(strip, "nameHeldUntil") && strip.heldName !== name) {
      // the newly sent name stands until a state shows it
    } else {
      editHold.release(strip, "nameHeldUntil");
      strip.heldName = null;
      if (!strip.editingName) showSpeakerName(strip, name);
    }
    strip.control.fromDevice(channel.volume_in_db);
    input.sourceDelayMs = Number.isFinite(channel.source_delay_ms) ? channel.source_delay_ms : 0;
    input.control.fromDevice(channel.trim_db);
    input.delayControl.fromDevice(roundTo(channel.delay_in_ms, 2));
    strip.senState.textContent = Number.isFinite(channel.amp_gain_db) ? senText(channel.amp_gain_db) : "–";
    strip.delayControl.fromDevice(roundTo(channel.delay_out_ms, 2));
    if (!editHold.held(strip, "muteHeldUntil")) strip.outputActive = channel.output_active ?? null;
    if (!editHold.held(strip, "phaseHeldUntil")) strip.inverted = channel.inverted ?? null;
    strip.gateOn = channel.noise_gate_on ?? null;
    strip.gateDb = Number.isFinite(channel.noise_gate_db) ? channel.noise_gate_db : null;
    renderOutputButtons(strip);
    renderFirButton(strip, channel);
    renderLimitMarks(strip, channel.limiter);
  }
  renderInputMutes();
}

function setConnected(value) {
  const changed = connected !== value;
  connected = value;
  if (!value) {
    for (const strip of strips) {
      strip.outputActive = null;
      strip.inverted = null;
      strip.gateOn = null;
      strip.gateDb = null;
      editHold.release(strip, "muteHeldUntil");
      editHold.release(strip, "phaseHeldUntil");
      strip.senState.textContent = "–";
      renderFirButton(strip, null);
      renderLimitMarks(strip, null);
    }
    liveLimiter.fill(null);
    for (const control of controls) control.reset();
    for (const link of links) link.active = false;
    clearRoutes();
  }
  for (const route of routes) renderRoute(route);
  for (const strip of strips) renderOutputButtons(strip);
  renderInputMutes();
  renderLinks();
  renderClipButtons();
  for (const control of controls) control.render();
  if (changed) resetMeters();
  renderEq();
}

return {
  inputMuteHeld, LIMITER_PASTE_FIELDS, openNameEntry, msText, buildChannels, buildInputs,
  sendOutputMute, inputActive, sendInputMute, linkedInputs, writeEqBands, eqIndices,
  addClipButtons, renderClipButtons, renderState, setConnected,
};
})();
