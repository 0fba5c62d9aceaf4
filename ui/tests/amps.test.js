// The connection side: interface choice and the typed address, Refresh and its texts,
// connecting, losing amplifiers, renaming, the take-over at start, the header and the
// tablet button.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, pauseClock } = require("./support/harness");
const { deviceState } = require("./preset-fixture");
const { sessionRow, until, settle } = require("./connection-fixture");

const LOCAL = "169.254.1.1";
const A = "169.254.10.11";
const B = "169.254.10.12";
const C = "169.254.10.13";
const ETH = { name: "Ethernet", ip: LOCAL };

function found(ip, name = "") {
  const info = { machine_name: "SIM4-800", name, mac: "", gain_max: 48, analog_inputs: 4, digital_inputs: 4, outputs: 4 };
  return { ip, info };
}

// A page whose commands are answered from `replies` (a value, or a function of the args);
// select_device answers the row of the amplifier from the states the test emitted.
async function openConnection(options = {}) {
  const replies = { list_interfaces: [ETH], ...options.replies };
  const states = new Map();
  const opened = await openPage({
    mode: options.mode || "window",
    query: options.query,
    init: options.init,
    respond: (cmd, args) => {
      if (cmd === "select_device" && !(cmd in replies)) {
        if (!states.has(args.deviceIp)) throw `Keine laufende Sitzung mit ${args.deviceIp}`;
        return sessionRow(states.get(args.deviceIp), args.deviceIp, null);
      }
      const reply = replies[cmd];
      return typeof reply === "function" ? reply(args) : reply;
    },
  });
  const { page, emit } = opened;
  const joined = async (ip, name = "42404B06-106119-DSP-2004") => {
    const state = deviceState(name);
    states.set(ip, state);
    await emit("amp:state", { device_ip: ip, data: state });
    return state;
  };
  const status = (state, ip, message = null) => emit("amp:status", { state, message, device_ip: ip });
  const line = () => page.evaluate(() => [el("status").textContent, el("status").className]);
  const operated = () => page.evaluate(() => activeIp);
  return { ...opened, replies, joined, status, line, operated };
}

const commands = (calls, cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);

// A fold of the header still pending (the hold after connecting or after an error) is let run
// first, so that on a busy machine it cannot fold the header, and move what stands below it,
// under a click.
function headerSettled(page) {
  return until(
    page,
    () =>
      !document.body.classList.contains("header-leaving") &&
      (headerReveal.pinned || headerReveal.closeTimer === null),
    null,
    "the header to settle",
  );
}

// A header button as a user reaches it: with amps connected the header folds away behind the
// LAN button.
async function clickInHeader(page, selector) {
  await headerSettled(page);
  if (await page.evaluate(() => document.body.classList.contains("header-collapsed"))) {
    await page.click("#amps .header-toggle");
  }
  await page.click(selector);
}

const clickRefresh = (page) => clickInHeader(page, "#search");

test("Refresh: its texts, connects only the new amps in reply order, the first found is operated", async () => {
  const amps = await openConnection();
  const { page, calls, replies, joined, status, line, operated } = amps;
  // What Refresh sent; the interface list, which the page re-reads every 3 s while no amp
  // is connected, is not its doing.
  const refresh = async (reply) => {
    replies.discover = reply;
    const before = calls.length;
    await clickRefresh(page);
    await until(page, () => !el("search").disabled, null, "Refresh to finish");
    return calls.slice(before).filter((call) => call.cmd !== "list_interfaces");
  };

  assert.deepEqual(await refresh([]), [{ cmd: "discover", args: { localIp: LOCAL } }]);
  assert.deepEqual(await line(), ["No device found", "status"]);

  replies.discover = () => {
    throw "Port 45454 auf 169.254.1.1 ist nicht frei, läuft die Original-App? (Address in use)";
  };
  await clickRefresh(page);
  await until(page, () => el("status").classList.contains("error"));
  assert.equal((await line())[0], "Port 45454 auf 169.254.1.1 ist nicht frei, läuft die Original-App? (Address in use)");

  const sent = await refresh([found(B, "Stage L"), found(A), found(C, "Sub")]);
  assert.deepEqual(commands(sent, "connect"), [
    { localIp: LOCAL, deviceIp: B },
    { localIp: LOCAL, deviceIp: A },
    { localIp: LOCAL, deviceIp: C },
  ]);
  assert.deepEqual(await line(), ["3 device(s) found, connecting 3 …", "status"]);
  assert.equal(await page.evaluate(() => el("interface").disabled), true, "a pending connect locks the interface");

  // Another amp's state comes first; the one found first becomes operated on its "connected".
  await joined(A);
  await joined(B);
  await status("connected", A);
  assert.equal(await operated(), null);
  await status("connected", B);
  assert.equal(await operated(), B);
  assert.deepEqual(await line(), ["Connected to Stage L, 1 more listening", "status ok"]);
  await joined(C);
  await status("connected", C);
  assert.equal(await operated(), B, "a background connection changes neither the operated amp nor the status");
  assert.deepEqual(await line(), ["Connected to Stage L, 1 more listening", "status ok"]);
  assert.deepEqual(
    await page.$$eval("#amps .amp-scroll .amp-name", (names) => names.map((name) => name.textContent)),
    ["42404B06-106119-DSP-2004", "Stage L", "Sub"],
    "buttons in address order, named by the search",
  );

  assert.deepEqual(commands(await refresh([found(A), found(B), found(C)]), "connect"), []);
  assert.deepEqual(await line(), ["3 device(s) found, all connected", "status"]);
  assert.deepEqual(commands(await refresh([found(A)]), "connect"), []);
  assert.deepEqual(await line(), ["1 device(s) found, all connected", "status"]);
  await amps.close();
});

test("a failed connect names the amp, and the next new amp is still connected", async () => {
  const amps = await openConnection({
    replies: {
      discover: [found(A, "Left"), found(B, "Right")],
      connect: (args) => {
        if (args.deviceIp === A) throw "Sitzung ist beendet";
        return null;
      },
    },
  });
  const { page, calls, joined, status, line, operated } = amps;
  await page.click("#search");
  await settle(() => commands(calls, "connect").length === 2);
  await until(page, () => !el("search").disabled);
  assert.deepEqual(await line(), ["Left: Sitzung ist beendet", "status error"]);
  assert.equal(await page.evaluate(() => pendingIp), B, "the next amp became the pending one");
  await joined(B);
  await status("connected", B);
  assert.equal(await operated(), B);
  await amps.close();
});

// The pending amp fails while another connects in the background, in either order: the
// other one becomes operated, and the failed one never shows in the bar.
for (const order of ["fails first", "fails after the other connected"]) {
  test(`the pending amp ${order}: the amp that connected is operated`, async () => {
    const amps = await openConnection({ replies: { discover: [found(A, "Left"), found(B, "Right")] } });
    const { page, calls, joined, status, line, operated } = amps;
    await page.click("#search");
    await settle(() => commands(calls, "connect").length === 2);
    await until(page, () => !el("search").disabled);
    const fail = () => status("error", A, "Gerät hat den Zustand nicht geliefert");
    if (order === "fails first") await fail();
    await joined(B);
    await status("connected", B);
    if (order !== "fails first") {
      assert.equal(await operated(), null);
      await fail();
      await until(page, () => activeIp !== null, null, "the other amp to be operated");
    }
    assert.equal(await operated(), B);
    assert.deepEqual(
      await page.$$eval("#amps .amp-scroll .amp-name", (names) => names.map((name) => name.textContent)),
      ["Right"],
    );
    assert.equal(await page.evaluate(() => pendingIp), null);
    if (order === "fails first") assert.deepEqual(await line(), ["Connected", "status ok"]);
    await amps.close();
  });
}

test("losing the operated amp moves to the first that joined; a listener leaving says Disconnected", async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const amps = await openConnection({
    replies: { select_device: async (args) => sessionRow(await held, args.deviceIp, null) },
  });
  const { page, calls, joined, status, line, operated } = amps;
  await joined(C);
  await joined(A);
  await joined(B);
  await page.evaluate((ip) => activate(ip), A);
  await status("error", A, "Verbindung unterbrochen");
  assert.deepEqual(await line(), ["42404B06-106119-DSP-2004: Verbindung unterbrochen", "status error"]);
  assert.deepEqual(commands(calls, "select_device"), [{ deviceIp: C }], "the first to join, not the lowest address");
  release(deviceState());
  await until(page, () => activeIp !== null);
  assert.equal(await operated(), C);

  await status("disconnected", B);
  assert.deepEqual(await line(), ["Disconnected", "status"]);
  assert.deepEqual(await page.$$eval("#amps .amp-scroll .amp-ip", (ips) => ips.map((ip) => ip.textContent)), [C]);
  assert.equal(await operated(), C);

  await clickInHeader(page, "#connect");
  await settle(() => commands(calls, "disconnect").length === 1);
  assert.deepEqual(commands(calls, "disconnect"), [{ deviceIp: C }]);
  assert.equal(await operated(), C, "nothing changes until the program says disconnected");
  await status("disconnected", C);
  assert.equal(await operated(), null);
  assert.equal(await page.evaluate(() => el("amps").hidden), true);
  assert.equal(await page.evaluate(() => el("interface").disabled), false);
  await amps.close();
});

test("the typed address: a bad one turns red and is not kept; a good one is kept and offered", async () => {
  const amps = await openConnection();
  const { page, replies, calls } = amps;
  const options = () => page.$$eval("#interface option", (list) => list.map((option) => [option.value, option.textContent]));
  const typed = async (text) => {
    await page.selectOption("#interface", "manual");
    assert.equal(await page.isVisible("#interface-manual"), true);
    await page.fill("#interface-manual", text);
    await page.press("#interface-manual", "Enter");
  };

  await typed("192.168.001.5");
  assert.equal(await page.evaluate(() => el("interface-manual").classList.contains("invalid")), true);
  assert.equal(await page.evaluate(() => localStorage.getItem("varnek-desk:manualLocalIp")), null);
  await page.press("#interface-manual", "Escape");
  assert.equal(await page.isVisible("#interface"), true);
  assert.equal(await page.inputValue("#interface"), LOCAL, "Escape goes back to the choice before");

  await typed("192.168.1.5");
  await until(page, () => el("interface").value === "192.168.1.5");
  assert.equal(await page.evaluate(() => localStorage.getItem("varnek-desk:manualLocalIp")), "192.168.1.5");
  assert.deepEqual(await options(), [
    [LOCAL, `Ethernet (${LOCAL})`],
    ["192.168.1.5", "Manual (192.168.1.5)"],
    ["manual", "Enter address…"],
  ]);
  replies.discover = [];
  await page.click("#search");
  await settle(() => commands(calls, "discover").length === 1);
  assert.deepEqual(commands(calls, "discover"), [{ localIp: "192.168.1.5" }]);

  // An adapter with that address: only its row is offered, and it stays chosen.
  replies.list_interfaces = [ETH, { name: "USB LAN", ip: "192.168.1.5" }];
  await page.clock.runFor(3000);
  await until(page, () => el("interface").options.length === 3);
  assert.deepEqual(await options(), [
    [LOCAL, `Ethernet (${LOCAL})`],
    ["192.168.1.5", "USB LAN (192.168.1.5)"],
    ["manual", "Enter address…"],
  ]);
  assert.equal(await page.inputValue("#interface"), "192.168.1.5");
  await amps.close();
});

test("re-reading the interfaces keeps the user's choice until the list changes", async () => {
  const first = [
    { name: "Bluetooth-Netzwerkverbindung", ip: "169.254.9.9" },
    { name: "Ethernet 2", ip: "169.254.1.1" },
    { name: "WLAN", ip: "10.0.0.5" },
  ];
  const amps = await openConnection({ replies: { list_interfaces: first } });
  const { page, replies, calls } = amps;
  assert.equal(await page.inputValue("#interface"), "169.254.1.1", "the wired link-local adapter, not Bluetooth");
  await page.selectOption("#interface", "10.0.0.5");
  const reads = commands(calls, "list_interfaces").length;
  await page.clock.runFor(3000);
  await settle(() => commands(calls, "list_interfaces").length > reads);
  assert.equal(await page.inputValue("#interface"), "10.0.0.5", "the same list keeps the choice");

  replies.list_interfaces = [...first, { name: "USB LAN", ip: "192.168.7.2" }];
  await page.clock.runFor(3000);
  await until(page, () => el("interface").options.length === 5);
  assert.equal(await page.inputValue("#interface"), "169.254.1.1", "a new list prefers the wired adapter again");
  await amps.close();
});

test("with no adapter and no stored address the address can still be typed, and a new adapter is chosen", async () => {
  const amps = await openConnection({ replies: { list_interfaces: [] } });
  const { page, replies } = amps;
  await page.selectOption("#interface", "manual");
  assert.equal(await page.isVisible("#interface-manual"), true);
  await page.press("#interface-manual", "Escape");
  assert.equal(await page.isVisible("#interface"), true);

  replies.list_interfaces = [ETH];
  await page.clock.runFor(3000);
  await until(page, () => el("interface").value === "169.254.1.1", null, "the new adapter to be chosen");
  await amps.close();
});

test("a tablet that sees another page connect takes the session's address for its Refresh", async () => {
  const WLAN = { name: "WLAN", ip: "10.0.0.5" };
  const amps = await openConnection({
    mode: "tablet",
    replies: {
      list_interfaces: [ETH, WLAN],
      sessions: [],
      discover: [found("10.0.0.77", "Front"), found("10.0.0.78", "Delay")],
    },
  });
  const { page, calls, replies, joined, status } = amps;
  assert.equal(await page.inputValue("#interface"), LOCAL);
  const state = await joined("10.0.0.77");
  replies.sessions = [sessionRow(state, "10.0.0.77", "Front", WLAN.ip)];
  await status("connected", "10.0.0.77");
  await until(page, () => el("interface").value === "10.0.0.5", null, "the session's address");
  assert.equal(await page.evaluate(() => activeIp), "10.0.0.77", "nothing else was operated");

  await clickRefresh(page);
  await settle(() => commands(calls, "connect").length === 1);
  assert.deepEqual(commands(calls, "discover"), [{ localIp: WLAN.ip, deviceIp: "10.0.0.77" }]);
  assert.deepEqual(commands(calls, "connect"), [{ localIp: WLAN.ip, deviceIp: "10.0.0.78" }]);
  await amps.close();
});

test("at start the page shows the running sessions and operates the executor's amp, sending nothing to it", async () => {
  for (const [selected, expected] of [[B, B], [null, A]]) {
    const rows = [sessionRow(deviceState(), A, "Left", "169.254.77.1"), sessionRow(deviceState(), B)];
    const amps = await openConnection({
      replies: {
        sessions: rows,
        session_info: selected && rows.find((row) => row.device_ip === selected),
        select_device: (args) => rows.find((row) => row.device_ip === args.deviceIp),
      },
    });
    const { page, calls, operated } = amps;
    assert.equal(await operated(), expected);
    assert.equal(await page.inputValue("#interface"), "169.254.77.1", "the session's address, added as an option");
    assert.equal(await page.evaluate(() => el("interface").disabled), true);
    const sent = calls.map((call) => call.cmd).filter((cmd) => !["mute_groups", "eq_bypass_groups", "list_interfaces", "remote_info"].includes(cmd));
    assert.deepEqual(sent, selected ? ["sessions", "session_info"] : ["sessions", "session_info", "select_device"]);
    assert.equal(await page.textContent("#tab-amp-name"), expected === A ? "Left" : "42404B06-106119-DSP-2004");
    await amps.close();
  }
});

test("renaming in the tab bar: trimmed, checked, nothing sent for no change", async () => {
  const amps = await openConnection({
    replies: { set_device_name: (args) => ({ name: args.name }) },
  });
  const { page, calls, joined } = amps;
  await joined(A);
  await page.evaluate((ip) => activate(ip), A);
  const clickName = async () => {
    await headerSettled(page);
    await page.click("#tab-amp-name");
  };
  const rename = async (keys, finish = "Enter") => {
    await clickName();
    // Typed past the field's limit, as a paste would.
    await page.$eval("#tab-amp-name input", (input, text) => (input.value = text), keys);
    await page.press("#tab-amp-name input", finish);
  };
  const cases = [
    ["  Stage Left  ", "Enter", { name: "Stage Left" }, ["Name “Stage Left” sent to 169.254.10.11. Refresh confirms it.", "status ok"]],
    ["Stage Left", "Enter", null, null],
    ["", "Enter", null, null],
    ["Other", "Escape", null, null],
    ["x".repeat(33), "Enter", null, ["Name: 1 to 32 characters, ASCII only.", "status error"]],
    ["Bühne", "Enter", null, ["Name: 1 to 32 characters, ASCII only.", "status error"]],
  ];
  await page.evaluate((ip) => backups.set(ip, { running: true, step: 3, total: 272 }), A);
  await clickName();
  assert.equal(await page.locator("#tab-amp-name input").count(), 0);
  assert.deepEqual(await amps.line(), ["Change the name after the backup or clone has finished.", "status error"]);
  await page.evaluate((ip) => backups.delete(ip), A);
  for (const [typed, finish, sent, shown] of cases) {
    const before = commands(calls, "set_device_name").length;
    await page.evaluate(() => setStatus(""));
    await rename(typed, finish);
    if (sent) await settle(() => commands(calls, "set_device_name").length > before);
    const after = commands(calls, "set_device_name").slice(before);
    assert.deepEqual(after, sent ? [{ deviceIp: A, ...sent }] : [], `typed ${JSON.stringify(typed)}`);
    if (shown) assert.deepEqual(await amps.line(), shown, `typed ${JSON.stringify(typed)}`);
    assert.equal(await page.textContent("#tab-amp-name"), "Stage Left");
  }
  // An amp known only by its address opens an empty field.
  await page.evaluate((ip) => {
    ampNames.delete(ip);
    sessionStates.get(ip).name = "";
    renderAmpBar();
  }, A);
  await clickName();
  assert.equal(await page.inputValue("#tab-amp-name input"), "");
  await amps.close();
});

test("placeholders: testAmps 25 gives 20 that send nothing, a word gives none", async () => {
  for (const [query, count] of [["testAmps=25", 20], ["testAmps=abc", 0]]) {
    const amps = await openConnection({ query });
    const { page, calls, joined } = amps;
    await joined(A);
    await until(page, () => document.body.classList.contains("header-collapsed"), null, "the header to fold");
    assert.equal(await page.locator("#amps .amp-test").count(), count);
    if (count) {
      const sent = calls.length;
      await page.locator("#amps .amp-test").first().click();
      assert.deepEqual(await amps.line(), ["Test 1 is a placeholder (testAmps), it sends nothing.", "status"]);
      assert.equal(calls.length, sent);
      assert.equal(await page.isVisible("#amps .amp-list-toggle"), true, "20 placeholders overflow the bar");
      await page.click("#amps .amp-list-toggle");
      assert.equal(await page.locator(".amp-list .amp-list-row").count(), 21);
      await page.locator(".amp-list .amp-list-row.amp-test").last().click();
      assert.equal(await page.isVisible(".amp-list"), false);
      assert.ok(await page.evaluate(() => ampBar.scroller.scrollLeft > 0), "the last placeholder scrolled into view");
    }
    await amps.close();
  }
});

test("the header folds away once amps are connected, and an error opens it for 4 s", async () => {
  const amps = await openConnection();
  const { page, joined, status } = amps;
  await pauseClock(page);
  const classes = () => page.evaluate(() => ["header-leaving", "header-overlay", "header-collapsed"]
    .filter((name) => document.body.classList.contains(name)));
  await joined(A);
  await page.evaluate((ip) => activate(ip), A);
  await page.clock.runFor(650);
  assert.deepEqual(await classes(), ["header-leaving"]);
  await page.clock.runFor(400);
  assert.deepEqual(await classes(), ["header-overlay", "header-collapsed"]);
  assert.equal(await page.getAttribute("#amps .header-toggle", "title"), "Show interface, refresh and connect");

  await page.evaluate(() => setStatus("Nicht verbunden", "error"));
  assert.deepEqual(await classes(), ["header-overlay"]);
  assert.equal(await page.getAttribute("#amps .header-toggle", "data-status"), "error");
  await page.clock.runFor(3900);
  assert.deepEqual(await classes(), ["header-overlay"]);
  await page.clock.runFor(200);
  assert.deepEqual(await classes(), ["header-overlay", "header-collapsed"]);

  // The LAN button pins it open; a pointer down elsewhere closes it.
  await page.click("#amps .header-toggle");
  await page.clock.runFor(5000);
  assert.deepEqual(await classes(), ["header-overlay"]);
  await page.mouse.click(500, 700);
  await page.clock.runFor(10);
  assert.deepEqual(await classes(), ["header-overlay", "header-collapsed"]);

  await status("disconnected", A);
  assert.deepEqual(await classes(), []);
  await amps.close();
});

test("the tablet button shows the server's address and starts and stops it", async () => {
  const running = { running: true, key: "k3y", urls: ["http://169.254.1.1:8455/?key=k3y", "http://192.168.1.2:8455/?key=k3y"] };
  let server = running;
  const amps = await openConnection({
    replies: {
      remote_info: () => server,
      remote_stop: () => (server = { running: false, key: "k3y", urls: [] }),
      remote_start: () => (server = running),
    },
  });
  const { page, calls } = amps;
  assert.equal(await page.textContent("#remote"), "Tablet on");
  assert.equal(await page.textContent("#remote-url"), "http://192.168.1.2:8455/?key=k3y");
  assert.equal(await page.getAttribute("#remote-url", "title"), running.urls.join("\n"));
  await page.click("#remote");
  await until(page, () => el("remote").textContent === "Tablet");
  assert.equal(await page.isVisible("#remote-url"), false);
  await page.click("#remote");
  await until(page, () => el("remote").textContent === "Tablet on");
  assert.deepEqual(calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith("remote_")),
    ["remote_info", "remote_info", "remote_stop", "remote_info", "remote_start"]);
  await amps.close();

  const tablet = await openConnection({ mode: "tablet" });
  assert.equal(await tablet.page.isVisible("#remote"), false);
  await tablet.close();
});
