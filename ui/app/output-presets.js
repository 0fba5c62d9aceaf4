// Output presets: the library panel of one output (list, comparison, verified load, save),
// and in a section of their own the helpers that every preset view and verified load shares.
// Uses: eq, limiter, transport, base, links; once the page runs: eq-host, preset-stack, amps.

// Face: the names other files read.
const {
  PRESET_RETRIES, PRESET_VERIFY_TIMEOUT_MS, SPEAKER_NAME_LEN, stateWaiters, noteLoadWrite,
  stateChecked, sameF32, inF32Range, shortF32Text, presetNode, presetButton, presetFileItem,
  presetLine, nextState, eqBandName, eqBlockReasons, preparePreset, presetWriter, writeOutputDiffs,
  applyOutputPreset, verifiedRounds, loadOutputPreset, presetLoadOutcome, createPresetPanel,
} = (() => {
// The file's own scope, private up to the return at its end.

// ---- Shared by the preset views and every verified load -------------------------------
// The comparison as floats, the preset views' elements and lines, the wait for the next
// state and the rounds of a verified load, and an output preset's checks and writes, which
// the system presets, the preset stack and the EQ files use as well.

const PRESET_RETRIES = 2;
const PRESET_VERIFY_TIMEOUT_MS = 4000;
const SPEAKER_NAME_LEN = 16;
const PRESET_Q_MIN = 0.01;
const stateWaiters = [];

// A load that finds another amplifier operated before its next command ends unchecked.
const PRESET_AMP_CHANGED = new Error("amp changed");

// Device states that were the page's latest when a load wrote to their amplifier: they show
// what was sent, not what the amplifier took, until its next state replaces them.
const statesWrittenOn = new WeakSet();

function noteLoadWrite(ip) {
  if (ip === activeIp && lastState) statesWrittenOn.add(lastState);
}

// Whether the operated amplifier's state on the page is its own report after a load's writes.
function stateChecked(ip) {
  return ip === activeIp && Boolean(lastState) && !statesWrittenOn.has(lastState);
}

// Results carry 32-bit floats widened to double, events their short form: compare as floats.
function sameF32(a, b) {
  if (typeof a === "number" && typeof b === "number") return Math.fround(a) === Math.fround(b);
  return a === b;
}

// Range checks on 32-bit values, so that a stored 0.01 (0.00999999977…) is still in range.
function inF32Range(value, low, high) {
  if (typeof value !== "number" || !Number.isFinite(value)) return false;
  const v = Math.fround(value);
  return v >= Math.fround(low) && v <= Math.fround(high);
}

// The shortest decimal text that reads back as the same 32-bit float (−6.3, not −6.30000019).
function shortF32Text(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return String(value);
  const wanted = Math.fround(value);
  for (let digits = 1; digits < 17; digits++) {
    const text = value.toPrecision(digits);
    if (Math.fround(Number(text)) === wanted) return String(Number(text));
  }
  return String(value);
}

function roundedText(value, decimals) {
  return String(Number(value.toFixed(decimals)));
}

// Small element helper for the preset views; every outside text goes in as textContent.
function presetNode(tag, className = "", text = null) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== null) node.textContent = text;
  return node;
}

// A button of the preset views; its click does not count as a click on the row around it.
function presetButton(text, className, title, action) {
  const button = presetNode("button", className, text);
  button.type = "button";
  if (title) button.title = title;
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    action();
  });
  return button;
}

// An item of a preset view's file list: an option with the file's name, reached with Tab
// and chosen by a click, Enter or Space; with `choose` null it is shown only.
function presetFileItem(file, selected, choose) {
  const item = presetNode("div", "preset-item");
  item.setAttribute("role", "option");
  item.setAttribute("aria-selected", String(selected));
  item.tabIndex = 0;
  item.title = file.path;
  item.append(presetNode("span", "preset-name", file.name));
  if (choose) {
    item.addEventListener("click", choose);
    item.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      choose();
    });
  }
  return item;
}

// A line of the preset sections, with its kind ("ok", "error") as a further class.
function presetLine(text, kind = "") {
  return presetNode("p", kind ? `clone-line ${kind}` : "clone-line", text);
}

function nextState(ip, timeoutMs = PRESET_VERIFY_TIMEOUT_MS) {
  return new Promise((resolve) => {
    let done = false;
    const timer = setTimeout(() => {
      done = true;
      const at = stateWaiters.indexOf(waiter);
      if (at >= 0) stateWaiters.splice(at, 1);
      resolve(false);
    }, timeoutMs);
    const waiter = (address) => {
      if (done) return;
      if (address !== ip) {
        stateWaiters.push(waiter);
        return;
      }
      done = true;
      clearTimeout(timer);
      resolve(true);
    };
    stateWaiters.push(waiter);
  });
}

function eqBandName(band) {
  if (band === 0) return "HP";
  if (band === 9) return "LP";
  return `EQ${band}`;
}

// Reasons why a ten-band EQ cannot be sent; name(band) gives the band's label.
function eqBlockReasons(eq, name) {
  const reasons = [];
  const bands = (eq && Array.isArray(eq.bands) ? eq.bands : []).slice(0, 10);
  if (bands.length < 10) reasons.push(`${name(0)} EQ missing`);
  bands.forEach((band, index) => {
    const label = name(index);
    if (!(Number.isInteger(band.kind) && band.kind >= 0 && band.kind <= 10)) {
      reasons.push(`${label} type ${band.kind}`);
    }
    if (!inF32Range(band.freq_hz, EQ_MIN_HZ, EQ_MAX_HZ)) {
      reasons.push(`${label} ${shortF32Text(band.freq_hz)} Hz`);
    }
    if (index >= 1 && index <= 8) {
      if (!inF32Range(band.boost_db, -EQ_GAIN_MAX_DB, EQ_GAIN_MAX_DB)) {
        reasons.push(`${label} ${shortF32Text(band.boost_db)} dB`);
      }
      if (!inF32Range(band.q, PRESET_Q_MIN, EQ_Q_MAX)) {
        reasons.push(`${label} Q ${shortF32Text(band.q)}`);
      }
    }
  });
  return reasons;
}

function preparePreset(source) {
  const preset = structuredClone(source);
  const clamped = [];
  const blocked = [];
  const limiter = preset.limiter || {};
  for (const pot of LIMITER_POTS) {
    const group = pot.group;
    const values = limiter[group];
    if (!values || typeof values[pot.key] !== "number") continue;
    const old = values[pot.key];
    const clampedValue = Math.min(pot.max, Math.max(pot.min, old));
    if (sameF32(clampedValue, old)) continue;
    values[pot.key] = clampedValue;
    const decimals = pot.decimals || 0;
    const unit = pot.unit;
    clamped.push(
      `${group === "peak" ? "Peak" : "RMS"} ${pot.name} ${roundedText(old, decimals)} ${unit}` +
        ` → ${roundedText(clampedValue, decimals)} ${unit}`,
    );
  }
  if (typeof preset.load_ohm === "number") {
    const load = Math.min(LOAD_MAX_OHM, Math.max(LOAD_MIN_OHM, preset.load_ohm));
    if (!sameF32(load, preset.load_ohm)) {
      clamped.push(`Impedance ${shortF32Text(preset.load_ohm)} Ω → ${shortF32Text(load)} Ω`);
      preset.load_ohm = load;
    }
  }
  blocked.push(...eqBlockReasons(preset.eq_out, eqBandName));
  if (!inF32Range(preset.delay_out_ms, 0, DELAY_OUT.max)) {
    blocked.push(`Delay ${shortF32Text(preset.delay_out_ms)} ms`);
  }
  const name = typeof preset.speaker_name === "string" ? preset.speaker_name : "";
  const cleaned = name.replace(/[^\x20-\x7e]/g, "").slice(0, SPEAKER_NAME_LEN);
  if (cleaned !== name) clamped.push(`Name “${name}” → “${cleaned}”`);
  preset.speaker_name = cleaned;
  return { preset, clamped, blocked };
}

// Counts and, unless it is a dry run, sends one awaited command at a time, only while the
// amplifier the load started on is still the operated one.
function presetWriter(dryRun, ip) {
  return {
    dryRun,
    count: 0,
    async send(cmd, args) {
      if (!dryRun) {
        if (activeIp !== ip) throw PRESET_AMP_CHANGED;
        await invoke(cmd, args);
        noteLoadWrite(ip);
      }
      this.count += 1;
    },
  };
}

// Sends what differs between a prepared preset and one channel entry of a device state,
// writing each sent value into the entry.
async function writeOutputDiffs(channel, preset, entry, writer) {
  const send = (cmd, args) => writer.send(cmd, { channel, ...args });
  const wanted = preset.eq_out.bands;
  const bands = entry.eq_out.bands;
  for (let band = 0; band < 10; band++) {
    const want = wanted[band];
    const have = bands[band];
    if (want.kind !== have.kind || want.enabled !== have.enabled) {
      await send("set_output_eq", {
        band,
        change: { field: "kind", kind: want.kind, enabled: want.enabled },
      });
      have.kind = want.kind;
      have.enabled = want.enabled;
    }
    const fields = band >= 1 && band <= 8
      ? [["freq", "freq_hz"], ["boost", "boost_db"], ["q", "q"]]
      : [["freq", "freq_hz"]];
    for (const [field, key] of fields) {
      if (sameF32(want[key], have[key])) continue;
      await send("set_output_eq", { band, change: { field, value: want[key] } });
      have[key] = want[key];
    }
  }
  if (!sameF32(preset.delay_out_ms, entry.delay_out_ms)) {
    await send("set_output_delay", { ms: preset.delay_out_ms });
    entry.delay_out_ms = preset.delay_out_ms;
  }
  if (preset.inverted !== entry.inverted) {
    await send("set_output_phase", { inverted: preset.inverted });
    entry.inverted = preset.inverted;
  }
  for (const row of LIMITER_PASTE_FIELDS) {
    const want = preset.limiter[row.group][row.key];
    const have = entry.limiter[row.group];
    if (sameF32(want, have[row.key])) continue;
    await send("set_output_limiter", { change: { field: row.field, value: want } });
    have[row.key] = want;
  }
  if (preset.speaker_name !== entry.speaker_name) {
    await send("set_speaker_name", { name: preset.speaker_name });
    entry.speaker_name = preset.speaker_name;
  }
  if (!sameF32(preset.load_ohm, entry.load_ohm)) {
    await send("set_output_limiter", { change: { field: "load", value: preset.load_ohm } });
    entry.load_ohm = preset.load_ohm;
  }
}

// Rounds of sending and waiting for the next state, shared by output and system loads. A
// round with nothing to send completes the load only on a state the amplifier reported after
// the page's last write; otherwise it waits for that state without counting as a round.
async function verifiedRounds(ip, writeRound, progress, waitMs) {
  let sent = 0;
  for (let round = 0; round <= PRESET_RETRIES;) {
    const writer = presetWriter(false, ip);
    try {
      await writeRound(writer);
    } catch (error) {
      if (error === PRESET_AMP_CHANGED) return { sent: sent + writer.count, complete: null };
      throw error;
    }
    sent += writer.count;
    if (writer.count === 0) {
      if (stateChecked(ip)) return { sent, complete: true };
      if (activeIp !== ip) return { sent, complete: null };
    } else {
      progress(
        round === 0
          ? `${writer.count} commands sent, checking …`
          : `${writer.count} values sent again, checking …`,
      );
      round += 1;
    }
    const arrived = await nextState(ip, waitMs(writer.count));
    if (!arrived || activeIp !== ip) return { sent, complete: null };
  }
  return { sent, complete: false };
}

// ---- The output preset: its load and the library panel of one output ------------------

const PRESET_BRAND_KEY = "presetSaveBrand";

function fixedText(value, decimals) {
  return typeof value === "number" && Number.isFinite(value) ? fixedDecimals(value, decimals) : "–";
}

function presetPlural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

function preparedOrThrow(preset) {
  const prepared = preparePreset(preset);
  if (prepared.blocked.length) throw new Error(`Out of range: ${prepared.blocked.join(", ")}`);
  return prepared.preset;
}

async function applyOutputPreset(index, preset, dryRun = false, writer = null) {
  const state = lastState && lastState.channels && lastState.channels[index] ? lastState : null;
  if (!state) throw new Error("No dump");
  const prepared = preparedOrThrow(preset);
  const entry = dryRun ? structuredClone(state.channels[index]) : state.channels[index];
  const use = writer || presetWriter(dryRun, activeIp);
  const before = use.count;
  await writeOutputDiffs(index, prepared, entry, use);
  return use.count - before;
}

async function loadOutputPreset(index, preset, progress) {
  const ip = activeIp;
  const rounds = await verifiedRounds(
    ip,
    (writer) => applyOutputPreset(index, preset, false, writer),
    progress,
    () => PRESET_VERIFY_TIMEOUT_MS,
  );
  if (rounds.complete === true) return { sent: rounds.sent, missing: 0 };
  if (rounds.complete === null) return { sent: rounds.sent, missing: null };
  return { sent: rounds.sent, missing: await applyOutputPreset(index, preset, true) };
}

function presetFreqText(band) {
  return band && band.enabled ? eqFreqText(band.freq_hz) : "off";
}

function presetValueRows(preset) {
  const bands = preset.eq_out.bands;
  const names = [preset.ways, preset.speaker_name !== preset.ways ? preset.speaker_name : ""]
    .filter((text) => text);
  const gainBands = bands.slice(1, 9).filter((band) => band.enabled && band.boost_db !== 0);
  return [
    ["Name", names.length ? names.join(" · ") : "–"],
    ["X-Over", `HP ${presetFreqText(bands[0])} · LP ${presetFreqText(bands[9])}`],
    ["EQ", `${presetPlural(gainBands.length, "band", "bands")} with gain`],
    ["Delay", `${fixedText(preset.delay_out_ms, 2)} ms`],
    ["Phase", preset.inverted ? "inverted" : "normal"],
    [
      "Limiter",
      `RMS ${fixedText(preset.limiter.rms.threshold_v, 1)} V · ` +
        `Peak ${fixedText(preset.limiter.peak.threshold_v, 1)} V`,
    ],
    ["Impedance", `${shortF32Text(preset.load_ohm)} Ω`],
    ["Not loaded", `Out-Gain ${fixedText(preset.volume_out_db, 1)} dB, Mute, FIR, DEQ`],
  ];
}

function presetLoadOutcome(result) {
  if (result.sent === 0 && result.missing === 0) {
    return "No change, everything is already the same.";
  }
  if (result.missing === 0) return `${result.sent} commands sent, confirmed by the amp.`;
  if (result.missing === null) {
    return `${result.sent} commands sent, not checked (no data from the amp).`;
  }
  return `${result.sent} commands sent, the amp did not take ` +
    `${presetPlural(result.missing, "value", "values")}.`;
}

function createPresetPanel(panel, channel, outputName) {
  const find = (name) => panel.querySelector(`.${name}`);
  const parts = {
    state: find("preset-panel-state"),
    list: find("preset-list"),
    folder: find("preset-folder"),
    detail: find("preset-detail"),
    values: find("preset-values"),
    load: find("preset-load"),
    result: find("preset-result"),
    brand: find("preset-save-brand"),
    model: find("preset-save-name"),
    save: find("preset-save-button"),
    saveResult: find("preset-save-result"),
  };
  const my = {
    files: [],
    selected: null,
    preset: null,
    loaded: false,
    busy: false,
    confirmOverwrite: null,
    confirmFile: null,
    readError: null,
    outcome: null,
    renderCount: 0,
  };

  const stateEntry = (index) =>
    index !== null && lastState && lastState.channels ? lastState.channels[index] || null : null;

  function renderList() {
    if (!my.loaded) parts.state.textContent = "Loading …";
    else if (my.selected !== null) parts.state.textContent = "selected";
    else parts.state.textContent = presetPlural(my.files.length, "Preset", "Presets");
    const items = my.files.map((file) => {
      const speaker = file.speaker;
      const item = presetFileItem(file, file.name === my.selected,
        speaker ? () => choose(file.name) : null);
      const meta = [];
      if (speaker && speaker.ways) meta.push(speaker.ways);
      if (speaker && typeof speaker.firmware === "number") meta.push(`V${speaker.firmware}`);
      if (!speaker) meta.push("invalid");
      const metaNode = presetNode("span", "preset-meta", meta.join(" · "));
      if (speaker) {
        const words = [speaker.brand, speaker.family, speaker.model].filter((text) => text);
        metaNode.title = words.length ? words.join(" ") : "no brand";
      } else {
        metaNode.title = "File is not 2669 bytes";
        item.classList.add("invalid");
      }
      item.append(metaNode);
      return item;
    });
    if (my.loaded && !my.files.length) {
      items.push(presetNode("div", "preset-empty",
        "No output presets in the folder. Put .sl files there."));
    }
    parts.list.replaceChildren(...items);
  }

  function setResult(text, kind = "") {
    parts.result.textContent = text;
    parts.result.className = `preset-result${kind ? ` ${kind}` : ""}`;
  }

  function renderDetail() {
    const index = channel();
    parts.detail.hidden = my.selected === null;
    if (my.selected === null) return;
    parts.load.textContent = index === null ? "Load" : `Load to ${outputName(index)}`;
    const rows = my.preset ? presetValueRows(my.preset) : [];
    parts.values.replaceChildren(
      ...rows.flatMap(([term, value]) => [presetNode("dt", "", term), presetNode("dd", "", value)]),
    );
    let blocked = false;
    if (my.preset) {
      const prepared = preparePreset(my.preset);
      if (prepared.blocked.length) {
        blocked = true;
        setResult(`Cannot be loaded, out of range: ${prepared.blocked.join(", ")}.`, "error");
      } else if (!my.busy && index !== null && stateEntry(index)) {
        compare(index, prepared.clamped);
      }
    } else if (my.readError) {
      setResult(my.readError, "error");
    }
    parts.load.disabled = !my.preset || my.busy || !connected || index === null || blocked;
  }

  function compare(index, clamped) {
    const ticket = ++my.renderCount;
    applyOutputPreset(index, my.preset, true).then(
      (count) => {
        if (ticket !== my.renderCount || my.busy || !my.preset) return;
        const output = outputName(index);
        let text = count === 0
          ? `Same as ${output}.`
          : `${presetPlural(count, "value differs", "values differ")} from ${output}.`;
        if (clamped.length) text += ` Limited: ${clamped.join(", ")}.`;
        setResult(my.outcome ? `${my.outcome} ${text}` : text, my.outcome ? my.outcomeKind : "");
      },
      (error) => {
        if (ticket === my.renderCount) setResult(String(error), "error");
      },
    );
  }

  function renderSave() {
    const index = channel();
    const model = parts.model.value.trim();
    if (my.confirmOverwrite !== null && my.confirmOverwrite !== model) {
      my.confirmOverwrite = null;
      my.confirmFile = null;
    }
    const asking = my.confirmOverwrite !== null;
    parts.save.classList.toggle("confirm", asking);
    parts.save.textContent = asking
      ? "Overwrite?"
      : index === null ? "Save" : `Save ${outputName(index)}`;
    parts.save.disabled = !model || index === null || !stateEntry(index);
  }

  function render() {
    renderList();
    renderDetail();
    renderSave();
  }

  async function readLibrary() {
    try {
      const listing = await invoke("list_output_presets");
      my.files = (listing.files || []).slice()
        .sort((a, b) => a.name.localeCompare(b.name, "de"));
      parts.folder.textContent = `Folder: ${listing.dir}`;
      parts.folder.title = listing.dir;
      parts.folder.classList.remove("error");
    } catch (error) {
      my.files = [];
      parts.folder.textContent = String(error);
      parts.folder.title = "";
      parts.folder.classList.add("error");
    }
    my.loaded = true;
    if (my.selected !== null && !my.files.some((file) => file.name === my.selected)) {
      my.selected = null;
      my.preset = null;
    }
    render();
  }

  async function choose(name) {
    if (my.busy) return;
    my.selected = name;
    my.preset = null;
    my.readError = null;
    my.outcome = null;
    setResult("");
    render();
    try {
      const preset = await invoke("read_output_preset", { name });
      if (my.selected === name) my.preset = preset;
    } catch (error) {
      if (my.selected === name) my.readError = String(error);
    }
    if (my.selected === name) render();
  }

  async function load() {
    const index = channel();
    if (!my.preset || my.busy || index === null) return;
    my.busy = true;
    my.outcome = null;
    setResult("Loading …");
    render();
    try {
      const result = await loadOutputPreset(index, my.preset, (text) => setResult(text));
      my.outcome = presetLoadOutcome(result);
      my.outcomeKind = result.missing === 0 ? "ok" : result.missing === null ? "" : "error";
    } catch (error) {
      my.outcome = `Cancelled: ${String(error)}`;
      my.outcomeKind = "error";
    }
    my.busy = false;
    setResult(my.outcome, my.outcomeKind);
    render();
  }

  async function save() {
    const index = channel();
    const model = parts.model.value.trim();
    if (index === null || !model || parts.save.disabled) return;
    const brand = parts.brand.value.trim();
    const overwrite = my.confirmOverwrite === model && my.confirmFile !== null;
    const file = overwrite
      ? my.confirmFile
      : ["Output", brand, model, fileStamp(new Date()).replace(" ", "_")]
        .filter((part) => part).join("_");
    parts.save.disabled = true;
    try {
      const saved = await invoke("save_output_preset", {
        channel: index, file, brand, model, ways: model, overwrite,
      });
      my.confirmOverwrite = null;
      my.confirmFile = null;
      parts.saveResult.textContent = `Saved as ${saved.name}.sl, without FIR and DEQ.`;
      parts.saveResult.className = "preset-save-result ok";
      await readLibrary();
      await choose(saved.name);
    } catch (error) {
      if (error === "exists") {
        my.confirmOverwrite = model;
        my.confirmFile = file;
        parts.saveResult.textContent = `${file}.sl already exists.`;
        parts.saveResult.className = "preset-save-result";
      } else {
        parts.saveResult.textContent = String(error);
        parts.saveResult.className = "preset-save-result error";
      }
    }
    renderSave();
  }

  function open() {
    setResult("");
    parts.saveResult.textContent = "";
    parts.saveResult.className = "preset-save-result";
    my.confirmOverwrite = null;
    my.confirmFile = null;
    my.outcome = null;
    parts.model.value = "";
    parts.brand.value = storedText(PRESET_BRAND_KEY) || ""; // empty without storage
    my.loaded = false;
    render();
    readLibrary();
  }

  parts.load.addEventListener("click", load);
  parts.save.addEventListener("click", save);
  parts.brand.addEventListener("input", () => storeText(PRESET_BRAND_KEY, parts.brand.value.trim()));
  parts.model.addEventListener("input", renderSave);
  for (const field of [parts.brand, parts.model]) {
    field.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      save();
    });
  }

  return { open, render };
}

return {
  PRESET_RETRIES, PRESET_VERIFY_TIMEOUT_MS, SPEAKER_NAME_LEN, stateWaiters, noteLoadWrite,
  stateChecked, sameF32, inF32Range, shortF32Text, presetNode, presetButton, presetFileItem,
  presetLine, nextState, eqBandName, eqBlockReasons, preparePreset, presetWriter, writeOutputDiffs,
  applyOutputPreset, verifiedRounds, loadOutputPreset, presetLoadOutcome, createPresetPanel,
};
})();
