// Meters: input and output calibration, the gain switch hold, fall and peak hold on the
// page's clock, gain reduction, temperatures, limiter marks and the All Meter overview.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { AMP_IP, deviceState, sessionRow, heartbeat, openAmps, openAmp, until, settle } = require("./amp-fixture");

const CAL = 10 ** (8.06 / 20);
// The reported input voltage that shows dBu at 36 dB of amplifier gain.
const reportedFor = (dbu) => (0.7746 * 10 ** (dbu / 20)) / CAL;

function withGains(gains) {
  const state = deviceState();
  gains.forEach((gain, i) => (state.channels[i].amp_gain_db = gain));
  return state;
}

async function beat(page, emit, fields, ip = AMP_IP) {
  const count = await page.evaluate(() => inputHistory[0].length);
  await emit("amp:heartbeat", { device_ip: ip, data: heartbeat(fields) });
  if (ip === AMP_IP) await until(page, (n) => inputHistory[0].length > n, count, "the heartbeat");
}

const samples = (page) =>
  page.evaluate(() => ({
    dbu: inputMeters.map((m) => m.sample),
    volts: outputMeters.map((m) => 10 ** (m.sample / 20)),
  }));

// A bar's level is its height, a peak mark's its place from the bottom.
const level = (page, selector) =>
  page.evaluate((s) => {
    const element = document.querySelector(s);
    return parseFloat(element.classList.contains("peak") ? element.style.bottom : element.style.height);
  }, selector);

for (const mode of ["tablet", "window"]) {
  test(`input levels are calibrated at 36 dB of gain, output voltages by the measured table (${mode})`, async () => {
    const { page, emit, close } = await openAmp({ mode, state: withGains([36, 40, 36, 36]) });
    await beat(page, emit, {
      input_levels: [0.3064, 0.3064, null, 0],
      output_voltage: [3.071, 60, 1.5355, 0],
    });
    const { dbu, volts } = await samples(page);
    assert.ok(Math.abs(dbu[0]) < 0.05, `0.3064 V at 36 dB: ${dbu[0]}`);
    assert.ok(Math.abs(dbu[1] + 4) < 0.05, `0.3064 V at 40 dB: ${dbu[1]}`);
    assert.deepEqual(dbu.slice(2), [-Infinity, -Infinity]);
    const expected = [1.318, 59.405, 0.659, 0];
    volts.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 0.001, `output ${i}: ${v}`));
    // Input 1 drives the strip's bar and the routing bank's bar alike: 0 dBu is 83.3 %.
    // Bars move by whole pixels of their track and are drawn once their view shows.
    for (const [tab, bar] of [["inputs", "#inputs .meter.in .bar"], ["routing", "#routing-inputs .bar"]]) {
      await page.click(`.tab[data-tab="${tab}"]`);
      await page.clock.runFor(20);
      assert.ok(Math.abs((await level(page, bar)) - 83.33) < 0.6, tab);
    }
    await close();
  });
}

test("a gain sent from the SEN panel holds the input for 400 ms, then counts until confirmed or 3 s", async () => {
  const { page, emit, calls, close } = await openAmp({ state: withGains([36, 36, 36, 36]) });
  await beat(page, emit, { input_levels: [reportedFor(0), 0, 0, 0] });
  await page.click("#channels .channel:nth-child(1) .sen-open");
  await page.selectOption("#channels .sen-select", { label: "0 dBu (0,775 V)" });
  assert.deepEqual(calls.at(-1), { cmd: "set_amp_gain", args: { channel: 0, db: 44.2, deviceIp: AMP_IP } });

  await beat(page, emit, { input_levels: [reportedFor(-20), 0, 0, 0] });
  assert.ok(Math.abs((await samples(page)).dbu[0]) < 0.05, "frozen while the amp switches");
  await page.clock.runFor(400);
  await beat(page, emit, { input_levels: [reportedFor(0), 0, 0, 0] });
  assert.ok(Math.abs((await samples(page)).dbu[0] + 8.2) < 0.05, "the sent gain counts before the state shows it");
  await page.clock.runFor(2700);
  await beat(page, emit, { input_levels: [reportedFor(0), 0, 0, 0] });
  assert.ok(Math.abs((await samples(page)).dbu[0]) < 0.05, "after 3 s the state's gain counts again");
  await close();
});

test("a burst falls at 13.33 dB/s; its peak holds 1.5 s, then falls, never below the bar", async () => {
  const { page, emit, close } = await openAmp({ state: withGains([36, 36, 36, 36]) });
  await page.click('.tab[data-tab="inputs"]');
  await beat(page, emit, { input_levels: [reportedFor(10), 0, 0, 0] });
  await beat(page, emit, {});
  const bar = "#inputs .meter.in .bar";
  const peak = "#inputs .meter.in .peak";
  const percent = (dbu) => ((dbu + 60) / 72) * 100;
  const rows = [
    // ms after the burst, bar in dBu, peak in dBu
    [1000, 10 - 13.333, 10],
    [2000, 10 - 26.667, 10 - 6.667],
    [5000, 10 - 66.667, 10 - 46.667],
  ];
  let at = 0;
  for (const [time, barDbu, peakDbu] of rows) {
    await page.clock.runFor(time - at);
    at = time;
    assert.ok(Math.abs((await level(page, bar)) - percent(barDbu)) < 0.5, `bar at ${time} ms`);
    assert.ok(Math.abs((await level(page, peak)) - percent(peakDbu)) < 0.5, `peak at ${time} ms`);
  }
  // The routing bank's peak mark, drawn once its view shows, stands with the strip's.
  await page.click('.tab[data-tab="routing"]');
  await page.clock.runFor(20);
  assert.ok(Math.abs((await level(page, "#routing-inputs .peak")) - percent(10 - 46.667 - 0.27)) < 0.6);
  await page.click('.tab[data-tab="inputs"]');
  await page.clock.runFor(2000);
  assert.equal(await level(page, bar), 0);
  assert.equal(await page.evaluate((s) => document.querySelector(s).hidden, peak), true);
  await close();
});

test("a strip folded beside a detail view draws nothing until it shows again", async () => {
  const { page, emit, close } = await openAmp();
  const bar = "#channels .channel:nth-child(2) .bar.output";
  const plot = () => page.$eval("#channels .channel:nth-child(2) .voltage-history polyline", (p) => p.getAttribute("points"));
  await beat(page, emit, { output_voltage: [0, 20, 0, 0] });
  await page.clock.runFor(20);
  const shown = await level(page, bar);
  assert.ok(shown > 0);

  // The EQ view of Output A folds B away: neither its bar nor its plot is written.
  await page.click("#channels .channel:nth-child(1) .band-open");
  const points = await plot();
  await beat(page, emit, { output_voltage: [0, 60, 0, 0] });
  await page.clock.runFor(20);
  assert.equal(await level(page, bar), shown);
  assert.equal(await plot(), points);

  // Closed, the bar shows the reading on the next frame, the plot with the next heartbeat.
  await page.keyboard.press("Escape");
  await page.clock.runFor(20);
  assert.ok((await level(page, bar)) > shown);
  await beat(page, emit, { output_voltage: [0, 60, 0, 0] });
  assert.notEqual(await plot(), points);
  await close();
});

test("reduction, temperatures and limiter marks of the output strips", async () => {
  const state = deviceState();
  state.channels[1].limiter.rms.bypass = true;
  const { page, emit, close } = await openAmp({ state });
  await beat(page, emit, {
    output_voltage: [20, 0.02, 5, 0],
    limiters: [-3, -5, -0.02, 0],
    temperatures: [65, 72, 85, null, 48],
  });
  await page.clock.runFor(20);
  const strips = await page.evaluate(() =>
    [...el("channels").querySelectorAll(".channel")].map((card) => {
      const mark = (kind) => card.querySelector(`.limit-mark.limit-${kind}`);
      return {
        reduction: card.querySelector(".bar.reduction").style.height,
        mean: card.querySelector(".reduction-history .history-mean").textContent,
        temp: card.querySelector(".temp").textContent,
        width: card.querySelector(".temp-bar").style.getPropertyValue("--level"),
        look: ["warm", "hot"].filter((c) => card.querySelector(".temp-bar").classList.contains(c)).join(),
        rms: mark("rms").hidden ? null : [mark("rms").style.getPropertyValue("--level"), mark("rms").title],
        peak: mark("peak").hidden ? null : [mark("peak").style.getPropertyValue("--level"), mark("peak").title],
      };
    }),
  );
  // Bars move by whole pixels of their track: 3 dB of reduction is a quarter of it.
  const reductions = strips.map((s) => parseFloat(s.reduction));
  assert.ok(Math.abs(reductions[0] - 25) < 0.6, `${reductions[0]}`);
  assert.deepEqual(reductions.slice(1), [0, 0, 0], "none below 0.05 V");
  assert.deepEqual(strips.map((s) => s.mean), ["-3.0 dB", "0.0 dB", "0.0 dB", "0.0 dB"], "a mean that rounds to zero has no sign");
  assert.deepEqual(strips.map((s) => [s.temp, s.width, s.look]), [
    ["65.0 °C", "81.25%", "warm"],
    ["72.0 °C", "90.00%", "hot"],
    ["85.0 °C", "100.00%", "hot"],
    ["–", "0%", ""],
  ]);
  assert.deepEqual(strips[0].rms, ["91.53%", "RMS-Limiter 80.0 V"]);
  assert.deepEqual(strips[0].peak, ["100.00%", "Peak-Limiter 120.0 V"]);
  assert.equal(strips[1].rms, null, "a bypassed limiter has no mark");
  await close();
});

test("the amp button shows the fifth temperature, the power supply's, in whole degrees", async () => {
  const { page, emit, close } = await openAmp();
  // The channels' temperatures differ from the supply's, so a wrong index shows.
  const cases = [
    [[65, 72, 85, null, 48], "PSU 48 °C", ""],
    [[40, 41, 42, 43, 64.6], "PSU 65 °C", "warm"],
    [[40, 41, 42, 43, 70], "PSU 70 °C", "hot"],
    [[65, 72, 85, 43, null], "PSU –", ""],
  ];
  for (const [temperatures, text, look] of cases) {
    await beat(page, emit, { temperatures });
    const shown = await page.$eval("#amps .amp-temp", (label) =>
      [label.textContent, ["warm", "hot"].filter((c) => label.classList.contains(c)).join()]);
    assert.deepEqual(shown, [text, look], `the PSU label reads the fifth of the temperatures ${JSON.stringify(temperatures)}`);
  }
  await close();
});

test("the All Meter overview: peaks, limiting bars, Mute buttons and opening an amplifier", async () => {
  const second = "169.254.10.12";
  const rows = [sessionRow(deviceState()), sessionRow(deviceState(), second, "Main R")];
  const { page, emit, calls, close } = await openAmps(rows);
  await page.evaluate(() => showOverview(true));
  await emit("amp:heartbeat", {
    device_ip: second,
    data: heartbeat({ input_levels: [reportedFor(0) * 10 ** (2 / 20), 0.0001, 0, 0],
                      output_voltage: [20, 0.04, 0, 0], limiters: [-3, -5, 0, 0] }),
  });
  const card = (i) => `#overview .overview-card:nth-child(${i})`;
  // The peak texts rest: written within 250 ms.
  await page.clock.runFor(260);
  await until(page, (s) => document.querySelector(`${s} .overview-peak`).textContent !== "–", card(2), "the peaks");
  const peaks = await page.$$eval(`${card(2)} .overview-peak`, (list) => list.map((p) => p.textContent));
  // 20 V reported are 18.8 V true.
  assert.deepEqual(peaks, ["0.0", "–", "–", "–", "18.8", "–", "–", "–"]);
  const limiting = await page.$$eval(`${card(2)} .bank.out .bar`, (list) =>
    list.map((b) => b.classList.contains("limiting")));
  assert.deepEqual(limiting, [true, false, false, false], "0.04 V with a reported reduction is no limiting");
  await page.clock.runFor(600);
  assert.equal(await page.$eval(`${card(2)} .bank.out .bar`, (b) => b.classList.contains("limiting")), false);

  // A Mute button mutes that amplifier's output and does not open it.
  await page.click(`${card(2)} .bank.out .overview-mute`);
  await settle(() => calls.some((c) => c.cmd === "set_output_mute"));
  assert.deepEqual(calls.filter((c) => c.cmd === "set_output_mute").at(-1).args,
                   { deviceIp: second, channel: 0, muted: true });
  assert.equal(await page.evaluate(() => overviewOpen), true);

  // Anywhere else the card opens its amplifier in the Output tab with no detail view open.
  await page.evaluate(() => showTab("inputs"));
  await page.evaluate(() => showOverview(true));
  await page.click(`${card(2)} .overview-head`);
  await until(page, () => !overviewOpen, null, "the overview to close");
  assert.equal(calls.filter((c) => c.cmd === "select_device").at(-1).args.deviceIp, second);
  assert.equal(await page.$eval(".tab.active", (t) => t.dataset.tab), "channels");
  assert.equal(await page.$eval("#channels", (v) => v.hidden || v.classList.contains("eq-mode")), false);

  // The last amplifier leaving closes an open overview.
  await page.evaluate(() => showOverview(true));
  for (const row of rows) {
    await emit("amp:status", { state: "disconnected", message: null, device_ip: row.device_ip });
  }
  await until(page, () => !overviewOpen && el("overview").hidden, null, "the overview to close");
  await close();
});
