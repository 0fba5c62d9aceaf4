// End to end with the program's core (page-e2e) and two simulated amplifiers on loopback:
// a tablet page backs up one amplifier and clones the backup onto the other, and sees the
// upload's progress while its own request runs.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { findProgram, startProgram, launchChromium } = require("./core-program");

const SUBNET = 237;  // reserved for this test in app/tests/support/test_networks.hpp

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("backup of one amp, clone onto the other, checked by reading it back", async (t) => {
  const program = findProgram();
  if (!program) {
    t.skip("page-e2e is not built");
    return;
  }
  const core = await startProgram(program, { subnet: SUBNET, amps: 2 });
  const [source, target] = core.ready.amps;
  const browser = await launchChromium();
  const errors = [];
  try {
    for (const ip of [source, target]) {
      await core.ask(`call connect ${JSON.stringify({ localIp: core.ready.local_ip, deviceIp: ip })}`);
    }
    let rows = [];
    for (let i = 0; i < 100 && rows.length < 2; i++) {
      await sleep(100);
      rows = await core.ask("call sessions {}");
    }
    assert.equal(rows.length, 2, "both amps deliver their state");
    await core.ask(`call save_slot ${JSON.stringify({ deviceIp: source, slot: 4, name: "E2E Show" })}`);

    const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, hasTouch: true });
    const page = await context.newPage();
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(core.ready.url, { waitUntil: "load" });
    await page.evaluate(() => startup);
    // The page took the sessions over; it operates the source as a tap on its amp button does.
    await page.evaluate((ip) => selectDevice(ip), source);
    await page.locator(".tabs .tab[data-tab=presets]").click();
    await page.locator(".preset-kind[data-kind=stack]").click();

    const content = page.locator("#preset-content");
    await content.getByRole("button", { name: "Create backup" }).click();
    await content.locator(".stack-state.ok", { hasText: "Saved: " }).waitFor({ timeout: 120000 });
    await content.locator(".stack-files li").first().waitFor();

    await page.evaluate((ip) => selectDevice(ip), target);
    await content.locator(".stack-files li").first().click();
    await content.getByRole("button", { name: "Preview" }).click();
    await content.getByText("Slot 5: Null → E2E Show").waitFor({ timeout: 120000 });
    await content.getByRole("button", { name: /^Upload to / }).click();
    await content.getByRole("button", { name: "Really upload? Tap again" }).click();
    await content.getByText(/^Uploading: packet \d+ of \d+$/).first().waitFor({ timeout: 120000 });
    await content.getByText("Uploaded and checked: memory slots and names match, name, MAC and IP " +
      "are unchanged.").waitFor({ timeout: 300000 });
    await content.getByText("The temporary backup has been deleted.").waitFor();

    // The target now holds the source's slot names, as its own directory reply shows.
    await page.locator(".preset-kind[data-kind=system]").click();
    await content.locator(".stack-name", { hasText: "5. E2E Show" }).waitFor({ timeout: 20000 });
    await context.close();
  } finally {
    await browser.close();
    await core.stop();
  }
  assert.deepEqual(errors, []);
});
