// The EQ panel in the page: soft bypass and its memory, the amp's own bypass, the two-tap
// Reset, a shelf's Q, the X-Over view and its markers.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { IP, deviceState, openOperated, sent, until, openDetail, settle, flatBands } = require("./detail-fixture");
const { pauseClock } = require("./support/harness");
const { drag, standing } = require("./support/gestures");

const KEY = `${IP}:eq_out0`;
const panel = "#channels > .eq-panel:not(.limiter-panel)";
const kindOff = (band, kind = 0) => ({ channel: 0, band, change: { field: "kind", kind, enabled: false } });
const kindOn = (band, kind = 0) => ({ channel: 0, band, change: { field: "kind", kind, enabled: true } });

test("Bypass remembers the bands it switched off and switches exactly those on again", async () => {
  const state = deviceState();
  flatBands(state.channels[0].eq_out, [2, 5]);
  const { page, calls, emit, close } = await openOperated(state);
  await openDetail(page, "channels", 0, "band-open");
  const bypass = page.locator(`${panel} .eq-bypass`);
  assert.equal(await bypass.getAttribute("title"), "Bypass EQ 1–8, high-pass and low-pass stay active");

  await bypass.click();
  await until(() => sent(calls, "set_output_eq").length === 2, "two band writes");
  assert.deepEqual(sent(calls, "set_output_eq"), [kindOff(2), kindOff(5)]);
  assert.deepEqual(sent(calls, "set_eq_bypass_saved"), [{ key: KEY, bands: [2, 5] }]);
  assert.equal(await bypass.getAttribute("aria-pressed"), "true");

  // the amplifier's state confirms; a second page sees the same memory through the event
  const bands = state.channels[0].eq_out.bands;
  bands[2].enabled = false;
  bands[5].enabled = false;
  await page.clock.runFor(1000);
  await emit("amp:state", { device_ip: IP, data: state });
  await emit("amp:eqbypass", { [KEY]: [2, 5] });
  assert.equal(
    await bypass.getAttribute("title"),
    "EQ 1–8 are bypassed, click to switch the same bands on again",
  );
  calls.length = 0;
  await bypass.click();
  await until(() => sent(calls, "set_output_eq").length === 2, "two band writes");
  assert.deepEqual(sent(calls, "set_output_eq"), [kindOn(2), kindOn(5)]);
  assert.deepEqual(sent(calls, "set_eq_bypass_saved"), [{ key: KEY, bands: null }]);
  assert.equal(await bypass.getAttribute("aria-pressed"), "false");
  await close();
});

test("a band switched on by hand lifts the bypass; the memory goes after 5 s", async () => {
  const state = deviceState();
  flatBands(state.channels[0].eq_out, [3]);
  const { page, calls, emit, close } = await openOperated(state, {
    respond: (cmd) => (cmd === "eq_bypass_groups" ? { [KEY]: [2, 5] } : undefined),
  });
  // the page's time stands still but for the steps below
  await pauseClock(page, 1000);
  await openDetail(page, "channels", 0, "band-open");
  const bypass = page.locator(`${panel} .eq-bypass`);
  assert.equal(await bypass.getAttribute("aria-pressed"), "false");
  await page.clock.runFor(4900);
  await emit("amp:state", { device_ip: IP, data: state });
  assert.deepEqual(sent(calls, "set_eq_bypass_saved"), [], "kept before 5 s");
  await page.clock.runFor(200);
  await emit("amp:state", { device_ip: IP, data: state });
  await until(() => sent(calls, "set_eq_bypass_saved").length === 1, "the memory deleted");
  assert.deepEqual(sent(calls, "set_eq_bypass_saved"), [{ key: KEY, bands: null }]);
  await close();
});

test("with the amp's own EQ bypass on, Bypass only switches that off", async () => {
  const state = deviceState();
  state.channels[0].eq_out.bypass = true;
  state.channels[0].eq_out.bands[3].boost_db = 6;
  const { page, calls, close } = await openOperated(state);
  await openDetail(page, "channels", 0, "band-open");
  assert.equal(await page.locator(`${panel} .eq-state`).textContent(), "Amp bypass incl. X-Over");
  assert.ok(await page.locator(`${panel} .eq-reset`).isDisabled());
  const markers = page.locator(`${panel} .eq-marker:not([hidden])`);
  assert.equal(await markers.count(), 8);
  assert.equal(await page.locator(`${panel} .eq-marker:not([hidden]):not(.off)`).count(), 0);
  assert.equal(await page.locator(`${panel} .eq-sum`).getAttribute("d"), (await flatPath(page)));
  await page.locator(`${panel} .eq-bypass`).click();
  await until(() => sent(calls, "set_output_eq").length === 1, "the bypass write");
  assert.deepEqual(sent(calls, "set_output_eq", "set_eq_bypass_saved"), [
    { cmd: "set_output_eq", channel: 0, band: 0, change: { field: "bypass", bypass: false } },
  ]);
  await close();
});

function flatPath(page) {
  return page.evaluate(() => curvePath(() => 0));
}

test("Reset acts on the second tap within 3 s and sends only what differs", async () => {
  const state = deviceState();
  const { page, calls, emit, close } = await openOperated(state);
  await openDetail(page, "channels", 0, "band-open");
  // The two taps must come within 3 s of the page's clock, never of the machine's.
  await pauseClock(page);
  const reset = page.locator(`${panel} .eq-reset`);
  assert.ok(await reset.isDisabled(), "flat bands need no reset");

  const bands = state.channels[0].eq_out.bands;
  bands[3].boost_db = 4;
  bands[6].freq_hz = 3000;
  bands[6].q = 2;
  await emit("amp:state", { device_ip: IP, data: state });
  await reset.click();
  assert.equal(await reset.textContent(), "Reset?");
  assert.ok(await reset.evaluate((node) => node.classList.contains("armed")));
  await page.clock.runFor(3000);
  assert.equal(await reset.textContent(), "Reset");
  assert.deepEqual(sent(calls, "set_output_eq"), [], "a lapsed arming sends nothing");

  await reset.click();
  await reset.click();
  await until(() => sent(calls, "set_output_eq").length === 3, "three writes");
  assert.deepEqual(sent(calls, "set_output_eq", "set_eq_bypass_saved"), [
    { cmd: "set_eq_bypass_saved", key: KEY, bands: null },
    { cmd: "set_output_eq", channel: 0, band: 3, change: { field: "boost", value: 0 } },
    { cmd: "set_output_eq", channel: 0, band: 6, change: { field: "freq", value: 3200 } },
    { cmd: "set_output_eq", channel: 0, band: 6, change: { field: "q", value: 1 } },
  ]);
  await until(async () => (await reset.isDisabled()) && (await reset.textContent()) === "Reset");
  await close();
});

test("a band of Q 4 turned Low-Shelf sends its kind, then Q 1.25", async () => {
  const state = deviceState();
  state.channels[0].eq_out.bands[4].q = 4;
  const { page, calls, close } = await openOperated(state);
  await openDetail(page, "channels", 0, "band-open");
  await page.locator(`${panel} .eq-band-type[aria-label="Type EQ 4"]`).selectOption("1");
  await until(() => sent(calls, "set_output_eq").length === 2, "kind and Q");
  assert.deepEqual(sent(calls, "set_output_eq"), [
    kindOn(4, 1),
    { channel: 0, band: 4, change: { field: "q", value: 1.25 } },
  ]);
  await close();
});

test("the X-Over view shows the pass bands only, with their markers on the curve", async () => {
  const state = deviceState();
  const bands = state.channels[0].eq_out.bands;
  bands[0] = { kind: 0, enabled: true, boost_db: 0, freq_hz: 100, q: 0.7 };
  bands[9] = { kind: 6, enabled: true, boost_db: 0, freq_hz: 10000, q: 0.7 };
  const { page, close } = await openOperated(state);
  await openDetail(page, "channels", 0, "pass-open");
  assert.equal(await page.locator(`${panel} .eq-title`).textContent(), "X-Over");
  const shown = await page.$$eval(`${panel} .eq-band:not([hidden]) .eq-band-name`, (nodes) =>
    nodes.map((node) => node.textContent),
  );
  assert.deepEqual(shown, ["High-pass", "Low-pass"]);
  assert.ok(await page.locator(`${panel} .eq-bypass`).isHidden());
  assert.ok(await page.locator(`${panel} .eq-reset`).isHidden());
  const markers = await page.$$eval(`${panel} .eq-marker:not([hidden])`, (nodes) =>
    nodes.map((node) => [node.textContent, node.style.getPropertyValue("top")]),
  );
  // BW-12 at 100 Hz: −3.0 dB; LR-24 at 10 kHz: −6.0 dB (y = (24 − dB) / 48 of the height)
  assert.deepEqual(
    markers.map(([name, top]) => [name, Number.parseFloat(top).toFixed(1)]),
    [["HP", ((27.01 / 48) * 100).toFixed(1)], ["LP", ((30.02 / 48) * 100).toFixed(1)]],
  );
  await close();
});

test("a marker dragged past the plot's corner stops at 20 kHz and +24 dB; a double-click sets 0 dB", async () => {
  const state = deviceState();
  const { page, calls, close } = await openOperated(state);
  await openDetail(page, "channels", 0, "band-open");
  const marker = page.locator(`${panel} .eq-marker`, { hasText: /^2$/ });
  await settle(page, marker);
  await standing(page);
  const plot = await page.locator(`${panel} .eq-graph`).boundingBox();
  // beyond the plot's corner, still inside the viewport
  const width = page.viewportSize().width;
  await pauseClock(page);
  const held = await drag(page, marker, { to: { x: Math.min(plot.x + plot.width + 40, width - 2), y: plot.y - 60 },
                                          steps: 4, release: false });
  assert.equal(await page.locator(`${panel} .eq-marker.dragging`).count(), 1, "the marker is held");
  await held.up();
  await page.clock.runFor(200);
  await until(() => {
    const last = (field) => sent(calls, "set_output_eq").filter((c) => c.change.field === field).at(-1);
    return last("freq")?.change.value === 20000 && last("boost")?.change.value === 24;
  }, "20 kHz and +24 dB");
  assert.ok(sent(calls, "set_output_eq").every((c) => c.channel === 0 && c.band === 2));
  calls.length = 0;
  await page.clock.runFor(1000);
  await marker.dblclick();
  await until(() => sent(calls, "set_output_eq").some((c) => c.change.field === "boost"), "the gain reset");
  assert.deepEqual(sent(calls, "set_output_eq").at(-1), { channel: 0, band: 2, change: { field: "boost", value: 0 } });
  await close();
});

test("the zoom hides the knob row and gives it back", async () => {
  const { page, close } = await openOperated(deviceState());
  await page.emulateMedia({ reducedMotion: "reduce" });
  await openDetail(page, "channels", 0, "band-open");
  const zoom = page.locator(`${panel} .eq-zoom`);
  const row = page.locator(`${panel} .eq-band-row`);
  const graphHeight = async () => (await page.locator(`${panel} .eq-graph`).boundingBox()).height;
  await settle(page, row);
  const before = await graphHeight();
  await zoom.click();
  assert.equal(await zoom.getAttribute("aria-pressed"), "true");
  assert.equal(await zoom.getAttribute("title"), "Show the knobs again");
  assert.equal((await row.boundingBox()).height, 0);
  assert.ok((await graphHeight()) > before + 100, "the graph takes the row's place");
  await zoom.click();
  assert.equal(await zoom.getAttribute("title"), "Enlarge the graph, hide the knobs");
  assert.ok((await row.boundingBox()).height > 100);
  assert.equal(await row.evaluate((node) => node.style.getPropertyValue("max-height")), "");
  assert.ok(!(await row.evaluate((node) => node.classList.contains("eq-clipping"))));
  await close();
});
