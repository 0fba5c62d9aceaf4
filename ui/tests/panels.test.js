// Limiter, gate and sensitivity panels in the Output tab's detail views: their texts, typed
// entries and the commands they send.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { AMP_IP, deviceState, sessionRow, openAmps, openAmp, until, settle } = require("./amp-fixture");

function limiterState() {
  const state = deviceState();
  const [a, b, c] = state.channels;
  Object.assign(a.limiter.rms, { attack_ms: 10, release_factor: 4, threshold_v: 40 });
  a.load_ohm = 8;
  Object.assign(b.limiter.rms, { attack_ms: 300, release_factor: 8, threshold_v: 1, bypass: true });
  b.load_ohm = 100;
  Object.assign(c.limiter.rms, { attack_ms: 100, auto: true });
  c.load_ohm = 4.5;
  c.volume_out_db = -3;
  return state;
}

const panelOf = (mode) => `#channels .${mode}-panel`;

async function openPanel(page, mode, output) {
  await page.click(`#channels .channel:nth-child(${output + 1}) .${mode}-open`);
  await until(page, (s) => !document.querySelector(s).hidden, panelOf(mode), `the ${mode} panel`);
}

// Types into a value text that opens a field on a click, and takes it with Enter.
async function type(page, selector, text) {
  await page.click(selector);
  await page.fill(`${selector} .value-edit`, text);
  await page.press(`${selector} .value-edit`, "Enter");
}

const lastCommand = (calls, cmd) => calls.filter((c) => c.cmd === cmd).at(-1)?.args;

test("limiter texts: release as factor and time, power at the threshold, load and gain", async () => {
  const { page, close } = await openAmp({ state: limiterState() });
  const texts = async () =>
    page.$eval(panelOf("limiter"), (panel) => ({
      values: [...panel.querySelectorAll(".pot-value")].map((v) => v.textContent),
      power: [...panel.querySelectorAll(".lim-power")].map((p) => p.textContent),
      load: panel.querySelector(".lim-load-left .lim-load-value").textContent,
      gain: panel.querySelector(".lim-gain-value").textContent,
      state: panel.querySelector(".lim-state").textContent,
    }));
  await openPanel(page, "limiter", 0);
  assert.deepEqual(await texts(), {
    values: ["40.0 V", "10 ms", "4× · 40 ms", "120.0 V", "10 ms", "100 ms"],
    power: ["200 W at 8 Ω", "1800 W at 8 Ω"],
    load: "8 Ω",
    gain: "0.0 dB",
    state: "",
  });
  await page.click("#channels .channel.eq-selected .eq-switch:nth-child(2)");
  await until(page, () => eqHosts[1].index === 1);
  const b = await texts();
  assert.equal(b.values[2], "8× · 2.40 s");
  assert.deepEqual(b.power, ["1 W at 100 Ω", "144 W at 100 Ω"]);
  assert.equal(b.state, "RMS Bypass");
  await page.click("#channels .channel.eq-selected .eq-switch:nth-child(3)");
  await until(page, () => eqHosts[1].index === 2);
  const c = await texts();
  assert.deepEqual([c.load, c.gain, c.power[0].endsWith(" W at 4.5 Ω")], ["4.5 Ω", "−3.0 dB", true]);
  assert.deepEqual(c.values.slice(1, 3), ["–", "–"], "Auto leaves Attack and Release without value");
  await close();
});

test("typed impedance and out-gain are cleaned, clamped and sent; a refusal restores them", async () => {
  let refuse = false;
  const { page, calls, close } = await openAmp({
    state: limiterState(),
    respond: (cmd) => {
      if (refuse && cmd === "set_output_gain") throw "Volume außerhalb des erlaubten Bereichs";
      return undefined;
    },
  });
  await openPanel(page, "limiter", 0);
  const load = `${panelOf("limiter")} .lim-load-left .lim-load-value`;
  const gain = `${panelOf("limiter")} .lim-gain-value`;
  for (const [text, value, shown] of [["2,5", 2.5, "2.5 Ω"], ["0", 1, "1 Ω"], ["250", 100, "100 Ω"]]) {
    await type(page, load, text);
    await settle(() => lastCommand(calls, "set_output_limiter")?.change.value === value, `load ${value}`);
    assert.deepEqual(lastCommand(calls, "set_output_limiter"),
                     { channel: 0, change: { field: "load", value }, deviceIp: AMP_IP });
    assert.equal(await page.$eval(load, (v) => v.textContent), shown);
  }
  for (const [text, db, shown] of [["−3", -3, "−3.0 dB"], ["+2", 0, "0.0 dB"]]) {
    await type(page, gain, text);
    await settle(() => lastCommand(calls, "set_output_gain")?.db === db, `gain ${db}`);
    assert.equal(await page.$eval(gain, (v) => v.textContent), shown);
  }
  const sent = calls.length;
  await page.click(load);
  await page.fill(`${load} .value-edit`, "12");
  await page.press(`${load} .value-edit`, "Escape");
  await type(page, load, "no number");
  assert.equal(calls.length, sent, "Escape and a text that is no number send nothing");
  assert.equal(await page.$eval(load, (v) => v.textContent), "100 Ω");
  assert.equal(await page.$eval("#channels", (v) => v.classList.contains("eq-mode")), true, "Escape keeps the view");

  refuse = true;
  await type(page, gain, "-6");
  await until(page, () => el("status").classList.contains("error"), null, "the error");
  assert.equal(await page.$eval(gain, (v) => v.textContent), "0.0 dB");
  assert.equal(await page.$eval("#status", (s) => s.textContent), "Volume außerhalb des erlaubten Bereichs");
  await close();
});

test("limiter knobs, switches and the curve: bypass, Auto, keys and typed values", async () => {
  const state = limiterState();
  state.channels[0].limiter.rms.attack_ms = 100;
  const { page, calls, close } = await openAmp({ state });
  await openPanel(page, "limiter", 0);
  const panel = panelOf("limiter");
  const attack = `${panel} .lim-rms .pot-dial:nth-child(2)`;
  await page.focus(`${attack} .pot`);
  await page.keyboard.press("ArrowUp");
  await settle(() => lastCommand(calls, "set_output_limiter")?.change.value === 105);
  await type(page, `${attack} .pot-value`, "2000");
  await page.clock.runFor(200);
  await page.focus(`${attack} .pot`);
  await page.keyboard.press("ArrowDown");
  await page.clock.runFor(200);
  await settle(() => lastCommand(calls, "set_output_limiter")?.change.value === 1990, "1990 ms");
  assert.deepEqual(lastCommand(calls, "set_output_limiter").change, { field: "rms_attack", value: 1990 });

  // The RMS limiter switched off: unity line up to 200 V, no RMS line or label, group dimmed.
  await page.click(`${panel} .lim-rms-bypass`);
  await settle(() => lastCommand(calls, "set_output_limiter")?.change.field === "rms_bypass");
  assert.deepEqual(lastCommand(calls, "set_output_limiter").change, { field: "rms_bypass", value: true });
  const drawn = await page.$eval(panel, (p) => ({
    curve: p.querySelector(".lim-curve").getAttribute("d"),
    line: p.querySelector(".lim-rms-line").getAttribute("d"),
    label: p.querySelector(".lim-label.lim-rms").hidden,
    dimmed: p.querySelector(".lim-group.lim-rms").classList.contains("bypass"),
    button: p.querySelector(".lim-rms-bypass").textContent,
  }));
  assert.deepEqual(drawn, { curve: "M0,200 L600.0,0.0 L600,0.0", line: "", label: true, dimmed: true, button: "Off" });

  // Auto on: Attack and Release show "–" and take neither keys nor typed values.
  await page.click(`${panel} .lim-auto`);
  await settle(() => lastCommand(calls, "set_output_limiter")?.change.field === "rms_auto");
  const sent = calls.length;
  await page.focus(`${attack} .pot`);
  await page.keyboard.press("ArrowUp");
  await page.click(`${attack} .pot-value`);
  await page.clock.runFor(200);
  assert.equal(await page.$(`${attack} .value-edit`), null);
  assert.equal(calls.length, sent);
  assert.equal(await page.$eval(`${attack} .pot-value`, (v) => v.textContent), "–");
  await close();
});

test("the working point: 20 V with 3 dB of reduction stands at 28.2 V, marked as limiting", async () => {
  const { page, close } = await openAmp({ state: limiterState() });
  await openPanel(page, "limiter", 0);
  const point = (reading) =>
    page.evaluate((live) => {
      liveLimiter[0] = live;
      for (const host of eqHosts) host.renderLive();
      const mark = document.querySelector("#channels .limiter-panel .lim-point");
      return [mark.hidden, parseFloat(mark.style.left), parseFloat(mark.style.top), mark.classList.contains("limiting")];
    }, reading);
  const x = (volts) => (Math.log(volts) / Math.log(200)) * 100;
  const [hidden, left, top, limiting] = await point({ volts: 20, reduction: 3 });
  assert.equal(hidden, false);
  assert.ok(Math.abs(left - x(20 * 10 ** (3 / 20))) < 0.01 && Math.abs(x(28.25) - left) < 0.05);
  assert.ok(Math.abs(top - (100 - x(20))) < 0.01);
  assert.equal(limiting, true);
  assert.equal((await point({ volts: 20, reduction: 0.05 }))[3], false);
  assert.equal((await point({ volts: 0, reduction: 0 }))[0], true);
  // Another output starts with an empty reduction meter instead of letting it fall.
  await point({ volts: 20, reduction: 6 });
  await page.clock.runFor(20);
  const bar = () => page.$eval("#channels .limiter-panel .lim-gr .bar", (b) => parseFloat(b.style.height));
  assert.ok((await bar()) > 40);
  await page.evaluate(() => (liveLimiter[1] = null));
  await page.click("#channels .channel.eq-selected .eq-switch:nth-child(2)");
  await until(page, () => eqHosts[1].index === 1);
  await page.clock.runFor(20);
  assert.equal(await bar(), 0);
  await close();
});

test("gate: switch, state text and the typed threshold", async () => {
  let refuse = false;
  const { page, calls, close } = await openAmp({
    respond: (cmd) => {
      if (refuse && cmd === "set_output_gate") throw "Nicht verbunden";
      return undefined;
    },
  });
  await openPanel(page, "gate", 1);
  const panel = panelOf("gate");
  const look = () =>
    page.$eval(panel, (p) => [
      p.querySelector(".gate-panel-state").textContent,
      p.querySelector(".gate-switch").textContent,
      p.querySelector(".gate-group").classList.contains("bypass"),
    ]);
  assert.deepEqual(await look(), ["off", "Off", true]);
  await page.click(`${panel} .gate-switch`);
  assert.deepEqual(await look(), ["active from -80 dB", "On", false]);
  await settle(() => lastCommand(calls, "set_output_gate"));
  assert.deepEqual(lastCommand(calls, "set_output_gate"), { channel: 1, edit: { field: "on", value: true }, deviceIp: AMP_IP });

  const value = `${panel} .pot-value`;
  for (const [text, db] of [["-35,4", -35], ["20", 0], ["−60", -60]]) {
    await type(page, value, text);
    await page.clock.runFor(200);
    await settle(() => lastCommand(calls, "set_output_gate")?.edit.value === db, `threshold ${db}`);
    assert.deepEqual(lastCommand(calls, "set_output_gate").edit, { field: "threshold", value: db });
  }
  const sent = calls.length;
  await type(page, value, "loud");
  assert.equal(calls.length, sent);
  assert.equal(await page.$eval(value, (v) => v.textContent), "-60 dB");

  refuse = true;
  await page.click(`${panel} .gate-switch`);
  await until(page, () => el("status").classList.contains("error"), null, "the error");
  assert.deepEqual(await look(), ["active from -60 dB", "On", false], "a refused switch flips back");
  await close();
});

// An edit holds a panel's draft for 900 ms against the device's states; showing another
// output or amplifier in the meantime shows that one's own values at once.
test("an edit's hold ends when the panel shows another output or amplifier", async () => {
  const OTHER_IP = "169.254.10.12";
  const gates = (dbs) => {
    const state = deviceState();
    dbs.forEach((db, i) => Object.assign(state.channels[i], { noise_gate_on: true, noise_gate_db: db }));
    return state;
  };
  const own = gates([-60, -40, -80, -80]);
  const rows = [sessionRow(own), sessionRow(gates([-20, -80, -80, -80]), OTHER_IP, "Main R")];
  const { page, emit, close } = await openAmps(rows);
  const value = `${panelOf("gate")} .pot-value`;
  const shown = () => page.$eval(value, (v) => [v.textContent, activeIp, eqHosts[1].index]);
  const cases = [
    ["the same output's state", () => emit("amp:state", { device_ip: AMP_IP, data: own }), ["-59 dB", AMP_IP, 0]],
    ["Output B", () => page.click("#channels .channel.eq-selected .eq-switch:nth-child(2)"), ["-40 dB", AMP_IP, 1]],
    ["the other amp's Output A", () => page.click(`#amps .amp:has(.amp-ip:text-is("${OTHER_IP}"))`),
      ["-20 dB", OTHER_IP, 0]],
  ];
  await openPanel(page, "gate", 0);
  for (const [name, next, expected] of cases) {
    if (await page.evaluate(() => eqHosts[1].index) !== 0) {
      await page.click("#channels .channel.eq-selected .eq-switch:nth-child(1)");
      await until(page, () => eqHosts[1].index === 0);
    }
    // The last case's hold runs out: the device's -60 dB shows before the edit.
    await page.clock.runFor(1000);
    await emit("amp:state", { device_ip: AMP_IP, data: own });
    await page.focus(`${panelOf("gate")} .pot`);
    await page.keyboard.press("ArrowUp");
    assert.equal(await page.$eval(value, (v) => v.textContent), "-59 dB", `${name}: the edit`);
    // The page's clock stands still from here: the next step comes within the edit's hold.
    await next();
    await until(page, ([ip, index]) => activeIp === ip && eqHosts[1].index === index &&
      document.getAnimations().length === 0, expected.slice(1), `${name}: the amp and output`);
    assert.deepEqual(await shown(), expected, name);
  }
  await close();
});

test("sensitivity: choices, the extra option for other gains, the strip's text and what is sent", async () => {
  const state = deviceState();
  [38.2, 36, 44.2, 40].forEach((gain, i) => (state.channels[i].amp_gain_db = Math.fround(gain)));
  const { page, calls, close } = await openAmp({ state });
  const strips = await page.$$eval("#channels .sen-state", (list) => list.map((s) => s.textContent));
  assert.deepEqual(strips, ["+6 dBu", "36 dB", "0 dBu", "40 dB"]);
  const lists = () =>
    page.$eval(panelOf("sen"), (p) =>
      [".sen-select", ".gain-select"].map((s) => {
        const select = p.querySelector(s);
        return [select.selectedOptions[0].textContent, select.options.length];
      }));
  await openPanel(page, "sen", 0);
  assert.deepEqual(await lists(), [["+6 dBu (1,546 V)", 3], ["38,2 dB", 4]]);
  await page.click("#channels .channel.eq-selected .eq-switch:nth-child(2)");
  await until(page, () => eqHosts[1].index === 1);
  assert.deepEqual(await lists(), [["+8,2 dBu (2,00 V)", 4], ["36 dB", 3]]);

  const sent = calls.length;
  await page.selectOption(`${panelOf("sen")} .gain-select`, { label: "36 dB" });
  assert.equal(calls.length, sent, "the entry already shown sends nothing");
  await page.selectOption(`${panelOf("sen")} .sen-select`, { label: "0 dBu (0,775 V)" });
  await settle(() => calls.length > sent);
  assert.deepEqual(lastCommand(calls, "set_amp_gain"), { channel: 1, db: 44.2, deviceIp: AMP_IP });
  assert.deepEqual(await lists(), [["0 dBu (0,775 V)", 3], ["44,2 dB", 4]]);
  await close();
});
