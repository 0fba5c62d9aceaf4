#!/usr/bin/env node
// Page benchmark, run by hand: 16 connected amplifiers send their heartbeats at the device
// rate (one poll every 50 ms each) into the page in Chromium, through the window's shell
// object, on the Output tab and with the All Meter overview open. From a trace of the page's
// main thread it reports CPU time, not wall time (a busy machine stretches wall time): the
// scripting time per heartbeat and per frame and what they make per second at the device
// rate and 60 frames a second, and the main thread's busiest frame.
//
//   node tests/bench/meters.js [--seconds 10] [--amps 16] [--period 50]
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { deviceState } = require("../preset-fixture");

const UI = path.resolve(__dirname, "../..");
const ROOT = path.resolve(UI, "..");

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const SECONDS = option("seconds", 10);
const AMPS = option("amps", 16);
const PERIOD_MS = option("period", 50);

const SHELL_SCRIPT = fs
  .readFileSync(path.join(ROOT, "app/shell/app_context.cpp"), "utf8")
  .match(/R"js\(([\s\S]*?)\)js"/)[1];

function serve() {
  const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".svg": "image/svg+xml" };
  const server = http.createServer((request, response) => {
    const file = decodeURIComponent(new URL(request.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    const full = path.resolve(UI, file);
    if (!full.startsWith(UI + path.sep) || !fs.existsSync(full) || fs.statSync(full).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    response.end(fs.readFileSync(full));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The program's side inside the page: answers the start-up's commands with AMPS running
// sessions and, once started, delivers prepared heartbeat texts like the shell does.
function pageSide({ rows, period }) {
  const replies = {
    sessions: rows,
    session_info: rows[0],
    list_interfaces: [{ name: "eth0", ip: rows[0].local_ip }],
    mute_groups: {},
    eq_bypass_groups: {},
    remote_info: { running: false, key: "", urls: [] },
  };
  window.webkit = {
    messageHandlers: {
      qor: {
        postMessage: async (text) => {
          const { command, args } = JSON.parse(text);
          const cmd = command === "call" ? args.cmd : command;
          const value = Object.hasOwn(replies, cmd) ? replies[cmd] : null;
          return JSON.stringify({ ok: value });
        },
      },
    },
  };
  // Forty beats per amplifier: music-like levels, a little limiting on loud beats.
  const beats = rows.map((row, amp) =>
    Array.from({ length: 40 }, (_, n) => {
      const swing = 0.5 + 0.5 * Math.sin((n / 40) * 2 * Math.PI + amp);
      const input = 0.05 + 0.5 * swing;
      const volts = 2 + 60 * swing;
      return JSON.stringify({
        device_ip: row.device_ip,
        data: {
          temperatures: [41.5, 42.1, 40.8, 43.2, 48.7],
          output_voltage: [volts, volts * 0.8, volts * 0.6, volts * 0.4],
          output_current: [0, 0, 0, 0],
          channel_states: [8, 8, 8, 8],
          input_levels: [input, input * 0.9, input * 0.5, 0],
          limiters: swing > 0.9 ? [-2.5, -1, 0, 0] : [0, 0, 0, 0],
          input_states: [0, 0, 0, 0],
          fan: null,
        },
      });
    }),
  );
  window.__benchStart = () => {
    rows.forEach((row, amp) => {
      let n = 0;
      setTimeout(() => {
        setInterval(() => {
          window.__QOR_SHELL_DELIVER__(`["amp:heartbeat",${beats[amp][n++ % beats[amp].length]}]`);
          window.__bench.beats.push(1);
        }, period);
      }, (period * amp) / rows.length);
    });
  };
  window.__bench = { beats: [] };
}

function stats(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))] ?? 0;
  return { mean: sorted.reduce((a, b) => a + b, 0) / (sorted.length || 1), p99: at(0.99), max: at(1) };
}

async function trace(cdp, seconds) {
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReturnAsStream",
  });
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await done;
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    text += chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

// Main-thread tasks of the page's renderer, each with its CPU time and what ran inside it.
function pageTasks(events) {
  const main = events.find((e) => e.name === "thread_name" && e.args.name === "CrRendererMain");
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.tdur !== undefined);
  const tasks = own.filter((e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask");
  return tasks.map((task) => {
    const end = task.ts + task.dur;
    const inside = own.filter((e) => e !== task && e.ts >= task.ts && e.ts < end);
    const js = inside.filter((e) => e.name === "FunctionCall" || e.name === "V8.RunMicrotasks");
    return {
      cpu: task.tdur / 1000,
      script: js.reduce((sum, e) => sum + e.tdur / 1000, 0),
      frame: inside.some((e) => e.name === "FireAnimationFrame"),
      timer: inside.some((e) => e.name === "TimerFire"),
    };
  });
}

async function measure(page, cdp, label) {
  await page.evaluate(() => {
    window.__bench.beats = [];
  });
  const events = await trace(cdp, SECONDS);
  const bench = await page.evaluate(() => window.__bench);
  const tasks = pageTasks(events);
  const frames = tasks.filter((t) => t.frame);
  const beatTasks = tasks.filter((t) => t.timer && !t.frame);
  const beatScript = beatTasks.reduce((sum, t) => sum + t.script, 0) / (bench.beats.length || 1);
  const frameScript = stats(frames.map((t) => t.script));
  const frameCpu = stats(frames.map((t) => t.cpu));
  const busy = tasks.reduce((sum, t) => sum + t.cpu, 0) / SECONDS;
  const beatsPerSecond = (AMPS * 1000) / PERIOD_MS;
  const perSecond = beatScript * beatsPerSecond + frameScript.mean * 60;
  console.log(`${label}:`);
  console.log(`  heartbeats delivered ${(bench.beats.length / SECONDS).toFixed(0)}/s, frames ${(frames.length / SECONDS).toFixed(0)}/s ` +
              `(the machine's load decides both); main thread CPU ${(busy / 10).toFixed(1)} % of one core`);
  console.log(`  scripting per heartbeat ${beatScript.toFixed(3)} ms, per frame mean ${frameScript.mean.toFixed(3)} ms ` +
              `(p99 ${frameScript.p99.toFixed(3)}, max ${frameScript.max.toFixed(3)})`);
  const measured = tasks.reduce((sum, t) => sum + t.script, 0) / SECONDS;
  console.log(`  scripting as run ${(measured / 10).toFixed(1)} % of one core; at ${beatsPerSecond} heartbeats and ` +
              `60 frames a second (each frame's cost as measured) ${(perSecond / 10).toFixed(1)} %`);
  console.log(`  a frame's main-thread CPU (script, style, layout, paint): mean ${frameCpu.mean.toFixed(2)} ms, ` +
              `p99 ${frameCpu.p99.toFixed(2)} ms, longest ${frameCpu.max.toFixed(2)} ms`);
}

async function main() {
  const server = await serve();
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 946 } });
    page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
    const rows = Array.from({ length: AMPS }, (_, i) => ({
      local_ip: "169.254.1.1",
      device_ip: `169.254.10.${11 + i}`,
      amp_name: `Amp ${i + 1}`,
      state: deviceState(),
    }));
    await page.addInitScript(pageSide, { rows, period: PERIOD_MS });
    await page.addInitScript(SHELL_SCRIPT);
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.evaluate(() => startup);
    await page.evaluate(() => window.__benchStart());
    const cdp = await page.context().newCDPSession(page);
    await page.waitForTimeout(1000);
    console.log(`${AMPS} amplifiers, a heartbeat every ${PERIOD_MS} ms each, ${SECONDS} s per run`);
    await measure(page, cdp, "Output tab");
    await page.evaluate(() => showOverview(true));
    await page.waitForTimeout(500);
    await measure(page, cdp, "All Meter overview");
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
