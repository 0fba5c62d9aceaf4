// The channel strips: nothing usable before a state, the edit holds against device states,
// typed delays, speaker names, links between inputs and the release of Mute All by an unmute.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, pauseClock } = require("./support/harness");
const { deviceState } = require("./preset-fixture");
const { sessionRow, until, settle } = require("./connection-fixture");
const { drag, standing } = require("./support/gestures");

const IP = "169.254.10.11";

// A page operating IP from the start; `fail` names commands that answer with an error.
async function openStrips(state = deviceState(), options = {}) {
  const row = sessionRow(state, IP, "Main L");
  const opened = await openPage({
    respond: (cmd) => {
      if (options.fail && options.fail[cmd]) throw options.fail[cmd];
      if (cmd === "mute_groups") return options.muteGroups;
      if (cmd === "sessions") return [row];
      if (cmd === "session_info") return row;
      return undefined;
    },
  });
  const { page, calls, emit } = opened;
  await pauseClock(page);
  await page.clock.runFor(1000);
  const sent = (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  const pushState = (data) => emit("amp:state", { device_ip: IP, data });
  return { ...opened, state, sent, pushState };
}

const outputA = ".channel.output:nth-of-type(1)";
const input = (n) => `#inputs .channel:nth-of-type(${n})`;

test("before the first device state every setting shows – and nothing reacts", async () => {
  const opened = await openPage();
  const { page, calls } = opened;
  const shown = await page.$eval(outputA, (strip) => ({
    trim: strip.querySelector(".volume-dial .pot-value").textContent,
    delay: strip.querySelector(".delay-dial .pot-value").textContent,
    knob: strip.querySelector(".volume-dial .pot").classList.contains("disabled"),
    mute: [strip.querySelector("button.mute").textContent, strip.querySelector("button.mute").disabled],
    phase: [strip.querySelector(".phase-state").textContent, strip.querySelector(".phase").disabled],
  }));
  assert.deepEqual(shown, { trim: "–", delay: "–", knob: true, mute: ["–", true], phase: ["–", true] });
  const before = calls.length;
  await page.focus(`${outputA} .volume-dial .pot`);
  await page.keyboard.press("ArrowUp");
  await page.click(`${outputA} .names`);
  await page.click(`${outputA} .delay-dial .pot-value`);
  assert.equal(await page.locator(`${outputA} input`).count(), 0);
  assert.equal(calls.length, before);
  await opened.close();
});

// A state 500 ms after the click does not undo it; one after the 900 ms hold decides.
for (const [what, button, cmd, field, args] of [
  ["output mute", "button.mute", "set_output_mute", "output_active", { channel: 0, muted: true }],
  ["polarity", ".phase", "set_output_phase", "inverted", { channel: 0, inverted: true }],
]) {
  test(`${what}: a state within the hold is ignored, one after it decides`, async () => {
    const strips = await openStrips();
    const { page, state, sent, pushState } = strips;
    const look = () => page.$eval(`${outputA} ${button}`, (b) => [...b.classList].filter((c) => ["muted", "active", "normal", "inverted"].includes(c)));
    const before = await look();
    await page.click(`${outputA} ${button}`);
    await settle(() => sent(cmd).length === 1);
    assert.deepEqual(sent(cmd), [{ ...args, deviceIp: IP }]);
    const changed = await look();
    assert.notDeepEqual(changed, before);
    await page.clock.runFor(500);
    await pushState(state);
    assert.deepEqual(await look(), changed, "the older state is ignored");
    await page.clock.runFor(500);
    await pushState(state);
    assert.deepEqual(await look(), before, `the state after the hold decides (${field} unchanged)`);
    await strips.close();
  });
}

test("typed delays: a comma is a decimal point, values clamp, anything else changes nothing", async () => {
  const strips = await openStrips();
  const { page, sent } = strips;
  await page.click('.tab[data-tab="inputs"]');
  const value = `${input(1)} .delay-dial .pot-value`;
  let field = "0.00";
  for (const [typed, key, expected, shown] of [
    ["12,5", "Enter", 12.5, "12.50 ms"],
    ["150", "Enter", 100, "100.00 ms"],
    ["", "Enter", null, "100.00 ms"],
    ["abc", "Enter", null, "100.00 ms"],
    ["3", "Escape", null, "100.00 ms"],
    [" 0.004 ", "Enter", 0, "0.00 ms"],
  ]) {
    const before = sent("set_input_delay").length;
    await page.click(value);
    assert.equal(await page.inputValue(`${value} input`), field, "the field opens with the shown value");
    field = shown.split(" ")[0];
    await page.fill(`${value} input`, typed);
    await page.press(`${value} input`, key);
    await page.clock.runFor(200);
    const now = sent("set_input_delay").slice(before);
    assert.deepEqual(now, expected === null ? [] : [{ input: 0, ms: expected, deviceIp: IP }], `typed ${typed}`);
    assert.equal(await page.textContent(value), shown, `typed ${typed}`);
  }
  await strips.close();
});

test("speaker names: cleaned and cut before sending, held against older states, restored on failure", async () => {
  const state = deviceState();
  state.channels[0].speaker_name = "Top";
  const strips = await openStrips(state, { fail: {} });
  const { page, sent, pushState } = strips;
  const names = `${outputA} .names`;
  const type = async (text, key = "Enter") => {
    await page.click(names);
    assert.equal(await page.inputValue(`${names} input`), await page.evaluate(() => lastState.channels[0].speaker_name));
    await page.$eval(`${names} input`, (field, value) => (field.value = value), text);
    await page.press(`${names} input`, key);
  };
  await type("Top");
  await type("Other", "Escape");
  assert.deepEqual(sent("set_speaker_name"), [], "unchanged or cancelled sends nothing");
  assert.equal(await page.textContent(names), "Top");

  await type("Bühne Links");
  await type("Line Array Left Hang");
  await settle(() => sent("set_speaker_name").length === 2);
  assert.deepEqual(sent("set_speaker_name"), [
    { channel: 0, name: "Bhne Links", deviceIp: IP },
    { channel: 0, name: "Line Array Left ", deviceIp: IP },
  ]);
  assert.equal(await page.textContent(names), "Line Array Left ");
  await until(page, () => el("status").textContent === "Output A is now named “Line Array Left ”");

  // A state with the old name, within 3 s, leaves the new one; one that shows it ends the hold.
  await page.clock.runFor(1000);
  await pushState(state);
  assert.equal(await page.textContent(names), "Line Array Left ");
  const named = structuredClone(state);
  named.channels[0].speaker_name = "Line Array Left ";
  await pushState(named);
  await pushState(state);
  assert.equal(await page.textContent(names), "Top", "after a state showed the name, states count again");
  await strips.close();

  const failing = await openStrips(state, { fail: { set_speaker_name: "Name too long or with characters outside ASCII" } });
  await failing.page.click(names);
  await failing.page.fill(`${names} input`, "Sub");
  await failing.page.press(`${names} input`, "Enter");
  await until(failing.page, () => el("status").classList.contains("error"));
  assert.equal(await failing.page.textContent(names), "Top");
  assert.equal(await failing.page.textContent("#status"), "Name too long or with characters outside ASCII");
  await failing.close();
});

test("links: the right input takes the left's gain and EQ; linked faders and mutes move together", async () => {
  const state = deviceState();
  state.channels[1].trim_db = -10;
  state.channels[1].eq_in.bands[3].freq_hz = 400;
  state.channels[1].eq_in.bands[3].boost_db = -3;
  state.channels[1].eq_in.bands[5].enabled = false;
  state.channels[3].trim_db = null;
  const strips = await openStrips(state);
  const { page, sent } = strips;
  await page.click('.tab[data-tab="inputs"]');
  const link = (n) => page.click(`${input(n)} button.link`);

  await link(3);
  assert.equal(await page.$eval(`${input(3)} button.link`, (b) => b.classList.contains("active")), false,
    "no link while a gain is unknown");

  await link(1);
  await settle(() => sent("set_input_eq").length === 3);
  assert.deepEqual(sent("set_input_trim"), [{ input: 1, db: 0, sourceDelayMs: 0, deviceIp: IP }]);
  assert.deepEqual(sent("set_input_eq"), [
    { input: 1, band: 3, change: { field: "freq", value: 300 }, deviceIp: IP },
    { input: 1, band: 3, change: { field: "boost", value: 0 }, deviceIp: IP },
    { input: 1, band: 5, change: { field: "kind", kind: 0, enabled: true }, deviceIp: IP },
  ]);
  assert.equal(await page.evaluate((ip) => sessionStates.get(ip).channels[1].trim_db, IP), 0,
    "the sent trim is kept until the next state");
  await link(2);
  await page.clock.runFor(200);
  const trims = sent("set_input_trim").length;

  await page.focus(`${input(2)} .fader`);
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(sent("set_input_trim").slice(trims).map((args) => [args.input, args.db]).sort(),
    [[0, 0.5], [1, 0.5], [2, 0.5]]);
  assert.equal(await page.textContent(".pot-popup"), "0.5 dB");

  await page.click(`${input(3)} button.mute`);
  await settle(() => sent("set_input_mute").length === 3);
  assert.deepEqual(sent("set_input_mute"), [2, 0, 1].map((channel) => ({ deviceIp: IP, channel, muted: true })));
  await until(page, () => document.querySelectorAll("#inputs button.mute.muted").length === 3);

  // Deactivating changes nothing.
  const count = strips.calls.length;
  await link(1);
  await link(2);
  assert.equal(strips.calls.length, count);
  await strips.close();
});

test("unmuting an output while Mute All Outs is engaged forgets the remembered state", async () => {
  const state = deviceState();
  for (const channel of state.channels) channel.output_active = false;
  const key = `varnek-desk:mute-all:${IP}`;
  const strips = await openStrips(state, { muteGroups: { [key]: [true, true, true, true] } });
  const { page, sent } = strips;
  assert.equal(await page.getAttribute("#muteall-swipe", "aria-checked"), "true");
  await page.click(`${outputA} button.mute`);
  await settle(() => sent("set_mute_saved").length === 1);
  assert.deepEqual(sent("set_output_mute"), [{ channel: 0, muted: false, deviceIp: IP }]);
  assert.deepEqual(sent("set_mute_saved"), [{ key, saved: null, deviceIp: IP }]);
  assert.equal(await page.getAttribute("#muteall-swipe", "aria-checked"), "false");
  await strips.close();
});

test("the gain fader at its bottom shows −∞ and sends −80 dB; below −18 dB it moves in whole dB", async () => {
  const strips = await openStrips();
  const { page, sent } = strips;
  await page.click('.tab[data-tab="inputs"]');
  // A quick drag: 60 px every 16 ms of the page's clock, past the fader's bottom.
  const held = await drag(page, `${input(1)} .fader-thumb`, { dy: 480, steps: 8, release: false });
  assert.equal(await page.textContent(".pot-popup"), "−∞");
  await held.up();
  await page.clock.runFor(200);
  assert.equal(sent("set_input_trim").at(-1).db, -80);
  await page.keyboard.press("ArrowUp");
  await page.clock.runFor(200);
  assert.equal(sent("set_input_trim").at(-1).db, -79);
  await strips.close();
});

test("the clipboard: Paste waits for a clip that the panel takes", async () => {
  const strips = await openStrips();
  const { page } = strips;
  const panel = (name) => page.locator(`#channels .eq-panel:not([hidden])`).filter({ has: page.locator(".eq-head h2", { hasText: name }) });
  await page.click(`${outputA} .band-open`);
  const paste = panel("EQ").locator(".clip-button", { hasText: "Paste" });
  assert.equal(await paste.isDisabled(), true);
  assert.equal(await paste.getAttribute("title"), "Zwischenablage leer");

  // A switch of panels ignores clicks on the switches until its swing has ended.
  await standing(page, "the EQ panel to open");
  await page.click(`#channels .channel:nth-of-type(1) .mode-switch.limiter-open`);
  await panel("Limiter").locator(".clip-button", { hasText: "Copy" }).click();
  assert.equal(await page.textContent("#status"), "Limiter von Output A copied");
  await standing(page, "the limiter's swing");
  await page.click(`#channels .channel:nth-of-type(1) .mode-switch.band-open`);
  assert.equal(await paste.isDisabled(), true, "a limiter clip is no EQ");
  assert.equal(await paste.getAttribute("title"), "Limiter von Output A einfügen");
  await panel("EQ").locator(".clip-button", { hasText: "Copy" }).click();
  assert.equal(await paste.isDisabled(), false);
  await strips.close();
});
