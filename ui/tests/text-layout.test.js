// Texts keep to their frames: in the demo with its six amplifiers, every tab and the detail
// views on an iPad's screen, held either way, show no text outside its frame and no two
// texts over each other. The window test runs the same measure in the program's window.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { openPage } = require("./support/harness");

const MEASURE = path.join(__dirname, "support/text-layout.js");

for (const viewport of [
  { width: 1024, height: 768 },
  { width: 768, height: 1024 },
]) {
  test(`texts fit their frames at ${viewport.width}×${viewport.height}`, async () => {
    const opened = await openPage({
      mode: "demo",
      viewport,
      touch: true,
      init: (page) => page.addInitScript({ path: MEASURE }),
    });
    const { page } = opened;
    await page.click("#search");
    await page.waitForFunction(() => activeIp !== null && el("status").classList.contains("ok"), null, {
      timeout: 20000,
    });
    const found = {};
    for (const view of await page.evaluate(() => window.layoutCheck.views)) {
      const faults = await page.evaluate((name) => window.layoutCheck.check(name), view);
      if (faults.length) found[view] = [...new Set(faults)];
    }
    assert.deepEqual(found, {});
    await opened.close();
  });
}

// The window's sizes with the widest values: a knob's value keeps clear of its scale and on
// one line, a swipe switch's knob off its label.
const { deviceState, sessionRow, openAmps, realFrame } = require("./amp-fixture");

for (const viewport of [
  { width: 1100, height: 946 },
  { width: 800, height: 560 },
]) {
  test(`values keep clear of their scales and knobs at ${viewport.width}×${viewport.height}`, async () => {
    const state = deviceState();
    for (const channel of state.channels) {
      channel.delay_out_ms = 12.5;
      channel.delay_in_ms = 12.5;
      Object.assign(channel.limiter.rms, { attack_ms: 100, release_factor: 16, auto: false });
    }
    const opened = await openAmps([sessionRow(state)], {
      mode: "window",
      viewport,
      touch: false,
      init: (page) => page.addInitScript({ path: MEASURE }),
    });
    const { page } = opened;
    const settled = async () => {
      await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
      await realFrame(page);
      await page.clock.runFor(300);
    };
    const found = {};
    for (const [view, click] of [
      ["channels", '.tab[data-tab="channels"]'],
      ["inputs", '.tab[data-tab="inputs"]'],
      ["limiter", ['.tab[data-tab="channels"]', "#channels .channel:nth-child(1) .limiter-open"]],
    ]) {
      for (const selector of [click].flat()) {
        await page.click(selector);
        await settled();
      }
      const faults = await page.evaluate(() => window.layoutCheck.faults());
      if (faults.length) found[view] = [...new Set(faults)];
    }
    assert.deepEqual(found, {});
    await opened.close();
  });
}
