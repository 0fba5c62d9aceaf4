// The channel temperatures of the operated amplifier: a lost amplifier's values leave the
// strips with its other live values, and the next amplifier's show with its heartbeat.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { deviceState, sessionRow, heartbeat, openAmps, until } = require("./amp-fixture");

const FIRST = "169.254.10.11";
const SECOND = "169.254.10.12";

const shown = (page) =>
  page.evaluate(() => ({
    texts: [...document.querySelectorAll("#channels .temp")].map((text) => text.textContent),
    bars: [...document.querySelectorAll("#channels .temp-bar")].map(
      (bar) => `${bar.style.getPropertyValue("--level")}${bar.classList.contains("hot") ? " hot" : ""}`,
    ),
    psu: [...document.querySelectorAll("#amps .amp-temp")].map((label) => label.textContent),
  }));

test("a lost amplifier's temperatures are cleared from the strips and the amp bar", async () => {
  for (const others of [0, 1]) {
    const rows = [sessionRow(deviceState(), FIRST, "Main L"), sessionRow(deviceState(), SECOND, "Main R")].slice(0, 1 + others);
    const { page, emit, close } = await openAmps(rows);
    await emit("amp:heartbeat", { device_ip: FIRST, data: heartbeat({ temperatures: [72, 72, 72, 72, 50] }) });
    await until(page, () => document.querySelector("#channels .temp").textContent === "72.0 °C", null, "the heartbeat");
    await emit("amp:status", { state: "error", message: "Keine Antwort", device_ip: FIRST });
    await until(page, (ip) => !sessionStates.has(ip) && activeIp !== ip, FIRST, "the amplifier to be gone");
    if (others) await until(page, (ip) => activeIp === ip, SECOND, "the other amplifier to be operated");
    const cleared = { texts: ["–", "–", "–", "–"], bars: ["0%", "0%", "0%", "0%"], psu: others ? ["PSU –"] : [] };
    assert.deepEqual(await shown(page), cleared, `lost with ${others} other amplifier(s)`);
    await close();
  }
});
