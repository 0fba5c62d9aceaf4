// The start-up's event listeners: what each event changes on the page, for the operated
// amplifier and for others.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { AMP_IP, openAmp } = require("./amp-fixture");

const OTHER_IP = "169.254.10.99";

test("the start-up's listeners store and route what each event carries", async () => {
  const opened = await openAmp();
  const { page, emit, state } = opened;
  const look = () =>
    page.evaluate(([ip, other]) => ({
      scene: sessionStates.get(ip).scene,
      otherKnown: sessionStates.has(other),
      volumeB: strips[1].volumeValue.textContent,
      mutes: muteSaved,
      bypass: eqBypassSaved,
      slots: slotNames.get(ip) || null,
      woke: window.woke || [],
      waiting: stateWaiters.length,
    }), [AMP_IP, OTHER_IP]);

  await emit("amp:scene", { device_ip: OTHER_IP, data: "Elsewhere" });
  await emit("amp:scene", { device_ip: AMP_IP, data: "#07.Encore" });
  await emit("amp:level", { device_ip: OTHER_IP, data: { channel: 1, db: -12 } });
  await emit("amp:level", { device_ip: AMP_IP, data: { channel: 1, db: -7.5 } });
  await emit("amp:mutes", { "varnek-desk:mute-all:169.254.10.11": [true, true, false, true] });
  await emit("amp:eqbypass", null);
  await emit("amp:slots", { device_ip: AMP_IP, data: ["Null", "Show"] });
  // Frames reach the page in order: once the last one is in, so are the others.
  await page.waitForFunction((ip) => slotNames.has(ip), AMP_IP);
  let seen = await look();
  assert.equal(seen.scene, "#07.Encore");
  assert.equal(seen.otherKnown, false, "a scene of an unknown amp changes nothing");
  assert.equal(seen.volumeB, "-7.5 dB");
  assert.deepEqual(seen.mutes, { "varnek-desk:mute-all:169.254.10.11": [true, true, false, true] });
  assert.deepEqual(seen.bypass, {});
  assert.deepEqual(seen.slots, ["Null", "Show"]);

  // A state wakes every waiting load with its address, and the list is empty afterwards.
  await page.evaluate(() => {
    window.woke = [];
    stateWaiters.push((ip) => window.woke.push(["a", ip]), (ip) => window.woke.push(["b", ip]));
  });
  await emit("amp:mutes", null);
  await emit("amp:state", { device_ip: AMP_IP, data: { ...state, scene: "#08.Late" } });
  await page.waitForFunction(() => window.woke.length > 0);
  seen = await look();
  assert.deepEqual(seen.woke, [["a", AMP_IP], ["b", AMP_IP]]);
  assert.equal(seen.waiting, 0);
  assert.equal(seen.scene, "#08.Late");
  assert.deepEqual(seen.mutes, {});
  await opened.close();
});
