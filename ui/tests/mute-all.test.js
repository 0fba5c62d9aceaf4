// Mute All: the two swipe switches, the remembered states the program keeps for every
// page, their release and the migration of an older key form.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, pauseClock } = require("./support/harness");
const { deviceState } = require("./preset-fixture");
const { heartbeat } = require("./amp-fixture");
const { sessionRow, until, settle } = require("./connection-fixture");
const { drag, standing } = require("./support/gestures");

const IP1 = "169.254.10.11";
const IP2 = "169.254.10.12";
const NAMES = { [IP1]: "Main L", [IP2]: "Main R" };
const key = (ip) => `varnek-desk:mute-all:${ip}`;

// The program as the pages see it: amplifiers whose outputs follow the mutes sent, each
// write answered by the next device state, and the remembered map shared by every page.
function fakeProgram(outputs, groups = {}) {
  const states = new Map(Object.entries(outputs).map(([ip, on]) => {
    const state = deviceState();
    on.forEach((active, i) => (state.channels[i].output_active = active));
    return [ip, state];
  }));
  const pages = [];
  const program = { states, groups, pages, quiet: false, ignore: 0 };
  const ignored = {};
  const row = (ip) => sessionRow(states.get(ip), ip, NAMES[ip]);
  const broadcast = (event, payload) =>
    setTimeout(() => pages.forEach((page) => page.emit(event, payload).catch(() => {})), 0);
  program.setOutputs = (ip, on) => {
    on.forEach((active, i) => (states.get(ip).channels[i].output_active = active));
    broadcast("amp:state", { device_ip: ip, data: structuredClone(states.get(ip)) });
  };
  program.respond = (cmd, args) => {
    switch (cmd) {
      case "sessions":
        return [...states.keys()].map(row);
      case "session_info":
        return row([...states.keys()][0]);
      case "select_device":
        return row(args.deviceIp);
      case "mute_groups":
        return structuredClone(groups);
      case "set_mute_saved":
        if (args.saved) groups[args.key] = args.saved;
        else delete groups[args.key];
        broadcast("amp:mutes", structuredClone(groups));
        return null;
      case "set_output_mute":
        // An amp may ignore the first `ignore` writes of each output, and answer all the same.
        ignored[args.channel] = (ignored[args.channel] ?? 0) + 1;
        if (ignored[args.channel] > program.ignore) states.get(args.deviceIp).channels[args.channel].output_active = !args.muted;
        if (!program.quiet) broadcast("amp:state", { device_ip: args.deviceIp, data: structuredClone(states.get(args.deviceIp)) });
        return null;
      default:
        return undefined;
    }
  };
  program.open = async (mode = "window") => {
    const opened = await openPage({ mode, respond: program.respond });
    pages.push(opened);
    // The bars move while the header folds away; a swipe waits until they stand.
    await until(opened.page, () => sessionStates.size === 0 ||
      (document.body.classList.contains("header-collapsed") && !document.body.classList.contains("amps-entering") &&
        document.getAnimations().every((animation) => animation.playState !== "running")),
    null, "the header to fold");
    return opened;
  };
  return program;
}

// Drags a switch's knob by a share of its travel and lets go, on the page's clock held for it.
async function swipe(page, selector, share) {
  await standing(page);
  const knob = await page.locator(`${selector} .mute-swipe-knob`).boundingBox();
  const box = await page.locator(selector).boundingBox();
  const travel = box.width - knob.width - 6;
  await pauseClock(page);
  await drag(page, `${selector} .mute-swipe-knob`, { dx: travel * share, steps: 6 });
  await page.clock.resume();
}

const OUTS = "#muteall-swipe";
const AMPS = "#amps .mute-swipe-amps";
const checked = (page, selector) => page.getAttribute(selector, "aria-checked");
const sentOf = (calls, cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);

test("Mute All Outs remembers what was on, mutes it, and swiping back turns on only that", async () => {
  const program = fakeProgram({ [IP1]: [true, false, true, false] });
  const { page, calls, close } = await program.open();
  await swipe(page, OUTS, 1);
  await until(page, () => el("status").textContent === "Main L: all outputs muted.");
  assert.deepEqual(sentOf(calls, "set_mute_saved"), [{ key: key(IP1), saved: [true, false, true, false], deviceIp: IP1 }]);
  assert.deepEqual(sentOf(calls, "set_output_mute").map((args) => [args.channel, args.muted]), [[0, true], [2, true]]);
  assert.equal(await checked(page, OUTS), "true");
  assert.equal(await page.getAttribute(OUTS, "title"),
    "Swipe back (left): every output as before. Already muted before: Main L Output B, Main L Output D.");

  calls.length = 0;
  await swipe(page, OUTS, -1);
  await until(page, () => el("status").textContent === "Main L: outputs restored.");
  assert.deepEqual(sentOf(calls, "set_output_mute").map((args) => [args.channel, args.muted]), [[0, false], [2, false]]);
  assert.deepEqual(sentOf(calls, "set_mute_saved"), [{ key: key(IP1), saved: null, deviceIp: IP1 }]);
  assert.deepEqual(program.states.get(IP1).channels.map((c) => c.output_active), [true, false, true, false]);
  assert.equal(await checked(page, OUTS), "false");
  await close();
});

test("Mute All passes three times: an amp that ignores two mute writes ends muted, one that ignores three fails", async () => {
  const cases = [
    [2, "Main L: all outputs muted.", "status ok", [false, false, false, false]],
    [3, "Could not confirm mute on Main L. Please check the Output tab.", "status error", [true, true, false, false]],
  ];
  for (const [ignore, status, kind, outputs] of cases) {
    const program = fakeProgram({ [IP1]: [true, true, false, false] });
    program.ignore = ignore;
    const { page, calls, close } = await program.open();
    await swipe(page, OUTS, 1);
    await until(page, () => !muteSwipes[0].busy && /^(Main L: |Could not)/.test(el("status").textContent), null,
      `the run's end, ${ignore} ignored`);
    assert.deepEqual(await page.$eval("#status", (line) => [line.textContent, line.className]), [status, kind],
      `${ignore} ignored`);
    assert.deepEqual(sentOf(calls, "set_output_mute").map((args) => args.channel), [0, 1, 0, 1, 0, 1], `${ignore} ignored`);
    assert.deepEqual(program.states.get(IP1).channels.map((c) => c.output_active), outputs, `${ignore} ignored`);
    assert.deepEqual(program.groups, { [key(IP1)]: [true, true, false, false] }, "the state before is kept");
    await close();
  }
});

test("a swipe short of the trigger springs back, and taps or clicks do nothing", async () => {
  const program = fakeProgram({ [IP1]: [true, true, true, true] });
  const { page, calls, close } = await program.open();
  const before = calls.length;
  await swipe(page, OUTS, 0.8);
  await page.click(`${OUTS} .mute-swipe-knob`);
  await page.click(`${OUTS} .mute-swipe-text`, { force: true });
  // Commands cross in order: once this one has arrived, whatever the clicks sent has too.
  await page.evaluate(() => invoke("list_interfaces", {}));
  assert.deepEqual(calls.slice(before).map((call) => call.cmd), ["list_interfaces"]);
  assert.equal(await checked(page, OUTS), "false");
  await close();
});

test("Mute All Amps keeps a remembered state, remembers the others, and is off while any output is on", async () => {
  const program = fakeProgram(
    { [IP1]: [false, false, false, false], [IP2]: [true, true, false, true] },
    { [key(IP1)]: [true, true, false, true] },
  );
  const { page, calls, close } = await program.open();
  assert.equal(await checked(page, OUTS), "true", "the operated amp's own switch is engaged");
  assert.equal(await checked(page, AMPS), "false");
  await swipe(page, AMPS, 1);
  await until(page, () => el("status").textContent === "All amps: all outputs muted.");
  assert.deepEqual(sentOf(calls, "set_mute_saved"), [{ key: key(IP2), saved: [true, true, false, true], deviceIp: IP1 }]);
  assert.deepEqual(program.groups[key(IP1)], [true, true, false, true]);
  assert.deepEqual(sentOf(calls, "set_output_mute").map((args) => [args.deviceIp, args.channel]),
    [[IP2, 0], [IP2, 1], [IP2, 3]]);
  assert.equal(await checked(page, AMPS), "true");

  // Both remembered, yet an output turned on elsewhere without a state change seen as an
  // opening (the page reloads onto it) shows the switch off.
  program.states.get(IP2).channels[2].output_active = true;
  await close();
  const again = await program.open();
  assert.equal(await checked(again.page, AMPS), "false");
  assert.ok(program.groups[key(IP1)] && program.groups[key(IP2)]);
  await again.close();
});

test("remembered on one page, released from another; an output opened at the amp releases it everywhere", async () => {
  const program = fakeProgram({ [IP1]: [true, true, true, true] });
  const windowPage = await program.open("window");
  const tabletPage = await program.open("tablet");
  await swipe(windowPage.page, OUTS, 1);
  await until(tabletPage.page, () => document.getElementById("muteall-swipe").getAttribute("aria-checked") === "true",
    null, "the tablet to show the remembered state");
  await swipe(tabletPage.page, OUTS, -1);
  await until(tabletPage.page, () => el("status").textContent === "Main L: outputs restored.");
  await until(windowPage.page, () => document.getElementById("muteall-swipe").getAttribute("aria-checked") === "false",
    null, "the window to show the release");
  assert.deepEqual(program.states.get(IP1).channels.map((c) => c.output_active), [true, true, true, true]);
  assert.deepEqual(program.groups, {});

  await swipe(tabletPage.page, OUTS, 1);
  await until(windowPage.page, () => document.getElementById("muteall-swipe").getAttribute("aria-checked") === "true");
  await settle(() => program.states.get(IP1).channels.every((c) => !c.output_active), "all outputs muted");
  program.setOutputs(IP1, [false, true, false, false]);
  for (const opened of [windowPage, tabletPage]) {
    await until(opened.page, () => document.getElementById("muteall-swipe").getAttribute("aria-checked") === "false",
      null, "the switch to follow an output opened at the amp");
  }
  assert.deepEqual(program.groups, {});
  await windowPage.close();
  await tabletPage.close();
});

test("a mute sent a moment ago counts as muted in what Mute All remembers", async () => {
  const program = fakeProgram({ [IP1]: [true, true, true, true] });
  const { page, close } = await program.open();
  // The page's time stands still, so the mute stays a moment old however slow the machine.
  await pauseClock(page);
  program.quiet = true;
  await page.click(".channel.output:nth-of-type(2) button.mute");
  await settle(() => !program.states.get(IP1).channels[1].output_active);
  program.quiet = false;
  await swipe(page, OUTS, 1);
  await settle(() => program.groups[key(IP1)], "the remembered state");
  assert.deepEqual(program.groups[key(IP1)], [true, false, true, true]);
  await close();
});

test("a sent mute that no state confirms counts for 3 s, then the amp's own state shows again", async () => {
  const program = fakeProgram({ [IP1]: [true, true, true, true] });
  const { page, emit, calls, close } = await program.open();
  const before = structuredClone(program.states.get(IP1));
  program.quiet = true;
  await pauseClock(page);
  await page.click(".channel.output:nth-of-type(2) button.mute");
  await settle(() => !program.states.get(IP1).channels[1].output_active, "the mute");
  // The amplifier keeps reporting output B on; its mark in the amp bar follows the sent mute
  // until the mute is 3 s old.
  const markB = () => page.$eval("#amps .amp-meter-group.out .amp-channel:nth-child(2) .amp-mute",
    (mark) => (mark.classList.contains("muted") ? "muted" : mark.classList.contains("active") ? "on" : "-"));
  for (const [ms, shown] of [[2900, "muted"], [100, "on"]]) {
    await page.clock.runFor(ms);
    await emit("amp:state", { device_ip: IP1, data: before });
    assert.equal(await markB(), shown, `after ${ms} ms more`);
  }

  // With no state at all after the mute, only heartbeats, the page's next drawing past 3 s
  // (here the All Meter view opening) shows the amp's own state, in the bar and on the card.
  await page.click(".channel.output:nth-of-type(2) button.mute");
  await settle(() => calls.filter((call) => call.cmd === "set_output_mute").length === 2, "the second mute");
  for (let beat = 0; beat < 31; beat++) {
    await page.clock.runFor(100);
    await emit("amp:heartbeat", { device_ip: IP1, data: heartbeat() });
  }
  await page.click("#amps .amp-all");
  assert.equal(await markB(), "on", "the amp bar's mark 3.1 s after the mute");
  assert.equal(await page.$eval('#overview button[title="Output B mute"]',
    (button) => (button.classList.contains("muted") ? "muted" : "on")), "on", "the card's output B");
  await close();
});

test("at start old keys move to the new form unless it is taken, and the old marker goes", async () => {
  const program = fakeProgram({ [IP1]: [false, false, false, false] }, {
    [`varnek-desk:mute-all-amps:${IP1}`]: [true, false, true, true],
    [`varnek-desk:mute-all-amps:${IP2}`]: [true, true, true, true],
    [key(IP2)]: [false, true, false, true],
    "varnek-desk:mute-all-amps-on": true,
  });
  const { page, close } = await program.open();
  await until(page, () => document.getElementById("muteall-swipe").getAttribute("aria-checked") === "true");
  await settle(() => Object.keys(program.groups).length === 2, "the migration");
  assert.deepEqual(program.groups, { [key(IP1)]: [true, false, true, true], [key(IP2)]: [false, true, false, true] });
  await close();
});

test("with no amp connected both switches are disabled and say so", async () => {
  const program = fakeProgram({});
  const { page, close } = await program.open();
  await page.evaluate(() => renderAmpBar());
  for (const selector of ["#muteall-swipe", null]) {
    const state = await page.evaluate((s) => {
      const swipe = s ? document.querySelector(s) : muteAllAmps.swipe;
      return [swipe.classList.contains("disabled"), swipe.title];
    }, selector);
    assert.deepEqual(state, [true, "No amp connected."]);
  }
  await close();
});
