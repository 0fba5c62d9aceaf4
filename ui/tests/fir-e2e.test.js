// End to end with the program's core and a simulated amplifier: a tablet designs a FIR from
// EQ 2 of Output A, uploads it, and the amplifier ends with the FIR on and EQ 2 off.
"use strict";

const assert = require("node:assert/strict");
const { e2eTest, poll } = require("./support/e2e");

e2eTest("From EQ on a tablet uploads the FIR, switches it on and EQ 2 off", { amps: 1 },
  async ({ core, call, connect, openPage }) => {
    const [amp] = core.ready.amps;
    await connect([amp]);
    for (let band = 1; band <= 8; band += 1) {
      const change = { field: "kind", kind: 0, enabled: band === 2 };
      await call("set_output_eq", { deviceIp: amp, channel: 0, band, change });
    }
    await call("set_output_eq", { deviceIp: amp, channel: 0, band: 2, change: { field: "boost", value: 6 } });
    const eq = await poll(
      async () => (await call("sessions", {}))[0]?.state.channels[0].eq_out,
      (eq) => eq && eq.bands[2].boost_db === 6 && !eq.bands[3].enabled,
    );
    assert.equal(eq?.bands[2].boost_db, 6, "the amp holds the EQ");

    const page = await openPage();
    await page.locator("#channels > .channel").first().locator(".preset-buttons .fir-open").click();
    const firPanel = page.locator("#channels > .fir-panel");
    const value = (term) => firPanel.locator(".fir-values dt", { hasText: term }).locator("xpath=following-sibling::dd[1]");
    await value("EQ 1–8").filter({ hasText: "1 band on" }).waitFor({ timeout: 10000 });
    await value("Name").filter({ hasNotText: "reading …" }).waitFor({ timeout: 10000 });

    await firPanel.locator(".fir-from-eq").click();
    await firPanel.locator(".fir-result", { hasText: "FIR sent and on, EQ 1–8 bypassed. Saved as EQ A " })
      .waitFor({ timeout: 30000 });
    await value("Taps").filter({ hasText: "511 of 512, 48 kHz" }).waitFor({ timeout: 10000 });
    assert.match(await value("Name").textContent(), /^EQ A \d{4}-\d\d-\d\d \d\d-\d\d$/);
    await firPanel.locator(".fir-list .preset-name", { hasText: /^EQ A / }).waitFor();

    const channel = await poll(
      async () => (await core.ask("state 0")).channels[0],
      (channel) => channel.fir_bypass === false && !channel.eq_out.bands[2].enabled,
      50,
    );
    assert.equal(channel.fir_bypass, false, "the FIR is on");
    assert.equal(channel.eq_out.bands[2].enabled, false, "EQ 2 is off");
  });
