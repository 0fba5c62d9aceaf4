// End to end with the program's core behind the remote server (page-e2e): the server stops
// under a tablet's page for 10 s and starts again; the page waits on its lost-connection
// status, asks its own address, and is back with a live socket within 6 s of the server,
// never showing the browser's error page.
"use strict";

const assert = require("node:assert/strict");
const { e2eTest } = require("./support/e2e");
const { pauseClock } = require("./support/harness");

const LOST = "Connection to the computer lost, reconnecting …";

e2eTest("a tablet's page reconnects by itself after the server was away for 10 s", { amps: 1 },
  async ({ core, openPage, diagnose }) => {
    const loads = [];
    diagnose(() => `loads: ${loads.join(", ")}`);
    const page = await openPage(async (page) => {
      page.on("framenavigated", (frame) => {
        if (frame === page.mainFrame()) loads.push(frame.url());
      });
      await page.clock.install();
    });
    // Live: a command over the socket is answered.
    const live = () => page.evaluate(() => invoke("sessions").then(() => true));
    assert.equal(await live(), true);

    await pauseClock(page);
    await core.ask("remote stop");
    await page.locator("#status.error").waitFor({ state: "attached", timeout: 20000 });
    assert.equal(await page.textContent("#status"), LOST);
    await page.clock.runFor(10000);
    assert.equal(await page.textContent("#status"), LOST);
    assert.deepEqual(loads, [core.ready.url], "the page left its address while the server was away");

    await core.ask("remote start");
    const reloaded = page.waitForEvent("load", { timeout: 20000 });
    // The next question to the page's address comes within 3 s of page time.
    await page.clock.runFor(3000);
    await reloaded;
    await page.clock.resume();
    await page.evaluate(() => startup);
    assert.equal(await live(), true);
    assert.deepEqual(loads, [core.ready.url, core.ready.url]);
  });
