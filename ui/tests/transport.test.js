// The transport in the window (shell page object) and on a tablet (WebSocket "/ws"):
// commands with the operated amplifier added, replies, events, and the lost socket.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, pauseClock } = require("./support/harness");
const { settle } = require("./connection-fixture");

// The status line as the header shows it, for pages that load before the header module.
async function statusStub(page) {
  await page.addInitScript(() => {
    window.setStatus = (text, kind) => {
      const line = document.getElementById("status");
      line.textContent = text;
      line.className = `status ${kind}`;
    };
  });
}

// Settles in the page, as {ok} or {error}, or "pending" when still waiting after a tick.
const SETTLE = `(promise) => Promise.race([
  promise.then((ok) => ({ ok }), (error) => ({ error })),
  new Promise((done) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done("pending");
    channel.port2.postMessage(null);
  }),
])`;

const ECHOED = ["sessions", "set_output_mute", "session_info"];

for (const mode of ["window", "tablet"]) {
  test(`${mode}: invoke adds the operated amplifier unless the arguments name one`, async () => {
    const opened = await openPage({
      mode,
      respond: (cmd, args) => {
        if (cmd === "set_output_mute" && args.channel === 9) throw "Ungültiger Kanal: 9";
        return ECHOED.includes(cmd) ? { echo: cmd } : undefined;
      },
    });
    const { page, calls } = opened;
    const results = await page.evaluate(async () => {
      const out = [await invoke("sessions"), await invoke("set_output_mute", { channel: 1, flag: true })];
      activeIp = "192.168.1.20";
      out.push(await invoke("session_info"));
      await invoke("set_output_mute", { channel: 2, flag: false });
      await invoke("select_device", { deviceIp: "192.168.1.30" });
      await invoke("set_route", { deviceIp: null, output: 0 });
      out.push(await invoke("set_output_mute", { channel: 9 }).catch((error) => ({ error })));
      return out;
    });
    assert.deepEqual(results, [
      { echo: "sessions" },
      { echo: "set_output_mute" },
      { echo: "session_info" },
      { error: "Ungültiger Kanal: 9" },
    ]);
    const mine = calls.slice(-7);
    assert.deepEqual(mine, [
      { cmd: "sessions", args: {} },
      { cmd: "set_output_mute", args: { channel: 1, flag: true } },
      { cmd: "session_info", args: { deviceIp: "192.168.1.20" } },
      { cmd: "set_output_mute", args: { channel: 2, flag: false, deviceIp: "192.168.1.20" } },
      { cmd: "select_device", args: { deviceIp: "192.168.1.30" } },
      { cmd: "set_route", args: { deviceIp: null, output: 0 } },
      { cmd: "set_output_mute", args: { channel: 9, deviceIp: "192.168.1.20" } },
    ]);
    await opened.close();
  });

  test(`${mode}: events reach each listener with their payload until it is removed`, async () => {
    const opened = await openPage({ mode });
    const { page, emit } = opened;
    await page.evaluate(async () => {
      window.seen = [];
      window.dropSeen = await listen("amp:scene", (message) => window.seen.push(["a", message.payload]));
      await listen("amp:scene", (message) => window.seen.push(["b", Object.keys(message).includes("payload")]));
    });
    await emit("amp:scene", { device_ip: "10.0.0.2", data: "Bühne" });
    await page.evaluate(() => window.dropSeen());
    await emit("amp:scene", null);
    await page.waitForFunction(() => window.seen.length === 3);
    assert.deepEqual(await page.evaluate(() => window.seen), [
      ["a", { device_ip: "10.0.0.2", data: "Bühne" }],
      ["b", true],
      ["b", true],
    ]);
    await opened.close();
  });
}

test("window: the tablet server commands go to the shell by their own names", async () => {
  const opened = await openPage({ respond: (cmd) => (cmd === "remote_info" ? { running: true } : undefined) });
  const result = await opened.page.evaluate(async () => [isRemote, await transport.remote("remote_info")]);
  assert.deepEqual(result, [false, { running: true }]);
  assert.deepEqual(opened.calls.at(-1), { cmd: "remote_info", args: {} });
  await opened.close();
});

test("tablet: requests carry the access code and ids from 1; replies settle by id", async () => {
  const held = new Map();
  const opened = await openPage({
    mode: "tablet",
    query: "key=a%2Bb c",
    respond: (cmd, args) => (cmd === "slow" ? new Promise((done) => held.set(args.n, done)) : undefined),
  });
  const { page, frames, send } = opened;
  assert.equal(await page.evaluate(() => [isRemote, transport.remote].join()), "true,");
  const sent = frames.length;
  await page.evaluate(() => {
    window.answers = [];
    for (const n of [1, 2]) invoke("slow", { n }).then((value) => window.answers.push([n, value]));
  });
  await page.waitForFunction(() => true);
  await settle(() => held.size === 2, () => `both requests at the server; arrived: ${[...held.keys()].join(", ") || "none"}`);
  // Stray frames change nothing: no object, an unknown id, the server's answer to a bad text.
  for (const text of ["5", "null", '"text"', "not json", "[1]", '{"id": 99, "ok": 1}',
                      '{"id": null, "error": "Ungültige Anfrage"}']) {
    await send(text);
  }
  held.get(2)("second");
  await page.waitForFunction(() => window.answers.length === 1);
  held.get(1)("first");
  await page.waitForFunction(() => window.answers.length === 2);
  assert.deepEqual(await page.evaluate(() => window.answers), [[2, "second"], [1, "first"]]);

  const requests = frames.map((text) => JSON.parse(text));
  assert.deepEqual(requests.map((request) => request.id), requests.map((_, i) => i + 1));
  assert.equal(frames[sent], `{"id":${sent + 1},"cmd":"slow","args":{"n":1}}`);
  assert.match(opened.socketUrl(), /^ws:\/\/127\.0\.0\.1:\d+\/ws\?key=a%2Bb%20c$/);
  await opened.close();
});

test("tablet: a socket that never opens shows no access, and nothing completes or reloads", async () => {
  const opened = await openPage({ mode: "tablet", socket: "refuse", wait: false, init: statusStub });
  const { page } = opened;
  await page.waitForFunction(() => document.getElementById("status").classList.contains("error"));
  assert.equal(await page.textContent("#status"),
    "No access: check the access code in the address or turn on remote control on the computer");
  await pauseClock(page);
  await page.evaluate(() => {
    window.late = invoke("sessions");
    window.loadedAt = performance.timeOrigin;
  });
  await page.clock.runFor(5000);
  assert.equal(await page.evaluate(`(${SETTLE})(window.late)`), "pending");
  assert.equal(await page.evaluate(() => window.loadedAt === performance.timeOrigin), true);
  await opened.close();
});

test("tablet: a lost socket fails what waits, says so, and reloads once the computer answers", async () => {
  // The page's questions to its own address, answered as each test step says.
  const asked = [];
  let reply = "refuse";
  const opened = await openPage({
    mode: "tablet",
    query: "key=abc",
    init: async (page) => {
      await statusStub(page);
      await page.route(/\/index\.html\?/, (route) => {
        if (route.request().method() !== "HEAD") return route.fallback();
        asked.push({ url: route.request().url(), reply });
        if (reply === "refuse") return route.abort("connectionrefused");
        if (reply === "not found") return route.fulfill({ status: 404 });
        if (reply === "answer") return route.fallback();
        return undefined;  // no answer at all, as on a lost Wi-Fi
      });
    },
    respond: (cmd) => (cmd === "slow" ? new Promise(() => {}) : undefined),
  });
  const { page, dropSocket } = opened;
  await pauseClock(page);
  await page.evaluate(() => {
    window.waiting = invoke("slow").then((ok) => ({ ok }), (error) => ({ error }));
  });
  await dropSocket();
  await page.waitForFunction(() => document.getElementById("status").classList.contains("error"));
  const lost = "Connection to the computer lost, reconnecting …";
  assert.equal(await page.textContent("#status"), lost);
  assert.deepEqual(await page.evaluate(() => window.waiting), { error: "Connection to the computer lost" });
  assert.deepEqual(await page.evaluate(`(${SETTLE})(invoke("later"))`), { error: "Connection to the computer lost" });

  // A question every 3 s from 3 s on; refused, unanswered or not found, each changes nothing.
  const askedBy = async (count) => {
    for (let i = 0; asked.length < count && i < 500; i++) await new Promise((done) => setTimeout(done, 10));
    assert.equal(asked.length, count, `questions asked: ${JSON.stringify(asked)}`);
  };
  await page.clock.runFor(2990);
  assert.equal(asked.length, 0);
  for (const [step, next] of [["refuse", "silence"], ["silence", "not found"], ["not found", "answer"]]) {
    reply = step;
    await page.clock.runFor(asked.length === 0 ? 10 : 3000);
    await askedBy(["refuse", "silence", "not found"].indexOf(step) + 1);
    assert.equal(await page.textContent("#status"), lost);
    reply = next;
  }
  const reloaded = page.waitForEvent("load");
  await page.clock.runFor(3000);
  await reloaded;
  // Had an earlier question reloaded the page, it would have loaded before the fourth.
  assert.equal(asked.length, 4);
  assert.ok(asked.every((question) => /\/index\.html\?key=abc&harness-tablet$/.test(question.url)), JSON.stringify(asked));
  assert.equal(await page.evaluate(() => typeof window.waiting), "undefined");
  assert.match(page.url(), /[?&]key=abc(&|$)/);
  await opened.close();
});
