// Limiter panel (detail view "LIM" of an output): RMS and peak limiter knobs with typed values,
// the load and the output gain, the transfer curve on log voltage axes with the live working
// point, and the output's gain-reduction meter. Uses: eq; once the page runs: base, controls,
// header, meters.

// Face: the names other files read.
const {
  LIM_MIN_V, LIM_MAX_V, LOAD_MIN_OHM, LOAD_MAX_OHM, OUT_GAIN_MIN_DB, OUT_GAIN_MAX_DB, msStep,
  tickMs, LIMITER_POTS, entryNumber, openValueEntry, createLimiterPanel, limiterRules,
} = (() => {
const LIM_MIN_V = 1;
const LIM_MAX_V = 200;
const LIM_PLOT_WIDTH = 600;
const LIM_PLOT_HEIGHT = 200;
const LIM_GRID_V = [1, 3, 10, 30, 100, 200];
const LOAD_MIN_OHM = 1;
const LOAD_MAX_OHM = 100;
const OUT_GAIN_MIN_DB = -18;
const OUT_GAIN_MAX_DB = 0;
const LIM_LIMITING_DB = 0.05;

function msStep(ms) {
  if (ms < 100) return 1;
  if (ms < 1000) return 5;
  return 10;
}

function limiterMsText(ms) {
  return ms < 1000 ? `${Math.round(ms)} ms` : `${fixedDecimals(ms / 1000, 2)} s`;
}

function tickMs(ms) {
  return ms < 1000 ? String(ms) : `${ms / 1000}s`;
}

const thresholdText = (volts) => `${fixedDecimals(volts, 1)} V`;
const wholeLabel = (value) => String(Math.round(value));

// The knobs: group, name, state key, edit tag, range, law, step, decimals, unit, scale labels.
const LIMITER_POTS = [
  { group: "rms", name: "Threshold", key: "threshold_v", tag: "rms_threshold", min: 1, max: 128.8,
    law: "linear", step: () => 0.1, decimals: 1, unit: "V", ticks: [1, 25, 50, 75, 100, 128.8],
    label: wholeLabel },
  { group: "rms", name: "Attack", key: "attack_ms", tag: "rms_attack", min: 1, max: 2000,
    law: "log", step: msStep, decimals: 0, unit: "ms", ticks: [1, 10, 100, 2000], label: tickMs,
    timed: true },
  { group: "rms", name: "Release", key: "release_factor", tag: "rms_release", min: 2, max: 32,
    law: "log", step: () => 1, decimals: 0, unit: "×", ticks: [2, 4, 8, 16, 32],
    label: (value) => `${value}×`, timed: true },
  { group: "peak", name: "Threshold", key: "threshold_v", tag: "peak_threshold", min: 1.4, max: 182,
    law: "linear", step: () => 0.1, decimals: 1, unit: "V", ticks: [1.4, 50, 100, 150, 182],
    label: wholeLabel },
  { group: "peak", name: "Hold", key: "hold_ms", tag: "peak_hold", min: 1, max: 2000,
    law: "log", step: msStep, decimals: 0, unit: "ms", ticks: [1, 10, 100, 2000], label: tickMs },
  { group: "peak", name: "Release", key: "decay_ms", tag: "peak_decay", min: 20, max: 1000,
    law: "log", step: msStep, decimals: 0, unit: "ms", ticks: [20, 50, 100, 200, 500, 1000],
    label: tickMs },
];

function potLaw(pot) {
  const { min, max } = pot;
  if (pot.law === "linear") {
    return {
      toPosition: (value) => ((value - min) / (max - min)) * 2 - 1,
      fromPosition: (position) => min + ((position + 1) / 2) * (max - min),
    };
  }
  return {
    toPosition: (value) => logPosition(Math.max(value, min), min, max),
    fromPosition: (position) => logValue(position, min, max),
  };
}

// A typed number: trimmed, its first comma a decimal point, its first "−" a hyphen-minus.
function entryNumber(text) {
  const cleaned = text.trim().replace(",", ".").replace("−", "-");
  if (!cleaned) return null;
  const number = Number(cleaned);
  return Number.isFinite(number) ? number : null;
}

// Replaces the content of holder by a text field. Enter or leaving hands the text to done,
// Escape drops it; closed runs first in both cases.
function openValueEntry(holder, { label, value, inputMode = "decimal", closed, done }) {
  const input = document.createElement("input");
  input.type = "text";
  input.className = "value-edit";
  input.inputMode = inputMode;
  input.setAttribute("aria-label", label);
  input.value = value;
  let dropped = false;
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      input.blur();
    } else if (event.key === "Escape") {
      // Escape drops the entry only; the detail view stays open.
      event.preventDefault();
      event.stopPropagation();
      dropped = true;
      input.blur();
    }
  });
  input.addEventListener("blur", () => {
    closed();
    done(dropped ? null : input.value);
  }, { once: true });
  holder.replaceChildren(input);
  input.focus();
  input.select();
}

function limiterNode(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function limX(volts) {
  return (Math.log(Math.max(volts, LIM_MIN_V)) / Math.log(LIM_MAX_V)) * LIM_PLOT_WIDTH;
}

function limY(volts) {
  return LIM_PLOT_HEIGHT - (Math.log(Math.max(volts, LIM_MIN_V)) / Math.log(LIM_MAX_V)) * LIM_PLOT_HEIGHT;
}

function loadText(ohm) {
  return `${Number.isInteger(Math.round(ohm * 10) / 10) ? Math.round(ohm) : ohm.toFixed(1)} Ω`;
}

function outGainText(db) {
  const rounded = Math.round(db * 10) / 10;
  const sign = rounded > 0 ? "+" : rounded < 0 ? "−" : "";
  return `${sign}${Math.abs(rounded).toFixed(1)} dB`;
}

function powerText(threshold, ohm) {
  const watts = Math.max(1, Math.round((threshold * threshold) / ohm));
  return `${watts} W at ${loadText(ohm)}`;
}

// ---- State rules ------------------------------------------------------------------------
// What the limiter panel draws and what its entries send, as pure functions of the settings,
// the load and the live reading: no DOM, clock or sending. createLimiterPanel applies them.
const limiterRules = {
  // A knob's value text; the RMS release reads as its factor and the time it makes of the
  // attack (4× · 40 ms).
  potText(pot, value, attack) {
    if (pot.key === "release_factor") {
      return Number.isFinite(attack) ? `${value}× · ${limiterMsText(value * attack)}` : `${value}×`;
    }
    return pot.unit === "V" ? thresholdText(value) : limiterMsText(value);
  },

  // The transfer curve as a path, up the unity line to the knee (the RMS threshold, 200 V
  // while the RMS limiter is bypassed) and flat beyond; each threshold line with its label and
  // the label's height in per cent, null while that limiter is bypassed. null without settings.
  curve(draft) {
    if (!draft) return null;
    const knee = draft.rms.bypass ? LIM_MAX_V : Math.min(draft.rms.threshold_v, LIM_MAX_V);
    const kneeY = limY(knee).toFixed(1);
    const line = (part, name) => {
      if (part.bypass) return null;
      const y = limY(part.threshold_v);
      return {
        d: `M0,${y.toFixed(1)} L${LIM_PLOT_WIDTH},${y.toFixed(1)}`,
        label: `${name} ${thresholdText(part.threshold_v)}`,
        top: (y / LIM_PLOT_HEIGHT) * 100,
      };
    };
    return {
      d: `M0,${limY(LIM_MIN_V)} L${limX(knee).toFixed(1)},${kneeY} L${LIM_PLOT_WIDTH},${kneeY}`,
      rms: line(draft.rms, "RMS"),
      peak: line(draft.peak, "Peak"),
    };
  },

  // The gain reduction of a live reading in positive dB, 0 without one.
  reduction(live) {
    return Math.abs(live?.reduction ?? 0);
  },

  // The operating point in per cent of the plot: at the voltage the output would have without
  // the limiter and the voltage it has. null (hidden) without settings or live voltage.
  point(draft, live) {
    if (!draft || !live || !(live.volts > 0)) return null;
    const db = limiterRules.reduction(live);
    const unlimited = live.volts * 10 ** (db / 20);
    return {
      left: (limX(unlimited) / LIM_PLOT_WIDTH) * 100,
      top: (limY(live.volts) / LIM_PLOT_HEIGHT) * 100,
      limiting: db > LIM_LIMITING_DB,
    };
  },

  // One group (RMS or peak, part undefined without data): its bypass button and power line.
  group(part, load) {
    const known = !!part;
    return {
      known,
      bypassed: part?.bypass === true,
      on: part?.bypass === false,
      button: known ? (part.bypass ? "Off" : "On") : "–",
      power: known && load > 0 && Number.isFinite(part.threshold_v) ? powerText(part.threshold_v, load) : "–",
    };
  },

  stateText(draft) {
    const bypassed = [];
    if (draft?.rms?.bypass) bypassed.push("RMS Bypass");
    if (draft?.peak?.bypass) bypassed.push("Peak Bypass");
    return { text: draft ? bypassed.join(", ") : "No data", warn: bypassed.length > 0 };
  },

  // A typed impedance or out-gain as sent: held in its range [min, max], to 0.1.
  entryValue(number, [min, max]) {
    return Math.round(Math.min(max, Math.max(min, number)) * 10) / 10;
  },
};

function createLimiterPanel(panel, send, sendGain) {
  const q = (selector) => panel.querySelector(selector);
  const graph = q(".lim-graph");
  const plot = q(".lim-plot");
  const curve = q(".lim-curve");
  const rmsLine = q(".lim-rms-line");
  const peakLine = q("path.lim-peak");
  const rmsLabel = q(".lim-label.lim-rms");
  const peakLabel = q(".lim-label.lim-peak");
  const point = q(".lim-point");
  const state = q(".lim-state");
  const loadValue = q(".lim-load-left .lim-load-value");
  const gainValue = q(".lim-gain-value");
  const groups = { rms: q(".lim-group.lim-rms"), peak: q(".lim-group.lim-peak") };
  const bypassButtons = { rms: q(".lim-group.lim-rms .lim-bypass"), peak: q(".lim-group.lim-peak .lim-bypass") };
  const powerLines = { rms: q(".lim-group.lim-rms .lim-power"), peak: q(".lim-group.lim-peak .lim-power") };

  const self = {
    draft: null,
    load: 0,
    gain: null,
    heldUntil: 0,
    key: null,
    live: null,
  };
  let loadOpen = false;
  let gainOpen = false;
  const hold = () => editHold.hold(self);
  const usable = () => connected && self.draft !== null;
  const rmsAuto = () => self.draft?.rms?.auto === true;

  // Grid, axis numbers and the unity line, drawn once.
  const grid = q(".lim-grid");
  for (const volts of LIM_GRID_V) {
    const x = limX(volts).toFixed(1);
    const y = limY(volts).toFixed(1);
    grid.append(svgNode("line", { class: "major", x1: x, y1: 0, x2: x, y2: LIM_PLOT_HEIGHT }),
                svgNode("line", { class: "major", x1: 0, y1: y, x2: LIM_PLOT_WIDTH, y2: y }));
    const xLabel = limiterNode("span", "eq-axis eq-axis-x", String(volts));
    xLabel.style.setProperty("left", `${(limX(volts) / LIM_PLOT_WIDTH) * 100}%`);
    const yLabel = limiterNode("span", "eq-axis eq-axis-y", String(volts));
    yLabel.style.setProperty("top", `${(limY(volts) / LIM_PLOT_HEIGHT) * 100}%`);
    plot.append(xLabel, yLabel);
  }
  q(".lim-unity").setAttribute("d", `M0,${limY(LIM_MIN_V)} L${LIM_PLOT_WIDTH},${limY(LIM_MAX_V)}`);
  graph.setAttribute("viewBox", `0 0 ${LIM_PLOT_WIDTH} ${LIM_PLOT_HEIGHT}`);

  // The reduction meter between the RMS and the peak group.
  const reduction = limiterNode("div", "lim-gr");
  reduction.title = "Gain reduction of this output, RMS and peak limiter together";
  const meterBox = limiterNode("div", "lim-gr-meter");
  const track = limiterNode("div", "track");
  const bar = limiterNode("div", "bar reduction");
  track.append(bar);
  const scale = limiterNode("div", "scale reduction-scale");
  buildScale(scale, REDUCTION_SCALE_DB, (db) => 100 - reductionPercent(db));
  meterBox.append(track, scale);
  const meterName = limiterNode("div", "lim-gr-name");
  meterName.append(limiterNode("span", "meter-unit", "dB"), "GR");
  reduction.append(meterBox, meterName);
  groups.rms.after(reduction);
  const reductionMeter = createMeter([bar], [], reductionPercent);
  panelMeters.push(reductionMeter);

  // Knobs.
  const knobs = LIMITER_POTS.map((pot) => {
    const dial = potDial(pot.name);
    const value = dial.querySelector(".pot-value");
    const law = potLaw(pot);
    const knob = { pot, dial, editing: false };
    const text = (value) => limiterRules.potText(pot, value, self.draft?.rms?.attack_ms);
    knob.control = bindPot(dial, law, text, {
      min: pot.min,
      max: pot.max,
      stepFor: pot.step,
      keyStep: (value) => pot.step(value ?? pot.min),
      decimals: pot.decimals,
      detent: 0,
      noReset: true,
      dragScale: eqPotScale,
      wheelScale: eqWheelScale,
      wheelSensitivity: EQ_WHEEL_SENSITIVITY,
      active: pot.timed ? () => !rmsAuto() : undefined,
      editing: () => knob.editing,
      render: (_, usable) => value.classList.toggle("editable", usable),
      send: (level) => send({ field: pot.tag, value: level }),
      onChange: (value) => {
        if (!self.draft) return;
        self.draft[pot.group][pot.key] = value;
        hold();
        if (pot.key === "attack_ms") releaseKnob().control.render();
        drawCurve();
      },
    });
    buildPotScale(dial, law.toPosition, [], pot.ticks, null, pot.label);
    value.addEventListener("click", () => openKnobEntry(knob, value));
    return knob;
  });
  const releaseKnob = () => knobs[2];
  const rmsPots = q(".lim-group.lim-rms .lim-pots");
  const peakPots = q(".lim-group.lim-peak .lim-pots");
  const auto = limiterNode("button", "lim-bypass lim-auto", "Auto");
  auto.type = "button";
  auto.title = "Automatic attack and release";
  auto.disabled = true;
  rmsPots.append(knobs[0].dial, knobs[1].dial, auto, knobs[2].dial);
  peakPots.append(knobs[3].dial, knobs[4].dial, knobs[5].dial);

  function openKnobEntry(knob, holder) {
    const control = knob.control;
    if (knob.editing || !connected || control.db === null || (knob.pot.timed && rmsAuto())) return;
    knob.editing = true;
    openValueEntry(holder, {
      label: `${knob.pot.name} in ${knob.pot.unit}`,
      value: fixedDecimals(control.db, knob.pot.decimals),
      closed: () => (knob.editing = false),
      done: (text) => {
        const number = text === null ? null : entryNumber(text);
        if (number !== null) control.change(number);
        control.render();
      },
    });
  }

  function drawCurve() {
    const drawn = limiterRules.curve(self.draft);
    curve.setAttribute("d", drawn ? drawn.d : "");
    const threshold = (line, path, label) => {
      label.hidden = !line;
      path.setAttribute("d", line ? line.d : "");
      if (!line) return;
      label.textContent = line.label;
      label.style.setProperty("top", `${line.top}%`);
    };
    threshold(drawn?.rms, rmsLine, rmsLabel);
    threshold(drawn?.peak, peakLine, peakLabel);
    renderPoint(self.live);
  }

  function renderPoint(live) {
    self.live = live || null;
    if (live) reductionMeter.update(limiterRules.reduction(live), meterNow());
    else reductionMeter.reset();
    const shown = limiterRules.point(self.draft, live);
    point.hidden = !shown;
    if (!shown) return;
    point.style.setProperty("left", `${shown.left}%`);
    point.style.setProperty("top", `${shown.top}%`);
    point.classList.toggle("limiting", shown.limiting);
  }

  function renderGroups() {
    for (const group of ["rms", "peak"]) {
      const shown = limiterRules.group(self.draft?.[group], self.load);
      groups[group].classList.toggle("bypass", shown.bypassed);
      const button = bypassButtons[group];
      button.textContent = shown.button;
      button.classList.toggle("active", shown.on);
      button.classList.toggle("bypassed", shown.bypassed);
      button.disabled = !shown.known || !connected;
      powerLines[group].textContent = shown.power;
    }
    auto.classList.toggle("active", rmsAuto());
    auto.disabled = !usable();
    const status = limiterRules.stateText(self.draft);
    state.textContent = status.text;
    state.classList.toggle("warn", status.warn);
  }

  function renderLoad() {
    if (!loadOpen) loadValue.textContent = self.load > 0 ? loadText(self.load) : "–";
    if (!gainOpen) gainValue.textContent = Number.isFinite(self.gain) ? outGainText(self.gain) : "–";
    loadValue.classList.toggle("editable", connected && self.load > 0);
    gainValue.classList.toggle("editable", connected && Number.isFinite(self.gain));
  }

  function redraw() {
    renderLoad();
    renderGroups();
    for (const knob of knobs) knob.control.render();
    drawCurve();
  }

  function failed(error, undo) {
    undo();
    editHold.release(self);
    redraw();
    setStatus(errorText(error), "error");
  }

  // Bypass and Auto switches flip at once and flip back when the amplifier refuses.
  function bindSwitch(button, group, key, tag) {
    button.addEventListener("click", async () => {
      if (!usable()) return;
      const part = self.draft[group];
      const next = !part[key];
      part[key] = next;
      hold();
      redraw();
      try {
        await send({ field: tag, value: next });
      } catch (error) {
        failed(error, () => (part[key] = !next));
      }
    });
  }
  bindSwitch(bypassButtons.rms, "rms", "bypass", "rms_bypass");
  bindSwitch(bypassButtons.peak, "peak", "bypass", "peak_bypass");
  bindSwitch(auto, "rms", "auto", "rms_auto");

  function bindEntry(element, { label, open, setOpen, current, shown, range, apply }) {
    element.title = element.title || "";
    element.addEventListener("click", () => {
      if (open() || !connected || current() === null) return;
      setOpen(true);
      openValueEntry(element, {
        label,
        value: shown(current()),
        closed: () => setOpen(false),
        done: async (text) => {
          const number = text === null ? null : entryNumber(text);
          if (number === null) {
            renderLoad();
            return;
          }
          const before = current();
          const value = limiterRules.entryValue(number, range);
          apply(value);
          hold();
          redraw();
          try {
            await (element === loadValue ? send({ field: "load", value }) : sendGain(value));
          } catch (error) {
            failed(error, () => apply(before));
          }
        },
      });
    });
  }
  bindEntry(loadValue, {
    label: "Impedance in Ω",
    open: () => loadOpen,
    setOpen: (value) => (loadOpen = value),
    current: () => (self.load > 0 ? self.load : null),
    shown: (ohm) => String(Math.round(ohm * 10) / 10),
    range: [LOAD_MIN_OHM, LOAD_MAX_OHM],
    apply: (ohm) => (self.load = ohm),
  });
  bindEntry(gainValue, {
    label: "Out-Gain in dB",
    open: () => gainOpen,
    setOpen: (value) => (gainOpen = value),
    current: () => (Number.isFinite(self.gain) ? self.gain : null),
    shown: (db) => fixedDecimals(db, 1),
    range: [OUT_GAIN_MIN_DB, OUT_GAIN_MAX_DB],
    apply: (db) => (self.gain = db),
  });

  function render(limiter, live, load, gain, key) {
    if (key !== self.key) reductionMeter.reset();
    self.live = live || null;
    if (editHold.follows(self, key)) {
      self.draft = limiter ? structuredClone(limiter) : null;
      self.load = Number.isFinite(load) ? load : 0;
      self.gain = Number.isFinite(gain) ? gain : null;
    }
    renderLoad();
    renderGroups();
    for (const knob of knobs) {
      const value = self.draft?.[knob.pot.group]?.[knob.pot.key];
      if (!Number.isFinite(value)) knob.control.reset();
      else if (!knob.editing) knob.control.fromDevice(value);
      knob.control.render();
    }
    drawCurve();
  }

  redraw();
  return { render, renderPoint };
}
return {
  LIM_MIN_V, LIM_MAX_V, LOAD_MIN_OHM, LOAD_MAX_OHM, OUT_GAIN_MIN_DB, OUT_GAIN_MAX_DB, msStep,
  tickMs, LIMITER_POTS, entryNumber, openValueEntry, createLimiterPanel, limiterRules,
};
})();
