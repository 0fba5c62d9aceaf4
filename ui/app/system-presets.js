// System presets: the Preset tab's section switch and its "System Presets" section: the
// amplifier's memory slots (read, recall, store) and the library of .sd files (save, compare,
// verified load with all outputs muted, and the store of a file into a slot).
// Uses: limiter, gate, sen, transport, base, links, output-presets, eq-host, preset-stack; once
// the page runs: header, meters, mute-all, amps.

// The section the Preset tab shows ("system", "stack" or null) and the System Presets
// section's state as the user works in it.
let presetKind = null;
let systemFileDraft = null; // the name typed in the library's save row
let systemArmed = null; // the action waiting for its second tap
let systemFiles = []; // the library listing and its folder
let systemDir = null;
let selectedSystem = null; // the chosen file, and its read and comparison
let systemPreview = null;
let libraryDialog = null; // the open "store into a slot" dialog

// Face: the names other files read.
const {
  SLOT_EMPTY, SLOT_REFRESH_MS, LIBRARY_SAVE_WAIT_MS, LIBRARY_NAMES_TIMEOUT_MS, slotNames,
  slotChoice, slotDrafts, systemJobs, bindPresetKinds, selectPresetKind, renderPresets,
  requestSlotNames, loadSystemFiles, disarmSystem, armSystem, prepareSystem, applySystemPreset,
  loadSystemPreset, selectSystemFile, startSystemLoad, closeLibraryDialog, startLibraryLoad,
} = (() => {
// The file's own scope, private up to the return at its end.

const SLOT_EMPTY = "Null";
const SLOT_REFRESH_MS = 1500;
const LIBRARY_SAVE_WAIT_MS = 1000;
const LIBRARY_NAMES_TIMEOUT_MS = 3000;
const LIBRARY_NAMES_POLL_MS = 100;
const SYSTEM_WAIT_PER_COMMAND_MS = 30;
const SLOT_NAME_PATTERN = /^[\x20-\x7e]{1,32}$/;
const SLOT_NAME_TEXT = "Name: 1 to 32 characters, ASCII only.";

const slotNames = new Map();
const slotChoice = new Map();
const slotDrafts = new Map();
let systemArmTimer = null;
const systemJobs = new Map();

const sleepMs = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isFreeSlot = (name) => !name || name === SLOT_EMPTY;

function bindPresetKinds() {
  for (const button of el("presets").querySelectorAll(".preset-kind")) {
    button.addEventListener("click", () => selectPresetKind(button.dataset.kind));
  }
}

function selectPresetKind(kind) {
  presetKind = kind;
  renderPresets();
  if (kind === "stack") loadBackupFiles();
  if (kind === "system") {
    loadSystemFiles();
    requestSlotNames();
  }
}

function renderSystemIfShown() {
  if (presetKind === "system") renderPresets();
}

// Keeps the focused field and its caret across a re-render of the section or dialog.
function focusedFieldKey() {
  const active = document.activeElement;
  if (!active || !active.dataset || !active.dataset.focusKey) return null;
  const field = { key: active.dataset.focusKey, start: null, end: null };
  try {
    field.start = active.selectionStart;
    field.end = active.selectionEnd;
  } catch {
    // Not a text field.
  }
  return field;
}

function restoreFocusedField(field) {
  if (!field) return;
  const again = document.querySelector(`[data-focus-key="${field.key}"]`);
  if (!again) return;
  again.focus();
  if (field.start !== null && typeof again.setSelectionRange === "function") {
    again.setSelectionRange(field.start, field.end);
  }
}

// Scroll positions of the content and its lists, kept while the same section re-renders.
function presetScrolls(content) {
  return [content, ...content.querySelectorAll(".stack-files")].map((node) => node.scrollTop);
}

function restorePresetScrolls(content, scrolls) {
  [content, ...content.querySelectorAll(".stack-files")].forEach((node, i) => {
    node.scrollTop = scrolls[i] || 0;
  });
}

function renderPresets() {
  const focus = focusedFieldKey();
  for (const button of el("presets").querySelectorAll(".preset-kind")) {
    button.classList.toggle("active", button.dataset.kind === presetKind);
  }
  const content = el("preset-content");
  const sameSection = content.dataset.kind === (presetKind || "");
  const scrolls = sameSection ? presetScrolls(content) : [];
  content.dataset.kind = presetKind || "";
  content.replaceChildren();
  if (presetKind === "system") renderSystemSection(content);
  else if (presetKind === "stack") renderStackSection(content);
  else content.textContent = "Choose a section.";
  if (presetKind !== "system") removeLibraryDialog();
  restorePresetScrolls(content, scrolls);
  restoreFocusedField(focus);
}

function requestSlotNames(ip = activeIp) {
  if (!ip) return;
  invoke("request_slot_names", { deviceIp: ip }).catch((error) => {
    setStatus(String(error), "error");
  });
}

async function loadSystemFiles() {
  try {
    const listing = await invoke("list_system_presets");
    systemFiles = listing.files || [];
    systemDir = listing.dir;
  } catch (error) {
    setStatus(String(error), "error");
  }
  renderSystemIfShown();
}

function disarmSystem() {
  systemArmed = null;
  if (systemArmTimer !== null) clearTimeout(systemArmTimer);
  systemArmTimer = null;
}

// True on the confirming second tap; otherwise arms the key and waits for it.
function armSystem(key) {
  if (systemArmed === key) {
    disarmSystem();
    return true;
  }
  disarmSystem();
  systemArmed = key;
  systemArmTimer = setTimeout(() => {
    systemArmed = null;
    systemArmTimer = null;
    renderSystemIfShown();
  }, CLONE_ARM_MS);
  renderPresets();
  return false;
}

function lapseArmed(prefix) {
  if (systemArmed !== null && systemArmed.startsWith(prefix)) disarmSystem();
}

function slotLabel(names, slot) {
  const name = names[slot];
  return `${slot + 1}. ${isFreeSlot(name) ? "free" : name}`;
}

function chosenSlot(ip, names) {
  if (slotChoice.has(ip)) return slotChoice.get(ip);
  const free = names.findIndex(isFreeSlot);
  return free >= 0 ? free : 0;
}

// Prepare a device state for loading: deep copy, blocking reasons and clamping notes.
function prepareSystem(source) {
  const state = structuredClone(source);
  const blocked = [];
  const clamped = [];
  const check = (value, low, high, text) => {
    if (!inF32Range(value, low, high)) blocked.push(text(shortF32Text(value)));
  };
  state.channels.forEach((channel, i) => {
    const input = INPUT_NAMES[i];
    const output = OUTPUT_NAMES[i];
    check(channel.trim_db, TRIM_MIN_DB, TRIM_MAX_DB, (v) => `${input} Trim ${v} dB`);
    check(channel.delay_in_ms, 0, DELAY_IN.max, (v) => `${input} Delay ${v} ms`);
    check(channel.amp_gain_db, AMP_GAIN_MIN_DB, AMP_GAIN_MAX_DB, (v) => `${output} Gain ${v} dB`);
    blocked.push(...eqBlockReasons(channel.eq_in, (band) => `${input} ${eqBandName(band)}`));
    channel.routing.forEach((route, j) => {
      check(route.level_db, TRIM_MIN_DB, TRIM_MAX_DB,
        (v) => `Routing ${INPUT_NAMES[j]} → ${output} ${v} dB`);
    });
    check(channel.volume_in_db, VOLUME_MIN_DB, VOLUME_MAX_DB, (v) => `${output} Volume ${v} dB`);
    check(channel.noise_gate_db, GATE_MIN_DB, GATE_MAX_DB, (v) => `${output} Gate ${v} dB`);
    const gain = channel.volume_out_db;
    if (typeof gain !== "number" || !Number.isFinite(gain)) {
      blocked.push(`${output} Out-Gain ${gain}`);
    } else if (!inF32Range(gain, OUT_GAIN_MIN_DB, OUT_GAIN_MAX_DB)) {
      const limited = gain < OUT_GAIN_MIN_DB ? OUT_GAIN_MIN_DB : OUT_GAIN_MAX_DB;
      clamped.push(`${output} Out-Gain ${shortF32Text(gain)} → ${shortF32Text(limited)} dB`);
      channel.volume_out_db = limited;
    }
    const side = preparePreset(channel);
    blocked.push(...side.blocked.map((text) => `${output} ${text}`));
    clamped.push(...side.clamped.map((text) => `${output} ${text}`));
    channel.limiter = side.preset.limiter;
    channel.load_ohm = side.preset.load_ohm;
    channel.speaker_name = side.preset.speaker_name;
  });
  return { state, blocked, clamped };
}

async function writeSystemDiffs(wanted, state, writer, ip) {
  for (let i = 0; i < wanted.channels.length; i++) {
    const want = wanted.channels[i];
    const have = state.channels[i];
    if (!sameF32(want.trim_db, have.trim_db) || !sameF32(want.source_delay_ms, have.source_delay_ms)) {
      await writer.send("set_input_trim",
        { input: i, db: want.trim_db, sourceDelayMs: want.source_delay_ms });
    }
    if (!sameF32(want.delay_in_ms, have.delay_in_ms)) {
      await writer.send("set_input_delay", { input: i, ms: want.delay_in_ms });
    }
    if (!sameF32(want.amp_gain_db, have.amp_gain_db)) {
      if (!writer.dryRun && activeIp === ip) noteGainChange(ip, i, want.amp_gain_db);
      await writer.send("set_amp_gain", { channel: i, db: want.amp_gain_db });
    }
    for (let band = 0; band < 10; band++) {
      const w = want.eq_in.bands[band];
      const h = have.eq_in.bands[band];
      if (w.kind !== h.kind || w.enabled !== h.enabled) {
        await writer.send("set_input_eq",
          { input: i, band, change: { field: "kind", kind: w.kind, enabled: w.enabled } });
      }
      const fields = band >= 1 && band <= 8
        ? [["freq", "freq_hz"], ["boost", "boost_db"], ["q", "q"]]
        : [["freq", "freq_hz"]];
      for (const [field, key] of fields) {
        if (!sameF32(w[key], h[key])) {
          await writer.send("set_input_eq", { input: i, band, change: { field, value: w[key] } });
        }
      }
    }
    for (let j = 0; j < want.routing.length; j++) {
      const w = want.routing[j];
      const h = have.routing[j];
      if (w.enabled !== h.enabled || !sameF32(w.level_db, h.level_db)) {
        await writer.send("set_route",
          { output: i, input: j, enabled: w.enabled, levelDb: w.level_db });
      }
    }
    if (!sameF32(want.volume_in_db, have.volume_in_db)) {
      await writer.send("set_channel_volume", { channel: i, db: want.volume_in_db });
    }
    if (!sameF32(want.volume_out_db, have.volume_out_db)) {
      await writer.send("set_output_gain", { channel: i, db: want.volume_out_db });
    }
    if (Math.round(want.noise_gate_db) !== Math.round(have.noise_gate_db)) {
      await writer.send("set_output_gate",
        { channel: i, edit: { field: "threshold", value: want.noise_gate_db } });
    }
    if (want.noise_gate_on !== have.noise_gate_on) {
      await writer.send("set_output_gate",
        { channel: i, edit: { field: "on", value: want.noise_gate_on } });
    }
  }
  for (let i = 0; i < wanted.channels.length; i++) {
    await writeOutputDiffs(i, wanted.channels[i], state.channels[i], writer);
  }
}

async function applySystemPreset(wanted, dryRun = false, writer = null) {
  if (!lastState || !Array.isArray(lastState.channels)) throw new Error("No dump");
  const state = dryRun ? structuredClone(lastState) : lastState;
  const use = writer || presetWriter(dryRun, activeIp);
  const before = use.count;
  await writeSystemDiffs(wanted, state, use, activeIp);
  return use.count - before;
}

function operatedChannels(ip) {
  const state = activeIp === ip ? lastState : null;
  return state && Array.isArray(state.channels) ? state.channels : [];
}

async function loadSystemPreset(wanted, progress, keepMuted) {
  const ip = activeIp;
  let sent = 0;
  const unchecked = () => ({ sent, missing: null, muted: true });
  let muting = 0;
  for (const [i, channel] of operatedChannels(ip).entries()) {
    if (!channel.output_active) continue;
    if (activeIp !== ip) return unchecked();
    await sendOutputMute(ip, i, true);
    noteLoadWrite(ip);
    muting += 1;
    sent += 1;
  }
  progress(muting ? `${muting} outputs muted, loading …` : "Outputs are muted, loading …");
  const rounds = await verifiedRounds(
    ip,
    (writer) => applySystemPreset(wanted, false, writer),
    progress,
    (count) => PRESET_VERIFY_TIMEOUT_MS + SYSTEM_WAIT_PER_COMMAND_MS * count,
  );
  sent += rounds.sent;
  if (rounds.complete === null) return unchecked();
  if (rounds.complete === false) {
    const missing = await applySystemPreset(wanted, true);
    if (missing) return { sent, missing, muted: true };
  }
  let inputMutes = 0;
  for (const [i, channel] of operatedChannels(ip).entries()) {
    const want = wanted.channels[i].input_active;
    if (typeof want !== "boolean" || want === channel.input_active) continue;
    if (activeIp !== ip) return unchecked();
    await invoke("set_input_mute", { deviceIp: ip, channel: i, muted: !want });
    noteLoadWrite(ip);
    inputMutes += 1;
    sent += 1;
  }
  if (inputMutes) await nextState(ip);
  if (keepMuted) return { sent, missing: 0, muted: true };
  for (const [i, channel] of operatedChannels(ip).entries()) {
    const want = wanted.channels[i].output_active;
    if (want === channel.output_active) continue;
    if (activeIp !== ip) return unchecked();
    await sendOutputMute(ip, i, !want);
    noteLoadWrite(ip);
    sent += 1;
  }
  // The mutes count as restored only on the amplifier's own state after the last mute sent.
  const confirmed = stateChecked(ip) || (await nextState(ip));
  if (!confirmed || activeIp !== ip) return { sent, missing: 0, muted: null };
  const differs = operatedChannels(ip)
    .some((channel, i) => channel.output_active !== wanted.channels[i].output_active);
  return { sent, missing: 0, muted: differs };
}

function systemJob(ip) {
  return systemJobs.get(ip) || null;
}

function jobRunning(ip) {
  const job = systemJob(ip);
  return Boolean(job && job.running);
}

function setJob(ip, fields) {
  systemJobs.set(ip, { running: false, text: "", kind: "", ...fields });
  renderSystemIfShown();
}

function jobProgress(ip, prefix = "") {
  return (text) => {
    const job = systemJob(ip);
    if (job && job.running) {
      job.text = prefix + text;
      renderSystemIfShown();
    }
  };
}

async function selectSystemFile(name) {
  selectedSystem = name;
  systemPreview = null;
  disarmSystem();
  renderSystemIfShown();
  const ip = activeIp;
  if (name === null || !ip) return;
  let preview;
  try {
    const result = await invoke("read_system_preset", { deviceIp: ip, name });
    const prepared = prepareSystem(result.preset.state);
    const diffs = prepared.blocked.length || !lastState || activeIp !== ip
      ? null
      : await applySystemPreset(prepared.state, true);
    preview = {
      name, ip, preset: result.preset, untransferable: result.untransferable || [],
      compared: result.compared, prepared, diffs,
    };
  } catch (error) {
    preview = { name, ip, error: String(error) };
  }
  if (selectedSystem === name) {
    systemPreview = preview;
    renderSystemIfShown();
  }
}

function previewReasons(preview) {
  return [
    ...preview.untransferable.map((text) => `not transferable: ${text}`),
    ...preview.prepared.blocked.map((text) => `out of range: ${text}`),
    ...(preview.compared ? [] : ["no dump of the amp to compare"]),
  ];
}

function shownPreview(ip) {
  const preview = systemPreview;
  return preview && preview.name === selectedSystem && preview.ip === ip ? preview : null;
}

function previewLines(ip) {
  const lines = [];
  const preview = shownPreview(ip);
  if (selectedSystem !== null && !preview && !jobRunning(ip)) {
    lines.push(presetLine("Reading file …"));
  } else if (preview && preview.error) {
    lines.push(presetLine(preview.error, "error"));
  } else if (preview) {
    const fileState = preview.preset.state;
    lines.push(presetLine(
      `${preview.name}: scene “${fileState.scene}”, device ${preview.preset.device}.`));
    for (const note of preview.prepared.clamped) lines.push(presetLine(`Will be limited: ${note}`));
    operatedChannels(ip).forEach((channel, i) => {
      const file = preview.prepared.state.channels[i].amp_gain_db;
      const current = channel.amp_gain_db;
      if (typeof current === "number" && !sameF32(current, file)) {
        lines.push(presetLine(`${OUTPUT_NAMES[i]}: SEN ${senText(current)} → ${senText(file)}`));
      }
    });
    const reasons = previewReasons(preview);
    if (reasons.length) {
      lines.push(presetLine("Loading blocked:", "error"));
      for (const reason of reasons) lines.push(presetLine(reason, "error"));
    } else if (preview.diffs === 0) {
      lines.push(presetLine("The amp already matches this file, nothing to send.", "ok"));
    } else if (preview.diffs !== null) {
      lines.push(presetLine(`${preview.diffs} values differ. Load to amp mutes all outputs, ` +
        "they stay muted afterwards."));
    }
  }
  const job = systemJob(ip);
  if (job && job.text) lines.push(presetLine(job.text, job.running ? "" : job.kind));
  return lines;
}

function fileActions(ip, file) {
  const preview = shownPreview(ip);
  const box = presetNode("span", "stack-actions");
  if (!preview || preview.error || previewReasons(preview).length || jobRunning(ip)) return box;
  const amp = sessionName(ip);
  box.append(presetButton("Load to amp library", "stack-load",
    `Saves this preset to a memory slot of ${amp}. The current state comes back afterwards.`,
    () => openLibraryDialog(file.name)));
  if (preview.diffs) {
    const armed = systemArmed === `load:${file.name}`;
    box.append(presetButton(armed ? "Tap again" : "Load to amp",
      armed ? "clone-go armed stack-load" : "clone-go stack-load",
      `Loads into ${amp}: mutes all outputs, sends the differing values and checks against ` +
        "the dump. The outputs stay muted.",
      () => startSystemLoad(file.name)));
  }
  return box;
}

function renderSlotsBox(content, ip) {
  const box = presetNode("section", "stack-clone");
  const names = slotNames.get(ip);
  box.append(presetNode("h3", "", "System Presets Amplifier"));
  const read = presetNode("div", "clone-buttons");
  read.append(presetButton(names ? "Read names again" : "Read names", "",
    "Requests the names of the 40 memory slots (function 59). Changes nothing on the amp.",
    () => requestSlotNames(ip)));
  box.append(read);
  if (!names) {
    box.append(presetLine("Not read yet."));
    content.append(box);
    return;
  }
  const used = names.map((name, slot) => ({ name, slot })).filter((row) => !isFreeSlot(row.name));
  if (!used.length) box.append(presetLine("All slots are free."));
  const list = presetNode("ul", "stack-files");
  for (const { name, slot } of used) {
    const item = presetNode("li");
    const armed = systemArmed === `recall:${slot}`;
    item.append(
      presetNode("span", "stack-name", `${slot + 1}. ${name}`),
      presetButton(armed ? "Really load?" : "Load", armed ? "clone-go armed" : "",
        "Loads this slot into the amp. The sound changes immediately.",
        () => recallSlot(ip, slot)),
    );
    list.append(item);
  }
  box.append(list);
  box.append(slotSaveRow(ip, names));
  content.append(box);
}

function slotSaveRow(ip, names) {
  const slot = chosenSlot(ip, names);
  const row = presetNode("div", "stack-rename");
  const chooser = presetNode("select");
  chooser.setAttribute("aria-label", "Memory slot");
  chooser.dataset.focusKey = "slot-choice";
  names.forEach((_, index) => {
    const option = presetNode("option", "", slotLabel(names, index));
    option.value = String(index);
    chooser.append(option);
  });
  chooser.value = String(slot);
  chooser.addEventListener("change", () => {
    slotChoice.set(ip, Number(chooser.value));
    disarmSystem();
    renderPresets();
  });
  const draftKey = `${ip}:${slot}`;
  const field = presetNode("input");
  field.type = "text";
  field.maxLength = 32;
  field.placeholder = "Slot name";
  field.setAttribute("aria-label", "Slot name");
  field.dataset.focusKey = "slot-name";
  field.value = slotDrafts.has(draftKey)
    ? slotDrafts.get(draftKey)
    : isFreeSlot(names[slot]) ? "" : names[slot];
  field.addEventListener("input", () => {
    slotDrafts.set(draftKey, field.value);
    if (systemArmed !== null && systemArmed.startsWith(`save:${slot}:`)) {
      disarmSystem();
      renderPresets();
    }
  });
  const free = isFreeSlot(names[slot]);
  const armed = systemArmed === `save:${slot}:${field.value.trim()}`;
  const button = presetButton(
    armed ? (free ? "Really save?" : "Really overwrite?") : `Save to slot ${slot + 1}`,
    armed ? "clone-go armed" : "",
    "Saves the current state of the amp to this slot (function 59).",
    () => saveSlot(ip, slot, field.value.trim(), free),
  );
  row.append(chooser, field, button);
  return row;
}

async function recallSlot(ip, slot) {
  if (!armSystem(`recall:${slot}`)) return;
  renderPresets();
  try {
    await invoke("recall_slot", { deviceIp: ip, slot });
    setStatus(`Loading slot ${slot + 1} …`, "ok");
  } catch (error) {
    setStatus(String(error), "error");
  }
}

async function saveSlot(ip, slot, name, free) {
  if (!SLOT_NAME_PATTERN.test(name)) {
    setStatus(SLOT_NAME_TEXT, "error");
    return;
  }
  if (!armSystem(`save:${slot}:${name}`)) return;
  renderPresets();
  try {
    await invoke("save_slot", { deviceIp: ip, slot, name });
    setStatus(free ? `Slot ${slot + 1} saved, reading names …`
      : `Slot ${slot + 1} overwritten, reading names …`, "ok");
    slotDrafts.delete(`${ip}:${slot}`);
    setTimeout(() => requestSlotNames(ip), SLOT_REFRESH_MS);
  } catch (error) {
    setStatus(String(error), "error");
  }
  renderSystemIfShown();
}

function defaultSystemFileName(ip) {
  return `System_${sessionName(ip)}_${fileStamp(new Date()).replace(" ", "_")}`;
}

function renderLibraryBox(content, ip) {
  const box = presetNode("section", "stack-clone");
  box.append(presetNode("h3", "", "System Presets App"));
  const row = presetNode("div", "stack-rename");
  const field = presetNode("input");
  field.type = "text";
  field.setAttribute("aria-label", "File name");
  field.dataset.focusKey = "system-file";
  field.value = systemFileDraft !== null ? systemFileDraft : defaultSystemFileName(ip);
  field.addEventListener("input", () => {
    systemFileDraft = field.value;
    if (systemArmed !== null && systemArmed.startsWith("overwrite:")) {
      disarmSystem();
      renderPresets();
    }
  });
  const armed = systemArmed === `overwrite:${field.value.trim()}`;
  row.append(field, presetButton(armed ? "File already exists. Overwrite?" : "Save in app",
    armed ? "clone-go armed" : "",
    `Saves the current state of this amp as .sd in ${systemDir || "Documents/QOR/System Presets"}.` +
      " Sends nothing.",
    () => saveSystemFile(ip, field.value.trim())));
  box.append(row);
  if (!systemFiles.length) box.append(presetLine("No files yet."));
  const list = presetNode("ul", "stack-files");
  for (const file of systemFiles) {
    const item = presetNode("li", file.name === selectedSystem ? "selected" : "");
    item.title = file.path;
    item.append(presetNode("span", "stack-name", file.name));
    item.append(file.name === selectedSystem
      ? fileActions(ip, file)
      : presetNode("span", "stack-meta", localTimeText(file.modified)));
    item.addEventListener("click", () => {
      if (jobRunning(ip)) return;
      selectSystemFile(selectedSystem === file.name ? null : file.name);
    });
    list.append(item);
  }
  box.append(list, ...previewLines(ip));
  content.append(box);
}

async function saveSystemFile(ip, file) {
  if (!file) return;
  const confirmed = systemArmed === `overwrite:${file}`;
  disarmSystem();
  const save = (overwrite) =>
    invoke("save_system_preset", { deviceIp: ip, file, overwrite });
  try {
    let saved;
    try {
      saved = await save(false);
    } catch (error) {
      if (error !== "exists") throw error;
      if (!confirmed) {
        armSystem(`overwrite:${file}`);
        return;
      }
      saved = await save(true);
    }
    setStatus(`Saved: ${saved.path}`, "ok");
    systemFileDraft = null;
    await loadSystemFiles();
  } catch (error) {
    setStatus(String(error), "error");
  }
  renderSystemIfShown();
}

async function startSystemLoad(file) {
  const ip = activeIp;
  const preview = shownPreview(ip);
  if (!ip || !preview || jobRunning(ip)) return;
  if (!armSystem(`load:${file}`)) return;
  setJob(ip, { running: true, text: "Starting …" });
  storeMuteSaved(`varnek-desk:mute-all:${ip}`, [true, true, true, true]);
  renderMuteAll();
  try {
    const result = await loadSystemPreset(preview.prepared.state, jobProgress(ip), true);
    if (result.missing === 0) {
      setJob(ip, { kind: "ok", text: `Loaded and checked: ${result.sent} commands. ` +
        "All outputs are muted, swiping Mute All Outs back turns them all on." });
    } else {
      setJob(ip, { kind: "error", text: result.missing === null
        ? "No dump to check. The outputs stay muted."
        : `${result.missing} values still missing. The outputs stay muted.` });
    }
  } catch (error) {
    setJob(ip, { kind: "error", text: `${String(error)}. The outputs stay muted.` });
  }
  await selectSystemFile(file);
}

function libraryNameFrom(file) {
  return file.replace(/[^\x20-\x7e]/g, "_").slice(0, 32);
}

function openLibraryDialog(file) {
  const ip = activeIp;
  if (!ip || !shownPreview(ip)) return;
  const names = slotNames.get(ip);
  const free = names ? names.findIndex(isFreeSlot) : -1;
  libraryDialog = { ip, file, slot: free >= 0 ? free : null, name: libraryNameFrom(file) };
  disarmSystem();
  if (!names) requestSlotNames(ip);
  renderPresets();
}

function removeLibraryDialog() {
  const overlay = document.getElementById("library-dialog");
  if (overlay) overlay.remove();
}

function closeLibraryDialog() {
  libraryDialog = null;
  lapseArmed("library:");
  removeLibraryDialog();
  renderSystemIfShown();
}

function renderLibraryDialog() {
  if (libraryDialog && libraryDialog.ip !== activeIp) libraryDialog = null;
  removeLibraryDialog();
  if (!libraryDialog) return;
  const dialog = libraryDialog;
  const names = slotNames.get(dialog.ip);
  const overlay = presetNode("div", "library-overlay");
  overlay.id = "library-dialog";
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) closeLibraryDialog();
  });
  const box = presetNode("div", "library-box");
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-label", "Load to amp library");
  box.append(presetNode("h3", "",
    `${dialog.file} → ${sessionName(dialog.ip)}, choose a memory slot`));
  if (!names) {
    box.append(presetLine("Reading slot names …"));
  } else {
    const list = presetNode("ul", "stack-files library-slots");
    names.forEach((name, slot) => {
      const classes = [slot === dialog.slot ? "selected" : "", isFreeSlot(name) ? "free" : ""];
      const item = presetNode("li", classes.filter((c) => c).join(" "), slotLabel(names, slot));
      item.addEventListener("click", () => {
        dialog.slot = slot;
        disarmSystem();
        renderPresets();
      });
      list.append(item);
    });
    box.append(list);
  }
  const field = presetNode("input");
  field.type = "text";
  field.maxLength = 32;
  field.value = dialog.name;
  field.setAttribute("aria-label", "Slot name");
  field.dataset.focusKey = "library-name";
  field.addEventListener("input", () => {
    dialog.name = field.value;
    if (systemArmed !== null && systemArmed.startsWith("library:")) {
      disarmSystem();
      renderPresets();
    }
  });
  box.append(field);
  const slot = dialog.slot;
  const used = names && slot !== null && !isFreeSlot(names[slot]);
  if (names && slot !== null) {
    box.append(presetLine(used
      ? `Slot ${slot + 1} “${names[slot]}” will be overwritten.`
      : `Slot ${slot + 1} is free.`));
  }
  box.append(presetLine("The amp loads the preset briefly, all outputs stay muted meanwhile. " +
    "On the slot all outputs are muted. Afterwards the previous state comes back."));
  const buttons = presetNode("div", "clone-buttons library-buttons");
  const armed = slot !== null && systemArmed === `library:${slot}:${dialog.name.trim()}`;
  let label = "Choose a slot";
  if (slot !== null) label = used ? `Overwrite slot ${slot + 1}` : `Save to slot ${slot + 1}`;
  const go = presetButton(armed ? "Tap again" : label, armed ? "clone-go armed" : "clone-go", "",
    startLibraryLoad);
  go.disabled = !names || slot === null;
  buttons.append(presetButton("Cancel", "", "", closeLibraryDialog), go);
  box.append(buttons);
  overlay.append(box);
  document.body.append(overlay);
}

// Waits for a slot-name list of this amplifier newer than the one given.
async function freshSlotNames(ip, before) {
  for (let waited = 0; waited < LIBRARY_NAMES_TIMEOUT_MS; waited += LIBRARY_NAMES_POLL_MS) {
    await sleepMs(LIBRARY_NAMES_POLL_MS);
    const names = slotNames.get(ip);
    if (names && names !== before) return names;
  }
  return null;
}

async function storeIntoSlot(ip, slot, name, preview) {
  const loaded = await loadSystemPreset(preview.prepared.state, jobProgress(ip, "Preset: "), true);
  if (loaded.missing === null) {
    throw new Error("Preset not completely loaded, No dump to check. Nothing saved");
  }
  if (loaded.missing) {
    throw new Error(`Preset not completely loaded, ${loaded.missing} values still missing. ` +
      "Nothing saved");
  }
  jobProgress(ip)(`Saving to slot ${slot + 1} …`);
  await invoke("save_slot", { deviceIp: ip, slot, name });
  await sleepMs(LIBRARY_SAVE_WAIT_MS);
  const before = slotNames.get(ip);
  requestSlotNames(ip);
  const names = await freshSlotNames(ip, before);
  const found = names ? names[slot] : undefined;
  if (found !== name) {
    throw new Error(`Slot ${slot + 1} then shows “${found === undefined ? "no answer" : found}” ` +
      `instead of “${name}”`);
  }
}

function libraryOutcome(slot, name, failure, restored) {
  const n = slot + 1;
  if (restored.missing === 0 && restored.muted === false) {
    return failure === null
      ? { kind: "ok", text: `Saved to slot ${n} “${name}”, previous state restored and checked, ` +
        "mute as before." }
      : { kind: "error", text: `${failure}. Previous state restored and checked, mute as before.` };
  }
  if (restored.missing === 0) {
    const tail = "previous state restored, but mute could not be confirmed. " +
      "Please check mute in the Output tab.";
    return { kind: "error", text: failure === null ? `Slot ${n} saved, ${tail}` : `${failure}. ` +
      `${tail.charAt(0).toUpperCase()}${tail.slice(1)}` };
  }
  const what = restored.missing === null ? "no dump to check" : `${restored.missing} values missing`;
  return { kind: "error", text: failure === null
    ? `Slot ${n} saved, but the previous state is not completely restored (${what}). ` +
      "The outputs stay muted."
    : `${failure}. And the previous state is not completely restored (${what}). ` +
      "The outputs stay muted." };
}

async function startLibraryLoad() {
  const ip = activeIp;
  const dialog = libraryDialog;
  const preview = shownPreview(ip);
  if (!dialog || dialog.ip !== ip || dialog.slot === null || !preview ||
    preview.name !== dialog.file || jobRunning(ip)) return;
  const name = dialog.name.trim();
  if (!lastState) return;
  if (!SLOT_NAME_PATTERN.test(name)) {
    setStatus(SLOT_NAME_TEXT, "error");
    return;
  }
  const previous = prepareSystem(lastState);
  const problems = [...previous.blocked, ...previous.clamped];
  if (problems.length) {
    setStatus(`The current state could not be restored exactly: ${problems.join(", ")}`, "error");
    return;
  }
  const slot = dialog.slot;
  if (!armSystem(`library:${slot}:${name}`)) return;
  libraryDialog = null;
  setJob(ip, { running: true, text: "Starting …" });
  let failure = null;
  try {
    await storeIntoSlot(ip, slot, name, preview);
  } catch (error) {
    failure = String(error);
    jobProgress(ip)(`${failure}. Restoring the previous state …`);
  }
  try {
    const restored = await loadSystemPreset(previous.state, jobProgress(ip, "Previous state: "),
      false);
    setJob(ip, libraryOutcome(slot, name, failure, restored));
  } catch (error) {
    setJob(ip, { kind: "error",
      text: `${String(error)}. Previous state not restored, the outputs stay muted.` });
  }
  await selectSystemFile(dialog.file);
}

function renderSystemSection(content) {
  const ip = activeIp;
  const head = presetNode("div", "stack-head");
  head.append(presetNode("span", "stack-amp", ip ? `${sessionName(ip)} · ${ip}` : "No amp connected"));
  content.append(head);
  renderLibraryDialog();
  if (!ip) return;
  renderSlotsBox(content, ip);
  renderLibraryBox(content, ip);
}

return {
  SLOT_EMPTY, SLOT_REFRESH_MS, LIBRARY_SAVE_WAIT_MS, LIBRARY_NAMES_TIMEOUT_MS, slotNames,
  slotChoice, slotDrafts, systemJobs, bindPresetKinds, selectPresetKind, renderPresets,
  requestSlotNames, loadSystemFiles, disarmSystem, armSystem, prepareSystem, applySystemPreset,
  loadSystemPreset, selectSystemFile, startSystemLoad, closeLibraryDialog, startLibraryLoad,
};
})();
