// The EQ panel (ten bands, response curves, markers, soft bypass, reset, zoom) and what the
// frequency and knob panels share: bandDb, the graph geometry and curve path, potDial/bindPot.
// Loaded first. Uses, once the page runs: base, controls, links, header, mute-all.

// Face: the names other files read.
const {
  EQ_PASS_TYPES, EQ_BAND_TYPES, EQ_TYPES_WITH_GAIN, EQ_TYPES_WITH_Q, EQ_MIN_HZ, EQ_MAX_HZ,
  EQ_GAIN_MAX_DB, EQ_Q_MIN, EQ_Q_MAX, EQ_SHELF_Q, EQ_PLOT_WIDTH, EQ_PLOT_HEIGHT, EQ_GRID_HZ,
  EQ_LABEL_HZ, EQ_GRID_DB, EQ_WHEEL_SENSITIVITY, EQ_GRAPH_HEIGHT_PX, EQ_PLOT_MARGIN_PX,
  BYPASS_STALE_MS, RESET_ARM_MS, RESET_FREQS_HZ, bandDb, eqTypeName, eqX, eqHz, eqY, eqDbAtY,
  eqClampY, curvePath, eqHzText, eqFreqText, eqGainText, eqQText, svgNode, logPosition, logValue,
  eqPotScale, eqWheelScale, buildEqGrid, potDial, bindPot, createEqPanel, eqRules,
} = (() => {
const EQ_PASS_TYPES = [
  { label: "BW-12", family: "bw", order: 2 },
  { label: "BE-12", family: "be", order: 2 },
  { label: "LR-12", family: "lr", order: 2 },
  { label: "BW-18", family: "bw", order: 3 },
  { label: "BW-24", family: "bw", order: 4 },
  { label: "BE-24", family: "be", order: 4 },
  { label: "LR-24", family: "lr", order: 4 },
  { label: "BW-36", family: "bw", order: 6 },
  { label: "BW-48", family: "bw", order: 8 },
  { label: "BE-48", family: "be", order: 8 },
  { label: "LR-48", family: "lr", order: 8 },
];
const EQ_BAND_TYPES = [
  "Peaking",
  "Low-Shelf",
  "High-Shelf",
  "Allpass 1.",
  "Allpass 2.",
  "General-Low",
  "General-High",
  "BW-Low",
  "BW-High",
  "Bessel-Low",
  "Bessel-High",
];
const EQ_TYPES_WITH_GAIN = new Set([0, 1, 2]);
const EQ_TYPES_WITH_Q = new Set([0, 1, 2, 4, 5, 6]);
const EQ_SHELF_KINDS = new Set([1, 2]);

const EQ_MIN_HZ = 20;
const EQ_MAX_HZ = 20000;
const EQ_GAIN_MAX_DB = 24;
const EQ_Q_MIN = 0.1;
const EQ_Q_MAX = 20;
const EQ_SHELF_Q = [0.25, 1.25];
const EQ_PLOT_WIDTH = 1000;
const EQ_PLOT_HEIGHT = 400;
const EQ_CURVE_POINTS = 400;
const EQ_GRID_HZ = [
  20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 2000, 3000,
  4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000,
];
const EQ_LABEL_HZ = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
const EQ_GRID_DB = [24, 18, 12, 6, 0, -6, -12, -18, -24];
const EQ_WHEEL_SENSITIVITY = 0.4;
const EQ_GAIN_WHEEL_SENSITIVITY = 0.25;
const EQ_GRAPH_HEIGHT_PX = 200;
const EQ_PLOT_MARGIN_PX = 24;
const BYPASS_STALE_MS = 5000;
const RESET_ARM_MS = 3000;
const RESET_FREQS_HZ = [60, 130, 300, 660, 1500, 3200, 7200, 16000];
const EQ_BYPASS_BANDS = [1, 2, 3, 4, 5, 6, 7, 8];
const SVG_NS = "http://www.w3.org/2000/svg";

// Squared magnitude of each pass prototype's denominator at the normalised frequency w.
const PASS_DENOMINATORS = {
  bw2: (w) => (1 - w * w) ** 2 + (1.414 * w) ** 2,
  bw3: (w) => (1 - 2 * w * w) ** 2 + (2 * w - w ** 3) ** 2,
  bw4: (w) => (w ** 4 - 3.414 * w * w + 1) ** 2 + (2.613 * w - 2.613 * w ** 3) ** 2,
  bw6: (w) =>
    (-(w ** 6) + 7.46 * w ** 4 - 7.46 * w * w + 1) ** 2 +
    (3.86 * w ** 5 - 9.14 * w ** 3 + 3.86 * w) ** 2,
  bw8: (w) =>
    (w ** 8 - 13.14 * w ** 6 + 25.69 * w ** 4 - 13.14 * w * w + 1) ** 2 +
    (-5.126 * w ** 7 + 21.85 * w ** 5 - 21.85 * w ** 3 + 5.126 * w) ** 2,
  be2: (w) => (1 - w * w) ** 2 + (1.732 * w) ** 2,
  be4: (w) => (w ** 4 - 4.392 * w * w + 1) ** 2 + (-3.124 * w ** 3 + 3.201 * w) ** 2,
  be8: (w) =>
    (w ** 8 - 16.7 * w ** 6 + 36.51 * w ** 4 - 17.61 * w * w + 1) ** 2 +
    (-5.861 * w ** 7 + 29.9 * w ** 5 - 30.9 * w ** 3 + 6.143 * w) ** 2,
};

function passDb(kind, w) {
  const type = EQ_PASS_TYPES[kind] || EQ_PASS_TYPES[0];
  if (type.family === "lr") {
    if (type.order === 2) return -20 * Math.log10(1 + w * w);
    return -20 * Math.log10(PASS_DENOMINATORS[`bw${type.order / 2}`](w));
  }
  return -10 * Math.log10(PASS_DENOMINATORS[`${type.family}${type.order}`](w));
}

function parametricDb(band, o) {
  const a = 10 ** (band.boost_db / 40);
  const q = band.q;
  const o2 = o * o;
  const slope = () => 1 / Math.sqrt((a + 1 / a) * (1 / q - 1) + 2);
  switch (band.kind) {
    case 0:
      return (
        10 *
        Math.log10(((1 - o2) ** 2 + ((a * o) / q) ** 2) / ((1 - o2) ** 2 + (o / (a * q)) ** 2))
      );
    case 1: {
      const k = (o / slope()) ** 2;
      return 10 * Math.log10(((a - o2) ** 2 + a * k) / ((1 / a - o2) ** 2 + k / a));
    }
    case 2: {
      const k = (o / slope()) ** 2;
      return 10 * Math.log10(((1 - a * o2) ** 2 + a * k) / ((1 - o2 / a) ** 2 + k / a));
    }
    case 5:
      return -10 * Math.log10((1 - o2) ** 2 + o2 / (q * q));
    case 6:
      return -10 * Math.log10((1 - 1 / o2) ** 2 + 1 / (o2 * q * q));
    case 7:
      return -10 * Math.log10(1 + o2 * o2);
    case 8:
      return -10 * Math.log10(1 + 1 / (o2 * o2));
    case 9:
      return -10 * Math.log10(o2 * o2 + o2 + 1);
    case 10:
      return -10 * Math.log10(1 / (o2 * o2) + 1 / o2 + 1);
    default:
      return 0;
  }
}

// Response of one band in dB at hz; the amplifier filters on its own, this shows the meaning.
function bandDb(index, band, hz) {
  const o = hz / band.freq_hz;
  if (index === 0) return passDb(band.kind, 1 / o);
  if (index === 9) return passDb(band.kind, o);
  return parametricDb(band, o);
}

function eqTypeName(index, kind) {
  const label = isPassBand(index) ? EQ_PASS_TYPES[kind]?.label : EQ_BAND_TYPES[kind];
  return label ?? `Type ${kind}`;
}

function isPassBand(index) {
  return index === 0 || index === 9;
}

function eqX(hz) {
  return (Math.log10(hz / EQ_MIN_HZ) / 3) * EQ_PLOT_WIDTH;
}
function eqHz(x) {
  return EQ_MIN_HZ * 10 ** ((3 * x) / EQ_PLOT_WIDTH);
}
function eqY(db) {
  return ((EQ_GAIN_MAX_DB - db) / (2 * EQ_GAIN_MAX_DB)) * EQ_PLOT_HEIGHT;
}
function eqDbAtY(y) {
  return EQ_GAIN_MAX_DB - (2 * EQ_GAIN_MAX_DB * y) / EQ_PLOT_HEIGHT;
}
function eqClampY(y) {
  if (!Number.isFinite(y)) return EQ_PLOT_HEIGHT + 2;
  return Math.min(EQ_PLOT_HEIGHT + 2, Math.max(-2, y));
}

// The 401 frequencies at which every curve is sampled.
const EQ_CURVE_HZ = Array.from({ length: EQ_CURVE_POINTS + 1 }, (_, i) =>
  eqHz((i / EQ_CURVE_POINTS) * EQ_PLOT_WIDTH),
);

function curvePathOfLevels(levels) {
  const points = levels.map(
    (db, i) =>
      `${((i / EQ_CURVE_POINTS) * EQ_PLOT_WIDTH).toFixed(1)},${eqClampY(eqY(db)).toFixed(1)}`,
  );
  return `M${points.join("L")}`;
}

// Path text of a level curve over the graph: level (dB) as a function of frequency (Hz).
function curvePath(levelAt) {
  return curvePathOfLevels(EQ_CURVE_HZ.map(levelAt));
}

// Axis label: 20, 500, 1k, 20k.
function eqHzText(hz) {
  return hz >= 1000 ? `${hz / 1000}k` : String(hz);
}

// Value text of a frequency: 63 Hz, 63.5 Hz, 1.50 kHz.
function eqFreqText(hz) {
  if (hz < 1000) return `${Math.round(hz * 10) / 10} Hz`;
  return `${(hz / 1000).toFixed(2)} kHz`;
}

function eqGainText(db) {
  return `${fixedDecimals(db, 1)} dB`;
}

function eqQText(q) {
  return q.toFixed(2);
}

function svgNode(name, attributes = {}) {
  const node = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  return node;
}

function logPosition(value, low, high) {
  return (2 * Math.log10(value / low)) / Math.log10(high / low) - 1;
}
function logValue(position, low, high) {
  return low * (high / low) ** ((position + 1) / 2);
}

// Knob speed laws in position space: drag, and the wheel of Q and the gate threshold.
function eqPotScale(speed) {
  return speedGain(speed, 0.1, 1.25);
}
function eqWheelScale(speed) {
  return speedGain(speed, 0.025, 1.25);
}
function eqFreqWheelScale(speed) {
  return speedGain(speed, 0.00625, 1.25);
}
function eqGainWheelGain(speed) {
  return speedGain(speed, 0.003125, 0.375);
}

// Grid lines and axis labels of a frequency graph; shared with the FIR panel.
function buildEqGrid(grid, plot) {
  for (const hz of EQ_GRID_HZ) {
    const x = eqX(hz);
    const major = EQ_LABEL_HZ.includes(hz);
    grid.append(svgNode("line", { x1: x, x2: x, y1: 0, y2: EQ_PLOT_HEIGHT, class: major ? "major" : "" }));
    if (!major) continue;
    const label = document.createElement("span");
    label.className = "eq-axis eq-axis-x";
    label.textContent = eqHzText(hz);
    label.style.setProperty("left", `${(x / EQ_PLOT_WIDTH) * 100}%`);
    plot.append(label);
  }
  for (const db of EQ_GRID_DB) {
    const y = eqY(db);
    grid.append(svgNode("line", { x1: 0, x2: EQ_PLOT_WIDTH, y1: y, y2: y, class: db === 0 ? "zero" : "" }));
    const label = document.createElement("span");
    label.className = "eq-axis eq-axis-y";
    label.textContent = db > 0 ? `+${db}` : String(db);
    label.style.setProperty("top", `${(y / EQ_PLOT_HEIGHT) * 100}%`);
    plot.append(label);
  }
}

// A knob of the given name, not yet bound to a value.
function potDial(name) {
  const dial = document.createElement("div");
  dial.className = "pot-dial";
  const pot = document.createElement("div");
  pot.className = "pot disabled";
  pot.setAttribute("role", "slider");
  pot.setAttribute("aria-label", name);
  pot.tabIndex = 0;
  const mark = document.createElement("div");
  mark.className = "pot-mark";
  pot.append(mark);
  const caption = document.createElement("div");
  caption.className = "pot-name";
  const value = document.createElement("span");
  value.className = "pot-value";
  value.textContent = "–";
  caption.append(value, document.createElement("br"), name);
  dial.append(pot, caption);
  return dial;
}

// Makes a potDial a value control. law: {toPosition, fromPosition}; text: value → text.
// options: those of createControl (send, min/max or limits, stepFor, ...), and optionally
// `editing` (true while a typed entry replaces the value text) and `render` (called after).
function bindPot(dial, law, text, options) {
  const pot = dial.querySelector(".pot");
  const mark = dial.querySelector(".pot-mark");
  const value = dial.querySelector(".pot-value");
  const acts = () => !options.active || options.active();
  return createControl({
    pixelsPerUnit: POT_PIXELS_PER_HALF,
    popup: text,
    ...options,
    element: pot,
    toPosition: law.toPosition,
    fromPosition: law.fromPosition,
    render: (v, usable) => {
      const known = v !== null && v !== undefined;
      const active = acts();
      pot.classList.toggle("disabled", !usable);
      dial.classList.toggle("unused", !active);
      if (!options.editing || !options.editing()) {
        value.textContent = known && active ? text(v) : "–";
      }
      if (known) pot.setAttribute("aria-valuenow", String(v));
      else pot.removeAttribute("aria-valuenow");
      const position = known ? Math.min(1, Math.max(-1, law.toPosition(v))) : 0;
      mark.style.setProperty("transform", `rotate(${position * POT_ANGLE_DEG}deg)`);
      if (options.render) options.render(v, usable);
    },
  });
}


// ---- State rules ------------------------------------------------------------------------
// What the EQ's actions do, as pure functions of the band values: no DOM, clock or sending.
// A rule gives the values an action sets and the EqChange records it sends; the panel below
// applies them to its draft, draws and sends.
const eqRules = {
  // Whether the view ("all", "pass" or "bands") shows band i.
  shows(mode, i) {
    if (mode === "all") return true;
    if (mode === "pass") return isPassBand(i);
    return !isPassBand(i);
  },

  // Whether the Gain and the Q knob act for the band's type (bands 0 and 9 have neither).
  hasGain(i, band) {
    return !!band && !isPassBand(i) && EQ_TYPES_WITH_GAIN.has(band.kind);
  },
  hasQ(i, band) {
    return !!band && !isPassBand(i) && EQ_TYPES_WITH_Q.has(band.kind);
  },
  qLimits(band) {
    return band && EQ_SHELF_KINDS.has(band.kind) ? EQ_SHELF_Q : [EQ_Q_MIN, EQ_Q_MAX];
  },

  // On/off: the flag flips and goes out with the band's kind.
  toggle(band) {
    const enabled = !band.enabled;
    return { enabled, record: { field: "kind", kind: band.kind, enabled } };
  },

  // A type change sends the kind; a band of 1 to 8 that becomes a shelf also gets its Q
  // clamped into the shelf range, sent after the kind (q is null when it stays).
  typeChange(i, band, kind) {
    const record = { field: "kind", kind, enabled: band.enabled };
    if (isPassBand(i) || !EQ_SHELF_KINDS.has(kind)) return { kind, record, q: null };
    const q = Math.min(EQ_SHELF_Q[1], Math.max(EQ_SHELF_Q[0], band.q));
    return { kind, record, q: q === band.q ? null : q };
  },

  // A pointer position in the plot's units (0 … 1000, 0 … 400), held inside the plot; rect is
  // the graph's client rectangle.
  plotPoint(rect, clientX, clientY) {
    const x = Math.min(rect.width, Math.max(0, clientX - rect.left));
    const y = Math.min(rect.height, Math.max(0, clientY - rect.top));
    return {
      x: rect.width ? (x / rect.width) * EQ_PLOT_WIDTH : 0,
      y: rect.height ? (y / rect.height) * EQ_PLOT_HEIGHT : 0,
    };
  },

  // A marker dragged to a plot point: its frequency, and its gain where the type has one (else
  // null); both go through the band's knobs.
  drag(i, band, point) {
    return { hz: eqHz(point.x), db: eqRules.hasGain(i, band) ? eqDbAtY(point.y) : null };
  },

  // The drag popup: the frequency and, where the type has a gain, the gain.
  dragText(i, band, hz, db) {
    const gain = eqRules.hasGain(i, band) && db !== null ? `  ${eqGainText(db)}` : "";
    return `${eqFreqText(hz)}${gain}`;
  },

  // Q under a pinch: wider fingers, smaller Q.
  pinchQ(startQ, startDistance, distance) {
    return (startQ * Math.max(1, startDistance)) / Math.max(1, distance);
  },

  // A touch release: a short, still press is a tap, and a tap soon after a tap a double tap,
  // which sets the gain to 0 dB. lastTap is the time of the tap a next one would follow (0: none).
  tap(press, time, lastTap) {
    const tap = press.moved < TAP_SLOP_PX && time - press.startTime < TAP_MAX_MS;
    if (tap && lastTap && time - lastTap < DOUBLE_TAP_MS) return { double: true, lastTap: 0 };
    return { double: false, lastTap: tap ? time : 0 };
  },

  // The remembered soft-bypass bands as stored, kept to 1 … 8, or null.
  remembered(list) {
    if (!Array.isArray(list)) return null;
    const bands = list.filter((n) => EQ_BYPASS_BANDS.includes(n));
    return bands.length ? bands : null;
  },

  enabledBands(eq) {
    return eq ? EQ_BYPASS_BANDS.filter((i) => eq.bands[i].enabled) : [];
  },

  // Soft bypass: bands are remembered and none of EQ 1 to 8 is on. Remembered bands beside a
  // band that is on are stale: `since` keeps when that was first seen for the key, and once it
  // has lasted BYPASS_STALE_MS outside an edit hold the memory is to be forgotten.
  // seen: {key, since, time, held} → {soft, since, forget}.
  softBypass(eq, remembered, { key, since, time, held }) {
    if (!remembered) return { soft: false, since: null, forget: false };
    if (eqRules.enabledBands(eq).length === 0) return { soft: true, since: null, forget: false };
    if (!since || since.key !== key) return { soft: false, since: { key, time }, forget: false };
    if (time - since.time >= BYPASS_STALE_MS && !held) return { soft: false, since: null, forget: true };
    return { soft: false, since, forget: false };
  },

  // Bypass clicked: with the amp's own bypass on only that goes off; under a soft bypass the
  // remembered bands come on again and the memory goes; else the bands that are on are
  // remembered and switched off. null when nothing is to be done. sends: [band, record] pairs.
  bypassClick(eq, remembered) {
    if (eq.bypass) return { ampOff: true, sends: [[0, { field: "bypass", bypass: false }]] };
    const switched = (list, enabled) =>
      list.map((i) => [i, { field: "kind", kind: eq.bands[i].kind, enabled }]);
    const on = eqRules.enabledBands(eq);
    if (remembered && on.length === 0) return { ampOff: false, store: null, sends: switched(remembered, true) };
    if (!on.length) return null;
    return { ampOff: false, store: on, sends: switched(on, false) };
  },

  // The Bypass button: pressed while either bypass is on; acts with a draft when there is
  // something to switch.
  bypassButton(eq, soft) {
    const amp = !!eq?.bypass;
    return {
      on: amp || soft,
      acts: !!eq && (amp || soft || eqRules.enabledBands(eq).length > 0),
      title: amp
        ? "The amp bypasses the whole EQ block including high-pass and low-pass, click to switch that off"
        : soft
          ? "EQ 1–8 are bypassed, click to switch the same bands on again"
          : "Bypass EQ 1–8, high-pass and low-pass stay active",
    };
  },

  // Reset: EQ 1 to 8 as Peaking, 0 dB, Q 1, on, at their reset frequency; 0 and 9 stay.
  resetBand(band, i) {
    return { ...band, kind: 0, enabled: true, boost_db: 0, q: 1, freq_hz: RESET_FREQS_HZ[i - 1] };
  },
  resetTarget(bands) {
    return bands.map((b, i) => (EQ_BYPASS_BANDS.includes(i) ? eqRules.resetBand(b, i) : b));
  },
  isFlat(band, i) {
    return (
      band.kind === 0 &&
      band.enabled &&
      band.boost_db === 0 &&
      band.q === 1 &&
      band.freq_hz === RESET_FREQS_HZ[i - 1]
    );
  },
  // Reset acts with a draft, outside the amp's bypass and a running reset, once armed or when
  // some band of 1 to 8 is not flat.
  resetActs(eq, { armed, busy }) {
    if (!eq || busy || eq.bypass) return false;
    return armed || !EQ_BYPASS_BANDS.every((i) => eqRules.isFlat(eq.bands[i], i));
  },

  stateText(eq) {
    return !eq ? "Kein Dump" : eq.bypass ? "Amp bypass incl. X-Over" : "";
  },

  // The bands that sound: none under the amp's bypass, else every band that is on.
  activeBands(eq) {
    return eq.bypass ? [] : eq.bands.flatMap((b, i) => (b.enabled ? [i] : []));
  },

  // The thin curves of the view, of active bands of 1 to 8, the operated band last.
  bandLines(active, mode, operated) {
    const lines = active.filter((i) => !isPassBand(i) && eqRules.shows(mode, i));
    const ordered = lines.filter((i) => i !== operated);
    if (lines.includes(operated)) ordered.push(operated);
    return ordered;
  },

  // A band's marker: its level (the gain where the type has one, else the band's own level at
  // its frequency), whether it is off, and its tooltip.
  marker(i, band, ampBypass) {
    return {
      db: eqRules.hasGain(i, band) ? band.boost_db : bandDb(i, band, band.freq_hz),
      off: !band.enabled || ampBypass,
      title:
        `${eqTypeName(i, band.kind)}, drag: frequency` +
        (isPassBand(i) ? "" : " and gain, wheel: Q, double-click: gain 0"),
    };
  },
};

function eqBandLabel(index) {
  if (index === 0) return { column: "High-pass", marker: "HP" };
  if (index === 9) return { column: "Low-pass", marker: "LP" };
  return { column: `EQ ${index}`, marker: String(index) };
}

// ---- The EQ panel --------------------------------------------------------------------
// Its parts share one record `eq`: the panel's elements, its state `st` (the draft and the
// gestures), the ten band columns, and the helpers that edit the draft and send.

// The EQ panel on a cloned eq-panel-template; send(band, change) → promise.
function createEqPanel(panel, send) {
  const eq = eqPanelParts(panel, send);
  buildEqGrid(panel.querySelector(".eq-grid"), eq.plot);
  for (let i = 0; i < 10; i += 1) eq.columns.push(buildEqColumn(eq, i));
  bindEqPinch(eq);
  bindEqToolbar(eq);
  drawEqAll(eq);

  const { st } = eq;
  return {
    render(draft, mode, key) {
      st.mode = mode;
      if (editHold.follows(st, key)) st.draft = draft ? structuredClone(draft) : null;
      drawEqAll(eq);
    },
    preview(bands) {
      st.previewBands = bands || null;
      drawEqGraph(eq);
    },
    async apply(bands) {
      if (!st.draft || !bands) return false;
      return writeEqDraft(eq, bands);
    },
    get current() {
      return st.draft;
    },
    get mode() {
      return st.mode;
    },
  };
}

function eqPanelParts(panel, send) {
  const q = (selector) => panel.querySelector(selector);
  const eq = {
    panel,
    send,
    head: q(".eq-head"),
    stateText: q(".eq-state"),
    bypassButton: q(".eq-bypass"),
    resetButton: q(".eq-reset"),
    plot: q(".eq-plot"),
    graph: q(".eq-graph"),
    bandLines: q(".eq-band-lines"),
    sumPath: q(".eq-sum"),
    passPath: q(".eq-pass-line"),
    previewPath: q(".eq-preview"),
    markerLayer: q(".eq-markers"),
    row: q(".eq-band-row"),
    zoomButton: null,
    st: {
      draft: null,
      heldUntil: 0,
      mode: "bands",
      key: null,
      previewBands: null,
      activeBand: null,
      held: null,
      pinch: null,
      zoomed: false,
      rowHeight: "",
      resetTimer: null,
      resetArmed: false,
      resetBusy: false,
      staleSince: null,
      lastTap: 0,
    },
    columns: [],
    hold: () => editHold.hold(eq.st),
    band: (i) => (eq.st.draft ? eq.st.draft.bands[i] : null),
    report: (error) => setStatus(errorText(error), "error"),
    sendRecord: (i, change) => send(i, change).catch(eq.report),
    hasGain: (i) => eqRules.hasGain(i, eq.band(i)),
    // One field of one band of the draft, as the user set it.
    edit(i, field, value, draw = true) {
      const b = eq.band(i);
      if (!b) return;
      b[field] = value;
      eq.hold();
      if (draw) drawEqGraph(eq);
    },
  };
  return eq;
}

// ---- Band columns: on switch, type and knobs ----

function buildEqKnobs(eq, i, column) {
  const { band, sendRecord, edit } = eq;
  const knobs = {};
  const pots = document.createElement("div");
  pots.className = "eq-band-pots";
  const known = () => band(i) !== null;
  const freqLaw = {
    toPosition: (hz) => logPosition(hz, EQ_MIN_HZ, EQ_MAX_HZ),
    fromPosition: (p) => logValue(p, EQ_MIN_HZ, EQ_MAX_HZ),
  };
  const freqDial = potDial("Freq");
  knobs.freq = bindPot(freqDial, freqLaw, eqFreqText, {
    min: EQ_MIN_HZ,
    max: EQ_MAX_HZ,
    stepFor: (hz) => (hz < 1000 ? 1 : 10),
    decimals: 1,
    detent: 0,
    noReset: true,
    dragScale: eqPotScale,
    wheelScale: eqFreqWheelScale,
    wheelSensitivity: EQ_WHEEL_SENSITIVITY,
    active: known,
    send: (hz) => sendRecord(i, { field: "freq", value: hz }),
    onChange: (hz) => edit(i, "freq_hz", hz),
  });
  buildPotScale(freqDial, freqLaw.toPosition, [50, 100, 500, 1000, 5000, 10000], [20, 200, 2000, 20000], null, eqHzText);
  pots.append(freqDial);
  if (!isPassBand(i)) {
    const gainLaw = { toPosition: (db) => db / EQ_GAIN_MAX_DB, fromPosition: (p) => p * EQ_GAIN_MAX_DB };
    const gainDial = potDial("Gain");
    knobs.gain = bindPot(gainDial, gainLaw, eqGainText, {
      min: -EQ_GAIN_MAX_DB,
      max: EQ_GAIN_MAX_DB,
      stepFor: () => 0.1,
      decimals: 1,
      keyStep: 0.1,
      detent: POT_DETENT,
      zeroDetentPx: TRIM_OUT_DETENT_PX,
      speedGain: trimOutGain,
      wheelSpeedGain: eqGainWheelGain,
      wheelSensitivity: EQ_GAIN_WHEEL_SENSITIVITY,
      active: () => eq.hasGain(i),
      send: (db) => sendRecord(i, { field: "boost", value: db }),
      onChange: (db) => edit(i, "boost_db", db),
    });
    buildPotScale(gainDial, gainLaw.toPosition, [-18, -6, 6, 18], [-24, -12, 0, 12, 24], 0);
    const qLaw = {
      toPosition: (v) => logPosition(v, EQ_Q_MIN, EQ_Q_MAX),
      fromPosition: (p) => logValue(p, EQ_Q_MIN, EQ_Q_MAX),
    };
    const qStep = (v) => (v < 3 ? 0.01 : 0.1);
    const qDial = potDial("Q");
    knobs.q = bindPot(qDial, qLaw, eqQText, {
      limits: () => eqRules.qLimits(band(i)),
      stepFor: qStep,
      decimals: 2,
      keyStep: () => qStep(knobs.q.db ?? 1),
      detent: 0,
      noReset: true,
      dragScale: eqPotScale,
      wheelScale: eqWheelScale,
      wheelSensitivity: EQ_WHEEL_SENSITIVITY,
      active: () => eqRules.hasQ(i, band(i)),
      send: (v) => sendRecord(i, { field: "q", value: v }),
      onChange: (v) => edit(i, "q", v),
    });
    buildPotScale(qDial, qLaw.toPosition, [0.2, 0.5, 2, 5], [0.1, 1, 10, 20], null);
    pots.append(gainDial, qDial);
  }
  column.append(pots);
  return knobs;
}

function buildEqColumn(eq, i) {
  const names = eqBandLabel(i);
  const column = document.createElement("div");
  column.className = isPassBand(i) ? "eq-band pass" : "eq-band";
  const bandHead = document.createElement("div");
  bandHead.className = "eq-band-head";
  const name = document.createElement("span");
  name.className = "eq-band-name";
  name.textContent = names.column;
  const on = document.createElement("button");
  on.type = "button";
  on.className = "eq-band-on";
  on.textContent = "–";
  on.disabled = true;
  bandHead.append(name, on);
  const type = document.createElement("select");
  type.className = "eq-band-type";
  type.setAttribute("aria-label", `Type ${names.column}`);
  type.disabled = true;
  const labels = isPassBand(i) ? EQ_PASS_TYPES.map((t) => t.label) : EQ_BAND_TYPES;
  labels.forEach((label, kind) => type.append(new Option(label, String(kind))));
  column.append(bandHead, type);
  const knobs = buildEqKnobs(eq, i, column);

  const marker = document.createElement("div");
  marker.className = isPassBand(i) ? "eq-marker pass" : "eq-marker";
  marker.textContent = names.marker;
  marker.hidden = true;
  eq.markerLayer.append(marker);

  const entry = { index: i, column, on, type, knobs, marker };
  on.addEventListener("click", () => toggleEqBand(eq, entry));
  type.addEventListener("change", () => changeEqType(eq, entry));
  column.addEventListener("pointerdown", () => {
    if (eq.st.activeBand === i) return;
    eq.st.activeBand = i;
    drawEqGraph(eq);
  });
  bindEqMarker(eq, entry);
  eq.row.append(column);
  return entry;
}

function toggleEqBand(eq, entry) {
  const b = eq.band(entry.index);
  if (!b || !connected) return;
  const { enabled, record } = eqRules.toggle(b);
  eq.edit(entry.index, "enabled", enabled);
  eq.sendRecord(entry.index, record);
  drawEqColumn(eq, entry);
}

async function changeEqType(eq, entry) {
  const i = entry.index;
  const b = eq.band(i);
  if (!b || !connected) return;
  const change = eqRules.typeChange(i, b, Number(entry.type.value));
  eq.edit(i, "kind", change.kind);
  const first = eq.sendRecord(i, change.record);
  drawEqColumn(eq, entry);
  if (change.q === null) return;
  eq.edit(i, "q", change.q);
  entry.knobs.q.fromDevice(change.q);
  await first;
  await eq.sendRecord(i, { field: "q", value: change.q });
}

function drawEqColumn(eq, entry) {
  const i = entry.index;
  const b = eq.band(i);
  entry.column.hidden = !eqRules.shows(eq.st.mode, i);
  entry.column.classList.toggle("off", !!b && !b.enabled);
  entry.on.textContent = b ? (b.enabled ? "On" : "Off") : "–";
  entry.on.classList.toggle("active", !!b && b.enabled);
  entry.on.disabled = !(connected && b);
  entry.type.disabled = !(connected && b);
  syncEqTypeChoice(entry.type, i, b);
  const { freq, gain, q: qKnob } = entry.knobs;
  freq.fromDevice(b ? Math.round(b.freq_hz * 10) / 10 : null);
  if (gain) {
    gain.fromDevice(b ? Math.round(b.boost_db * 10) / 10 : null);
    gain.render();
  }
  if (qKnob) {
    qKnob.fromDevice(b ? Math.round(b.q * 100) / 100 : null);
    qKnob.render();
  }
  freq.render();
}

// A kind outside the table still shows, as "Type n".
function syncEqTypeChoice(select, i, b) {
  const count = isPassBand(i) ? EQ_PASS_TYPES.length : EQ_BAND_TYPES.length;
  while (select.options.length > count) select.remove(count);
  if (!b) return;
  if (b.kind >= count || b.kind < 0) select.append(new Option(eqTypeName(i, b.kind), String(b.kind)));
  select.value = String(b.kind);
}

function drawEqAll(eq) {
  eq.row.classList.toggle("pass-mode", eq.st.mode === "pass");
  for (const entry of eq.columns) drawEqColumn(eq, entry);
  drawEqGraph(eq);
}

// ---- Toolbar: soft bypass, reset and zoom ----

// Remembered soft-bypass bands of this channel, 1 to 8 only, or null.
function rememberedEqBypass(eq) {
  return eqRules.remembered(loadEqBypass(eq.st.key));
}

// Whether EQ 1 to 8 are soft-bypassed; forgets a memory that has been stale long enough.
function eqSoftBypassed(eq) {
  const { st } = eq;
  const key = st.key;
  const seen = eqRules.softBypass(st.draft, rememberedEqBypass(eq), {
    key,
    since: st.staleSince,
    time: holdNow(),
    held: editHold.held(st),
  });
  st.staleSince = seen.since;
  if (seen.forget) storeEqBypass(key, null);
  return seen.soft;
}

function drawEqBypass(eq) {
  const { st, bypassButton } = eq;
  const soft = st.draft ? eqSoftBypassed(eq) : false;
  const shown = eqRules.bypassButton(st.draft, soft);
  bypassButton.hidden = st.mode === "pass";
  bypassButton.disabled = !connected || !shown.acts;
  bypassButton.classList.toggle("active", shown.on);
  bypassButton.setAttribute("aria-pressed", String(shown.on));
  bypassButton.title = shown.title;
  return soft;
}

function clickEqBypass(eq) {
  const { st } = eq;
  if (!st.draft || !connected) return;
  const action = eqRules.bypassClick(st.draft, rememberedEqBypass(eq));
  if (!action) return;
  if (action.ampOff) {
    st.draft.bypass = false;
    eq.hold();
    drawEqGraph(eq);
    eq.sendRecord(...action.sends[0]);
    return;
  }
  storeEqBypass(st.key, action.store);
  for (const [i, record] of action.sends) {
    st.draft.bands[i].enabled = record.enabled;
    eq.sendRecord(i, record);
  }
  eq.hold();
  drawEqAll(eq);
}

function drawEqReset(eq) {
  const { st, resetButton } = eq;
  resetButton.hidden = st.mode === "pass";
  resetButton.textContent = st.resetArmed ? "Reset?" : "Reset";
  resetButton.classList.toggle("armed", st.resetArmed);
  resetButton.disabled =
    !connected || !eqRules.resetActs(st.draft, { armed: st.resetArmed, busy: st.resetBusy });
  resetButton.title =
    "Reset EQ 1–8 to Peaking, 0 dB, Q 1, spread from 60 Hz to 16 kHz. High-pass and low-pass are not changed. Click twice to confirm";
}

function disarmEqReset(st) {
  clearTimeout(st.resetTimer);
  st.resetTimer = null;
  st.resetArmed = false;
}

// Writes bands 1 to 8 of `source` (ten bands) where they differ; false after an error.
async function writeEqDraft(eq, source) {
  storeEqBypass(eq.st.key, null);
  eq.hold();
  let ok = true;
  try {
    await writeEqBands(eq.send, eq.st.draft.bands, source, EQ_BYPASS_BANDS);
  } catch (error) {
    eq.report(error);
    ok = false;
  }
  eq.hold();
  drawEqAll(eq);
  return ok;
}

async function clickEqReset(eq) {
  const { st } = eq;
  if (!st.draft || !connected || st.resetBusy) return;
  if (!st.resetArmed) {
    st.resetArmed = true;
    st.resetTimer = setTimeout(() => {
      disarmEqReset(st);
      drawEqReset(eq);
    }, RESET_ARM_MS);
    drawEqReset(eq);
    return;
  }
  disarmEqReset(st);
  st.resetBusy = true;
  drawEqReset(eq);
  try {
    await writeEqDraft(eq, eqRules.resetTarget(st.draft.bands));
  } finally {
    st.resetBusy = false;
    drawEqAll(eq);
  }
}

// Zoom: the graph takes the knob row's height, the row slides out below.
function drawEqZoom(eq) {
  const { st, zoomButton } = eq;
  zoomButton.classList.toggle("active", st.zoomed);
  zoomButton.setAttribute("aria-pressed", String(st.zoomed));
  zoomButton.title = st.zoomed ? "Show the knobs again" : "Enlarge the graph, hide the knobs";
  eq.panel.classList.toggle("eq-zoomed", st.zoomed);
}

function bindEqToolbar(eq) {
  const { st, panel, plot, graph, row } = eq;
  const zoomButton = document.createElement("button");
  zoomButton.type = "button";
  zoomButton.className = "eq-zoom";
  const icon = svgNode("svg", { viewBox: "0 0 24 24", "aria-hidden": "true" });
  icon.append(
    svgNode("circle", { cx: 10, cy: 10, r: 6.5 }),
    svgNode("line", { x1: 15, y1: 15, x2: 21, y2: 21 }),
    svgNode("line", { x1: 7, y1: 10, x2: 13, y2: 10 }),
    svgNode("line", { x1: 10, y1: 7, x2: 10, y2: 13, class: "eq-zoom-plus" }),
  );
  zoomButton.append(icon);
  eq.head.append(zoomButton);
  eq.zoomButton = zoomButton;

  // Without a transition (reduced motion) no transitionend comes to release the row.
  const rowGlides = () =>
    getComputedStyle(row)
      .transitionDuration.split(",")
      .some((duration) => Number.parseFloat(duration) > 0);
  const releaseRow = () => {
    row.style.removeProperty("max-height");
    row.classList.remove("eq-clipping");
  };

  zoomButton.addEventListener("click", () => {
    const zoomIn = !st.zoomed;
    if (zoomIn) {
      const ratio = graph.getBoundingClientRect().height / EQ_GRAPH_HEIGHT_PX || 1;
      if (Number(getComputedStyle(plot).flexGrow) > 0) {
        st.rowHeight = `${row.scrollHeight}px`;
      } else {
        const extra =
          (row.getBoundingClientRect().bottom - plot.getBoundingClientRect().bottom) / ratio -
          EQ_PLOT_MARGIN_PX;
        panel.style.setProperty("--eq-zoom-extra", `${Math.max(0, extra)}px`);
        st.rowHeight = `${row.getBoundingClientRect().height / ratio}px`;
      }
      row.style.setProperty("max-height", st.rowHeight);
      void row.offsetHeight;
    } else {
      row.style.setProperty("max-height", st.rowHeight);
    }
    row.classList.add("eq-clipping");
    st.zoomed = zoomIn;
    drawEqZoom(eq);
    if (!zoomIn && !rowGlides()) releaseRow();
  });
  row.addEventListener("transitionend", (event) => {
    if (event.target !== row || event.propertyName !== "max-height" || st.zoomed) return;
    releaseRow();
  });

  eq.bypassButton.addEventListener("click", () => clickEqBypass(eq));
  eq.resetButton.addEventListener("click", () => clickEqReset(eq));
  drawEqZoom(eq);
}

// ---- Plot: band curves, their sum, the preview and the markers ----

function eqLevels(i, b) {
  return EQ_CURVE_HZ.map((hz) => bandDb(i, b, hz));
}

function sumEqLevels(list) {
  const total = new Array(EQ_CURVE_HZ.length).fill(0);
  for (const levels of list) for (let k = 0; k < total.length; k += 1) total[k] += levels[k];
  return total;
}

function drawEqPreview(eq) {
  const { st, previewPath } = eq;
  if (!st.previewBands || st.mode === "pass") {
    previewPath.setAttribute("d", "");
    return;
  }
  const list = st.previewBands.flatMap((b, i) => (b && b.enabled ? [eqLevels(i, b)] : []));
  previewPath.setAttribute("d", curvePathOfLevels(sumEqLevels(list)));
}

function drawEqMarkers(eq) {
  const { st } = eq;
  for (const entry of eq.columns) {
    const i = entry.index;
    const b = eq.band(i);
    const marker = entry.marker;
    marker.hidden = !b || !eqRules.shows(st.mode, i);
    if (marker.hidden) continue;
    const shown = eqRules.marker(i, b, !!st.draft.bypass);
    marker.style.setProperty("left", `${(eqX(b.freq_hz) / EQ_PLOT_WIDTH) * 100}%`);
    marker.style.setProperty("top", `${(eqClampY(eqY(shown.db)) / EQ_PLOT_HEIGHT) * 100}%`);
    marker.classList.toggle("off", shown.off);
    marker.title = shown.title;
  }
}

function drawEqGraph(eq) {
  const { st, panel, bandLines, sumPath, passPath } = eq;
  drawEqReset(eq);
  bandLines.replaceChildren();
  panel.classList.toggle("bypass", !!st.draft?.bypass);
  panel.classList.toggle("pass-view", st.mode === "pass");
  eq.stateText.textContent = eqRules.stateText(st.draft);
  drawEqBypass(eq);
  drawEqPreview(eq);
  if (!st.draft) {
    sumPath.setAttribute("d", "");
    passPath.setAttribute("d", "");
    for (const entry of eq.columns) entry.marker.hidden = true;
    return;
  }
  const active = eqRules.activeBands(st.draft);
  const levels = new Map(active.map((i) => [i, eqLevels(i, st.draft.bands[i])]));
  for (const i of eqRules.bandLines(active, st.mode, st.activeBand)) {
    const attrs = { d: curvePathOfLevels(levels.get(i)) };
    if (i === st.activeBand) attrs.class = "selected";
    bandLines.append(svgNode("path", attrs));
  }
  const pass = active.filter(isPassBand);
  passPath.setAttribute("d", pass.length ? curvePathOfLevels(sumEqLevels(pass.map((i) => levels.get(i)))) : "");
  sumPath.setAttribute("d", curvePathOfLevels(sumEqLevels([...levels.values()])));
  drawEqMarkers(eq);
}

// ---- Marker gestures: drag = frequency and gain, wheel = Q, second finger = Q, double tap = 0 dB ----

function markerCentre(marker) {
  const rect = marker.getBoundingClientRect();
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
}

// A gesture's value through the band's knob (limits, steps, sending); the caller draws.
function setEqKnob(eq, entry, knob, field, value) {
  knob.change(value, false);
  if (knob.db !== null) eq.edit(entry.index, field, knob.db, false);
}

function eqDragPopup(eq, entry) {
  const i = entry.index;
  const { freq, gain } = entry.knobs;
  const b = eq.band(i);
  const text = eqRules.dragText(i, b, freq.db ?? b.freq_hz, gain ? gain.db : null);
  showPopup(entry.marker, text, true);
}

function zeroEqGain(eq, entry) {
  if (!eq.hasGain(entry.index) || !connected) return;
  setEqKnob(eq, entry, entry.knobs.gain, "boost_db", 0);
  drawEqColumn(eq, entry);
  drawEqGraph(eq);
}

function bindEqMarker(eq, entry) {
  const { st } = eq;
  const { marker } = entry;
  marker.addEventListener("pointerdown", (event) => {
    if (!connected || !eq.band(entry.index) || st.held) return;
    event.preventDefault();
    const centre = markerCentre(marker);
    st.held = {
      entry,
      pointerId: event.pointerId,
      offsetX: event.clientX - centre.x,
      offsetY: event.clientY - centre.y,
      lastX: event.clientX,
      lastY: event.clientY,
      touch: event.pointerType !== "mouse",
      startX: event.screenX,
      startY: event.screenY,
      startTime: event.timeStamp,
      moved: 0,
    };
    entry.column.classList.add("selected");
    marker.classList.add("dragging");
    marker.setPointerCapture(event.pointerId);
    st.activeBand = entry.index;
    eqDragPopup(eq, entry);
    drawEqGraph(eq);
  });
  marker.addEventListener("pointermove", (event) => {
    const held = st.held;
    if (!held || held.pointerId !== event.pointerId) return;
    held.lastX = event.clientX;
    held.lastY = event.clientY;
    held.moved = Math.max(
      held.moved,
      Math.hypot(event.screenX - held.startX, event.screenY - held.startY),
    );
    if (st.pinch) {
      moveEqPinch(eq);
      return;
    }
    const rect = eq.graph.getBoundingClientRect();
    const point = eqRules.plotPoint(rect, event.clientX - held.offsetX, event.clientY - held.offsetY);
    const { hz, db } = eqRules.drag(entry.index, eq.band(entry.index), point);
    setEqKnob(eq, entry, entry.knobs.freq, "freq_hz", hz);
    if (db !== null) setEqKnob(eq, entry, entry.knobs.gain, "boost_db", db);
    drawEqGraph(eq);
    eqDragPopup(eq, entry);
  });
  const release = (event) => {
    const held = st.held;
    if (!held || held.pointerId !== event.pointerId) return;
    if (held.touch && event.type === "pointerup") {
      const tap = eqRules.tap(held, event.timeStamp, st.lastTap);
      st.lastTap = tap.lastTap;
      if (tap.double) zeroEqGain(eq, entry);
    }
    st.held = null;
    st.pinch = null;
    entry.column.classList.remove("selected");
    marker.classList.remove("dragging");
    st.activeBand = null;
    hidePopup();
    drawEqAll(eq);
  };
  marker.addEventListener("pointerup", release);
  marker.addEventListener("pointercancel", release);
  marker.addEventListener("dblclick", () => zeroEqGain(eq, entry));
  marker.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      const qKnob = entry.knobs.q;
      if (!qKnob) return;
      qKnob.element.dispatchEvent(
        new WheelEvent("wheel", {
          deltaX: event.deltaX,
          deltaY: event.deltaY,
          deltaMode: event.deltaMode,
          clientX: event.clientX,
          clientY: event.clientY,
          bubbles: true,
          cancelable: true,
        }),
      );
    },
    { passive: false },
  );
  marker.addEventListener("pointerenter", (event) => {
    if (event.pointerType === "mouse") entry.column.classList.add("hovered");
  });
  marker.addEventListener("pointerleave", () => entry.column.classList.remove("hovered"));
}

function moveEqPinch(eq) {
  const { held, pinch } = eq.st;
  const distance = Math.hypot(pinch.x - held.lastX, pinch.y - held.lastY);
  const knob = held.entry.knobs.q;
  setEqKnob(eq, held.entry, knob, "q", eqRules.pinchQ(pinch.startQ, pinch.startDistance, distance));
  drawEqGraph(eq);
  if (knob.db !== null) showPopup(held.entry.marker, `Q ${eqQText(knob.db)}`, true);
}

// A second finger on the plot while a marker is held sets its Q; a release anywhere ends
// the highlight of the band being operated.
function bindEqPinch(eq) {
  const { st, plot } = eq;
  plot.addEventListener("pointerdown", (event) => {
    const held = st.held;
    if (!held || st.pinch || event.pointerType === "mouse" || event.pointerId === held.pointerId) return;
    const knob = held.entry.knobs.q;
    if (!eqRules.hasQ(held.entry.index, eq.band(held.entry.index)) || knob.db === null) return;
    st.pinch = {
      pointerId: event.pointerId,
      x: event.clientX,
      y: event.clientY,
      startDistance: Math.hypot(event.clientX - held.lastX, event.clientY - held.lastY),
      startQ: knob.db,
    };
    plot.setPointerCapture(event.pointerId);
  });
  plot.addEventListener("pointermove", (event) => {
    if (!st.pinch || st.pinch.pointerId !== event.pointerId) return;
    st.pinch.x = event.clientX;
    st.pinch.y = event.clientY;
    moveEqPinch(eq);
  });
  const endPinch = (event) => {
    if (!st.pinch || st.pinch.pointerId !== event.pointerId) return;
    st.pinch = null;
    const held = st.held;
    if (!held) return;
    const centre = markerCentre(held.entry.marker);
    held.offsetX = held.lastX - centre.x;
    held.offsetY = held.lastY - centre.y;
  };
  plot.addEventListener("pointerup", endPinch);
  plot.addEventListener("pointercancel", endPinch);

  const endOperate = () => {
    if (st.held || st.activeBand === null) return;
    st.activeBand = null;
    drawEqGraph(eq);
  };
  window.addEventListener("pointerup", endOperate);
  window.addEventListener("pointercancel", endOperate);
}
return {
  EQ_PASS_TYPES, EQ_BAND_TYPES, EQ_TYPES_WITH_GAIN, EQ_TYPES_WITH_Q, EQ_MIN_HZ, EQ_MAX_HZ,
  EQ_GAIN_MAX_DB, EQ_Q_MIN, EQ_Q_MAX, EQ_SHELF_Q, EQ_PLOT_WIDTH, EQ_PLOT_HEIGHT, EQ_GRID_HZ,
  EQ_LABEL_HZ, EQ_GRID_DB, EQ_WHEEL_SENSITIVITY, EQ_GRAPH_HEIGHT_PX, EQ_PLOT_MARGIN_PX,
  BYPASS_STALE_MS, RESET_ARM_MS, RESET_FREQS_HZ, bandDb, eqTypeName, eqX, eqHz, eqY, eqDbAtY,
  eqClampY, curvePath, eqHzText, eqFreqText, eqGainText, eqQText, svgNode, logPosition, logValue,
  eqPotScale, eqWheelScale, buildEqGrid, potDial, bindPot, createEqPanel, eqRules,
};
})();
