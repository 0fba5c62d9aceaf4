// The channel detail views: opening, flipping between channels, switching functions, Escape,
// copy and paste of EQ and limiter settings, and EQ edits that reach linked inputs.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { deviceState, openOperated, sent, until, openDetail } = require("./detail-fixture");
const { standing } = require("./support/gestures");

const selected = (page, tab) =>
  page.$$eval(`#${tab} > .channel`, (cards) => cards.map((card) => card.classList.contains("eq-selected")));

test("copy and paste of EQ bands between channels, views and sides", async () => {
  const state = deviceState();
  const a = state.channels[0].eq_out.bands;
  a[2].boost_db = 3;
  a[7].q = 2;
  state.channels[1].eq_out.bands[0].freq_hz = 80;
  const { page, calls, close } = await openOperated(state);
  await page.emulateMedia({ reducedMotion: "reduce" });
  const eqPanel = (tab) => page.locator(`#${tab} > .eq-panel:not(.limiter-panel)`);
  const copy = (tab) => eqPanel(tab).locator(".clip-button", { hasText: "Copy" });
  const paste = (tab) => eqPanel(tab).locator(".clip-button", { hasText: "Paste" });

  await openDetail(page, "channels", 0, "band-open");
  assert.equal(await paste("channels").getAttribute("title"), "Zwischenablage leer");
  await copy("channels").click();
  await assertStatus(page, "EQ von Output A copied");
  await page.locator("#channels > .channel").nth(0).locator(".eq-switch", { hasText: "B" }).click();
  assert.deepEqual(await selected(page, "channels"), [false, true, false, false]);
  await paste("channels").click();
  await until(() => sent(calls, "set_output_eq").length === 2, "two differing fields");
  assert.deepEqual(sent(calls, "set_output_eq"), [
    { channel: 1, band: 2, change: { field: "boost", value: 3 } },
    { channel: 1, band: 7, change: { field: "q", value: 2 } },
  ]);
  await assertStatus(page, "EQ von Output A pasted");

  // an X-Over clip shares no band with the EQ view, but two with the input's ten bands
  await page.locator("#channels > .channel").nth(1).locator(".mode-switch", { hasText: "X-Over" }).click();
  await copy("channels").click();
  await page.locator("#channels > .channel").nth(1).locator(".mode-switch", { hasText: "EQ" }).click();
  assert.ok(await paste("channels").isDisabled());
  assert.equal(await paste("channels").getAttribute("title"), "X-Over von Output B einfügen");
  calls.length = 0;
  await openDetail(page, "inputs", 0, "band-open");
  await paste("inputs").click();
  await assertStatus(page, "X-Over von Output B pasted");
  assert.deepEqual(sent(calls, "set_input_eq", "set_output_eq"), [
    { cmd: "set_input_eq", input: 0, band: 0, change: { field: "freq", value: 80 } },
  ]);
  await close();
});

async function assertStatus(page, text) {
  await until(async () => (await page.locator("#status").textContent()) === text, `status "${text}"`);
}

test("a limiter paste sends the differing fields in order and stops at a failure", async () => {
  const state = deviceState();
  const b = state.channels[1].limiter;
  b.rms.threshold_v = 60;
  b.rms.auto = true;
  b.peak.hold_ms = 20;
  let refuse = false;
  const { page, calls, close } = await openOperated(state, {
    respond: (cmd, args) => {
      if (refuse && cmd === "set_output_limiter" && args.change.field === "rms_auto") {
        throw new Error("Limiter-Wert außerhalb des erlaubten Bereichs");
      }
      return undefined;
    },
  });
  await page.emulateMedia({ reducedMotion: "reduce" });
  const limiter = page.locator("#channels > .limiter-panel:not(.gate-panel):not(.sen-panel):not(.fir-panel)").first();
  await openDetail(page, "channels", 0, "limiter-open");
  await limiter.locator(".clip-button", { hasText: "Copy" }).click();
  await assertStatus(page, "Limiter von Output A copied");
  await page.locator("#channels > .channel").nth(0).locator(".eq-switch", { hasText: "B" }).click();
  refuse = true;
  await limiter.locator(".clip-button", { hasText: "Paste" }).click();
  await assertStatus(page, "Limiter-Wert außerhalb des erlaubten Bereichs");
  assert.deepEqual(sent(calls, "set_output_limiter"), [
    { channel: 1, change: { field: "rms_threshold", value: 80 } },
    { channel: 1, change: { field: "rms_auto", value: false } },
  ]);
  refuse = false;
  calls.length = 0;
  await limiter.locator(".clip-button", { hasText: "Paste" }).click();
  await assertStatus(page, "Limiter von Output A pasted");
  assert.deepEqual(sent(calls, "set_output_limiter"), [
    { channel: 1, change: { field: "rms_auto", value: false } },
    { channel: 1, change: { field: "peak_hold", value: 10 } },
  ]);
  await close();
});

test("flip, function switch and Escape, on a tablet", async () => {
  const { page, close } = await openOperated(deviceState(), { mode: "tablet" });
  const host = page.locator("#channels");
  await openDetail(page, "channels", 0, "band-open");
  assert.equal(await host.getAttribute("data-mode"), "bands");
  assert.ok(await host.evaluate((node) => node.classList.contains("eq-mode")));

  // the own channel's switch does nothing; "B" turns A away and B in
  const switches = page.locator("#channels > .channel").nth(0).locator(".eq-switch");
  await switches.nth(0).click();
  assert.deepEqual(await selected(page, "channels"), [true, false, false, false]);
  await switches.nth(1).click();
  await until(async () => (await selected(page, "channels"))[1], "output B");
  const current = await page.$$eval("#channels > .channel:nth-of-type(2) .eq-switch", (buttons) =>
    buttons.map((button) => button.classList.contains("current")),
  );
  assert.deepEqual(current, [false, true, false, false]);
  assert.equal(await page.locator("#channels .eq-panel:not(.limiter-panel) .eq-channel").textContent(), "Output B");

  // LIM, then Gate: the press and swing end on the gate panel, the limiter hidden and inert
  const modes = page.locator("#channels > .channel").nth(1).locator(".mode-switch");
  await modes.filter({ hasText: "LIM" }).click();
  await until(async () => (await host.getAttribute("data-mode")) === "limiter", "the limiter");
  // A switch of panels ignores the switches until its swing has ended.
  await standing(page, "the limiter's swing");
  await modes.filter({ hasText: "Gate" }).click();
  await until(async () => (await host.getAttribute("data-mode")) === "gate", "the gate");
  const panels = await page.$$eval("#channels > section", (list) =>
    list.map((node) => [node.getAttribute("aria-label"), node.hidden, node.inert]),
  );
  const byName = Object.fromEntries(panels.map(([name, hidden, inert]) => [name, { hidden, inert }]));
  assert.deepEqual(byName["Noise Gate"], { hidden: false, inert: false });
  assert.deepEqual(byName.Limiter, { hidden: true, inert: true });
  assert.equal(
    await modes.filter({ hasText: "Gate" }).getAttribute("aria-pressed"),
    "true",
  );

  await page.keyboard.press("Escape");
  assert.ok(!(await host.evaluate((node) => node.classList.contains("eq-mode"))));
  assert.deepEqual(await selected(page, "channels"), [false, false, false, false]);
  await close();
});

test("an EQ change on a linked input goes to both inputs", async () => {
  const { page, calls, close } = await openOperated(deviceState());
  await page.locator('.tabs .tab[data-tab="inputs"]').click();
  await page.locator("#inputs > .channel").nth(0).locator(".link").click();
  await until(() => page.evaluate(() => links[0].active), "the link");
  await page.clock.runFor(1000);
  await openDetail(page, "inputs", 0, "band-open");
  calls.length = 0;
  const freq = page.locator("#inputs .eq-band").nth(3).locator('.pot[aria-label="Freq"]');
  await freq.focus();
  await page.keyboard.press("ArrowUp");
  await until(() => sent(calls, "set_input_eq").length === 2, "both inputs");
  assert.deepEqual(sent(calls, "set_input_eq"), [
    { input: 0, band: 3, change: { field: "freq", value: 301 } },
    { input: 1, band: 3, change: { field: "freq", value: 301 } },
  ]);
  await close();
});

