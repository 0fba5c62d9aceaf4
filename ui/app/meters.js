// Meters: the calibration of every heartbeat, the bar meters with their fall and peak hold,
// the history plots, channel temperatures and limiter marks, and the one frame loop that
// draws every meter of the page. Uses: base, eq-host; once the page runs: strip-sprites, amps,
// overview.

// Face: the names other files read.
const {
  INPUT_CAL_GAIN_DB, INPUT_CAL_OFFSET_DB, INPUT_CAL_FACTOR, GAIN_SWITCH_HOLD_MS,
  GAIN_PENDING_MAX_MS, OUTPUT_CAL_POINTS, OVERVIEW_PEAK_MIN_DBU, OVERVIEW_PEAK_MIN_V, pendingGains,
  lastInputVolts, meterNow, toDbu, voltsToDb, rms, outputVoltPercent, wakeMeters, createMeter,
  gainCorrected, noteGainChange, outputCalibrated, outputCorrected, renderHistory, renderAmpTemp,
  renderLimitMarks, buildMeters, resetMeters, renderHeartbeat, feedMeterEntry, drawMeters,
  channelFolded, peakSprite, spriteState, spriteRows, drawSpriteBar, elementScale,
} = (() => {
const INPUT_CAL_GAIN_DB = 36;
const INPUT_CAL_OFFSET_DB = 8.06;
// 0 dBu at an input with 36 dB of amplifier gain reads 0.3064 V (−8.06 dB).
const INPUT_CAL_FACTOR = 10 ** (INPUT_CAL_OFFSET_DB / 20);
const GAIN_SWITCH_HOLD_MS = 400;
const GAIN_PENDING_MAX_MS = 3000;
// Reported and true output voltage, measured without load at 1 kHz.
const OUTPUT_CAL_POINTS = [
  [0, 0],
  [3.071, 1.318],
  [5.813, 4.162],
  [14.501, 13.182],
  [22.023, 20.845],
  [27.236, 26.23],
  [42.307, 41.549],
  [59.149, 58.554],
];
const OVERVIEW_PEAK_MIN_DBU = -60;
const OVERVIEW_PEAK_MIN_V = 0.05;
const DBU_OFFSET_DB = -20 * Math.log10(DBU_REFERENCE_V);

const pendingGains = new Map();
const lastInputVolts = new Map();

// Plots and temperature parts of the strips, filled by buildMeters.
const inputPlots = [];
const reductionPlots = [];
const voltagePlots = [];
const temperatureParts = [];

function meterNow() {
  return performance.now();
}

function toDbu(volts) {
  return volts > 0 ? 20 * Math.log10(volts / DBU_REFERENCE_V) : -Infinity;
}

function voltsToDb(volts) {
  return volts > 0 ? 20 * Math.log10(volts) : -Infinity;
}

function rms(values) {
  if (!values.length) return 0;
  let sum = 0;
  for (const value of values) sum += value * value;
  return Math.sqrt(sum / values.length);
}

function finiteOr(value, fallback) {
  return Number.isFinite(value) ? value : fallback;
}

function clampPercent(percent) {
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

// Percent laws of the meters, each for the level the meter is fed. The output bar is
// logarithmic in volts, so in dBV it is linear: outputBarPercent of 10^(dB/20).
const OUTPUT_PERCENT_PER_DBV = (100 * Math.LN10) / (20 * Math.log(OUTPUT_FULL_SCALE_V / OUTPUT_BAR_MIN_V));

function outputVoltPercent(db) {
  return db > 0 ? db * OUTPUT_PERCENT_PER_DBV : 0;
}

function outputDbvAsDbuPercent(db) {
  return outputDbuPercent(db + DBU_OFFSET_DB);
}

// Track heights in pixels, so that bars are written only when they move by a whole pixel:
// with every amplifier's meters drawn at the frame rate, the page's style and layout work
// follows the number of bars that change.
let meterTrackObserver = null;

function observeMeterTrack(track) {
  if (!track || track.meterHeight !== undefined) return;
  track.meterHeight = 0;
  // Device pixels: a zoomed-out overview moves its bars by fewer pixels.
  meterTrackObserver ||= new ResizeObserver((entries) => {
    for (const entry of entries) {
      const box = entry.devicePixelContentBoxSize?.[0];
      entry.target.meterHeight = box ? box.blockSize : entry.target.clientHeight;
    }
  });
  try {
    meterTrackObserver.observe(track, { box: "device-pixel-content-box" });
  } catch {
    // WebKit has no device-pixel box: CSS pixels then.
    meterTrackObserver.observe(track);
  }
}

// A strip folded away beside another channel's open detail view shows nothing, though the
// engine still lays it out: what it draws there would repaint the whole detail panel.
function channelFolded(channel) {
  return !!channel && channel.parentElement.classList.contains("eq-mode") && !channel.classList.contains("eq-selected");
}

// A bar or peak mark in a hidden view or a folded strip is written once it shows: `meterText`
// is what the element shows, `meterView` its view (null outside the views, as in the amp bar),
// `meterChannel` its strip (null outside the strips).
function meterElementShown(element) {
  if (element.meterView === undefined && element.isConnected) {
    element.meterView = element.closest("main");
    element.meterChannel = element.closest("main > .channel");
  }
  return !element.meterView?.hidden && !channelFolded(element.meterChannel);
}

// A bar takes the level as its height, a peak mark (hidden at 0) as its place from the bottom:
// plain properties, as a custom property's change costs the engine a full style recalculation
// of the element, with hundreds of meters a frame the largest part of the frame's style work.
function writeMeterLevel(element, text, isPeak = false) {
  if (element.meterText === text || !meterElementShown(element)) return;
  element.meterText = text;
  if (isPeak) {
    element.hidden = text === "";
    if (text === "") return;
  }
  element.style.setProperty(isPeak ? "bottom" : "height", text);
}

// A view or strip that shows again draws its meters on the next frame.
function observeMeterViews() {
  const observer = new MutationObserver(() => wakeMeters());
  for (const view of document.querySelectorAll("body > main")) {
    observer.observe(view, { attributes: true, attributeFilter: ["hidden", "class"] });
  }
  for (const channel of document.querySelectorAll("body > main > .channel")) {
    observer.observe(channel, { attributes: true, attributeFilter: ["class"] });
  }
}

// The percent step of one pixel of the track (a fine step while the height is not known).
function meterQuantum(track) {
  const height = track?.meterHeight;
  return height > 0 ? 100 / height : 0.1;
}

// The frame loop sleeps while every meter rests (nothing falls, no peak waits to fall, no
// limiting look waits to end); a reading that moves a meter wakes it, and a meter that
// rested falls from that reading's time.
let meterFrame = null;
let meterFrameTime = null;

function wakeMeters() {
  if (meterFrame !== null) return;
  meterFrame = requestAnimationFrame(drawMeters);
}

// The meter each bar or peak mark shows, for the canvases that draw it.
const elementMeters = new WeakMap();

// A bar meter: up at once, down at a fixed rate, a peak mark that holds and then falls.
// One meter may drive several bars and peak marks at once. `shownPercent` and `peakPercent`
// are its levels on the track, whole pixels, as of its last frame.
function createMeter(bars, peaks, levelToPercent) {
  let shownText = "";
  let peakText = "";
  let writtenShown = null;
  let writtenPeak = null;
  const track = (bars[0] || peaks[0])?.parentElement;
  observeMeterTrack(track);
  const percentOf = (level) => {
    if (!Number.isFinite(level)) return 0;
    const quantum = meterQuantum(track);
    return Math.round(clampPercent(levelToPercent(level)) / quantum) * quantum;
  };
  const meter = {
    sample: -Infinity,
    shown: -Infinity,
    peak: -Infinity,
    peakTime: 0,
    lastTick: null,
    shownPercent: 0,
    peakPercent: 0,
    update(level, time) {
      const value = Number.isFinite(level) ? level : -Infinity;
      const rose = value > meter.shown || value > meter.peak;
      if (meter.resting()) meter.lastTick = time;
      meter.sample = value;
      if (value > meter.shown) meter.shown = value;
      if (value >= meter.peak) {
        meter.peak = value;
        meter.peakTime = time;
      }
      if (rose || !meter.resting()) wakeMeters();
    },
    resting() {
      return !(meter.shown > meter.sample) && !(meter.peak > meter.shown);
    },
    // A meter that is not shown, or is drawn by a canvas, keeps falling but writes nothing.
    // Returns whether it still moves.
    tick(time, visible = true) {
      // A frame's time may lie just before the reading that started the fall.
      const elapsed = meter.lastTick === null ? 0 : Math.max(0, time - meter.lastTick) / 1000;
      meter.lastTick = time;
      const fall = METER_FALL_DB_PER_S * elapsed;
      meter.shown = Math.max(meter.sample, meter.shown - fall);
      if (time - meter.peakTime > PEAK_HOLD_MS) meter.peak = Math.max(meter.shown, meter.peak - fall);
      meter.measure();
      if (visible) meter.write();
      return !meter.resting();
    },
    measure() {
      meter.shownPercent = percentOf(meter.shown);
      meter.peakPercent = percentOf(meter.peak);
    },
    // Whether the elements show other levels than the meter's.
    unwritten() {
      return meter.shownPercent !== writtenShown || meter.peakPercent !== writtenPeak;
    },
    write() {
      if (meter.shownPercent !== writtenShown) {
        writtenShown = meter.shownPercent;
        shownText = `${writtenShown.toFixed(2)}%`;
      }
      for (const bar of bars) writeMeterLevel(bar, shownText);
      if (meter.peakPercent !== writtenPeak) {
        writtenPeak = meter.peakPercent;
        peakText = writtenPeak === 0 ? "" : `${writtenPeak.toFixed(2)}%`;
      }
      for (const mark of peaks) writeMeterLevel(mark, peakText, true);
    },
    draw() {
      meter.measure();
      meter.write();
    },
    reset() {
      meter.sample = -Infinity;
      meter.shown = -Infinity;
      meter.peak = -Infinity;
      meter.lastTick = null;
      meter.draw();
    },
  };
  for (const element of [...bars, ...peaks]) elementMeters.set(element, meter);
  return meter;
}

// The amplifier reports input i scaled with the amplifier gain of channel i; the display is
// calibrated at 36 dB of gain.
function correctedInput(ip, state, index, level, now) {
  const volts = finiteOr(level, 0);
  if (!state) return INPUT_CAL_FACTOR * volts;
  const key = `${ip}:${index}`;
  let gain = state.channels?.[index]?.amp_gain_db;
  const pending = pendingGains.get(key);
  if (pending) {
    const age = now - pending.since;
    if (Math.abs(gain - pending.db) <= 0.05 || age > GAIN_PENDING_MAX_MS) pendingGains.delete(key);
    else gain = pending.db;
    // While the amplifier switches its gain the display does not jump.
    if (age < GAIN_SWITCH_HOLD_MS && lastInputVolts.has(key)) return lastInputVolts.get(key);
  }
  const corrected = Number.isFinite(gain)
    ? INPUT_CAL_FACTOR * volts * 10 ** ((INPUT_CAL_GAIN_DB - gain) / 20)
    : INPUT_CAL_FACTOR * volts;
  lastInputVolts.set(key, corrected);
  return corrected;
}

function gainCorrected(ip, beat) {
  const state = sessionStates.get(ip);
  const now = meterNow();
  const levels = (beat.input_levels || []).map((level, i) => correctedInput(ip, state, i, level, now));
  return { ...beat, input_levels: levels };
}

function noteGainChange(ip, channel, db) {
  pendingGains.set(`${ip}:${channel}`, { db, since: meterNow() });
}

// The amplifier reports output voltages above the true ones, much at low levels.
function outputCalibrated(reported) {
  if (!(reported > 0)) return reported;
  const last = OUTPUT_CAL_POINTS[OUTPUT_CAL_POINTS.length - 1];
  if (reported >= last[0]) return reported - (last[0] - last[1]);
  let i = 1;
  while (OUTPUT_CAL_POINTS[i][0] <= reported) i++;
  const [x0, y0] = OUTPUT_CAL_POINTS[i - 1];
  const [x1, y1] = OUTPUT_CAL_POINTS[i];
  return y0 + ((reported - x0) / (x1 - x0)) * (y1 - y0);
}

// The demo's simulated voltages are already true.
function outputCorrected(beat) {
  if (window.QOR_DEMO) return beat;
  return { ...beat, output_voltage: (beat.output_voltage || []).map(outputCalibrated) };
}

// History plots: the last HISTORY_MS of one value, as a curve, its area and a mean text.
const HISTORY_KINDS = {
  input: {
    y: (volts) => PLOT_HEIGHT - (clampPercent(inputBarPercent(toDbu(volts))) / 100) * PLOT_HEIGHT,
    baseline: PLOT_HEIGHT,
    mean(values) {
      const dbu = toDbu(rms(values));
      return Number.isFinite(dbu) ? `${fixedDecimals(dbu, 1)} dBu` : "–";
    },
  },
  reduction: {
    y: (db) => (Math.min(db, REDUCTION_FULL_SCALE_DB) / REDUCTION_FULL_SCALE_DB) * PLOT_HEIGHT,
    baseline: 0,
    mean(values) {
      const mean = values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0;
      return `${fixedDecimals(-mean, 1)} dB`;
    },
  },
  voltage: {
    y: (volts) => PLOT_HEIGHT - (Math.min(volts, OUTPUT_FULL_SCALE_V) / OUTPUT_FULL_SCALE_V) * PLOT_HEIGHT,
    baseline: PLOT_HEIGHT,
    mean: (values) => `${fixedDecimals(rms(values), 1)} V`,
  },
};

// A plot writes its points only while it shows (its view open, its strip not folded); the
// points' text is made in one pass.
function makePlot(figure, kind) {
  if (!figure) return null;
  return {
    ...buildPlot(figure),
    kind: HISTORY_KINDS[kind],
    meanText: null,
    view: figure.closest("main"),
    channel: figure.closest("main > .channel"),
  };
}

function writePlotMean(plot, text) {
  if (plot.meanText === text) return;
  plot.meanText = text;
  if (plot.mean) plot.mean.textContent = text;
}

function renderHistory(plot, history, now) {
  while (history.length && now - history[0].time > HISTORY_MS) history.shift();
  // A plot in a hidden view or a folded strip is drawn again with the next heartbeat after it
  // shows.
  if (!plot || plot.view?.hidden || channelFolded(plot.channel)) return;
  const { y, baseline } = plot.kind;
  const points = [];
  const values = [];
  for (const entry of history) {
    const x = PLOT_WIDTH - ((now - entry.time) / HISTORY_MS) * PLOT_WIDTH;
    points.push(`${x.toFixed(2)},${y(entry.value).toFixed(2)}`);
    values.push(entry.value);
  }
  const line = points.join(" ");
  plot.line?.setAttribute("points", line);
  if (plot.area) {
    const first = points.length ? points[0].slice(0, points[0].indexOf(",")) : "";
    plot.area.setAttribute("points", points.length ? `${first},${baseline} ${line} ${PLOT_WIDTH},${baseline}` : "");
  }
  writePlotMean(plot, plot.kind.mean(values));
  stripPlotDrawn(plot, history, now);
}

function clearPlot(plot) {
  if (!plot) return;
  plot.line?.setAttribute("points", "");
  plot.area?.setAttribute("points", "");
  writePlotMean(plot, "–");
  stripPlotDrawn(plot, [], 0);
}

function renderTemperature(parts, celsius) {
  if (!parts) return;
  const known = Number.isFinite(celsius);
  const text = known ? `${fixedDecimals(celsius, 1)} °C` : "–";
  if (parts.text && parts.shown !== text) {
    parts.shown = text;
    parts.text.textContent = text;
  }
  if (!parts.bar) return;
  const width = known ? `${clampPercent((celsius / TEMP_MAX_C) * 100).toFixed(2)}%` : "0%";
  if (parts.width !== width) {
    parts.width = width;
    parts.bar.style.setProperty("--level", width);
  }
  parts.bar.classList.toggle("warm", known && celsius >= TEMP_WARM_C && celsius < TEMP_HOT_C);
  parts.bar.classList.toggle("hot", known && celsius >= TEMP_HOT_C);
}

// The power-supply temperature of an amplifier button.
function renderAmpTemp(label, celsius) {
  if (!label) return;
  const known = Number.isFinite(celsius);
  const text = known ? `PSU ${Math.round(celsius)} °C` : "PSU –";
  if (label.textContent !== text) label.textContent = text;
  label.classList.toggle("warm", known && celsius >= TEMP_WARM_C && celsius < TEMP_HOT_C);
  label.classList.toggle("hot", known && celsius >= TEMP_HOT_C);
}

// The RMS and peak threshold marks on an output strip's Out meter.
function renderLimitMarks(strip, limiter) {
  const marks = [
    ["RMS", limiter?.rms, strip.root.querySelector(".limit-mark.limit-rms")],
    ["Peak", limiter?.peak, strip.root.querySelector(".limit-mark.limit-peak")],
  ];
  for (const [kind, part, mark] of marks) {
    if (!mark) continue;
    const threshold = part?.threshold_v;
    mark.hidden = !part || part.bypass || !Number.isFinite(threshold);
    if (mark.hidden) continue;
    mark.style.setProperty("--level", `${Math.min(100, outputBarPercent(threshold)).toFixed(2)}%`);
    mark.title = `${kind}-Limiter ${fixedDecimals(threshold, 1)} V`;
  }
}

function meterParts(root, selector) {
  return { bar: root.querySelector(`${selector} .bar`), peak: root.querySelector(`${selector} .peak`) };
}

function present(...elements) {
  return elements.filter(Boolean);
}

// Meters of the strips and the routing banks; needs the strips and the routing matrix.
function buildMeters() {
  observeMeterViews();
  watchPixelRatio();
  inputStrips.forEach((strip, i) => {
    const own = meterParts(strip.root, ".meter.in");
    const routing = routingInputBars[i] || {};
    inputMeters[i] = createMeter(present(own.bar, routing.bar), present(own.peak, routing.peak), inputBarPercent);
    inputHistory[i] = [];
    inputPlots[i] = makePlot(strip.root.querySelector(".input-history"), "input");
  });
  strips.forEach((strip, i) => {
    const out = meterParts(strip.root, ".meter.in");
    const routing = routingOutputBars[i] || {};
    outputMeters[i] = createMeter(present(out.bar), present(out.peak), outputVoltPercent);
    routingOutputMeters[i] = createMeter(present(routing.bar), present(routing.peak), outputDbvAsDbuPercent);
    reductionMeters[i] = createMeter(present(strip.root.querySelector(".bar.reduction")), [], reductionPercent);
    reductionHistory[i] = [];
    voltageHistory[i] = [];
    reductionPlots[i] = makePlot(strip.root.querySelector(".reduction-history"), "reduction");
    voltagePlots[i] = makePlot(strip.root.querySelector(".voltage-history"), "voltage");
    temperatureParts[i] = {
      text: strip.root.querySelector(".temp"),
      bar: strip.root.querySelector(".temp-bar"),
      shown: null,
      width: null,
    };
  });
  buildStripSprites();
}

// On a change of the connected flag: the strips' meters, histories and temperatures start empty.
function resetMeters() {
  for (const list of [inputMeters, outputMeters, routingOutputMeters, reductionMeters, panelMeters]) {
    for (const meter of list) meter?.reset();
  }
  for (const list of [inputHistory, reductionHistory, voltageHistory]) {
    for (const history of list) history.length = 0;
  }
  for (const plot of [...inputPlots, ...reductionPlots, ...voltagePlots]) clearPlot(plot);
  for (const parts of temperatureParts) renderTemperature(parts, null);
}

// A heartbeat of the operated amplifier, already corrected.
function renderHeartbeat(beat) {
  const now = meterNow();
  for (let i = 0; i < inputMeters.length; i++) {
    const volts = finiteOr(beat.input_levels?.[i], 0);
    inputMeters[i].update(toDbu(volts), now);
    inputHistory[i].push({ time: now, value: volts });
    renderHistory(inputPlots[i], inputHistory[i], now);
  }
  for (let i = 0; i < outputMeters.length; i++) {
    const volts = finiteOr(beat.output_voltage?.[i], 0);
    const reduction = finiteOr(limiterReduction(beat, i), 0);
    outputMeters[i].update(voltsToDb(volts), now);
    routingOutputMeters[i]?.update(voltsToDb(volts), now);
    liveLimiter[i] = { volts, reduction };
    reductionMeters[i]?.update(reduction, now);
    reductionHistory[i].push({ time: now, value: reduction });
    voltageHistory[i].push({ time: now, value: volts });
    renderHistory(reductionPlots[i], reductionHistory[i], now);
    renderHistory(voltagePlots[i], voltageHistory[i], now);
    renderTemperature(temperatureParts[i], beat.temperatures?.[i]);
  }
  for (const host of eqHosts) host.renderLive();
}

// Feeds the overview card and the amplifier button of any connected amplifier.
function feedMeterEntry(entry, beat, now) {
  for (let i = 0; i < entry.inputMeters.length; i++) {
    entry.inputMeters[i].update(toDbu(finiteOr(beat.input_levels?.[i], 0)), now);
  }
  for (let i = 0; i < entry.outputMeters.length; i++) {
    entry.outputMeters[i].update(voltsToDb(finiteOr(beat.output_voltage?.[i], 0)), now);
    if (limiterReduction(beat, i) > LIMITING_MIN_DB) entry.limitingUntil[i] = now + LIMITING_HOLD_MS;
  }
  if (entry.temp) renderAmpTemp(entry.temp, beat.temperatures?.[4]);
}

// The elements behind a canvas rest: an entry (a card, an amplifier button) writes its bars'
// heights and its peak texts at most every METER_REST_MS, at a phase of its own so that the
// entries write in different frames; its limiting looks change at once.
const METER_REST_MS = 250;
let meterRestPhases = 0;

function restSlotAfter(entry, time) {
  // Phases by the golden ratio spread the entries evenly however many there are.
  entry.restPhase ??= ((meterRestPhases++ * 0.618034) % 1) * METER_REST_MS;
  const into = (((time - entry.restPhase) % METER_REST_MS) + METER_REST_MS) % METER_REST_MS;
  return time + METER_REST_MS - into;
}

function entryUnwritten(entry) {
  for (const [meters, peaks] of [[entry.inputMeters, entry.inputPeaks], [entry.outputMeters, entry.outputPeaks]]) {
    for (let i = 0; i < meters.length; i++) {
      if (meters[i].unwritten() || (peaks && overviewPeakLevels.get(peaks[i]) !== meters[i].peak)) return true;
    }
  }
  return false;
}

function writeMeterEntry(entry) {
  for (const meter of entry.inputMeters) meter.write();
  for (const meter of entry.outputMeters) meter.write();
  if (entry.inputPeaks) writeOverviewPeaks(entry);
}

// Returns whether the entry still moves or waits to write its elements.
function tickMeterEntry(entry, now, visible) {
  let moving = false;
  for (const meter of entry.inputMeters) moving = meter.tick(now, false) || moving;
  for (let i = 0; i < entry.outputMeters.length; i++) {
    moving = entry.outputMeters[i].tick(now, false) || moving;
    const bar = entry.outputBars?.[i];
    const limiting = now < entry.limitingUntil[i];
    if (bar && bar.classList.contains("limiting") !== limiting) bar.classList.toggle("limiting", limiting);
    if (limiting) moving = true;
  }
  if (!visible) return moving;
  if (entry.restDue === undefined || entry.restDue === null) {
    if (!entryUnwritten(entry)) return moving;
    entry.restDue = restSlotAfter(entry, now);
  }
  if (now >= entry.restDue) {
    writeMeterEntry(entry);
    entry.restDue = null;
    return moving;
  }
  return true;
}

// Peak texts as last written, so that the frame loop compares strings, not the DOM.
const overviewPeakTexts = new WeakMap();

function writeIfChanged(element, text) {
  if (overviewPeakTexts.get(element) === text) return;
  overviewPeakTexts.set(element, text);
  element.textContent = text;
}

// The peak each text was made from: most frames leave every peak where it was.
const overviewPeakLevels = new WeakMap();

function writeOverviewPeak(meter, element, text) {
  if (overviewPeakLevels.get(element) === meter.peak) return;
  overviewPeakLevels.set(element, meter.peak);
  writeIfChanged(element, text(meter.peak));
}

const inputPeakText = (dbu) => (dbu > OVERVIEW_PEAK_MIN_DBU ? fixedDecimals(dbu, 1) : "–");
const outputPeakText = (db) => {
  const volts = 10 ** (db / 20);
  return volts >= OVERVIEW_PEAK_MIN_V ? fixedDecimals(volts, 1) : "–";
};

function writeOverviewPeaks(card) {
  card.inputMeters.forEach((meter, i) => writeOverviewPeak(meter, card.inputPeaks[i], inputPeakText));
  card.outputMeters.forEach((meter, i) => writeOverviewPeak(meter, card.outputPeaks[i], outputPeakText));
}

// ---- Bars drawn from sprites: the overview's cards and the amp bar ----
// With every card's and amplifier button's meters moving, painting their gradients and glows,
// and the style and layout work of writing their heights, was most of the engine's work each
// frame. A card, and the amp bar as a whole, draws its bars and peak marks into one canvas from
// sprites made once for each look and device size, and redraws only the rows that changed; the
// elements keep their classes at once (the canvas takes its looks from them) and their heights
// and texts a few times a second (the style sheet hides the bars and marks).

// Canvases in memory: an engine that keeps a canvas on the GPU reads it back for each paint
// of a page drawn without compositing, and a software GL makes that dear.
const SPRITE_CONTEXT = { willReadFrequently: true };

// Sprites by scale (device pixels per CSS pixel), look and size, shared by every canvas of that
// scale: the cards and the amp bar have zooms of their own. A scale no canvas drew at in a frame
// is dropped after it, so a new zoom or pixel ratio makes them anew.
const meterSprites = new Map();
const meterSpriteScalesUsed = new Set();

function scaleSprites(scale) {
  meterSpriteScalesUsed.add(scale);
  if (!meterSprites.has(scale)) meterSprites.set(scale, new Map());
  return meterSprites.get(scale);
}

function dropUnusedSprites() {
  if (!meterSpriteScalesUsed.size) return;
  for (const scale of meterSprites.keys()) if (!meterSpriteScalesUsed.has(scale)) meterSprites.delete(scale);
  meterSpriteScalesUsed.clear();
}

function spriteCanvas(width, height) {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, width);
  canvas.height = Math.max(1, height);
  return canvas;
}

// A sprite painted once into a canvas of its own.
function paintedSprite(width, height, paint) {
  const canvas = spriteCanvas(width, height);
  paint(canvas.getContext("2d", SPRITE_CONTEXT));
  return canvas;
}

// A computed CSS list (layers, stops) split at its top-level commas.
function cssListItems(text) {
  const items = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "(") depth++;
    else if (text[i] === ")") depth--;
    else if (text[i] === "," && depth === 0) {
      items.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  items.push(text.slice(start).trim());
  return items;
}

// A gradient's stops as [offset or null, colour], upwards from the track's foot, or null for a
// gradient the sprites cannot follow (across the bar, stops in lengths, several layers).
function gradientStops(image) {
  const found = /^linear-gradient\((.*)\)$/.exec(image);
  if (!found) return null;
  const items = cssListItems(found[1]);
  let upwards = false;
  const direction = items[0];
  if (/^to\s|^-?[\d.]+(deg|turn|rad|grad)$/.test(direction)) {
    if (direction === "to top" || /^0(deg|turn|rad|grad)$/.test(direction)) upwards = true;
    else if (direction !== "to bottom" && direction !== "180deg" && direction !== "0.5turn") return null;
    items.shift();
  }
  const stops = [];
  for (const item of items) {
    const at = /\s(-?[\d.]+)%$/.exec(item);
    const colour = at ? item.slice(0, at.index).trim() : item;
    // A stop with a length, two positions or a hint.
    if (/\s-?[\d.]+[a-z%]+$/.test(colour) || !/[a-z#(]/i.test(colour)) return null;
    stops.push([at ? Math.min(1, Math.max(0, parseFloat(at[1]) / 100)) : null, colour]);
  }
  if (stops.length < 2) return null;
  // As in CSS: the ends default to 0 and 1, no stop lies below an earlier one, and stops
  // without a position share the room between their neighbours evenly.
  stops[0][0] ??= 0;
  stops.at(-1)[0] ??= 1;
  for (let i = 1; i < stops.length; i++) {
    if (stops[i][0] !== null) stops[i][0] = Math.max(stops[i][0], stops[i - 1][0] ?? 0);
  }
  for (let i = 1; i < stops.length; i++) {
    if (stops[i][0] !== null) continue;
    let next = i;
    while (stops[next][0] === null) next++;
    const [from, to] = [stops[i - 1][0], stops[next][0]];
    for (let k = i; k < next; k++) stops[k][0] = from + ((to - from) * (k - i + 1)) / (next - i + 1);
  }
  return upwards ? stops : stops.map(([offset, colour]) => [1 - offset, colour]).reverse();
}

// Images already refused, so that each is told once.
const refusedFills = new Set();

// The fill of a bar: its gradient (upwards over the track, every stop at a percent) or its
// colour. A gradient it cannot follow, or a colour the canvas refuses, gives the plain fill:
// the background colour, or the gradient's first colour on a clear background.
function spriteFill(context, style, height) {
  const image = style.backgroundImage;
  if (!image || image === "none") return style.backgroundColor;
  const stops = gradientStops(image);
  if (stops) {
    try {
      const gradient = context.createLinearGradient(0, height, 0, 0);
      for (const [offset, colour] of stops) gradient.addColorStop(offset, colour);
      return gradient;
    } catch {
      // A colour the canvas does not read: the plain fill below.
    }
  }
  if (!refusedFills.has(image)) {
    refusedFills.add(image);
    console.warn(`meters: the bars' background ${image} is drawn in its plain colour`);
  }
  const plain = style.backgroundColor;
  if (plain && !/^(transparent|rgba\(.*,\s*0\))$/.test(plain)) return plain;
  return /(rgba?\([^)]*\)|#[\da-f]+)/i.exec(image)?.[1] ?? plain;
}
// An element's glow as the style sheet gives it, its first box shadow: the colour and the blur
// in CSS pixels, or null without one.
function spriteGlow(style) {
  const shadow = cssListItems(style.boxShadow)[0];
  if (!shadow || shadow === "none") return null;
  const lengths = shadow.match(/(?<=^|\s)-?[\d.]+px(?=\s|$)/g) ?? [];
  const colour = shadow.replace(/(?<=^|\s)-?[\d.]+px(?=\s|$)/g, "").trim();
  return { colour, blur: parseFloat(lengths[2]) || 0 };
}

// Device pixels a sprite keeps around its shape for a glow.
function spriteGlowMargin(glow, scale) {
  return glow ? Math.ceil(1.5 * glow.blur * scale) + 1 : 1;
}

// The glow of a shape alone, blurred once: the shape itself lies outside the canvas and its
// shadow falls in place; then the shape's own area is cleared, as a box shadow is not drawn
// under its box.
function drawSpriteGlow(context, glow, scale, shape) {
  if (!glow) return;
  const away = 10000;
  context.save();
  context.shadowColor = glow.colour;
  context.shadowBlur = glow.blur * scale;
  context.shadowOffsetX = away;
  context.translate(-away, 0);
  context.beginPath();
  shape();
  context.fill();
  context.restore();
  context.save();
  context.globalCompositeOperation = "destination-out";
  context.beginPath();
  shape();
  context.fill();
  context.restore();
}

// A bar's sprites for a track of width × height device pixels: its fill over the whole track,
// and its glow around a bar of the track's full height, `margin` pixels wide.
function barSprites(bar, width, height, scale) {
  const key = `bar ${bar.className} ${width}×${height}@${scale}`;
  const cache = scaleSprites(scale);
  if (cache.has(key)) return cache.get(key);
  const style = getComputedStyle(bar);
  const radius = parseFloat(style.borderTopLeftRadius) * scale || 0;
  const foot = parseFloat(style.borderBottomLeftRadius) * scale || 0;
  const glow = spriteGlow(style);
  const margin = spriteGlowMargin(glow, scale);
  const body = spriteCanvas(width, height);
  const bodyContext = body.getContext("2d", SPRITE_CONTEXT);
  bodyContext.fillStyle = spriteFill(bodyContext, style, height);
  bodyContext.fillRect(0, 0, width, height);
  const halo = spriteCanvas(width + 2 * margin, height + 2 * margin);
  const haloContext = halo.getContext("2d", SPRITE_CONTEXT);
  drawSpriteGlow(haloContext, glow, scale, () =>
    haloContext.roundRect(margin, margin, width, height, [radius, radius, foot, foot]));
  const sprites = {
    body,
    halo,
    margin,
    radius,
    foot,
    cap: Math.ceil(radius),
    least: Math.round((parseFloat(style.minHeight) || 0) * scale),
  };
  cache.set(key, sprites);
  return sprites;
}

function peakSprite(peak, width, scale) {
  const key = `peak ${peak.className} ${width}@${scale}`;
  const cache = scaleSprites(scale);
  if (cache.has(key)) return cache.get(key);
  const style = getComputedStyle(peak);
  const height = Math.max(1, Math.round(parseFloat(style.height) * scale));
  const glow = spriteGlow(style);
  const margin = spriteGlowMargin(glow, scale);
  const canvas = paintedSprite(width + 2 * margin, height + 2 * margin, (context) => {
    drawSpriteGlow(context, glow, scale, () =>
      context.rect(margin, margin, width, height));
    context.fillStyle = style.backgroundColor;
    context.fillRect(margin, margin, width, height);
  });
  const sprite = { canvas, margin, height };
  cache.set(key, sprite);
  return sprite;
}

// A canvas of sprites and where each track lies in it.
// It draws into a canvas out of the page, then copies the changed box to the page's canvas at
// once: an engine may price each drawing call on a canvas in the page.
function spriteLayer(canvas) {
  const back = spriteCanvas(1, 1);
  return { canvas, back, context: back.getContext("2d", SPRITE_CONTEXT), shown: canvas.getContext("2d", SPRITE_CONTEXT), scale: 0, stale: true, items: [] };
}

// A canvas over the padding box of a card or an amplifier button, whose meters it draws.
function entrySprites(host) {
  const canvas = document.createElement("canvas");
  canvas.className = "meter-sprites";
  canvas.setAttribute("aria-hidden", "true");
  host.append(canvas);
  host.classList.add("sprites");
  const sprites = spriteLayer(canvas);
  new ResizeObserver(() => {
    sprites.stale = true;
    wakeMeters();
  }).observe(host);
  return sprites;
}

// Device pixels per CSS pixel of an element: the zooms above it on the screen's ratio.
function elementScale(element) {
  let zoom = 1;
  for (let node = element; node; node = node.parentElement) {
    zoom *= parseFloat(node.style.getPropertyValue("zoom")) || 1;
  }
  return zoom * (window.devicePixelRatio || 1);
}

// Boxes in the canvas's device pixels, for the bars' tracks; tracks wholly outside the canvas
// are left out. An engine may give client rectangles
// with or without the zoom: their ratio to the canvas's own CSS width tells which.
function measureSpriteLayer(layer, scale, bars) {
  const { canvas } = layer;
  const box = canvas.getBoundingClientRect();
  const factor = box.width > 0 ? (scale * canvas.offsetWidth) / box.width : scale;
  canvas.width = Math.round(box.width * factor);
  canvas.height = Math.round(box.height * factor);
  layer.back.width = canvas.width;
  layer.back.height = canvas.height;
  const place = (rect) => {
    const x = Math.round((rect.left - box.left) * factor);
    const y = Math.round((rect.top - box.top) * factor);
    return { x, y, width: Math.round((rect.right - box.left) * factor) - x, height: Math.round((rect.bottom - box.top) * factor) - y };
  };
  layer.items = [];
  for (const bar of bars) {
    // The bar's own columns (its track may be wider), the track's rows.
    const track = bar.parentElement;
    const rows = track.getBoundingClientRect();
    const columns = bar.getBoundingClientRect();
    const at = place({ left: columns.left, right: columns.right, top: rows.top, bottom: rows.bottom });
    if (at.x >= canvas.width || at.x + at.width <= 0 || at.y >= canvas.height || at.y + at.height <= 0) continue;
    const peak = track.querySelector(".peak");
    layer.items.push({
      bar,
      peak,
      meter: elementMeters.get(bar) ?? null,
      ...at,
      alpha: parseFloat(getComputedStyle(track).opacity) || 0,
      drawn: null,
    });
  }
  layer.scale = scale;
  layer.stale = false;
}

// A shown percent: the meter's own, or the element's as written.
function spritePercent(item, element, meter, key) {
  if (meter) return meter[key];
  return element && !element.hidden ? parseFloat(element.meterText) || 0 : 0;
}

// What an item shows now, in device pixels: its look, the bar's top and the peak mark's top
// (null while hidden).
// An item's sprites, kept on it while its classes and the scale stay: a frame looks them up
// for every item.
function itemLook(item, scale) {
  const { className } = item.bar;
  if (item.lookClass !== className || item.lookScale !== scale || !item.look) {
    [item.look, item.lookClass, item.lookScale] = [barSprites(item.bar, item.width, item.height, scale), className, scale];
  }
  return item.look;
}

function itemMark(item, scale) {
  const { className } = item.peak;
  if (item.markClass !== className || item.markScale !== scale || !item.mark) {
    [item.mark, item.markClass, item.markScale] = [peakSprite(item.peak, item.width, scale), className, scale];
  }
  return item.mark;
}

function spriteState(item, scale) {
  const look = itemLook(item, scale);
  const percent = spritePercent(item, item.bar, item.meter, "shownPercent");
  const height = Math.max(look.least, Math.round((percent / 100) * item.height));
  let peakTop = null;
  const peakPercent = item.peak ? spritePercent(item, item.peak, item.meter, "peakPercent") : 0;
  if (peakPercent > 0) {
    const mark = itemMark(item, scale);
    const level = Math.round((peakPercent / 100) * item.height);
    peakTop = item.y + item.height - level - Math.round(mark.height / 2);
  }
  return { look, top: item.y + item.height - height, peakTop };
}

// The rows an item's drawing covers at a state.
function spriteRows(item, state, scale) {
  const { look } = state;
  const rows = [state.top - look.margin, item.y + item.height + look.margin];
  if (state.peakTop !== null) {
    const mark = itemMark(item, scale);
    rows[0] = Math.min(rows[0], state.peakTop - mark.margin);
    rows[1] = Math.max(rows[1], state.peakTop + mark.height + mark.margin);
  }
  return rows;
}

// A bar of a look at one height, its glow around it, composed once from the look's sprites:
// a frame then draws each bar with one copy, no clip.
function composeSpriteBar(look, width, trackHeight, height) {
  const wide = width + 2 * look.margin;
  return paintedSprite(wide, height + 2 * look.margin, (context) => paintSpriteBar(context, look, width, trackHeight, height));
}

function paintSpriteBar(context, look, width, trackHeight, height) {
  const { body, halo, margin, radius, foot, cap } = look;
  const wide = width + 2 * margin;
  // The glow: the full bar's cap above the top, then its sides and foot below.
  context.drawImage(halo, 0, 0, wide, margin + cap, 0, 0, wide, margin + cap);
  const from = margin + cap + (trackHeight - height);
  const rest = halo.height - from;
  if (rest > 0) context.drawImage(halo, 0, from, wide, rest, 0, margin + cap, wide, rest);
  context.beginPath();
  context.roundRect(margin, margin, width, height, [radius, radius, foot ?? 0, foot ?? 0]);
  context.clip();
  context.drawImage(body, 0, trackHeight - height, width, height, margin, margin, width, height);
}

function drawSpriteBar(context, item, state) {
  const { look, top } = state;
  const height = item.y + item.height - top;
  look.heights ||= new Map();
  let bar = look.heights.get(height);
  if (!bar) {
    bar = composeSpriteBar(look, item.width, item.height, height);
    look.heights.set(height, bar);
  }
  context.globalAlpha = item.alpha ?? 1;
  context.drawImage(bar, item.x - look.margin, top - look.margin);
}

function drawSpritePeak(context, item, state, scale) {
  if (state.peakTop === null) return;
  const mark = itemMark(item, scale);
  context.globalAlpha = item.alpha ?? 1;
  context.drawImage(mark.canvas, item.x - mark.margin, state.peakTop - mark.margin);
}

// The columns an item's drawing covers at a state: the track and the wider of its glows.
function spriteColumns(item, state, scale) {
  let margin = state.look.margin;
  if (state.peakTop !== null) margin = Math.max(margin, itemMark(item, scale).margin);
  return [item.x - margin, item.x + item.width + margin];
}

// The rows a change of an item's state touches: where its bar's top moved (with the cap and the
// glow around it) and where its peak mark was and is; all its rows for a new look.
function changedSpriteRows(item, drawn, state, scale) {
  const rows = [Infinity, -Infinity];
  const add = (from, to) => [rows[0], rows[1]] = [Math.min(rows[0], from), Math.max(rows[1], to)];
  if (!drawn || drawn.look !== state.look) {
    for (const shown of drawn ? [drawn, state] : [state]) add(...spriteRows(item, shown, scale));
    return rows;
  }
  const { margin, cap } = state.look;
  if (drawn.top !== state.top) add(Math.min(drawn.top, state.top) - margin, Math.max(drawn.top, state.top) + cap + margin);
  if (drawn.peakTop !== state.peakTop) {
    const mark = itemMark(item, scale);
    for (const top of [drawn.peakTop, state.peakTop]) if (top !== null) add(top - mark.margin, top + mark.height + mark.margin);
  }
  return rows;
}

// Redraws the box of a layer's canvas where a bar or peak mark moved or changed its look: the
// engine repaints what lies under and over that box, so it stays as small as the changes.
function drawSpriteLayer(layer, scale) {
  let [left, right, first, last] = [Infinity, -Infinity, Infinity, -Infinity];
  const states = layer.items.map((item) => {
    const state = spriteState(item, scale);
    const drawn = item.drawn;
    if (!drawn || drawn.look !== state.look || drawn.top !== state.top || drawn.peakTop !== state.peakTop) {
      for (const shown of drawn ? [drawn, state] : [state]) {
        const columns = spriteColumns(item, shown, scale);
        [left, right] = [Math.min(left, columns[0]), Math.max(right, columns[1])];
      }
      const rows = changedSpriteRows(item, drawn, state, scale);
      [first, last] = [Math.min(first, rows[0]), Math.max(last, rows[1])];
    }
    return state;
  });
  [left, first] = [Math.max(0, left), Math.max(0, first)];
  [right, last] = [Math.min(layer.canvas.width, right), Math.min(layer.canvas.height, last)];
  if (first >= last || left >= right) {
    layer.items.forEach((item, i) => (item.drawn = states[i]));
    return;
  }
  const { context } = layer;
  const inBox = (item, state) => {
    const rows = spriteRows(item, state, scale);
    const columns = spriteColumns(item, state, scale);
    return rows[1] > first && rows[0] < last && columns[1] > left && columns[0] < right;
  };
  context.save();
  context.beginPath();
  context.rect(left, first, right - left, last - first);
  context.clip();
  context.clearRect(left, first, right - left, last - first);
  layer.items.forEach((item, i) => {
    if (inBox(item, states[i])) drawSpriteBar(context, item, states[i]);
  });
  layer.items.forEach((item, i) => {
    if (inBox(item, states[i])) drawSpritePeak(context, item, states[i], scale);
  });
  context.restore();
  const { shown, back } = layer;
  shown.clearRect(left, first, right - left, last - first);
  shown.drawImage(back, left, first, right - left, last - first, left, first, right - left, last - first);
  layer.items.forEach((item, i) => (item.drawn = states[i]));
}

// Redraws what moved in the canvas of a card (its element `card`) or of an amplifier button
// (`button`).
function drawEntrySprites(entry) {
  const host = entry.card || entry.button;
  if (!host.isConnected) return;
  const sprites = (entry.sprites ||= entrySprites(host));
  const scale = elementScale(host);
  if (sprites.stale || scale !== sprites.scale) {
    const bars = entry.card ? [...host.querySelectorAll(".track > .bar")] : [...entry.inputBars, ...entry.outputBars];
    measureSpriteLayer(sprites, scale, bars);
  }
  drawSpriteLayer(sprites, scale);
}

// A new pixel ratio draws every canvas anew, also while every meter rests.
function watchPixelRatio() {
  const query = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
  query.addEventListener("change", () => {
    watchPixelRatio();
    wakeMeters();
  }, { once: true });
}

// Once per animation frame while anything moves: every meter of the page.
function drawMeters(now) {
  // Start-up's first request and a wake may fall into the same frame.
  if (now === meterFrameTime) return;
  meterFrameTime = now;
  meterFrame = null;
  let moving = false;
  for (const list of [inputMeters, outputMeters, routingOutputMeters, reductionMeters, panelMeters]) {
    for (const meter of list) if (meter?.tick(now, true)) moving = true;
  }
  drawStripSprites();
  for (const card of overviewCards.values()) {
    if (tickMeterEntry(card, now, overviewOpen)) moving = true;
    if (overviewOpen) drawEntrySprites(card);
  }
  const barShown = !el("amps").hidden;
  for (const entry of ampButtons.values()) {
    if (tickMeterEntry(entry, now, true)) moving = true;
    if (barShown) drawEntrySprites(entry);
  }
  dropUnusedSprites();
  if (moving) meterFrame = requestAnimationFrame(drawMeters);
}
return {
  INPUT_CAL_GAIN_DB, INPUT_CAL_OFFSET_DB, INPUT_CAL_FACTOR, GAIN_SWITCH_HOLD_MS,
  GAIN_PENDING_MAX_MS, OUTPUT_CAL_POINTS, OVERVIEW_PEAK_MIN_DBU, OVERVIEW_PEAK_MIN_V, pendingGains,
  lastInputVolts, meterNow, toDbu, voltsToDb, rms, outputVoltPercent, wakeMeters, createMeter,
  gainCorrected, noteGainChange, outputCalibrated, outputCorrected, renderHistory, renderAmpTemp,
  renderLimitMarks, buildMeters, resetMeters, renderHeartbeat, feedMeterEntry, drawMeters,
  channelFolded, peakSprite, spriteState, spriteRows, drawSpriteBar, elementScale,
};
})();
