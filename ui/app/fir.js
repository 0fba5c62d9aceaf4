// The FIR panel of an output: the FIR read from the amplifier, its bypass and reset, the FIR
// library and files, and the linear-phase design from EQ 1 to 8. Uses: eq, transport, base; once
// the page runs: eq-host, preset-stack, mute-all, amps.

// Face: the names other files read.
const {
  FIR_TAPS, FIR_RATE, FIR_LENGTH, FIR_CENTER, FIR_LATENCY_MS, FIR_GRID, FIR_KAISER_BETA,
  FIR_CHECK_MIN_HZ, FIR_EQ_BANDS, FIR_NAME_MAX, FIR_REMOVE_ARM_MS, FIR_NOT_FINITE, firCache,
  noteFir, firIsNeutral, firUsedTaps, firName, firBands, designFir, firResponseDb, firDeviation,
  renderFirButton, createFirPanel, firRules,
} = (() => {
const FIR_TAPS = 512;
const FIR_RATE = 48000;
const FIR_LENGTH = 511;
const FIR_CENTER = 255;
const FIR_LATENCY_MS = (FIR_CENTER / FIR_RATE) * 1000;
const FIR_GRID = 8192;
const FIR_KAISER_BETA = 3;
const FIR_CHECK_MIN_HZ = 200;
const FIR_EQ_BANDS = [1, 2, 3, 4, 5, 6, 7, 8];
const FIR_NAME_MAX = 32;
const FIR_REMOVE_ARM_MS = 3000;
const FIR_BYPASS_HOLD_MS = 2 * WRITE_HOLD_MS;
const FIR_REREAD_MS = 300;
const FIR_NOT_FINITE =
  "EQ 1–8 have no finite response at every frequency (a shelf with a Q outside 0.25–1.25?), no FIR was made or sent";

// Last FIR read per "ip:output": {name, taps}.
const firCache = new Map();

function noteFir(ip, data) {
  if (!data) return;
  firCache.set(`${ip}:${data.channel}`, { name: data.name, taps: data.taps });
  renderEq();
}

function firIsNeutral(fir) {
  if (!fir || !Array.isArray(fir.taps)) return true;
  return fir.taps.every((tap, i) => tap === (i === 0 ? 1 : 0));
}

function firUsedTaps(taps) {
  for (let i = taps.length - 1; i >= 0; i -= 1) if (taps[i] !== 0) return i + 1;
  return 0;
}

function firName(text) {
  return String(text).replace(/[^\x20-\x7e]/g, "_").slice(0, FIR_NAME_MAX);
}

// Enabled bands 1 to 8 of an output EQ as [{index, band}]; none while the EQ is bypassed.
function firBands(eq) {
  if (!eq || eq.bypass) return [];
  return FIR_EQ_BANDS.filter((i) => eq.bands[i]?.enabled).map((i) => ({ index: i, band: eq.bands[i] }));
}

function firTargetDb(bands, hz) {
  let level = 0;
  for (const { index, band } of bands) level += bandDb(index, band, hz);
  return level;
}

function firBessel0(x) {
  let sum = 1;
  let term = 1;
  for (let k = 1; k <= 49; k += 1) {
    term *= (x / (2 * k)) ** 2;
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

const firCosines = Float64Array.from({ length: FIR_GRID }, (_, i) =>
  Math.cos((2 * Math.PI * i) / FIR_GRID),
);

// Linear-phase FIR of the EQ bands by frequency sampling and a Kaiser window. Throws
// FIR_NOT_FINITE when the target is not finite somewhere: a zero magnitude there would
// give a filter that silences the output.
function designFir(bands) {
  const half = FIR_GRID / 2;
  const magnitude = new Float64Array(half + 1);
  for (let k = 0; k <= half; k += 1) {
    const level = firTargetDb(bands, Math.max(0.001, (k * FIR_RATE) / FIR_GRID));
    magnitude[k] = 10 ** (level / 20);
    if (!Number.isFinite(magnitude[k])) throw new Error(FIR_NOT_FINITE);
  }
  const taps = new Array(FIR_TAPS).fill(0);
  const norm = firBessel0(FIR_KAISER_BETA);
  for (let m = 0; m < FIR_LENGTH; m += 1) {
    const n = m - FIR_CENTER;
    const step = ((n % FIR_GRID) + FIR_GRID) % FIR_GRID;
    let sum = magnitude[0] + magnitude[half] * (n % 2 === 0 ? 1 : -1);
    let index = 0;
    for (let k = 1; k < half; k += 1) {
      index = (index + step) & (FIR_GRID - 1);
      sum += 2 * magnitude[k] * firCosines[index];
    }
    const r = (2 * m) / (FIR_LENGTH - 1) - 1;
    const window = firBessel0(FIR_KAISER_BETA * Math.sqrt(Math.max(0, 1 - r * r))) / norm;
    taps[m] = (sum / FIR_GRID) * window;
  }
  return taps;
}

// Level of a FIR at hz; cos and sin of ω·m come from turning by ω tap by tap.
function firResponseDb(taps, hz) {
  const omega = (2 * Math.PI * hz) / FIR_RATE;
  const stepCos = Math.cos(omega);
  const stepSin = Math.sin(omega);
  let cos = 1;
  let sin = 0;
  let re = 0;
  let im = 0;
  for (let m = 0; m < taps.length; m += 1) {
    re += taps[m] * cos;
    im -= taps[m] * sin;
    const next = cos * stepCos - sin * stepSin;
    sin = sin * stepCos + cos * stepSin;
    cos = next;
  }
  return 10 * Math.log10(re * re + im * im);
}

// Largest level difference between FIR and target from 200 Hz to 20 kHz.
function firDeviation(taps, bands) {
  let worst = 0;
  for (let i = 0; i <= 120; i += 1) {
    const hz = FIR_CHECK_MIN_HZ * 100 ** (i / 120);
    worst = Math.max(worst, Math.abs(firResponseDb(taps, hz) - firTargetDb(bands, hz)));
  }
  return worst;
}

// ---- State rules ------------------------------------------------------------------------
// What the FIR panel shows and which of its buttons act, as pure functions of the FIR, the
// design bands and the panel's state: no DOM, clock or sending. createFirPanel applies them.
const firRules = {
  // The header's state: no device state, bypassed, on, or unknown (bypass null).
  stateText(state, bypass) {
    if (!state) return "No dump";
    return bypass === true ? "Bypassed" : bypass === false ? "On" : "";
  },

  // The value list as [term, text]. fir: the cached FIR or undefined while none is read;
  // design: {deviation, error} of the bands' design, only with bands.
  values(fir, bands, design, pending) {
    const neutral = firIsNeutral(fir);
    const n = bands.length;
    const rows = [
      ["Name", fir ? fir.name || "–" : "reading …"],
      ["Taps", !fir ? "–" : neutral ? "none (passes unfiltered)" : `${firUsedTaps(fir.taps)} of ${FIR_TAPS}, 48 kHz`],
      ["Latency", fir && !neutral ? `${FIR_LATENCY_MS.toFixed(2)} ms (linear phase)` : "–"],
      ["EQ 1–8", n ? `${n} ${n === 1 ? "band" : "bands"} on` : "off"],
    ];
    if (n) {
      const { error, deviation } = design;
      const text =
        error !== null ? "–" : `within ±${deviation < 0.05 ? "0.0" : deviation.toFixed(1)} dB above 200 Hz`;
      rows.push(["From EQ", text]);
    }
    if (pending) rows.push(["File", pending.name]);
    return rows;
  },

  // Which buttons act and what they read. letter: the chosen output's letter, null for none;
  // bypass: the FIR bypass shown (null: unknown).
  buttons({ connected, letter, busy, bands, bypass, fir, pending, removeArmed }) {
    const usable = connected && letter !== null && !busy;
    const neutral = firIsNeutral(fir);
    return {
      fromEq: {
        acts: usable && bands.length > 0,
        title: bands.length
          ? "Compute a linear-phase FIR from EQ 1–8, send it, switch it on and bypass EQ 1–8. High-pass and low-pass stay in the X-Over"
          : "EQ 1–8 are off, nothing to convert",
      },
      bypass: {
        acts: usable && bypass !== null,
        pressed: bypass === true,
        title: bypass === true ? "The FIR is bypassed, click to switch it on" : "Bypass the FIR",
      },
      remove: { acts: usable && !neutral, text: removeArmed ? "Remove?" : "Remove" },
      save: { acts: !neutral },
      send: { acts: usable && !!pending, text: letter === null ? "Send" : `Send to ${letter}` },
    };
  },

  // Names: of a design from EQ, of a saved FIR (its own unless empty or the default "---"),
  // and of a FIR read from a file (the file name less its last extension).
  designName(letter, stamp) {
    return firName(`EQ ${letter} ${stamp}`);
  },
  saveName(fir, letter, stamp) {
    return fir.name && fir.name !== "---" ? fir.name : `FIR ${letter} ${stamp}`;
  },
  fileLabel(fileName) {
    return fileName.replace(/\.[^.]*$/, "");
  },

  sentText(name, bypassed) {
    return bypassed ? `${name} sent. The FIR is bypassed, switch Bypass off to hear it.` : `${name} sent.`;
  },
};

// FIR state on an output strip's FIR button.
function renderFirButton(strip, channel) {
  if (!strip || !strip.fir) return;
  const known = channel && typeof channel.fir_bypass === "boolean";
  strip.fir.classList.toggle("on", !!known && !channel.fir_bypass);
  if (strip.firState) strip.firState.textContent = known ? (channel.fir_bypass ? "Bypass" : "On") : "–";
  strip.fir.title = known ? `FIR ${channel.fir_bypass ? "bypassed" : "on"}` : "FIR";
}

// The FIR panel on a cloned fir-panel-template; channel() gives the chosen output or null.
function createFirPanel(panel, channel, outputName) {
  const q = (selector) => panel.querySelector(selector);
  const stateText = q(".fir-panel-state");
  const values = q(".fir-values");
  const fromEqButton = q(".fir-from-eq");
  const bypassButton = q(".fir-bypass");
  const removeButton = q(".fir-remove");
  const saveButton = q(".fir-export");
  const resultLine = q(".fir-result");
  const list = q(".fir-list");
  const chooseButton = q(".fir-choose");
  const fileInput = q(".fir-file");
  const sendButton = q(".fir-send");
  const folderLine = q(".fir-folder");
  const targetPath = q(".fir-target");
  const firPath = q(".fir-line");

  buildEqGrid(q(".eq-grid"), q(".fir-plot"));

  const st = {
    busy: false,
    files: [],
    pending: null,
    removeArmed: false,
    removeTimer: null,
    bypassHold: null,
    drawn: { taps: undefined, pending: undefined, bands: undefined },
    design: { key: null, taps: null, deviation: null, error: null },
  };

  const letter = (ch) => outputName(ch).replace("Output ", "");
  const result = (text) => {
    resultLine.textContent = text;
  };
  const channelState = (ch) => (ch === null ? null : lastState?.channels?.[ch] ?? null);
  const cached = (ch) => (ch === null ? undefined : firCache.get(`${activeIp}:${ch}`));
  const bandsOf = (ch) => firBands(channelState(ch)?.eq_out);

  function bypassState(ch) {
    const held = st.bypassHold;
    if (held && held.ip === activeIp && held.channel === ch && editHold.held(held, "until")) return held.value;
    const value = channelState(ch)?.fir_bypass;
    return typeof value === "boolean" ? value : null;
  }

  function holdBypass(ch, value) {
    st.bypassHold = editHold.hold({ ip: activeIp, channel: ch, value }, "until", FIR_BYPASS_HOLD_MS);
  }

  // The design of the current bands, made again only when they change.
  function design(bands) {
    const key = JSON.stringify(bands);
    if (st.design.key !== key) {
      st.design = { key, taps: null, deviation: null, error: null };
      try {
        st.design.taps = designFir(bands);
        st.design.deviation = firDeviation(st.design.taps, bands);
      } catch (error) {
        st.design.error = errorText(error);
      }
    }
    return st.design;
  }

  function addValue(term, text) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = text;
    values.append(dt, dd);
  }

  function drawValues(fir, bands) {
    values.replaceChildren();
    const rows = firRules.values(fir, bands, bands.length ? design(bands) : null, st.pending);
    for (const [term, text] of rows) addValue(term, text);
  }

  function drawCurves(fir, bands) {
    const taps = st.pending ? st.pending.taps : fir ? fir.taps : null;
    const bandsKey = JSON.stringify(bands);
    const drawn = st.drawn;
    if (drawn.taps === taps && drawn.pending === !!st.pending && drawn.bands === bandsKey) return;
    st.drawn = { taps, pending: !!st.pending, bands: bandsKey };
    targetPath.setAttribute("d", bands.length ? curvePath((hz) => firTargetDb(bands, hz)) : "");
    firPath.setAttribute("d", taps ? curvePath((hz) => firResponseDb(taps, hz)) : "");
    firPath.classList.toggle("pending", !!st.pending);
  }

  function drawList() {
    if (!st.files.length) {
      const empty = document.createElement("li");
      empty.className = "preset-empty";
      empty.textContent = "No FIR files yet";
      list.replaceChildren(empty);
      return;
    }
    list.replaceChildren(
      ...st.files.map((file) => {
        const item = document.createElement("li");
        item.className = "preset-item";
        item.setAttribute("role", "option");
        item.setAttribute("aria-selected", String(st.pending?.file === file.name));
        const name = document.createElement("span");
        name.className = "preset-name";
        name.textContent = file.name;
        item.append(name);
        item.addEventListener("click", () => choose(file.name));
        return item;
      }),
    );
  }

  function render() {
    const ch = channel();
    const state = channelState(ch);
    const fir = cached(ch);
    const bands = bandsOf(ch);
    const bypass = state ? bypassState(ch) : null;
    stateText.textContent = firRules.stateText(state, bypass);
    stateText.classList.toggle("on", bypass === false);
    panel.classList.toggle("bypass", bypass === true);
    drawValues(fir, bands);

    const shown = firRules.buttons({
      connected,
      letter: ch === null ? null : letter(ch),
      busy: st.busy,
      bands,
      bypass,
      fir,
      pending: st.pending,
      removeArmed: st.removeArmed,
    });
    fromEqButton.disabled = !shown.fromEq.acts;
    fromEqButton.title = shown.fromEq.title;
    bypassButton.textContent = "Bypass";
    bypassButton.disabled = !shown.bypass.acts;
    bypassButton.classList.toggle("active", shown.bypass.pressed);
    bypassButton.setAttribute("aria-pressed", String(shown.bypass.pressed));
    bypassButton.title = shown.bypass.title;
    removeButton.disabled = !shown.remove.acts;
    removeButton.textContent = shown.remove.text;
    removeButton.classList.toggle("armed", st.removeArmed);
    removeButton.title = "Reset the FIR of this output to a plain pass-through. Click twice to confirm";
    saveButton.disabled = !shown.save.acts;
    sendButton.disabled = !shown.send.acts;
    sendButton.textContent = shown.send.text;
    drawCurves(fir, bands);
  }

  async function loadList() {
    try {
      const listing = await invoke("list_fir_files");
      st.files = Array.isArray(listing?.files) ? listing.files : [];
      folderLine.textContent = listing?.dir ?? "";
    } catch (error) {
      st.files = [];
      folderLine.textContent = errorText(error);
    }
    drawList();
  }

  function readBack(ch) {
    invoke("read_output_fir", { channel: ch }).catch((error) => result(errorText(error)));
  }

  // Runs one job of the panel with busy set; errors go to the result line.
  async function job(work) {
    st.busy = true;
    render();
    try {
      await work();
    } catch (error) {
      result(errorText(error));
    } finally {
      st.busy = false;
      renderEq();
    }
  }

  function fromEq() {
    const ch = channel();
    const bands = bandsOf(ch);
    if (ch === null || st.busy || !connected || !bands.length) return;
    const ip = activeIp;
    const name = firRules.designName(letter(ch), fileStamp(new Date()));
    return job(async () => {
      result("Computing …");
      const taps = designFir(bands);
      result("Sending FIR …");
      await invoke("set_output_fir", { channel: ch, name, taps });
      firCache.set(`${ip}:${ch}`, { name, taps });
      storeEqBypass(`${ip}:eq_out${ch}`, bands.map((b) => b.index));
      for (const { index, band } of bands) {
        await invoke("set_output_eq", {
          channel: ch,
          band: index,
          change: { field: "kind", kind: band.kind, enabled: false },
        });
        band.enabled = false;
      }
      holdBypass(ch, false);
      await invoke("set_fir_bypass", { channel: ch, flag: false });
      let saved;
      try {
        const file = await invoke("save_fir_file", { name, taps });
        saved = ` Saved as ${file.name}.txt.`;
      } catch (error) {
        saved = ` Not saved: ${errorText(error)}`;
      }
      result(`FIR sent and on, EQ 1–8 bypassed.${saved}`);
      loadList();
      readBack(ch);
    });
  }

  async function toggleBypass() {
    const ch = channel();
    const bypass = bypassState(ch);
    if (!connected || ch === null || st.busy || bypass === null) return;
    holdBypass(ch, !bypass);
    render();
    try {
      await invoke("set_fir_bypass", { channel: ch, flag: !bypass });
    } catch (error) {
      result(errorText(error));
    }
  }

  function disarmRemove() {
    clearTimeout(st.removeTimer);
    st.removeTimer = null;
    st.removeArmed = false;
  }

  function remove() {
    const ch = channel();
    if (ch === null || st.busy || !connected) return;
    if (!st.removeArmed) {
      st.removeArmed = true;
      st.removeTimer = setTimeout(() => {
        disarmRemove();
        render();
      }, FIR_REMOVE_ARM_MS);
      render();
      return;
    }
    disarmRemove();
    const ip = activeIp;
    return job(async () => {
      await invoke("reset_output_fir", { channel: ch });
      firCache.delete(`${ip}:${ch}`);
      result("FIR removed, the output passes unfiltered.");
      setTimeout(() => readBack(ch), FIR_REREAD_MS);
    });
  }

  async function save() {
    const ch = channel();
    const fir = cached(ch);
    if (firIsNeutral(fir)) return;
    const name = firRules.saveName(fir, letter(ch), fileStamp(new Date()));
    try {
      const file = await invoke("save_fir_file", { name, taps: fir.taps });
      result(`Saved as ${file.name}.txt.`);
      loadList();
    } catch (error) {
      result(errorText(error));
    }
  }

  async function choose(name) {
    try {
      const file = await invoke("load_fir_file", { name });
      st.pending = { name, file: name, taps: file.taps };
      result("");
    } catch (error) {
      result(errorText(error));
    }
    drawList();
    render();
  }

  async function chooseFile() {
    const file = fileInput.files[0];
    fileInput.value = "";
    if (!file) return;
    try {
      const parsed = await invoke("parse_fir_text", { text: await file.text() });
      st.pending = { name: firRules.fileLabel(file.name), file: null, taps: parsed.taps };
      result("");
    } catch (error) {
      result(`${file.name}: ${errorText(error)}`);
    }
    drawList();
    render();
  }

  function sendPending() {
    const ch = channel();
    const pending = st.pending;
    if (!connected || ch === null || !pending || st.busy) return;
    const ip = activeIp;
    return job(async () => {
      result("Sending FIR …");
      const name = firName(pending.name);
      await invoke("set_output_fir", { channel: ch, name, taps: pending.taps });
      firCache.set(`${ip}:${ch}`, { name, taps: pending.taps });
      result(firRules.sentText(pending.name, bypassState(ch) === true));
      st.pending = null;
      drawList();
      readBack(ch);
    });
  }

  fromEqButton.addEventListener("click", fromEq);
  bypassButton.addEventListener("click", toggleBypass);
  removeButton.addEventListener("click", remove);
  saveButton.addEventListener("click", save);
  chooseButton.addEventListener("click", () => fileInput.click());
  fileInput.addEventListener("change", chooseFile);
  sendButton.addEventListener("click", sendPending);
  drawList();

  return {
    render,
    open() {
      const ch = channel();
      st.pending = null;
      result("");
      drawList();
      loadList();
      if (ch !== null) readBack(ch);
      render();
    },
  };
}
return {
  FIR_TAPS, FIR_RATE, FIR_LENGTH, FIR_CENTER, FIR_LATENCY_MS, FIR_GRID, FIR_KAISER_BETA,
  FIR_CHECK_MIN_HZ, FIR_EQ_BANDS, FIR_NAME_MAX, FIR_REMOVE_ARM_MS, FIR_NOT_FINITE, firCache,
  noteFir, firIsNeutral, firUsedTaps, firName, firBands, designFir, firResponseDb, firDeviation,
  renderFirButton, createFirPanel, firRules,
};
})();
