// End to end with the program's core behind the remote server (page-e2e) and two simulated
// amplifiers on loopback: a tablet with the access code finds and connects both, turns a
// volume, and shows the simulator's next state.
"use strict";

const assert = require("node:assert/strict");
const { e2eTest } = require("./support/e2e");

e2eTest("a tablet connects two simulated amps, turns a volume and shows the amp's next state", { amps: 2 },
  async ({ core, openPage }) => {
    const page = await openPage();

    // The simulated amps answer on loopback, which no adapter lists: the address is typed.
    await page.selectOption("#interface", "manual");
    await page.fill("#interface-manual", core.ready.local_ip);
    await page.press("#interface-manual", "Enter");
    await page.waitForFunction((ip) => document.getElementById("interface").value === ip, core.ready.local_ip);
    await page.click("#search");
    const [first, second] = core.ready.amps;
    await page.locator("#amps .amp-ip", { hasText: second }).waitFor({ timeout: 20000 });
    await page.waitForFunction((ip) => activeIp === ip, first, { timeout: 20000 });
    await page.locator("#status.ok").waitFor({ state: "attached", timeout: 20000 });
    assert.match(await page.textContent("#status"), /^Connected( to SimAmp-4x800-002, 1 more listening)?$/);
    assert.equal(await page.textContent("#tab-amp-name"), "SimAmp-4x800-002");

    // Set at the amp only: the page learns it from the state that follows the write.
    await core.ask("speaker 0 0 E2E Top");
    const output = page.locator(".channel.output").first();
    assert.equal(await output.locator(".volume-dial .pot-value").textContent(), "0.0 dB");
    await output.locator(".volume-dial .pot").focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowUp");
    await output.locator(".names", { hasText: "E2E Top" }).waitFor({ timeout: 20000 });
    assert.equal(await output.locator(".volume-dial .pot-value").textContent(), "0.3 dB");
    const simulated = await core.ask("state 0");
    assert.equal(Math.fround(simulated.channels[0].volume_in_db), Math.fround(0.3));
    assert.equal((await core.ask("state 1")).channels[0].volume_in_db, 0, "the listening amp got nothing");
    assert.equal(await page.evaluate((ip) => sessionStates.get(ip).channels[0].volume_in_db, first), 0.3);
  });
