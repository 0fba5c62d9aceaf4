// Page-wide constants, the shared state records that several modules fill, and small pure
// helpers (bar percentages, the fader and mix laws, speed laws, texts, scales, browser
// storage). No DOM work while loading.

// Shared state that other modules set.
let routeQueue = Promise.resolve(); // pending matrix writes, one after the other (routing)
let compensation = true; // the routing's sum compensation is on (routing)
let connected = false; // the operated amplifier is connected (setConnected)

// Face: the names other files read.
const {
  CHANNEL_COUNT, OUTPUT_NAMES, INPUT_NAMES, DBU_REFERENCE_V, METER_FALL_DB_PER_S, PEAK_HOLD_MS,
  INPUT_BAR_MIN_DBU, INPUT_BAR_MAX_DBU, INPUT_MARKS_DBU, INPUT_SCALE_DBU, OUTPUT_FULL_SCALE_V,
  OUTPUT_BAR_MIN_V, OUTPUT_SCALE_V, OUTPUT_BAR_MIN_DBU, OUTPUT_BAR_MAX_DBU, OUTPUT_SCALE_DBU,
  REDUCTION_FULL_SCALE_DB, REDUCTION_SCALE_DB, LIMITING_MIN_DB, LIMITING_HOLD_MS,
  LIMITING_MIN_VOLTS, HISTORY_MS, PLOT_WIDTH, PLOT_HEIGHT, TEMP_MAX_C, TEMP_WARM_C, TEMP_HOT_C,
  VOLUME_MIN_DB, VOLUME_MAX_DB, VOLUME_STEP_DB, VOLUME_FINE_STEP_DB, VOLUME_SEND_INTERVAL_MS,
  POT_ANGLE_DEG, POT_PIXELS_PER_HALF, POT_DETENT, POT_WHEEL_IDLE_MS, POT_WHEEL_SENSITIVITY,
  POT_MINOR_TICKS_DB, POT_MAJOR_TICKS_DB, POT_TICK_RADIUS_PX, POT_LABEL_RADIUS_PX, TOUCH_FINE_PX,
  TOUCH_FINE_MIN, TOUCH_DETENT_SCALE, TRIM_OUT_TOUCH_DETENT_SCALE, TRIM_OUT_TOUCH_GAIN,
  FADER_TOUCH_GAIN, DOUBLE_TAP_MS, TAP_MAX_MS, TAP_SLOP_PX, TRIM_MIN_DB, TRIM_MAX_DB, TRIM_LOW_DB,
  TRIM_STEP_DB, TRIM_LOW_STEP_DB, TRIM_SCALE_DB, FADER_LAW, FADER_HEIGHT_PX, FADER_DETENT_PX,
  FADER_FINE_SCALE, FADER_COARSE_SCALE, FADER_WHEEL_SENSITIVITY, TRIM_OUT_FINE_DB_PER_PIXEL,
  TRIM_OUT_COARSE_DB_PER_PIXEL, TRIM_OUT_WHEEL_SENSITIVITY, TRIM_OUT_DETENT_PX, DELAY_OUT, DELAY_IN,
  DELAY_STEP_MS, DELAY_FINE_MS_PER_PIXEL, DELAY_COARSE_MS_PER_PIXEL, DELAY_SLOW_PIXELS_PER_S,
  DELAY_FAST_PIXELS_PER_S, DELAY_WHEEL_SENSITIVITY, WHEEL_NOTCH_PAUSE_MS, SPEED_IDLE_MS,
  SPEED_SMOOTHING, MIX_LAW, MIX_FINE_STEP_DB, MIX_LOW_DB, MIX_LOW_STEP_DB, WRITE_HOLD_MS,
  NAME_HOLD_MS, holdNow, editHold, COMPENSATION_KEY, COMPENSATION_MAX_INPUTS, strips, inputStrips,
  links, controls, routes, routingInputBars, routingOutputBars, inputMeters, outputMeters,
  routingOutputMeters, reductionMeters, panelMeters, inputHistory, reductionHistory, voltageHistory,
  liveLimiter, el, limiterReduction, inputBarPercent, outputDbuPercent, reductionPercent,
  outputBarPercent, interpolate, faderShare, faderDb, FADER_ZERO_SHARE, trimFaderPercent,
  mixPosition, mixDb, delayPosition, speedGain, delayGain, trimOutGain, faderScale,
  createSpeedMeter, fixedDecimals, trimText, sumLevelDb, buildScale, buildPlot, errorText, storedText,
  storeText, prefersReducedMotion,
} = (() => {
// The file's own scope, private up to the return at its end.

// Channels
const CHANNEL_COUNT = 4;
const OUTPUT_NAMES = ["Output A", "Output B", "Output C", "Output D"];
const INPUT_NAMES = ["Input 1", "Input 2", "Input 3", "Input 4"];

// Meters. The amplifier reports input levels as RMS volts over a very short window.
const DBU_REFERENCE_V = 0.7746;
const METER_FALL_DB_PER_S = 20 / 1.5;
const PEAK_HOLD_MS = 1500;
const INPUT_BAR_MIN_DBU = -60;
const INPUT_BAR_MAX_DBU = 12;
const INPUT_MARKS_DBU = [0, 4, 6];
const INPUT_SCALE_DBU = [12, 6, 0, -6, -12, -20, -30, -40, -60];
const OUTPUT_FULL_SCALE_V = 120;
const OUTPUT_BAR_MIN_V = 1;
const OUTPUT_SCALE_V = [120, 60, 30, 10, 3, 1];
const OUTPUT_BAR_MIN_DBU = -20;
const OUTPUT_BAR_MAX_DBU = 44;
const OUTPUT_SCALE_DBU = [40, 30, 20, 10, 0, -10, -20];
const REDUCTION_FULL_SCALE_DB = 12;
const REDUCTION_SCALE_DB = [0, -3, -6, -9, -12];
const LIMITING_MIN_DB = 0.1;
const LIMITING_HOLD_MS = 500;
// With a silent input some outputs report a few dB of reduction while nothing is limited.
const LIMITING_MIN_VOLTS = 0.05;
const HISTORY_MS = 10000;
const PLOT_WIDTH = 100;
const PLOT_HEIGHT = 40;
const TEMP_MAX_C = 80;
const TEMP_WARM_C = 60;
const TEMP_HOT_C = 70;

// Channel volume. The knobs' own steps and key steps are those of their controls.
const VOLUME_MIN_DB = -24;
const VOLUME_MAX_DB = 6;
const VOLUME_STEP_DB = 0.5;
const VOLUME_FINE_STEP_DB = 0.1;
const VOLUME_SEND_INTERVAL_MS = 100;

// Rotary controls: 0 dB at the top, each half turns this far.
const POT_ANGLE_DEG = 135;
const POT_PIXELS_PER_HALF = 120;
const POT_DETENT = 0.06;
const POT_WHEEL_IDLE_MS = 300;
const POT_WHEEL_SENSITIVITY = 0.4;
const POT_MINOR_TICKS_DB = [-21, -15, -9, -3, 1, 2, 4, 5];
const POT_MAJOR_TICKS_DB = [-24, -18, -12, -6, 0, 3, 6];
const POT_TICK_RADIUS_PX = 27;
const POT_LABEL_RADIUS_PX = 46;

// Touch: a finger's drag slows down the farther it moves sideways from its start.
const TOUCH_FINE_PX = 40;
const TOUCH_FINE_MIN = 0.1;
const TOUCH_DETENT_SCALE = 0.15;
const TRIM_OUT_TOUCH_DETENT_SCALE = 1;
const TRIM_OUT_TOUCH_GAIN = 2;
const FADER_TOUCH_GAIN = 10;
const DOUBLE_TAP_MS = 350;
const TAP_MAX_MS = 250;
const TAP_SLOP_PX = 8;

// Trim fader; at or below TRIM_LOW_DB the coarse step applies.
const TRIM_MIN_DB = -80;
const TRIM_MAX_DB = 6;
const TRIM_LOW_DB = -18;
const TRIM_STEP_DB = 0.1;
const TRIM_LOW_STEP_DB = 1;
const TRIM_SCALE_DB = [6, 3, 0, -3, -6, -9, -12, -18, -30, -60, -80];
// dB against the share of the fader height: linear down to -18 dB, compressed below.
const FADER_LAW = [[6, 1], [-18, 0.25], [-60, 0.05], [-80, 0]];
const FADER_HEIGHT_PX = 310;
const FADER_DETENT_PX = 7;
const FADER_FINE_SCALE = 0.1;
const FADER_COARSE_SCALE = 1.25;
const FADER_WHEEL_SENSITIVITY = 0.4;

// The Output tab's trim pot.
const TRIM_OUT_FINE_DB_PER_PIXEL = 0.0125;
const TRIM_OUT_COARSE_DB_PER_PIXEL = 0.375;
const TRIM_OUT_WHEEL_SENSITIVITY = 0.25;
const TRIM_OUT_DETENT_PX = 30;

// Delays
const DELAY_OUT = { max: 20, minor: [2.5, 7.5, 12.5, 17.5], major: [0, 5, 10, 15, 20] };
const DELAY_IN = { max: 100, minor: [12.5, 37.5, 62.5, 87.5], major: [0, 25, 50, 75, 100] };
const DELAY_STEP_MS = 0.01;
const DELAY_FINE_MS_PER_PIXEL = 0.0025;
const DELAY_COARSE_MS_PER_PIXEL = 0.25;

// Speed laws go from fine to coarse between these pointer speeds.
const DELAY_SLOW_PIXELS_PER_S = 200;
const DELAY_FAST_PIXELS_PER_S = 2000;
const DELAY_WHEEL_SENSITIVITY = 0.5;
const WHEEL_NOTCH_PAUSE_MS = 80;
const SPEED_IDLE_MS = 150;
const SPEED_SMOOTHING = 0.4;

// Routing matrix: level against knob position -1 to 1, 0 dB at the top. The knobs' steps
// are those of the routing cells.
const MIX_LAW = [[6, 1], [0, 0], [-18, -0.6], [-60, -0.9], [-80, -1]];
const MIX_FINE_STEP_DB = 0.1;
const MIX_LOW_DB = -18;
const MIX_LOW_STEP_DB = 1;

// Writes: the program asks for the device state 1 s after the last write.
const WRITE_HOLD_MS = 900;
const NAME_HOLD_MS = 3000;

// The one clock of every hold; page.clock drives it in the tests.
function holdNow() {
  return performance.now();
}

// Edit holds: after an edit, device states that arrive before the hold ends do not replace
// the edited value. A hold is its end time on `holdNow`, kept in a field of its owner
// (`heldUntil` unless another is named); `hold` returns the owner.
const editHold = {
  hold(owner, field = "heldUntil", ms = WRITE_HOLD_MS) {
    owner[field] = holdNow() + ms;
    return owner;
  },
  held(owner, field = "heldUntil") {
    return holdNow() < owner[field];
  },
  release(owner, field = "heldUntil") {
    owner[field] = 0;
  },
  // A panel's draft (null before any) shown for `key`, its amplifier and channel: another
  // key ends the hold; true when the draft takes the device's value.
  follows(owner, key) {
    if (key !== owner.key) {
      owner.key = key;
      editHold.release(owner);
    }
    return owner.draft === null || !editHold.held(owner);
  },
};

// Routing sum compensation
const COMPENSATION_KEY = "routing-compensation";
const COMPENSATION_MAX_INPUTS = 4;

// Shared state, each filled by the module named.
const strips = []; // output strips A to D (strips)
const inputStrips = []; // input strips 1 to 4 (strips)
const links = []; // channel links (links)
const controls = []; // every value control (controls)
const routes = []; // the 16 routing cells (routing)
const routingInputBars = []; // routing
const routingOutputBars = [];
const inputMeters = []; // meters
const outputMeters = [];
const routingOutputMeters = [];
const reductionMeters = [];
const panelMeters = [];
const inputHistory = [[], [], [], []];
const reductionHistory = [[], [], [], []];
const voltageHistory = [[], [], [], []];
const liveLimiter = [null, null, null, null];

function el(id) {
  return document.getElementById(id);
}

// Reduction in positive dB; none counts while the output is practically silent.
function limiterReduction(heartbeat, i) {
  if (heartbeat.output_voltage[i] < LIMITING_MIN_VOLTS) return 0;
  return Math.abs(heartbeat.limiters[i]);
}

// Bar heights in percent of the track; not clamped.
function inputBarPercent(dbu) {
  return ((dbu - INPUT_BAR_MIN_DBU) / (INPUT_BAR_MAX_DBU - INPUT_BAR_MIN_DBU)) * 100;
}

function outputDbuPercent(dbu) {
  return ((dbu - OUTPUT_BAR_MIN_DBU) / (OUTPUT_BAR_MAX_DBU - OUTPUT_BAR_MIN_DBU)) * 100;
}

function reductionPercent(db) {
  return (Math.abs(db) / REDUCTION_FULL_SCALE_DB) * 100;
}

function outputBarPercent(volts) {
  if (!(volts > OUTPUT_BAR_MIN_V)) return 0;
  return (Math.log(volts / OUTPUT_BAR_MIN_V) / Math.log(OUTPUT_FULL_SCALE_V / OUTPUT_BAR_MIN_V)) * 100;
}

// Piecewise linear over (x, y) pairs with x falling; the end segments extend beyond.
function interpolate(table, value) {
  let i = 0;
  while (i < table.length - 2 && value < table[i + 1][0]) i += 1;
  const [x0, y0] = table[i];
  const [x1, y1] = table[i + 1];
  return y0 + ((value - x0) / (x1 - x0)) * (y1 - y0);
}

const FADER_LAW_INVERSE = FADER_LAW.map(([db, share]) => [share, db]);
const MIX_LAW_INVERSE = MIX_LAW.map(([db, position]) => [position, db]);

function faderShare(db) {
  return interpolate(FADER_LAW, db);
}

function faderDb(share) {
  return interpolate(FADER_LAW_INVERSE, share);
}

const FADER_ZERO_SHARE = faderShare(0);

function trimFaderPercent(db) {
  return faderShare(db) * 100;
}

function mixPosition(db) {
  return interpolate(MIX_LAW, db);
}

function mixDb(position) {
  return interpolate(MIX_LAW_INVERSE, position);
}

// -1 at 0 ms, 1 at the range's maximum.
function delayPosition(ms, range) {
  return (ms / range.max) * 2 - 1;
}

// Units per pixel: fine when slow, coarse when fast, quadratic between.
function speedGain(speed, fine, coarse) {
  const share = (speed - DELAY_SLOW_PIXELS_PER_S) / (DELAY_FAST_PIXELS_PER_S - DELAY_SLOW_PIXELS_PER_S);
  const s = Math.min(1, Math.max(0, share));
  return fine + (coarse - fine) * s * s;
}

function delayGain(speed, range) {
  return speedGain(speed, DELAY_FINE_MS_PER_PIXEL, (DELAY_COARSE_MS_PER_PIXEL * range.max) / DELAY_OUT.max);
}

function trimOutGain(speed) {
  return speedGain(speed, TRIM_OUT_FINE_DB_PER_PIXEL, TRIM_OUT_COARSE_DB_PER_PIXEL);
}

function faderScale(speed) {
  return speedGain(speed, FADER_FINE_SCALE, FADER_COARSE_SCALE);
}

// Pointer speed in pixels per second, a running mean that restarts after a pause.
function createSpeedMeter() {
  let last = null;
  let speed = 0;
  return {
    reset() {
      last = null;
      speed = 0;
    },
    update(pixels, time) {
      const elapsed = last === null ? Infinity : time - last;
      last = time;
      if (elapsed > SPEED_IDLE_MS) speed = 0;
      else speed += ((pixels / Math.max(elapsed, 1)) * 1000 - speed) * SPEED_SMOOTHING;
      return speed;
    },
  };
}

// A number with a fixed count of decimals; one that rounds to zero shows without a sign.
function fixedDecimals(value, decimals) {
  const text = value.toFixed(decimals);
  return /^-[0.]+$/.test(text) ? text.slice(1) : text;
}

// "-3.5 dB"; -80 dB and below is "−∞".
function trimText(db) {
  if (db <= TRIM_MIN_DB) return "−∞";
  return `${fixedDecimals(db, 1)} dB`;
}

// The common level of n inputs summed on one output, so the sum keeps its level.
function sumLevelDb(count) {
  if (!(count > 1)) return 0;
  return Math.round(-20 * Math.log10(count) * 10) / 10;
}

function buildScale(container, values, toPercent) {
  const signed = !container.classList.contains("output-scale");
  for (const value of values) {
    const tick = document.createElement("span");
    tick.className = "tick";
    tick.style.setProperty("bottom", `${toPercent(value)}%`);
    if (value === TRIM_MIN_DB) tick.textContent = "−∞";
    else tick.textContent = value > 0 && signed ? `+${value}` : String(value);
    container.append(tick);
  }
}

function buildPlot(figure) {
  return {
    line: figure.querySelector(".history-line"),
    area: figure.querySelector(".history-area"),
    mean: figure.querySelector(".history-mean"),
  };
}

// The text of a failure: a command's error text as it stands, an exception's message.
function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

// Browser storage may be off (a private window, a tablet's settings): reading then gives
// null, as for a key never stored, and storing keeps nothing.
function storedText(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storeText(key, text) {
  try {
    localStorage.setItem(key, text);
  } catch {
    // nothing is kept
  }
}

// The system asks for reduced motion: every animation of the page is left out.
function prefersReducedMotion() {
  return matchMedia("(prefers-reduced-motion: reduce)").matches;
}

return {
  CHANNEL_COUNT, OUTPUT_NAMES, INPUT_NAMES, DBU_REFERENCE_V, METER_FALL_DB_PER_S, PEAK_HOLD_MS,
  INPUT_BAR_MIN_DBU, INPUT_BAR_MAX_DBU, INPUT_MARKS_DBU, INPUT_SCALE_DBU, OUTPUT_FULL_SCALE_V,
  OUTPUT_BAR_MIN_V, OUTPUT_SCALE_V, OUTPUT_BAR_MIN_DBU, OUTPUT_BAR_MAX_DBU, OUTPUT_SCALE_DBU,
  REDUCTION_FULL_SCALE_DB, REDUCTION_SCALE_DB, LIMITING_MIN_DB, LIMITING_HOLD_MS,
  LIMITING_MIN_VOLTS, HISTORY_MS, PLOT_WIDTH, PLOT_HEIGHT, TEMP_MAX_C, TEMP_WARM_C, TEMP_HOT_C,
  VOLUME_MIN_DB, VOLUME_MAX_DB, VOLUME_STEP_DB, VOLUME_FINE_STEP_DB, VOLUME_SEND_INTERVAL_MS,
  POT_ANGLE_DEG, POT_PIXELS_PER_HALF, POT_DETENT, POT_WHEEL_IDLE_MS, POT_WHEEL_SENSITIVITY,
  POT_MINOR_TICKS_DB, POT_MAJOR_TICKS_DB, POT_TICK_RADIUS_PX, POT_LABEL_RADIUS_PX, TOUCH_FINE_PX,
  TOUCH_FINE_MIN, TOUCH_DETENT_SCALE, TRIM_OUT_TOUCH_DETENT_SCALE, TRIM_OUT_TOUCH_GAIN,
  FADER_TOUCH_GAIN, DOUBLE_TAP_MS, TAP_MAX_MS, TAP_SLOP_PX, TRIM_MIN_DB, TRIM_MAX_DB, TRIM_LOW_DB,
  TRIM_STEP_DB, TRIM_LOW_STEP_DB, TRIM_SCALE_DB, FADER_LAW, FADER_HEIGHT_PX, FADER_DETENT_PX,
  FADER_FINE_SCALE, FADER_COARSE_SCALE, FADER_WHEEL_SENSITIVITY, TRIM_OUT_FINE_DB_PER_PIXEL,
  TRIM_OUT_COARSE_DB_PER_PIXEL, TRIM_OUT_WHEEL_SENSITIVITY, TRIM_OUT_DETENT_PX, DELAY_OUT, DELAY_IN,
  DELAY_STEP_MS, DELAY_FINE_MS_PER_PIXEL, DELAY_COARSE_MS_PER_PIXEL, DELAY_SLOW_PIXELS_PER_S,
  DELAY_FAST_PIXELS_PER_S, DELAY_WHEEL_SENSITIVITY, WHEEL_NOTCH_PAUSE_MS, SPEED_IDLE_MS,
  SPEED_SMOOTHING, MIX_LAW, MIX_FINE_STEP_DB, MIX_LOW_DB, MIX_LOW_STEP_DB, WRITE_HOLD_MS,
  NAME_HOLD_MS, holdNow, editHold, COMPENSATION_KEY, COMPENSATION_MAX_INPUTS, strips, inputStrips,
  links, controls, routes, routingInputBars, routingOutputBars, inputMeters, outputMeters,
  routingOutputMeters, reductionMeters, panelMeters, inputHistory, reductionHistory, voltageHistory,
  liveLimiter, el, limiterReduction, inputBarPercent, outputDbuPercent, reductionPercent,
  outputBarPercent, interpolate, faderShare, faderDb, FADER_ZERO_SHARE, trimFaderPercent,
  mixPosition, mixDb, delayPosition, speedGain, delayGain, trimOutGain, faderScale,
  createSpeedMeter, fixedDecimals, trimText, sumLevelDb, buildScale, buildPlot, errorText, storedText,
  storeText, prefersReducedMotion,
};
})();
