// EQ files: EQ 1–8 of a channel as a REW / Equalizer APO filter text with exact comment lines,
// written and read both ways, and the Save and Load controls of every EQ panel.
// Uses: eq, transport, base, output-presets; once the page runs: preset-stack, header.

// Face: the names other files read.
const { writeEqText, fitBand, parseEqText, addEqFileControls } = (() => {
// The file's own scope, private up to the return at its end.

const EQ_FILE_FLASH_MS = 2500;
const EQ_FILE_LINE_END = "\r\n";
const EQ_FILE_APPLY_TITLE = "Send EQ 1–8 from the file to the amp, only changed values";
const EQ_FILE_BYPASS_TITLE = "The amp bypasses the whole EQ block, switch Bypass off first";
const EQ_REW_Q_DEFAULT = 0.71;

function padDigits(number) {
  return String(number).padStart(2, "0");
}

function eqFileDate(date) {
  return `${padDigits(date.getDate())}.${padDigits(date.getMonth() + 1)}.${date.getFullYear()} ` +
    `${padDigits(date.getHours())}:${padDigits(date.getMinutes())}`;
}

// Shelf bands keep the slope S in their Q field; REW reads and writes a Q.
function shelfQ(slope, gain) {
  const a = 10 ** (gain / 40);
  return 1 / Math.sqrt((a + 1 / a) * (1 / slope - 1) + 2);
}

function shelfSlope(q, gain) {
  const a = 10 ** (gain / 40);
  return 1 / ((1 / (q * q) - 2) / (a + 1 / a) + 1);
}

function octavesQ(octaves) {
  const span = 2 ** octaves;
  return Math.sqrt(span) / (span - 1);
}

function eqFilterText(band) {
  const fc = `Fc ${band.freq_hz.toFixed(1).padStart(7)} Hz`;
  const gain = (value) => `Gain ${value.toFixed(1).padStart(5)} dB`;
  const q = (value) => `Q ${value.toFixed(3).padStart(6)}`;
  switch (band.kind) {
    case 0: return `${"PK".padEnd(9)}${fc}  ${gain(band.boost_db)}  ${q(band.q)}`;
    case 1:
    case 2:
      return `${(band.kind === 1 ? "LSC" : "HSC").padEnd(9)}${fc}  ${gain(band.boost_db)}  ` +
        q(shelfQ(band.q, band.boost_db));
    case 4: return `${"AP".padEnd(9)}${fc}  ${q(band.q)}`;
    case 5: return `${"LPQ".padEnd(9)}${fc}  ${q(band.q)}`;
    case 6: return `${"HPQ".padEnd(9)}${fc}  ${q(band.q)}`;
    case 7: return `${"LP".padEnd(9)}${fc}`;
    case 8: return `${"HP".padEnd(9)}${fc}`;
    default: return null;
  }
}

function writeEqText(eq, label, date = new Date()) {
  const notes = [];
  const filters = [];
  const exact = [];
  for (let n = 1; n <= 8; n++) {
    const band = eq.bands[n];
    const text = eqFilterText(band);
    const state = band.enabled && text ? "ON " : "OFF";
    filters.push(`Filter ${String(n).padStart(2)}: ${state} ${text || "None"}`);
    if (band.enabled && !text) {
      notes.push(`EQ ${n} (${eqTypeName(n, band.kind)}) has no REW type, only QOR restores it`);
    }
    exact.push(`# QOR EQ${n} kind=${band.kind} on=${band.enabled ? 1 : 0} ` +
      `fc=${shortF32Text(band.freq_hz)} gain=${shortF32Text(band.boost_db)} q=${shortF32Text(band.q)}`);
  }
  const lines = [
    "Filter Settings file", "", "QOR", `Dated: ${eqFileDate(date)}`, "", `Notes: ${label}`, "",
    "Equaliser: Generic", ...filters, "",
    "# Exact state for QOR, REW and Equalizer APO ignore these lines", ...exact,
  ];
  return { text: lines.join(EQ_FILE_LINE_END) + EQ_FILE_LINE_END, notes };
}

const EQ_NUMBER_PATTERN = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

// A number as written in a file, with a decimal comma allowed; NaN when it is none.
function eqFileNumber(text) {
  if (typeof text !== "string") return NaN;
  const plain = text.replace(",", ".");
  return EQ_NUMBER_PATTERN.test(plain) ? Number(plain) : NaN;
}

function twoDecimals(value) {
  return String(Number(value.toFixed(2)));
}

// Clamps (and, for REW filters, rounds) one band's values into what the amplifier takes.
function fitBand(band, n, rounded, notes) {
  const shelf = band.kind === 1 || band.kind === 2;
  const limits = [
    ["freq_hz", "frequency", EQ_MIN_HZ, EQ_MAX_HZ, 0.1],
    ["boost_db", "gain", -EQ_GAIN_MAX_DB, EQ_GAIN_MAX_DB, 0.1],
    ["q", shelf ? "slope" : "Q", shelf ? EQ_SHELF_Q[0] : EQ_Q_MIN, shelf ? EQ_SHELF_Q[1] : EQ_Q_MAX,
      0.01],
  ];
  const fitted = { ...band };
  for (const [key, what, low, high, step] of limits) {
    let value = fitted[key];
    if (typeof value !== "number" || !Number.isFinite(value)) {
      value = low;
    } else if (value < low || value > high) {
      const limit = value < low ? low : high;
      notes.push(`EQ ${n}: ${what} ${twoDecimals(value)} limited to ${limit}`);
      value = limit;
    }
    if (rounded) value = Number((Math.round(value / step) * step).toFixed(2));
    fitted[key] = value;
  }
  return fitted;
}

const EQ_EXACT_LINE = /^\s*#\s*QOR\s+EQ\s*(\d+)\s+(.*)$/i;
const EQ_FILTER_LINE = /^\s*Filter\s*(\d+)?\s*:\s*(ON|OFF)\s+(.*)$/i;
const EQ_PREAMP_LINE = /^\s*Preamp\s*:\s*(\S+?)\s*dB/i;

function exactBands(lines, current) {
  const found = new Map();
  for (const line of lines) {
    const match = EQ_EXACT_LINE.exec(line);
    if (!match) continue;
    const pairs = {};
    for (const pair of match[2].matchAll(/([A-Za-z0-9_]+)=(\S*)/g)) pairs[pair[1]] = pair[2];
    found.set(Number(match[1]), pairs);
  }
  if (!found.size) return null;
  const bands = structuredClone(current);
  const notes = [];
  for (let n = 1; n <= 8; n++) {
    const pairs = found.get(n);
    if (!pairs) continue;
    const kind = eqFileNumber(pairs.kind);
    if (!(Number.isInteger(kind) && kind >= 0 && kind <= 10)) {
      return { error: `EQ ${n}: unknown type ${pairs.kind === undefined ? "" : pairs.kind}` };
    }
    const band = { ...bands[n], kind, enabled: pairs.on === "1" };
    for (const [key, field, what] of [["fc", "freq_hz", "frequency"], ["gain", "boost_db", "gain"],
      ["q", "q", "Q"]]) {
      const value = eqFileNumber(pairs[key]);
      if (Number.isFinite(value)) {
        band[field] = value;
      } else {
        notes.push(pairs[key] === undefined
          ? `EQ ${n}: no ${what}, current value kept`
          : `EQ ${n}: ${what} “${pairs[key]}” is no number, current value kept`);
      }
    }
    bands[n] = fitBand(band, n, false, notes);
  }
  return { bands, notes };
}

function filterParameter(rest, pattern) {
  const match = pattern.exec(rest);
  return match ? eqFileNumber(match[1]) : NaN;
}

function readRewFilter(rest) {
  const head = /^([A-Za-z]+)(?:\s*(\d+(?:[.,]\d+)?)\s*dB\b)?/.exec(rest);
  const type = head ? head[1].toUpperCase() : "";
  const slope = head && head[2] !== undefined ? eqFileNumber(head[2]) : NaN;
  const fcMatch = /\bFc\s*([+-]?\d[\d.,]*)\s*(k?)Hz/i.exec(rest);
  let freq = fcMatch ? eqFileNumber(fcMatch[1]) : NaN;
  if (fcMatch && fcMatch[2]) freq *= 1000;
  return {
    type,
    slope,
    freq,
    gain: filterParameter(rest, /\bGain\s*([+-]?\d[\d.,]*)\s*dB/i),
    q: filterParameter(rest, /(?:^|\s)Q\s*(\d[\d.,]*)/i),
    bw: filterParameter(rest, /(?:^|\s)BW\s*(?:Oct\s*)?(\d[\d.,]*)/i),
  };
}

// A REW filter as a band, or a reason why it cannot be one.
function translateFilter(filter, base) {
  const q = Number.isFinite(filter.q) ? filter.q : Number.isFinite(filter.bw) ? octavesQ(filter.bw)
    : NaN;
  const hasQ = Number.isFinite(q);
  const gain = Number.isFinite(filter.gain) ? filter.gain : 0;
  const band = { ...base, enabled: true, freq_hz: filter.freq };
  const type = filter.type;
  if (type === "PK" || type === "PEQ") {
    if (!hasQ) return { reason: "PK without Q" };
    return { band: { ...band, kind: 0, boost_db: gain, q } };
  }
  if (["LS", "LSC", "LSQ", "HS", "HSC", "HSQ"].includes(type)) {
    let slope = 1;
    let note = null;
    if (Number.isFinite(filter.slope)) {
      if (filter.slope === 6) {
        slope = 0.5;
        note = `${type} 6dB approximated with slope 0.5`;
      } else {
        slope = filter.slope / 12;
      }
    } else if (type !== "LS" && type !== "HS" && hasQ) {
      slope = shelfSlope(q, gain);
    }
    return { band: { ...band, kind: type.startsWith("L") ? 1 : 2, boost_db: gain, q: slope }, note };
  }
  if (type === "HP") return { band: { ...band, kind: 8 } };
  if (type === "LP") return { band: { ...band, kind: 7 } };
  const withQ = { HPQ: 6, LPQ: 5, AP: 4 };
  if (type in withQ) return { band: { ...band, kind: withQ[type], q: hasQ ? q : EQ_REW_Q_DEFAULT } };
  return { reason: `type ${type} not supported` };
}

function rewBands(lines, current) {
  const notes = [];
  const usable = [];
  let found = 0;
  let previous = 0;
  let crossover = false;
  let crossoverCount = 0;
  const bands = structuredClone(current);
  lines.forEach((line, at) => {
    const preamp = EQ_PREAMP_LINE.exec(line);
    if (preamp) {
      notes.push(`Preamp ${preamp[1]} dB not applied, set Trim/Volume by hand`);
      return;
    }
    const match = EQ_FILTER_LINE.exec(line);
    if (!match) return;
    const number = match[1] === undefined ? null : Number(match[1]);
    if (number !== null && !crossover) {
      if (number <= previous) crossover = true;
      else previous = number;
    }
    const on = match[2].toUpperCase() === "ON";
    const filter = readRewFilter(match[3]);
    if (crossover) {
      if (on && filter.type && filter.type !== "NONE") crossoverCount += 1;
      return;
    }
    found += 1;
    if (!on || !filter.type || filter.type === "NONE") return;
    const label = `Filter ${number === null ? at + 1 : number}`;
    if (!Number.isFinite(filter.freq)) {
      notes.push(`${label}: no frequency, skipped`);
      return;
    }
    const base = bands[Math.min(usable.length + 1, 8)];
    const result = translateFilter(filter, base);
    if (result.reason) {
      notes.push(`${label}: ${result.reason}, skipped`);
      return;
    }
    if (result.note) notes.push(`${label}: ${result.note}`);
    usable.push(result.band);
  });
  if (!found) {
    return { error: "No filters found. Use REW “Export filter settings as text” or an " +
      "Equalizer APO file" };
  }
  if (crossoverCount) {
    notes.push(`REW crossover (${crossoverCount} ${crossoverCount === 1 ? "filter" : "filters"}) ` +
      "not loaded, set high-pass and low-pass under X-Over");
  }
  if (usable.length > 8) {
    return { error: `File has ${usable.length} usable filters, the amp has 8 (EQ 1–8). ` +
      "Set REW to at most 8 filters" };
  }
  for (let n = 1; n <= 8; n++) {
    const band = usable[n - 1];
    bands[n] = band ? fitBand(band, n, true, notes) : { ...bands[n], enabled: false };
  }
  if (!usable.length) notes.push("No active filters, EQ 1–8 will be switched off");
  return { bands, notes };
}

function parseEqText(text, current) {
  const bands = structuredClone(Array.isArray(current) ? current : current.bands);
  const lines = String(text).split(/\r?\n/);
  return exactBands(lines, bands) || rewBands(lines, bands);
}

function addEqFileControls(panel, view, names) {
  const label = () => (typeof names.label === "function" ? names.label() : names.label);
  const fileName = () => (typeof names.fileName === "function" ? names.fileName() : names.fileName);
  const my = { files: [], pending: null, busy: false, open: false };

  const button = (text, className, title) => {
    const node = presetNode("button", className, text);
    node.type = "button";
    node.title = title;
    node.dataset.label = text;
    node.dataset.title = title;
    return node;
  };
  const save = button("Save", "eq-file-save",
    "Save EQ 1–8 as .txt (REW / Equalizer APO format) in the EQ library");
  const load = button("Load …", "eq-file-load",
    "Load EQ 1–8 from the EQ library or a REW / Equalizer APO filter file");
  load.setAttribute("aria-expanded", "false");
  const anchor = panel.querySelector(".eq-reset") || panel.querySelector(".eq-state");
  anchor.after(save, load);

  const bar = presetNode("div", "eq-file-bar");
  bar.hidden = true;
  const list = presetNode("div", "preset-list eq-file-list");
  list.setAttribute("role", "listbox");
  list.setAttribute("aria-label", "EQ library");
  const side = presetNode("div", "eq-file-side");
  const actions = presetNode("div", "eq-file-actions");
  const choose = button("Choose file …", "eq-file-choose", "");
  const picker = presetNode("input");
  picker.type = "file";
  picker.accept = ".txt,text/plain";
  picker.hidden = true;
  const apply = button("Apply", "eq-file-apply", EQ_FILE_APPLY_TITLE);
  const cancel = button("Cancel", "eq-file-cancel", "");
  actions.append(choose, picker, apply, cancel);
  const message = presetNode("p", "eq-file-notes");
  const folder = presetNode("p", "preset-folder");
  side.append(actions, message, folder);
  bar.append(list, side);
  panel.querySelector(".eq-head").after(bar);

  const flashTimers = new Map();
  function flash(node, text, kind, title) {
    clearTimeout(flashTimers.get(node));
    node.classList.remove("flash-ok", "flash-warn", "flash-error");
    node.textContent = text;
    node.title = title;
    node.classList.add(`flash-${kind}`);
    flashTimers.set(node, setTimeout(() => {
      node.textContent = node.dataset.label;
      node.title = node.dataset.title;
      node.classList.remove(`flash-${kind}`);
    }, EQ_FILE_FLASH_MS));
  }

  function showMessage(text, kind = "") {
    message.textContent = text;
    message.className = kind ? `eq-file-notes ${kind}` : "eq-file-notes";
  }

  function renderList() {
    const items = my.files.map((file) =>
      presetFileItem(file, Boolean(my.pending && my.pending.name === file.name),
        () => loadLibraryFile(file.name)));
    if (!items.length) items.push(presetNode("div", "preset-empty", "No EQ files yet"));
    list.replaceChildren(...items);
  }

  function render() {
    const pass = view.mode === "pass";
    save.hidden = pass;
    load.hidden = pass;
    if (pass && my.open) close();
    const current = view.current;
    save.disabled = !current || my.busy;
    const bypassed = Boolean(current && current.bypass);
    apply.disabled = !my.pending || !current || !connected || my.busy || bypassed;
    apply.title = bypassed ? EQ_FILE_BYPASS_TITLE : EQ_FILE_APPLY_TITLE;
    load.classList.toggle("active", my.open);
    load.setAttribute("aria-expanded", String(my.open));
    bar.hidden = !my.open;
    if (my.open) renderList();
  }

  async function readList() {
    try {
      const listing = await invoke("list_eq_files");
      my.files = listing.files || [];
      folder.textContent = `Folder: ${listing.dir}`;
      folder.title = listing.dir;
      folder.classList.remove("error");
    } catch (error) {
      my.files = [];
      folder.textContent = String(error);
      folder.title = "";
      folder.classList.add("error");
    }
    render();
  }

  function dropPending() {
    my.pending = null;
    view.preview(null);
  }

  function close() {
    my.open = false;
    if (my.pending) dropPending();
    showMessage("");
    bar.hidden = true;
    load.classList.remove("active");
    load.setAttribute("aria-expanded", "false");
  }

  function takeText(name, text) {
    const current = view.current;
    if (!current) {
      dropPending();
      showMessage("No EQ state from the amp yet", "error");
      render();
      return;
    }
    const parsed = parseEqText(text, current);
    if (parsed.error) {
      dropPending();
      showMessage(`${name}: ${parsed.error}`, "error");
    } else {
      my.pending = { name, bands: parsed.bands, notes: parsed.notes };
      view.preview(parsed.bands);
      if (parsed.notes.length) showMessage(parsed.notes.join(" · "), "warn");
      else showMessage(`${name}: dashed curve shows the file, Apply sends EQ 1–8`);
    }
    render();
  }

  async function loadLibraryFile(name) {
    try {
      const file = await invoke("load_eq_file", { name });
      takeText(file.name, file.text);
    } catch (error) {
      dropPending();
      showMessage(String(error), "error");
      render();
    }
  }

  async function saveFile() {
    const current = view.current;
    if (!current || my.busy) return;
    my.busy = true;
    render();
    const { text, notes } = writeEqText(current, label());
    try {
      const saved = await invoke("save_eq_file", {
        name: `${fileName()} ${fileStamp(new Date())}`,
        text,
      });
      const shown = [`EQ saved as ${saved.name}.txt`, ...notes].join(" · ");
      setStatus(shown, notes.length ? "" : "ok");
      flash(save, "Saved ✓", notes.length ? "warn" : "ok", shown);
      if (my.open) {
        showMessage(shown, notes.length ? "warn" : "");
        readList();
      }
    } catch (error) {
      setStatus(String(error), "error");
      flash(save, "Not saved", "error", String(error));
    }
    my.busy = false;
    render();
  }

  async function applyFile() {
    const current = view.current;
    if (!my.pending || !current || !connected || my.busy || current.bypass) return;
    const pending = my.pending;
    my.busy = true;
    render();
    const sent = await view.apply(pending.bands);
    my.busy = false;
    close();
    render();
    if (sent) {
      const text = `EQ 1–8 loaded from ${pending.name}`;
      setStatus(text, "ok");
      flash(load, "Loaded ✓", "ok", text);
    } else {
      flash(load, "Not loaded", "error", "Sending to the amp failed, see the status line");
    }
  }

  save.addEventListener("click", saveFile);
  load.addEventListener("click", () => {
    if (my.open) {
      close();
      render();
      return;
    }
    my.open = true;
    showMessage("");
    render();
    readList();
  });
  choose.addEventListener("click", () => picker.click());
  picker.addEventListener("change", async () => {
    const file = picker.files && picker.files[0];
    picker.value = "";
    if (!file) return;
    const name = file.name.replace(/\.[^.]*$/, "");
    try {
      takeText(name, await file.text());
    } catch (error) {
      dropPending();
      showMessage(`${file.name}: ${String(error)}`, "error");
      render();
    }
  });
  apply.addEventListener("click", applyFile);
  cancel.addEventListener("click", () => {
    close();
    render();
  });

  return {
    render,
    close() {
      close();
      render();
    },
  };
}

return { writeEqText, fitBand, parseEqText, addEqFileControls };
})();
