// The shared helpers, evaluated in the page: bar percentages, the laws, texts, scales.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage } = require("./support/harness");

let opened;
test.before(async () => {
  opened = await openPage({ wait: false });
});
test.after(() => opened.close());

// Numbers match to 1e-9, also inside lists; everything else exactly.
function near(actual, expected) {
  if (typeof expected === "number") return typeof actual === "number" && Math.abs(actual - expected) < 1e-9;
  if (Array.isArray(expected)) {
    return Array.isArray(actual) && actual.length === expected.length &&
      expected.every((value, i) => near(actual[i], value));
  }
  return JSON.stringify(actual) === JSON.stringify(expected);
}

// Each case: [name, expression evaluated in the page, expected value].
async function check(cases) {
  const results = await opened.page.evaluate(`[${cases.map(([, expression]) => expression).join(",\n")}]`);
  cases.forEach(([name, , expected], i) => {
    assert.ok(near(results[i], expected), `${name}: ${JSON.stringify(results[i])}, expected ${JSON.stringify(expected)}`);
  });
}

test("bar percentages are linear in dB, logarithmic in volts, and not clamped", () =>
  check([
    ["input bottom", "inputBarPercent(-60)", 0],
    ["input top", "inputBarPercent(12)", 100],
    ["input above the top", "inputBarPercent(30)", 125],
    ["output dBu bottom", "outputDbuPercent(-20)", 0],
    ["output dBu 12 dBu", "outputDbuPercent(12)", 50],
    ["reduction either sign", "[reductionPercent(-6), reductionPercent(6)]", [50, 50]],
    ["output 1 V and below", "[outputBarPercent(1), outputBarPercent(0.2), outputBarPercent(null)]", [0, 0, 0]],
    ["output 120 V", "outputBarPercent(120)", 100],
    ["output geometric middle", "outputBarPercent(Math.sqrt(120))", 50],
  ]));

test("limiter reduction counts only above the silent-output voltage", () =>
  check([
    ["silent output", "limiterReduction({output_voltage: [0.04], limiters: [-5]}, 0)", 0],
    ["driven output", "limiterReduction({output_voltage: [0, 2], limiters: [0, -3.5]}, 1)", 3.5],
  ]));

test("interpolate follows falling tables and extends the end segments", () =>
  check([
    ["on a point", "interpolate([[6, 1], [-18, 0.25]], -18)", 0.25],
    ["inside", "interpolate([[10, 1], [0, 0], [-10, -2]], -5)", -1],
    ["above the first x", "interpolate([[10, 1], [0, 0]], 20)", 2],
    ["below the last x", "interpolate([[10, 1], [0, 0], [-10, -2]], -20)", -4],
  ]));

test("fader and mix laws and their inverses", () =>
  check([
    ["fader zero share", "FADER_ZERO_SHARE", 0.8125],
    ["fader points", "[6, -18, -60, -80].map(faderShare)", [1, 0.25, 0.05, 0]],
    ["fader compressed part", "faderShare(-39)", 0.15],
    ["fader percent", "trimFaderPercent(0)", 81.25],
    ["fader inverse", "[1, 0.8125, 0.25, 0.15, 0].map(faderDb)", [6, 0, -18, -39, -80]],
    ["mix points", "[6, 0, -18, -60, -80].map(mixPosition)", [1, 0, -0.6, -0.9, -1]],
    ["mix between 0 and 6", "mixPosition(3)", 0.5],
    ["mix inverse", "[1, 0.5, 0, -0.3, -0.6, -1].map(mixDb)", [6, 3, 0, -9, -18, -80]],
    ["delay positions", "[delayPosition(0, DELAY_OUT), delayPosition(10, DELAY_OUT), delayPosition(100, DELAY_IN)]",
      [-1, 0, 1]],
  ]));

test("speed laws go from fine to coarse between 200 and 2000 px/s", () =>
  check([
    ["slow", "speedGain(100, 1, 3)", 1],
    ["half way", "speedGain(1100, 1, 3)", 1.5],
    ["fast", "speedGain(5000, 1, 3)", 3],
    ["output delay coarse", "delayGain(2000, DELAY_OUT)", 0.25],
    ["input delay coarse", "delayGain(2000, DELAY_IN)", 1.25],
    ["trim pot", "[trimOutGain(0), trimOutGain(2000)]", [0.0125, 0.375]],
    ["fader scale", "[faderScale(0), faderScale(2000)]", [0.1, 1.25]],
    ["speed meter", `(() => {
      const meter = createSpeedMeter();
      const out = [meter.update(10, 1000), meter.update(10, 1010), meter.update(10, 1020),
                   meter.update(5, 1200)];
      meter.reset();
      out.push(meter.update(10, 1210));
      return out;
    })()`, [0, 400, 640, 0, 0]],
  ]));

test("trimText and sumLevelDb", () =>
  check([
    ["minus infinity at and below -80", "[trimText(-80), trimText(-95)]", ["−∞", "−∞"]],
    ["one decimal, hyphen-minus", "[trimText(-3.5), trimText(6), trimText(-79.96)]", ["-3.5 dB", "6.0 dB", "-80.0 dB"]],
    ["no negative zero", "[trimText(-0.04), trimText(-0)]", ["0.0 dB", "0.0 dB"]],
    ["compensation levels", "[0, 1, 2, 3, 4].map(sumLevelDb)", [0, 0, -6, -9.5, -12]],
  ]));

test("buildScale places ticks from the bottom with signed numbers", () =>
  check([
    ["input scale", `(() => {
      const box = document.createElement("div");
      buildScale(box, [12, 0, -6.5, -80], (v) => (v + 80) / 2);
      return [...box.children].map((t) => [t.className, t.textContent, t.style.bottom]);
    })()`, [["tick", "+12", "46%"], ["tick", "0", "40%"], ["tick", "-6.5", "36.75%"], ["tick", "−∞", "0%"]]],
    ["output scale unsigned", `(() => {
      const box = document.createElement("div");
      box.className = "scale output-scale";
      buildScale(box, [120, 1], (v) => v);
      return [...box.children].map((t) => t.textContent);
    })()`, ["120", "1"]],
  ]));

test("buildPlot finds the curve parts of a figure", () =>
  check([
    ["parts", `(() => {
      const figure = document.createElement("figure");
      for (const name of ["history-line", "history-area", "history-mean"]) {
        const part = document.createElement("span");
        part.className = name;
        figure.append(part);
      }
      const plot = buildPlot(figure);
      return [plot.line.className, plot.area.className, plot.mean.className];
    })()`, ["history-line", "history-area", "history-mean"]],
  ]));
