// The limiter panel's state rules in Node: the knobs' value texts, the transfer curve, the
// operating point, the groups and the state text, and what a typed impedance or gain sends.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts } = require("./support/page-scripts");

const { limiterRules, entryNumber } = loadPageScripts(
  ["eq.js", "limiter.js", "app/base.js"],
  ["limiterRules", "entryNumber"],
);

// The axes: logarithmic from 1 V to 200 V over 600 × 200.
const x = (volts) => (Math.log(volts) / Math.log(200)) * 600;
const y = (volts) => 200 - (Math.log(volts) / Math.log(200)) * 200;
const near = (actual, expected, label) =>
  assert.ok(Math.abs(actual - expected) < 0.05, `${label}: ${actual} is not ${expected}`);
const limiter = (rms = {}, peak = {}) => ({
  rms: { threshold_v: 40, attack_ms: 10, release_factor: 4, bypass: false, auto: false, ...rms },
  peak: { threshold_v: 100, hold_ms: 10, decay_ms: 100, bypass: false, ...peak },
});

test("knob texts: the release as factor and time", () => {
  const release = { key: "release_factor", unit: "×" };
  const cases = [
    // name, pot, value, attack, text
    ["release 4× of 10 ms", release, 4, 10, "4× · 40 ms"],
    ["release 8× of 300 ms", release, 8, 300, "8× · 2.40 s"],
    ["release without an attack", release, 4, undefined, "4×"],
    ["a threshold", { key: "threshold_v", unit: "V" }, 40, 10, "40.0 V"],
    ["an attack of 1.5 s", { key: "attack_ms", unit: "ms" }, 1500, 10, "1.50 s"],
    ["a hold of 20 ms", { key: "hold_ms", unit: "ms" }, 20, 10, "20 ms"],
  ];
  for (const [name, pot, value, attack, text] of cases) {
    assert.equal(limiterRules.potText(pot, value, attack), text, name);
  }
});

test("the transfer curve bends at the RMS threshold; a bypassed limiter has no line", () => {
  assert.equal(limiterRules.curve(null), null);

  const both = limiterRules.curve(limiter());
  const knee = y(40).toFixed(1);
  assert.equal(both.d, `M0,200 L${x(40).toFixed(1)},${knee} L600,${knee}`);
  assert.deepEqual(both.rms, { d: `M0,${knee} L600,${knee}`, label: "RMS 40.0 V", top: (y(40) / 200) * 100 });
  assert.equal(both.peak.label, "Peak 100.0 V");
  assert.equal(both.peak.d, `M0,${y(100).toFixed(1)} L600,${y(100).toFixed(1)}`);

  const rmsOff = limiterRules.curve(limiter({ bypass: true }));
  assert.equal(rmsOff.d, "M0,200 L600.0,0.0 L600,0.0", "the unity line up to 200 V");
  assert.equal(rmsOff.rms, null);
  assert.equal(rmsOff.peak.label, "Peak 100.0 V");
  assert.equal(limiterRules.curve(limiter({}, { bypass: true })).peak, null);
  assert.equal(limiterRules.curve(limiter({ threshold_v: 250 })).d, "M0,200 L600.0,0.0 L600,0.0", "knee at most 200 V");
});

test("the operating point stands where the output would be without the limiter", () => {
  const cases = [
    // name, live reading, volts without limiter (null: hidden), limiting
    ["20 V with 3 dB", { volts: 20, reduction: 3 }, 28.25, true],
    ["a reduction reported negative", { volts: 20, reduction: -3 }, 28.25, true],
    ["0.05 dB is not limiting", { volts: 20, reduction: 0.05 }, 20.12, false],
    ["0.06 dB is", { volts: 20, reduction: 0.06 }, 20.14, true],
    ["no reduction reported", { volts: 20 }, 20, false],
    ["no voltage", { volts: 0, reduction: 3 }, null],
    ["no reading", null, null],
  ];
  for (const [name, live, unlimited, limiting] of cases) {
    const point = limiterRules.point(limiter(), live);
    if (unlimited === null) {
      assert.equal(point, null, name);
      continue;
    }
    near(point.left, (x(unlimited) / 600) * 100, `${name}: across`);
    near(point.top, (y(live.volts) / 200) * 100, `${name}: up`);
    assert.equal(point.limiting, limiting, name);
  }
  assert.equal(limiterRules.point(null, { volts: 20, reduction: 3 }), null, "no settings");
  assert.equal(limiterRules.reduction({ reduction: -4.5 }), 4.5);
  assert.equal(limiterRules.reduction(null), 0);
});

test("groups, power lines and the state text", () => {
  const cases = [
    // name, part, load, button, bypassed, power
    ["on, 40 V into 8 Ω", { bypass: false, threshold_v: 40 }, 8, "On", false, "200 W at 8 Ω"],
    ["bypassed, 1 V into 100 Ω", { bypass: true, threshold_v: 1 }, 100, "Off", true, "1 W at 100 Ω"],
    ["into 4.5 Ω", { bypass: false, threshold_v: 30 }, 4.5, "On", false, "200 W at 4.5 Ω"],
    ["load unknown", { bypass: false, threshold_v: 40 }, 0, "On", false, "–"],
    ["no threshold", { bypass: false }, 8, "On", false, "–"],
    ["no data", undefined, 8, "–", false, "–"],
  ];
  for (const [name, part, load, button, bypassed, power] of cases) {
    const shown = limiterRules.group(part, load);
    assert.deepEqual(
      [shown.known, shown.button, shown.bypassed, shown.on, shown.power],
      [!!part, button, bypassed, !!part && !bypassed, power],
      name,
    );
  }

  assert.deepEqual(limiterRules.stateText(null), { text: "No data", warn: false });
  assert.deepEqual(limiterRules.stateText(limiter()), { text: "", warn: false });
  assert.deepEqual(limiterRules.stateText(limiter({ bypass: true })), { text: "RMS Bypass", warn: true });
  assert.deepEqual(
    limiterRules.stateText(limiter({ bypass: true }, { bypass: true })),
    { text: "RMS Bypass, Peak Bypass", warn: true },
  );
});

test("a typed impedance or out-gain is cleaned, held in its range and sent to 0.1", () => {
  const load = [1, 100];
  const gain = [-18, 0];
  const cases = [
    // typed, range, sent
    ["2,5", load, 2.5],
    ["0", load, 1],
    ["250", load, 100],
    [" 4.56 ", load, 4.6],
    ["−3", gain, -3],
    ["+2", gain, 0],
    ["-20", gain, -18],
  ];
  for (const [typed, range, sent] of cases) {
    assert.equal(limiterRules.entryValue(entryNumber(typed), range), sent, typed);
  }
});
