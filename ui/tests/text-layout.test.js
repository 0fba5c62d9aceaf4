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
