// One end-to-end page test: the program's core (page-e2e) with simulated amplifiers, and
// Debian's Chromium opening the tablet's address. Skipped while page-e2e is not built.
//
//   const { e2eTest, poll } = require("./support/e2e");
//   e2eTest("what it shows", { amps: 2 }, async (run) => {   // options as startProgram's
//     await run.connect([ip, ...]);    // "connect" each amp, then wait for their sessions
//     const page = await run.openPage((page) => {});   // set-up before the page loads
//     await run.call("sessions", {});  // a command, as the window sends it
//     run.diagnose(() => "text");      // a line more when the test fails
//   });
//   run.core    startProgram's program: ready, ask, log
//   await poll(read, done, tries)   // read every 100 ms until done(value); the last value
// A failing test shows the page's status, every text the page sent and received but the
// heartbeats, and the program's log but its page requests. Either way the browser and the
// program end, and a page error fails the test.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { findProgram, startProgram, launchChromium } = require("../core-program");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Reads a value every 100 ms until `done` holds of it or the tries run out; gives the last one
// read, for the test to check and show.
async function poll(read, done, tries = 100) {
  let value = await read();
  for (let i = 1; i < tries && !done(value); i += 1) {
    await sleep(100);
    value = await read();
  }
  return value;
}

function e2eTest(title, options, body) {
  test(title, async (t) => {
    const program = findProgram();
    if (!program) {
      t.skip("page-e2e is not built (scripts/test.sh builds it into build/test)");
      return;
    }
    const core = await startProgram(program, options);
    const browser = await launchChromium();
    const errors = [];
    const frames = [];
    const notes = [];
    let page = null;
    const run = {
      core,
      call: (cmd, args) => core.ask(`call ${cmd} ${JSON.stringify(args)}`),
      diagnose: (note) => notes.push(note),
      async connect(amps) {
        for (const deviceIp of amps) await run.call("connect", { localIp: core.ready.local_ip, deviceIp });
        return poll(() => run.call("sessions", {}), (rows) => rows.length >= amps.length);
      },
      // A tablet's page at the program's address, its start-up settled.
      async openPage(setUp = () => {}) {
        const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, hasTouch: true });
        page = await context.newPage();
        page.on("pageerror", (error) => errors.push(String(error)));
        page.on("websocket", (socket) => {
          socket.on("framesent", (frame) => frames.push(`> ${frame.payload}`.slice(0, 160)));
          socket.on("framereceived", (frame) => frames.push(`< ${frame.payload}`.slice(0, 160)));
        });
        await setUp(page);
        await page.goto(core.ready.url, { waitUntil: "load" });
        await page.evaluate(() => startup);
        return page;
      },
    };
    try {
      await body(run);
    } catch (error) {
      if (page) t.diagnostic(`status: ${await page.textContent("#status").catch(() => "?")}`);
      for (const note of notes) t.diagnostic(note());
      t.diagnostic(frames.filter((frame) => !frame.includes("amp:heartbeat")).join("\n"));
      t.diagnostic(core.log.filter((line) => !line.startsWith("[remote] GET")).join("\n"));
      throw error;
    } finally {
      await browser.close();
      await core.stop();
    }
    assert.deepEqual(errors, []);
  });
}

module.exports = { e2eTest, poll };
