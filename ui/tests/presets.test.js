// Output and system presets: the comparison, verified loading, the two-tap windows.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, pauseClock } = require("./support/harness");
const { deviceState, outputPreset } = require("./preset-fixture");

const IP = "127.0.0.21";

// Makes the page operate IP with the given state. Modules of the page that are missing
// are stood in for by the least that the preset modules and the start-up's listener need.
async function operate(page, state, ip = IP) {
  await page.evaluate(`(${function shim(ip, state) {
    const stand = (name, value) => {
      if (typeof globalThis[name] === "undefined" && !new Function(`return typeof ${name} !== "undefined"`)()) {
        globalThis[name] = value;
      }
    };
    stand("sessionStates", new Map());
    stand("addDeviceOption", () => {});
    stand("deviceLabel", (address) => address);
    stand("renderAmpBar", () => {});
    stand("sessionName", () => "Stage L");
    stand("setStatus", (text, kind) => { globalThis.statusLine = [text, kind || ""]; });
    stand("renderState", (data) => { lastState = data; });
    stand("lastState", null);
    stand("activeIp", null);
    stand("sendOutputMute", (address, index, muted) =>
      invoke("set_output_mute", { deviceIp: address, channel: index, muted }));
    stand("noteGainChange", () => {});
    stand("storeMuteSaved", (key, saved) => invoke("set_mute_saved", { key, saved }));
    stand("renderMuteAll", () => {});
    stand("senText", (db) => `${db.toFixed(1)} dB`);
    stand("AMP_GAIN_MIN_DB", 30);
    stand("AMP_GAIN_MAX_DB", 48);
    stand("GATE_MIN_DB", -100);
    stand("GATE_MAX_DB", 0);
    stand("LOAD_MIN_OHM", 1);
    stand("LOAD_MAX_OHM", 100);
    stand("OUT_GAIN_MIN_DB", -18);
    stand("OUT_GAIN_MAX_DB", 0);
    stand("LIMITER_POTS", [
      ["rms", "Threshold", "threshold_v", 1, 128.8, 1, "V"], ["rms", "Attack", "attack_ms", 1, 2000, 0, "ms"],
      ["rms", "Release", "release_factor", 2, 32, 0, "×"], ["peak", "Threshold", "threshold_v", 1.4, 182, 1, "V"],
      ["peak", "Hold", "hold_ms", 1, 2000, 0, "ms"], ["peak", "Release", "decay_ms", 20, 1000, 0, "ms"],
    ].map(([group, name, key, min, max, decimals, unit]) => ({ group, name, key, min, max, decimals, unit })));
    stand("LIMITER_PASTE_FIELDS", [
      ["rms", "threshold_v", "rms_threshold"], ["rms", "attack_ms", "rms_attack"],
      ["rms", "release_factor", "rms_release"], ["rms", "bypass", "rms_bypass"],
      ["rms", "auto", "rms_auto"], ["peak", "threshold_v", "peak_threshold"],
      ["peak", "hold_ms", "peak_hold"], ["peak", "decay_ms", "peak_decay"],
      ["peak", "bypass", "peak_bypass"],
    ].map(([group, key, field]) => ({ group, key, field })));
    sessionStates.set(ip, state);
    if (typeof ampNames !== "undefined") ampNames.set(ip, "Stage L");
    activeIp = ip;
    lastState = state;
    connected = true;
  }})(${JSON.stringify(ip)}, ${JSON.stringify(state)})`);
}

async function emitState(emit, data, ip = IP) {
  await emit("amp:state", { device_ip: ip, data });
}

test("sameF32, the short float text and the file stamp", async () => {
  const { page, close } = await openPage();
  const rows = await page.evaluate(() => ({
    same: [
      sameF32(-6.300000190734863, -6.3),
      sameF32(-6.3, -6.31),
      sameF32(0.1, 0.1),
      sameF32(true, true),
      sameF32(1, true),
      sameF32("A", "A"),
    ],
    text: [shortF32Text(-6.300000190734863), shortF32Text(250), shortF32Text(0.00999999977648258)],
    stamp: fileStamp(new Date(2026, 10, 8, 11, 45)),
  }));
  assert.deepEqual(rows.same, [true, false, true, true, false, true]);
  assert.deepEqual(rows.text, ["-6.3", "250", "0.01"]);
  assert.equal(rows.stamp, "2026-11-08 11-45");
  await close();
});

test("preparing a preset clamps limiter, impedance and name, and blocks EQ and delay", async () => {
  const { page, close } = await openPage();
  await operate(page, deviceState());
  const preset = outputPreset(deviceState(), 0);
  preset.limiter.rms.threshold_v = 150;
  preset.load_ohm = 0.5;
  preset.speaker_name = "Tür-Lautsprecher Bühne links";
  const ok = await page.evaluate((p) => preparePreset(p), preset);
  assert.deepEqual(ok.blocked, []);
  assert.deepEqual(ok.clamped, [
    "RMS Threshold 150 V → 128.8 V",
    "Impedance 0.5 Ω → 1 Ω",
    "Name “Tür-Lautsprecher Bühne links” → “Tr-Lautsprecher ”",
  ]);
  assert.equal(ok.preset.limiter.rms.threshold_v, 128.8);
  const bad = outputPreset(deviceState(), 0);
  bad.eq_out.bands[3].kind = 11;
  bad.eq_out.bands[4].freq_hz = 25000;
  bad.eq_out.bands[5].q = 0.005;
  bad.eq_out.bands[0].q = 0;
  bad.eq_out.bands[9].q = 0;
  bad.delay_out_ms = 21;
  const blocked = await page.evaluate((p) => preparePreset(p).blocked, bad);
  assert.deepEqual(blocked, ["EQ3 type 11", "EQ4 25000 Hz", "EQ5 Q 0.005", "Delay 21 ms"]);
  await close();
});

test("verified loading sends only what differs, then only what is still missing", async () => {
  const failed = [];
  const { page, calls, emit, close } = await openPage({
    respond: (cmd, args) => {
      if (cmd.startsWith("set_")) failed.push([cmd, args]);
    },
  });
  const amp = deviceState();
  await operate(page, amp);

  // An identical preset sends nothing.
  const same = outputPreset(amp, 1);
  const none = await page.evaluate((p) => loadOutputPreset(1, p, () => {}), same);
  assert.deepEqual(none, { sent: 0, missing: 0 });
  assert.equal(calls.filter((c) => c.cmd.startsWith("set_")).length, 0);

  // A preset with three differences sends three commands.
  const wanted = outputPreset(amp, 1);
  wanted.eq_out.bands[2].boost_db = -3.3;
  wanted.delay_out_ms = 1.25;
  wanted.limiter.peak.hold_ms = 20;
  const progress = [];
  await page.exposeFunction("noteProgress", (text) => progress.push(text));
  const loading = page.evaluate((p) => loadOutputPreset(1, p, noteProgress), wanted);
  await page.waitForFunction(() => stateWaiters.length === 1);
  const sent = calls.filter((c) => c.cmd.startsWith("set_"));
  assert.deepEqual(sent.map((c) => [c.cmd, c.args]), [
    ["set_output_eq", { channel: 1, band: 2, change: { field: "boost", value: -3.3 },
      deviceIp: IP }],
    ["set_output_delay", { channel: 1, ms: 1.25, deviceIp: IP }],
    ["set_output_limiter", { channel: 1, change: { field: "peak_hold", value: 20 }, deviceIp: IP }],
  ]);
  assert.deepEqual(progress, ["3 commands sent, checking …"]);

  // A state of another amp does not count; the amp's own state took only the delay.
  const other = deviceState();
  await emitState(emit, other, "127.0.0.22");
  assert.equal(await page.evaluate(() => stateWaiters.length), 1);
  const after = deviceState();
  after.channels[1].delay_out_ms = 1.25;
  await emitState(emit, after);
  await page.waitForFunction(() => stateWaiters.length === 1);
  const again = calls.filter((c) => c.cmd.startsWith("set_")).slice(3);
  assert.deepEqual(again.map((c) => c.cmd), ["set_output_eq", "set_output_limiter"]);
  assert.equal(progress.at(-1), "2 values sent again, checking …");

  // The next state holds everything: the load is confirmed.
  after.channels[1].eq_out.bands[2].boost_db = -3.3;
  after.channels[1].limiter.peak.hold_ms = 20;
  await emitState(emit, after);
  assert.deepEqual(await loading, { sent: 5, missing: 0 });
  await close();
});

test("a load without an answering amp ends unchecked after 4 s, another amp stops it", async () => {
  const { page, calls, emit, close } = await openPage();
  await pauseClock(page);
  const amp = deviceState();
  await operate(page, amp);
  const wanted = outputPreset(amp, 0);
  wanted.inverted = true;
  wanted.speaker_name = "SM80";
  const loading = page.evaluate((p) => loadOutputPreset(0, p, () => {}), wanted);
  await page.waitForFunction(() => stateWaiters.length === 1);
  await page.clock.runFor(3999);
  assert.equal(await page.evaluate(() => stateWaiters.length), 1);
  await page.clock.runFor(2);
  assert.deepEqual(await loading, { sent: 2, missing: null });

  // The page's state now shows what it sent: the same load finds nothing to send, and that
  // is no confirmation until the amp reports. Silent, it stays unchecked.
  const setCount = () => calls.filter((c) => c.cmd.startsWith("set_")).length;
  const sentBefore = setCount();
  const again = page.evaluate((p) => loadOutputPreset(0, p, () => {}), wanted);
  await page.waitForFunction(() => stateWaiters.length === 1);
  assert.equal(setCount(), sentBefore);
  await page.clock.runFor(4001);
  assert.deepEqual(await again, { sent: 0, missing: null });
  assert.deepEqual(await page.evaluate(() => [
    presetLoadOutcome({ sent: 0, missing: null }), presetLoadOutcome({ sent: 0, missing: 0 }),
  ]), ["0 commands sent, not checked (no data from the amp).",
    "No change, everything is already the same."]);

  // An answering amp: its state lacks the name, which is sent again and then confirmed.
  const third = page.evaluate((p) => loadOutputPreset(0, p, () => {}), wanted);
  await page.waitForFunction(() => stateWaiters.length === 1);
  const took = deviceState();
  took.channels[0].inverted = true;
  await emitState(emit, took);
  await page.waitForFunction(() => stateWaiters.length === 1);
  assert.deepEqual(calls.filter((c) => c.cmd.startsWith("set_")).slice(sentBefore)
    .map((c) => [c.cmd, c.args]), [["set_speaker_name", { channel: 0, name: "SM80", deviceIp: IP }]]);
  took.channels[0].speaker_name = "SM80";
  await emitState(emit, took);
  assert.deepEqual(await third, { sent: 1, missing: 0 });

  // The operated amp changes between two commands: nothing reaches the other amp.
  const before = calls.length;
  const switched = page.evaluate((p) => {
    const result = loadOutputPreset(0, p, () => {});
    activeIp = "127.0.0.22";
    return result;
  }, { ...wanted, inverted: false, delay_out_ms: 3 });
  assert.deepEqual(await switched, { sent: 1, missing: null });
  assert.deepEqual(calls.slice(before).map((c) => c.args.deviceIp), [IP]);
  await close();
});

// The panel on a copy of its template, outside the detail views.
async function mountPanel(page) {
  await page.evaluate(() => {
    const panel = el("preset-panel-template").content.firstElementChild.cloneNode(true);
    panel.hidden = false;
    panel.inert = false;
    document.body.append(panel);
    window.testPanel = createPresetPanel(panel, () => 0, (i) => OUTPUT_NAMES[i]);
    window.testPanel.open();
  });
}

test("the output preset panel compares, loads and asks before overwriting", async () => {
  const amp = deviceState();
  const preset = outputPreset(amp, 0);
  preset.limiter.rms.threshold_v = 140;
  preset.delay_out_ms = 2.5;
  const files = [
    { name: "Zeta", path: "/p/Zeta.sl", bytes: 2669, modified: 1, speaker: {
      brand: "Danley", family: "", model: "SM80", ways: "2-way", firmware: 119 } },
    { name: "Broken", path: "/p/Broken.sl", bytes: 12, modified: 2, speaker: null },
  ];
  let saves = 0;
  const { page, calls, close } = await openPage({
    respond: (cmd, args) => {
      if (cmd === "list_output_presets") return { dir: "/p", files };
      if (cmd === "read_output_preset") return preset;
      if (cmd === "save_output_preset") {
        saves += 1;
        if (saves === 1 && !args.overwrite) throw "exists";
        return { name: args.file, path: `/p/${args.file}.sl` };
      }
    },
  });
  await operate(page, amp);
  await mountPanel(page);
  const panel = page.locator("body > .preset-panel");
  await panel.locator(".preset-item").first().waitFor();
  assert.deepEqual(await panel.locator(".preset-item").allTextContents(),
    ["Brokeninvalid", "Zeta2-way · V119"]);
  await panel.locator(".preset-item.invalid").click();
  assert.equal(await panel.locator(".preset-detail").isHidden(), true);

  await panel.locator(".preset-item", { hasText: "Zeta" }).click();
  await page.waitForFunction(() =>
    document.querySelector("body > .preset-panel .preset-result").textContent.includes("differ"));
  assert.equal(await panel.locator(".preset-result").textContent(),
    "2 values differ from Output A. Limited: RMS Threshold 140 V → 128.8 V.");
  assert.equal(await panel.locator(".preset-load").textContent(), "Load to Output A");

  // Save twice in one minute: "exists", then the second click overwrites.
  await panel.locator(".preset-save-brand").fill("Danley");
  await panel.locator(".preset-save-name").fill("SM80");
  await panel.locator(".preset-save-button").click();
  await page.waitForFunction(() =>
    document.querySelector("body > .preset-panel .preset-save-button").textContent === "Overwrite?");
  const first = calls.find((c) => c.cmd === "save_output_preset").args;
  assert.match(first.file, /^Output_Danley_SM80_\d{4}-\d\d-\d\d_\d\d-\d\d$/);
  assert.equal(await panel.locator(".preset-save-result").textContent(), `${first.file}.sl already exists.`);
  await panel.locator(".preset-save-button").click();
  await page.waitForFunction(() =>
    document.querySelector("body > .preset-panel .preset-save-result").textContent.startsWith("Saved as"));
  const second = calls.filter((c) => c.cmd === "save_output_preset")[1].args;
  assert.deepEqual(second, { channel: 0, file: first.file, brand: "Danley", model: "SM80",
    ways: "SM80", overwrite: true, deviceIp: IP });
  assert.equal(await page.evaluate(() => localStorage.getItem("presetSaveBrand")), "Danley");
  await close();
});

async function showSection(page, kind) {
  await page.evaluate((section) => {
    el("presets").hidden = false;
    selectPresetKind(section);
  }, kind);
}

const slotList = (names) => Array.from({ length: 40 }, (_, i) => names[i] || "Null");

test("recalling and storing a memory slot need a second tap within 4 s", async () => {
  const { page, calls, emit, close } = await openPage();
  // Two taps must come within 4 s of the page's clock, never of the machine's.
  await pauseClock(page);
  await operate(page, deviceState());
  await showSection(page, "system");
  assert.ok(calls.some((c) => c.cmd === "request_slot_names" && c.args.deviceIp === IP));
  await emit("amp:slots", { device_ip: IP, data: slotList(["Show A", "", "Rehearsal"]) });
  const content = page.locator("#preset-content");
  await content.locator(".stack-name", { hasText: "3. Rehearsal" }).waitFor();

  const load = content.locator(".stack-files li", { hasText: "3. Rehearsal" }).getByRole("button");
  await load.click();
  assert.equal(await load.textContent(), "Really load?");
  await page.clock.runFor(4001);
  assert.equal(await load.textContent(), "Load");
  await load.click();
  await page.clock.runFor(3000);
  await load.click();
  await page.waitForFunction(() => typeof statusLine !== "undefined" || true);
  const recalls = calls.filter((c) => c.cmd === "recall_slot");
  assert.deepEqual(recalls.map((c) => c.args), [{ deviceIp: IP, slot: 2 }]);

  // The save row starts on the first free slot; a bad name sends nothing.
  const chooser = content.getByLabel("Memory slot");
  assert.equal(await chooser.inputValue(), "1");
  const name = content.getByPlaceholder("Slot name");
  await name.fill("Bühne");
  const save = content.getByRole("button", { name: "Save to slot 2" });
  await save.click();
  assert.equal(calls.filter((c) => c.cmd === "save_slot").length, 0);
  await name.fill("Matinee");
  await save.click();
  await content.getByRole("button", { name: "Really save?" }).click();
  await page.waitForFunction(() => true);
  assert.deepEqual(calls.filter((c) => c.cmd === "save_slot").map((c) => c.args),
    [{ deviceIp: IP, slot: 1, name: "Matinee" }]);
  const asked = calls.filter((c) => c.cmd === "request_slot_names").length;
  await page.clock.runFor(1500);
  assert.equal(calls.filter((c) => c.cmd === "request_slot_names").length, asked + 1);
  await close();
});

test("the slot buttons say what the next tap does: load, save to a free slot, overwrite a used one", async () => {
  const { page, emit, close } = await openPage();
  await operate(page, deviceState());
  await showSection(page, "system");
  await emit("amp:slots", { device_ip: IP, data: slotList(["Show A", "", "Rehearsal"]) });
  const content = page.locator("#preset-content");
  await content.locator(".stack-name", { hasText: "3. Rehearsal" }).waitFor();
  // The texts are read as they stand: a wrong one fails at once and shows itself.
  page.setDefaultTimeout(5000);
  const amp = content.locator(".stack-clone", { hasText: "System Presets Amplifier" });
  const buttons = amp.locator(".stack-files button, .stack-rename button");
  const save = amp.locator(".stack-rename button");
  const steps = [
    ["at first", () => {}, ["Load", "Load", "Save to slot 2"]],
    ["slot 1's Load tapped", () => buttons.first().click(), ["Really load?", "Load", "Save to slot 2"]],
    ["4 s later", () => page.clock.runFor(4001), ["Load", "Load", "Save to slot 2"]],
    ["Save to the free slot 2 tapped", async () => {
      await amp.getByPlaceholder("Slot name").fill("Matinee");
      await save.click();
    }, ["Load", "Load", "Really save?"]],
    ["the used slot 3 chosen", () => amp.getByLabel("Memory slot").selectOption("2"), ["Load", "Load", "Save to slot 3"]],
    ["Save to the used slot 3 tapped", () => save.click(), ["Load", "Load", "Really overwrite?"]],
  ];
  for (const [step, act, texts] of steps) {
    await act();
    assert.deepEqual(await buttons.allTextContents(), texts, step);
  }
  await close();
});

// Answers of a system preset library holding the given files (name → device state).
function systemLibrary(reads) {
  return (cmd, args) => {
    if (cmd === "list_system_presets") {
      return { dir: "/d/System Presets", files: Object.keys(reads).sort().map((name) => (
        { name, path: `/d/System Presets/${name}.sd`, bytes: 11023, modified: 1780000000 })) };
    }
    if (cmd === "read_system_preset") {
      return { preset: { device: "DSP-2004", state: reads[args.name], fir_neutral: true },
        untransferable: [], compared: true };
    }
  };
}

test("a system preset that matches shows so; one that differs loads muted and verified", async () => {
  const amp = deviceState();
  const file = deviceState();
  file.scene = "Festival";
  file.channels[2].volume_in_db = -6;
  file.channels[0].volume_out_db = 4;
  file.channels[1].delay_out_ms = 2;
  const reads = { Same: amp, Festival: file };
  const { page, calls, emit, close } = await openPage({ respond: systemLibrary(reads) });
  // Two taps must come within 4 s of the page's clock, never of the machine's.
  await pauseClock(page);
  await operate(page, amp);
  await showSection(page, "system");
  const content = page.locator("#preset-content");
  await content.locator(".stack-files li", { hasText: "Same" }).click();
  await content.getByText("The amp already matches this file, nothing to send.").waitFor();
  assert.equal(await content.getByRole("button", { name: "Load to amp", exact: true }).count(), 0);
  assert.equal(await content.getByRole("button", { name: "Load to amp library" }).count(), 1);

  await content.locator(".stack-files li", { hasText: "Festival" }).click();
  await content.getByText("2 values differ.", { exact: false }).waitFor();
  await content.getByText("Will be limited: Output A Out-Gain 4 → 0 dB").waitFor();
  const before = calls.length;
  const go = content.getByRole("button", { name: "Load to amp", exact: true });
  await go.click();
  await content.getByRole("button", { name: "Tap again" }).click();
  await page.waitForFunction(() => stateWaiters.length === 1);
  const sent = calls.slice(before).filter((c) => c.cmd.startsWith("set_"));
  assert.deepEqual(sent.map((c) => [c.cmd, c.args]), [
    ["set_mute_saved", { key: `varnek-desk:mute-all:${IP}`, saved: [true, true, true, true],
      deviceIp: IP }],
    ...[0, 1, 2, 3].map((channel) =>
      ["set_output_mute", { deviceIp: IP, channel, muted: true }]),
    ["set_channel_volume", { channel: 2, db: -6, deviceIp: IP }],
    ["set_output_delay", { channel: 1, ms: 2, deviceIp: IP }],
  ]);
  const confirmed = structuredClone(amp);
  confirmed.channels[2].volume_in_db = -6;
  confirmed.channels[1].delay_out_ms = 2;
  for (const channel of confirmed.channels) channel.output_active = false;
  await emitState(emit, confirmed);
  await content.getByText("Loaded and checked: 6 commands.", { exact: false }).waitFor();
  await close();
});

test("Load to amp with a silent amp ends unchecked and keeps the outputs muted", async () => {
  const amp = deviceState();
  const file = deviceState();
  file.channels[2].volume_in_db = -6;
  const { page, close } = await openPage({ respond: systemLibrary({ Festival: file }) });
  // Two taps must come within 4 s of the page's clock, never of the machine's.
  await pauseClock(page);
  await operate(page, amp);
  await showSection(page, "system");
  const content = page.locator("#preset-content");
  await content.locator(".stack-files li", { hasText: "Festival" }).click();
  await content.getByRole("button", { name: "Load to amp", exact: true }).click();
  await content.getByRole("button", { name: "Tap again" }).click();
  await page.waitForFunction(() => stateWaiters.length === 1);
  await page.clock.runFor(4100);
  await content.getByText("No dump to check. The outputs stay muted.").waitFor();
  await close();
});

// Waits, with a bound, for a command the page sent; returns it.
async function sentCommand(calls, what, match) {
  for (let tries = 0; tries < 400; tries++) {
    const found = calls.find(match);
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return assert.fail(`no ${what} among ${calls.map((c) => c.cmd).join(", ")}`);
}

test("Load to amp library reports the previous state checked only on the amp's own state", async () => {
  // A file that differs only on the input side, the part the page's state does not take
  // over when sent.
  const amp = deviceState();
  const file = deviceState();
  file.channels[2].volume_in_db = -6;
  const cases = [
    { name: "silent amp", answers: false, outcome: "Error: Preset not completely loaded, No dump " +
      "to check. Nothing saved. And the previous state is not completely restored (no dump to " +
      "check). The outputs stay muted." },
    { name: "answering amp", answers: true, outcome: "Saved to slot 2 “Festival”, previous state " +
      "restored and checked, mute as before." },
  ];
  for (const { name, answers, outcome } of cases) {
    const { page, calls, emit, close } = await openPage({ respond: systemLibrary({ Festival: file }) });
    // Two taps must come within 4 s of the page's clock, never of the machine's.
    await pauseClock(page);
    await operate(page, amp);
    await showSection(page, "system");
    await emit("amp:slots", { device_ip: IP, data: slotList(["Show A"]) });
    const content = page.locator("#preset-content");
    await content.locator(".stack-files li", { hasText: "Festival" }).click();
    await content.getByRole("button", { name: "Load to amp library" }).click();
    const dialog = page.locator("#library-dialog");
    await dialog.getByRole("button", { name: "Save to slot 2" }).click();
    await dialog.getByRole("button", { name: "Tap again" }).click();

    const muted = structuredClone(amp);
    for (const channel of muted.channels) channel.output_active = false;
    const loaded = structuredClone(muted);
    loaded.channels[2].volume_in_db = -6;
    await page.waitForFunction(() => stateWaiters.length === 1);
    if (answers) {
      await emitState(emit, loaded);
      const asked = await sentCommand(calls, "save_slot", (c) => c.cmd === "save_slot");
      assert.deepEqual(asked.args, { deviceIp: IP, slot: 1, name: "Festival" }, name);
      const from = calls.indexOf(asked);
      await page.clock.runFor(1000);
      await sentCommand(calls, "name request", (c, i) => i > from && c.cmd === "request_slot_names");
      await emit("amp:slots", { device_ip: IP, data: slotList(["Show A", "Festival"]) });
      await page.clock.runFor(100);
      // The previous volume goes back, then the mutes as they were.
      await sentCommand(calls, "volume back", (c) => c.cmd === "set_channel_volume" && c.args.db === 0);
      await page.waitForFunction(() => stateWaiters.length === 1);
      await emitState(emit, muted);
      await sentCommand(calls, "unmute", (c) => c.cmd === "set_output_mute" && !c.args.muted);
      await page.waitForFunction(() => stateWaiters.length === 1);
      await emitState(emit, amp);
    } else {
      await page.clock.runFor(4100);
      // The restoring load has nothing left to compare but the page's own record.
      await page.waitForFunction(() => stateWaiters.length === 1);
      await page.clock.runFor(4100);
    }
    await content.getByText(outcome).waitFor();
    await close();
  }
});

test("backup progress, and a clone previewed, uploaded with two taps and checked", async () => {
  let finishRestore;
  const { page, calls, emit, close } = await openPage({
    respond: (cmd) => {
      if (cmd === "list_backups") {
        return [{ name: "FOH 2026-11-08 11-45", path: "/d/Preset Stack/FOH.sm", bytes: 557072,
          modified: 1780000000 }];
      }
      if (cmd === "backup_amp") return new Promise(() => {});
      if (cmd === "prepare_clone") {
        return { source: "FOH 2026-11-08 11-45", targetBackup: "/tmp/QOR/Stage L before clone.sm",
          report: { used_source: 3, used_target: 1, changed_bytes: 5000, changes: [
            { slot: 1, before: "Null", after: "Show A", data_changed: true },
            { slot: 2, before: "Rehearsal", after: "Rehearsal", data_changed: true },
            { slot: 3, before: "Old", after: "New", data_changed: false },
          ] } };
      }
      if (cmd === "restore_clone") return new Promise((resolve) => { finishRestore = resolve; });
    },
  });
  // Two taps must come within 4 s of the page's clock, never of the machine's.
  await pauseClock(page);
  await operate(page, deviceState());
  await showSection(page, "stack");
  const content = page.locator("#preset-content");
  await content.getByRole("button", { name: "Create backup" }).click();
  await content.getByText("Waiting for the amp …").waitFor();
  await emit("amp:backup", { device_ip: IP, data: { step: 5, total: 272 } });
  await content.getByText("Packet 5 of 272").waitFor();
  assert.equal(await content.getByRole("button", { name: "Backup running …" }).isDisabled(), true);

  await page.evaluate(() => backups.clear());
  await content.locator(".stack-files li", { hasText: "FOH" }).click();
  await content.getByText("Source: FOH 2026-11-08 11-45").waitFor();
  await content.getByRole("button", { name: "Preview" }).click();
  assert.deepEqual(await content.locator(".clone-changes li").allTextContents(), [
    "Slot 1: Null → Show A", "Slot 2: Rehearsal", "Slot 3: Old → New (name only)",
  ]);
  const upload = content.getByRole("button", { name: "Upload to Stage L" });
  await upload.click();
  await content.getByRole("button", { name: "Really upload? Tap again" }).waitFor();
  await page.clock.runFor(4001);
  await upload.click();
  await content.getByRole("button", { name: "Really upload? Tap again" }).click();
  await content.getByText("Uploading: waiting for the amp …").waitFor();
  await emit("amp:restore", { device_ip: IP, data: { step: 100, total: 272 } });
  await content.getByText("Uploading: packet 100 of 272").waitFor();
  await emit("amp:restore", { device_ip: IP, data: { step: 272, total: 272 } });
  await content.getByText("Check: waiting for the amp …").waitFor();
  await emit("amp:backup", { device_ip: IP, data: { step: 9, total: 272 } });
  await content.getByText("Check: packet 9 of 272").waitFor();
  finishRestore({ check: { slots_equal: true, names_equal: true, device_equal: true, other_bytes: 12 },
    safety: null });
  await content.getByText("Uploaded and checked: memory slots and names match, name, MAC and IP are unchanged.").waitFor();
  await content.getByText("The temporary backup has been deleted.").waitFor();
  assert.deepEqual(calls.filter((c) => c.cmd === "restore_clone").map((c) => c.args), [{ deviceIp: IP }]);
  await content.getByRole("button", { name: "Done" }).click();
  await content.getByRole("button", { name: "Preview" }).waitFor();
  await close();
});

test("a system load counts values and mutes as checked only on the amp's own later states", async () => {
  const { page, calls, emit, close } = await openPage();
  await pauseClock(page);
  const amp = deviceState();
  const wanted = structuredClone(amp);
  wanted.channels[0].output_active = false;
  const start = async () => {
    await operate(page, amp);
    const loading = page.evaluate((state) => loadSystemPreset(state, () => {}, false), wanted);
    await page.waitForFunction(() => stateWaiters.length === 1);
    return { loading };
  };
  const muted = structuredClone(amp);
  for (const channel of muted.channels) channel.output_active = false;

  // Only the four mutes were sent and no state followed: the values are not checked either.
  const silent = await start();
  await page.clock.runFor(4001);
  assert.deepEqual(await silent.loading, { sent: 4, missing: null, muted: true });

  // The amp reports the mutes; the three outputs the file wants on get no state in time.
  const late = await start();
  const before = calls.length;
  await emitState(emit, muted);
  await page.waitForFunction(() => stateWaiters.length === 1);
  assert.deepEqual(calls.slice(before).map((c) => [c.cmd, c.args.channel, c.args.muted]),
    [1, 2, 3].map((channel) => ["set_output_mute", channel, false]));
  await page.clock.runFor(4001);
  assert.deepEqual(await late.loading, { sent: 7, missing: 0, muted: null });

  // It answers both: mutes as in the file, confirmed.
  const answered = await start();
  await emitState(emit, muted);
  await page.waitForFunction(() => stateWaiters.length === 1);
  const on = structuredClone(muted);
  for (const channel of on.channels.slice(1)) channel.output_active = true;
  await emitState(emit, on);
  assert.deepEqual(await answered.loading, { sent: 7, missing: 0, muted: false });
  await close();
});
