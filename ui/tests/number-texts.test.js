// Shown numbers: a value that rounds to zero shows without a sign, in every formatter of dB,
// ms, V and °C, and in the texts the meters write from a heartbeat.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { AMP_IP, heartbeat, openAmp, until } = require("./amp-fixture");

test("the page's formatters show a value that rounds to zero without a sign", async () => {
  const { page, close } = await openAmp();
  // [expression, expected]: the shared helper at its rounding edges, then each formatter.
  const cases = [
    ["fixedDecimals(-0.04, 1)", "0.0"],
    ["fixedDecimals(-0, 1)", "0.0"],
    ["fixedDecimals(0, 1)", "0.0"],
    ["fixedDecimals(-0.049, 1)", "0.0"],
    ["fixedDecimals(-0.05, 1)", "-0.1"],
    ["fixedDecimals(0.05, 1)", "0.1"],
    ["fixedDecimals(-0.004, 2)", "0.00"],
    ["fixedDecimals(-0.006, 2)", "-0.01"],
    ["fixedDecimals(-0.4, 0)", "0"],
    ["fixedDecimals(-10.04, 1)", "-10.0"],
    ["trimText(-0.04)", "0.0 dB"],
    ["msText(-0.004)", "0.00 ms"],
    ["eqGainText(-0.04)", "0.0 dB"],
    ["dbuText(-0.04)", "+0,0 dBu"],
  ];
  const results = await page.evaluate(`[${cases.map(([expression]) => expression).join(",")}]`);
  const wrong = cases
    .map(([expression, expected], i) => (results[i] === expected ? null : `${expression} gave ${results[i]}, not ${expected}`))
    .filter(Boolean);
  assert.deepEqual(wrong, []);
  await close();
});

test("a heartbeat's texts that round to zero show without a sign", async () => {
  const { page, emit, close } = await openAmp();
  // A reduction of 0.04 dB at output A (its 10 s mean reads as a negative number) and
  // temperatures a little below zero.
  await emit("amp:heartbeat", {
    device_ip: AMP_IP,
    data: heartbeat({ output_voltage: [1, 0, 0, 0], limiters: [-0.04, 0, 0, 0], temperatures: [-0.04, 0, 0, 0, -0.4] }),
  });
  const texts = () =>
    page.evaluate(() => {
      const strip = document.querySelector("#channels .channel");
      return {
        mean: strip.querySelector(".reduction-history .history-mean").textContent,
        temperature: strip.querySelector(".temp").textContent,
        psu: document.querySelector("#amps .amp-temp").textContent,
      };
    });
  await until(page, () => document.querySelector("#channels .channel .temp").textContent !== "–", null, "the heartbeat");
  assert.deepEqual(await texts(), { mean: "0.0 dB", temperature: "0.0 °C", psu: "PSU 0 °C" });
  await close();
});
