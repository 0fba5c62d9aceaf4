// The EQ and FIR arithmetic, loaded in Node as the page loads it: band responses at their
// corner, the graph geometry, the knob laws and texts, the FIR design from EQ bands.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const UI = path.resolve(__dirname, "..");
const page = vm.createContext({});
for (const file of ["eq.js", "app/base.js", "app/fir.js"]) {
  vm.runInContext(fs.readFileSync(path.join(UI, file), "utf8"), page, { filename: file });
}
const run = (code) => vm.runInContext(code, page);
// Lists cross from the page's realm as JSON, so that they compare as plain arrays.
const list = (code) => JSON.parse(run(`JSON.stringify(${code})`));
const near = (actual, expected, tolerance, label) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${label}: ${actual} is not ${expected}`);

test("every pass kind has its textbook level at the corner, on both sides", () => {
  const expected = [-3.01, -4.77, -6.02, -3.01, -3.01, -7.58, -6.02, -3.05, -2.98, -12.59, -6.02];
  expected.forEach((db, kind) => {
    const label = run(`EQ_PASS_TYPES[${kind}].label`);
    for (const index of [0, 9]) {
      near(run(`bandDb(${index}, { kind: ${kind}, freq_hz: 100 }, 100)`), db, 0.01, `${label} band ${index}`);
    }
  });
  // a kind outside the table is a BW-12
  near(run("bandDb(0, { kind: 13, freq_hz: 100 }, 100)"), -3.01, 0.01, "kind 13");
  // an octave away the high-pass falls and the low-pass passes
  near(run("bandDb(0, { kind: 4, freq_hz: 100 }, 50)"), -24.1, 0.1, "BW-24 high-pass an octave down");
  near(run("bandDb(9, { kind: 4, freq_hz: 100 }, 50)"), 0, 0.02, "BW-24 low-pass an octave down");
});

test("every band kind has its level at its own frequency", () => {
  const cases = [
    // kind, boost, q, dB at the band frequency
    [0, 6, 1, 6],
    [0, -12, 4, -12],
    [0, 0, 10, 0],
    [1, 6, 1, 3],
    [1, -9, 0.5, -4.5],
    [2, 6, 1, 3],
    [2, 12, 1.25, 6],
    [3, 6, 1, 0],
    [4, 6, 1, 0],
    [5, 0, Math.SQRT1_2, -3.01],
    [5, 0, 2, 6.02],
    [6, 0, Math.SQRT1_2, -3.01],
    [7, 0, 1, -3.01],
    [8, 0, 1, -3.01],
    [9, 0, 1, -4.77],
    [10, 0, 1, -4.77],
    [11, 6, 1, 0],
  ];
  for (const [kind, boost, q, db] of cases) {
    const band = `{ kind: ${kind}, enabled: true, boost_db: ${boost}, freq_hz: 1000, q: ${q} }`;
    near(run(`bandDb(4, ${band}, 1000)`), db, 0.01, `kind ${kind} boost ${boost} q ${q}`);
  }
  // a Peaking band of 0 dB is flat at every frequency and Q
  for (const hz of [20, 300, 999, 5000, 20000]) {
    near(run(`bandDb(1, { kind: 0, boost_db: 0, freq_hz: 1000, q: 7 }, ${hz})`), 0, 1e-12, `flat at ${hz}`);
  }
  // a shelf with a steep slope at high gain has no finite response
  assert.ok(Number.isNaN(run("bandDb(1, { kind: 1, boost_db: 24, freq_hz: 100, q: 4 }, 100)")));
});

test("graph geometry: three decades across, ±24 dB top to bottom, 401 points a curve", () => {
  const rows = [
    ["eqX(20)", 0],
    ["eqX(200)", 1000 / 3],
    ["eqX(20000)", 1000],
    ["eqHz(500)", 20 * 10 ** 1.5],
    ["eqHz(1000)", 20000],
    ["eqY(24)", 0],
    ["eqY(0)", 200],
    ["eqY(-24)", 400],
    ["eqDbAtY(100)", 12],
    ["eqDbAtY(400)", -24],
    ["eqClampY(-30)", -2],
    ["eqClampY(500)", 402],
    ["eqClampY(NaN)", 402],
    ["eqClampY(-Infinity)", 402],
  ];
  for (const [code, value] of rows) near(run(code), value, 1e-9, code);
  const flat = run("curvePath(() => 0)");
  assert.ok(flat.startsWith("M0.0,200.0L2.5,200.0L5.0,200.0"), flat.slice(0, 40));
  assert.ok(flat.endsWith("L1000.0,200.0"));
  assert.equal(flat.split("L").length, 401);
  const high = run("curvePath(() => 40)");
  assert.ok(high.startsWith("M0.0,-2.0L"), "a level above the frame is drawn just outside it");
  assert.deepEqual(
    list("EQ_LABEL_HZ.map(eqHzText)"),
    ["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"],
  );
});

test("knob laws and value texts", () => {
  const rows = [
    ["logPosition(20, 20, 20000)", -1],
    ["logPosition(20000, 20, 20000)", 1],
    ["logPosition(Math.sqrt(20 * 20000), 20, 20000)", 0],
    ["logValue(0, 20, 20000)", Math.sqrt(20 * 20000)],
    ["logValue(logPosition(1.5, 0.1, 20), 0.1, 20)", 1.5],
    ["logPosition(Math.sqrt(2), 0.1, 20)", 2 * Math.log10(Math.sqrt(2) / 0.1) / Math.log10(200) - 1],
    ["eqPotScale(100)", 0.1],
    ["eqPotScale(2000)", 1.25],
    ["eqPotScale(1100)", 0.1 + 1.15 * 0.25],
    ["eqWheelScale(0)", 0.025],
    ["eqWheelScale(5000)", 1.25],
  ];
  for (const [code, value] of rows) near(run(code), value, 1e-9, code);
  const texts = [
    ["eqFreqText(63)", "63 Hz"],
    ["eqFreqText(63.5)", "63.5 Hz"],
    ["eqFreqText(999)", "999 Hz"],
    ["eqFreqText(1500)", "1.50 kHz"],
    ["eqFreqText(20000)", "20.00 kHz"],
    ["eqGainText(-3)", "-3.0 dB"],
    ["eqGainText(4.5)", "4.5 dB"],
    ["eqQText(1.4)", "1.40"],
    ["eqTypeName(0, 6)", "LR-24"],
    ["eqTypeName(3, 2)", "High-Shelf"],
    ["eqTypeName(3, 12)", "Type 12"],
  ];
  for (const [code, text] of texts) assert.equal(run(code), text, code);
});

const PEAK_6DB = "[{ index: 3, band: { kind: 0, enabled: true, boost_db: 6, freq_hz: 1000, q: 1 } }]";

test("a +6 dB Peaking band at 1 kHz becomes a symmetric 511-tap FIR within 0.1 dB", () => {
  run(`var peakTaps = designFir(${PEAK_6DB});`);
  assert.equal(run("peakTaps.length"), 512);
  assert.equal(run("peakTaps[511]"), 0);
  assert.equal(run("firUsedTaps(peakTaps)"), 511);
  for (let m = 0; m < 255; m += 1) {
    near(run(`peakTaps[${m}] - peakTaps[${510 - m}]`), 0, 1e-12, `tap ${m}`);
  }
  assert.ok(run("peakTaps.every(Number.isFinite)"));
  const deviation = run(`firDeviation(peakTaps, ${PEAK_6DB})`);
  assert.ok(deviation <= 0.1, `deviation ${deviation}`);
  near(run("firResponseDb(peakTaps, 1000)"), 6, 0.1, "level at 1 kHz");
  near(run("firResponseDb([1, ...new Array(511).fill(0)], 3000)"), 0, 1e-12, "unit impulse");
});

test("an EQ curve that is not finite somewhere refuses the design", () => {
  const steepShelf = "[{ index: 1, band: { kind: 1, enabled: true, boost_db: 24, freq_hz: 100, q: 4 } }]";
  assert.throws(() => run(`designFir(${steepShelf})`), (error) => {
    assert.equal(error.message, run("FIR_NOT_FINITE"));
    return true;
  });
});

test("FIR names, neutral FIRs and the bands of a design", () => {
  assert.equal(run(`firName("EQ A 2026-11-08 11-45")`), "EQ A 2026-11-08 11-45");
  assert.equal(run(`firName("Bühne – links")`), "B_hne _ links");
  assert.equal(run(`firName("x".repeat(40)).length`), 32);
  assert.equal(run("firIsNeutral(undefined)"), true);
  assert.equal(run("firIsNeutral({ taps: [1, ...new Array(511).fill(0)] })"), true);
  assert.equal(run("firIsNeutral({ taps: [0.5, 0.5, ...new Array(510).fill(0)] })"), false);
  const eq = (bypass) => `({ bypass: ${bypass}, bands: Array.from({ length: 10 }, (_, i) =>
    ({ kind: 0, enabled: [0, 2, 5, 9].includes(i), boost_db: 0, freq_hz: 100, q: 1 })) })`;
  assert.deepEqual(list(`firBands(${eq(false)}).map((b) => b.index)`), [2, 5]);
  assert.deepEqual(list(`firBands(${eq(true)})`), []);
  assert.deepEqual(list("firBands(null)"), []);
});
