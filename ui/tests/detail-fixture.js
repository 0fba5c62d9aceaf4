// The page operating one amplifier, taken over at start as after a reload, for the tests of
// the detail views, the EQ and the FIR panel.
"use strict";

const { openPage } = require("./support/harness");
const { deviceState } = require("./preset-fixture");
const { PATIENCE_MS } = require("./connection-fixture");

const IP = "127.0.0.21";

// Opens the page with `state` as the running session's amplifier; `respond` answers the rest.
async function openOperated(state, options = {}) {
  const row = { local_ip: "127.0.0.1", device_ip: IP, amp_name: "Stage L", state };
  const respond = options.respond;
  const opened = await openPage({
    ...options,
    respond: (cmd, args) => {
      const own = respond ? respond(cmd, args) : undefined;
      if (own !== undefined) return own;
      if (cmd === "sessions") return [row];
      if (cmd === "session_info") return row;
      return undefined;
    },
  });
  // The connection header folds away about a second after the start and the views move up:
  // a click meanwhile could land where a button stood before.
  await opened.page.waitForFunction(
    () => document.body.classList.contains("header-overlay") && document.getAnimations().length === 0,
  );
  return opened;
}

// The commands with the given names, arguments without the added deviceIp.
function sent(calls, ...names) {
  return calls
    .filter((call) => names.includes(call.cmd))
    .map(({ cmd, args }) => {
      const rest = { ...args };
      delete rest.deviceIp;
      return names.length > 1 ? { cmd, ...rest } : rest;
    });
}

// Waits (in real time, with the patience of a busy machine) until `check` holds; the page's
// own clock is the fake one.
async function until(check, what = "the condition") {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await check();
    if (value) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last seen: ${JSON.stringify(value)})`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Opens a detail view with the strip's own button: tab "channels" or "inputs", a channel,
// and the button's class (band-open, pass-open, limiter-open, gate-open, fir-open, ...).
async function openDetail(page, tab, channel, button) {
  if (tab === "inputs") await page.locator('.tabs .tab[data-tab="inputs"]').click();
  await page
    .locator(`#${tab} > .channel`)
    .nth(channel)
    .locator(`.${button}:not(.eq-switch):not(.mode-switch)`)
    .click();
}

// Lets the fitting settle after a view opened: until the element stands still; its box.
async function settle(page, locator) {
  let box = null;
  await until(async () => {
    await page.clock.runFor(200);
    const now = await locator.boundingBox();
    const still = box && now && now.x === box.x && now.y === box.y && now.height === box.height;
    box = now;
    return still;
  }, "a still layout");
  return box;
}

function flatBands(eq, enabled) {
  eq.bands.forEach((band, i) => {
    if (i >= 1 && i <= 8) band.enabled = enabled.includes(i);
  });
  return eq;
}

module.exports = { IP, deviceState, openOperated, sent, until, openDetail, settle, flatBands };
