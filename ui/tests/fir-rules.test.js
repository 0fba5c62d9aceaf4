// The FIR panel's state rules in Node: the value list, the header state, which buttons act
// and what they read, and the names the panel gives.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts } = require("./support/page-scripts");

const { firRules } = loadPageScripts(["eq.js", "app/base.js", "app/fir.js"], ["firRules"]);

const NEUTRAL = { name: "---", taps: [1, ...new Array(511).fill(0)] };
const TOP = { name: "Top", taps: [0.25, 0.5, 0.25, ...new Array(509).fill(0)] };
const bandList = (n) => Array.from({ length: n }, (_, i) => ({ index: i + 1, band: {} }));

test("the value list", () => {
  const made = (deviation) => ({ deviation, error: null });
  const cases = [
    // name, FIR, design bands, design, pending, rows
    ["nothing read yet", undefined, 0, null, null,
      [["Name", "reading …"], ["Taps", "–"], ["Latency", "–"], ["EQ 1–8", "off"]]],
    ["a neutral FIR", NEUTRAL, 0, null, null,
      [["Name", "---"], ["Taps", "none (passes unfiltered)"], ["Latency", "–"], ["EQ 1–8", "off"]]],
    ["a FIR without a name", { ...TOP, name: "" }, 0, null, null,
      [["Name", "–"], ["Taps", "3 of 512, 48 kHz"], ["Latency", "5.31 ms (linear phase)"], ["EQ 1–8", "off"]]],
    ["one band, designed within 0.04 dB", TOP, 1, made(0.04), null,
      [["Name", "Top"], ["Taps", "3 of 512, 48 kHz"], ["Latency", "5.31 ms (linear phase)"],
        ["EQ 1–8", "1 band on"], ["From EQ", "within ±0.0 dB above 200 Hz"]]],
    ["three bands, within 0.14 dB, a file chosen", NEUTRAL, 3, made(0.14), { name: "Room", taps: [] },
      [["Name", "---"], ["Taps", "none (passes unfiltered)"], ["Latency", "–"],
        ["EQ 1–8", "3 bands on"], ["From EQ", "within ±0.1 dB above 200 Hz"], ["File", "Room"]]],
    ["a design that failed", NEUTRAL, 2, { deviation: null, error: "not finite" }, null,
      [["Name", "---"], ["Taps", "none (passes unfiltered)"], ["Latency", "–"],
        ["EQ 1–8", "2 bands on"], ["From EQ", "–"]]],
  ];
  for (const [name, fir, n, design, pending, rows] of cases) {
    assert.deepEqual(firRules.values(fir, bandList(n), design, pending), rows, name);
  }
});

test("the header state", () => {
  assert.equal(firRules.stateText(null, null), "No dump");
  assert.equal(firRules.stateText(null, true), "No dump");
  assert.equal(firRules.stateText({}, true), "Bypassed");
  assert.equal(firRules.stateText({}, false), "On");
  assert.equal(firRules.stateText({}, null), "");
});

test("which buttons act and what they read", () => {
  const ready = {
    connected: true, letter: "B", busy: false, bands: bandList(2), bypass: false, fir: TOP,
    pending: { name: "Room" }, removeArmed: false,
  };
  const acting = (shown) =>
    Object.fromEntries(Object.entries(shown).map(([button, { acts }]) => [button, acts]));
  const all = { fromEq: true, bypass: true, remove: true, save: true, send: true };
  const cases = [
    // name, changed state, buttons that act
    ["ready", {}, all],
    ["not connected", { connected: false }, { fromEq: false, bypass: false, remove: false, save: true, send: false }],
    ["no output", { letter: null }, { fromEq: false, bypass: false, remove: false, save: true, send: false }],
    ["busy", { busy: true }, { fromEq: false, bypass: false, remove: false, save: true, send: false }],
    ["EQ 1–8 off", { bands: [] }, { ...all, fromEq: false }],
    ["bypass unknown", { bypass: null }, { ...all, bypass: false }],
    ["a neutral FIR", { fir: NEUTRAL }, { ...all, remove: false, save: false }],
    ["no FIR read", { fir: undefined }, { ...all, remove: false, save: false }],
    ["nothing chosen", { pending: null }, { ...all, send: false }],
  ];
  for (const [name, changed, acts] of cases) {
    assert.deepEqual(acting(firRules.buttons({ ...ready, ...changed })), acts, name);
  }

  const shown = firRules.buttons(ready);
  assert.equal(shown.send.text, "Send to B");
  assert.equal(firRules.buttons({ ...ready, letter: null }).send.text, "Send");
  assert.equal(shown.remove.text, "Remove");
  assert.equal(firRules.buttons({ ...ready, removeArmed: true }).remove.text, "Remove?");
  assert.deepEqual([shown.bypass.pressed, shown.bypass.title], [false, "Bypass the FIR"]);
  const bypassed = firRules.buttons({ ...ready, bypass: true }).bypass;
  assert.deepEqual([bypassed.pressed, bypassed.title], [true, "The FIR is bypassed, click to switch it on"]);
  assert.match(shown.fromEq.title, /^Compute a linear-phase FIR from EQ 1–8/);
  assert.equal(firRules.buttons({ ...ready, bands: [] }).fromEq.title, "EQ 1–8 are off, nothing to convert");
});

test("the names the panel gives and the text after a send", () => {
  const stamp = "2026-11-08 11-45";
  assert.equal(firRules.designName("A", stamp), "EQ A 2026-11-08 11-45");
  assert.equal(firRules.designName("Ä", stamp), "EQ _ 2026-11-08 11-45", "a FIR name");
  assert.equal(firRules.saveName(TOP, "C", stamp), "Top");
  assert.equal(firRules.saveName(NEUTRAL, "C", stamp), "FIR C 2026-11-08 11-45");
  assert.equal(firRules.saveName({ ...TOP, name: "" }, "C", stamp), "FIR C 2026-11-08 11-45");
  assert.equal(firRules.fileLabel("room.v2.txt"), "room.v2");
  assert.equal(firRules.fileLabel("taps"), "taps");
  assert.equal(firRules.sentText("Room", false), "Room sent.");
  assert.equal(firRules.sentText("Room", true), "Room sent. The FIR is bypassed, switch Bypass off to hear it.");
});
