// Demo mode: the page in a plain browser with "?demo" talks to six simulated amplifiers;
// without it, or in the program's window, nothing of the demo runs.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, pauseClock } = require("./support/harness");

const EVENTS = ["amp:state", "amp:status", "amp:heartbeat", "amp:scene", "amp:backup", "amp:slots", "amp:mutes"];
const MAIN_L = "169.254.10.11";

// Opens the demo with time standing still but for runFor, every event recorded in `events`.
async function openDemo(options = {}) {
  const opened = await openPage({ mode: "demo", ...options });
  const { page } = opened;
  await pauseClock(page, 1000);
  await page.evaluate(async (names) => {
    window.events = [];
    for (const name of names) await listen(name, ({ payload }) => events.push([name, payload]));
  }, EVENTS);
  return opened;
}

// Sends a command while the clock runs far enough for its answer; gives {ok} or {error}.
async function command(page, cmd, args = {}, ms = 0) {
  await page.evaluate(([cmd, args]) => {
    window.answer = invoke(cmd, args).then(
      (ok) => ({ ok }),
      (error) => ({ error: String(error) }),
    );
  }, [cmd, args]);
  await page.clock.runFor(ms);
  return page.evaluate(() => window.answer);
}

const eventsOf = (page, name) =>
  page.evaluate((name) => events.filter(([event]) => event === name).map(([, payload]) => payload), name);

test("the demo runs in a browser with ?demo: six amplifiers found and connected", async () => {
  const loaded = [];
  const { page, close } = await openDemo({
    init: (page) => page.on("request", (request) => loaded.push(new URL(request.url()).pathname)),
  });
  const shown = await page.evaluate(() => ({
    title: document.title,
    badge: document.querySelector(".demo-badge").textContent,
    tip: document.querySelector(".demo-badge").title,
    transport: transport === window.QOR_DEMO,
    remote: transport.remote,
    isRemote,
  }));
  assert.deepEqual(shown, {
    title: "QOR Demo",
    badge: "DEMO · simulated amps",
    tip: "Demo mode: six simulated amps, nothing is sent to any device.",
    transport: true,
    remote: null,
    isRemote: false,
  });
  assert.ok(loaded.includes("/demo-data.js"));
  assert.deepEqual((await command(page, "list_interfaces")).ok, [{ name: "Demo", ip: "169.254.1.1" }]);

  const found = (await command(page, "discover", { localIp: "169.254.1.1" }, 450)).ok;
  assert.deepEqual(
    found.map((amp) => [amp.ip, amp.info.name, amp.info.mac]),
    [
      ["169.254.10.11", "Main L", "6A:20:69:44:E5:60"],
      ["169.254.10.12", "Main R", "6A:20:69:44:E5:61"],
      ["169.254.10.13", "Frontfill", "6A:20:69:44:E5:62"],
      ["169.254.10.14", "Delay L", "6A:20:69:44:E5:63"],
      ["169.254.10.15", "Delay R", "6A:20:69:44:E5:64"],
      ["169.254.10.16", "Subs", "6A:20:69:44:E5:65"],
    ],
  );
  for (const { ip } of found) {
    assert.deepEqual(await command(page, "connect", { localIp: "169.254.1.1", deviceIp: ip }, 250), { ok: null });
  }
  await page.clock.runFor(1);
  const order = await page.evaluate(() =>
    events.filter(([name]) => name !== "amp:heartbeat").map(([name, p]) => `${name} ${p.device_ip}`),
  );
  assert.deepEqual(order.slice(0, 2), [`amp:state ${MAIN_L}`, `amp:status ${MAIN_L}`]);
  assert.equal(order.length, 12);

  const rows = (await command(page, "sessions")).ok;
  assert.deepEqual(
    rows.map((row) => [row.device_ip, row.amp_name, row.local_ip]),
    found.map((amp) => [amp.ip, amp.info.name, "169.254.1.1"]),
  );
  const subs = rows[5].state;
  assert.equal(subs.name, "42404B06-106119-DSP-2004");
  assert.equal(subs.scene, "#01.Demo Show");
  assert.deepEqual(
    subs.channels.map((channel) => channel.speaker_name),
    ["Sub 1", "Sub 2", "Sub 3", "Sub 4"],
  );
  assert.deepEqual(subs.channels[2].routing.map((point) => [point.enabled, point.level_db]), [
    [true, -6],
    [true, -6],
    [false, 0],
    [false, 0],
  ]);
  assert.deepEqual(rows[3].state.channels.map((channel) => channel.delay_in_ms), [45, 45, 45, 45]);
  assert.deepEqual(
    rows[2].state.channels.map((channel) => channel.routing.findIndex((point) => point.enabled)),
    [0, 0, 1, 1],
  );
  // The heartbeat runs for connected amplifiers, every 80 ms.
  await page.evaluate(() => (events.length = 0));
  await page.clock.runFor(800);
  const beats = await eventsOf(page, "amp:heartbeat");
  assert.equal(beats.length, 60);
  assert.deepEqual(Object.keys(beats[0].data), [
    "temperatures", "output_voltage", "output_current", "channel_states",
    "input_levels", "limiters", "input_states", "fan",
  ]);
  await close();
});

test("writes within a second come back in one state, a second after the last", async () => {
  const { page, close } = await openDemo();
  await command(page, "connect", { localIp: "169.254.1.1", deviceIp: MAIN_L }, 250);
  await page.clock.runFor(1);
  await page.evaluate(() => (events.length = 0));
  assert.deepEqual(await command(page, "set_channel_volume", { deviceIp: MAIN_L, channel: 1, db: -6.5 }), {
    ok: null,
  });
  await page.clock.runFor(500);
  await command(page, "set_output_mute", { deviceIp: MAIN_L, channel: 2, muted: true });
  await command(page, "set_output_eq", {
    deviceIp: MAIN_L,
    channel: 0,
    band: 3,
    change: { field: "boost", value: 4.5 },
  });
  await page.clock.runFor(990);
  assert.deepEqual(await eventsOf(page, "amp:state"), []);
  await page.clock.runFor(20);
  const states = await eventsOf(page, "amp:state");
  assert.equal(states.length, 1);
  const [{ device_ip, data }] = states;
  assert.equal(device_ip, MAIN_L);
  assert.equal(data.channels[1].volume_in_db, -6.5);
  assert.equal(data.channels[2].output_active, false);
  assert.equal(data.channels[0].eq_out.bands[3].boost_db, 4.5);

  const errors = [
    ["set_channel_volume", { channel: 4, db: 0 }, "Ungültiger Kanal: 4"],
    ["set_output_gain", { channel: 0, db: 6 }, "Volume außerhalb des erlaubten Bereichs"],
    ["set_output_eq", { channel: 0, band: 10, change: { field: "q", value: 1 } }, "Ungültiges Band: 10"],
    ["set_output_limiter", { channel: 0, change: { field: "knee", value: 1 } }, "Unbekanntes Limiter-Feld: knee"],
    ["set_channel_volume", { deviceIp: "169.254.10.12", channel: 0, db: 0 }, "Nicht verbunden"],
    ["connect", { localIp: "169.254.1.1", deviceIp: "10.0.0.1" }, "Kein Gerät unter 10.0.0.1"],
    ["select_device", { deviceIp: "169.254.10.13" }, "Keine laufende Sitzung mit 169.254.10.13"],
    ["prepare_clone", { source: "x", name: "y" }, "Cloning is not available in the demo"],
    ["read_output_preset", { name: "Nothing" }, "Nothing: not found"],
    ["self_destruct", {}, "Unbekannter Befehl: self_destruct"],
  ];
  for (const [cmd, args, error] of errors) {
    assert.deepEqual(await command(page, cmd, { deviceIp: MAIN_L, ...args }), { error }, cmd);
  }
  await close();
});

test("a muted input feeds nothing, and a limiter's reduction falls by 10 dB a second", async () => {
  const { page, close } = await openDemo();
  await command(page, "connect", { localIp: "169.254.1.1", deviceIp: MAIN_L }, 250);
  await command(page, "set_output_limiter", { channel: 0, change: { field: "rms_threshold", value: 1 } });
  await page.clock.runFor(2000);
  const lastBeat = async () => (await eventsOf(page, "amp:heartbeat")).at(-1).data;
  const limited = await lastBeat();
  // Even the show's quietest part is more than 10 dB over 1 V on Main L's outputs.
  assert.ok(limited.limiters[0] < -10, `reduction ${limited.limiters[0]}`);
  assert.ok(limited.input_levels[0] > 0 && limited.input_levels[2] === 0);
  assert.equal(limited.channel_states[0], 5);

  await command(page, "set_output_mute", { channel: 0, muted: true });
  await page.clock.runFor(160);
  const first = (await lastBeat()).limiters[0];
  await page.clock.runFor(800);
  const muted = await lastBeat();
  assert.ok(Math.abs(muted.limiters[0] - first - 8) < 1e-6, `${first} to ${muted.limiters[0]}`);
  assert.equal(muted.output_voltage[0], 0);

  // Main L feeds every output from input 1.
  await command(page, "set_input_mute", { channel: 0, muted: true });
  await page.clock.runFor(160);
  const silent = await lastBeat();
  assert.equal(silent.input_levels[0], 0);
  assert.deepEqual(silent.output_voltage, [0, 0, 0, 0]);
  await close();
});

test("slots recall and store with their scene; an empty slot changes nothing", async () => {
  const { page, close } = await openDemo();
  await command(page, "connect", { localIp: "169.254.1.1", deviceIp: MAIN_L }, 250);
  await command(page, "request_slot_names", {}, 150);
  await page.clock.runFor(1);
  const [slots] = await eventsOf(page, "amp:slots");
  assert.deepEqual(slots.data.slice(0, 8), [
    "Demo Show", "SM80TH118", "A6_Monitor", "A6B1801", "All_TH118", "K2B1801", "SH96SM80", "Null",
  ]);
  assert.equal(slots.data.length, 40);

  await page.evaluate(() => (events.length = 0));
  await command(page, "recall_slot", { slot: 20 });
  await page.clock.runFor(1500);
  assert.deepEqual(await page.evaluate(() => events.filter(([name]) => name !== "amp:heartbeat")), []);

  await command(page, "recall_slot", { slot: 2 });
  await page.clock.runFor(1);
  assert.deepEqual((await eventsOf(page, "amp:scene")).map((p) => p.data), ["#03.A6_Monitor"]);
  await page.clock.runFor(1000);
  const [state] = await eventsOf(page, "amp:state");
  assert.equal(state.data.channels[3].speaker_name, "Mon 4");
  assert.equal(state.data.name, "42404B06-106119-DSP-2004");

  assert.deepEqual(await command(page, "save_slot", { slot: 39, name: " Encore " }), { ok: null });
  await page.clock.runFor(1);
  assert.deepEqual((await eventsOf(page, "amp:scene")).map((p) => p.data), ["#03.A6_Monitor", "#40.Encore"]);
  await close();
});

test("libraries: presets listed with their speaker, saved ones refused when taken", async () => {
  const { page, close } = await openDemo();
  await command(page, "connect", { localIp: "169.254.1.1", deviceIp: MAIN_L }, 250);
  const outputs = (await command(page, "list_output_presets")).ok;
  assert.equal(outputs.dir, "Demo/Output Presets");
  assert.equal(outputs.files.length, 11);
  const sh96 = outputs.files.find((file) => file.name === "Danley_SH_SH96");
  assert.deepEqual(sh96.speaker, { brand: "Danley", family: "SH", model: "SH96", ways: "2-way", firmware: 118 });
  assert.deepEqual([sh96.path, sh96.bytes], ["Demo/Output Presets/Danley_SH_SH96.sl", 2669]);

  const save = { channel: 0, file: "Main top", overwrite: false, brand: "Danley", ways: "2-way" };
  assert.deepEqual((await command(page, "save_output_preset", save)).ok, {
    name: "Main top",
    path: "Demo/Output Presets/Main top.sl",
  });
  assert.deepEqual(await command(page, "save_output_preset", save), { error: "exists" });
  const saved = (await command(page, "read_output_preset", { name: "Main top" })).ok;
  assert.deepEqual([saved.speaker_name, saved.output_active, saved.family], ["Main L1", false, ""]);

  const system = (await command(page, "read_system_preset", { name: "SM80TH118" })).ok;
  assert.deepEqual([system.preset.state.scene, system.compared, system.untransferable], [
    "(M)#01.SM80TH118",
    true,
    [],
  ]);
  const eqFiles = (await command(page, "list_eq_files")).ok.files.map((file) => file.name);
  assert.deepEqual(eqFiles, ["QOR example top", "REW example room"]);
  const fir = (await command(page, "load_fir_file", { name: "Example presence" })).ok;
  assert.equal(fir.taps.length, 512);
  assert.ok(fir.taps[255] > 1 && Math.abs(fir.taps[0]) < 1e-4 && fir.taps[511] === 0);
  const parsed = (await command(page, "parse_fir_text", { text: "0,5\r\n\r\nx; 0.25\nnone\n" })).ok;
  assert.deepEqual(parsed.taps.slice(0, 3), [0.5, 0.25, 0]);
  assert.equal(parsed.taps.length, 512);
  assert.deepEqual(await command(page, "parse_fir_text", { text: "none" }), {
    error: "FIR file: length 0 is not supported",
  });
  await command(page, "set_mute_saved", { key: "varnek-desk:mute-all:169.254.10.11", saved: [true, true, false, false] });
  await page.clock.runFor(1);
  assert.deepEqual((await eventsOf(page, "amp:mutes")).at(-1), {
    "varnek-desk:mute-all:169.254.10.11": [true, true, false, false],
  });
  await close();
});

test("a backup reports its progress and joins the list", async () => {
  const { page, close } = await openDemo();
  await command(page, "connect", { localIp: "169.254.1.1", deviceIp: MAIN_L }, 250);
  await page.evaluate(() => {
    window.backup = invoke("backup_amp", { deviceIp: "169.254.10.11", name: "Main L 2026-03-12 18-00" });
  });
  await page.clock.runFor(81);
  assert.deepEqual(await command(page, "backup_amp", { name: "again" }), { error: "Backup or upload already running" });
  await page.clock.runFor(34 * 40);
  const progress = await eventsOf(page, "amp:backup");
  assert.deepEqual(progress[0], { device_ip: MAIN_L, data: { step: 8, total: 272 } });
  assert.deepEqual(progress.at(-1).data, { step: 272, total: 272 });
  assert.equal(progress.length, 34);
  assert.deepEqual(await page.evaluate(() => backup), {
    path: "Demo/Preset Stack/Main L 2026-03-12 18-00.sm",
    bytes: 557072,
  });
  const listed = (await command(page, "list_backups")).ok;
  assert.deepEqual(listed.map((row) => [row.name, row.bytes]), [["Main L 2026-03-12 18-00", 557072]]);
  await close();
});

test("the page operates the demo: six amps found, a setting back in the next state, backup and clone", async () => {
  const { page, close } = await openDemo();
  await page.locator("#search").click();
  await page.clock.runFor(3000);
  assert.deepEqual(await page.locator(".amp-scroll .amp-name").allTextContents(), [
    "Main L", "Main R", "Frontfill", "Delay L", "Delay R", "Subs",
  ]);
  const trim = page.locator("#channels .volume-dial").first();
  await trim.locator(".pot-value").getByText("0.0 dB").waitFor();

  // The page's knob writes to the simulation, whose next state holds the value.
  await trim.locator(".pot").focus();
  for (let press = 0; press < 3; press++) await page.keyboard.press("ArrowUp");
  await page.clock.runFor(1300);
  const kept = await page.evaluate(() => sessionStates.get(activeIp).channels[0].volume_in_db);
  assert.equal(kept, 0.3);
  // A change from elsewhere (a tablet, say) reaches the knob with the next state.
  await command(page, "set_channel_volume", { channel: 0, db: -4 });
  await page.clock.runFor(1300);
  await trim.locator(".pot-value").getByText("-4.0 dB").waitFor();

  await page.locator(".tab[data-tab=presets]").click();
  await page.locator(".preset-kind[data-kind=stack]").click();
  const content = page.locator("#preset-content");
  await content.getByRole("button", { name: "Create backup" }).click();
  await content.getByText("Waiting for the amp …").waitFor();
  await page.clock.runFor(41);
  await content.getByText("Packet 8 of 272").waitFor();
  await page.clock.runFor(34 * 40);
  await content.getByText(/^Saved: Demo\/Preset Stack\/Main L .*\.sm$/).waitFor();
  await content.locator(".stack-files li", { hasText: "Main L" }).click();
  await content.getByRole("button", { name: "Preview" }).click();
  await page.clock.runFor(1);
  await content.locator(".clone-line.error").getByText("Cloning is not available in the demo").waitFor();
  await close();
});

test("without ?demo, or inside the program's window, the demo stays out", async () => {
  for (const options of [{ mode: "tablet" }, { mode: "window", query: "demo" }]) {
    const loaded = [];
    const { page, close } = await openPage({
      ...options,
      init: (page) => page.on("request", (request) => loaded.push(new URL(request.url()).pathname)),
    });
    const shown = await page.evaluate(() => ({
      demo: "QOR_DEMO" in window,
      data: "QOR_DEMO_DATA" in window,
      badge: document.querySelector(".demo-badge") !== null,
      title: document.title,
    }));
    assert.deepEqual(shown, { demo: false, data: false, badge: false, title: "QOR – Nolvara" }, options.mode);
    assert.ok(!loaded.includes("/demo-data.js"), options.mode);
    await close();
  }
});
