// The EQ panel's state rules in Node: what on/off, a type change, the knobs, a marker drag, a
// pinch, a double tap, Bypass with its memory and Reset do to the bands and what they send.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts } = require("./support/page-scripts");

const { eqRules } = loadPageScripts(["eq.js", "app/base.js"], ["eqRules"]);

const near = (actual, expected, label) =>
  assert.ok(Math.abs(actual - expected) < 0.01, `${label}: ${actual} is not ${expected}`);

// Ten flat bands: a BW-12 high-pass and LR-24 low-pass (off), EQ 1 to 8 Peaking at their
// reset frequency, on where `on` says.
function eqOf(on = [1, 2, 3, 4, 5, 6, 7, 8], bypass = false) {
  const freqs = [100, 60, 130, 300, 660, 1500, 3200, 7200, 16000, 10000];
  return {
    bypass,
    bands: freqs.map((freq_hz, i) => ({
      kind: i === 9 ? 6 : 0,
      enabled: on.includes(i),
      boost_db: 0,
      freq_hz,
      q: 1,
    })),
  };
}
const band = (fields = {}) => ({ kind: 0, enabled: true, boost_db: 0, freq_hz: 1000, q: 1, ...fields });
const kind = (i, enabled, k = 0) => [i, { field: "kind", kind: k, enabled }];

test("on/off flips the flag and sends it with the kind; a type change clamps a shelf's Q", () => {
  assert.deepEqual(eqRules.toggle(band({ kind: 5 })), {
    enabled: false,
    record: { field: "kind", kind: 5, enabled: false },
  });
  assert.deepEqual(eqRules.toggle(band({ enabled: false })).record.enabled, true);

  const cases = [
    // name, band index, Q before, new kind, Q sent after the kind (null: none)
    ["Q 4 to Low-Shelf", 4, 4, 1, 1.25],
    ["Q 0.1 to High-Shelf", 4, 0.1, 2, 0.25],
    ["Q 0.7 to Low-Shelf stays", 4, 0.7, 1, null],
    ["Q 1.25 to High-Shelf stays", 4, 1.25, 2, null],
    ["Q 4 to Peaking", 4, 4, 0, null],
    ["Q 4 to General-Low", 4, 4, 5, null],
    ["high-pass to BE-12", 0, 4, 1, null],
    ["low-pass to LR-12", 9, 0.1, 2, null],
  ];
  for (const [name, i, q, to, sentQ] of cases) {
    const change = eqRules.typeChange(i, band({ q, enabled: false }), to);
    assert.deepEqual(change, { kind: to, record: { field: "kind", kind: to, enabled: false }, q: sentQ }, name);
  }
});

test("which knobs act for which type, and the Q range of a shelf", () => {
  const gain = [0, 1, 2];
  const withQ = [0, 1, 2, 4, 5, 6];
  for (let k = 0; k <= 11; k += 1) {
    assert.equal(eqRules.hasGain(3, band({ kind: k })), gain.includes(k), `gain, kind ${k}`);
    assert.equal(eqRules.hasQ(3, band({ kind: k })), withQ.includes(k), `Q, kind ${k}`);
    for (const pass of [0, 9]) {
      assert.equal(eqRules.hasGain(pass, band({ kind: k })), false, `gain, band ${pass}`);
      assert.equal(eqRules.hasQ(pass, band({ kind: k })), false, `Q, band ${pass}`);
    }
  }
  assert.equal(eqRules.hasGain(3, null), false);
  assert.equal(eqRules.hasQ(3, null), false);
  assert.deepEqual(eqRules.qLimits(band({ kind: 1 })), [0.25, 1.25]);
  assert.deepEqual(eqRules.qLimits(band({ kind: 2 })), [0.25, 1.25]);
  assert.deepEqual(eqRules.qLimits(band({ kind: 0 })), [0.1, 20]);
  assert.deepEqual(eqRules.qLimits(null), [0.1, 20]);
});

test("a marker drag stops at the plot's edges; bands without gain move in frequency only", () => {
  const rect = { left: 100, top: 50, width: 500, height: 200 };
  const cases = [
    // name, band index, kind, pointer x and y, Hz, dB (null: no gain)
    ["centre", 3, 0, 350, 150, 20 * 10 ** 1.5, 0],
    ["past the top right corner", 3, 0, 700, 0, 20000, 24],
    ["past the bottom left corner", 3, 0, 40, 400, 20, -24],
    ["a BW-Low band", 3, 7, 700, 0, 20000, null],
    ["the high-pass", 0, 0, 40, 50, 20, null],
  ];
  for (const [name, i, k, x, y, hz, db] of cases) {
    const point = eqRules.plotPoint(rect, x, y);
    const dragged = eqRules.drag(i, band({ kind: k }), point);
    near(dragged.hz, hz, `${name}: Hz`);
    if (db === null) assert.equal(dragged.db, null, name);
    else near(dragged.db, db, `${name}: dB`);
  }
  assert.deepEqual(eqRules.plotPoint({ left: 0, top: 0, width: 0, height: 0 }, 10, 10), { x: 0, y: 0 });

  assert.equal(eqRules.dragText(2, band(), 1500, -3), "1.50 kHz  -3.0 dB");
  assert.equal(eqRules.dragText(2, band(), 63, null), "63 Hz");
  assert.equal(eqRules.dragText(2, band({ kind: 4 }), 63.5, 6), "63.5 Hz");
  assert.equal(eqRules.dragText(9, band(), 2000, 6), "2.00 kHz");
});

test("a pinch divides Q by the spread; a quick still tap after a tap is a double tap", () => {
  assert.equal(eqRules.pinchQ(2, 100, 200), 1, "fingers apart: wider");
  assert.equal(eqRules.pinchQ(2, 100, 50), 4, "fingers together: narrower");
  assert.equal(eqRules.pinchQ(2, 0, 0), 2, "distances count from 1 pixel");

  const cases = [
    // name, pixels moved, press start, release, last tap, double, last tap after
    ["a first tap", 2, 1000, 1100, 0, false, 1100],
    ["a second tap within 350 ms", 2, 1300, 1400, 1100, true, 0],
    ["a second tap after 350 ms", 2, 1400, 1500, 1100, false, 1500],
    ["a press that moved 8 pixels", 8, 1300, 1400, 1100, false, 0],
    ["a press of 250 ms", 0, 1150, 1400, 1100, false, 0],
  ];
  for (const [name, moved, startTime, time, lastTap, double, after] of cases) {
    assert.deepEqual(eqRules.tap({ moved, startTime }, time, lastTap), { double, lastTap: after }, name);
  }
});

test("the soft bypass and when a stale memory is forgotten", () => {
  assert.deepEqual(eqRules.remembered([0, 2, 9, 5, "3"]), [2, 5]);
  assert.equal(eqRules.remembered([0, 9]), null);
  assert.equal(eqRules.remembered(null), null);
  assert.equal(eqRules.remembered({ 2: true }), null);

  const key = "10.0.0.2:eq_out0";
  const since = { key, time: 1000 };
  const cases = [
    // name, bands on, remembered, seen, result
    ["no memory", [3], null, { key, since, time: 9000, held: false }, { soft: false, since: null, forget: false }],
    ["remembered, all off", [0, 9], [2, 5], { key, since, time: 9000, held: false }, { soft: true, since: null, forget: false }],
    ["stale, first seen", [3], [2, 5], { key, since: null, time: 1000, held: false }, { soft: false, since, forget: false }],
    ["stale, for 4.9 s", [3], [2, 5], { key, since, time: 5900, held: false }, { soft: false, since, forget: false }],
    ["stale, for 5 s", [3], [2, 5], { key, since, time: 6000, held: false }, { soft: false, since: null, forget: true }],
    ["stale, for 5 s in an edit hold", [3], [2, 5], { key, since, time: 6000, held: true }, { soft: false, since, forget: false }],
    ["stale, another channel", [3], [2, 5], { key: "10.0.0.2:eq_out1", since, time: 9000, held: false },
      { soft: false, since: { key: "10.0.0.2:eq_out1", time: 9000 }, forget: false }],
  ];
  for (const [name, on, remembered, seen, result] of cases) {
    assert.deepEqual(eqRules.softBypass(eqOf(on), remembered, seen), result, name);
  }
});

test("what Bypass does and shows", () => {
  const ampOn = eqOf([2, 5], true);
  ampOn.bands[3].boost_db = 6;
  const cases = [
    // name, eq, remembered, action
    ["the amp's own bypass", ampOn, [2, 5], { ampOff: true, sends: [[0, { field: "bypass", bypass: false }]] }],
    ["bands 2 and 5 on", eqOf([0, 2, 5, 9]), null, { ampOff: false, store: [2, 5], sends: [kind(2, false), kind(5, false)] }],
    ["remembered 2 and 5, all off", eqOf([0, 9]), [5, 2], { ampOff: false, store: null, sends: [kind(5, true), kind(2, true)] }],
    ["a stale memory beside band 3", eqOf([3]), [2, 5], { ampOff: false, store: [3], sends: [kind(3, false)] }],
    ["nothing on, nothing remembered", eqOf([0, 9]), null, null],
  ];
  for (const [name, eq, remembered, action] of cases) {
    assert.deepEqual(eqRules.bypassClick(eq, remembered), action, name);
  }
  const shelf = eqOf([]);
  shelf.bands[4].kind = 2;
  assert.deepEqual(eqRules.bypassClick(shelf, [4]).sends, [kind(4, true, 2)], "the band's own kind");

  const buttons = [
    // name, eq, soft, pressed, acts, title
    ["no data", null, false, false, false, "Bypass EQ 1–8, high-pass and low-pass stay active"],
    ["bands on", eqOf([2]), false, false, true, "Bypass EQ 1–8, high-pass and low-pass stay active"],
    ["nothing on", eqOf([0, 9]), false, false, false, "Bypass EQ 1–8, high-pass and low-pass stay active"],
    ["soft", eqOf([]), true, true, true, "EQ 1–8 are bypassed, click to switch the same bands on again"],
    ["amp", eqOf([], true), false, true, true,
      "The amp bypasses the whole EQ block including high-pass and low-pass, click to switch that off"],
  ];
  for (const [name, eq, soft, on, acts, title] of buttons) {
    assert.deepEqual(eqRules.bypassButton(eq, soft), { on, acts, title }, name);
  }
});

test("Reset's target and when it acts", () => {
  const eq = eqOf([1, 2, 3, 4, 5, 6, 7, 8, 9]);
  Object.assign(eq.bands[3], { kind: 2, enabled: false, boost_db: 4, q: 0.5, freq_hz: 999 });
  Object.assign(eq.bands[0], { kind: 4, freq_hz: 80 });
  const target = eqRules.resetTarget(eq.bands);
  assert.deepEqual(target[0], eq.bands[0], "the high-pass stays");
  assert.deepEqual(target[9], eq.bands[9], "the low-pass stays");
  assert.deepEqual(target[3], { kind: 0, enabled: true, boost_db: 0, freq_hz: 300, q: 1 });
  assert.deepEqual(target.slice(1, 9).map((b) => b.freq_hz), [60, 130, 300, 660, 1500, 3200, 7200, 16000]);
  assert.ok(target.slice(1, 9).every((b, i) => eqRules.isFlat(b, i + 1)));

  const nearlyFlat = eqOf();
  nearlyFlat.bands[8].q = 1.0001;
  const cases = [
    // name, eq, armed, busy, acts
    ["no data", null, false, false, false],
    ["flat", eqOf(), false, false, false],
    ["flat, armed", eqOf(), true, false, true],
    ["a Q off by 0.0001", nearlyFlat, false, false, true],
    ["a band off", eqOf([1, 2, 3, 4, 5, 6, 7]), false, false, true],
    ["running", nearlyFlat, true, true, false],
    ["the amp's bypass", eqOf([1], true), true, false, false],
  ];
  for (const [name, bands, armed, busy, acts] of cases) {
    assert.equal(eqRules.resetActs(bands, { armed, busy }), acts, name);
  }
});

test("what the graph draws: state text, sounding bands, thin curves and markers", () => {
  assert.equal(eqRules.stateText(null), "Kein Dump");
  assert.equal(eqRules.stateText(eqOf([], true)), "Amp bypass incl. X-Over");
  assert.equal(eqRules.stateText(eqOf()), "");
  assert.deepEqual(eqRules.activeBands(eqOf([0, 2, 9], true)), []);
  assert.deepEqual(eqRules.activeBands(eqOf([0, 2, 9])), [0, 2, 9]);

  const active = [0, 2, 4, 6, 9];
  const lines = [
    // name, view, operated band, curves in drawing order
    ["bands", "bands", null, [2, 4, 6]],
    ["operated last", "bands", 2, [4, 6, 2]],
    ["an operated band that is off", "bands", 3, [2, 4, 6]],
    ["all", "all", 9, [2, 4, 6]],
    ["X-Over", "pass", 0, []],
  ];
  for (const [name, mode, operated, order] of lines) {
    assert.deepEqual(eqRules.bandLines(active, mode, operated), order, name);
  }
  assert.deepEqual([0, 1, 8, 9].map((i) => eqRules.shows("pass", i)), [true, false, false, true]);
  assert.deepEqual([0, 1, 8, 9].map((i) => eqRules.shows("bands", i)), [false, true, true, false]);
  assert.deepEqual([0, 1, 8, 9].map((i) => eqRules.shows("all", i)), [true, true, true, true]);

  const markers = [
    // name, band index, band, amp bypass, dB, off, tooltip
    ["a BW-12 high-pass", 0, band({ freq_hz: 100 }), false, -3.01, false, "BW-12, drag: frequency"],
    ["an LR-24 low-pass, off", 9, band({ kind: 6, enabled: false }), false, -6.02, true, "LR-24, drag: frequency"],
    ["a Peaking band of +6 dB", 2, band({ boost_db: 6 }), false, 6, false,
      "Peaking, drag: frequency and gain, wheel: Q, double-click: gain 0"],
    ["an Allpass 2. with a gain", 2, band({ kind: 4, boost_db: 6 }), false, 0, false,
      "Allpass 2., drag: frequency and gain, wheel: Q, double-click: gain 0"],
    ["a band under the amp's bypass", 5, band({ kind: 12 }), true, 0, true,
      "Type 12, drag: frequency and gain, wheel: Q, double-click: gain 0"],
  ];
  for (const [name, i, b, ampBypass, db, off, title] of markers) {
    const marker = eqRules.marker(i, b, ampBypass);
    near(marker.db, db, name);
    assert.deepEqual([marker.off, marker.title], [off, title], name);
  }
});
