// End to end with the program's core (page-e2e) and two simulated amplifiers on loopback:
// a tablet page backs up one amplifier and clones the backup onto the other, and sees the
// upload's progress while its own request runs.
"use strict";

const assert = require("node:assert/strict");
const { e2eTest } = require("./support/e2e");

const SUBNET = 237;  // reserved for this test in app/tests/support/test_networks.hpp

e2eTest("backup of one amp, clone onto the other, checked by reading it back", { subnet: SUBNET, amps: 2 },
  async ({ core, call, connect, openPage }) => {
    const [source, target] = core.ready.amps;
    const rows = await connect([source, target]);
    assert.equal(rows.length, 2, "both amps deliver their state");
    await call("save_slot", { deviceIp: source, slot: 4, name: "E2E Show" });

    const page = await openPage();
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
  });
