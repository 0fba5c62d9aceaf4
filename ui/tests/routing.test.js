// Routing matrix: the sum compensation's writes and their order, the stored switch, the
// serialised queue and the level knob.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { AMP_IP, deviceState, openAmp, until, settle } = require("./amp-fixture");
const { drag } = require("./support/gestures");

const cell = (input, output) => `#routing-body tr:nth-child(${input + 1}) td:nth-child(${output + 2})`;

function routeWrites(calls, from) {
  return calls.slice(from).filter((c) => c.cmd === "set_route").map((c) => {
    const { output, input, enabled, levelDb, deviceIp } = c.args;
    assert.equal(deviceIp, AMP_IP);
    return [input + 1, "ABCD"[output], enabled, levelDb];
  });
}

async function openRouting(options) {
  const opened = await openAmp(options);
  await opened.page.click('.tab[data-tab="routing"]');
  return opened;
}

test("with compensation every input on an output gets −20·log10(n) dB, and the sum never rises", async () => {
  // The fixture routes input n to output n at 0 dB.
  const { page, calls, close } = await openRouting();
  const steps = [
    // click (input, output), the writes it sends in order
    [[1, 0], [[1, "A", true, -6], [2, "A", true, -6]]],
    [[1, 0], [[2, "A", false, 0], [1, "A", true, 0]]],
    [[1, 0], [[1, "A", true, -6], [2, "A", true, -6]]],
    [[2, 0], [[1, "A", true, -9.5], [2, "A", true, -9.5], [3, "A", true, -9.5]]],
    [[3, 0], [[1, "A", true, -12], [2, "A", true, -12], [3, "A", true, -12], [4, "A", true, -12]]],
    [[3, 0], [[4, "A", false, 0], [1, "A", true, -9.5], [2, "A", true, -9.5], [3, "A", true, -9.5]]],
  ];
  for (const [[input, output], writes] of steps) {
    const from = calls.length;
    await page.click(`${cell(input, output)} .route`);
    await settle(() => routeWrites(calls, from).length >= writes.length);
    assert.deepEqual(routeWrites(calls, from), writes, `click on input ${input + 1}`);
  }
  const shown = await page.$$eval("#routing-body tr td:nth-child(2)", (cells) =>
    cells.map((c) => [c.querySelector(".route").classList.contains("active"), c.querySelector(".mix-value").textContent]));
  assert.deepEqual(shown, [[true, "-9.5 dB"], [true, "-9.5 dB"], [true, "-9.5 dB"], [false, "0.0 dB"]]);
  await close();
});

test("each cell shows its own input on its own output, and compensation counts by output", async () => {
  // Not the same read either way: input 1 is also on C at -6 dB, input 3 stays off A at -12 dB.
  const state = deviceState();
  state.channels[2].routing[0] = { level_db: -6, enabled: true };
  state.channels[0].routing[2] = { level_db: -12, enabled: false };
  const { page, calls, close } = await openRouting({ state });
  const shown = await page.$$eval("#routing-body tr", (rows) =>
    rows.map((row) => [...row.querySelectorAll("td")].map((c) =>
      `${c.querySelector(".route").classList.contains("active") ? "on" : "off"} ${c.querySelector(".mix-value").textContent}`)));
  const expected = [
    // outputs A to D of inputs 1 to 4
    ["on 0.0 dB", "off 0.0 dB", "on -6.0 dB", "off 0.0 dB"],
    ["off 0.0 dB", "on 0.0 dB", "off 0.0 dB", "off 0.0 dB"],
    ["off -12.0 dB", "off 0.0 dB", "on 0.0 dB", "off 0.0 dB"],
    ["off 0.0 dB", "off 0.0 dB", "off 0.0 dB", "on 0.0 dB"],
  ];
  shown.forEach((row, input) =>
    assert.deepEqual(row, expected[input], `input ${input + 1} on outputs A to D, from each output's routing entry`));
  // Input 2 joins inputs 1 and 3 on C.
  const from = calls.length;
  await page.click(`${cell(1, 2)} .route`);
  await settle(() => routeWrites(calls, from).length >= 3);
  assert.deepEqual(routeWrites(calls, from), [[1, "C", true, -9.5], [3, "C", true, -9.5], [2, "C", true, -9.5]]);
  await close();
});

test("without compensation a click writes its own cell only; the switch is stored", async () => {
  const { page, calls, close } = await openRouting();
  assert.equal(await page.$eval("#sum-compensation", (b) => b.getAttribute("aria-pressed")), "true");
  await page.click("#sum-compensation");
  const from = calls.length;
  await page.click(`${cell(1, 0)} .route`);
  await settle(() => routeWrites(calls, from).length >= 1);
  assert.deepEqual(routeWrites(calls, from), [[2, "A", true, 0]]);
  assert.equal(await page.evaluate(() => localStorage.getItem("routing-compensation")), "off");
  await page.reload();
  await page.evaluate(() => startup);
  const button = await page.$eval("#sum-compensation", (b) => [b.classList.contains("active"), b.getAttribute("aria-pressed")]);
  assert.deepEqual(button, [false, "false"]);
  await close();
});

test("quick clicks are written strictly one after the other; a failure stops only its own click", async () => {
  // Each write's reply waits until the test releases it, so a write sent while another one is
  // still unanswered is seen.
  const held = [];
  let failFor = null;
  const { page, calls, close } = await openRouting({
    respond: (cmd, args) => {
      if (cmd !== "set_route") return undefined;
      const fails = failFor && args.input === failFor[0] && args.output === failFor[1];
      return new Promise((resolve, reject) => held.push(() => (fails ? reject("Nicht verbunden") : resolve(null))));
    },
  });
  // Requests cross the socket in order: once a later one has arrived, so has every write before it.
  const caughtUp = () => page.evaluate(() => invoke("list_interfaces", {}));
  const from = calls.length;
  failFor = [1, 1];
  for (const [input, output] of [[1, 0], [0, 1], [2, 3]]) await page.click(`${cell(input, output)} .route`);
  for (let answered = 0; answered < 5; answered += 1) {
    await settle(() => held.length > 0, `write ${answered + 1}`);
    await caughtUp();
    assert.equal(held.length, 1, `writes waiting for a reply after ${answered} replies`);
    held.shift()();
  }
  await caughtUp();
  assert.equal(held.length, 0);
  assert.deepEqual(routeWrites(calls, from), [
    [1, "A", true, -6], [2, "A", true, -6], // first click
    [2, "B", true, -6], // the second click fails here: input 1 on B is not sent
    [4, "D", true, -6], [3, "D", true, -6], // third click still runs
  ]);
  assert.equal(await page.$eval("#status", (s) => [s.textContent, s.classList.contains("error")].join()),
               "Nicht verbunden,true");
  await close();
});

test("the level knob: fully left is −∞ and −80 dB, a double-click 0 dB", async () => {
  const { page, calls, close } = await openRouting();
  const pot = `${cell(0, 0)} .mix-pot`;
  // The mouse drags absolutely: 300 px down is far beyond the knob's bottom.
  await drag(page, pot, { dy: 300, steps: 5 });
  assert.equal(await page.$eval(`${cell(0, 0)} .mix-value`, (v) => v.textContent), "−∞");
  await page.clock.runFor(200);
  await settle(() => routeWrites(calls, 0).some((w) => w[3] === -80));
  assert.deepEqual(routeWrites(calls, 0).at(-1), [1, "A", true, -80]);
  await page.dblclick(pot);
  await page.clock.runFor(200);
  await until(page, (s) => document.querySelector(s).textContent === "0.0 dB", `${cell(0, 0)} .mix-value`);
  await settle(() => routeWrites(calls, 0).at(-1)[3] === 0);
  await close();
});
