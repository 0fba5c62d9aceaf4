// The FIR panel in the page: "From EQ" and the order of its commands, its refusal of an EQ
// curve that is not finite, the two-tap Remove, and what a neutral FIR shows.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { IP, deviceState, openOperated, sent, until, openDetail, flatBands } = require("./detail-fixture");
const { pauseClock } = require("./support/harness");

const panel = "#channels > .fir-panel";
const NEUTRAL = [1, ...new Array(511).fill(0)];

function respondFir(cmd, args) {
  if (cmd === "list_fir_files") return { dir: "/home/show/Documents/QOR/FIR", files: [] };
  if (cmd === "save_fir_file") return { name: args.name, path: `/home/show/Documents/QOR/FIR/${args.name}.txt` };
  return undefined;
}

async function values(page) {
  return page.$$eval(`${panel} .fir-values dt`, (terms) =>
    Object.fromEntries(terms.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
  );
}

async function openFir(state) {
  const opened = await openOperated(state, { respond: respondFir });
  await openDetail(opened.page, "channels", 0, "fir-open");
  await until(() => sent(opened.calls, "read_output_fir").length === 1, "the FIR read");
  return opened;
}

test("From EQ designs, sends, bypasses EQ 1–8, switches the FIR on and saves, in that order", async () => {
  const state = deviceState();
  const eq = flatBands(state.channels[0].eq_out, [2, 5]);
  eq.bands[2].boost_db = 4;
  eq.bands[5].boost_db = -3;
  const { page, calls, emit, close } = await openFir(state);
  await emit("amp:fir", { device_ip: IP, data: { channel: 0, name: "---", taps: NEUTRAL } });
  const shown = await values(page);
  assert.equal(shown["EQ 1–8"], "2 bands on");
  assert.match(shown["From EQ"], /^within ±0\.\d dB above 200 Hz$/);

  calls.length = 0;
  await page.locator(`${panel} .fir-from-eq`).click();
  const result = page.locator(`${panel} .fir-result`);
  await until(async () => (await result.textContent()).startsWith("FIR sent"), "the result line");
  const [upload] = sent(calls, "set_output_fir");
  assert.match(upload.name, /^EQ A \d{4}-\d\d-\d\d \d\d-\d\d$/);
  assert.equal(
    await result.textContent(),
    `FIR sent and on, EQ 1–8 bypassed. Saved as ${upload.name}.txt.`,
  );
  await until(() => sent(calls, "read_output_fir").length === 1, "the read-back");
  assert.deepEqual(
    calls.map((call) => call.cmd),
    [
      "set_output_fir",
      "set_eq_bypass_saved",
      "set_output_eq",
      "set_output_eq",
      "set_fir_bypass",
      "save_fir_file",
      "list_fir_files",
      "read_output_fir",
    ],
  );
  assert.equal(upload.channel, 0);
  assert.equal(upload.taps.length, 512);
  assert.equal(upload.taps[511], 0);
  assert.ok(upload.taps.every((tap, m) => m > 510 || Math.abs(tap - upload.taps[510 - m]) < 1e-12));
  assert.deepEqual(sent(calls, "set_eq_bypass_saved"), [{ key: `${IP}:eq_out0`, bands: [2, 5] }]);
  assert.deepEqual(sent(calls, "set_output_eq"), [
    { channel: 0, band: 2, change: { field: "kind", kind: 0, enabled: false } },
    { channel: 0, band: 5, change: { field: "kind", kind: 0, enabled: false } },
  ]);
  assert.deepEqual(sent(calls, "set_fir_bypass"), [{ channel: 0, flag: false }]);
  assert.deepEqual(sent(calls, "save_fir_file"), [{ name: upload.name, taps: upload.taps }]);

  // the EQ panel now shows EQ 1–8 as bypassed by exactly these bands
  await page.locator("#channels .mode-switch.band-open").first().click();
  const bypass = page.locator("#channels > .eq-panel:not(.limiter-panel) .eq-bypass");
  await until(async () => (await bypass.getAttribute("aria-pressed")) === "true", "the soft bypass");
  await close();
});

test("an EQ curve that is not finite refuses From EQ and sends nothing", async () => {
  const state = deviceState();
  const eq = flatBands(state.channels[0].eq_out, [1]);
  Object.assign(eq.bands[1], { kind: 1, boost_db: 24, q: 4, freq_hz: 100 });
  const { page, calls, close } = await openFir(state);
  assert.equal((await values(page))["From EQ"], "–");
  calls.length = 0;
  await page.locator(`${panel} .fir-from-eq`).click();
  const result = page.locator(`${panel} .fir-result`);
  const refusal = await page.evaluate(() => FIR_NOT_FINITE);
  await until(async () => (await result.textContent()) === refusal, "the refusal");
  assert.deepEqual(
    calls.filter((call) => call.cmd !== "set_status").map((call) => call.cmd),
    [],
    "nothing is sent",
  );
  assert.ok(await page.locator(`${panel} .fir-from-eq`).isEnabled(), "busy ends");
  await close();
});

test("Remove acts on the second tap within 3 s and reads the FIR again 300 ms later", async () => {
  const state = deviceState();
  const { page, calls, emit, close } = await openFir(state);
  const remove = page.locator(`${panel} .fir-remove`);
  // Only runFor moves the page's time: the read 300 ms after a remove waits for it.
  await pauseClock(page);

  await emit("amp:fir", { device_ip: IP, data: { channel: 0, name: "---", taps: NEUTRAL } });
  let shown = await values(page);
  assert.equal(shown.Taps, "none (passes unfiltered)");
  assert.equal(shown.Latency, "–");
  assert.ok(await remove.isDisabled());
  assert.ok(await page.locator(`${panel} .fir-export`).isDisabled());

  const taps = [0.25, 0.5, 0.25, ...new Array(509).fill(0)];
  await emit("amp:fir", { device_ip: IP, data: { channel: 0, name: "Top", taps } });
  shown = await values(page);
  assert.deepEqual([shown.Name, shown.Taps, shown.Latency], ["Top", "3 of 512, 48 kHz", "5.31 ms (linear phase)"]);

  await remove.click();
  assert.equal(await remove.textContent(), "Remove?");
  await page.clock.runFor(3000);
  assert.equal(await remove.textContent(), "Remove");
  calls.length = 0;
  await remove.click();
  await remove.click();
  const result = page.locator(`${panel} .fir-result`);
  await until(async () => (await result.textContent()) !== "", "the result line");
  assert.equal(await result.textContent(), "FIR removed, the output passes unfiltered.");
  assert.deepEqual(sent(calls, "reset_output_fir", "read_output_fir"), [{ cmd: "reset_output_fir", channel: 0 }]);
  assert.equal((await values(page)).Name, "reading …");
  await page.clock.runFor(300);
  await until(() => sent(calls, "read_output_fir").length === 1, "the read 300 ms later");
  await close();
});
