#!/usr/bin/env node
// Page benchmark, run by hand: connected amplifiers send their heartbeats at the device rate
// (one poll every 50 ms each, handed to the page in one batch per period as the window does)
// into the page in Chromium, through the window's shell object. For each level kind
// (constant, as the simulator sends by default, and music-like: seeded, a beat every 0.5 s,
// phrases, limiting on loud peaks) it shows every tab, the EQ and limiter views of Output A
// and the All Meter overview in turn, and once with nothing connected. From a trace it
// reports, per run, CPU time (not wall time: a busy machine stretches wall time, and so it
// lowers the frame rate it reports): frames a second, a frame's main-thread work (mean, p99,
// longest) with the ratio to the 16 ms target, what the main thread spends on script, style,
// layout, paint and commit, and the raster and compositor threads' CPU.
//
//   node tests/bench/meters.js [--seconds 5] [--amps 16] [--period 50]
//        [--levels constant,music] [--views channels,inputs,routing,presets,eq,limiter,overview]
//        [--no-idle] [--layers] [--css FILE] [--script FILE] [--screenshots DIR]
//        [--viewport 1100x946] [--touch]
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
  if (at < 0) return fallback;
  const value = process.argv[at + 1];
  return typeof fallback === "number" ? Number(value) : value;
}
const SECONDS = option("seconds", 5);
const AMPS = option("amps", 16);
const PERIOD_MS = option("period", 50);
const LEVELS = option("levels", "constant,music").split(",");
const VIEWS = option("views", "channels,inputs,routing,presets,eq,limiter,overview").split(",");
const IDLE = !process.argv.includes("--no-idle");
const LAYERS = process.argv.includes("--layers");
// A style sheet added over the page's, to try what a rule costs.
const EXTRA_CSS = option("css", "");
// A script run in the page after its start, to try what a part costs.
const EXTRA_SCRIPT = option("script", "");
// A folder for a screenshot of each run, to see that the page looks as it should.
const SHOTS = option("screenshots", "");
// The page's size, and a touch screen as a tablet's.
const [VIEW_WIDTH, VIEW_HEIGHT] = option("viewport", "1100x946").split("x").map(Number);
const TOUCH = process.argv.includes("--touch");
const FRAME_TARGET_MS = 16;
const VIEW_NAMES = {
  channels: "Output",
  inputs: "Input",
  routing: "Routing",
  presets: "Preset",
  eq: "EQ view of Output A",
  limiter: "limiter view of Output A",
  overview: "All Meter",
};
// The detail views, opened with the first output strip's button.
const DETAIL_BUTTONS = { eq: "band-open", limiter: "limiter-open" };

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

// A small seeded generator, so that every run sends the same levels.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function heartbeat(inputs, outputs) {
  return {
    temperatures: [41.5, 42.1, 40.8, 43.2, 48.7],
    output_voltage: outputs,
    output_current: [0, 0, 0, 0],
    channel_states: [8, 8, 8, 8],
    input_levels: inputs,
    // A limiter reduces the loud peaks.
    limiters: outputs.map((volts) => (volts > 50 ? -Math.min(6, (volts - 50) / 4) : 0)),
    input_states: [0, 0, 0, 0],
    fan: null,
  };
}

// Heartbeats of one amplifier, one period apart, as a loop of `count` beats.
function beatsOf(kind, amp, count) {
  if (kind === "constant") {
    const input = 0.3 + 0.02 * amp;
    return [heartbeat([input, input * 0.9, input * 0.5, 0], [24, 20, 14, 9])];
  }
  const random = generator(1234 + amp);
  const beatS = 0.5;
  let phrase = 0.7;
  return Array.from({ length: count }, (_, n) => {
    const t = (n * PERIOD_MS) / 1000 + amp * 0.037;
    if (n % 40 === 0) phrase = 0.4 + 0.6 * random();
    const kick = Math.exp(-(t % beatS) / 0.12);
    const level = (channel) => phrase * (0.25 + 0.75 * kick) * (0.7 + 0.6 * random()) * (1 - 0.18 * channel);
    const inputs = [0, 1, 2, 3].map((channel) => 0.9 * level(channel));
    const outputs = inputs.map((volts) => Math.min(110, volts * 70));
    return heartbeat(inputs, outputs);
  });
}

// The program's side inside the page: answers the start-up's commands with the running
// sessions and, once started, delivers one batch of heartbeats per period like the shell.
function pageSide({ rows, period }) {
  const replies = {
    sessions: rows,
    session_info: rows[0] ?? null,
    list_interfaces: [{ name: "eth0", ip: "169.254.1.1" }],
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
  let timer = null;
  window.__bench = {
    beats: 0,
    rate: () => ({ beats: window.__bench.beats, time: performance.now() }),
    // Each amplifier's loop of beats, as JSON texts of the events.
    play(loops) {
      clearInterval(timer);
      const texts = loops.map((loop, amp) =>
        loop.map((data) => `"amp:heartbeat",${JSON.stringify({ device_ip: rows[amp].device_ip, data })}`));
      let n = 0;
      timer = setInterval(() => {
        const batch = texts.map((loop) => loop[n % loop.length]);
        n++;
        window.__QOR_SHELL_DELIVER__(`[${batch.join(",")}]`);
        window.__bench.beats += batch.length;
      }, period);
    },
  };
}

function stats(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))] ?? 0;
  return { mean: sorted.reduce((a, b) => a + b, 0) / (sorted.length || 1), p99: at(0.99), max: at(1) };
}

async function trace(cdp, seconds) {
  await cdp.send("Tracing.start", {
    categories: "toplevel,benchmark,viz,devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReturnAsStream",
  });
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await done;
  const chunks = [];
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    chunks.push(chunk.data);
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  const parsed = JSON.parse(chunks.join(""));
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

const TASK_NAMES = new Set(["ThreadControllerImpl::RunTask", "ThreadPool_RunTask"]);
// Main-thread phases, by the trace events that hold them.
const PHASES = {
  script: ["FunctionCall", "EvaluateScript", "V8.RunMicrotasks"],
  style: ["UpdateLayoutTree"],
  layout: ["Layout"],
  prepaint: ["PrePaint"],
  paint: ["Paint"],
  commit: ["Layerize", "Commit"],
};

function analyse(events, seconds) {
  const threads = new Map();
  for (const e of events) if (e.name === "thread_name") threads.set(`${e.pid}:${e.tid}`, e.args.name);
  const processes = new Map();
  for (const e of events) if (e.name === "process_name") processes.set(e.pid, e.args.name);
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== "X") continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  const cpu = (e) => (e.tdur ?? e.dur ?? 0) / 1000;
  const tasksOf = (list) => list.filter((e) => TASK_NAMES.has(e.name));
  const sum = (list) => list.reduce((total, e) => total + cpu(e), 0);
  // The page's renderer: the one whose main thread makes the most frames.
  let main = null;
  let mainFrames = -1;
  for (const [key, list] of byThread) {
    if (threads.get(key) !== "CrRendererMain") continue;
    const count = list.filter((e) => e.name === "ProxyMain::BeginMainFrame").length;
    if (count > mainFrames) [main, mainFrames] = [key, count];
  }
  const pagePid = Number(main.split(":")[0]);
  const mainEvents = byThread.get(main);
  const tasks = tasksOf(mainEvents).sort((a, b) => a.ts - b.ts);
  const frameStarts = mainEvents.filter((e) => e.name === "ProxyMain::BeginMainFrame").map((e) => e.ts);
  const frameTasks = [];
  let at = 0;
  for (const ts of frameStarts.sort((a, b) => a - b)) {
    while (at < tasks.length && tasks[at].ts + tasks[at].dur < ts) at++;
    if (at < tasks.length && tasks[at].ts <= ts) frameTasks.push(tasks[at]);
  }
  const frame = stats(frameTasks.map(cpu));
  const phases = Object.fromEntries(Object.entries(PHASES).map(([phase, names]) =>
    [phase, sum(mainEvents.filter((e) => names.includes(e.name))) / seconds]));
  const threadCpu = (test) => {
    let total = 0;
    for (const [key, list] of byThread) if (test(key, threads.get(key))) total += sum(tasksOf(list));
    return total / seconds;
  };
  const pid = (key) => Number(key.split(":")[0]);
  const raster = threadCpu((key, name) => pid(key) === pagePid && /Worker/.test(name ?? ""));
  const compositor = threadCpu((key, name) => pid(key) === pagePid && name === "Compositor");
  const gpuPid = [...processes].find(([, name]) => name === "GPU Process")?.[0];
  const display = threadCpu((key, name) => pid(key) === gpuPid && name === "VizCompositorThread");
  const draws = (byThread.get([...byThread.keys()].find((key) => pid(key) === gpuPid &&
    threads.get(key) === "VizCompositorThread")) ?? []).filter((e) => e.name === "Display::DrawAndSwap").length;
  const styles = mainEvents.filter((e) => e.name === "UpdateLayoutTree");
  const layouts = mainEvents.filter((e) => e.name === "Layout");
  const paints = mainEvents.filter((e) => e.name === "Paint");
  const work = {
    styleElements: stats(styles.map((e) => e.args?.elementCount ?? 0)).mean,
    styleCount: styles.length / seconds,
    layoutDirty: stats(layouts.map((e) => e.args?.beginData?.dirtyObjects ?? 0)).mean,
    layoutTotal: stats(layouts.map((e) => e.args?.beginData?.totalObjects ?? 0)).mean,
    layoutCount: layouts.length / seconds,
    paintCount: paints.length / seconds,
  };
  return {
    work,
    frames: frameTasks.length / seconds,
    draws: draws / seconds,
    frame,
    busy: sum(tasks) / seconds,
    longestTask: Math.max(0, ...tasks.map(cpu)),
    phases,
    raster,
    compositor,
    display,
  };
}

// The compositor's layers of the view and why each one is there.
async function layers(cdp) {
  const tree = new Promise((resolve) => cdp.once("LayerTree.layerTreeDidChange", resolve));
  await cdp.send("LayerTree.enable");
  const { layers: list = [] } = await tree;
  const counts = new Map();
  for (const layer of list) {
    let reasons = [];
    try {
      reasons = (await cdp.send("LayerTree.compositingReasons", { layerId: layer.layerId })).compositingReasonIds ?? [];
    } catch {
      // A layer gone since the tree was read has no reasons.
    }
    const key = `${reasons.join("+") || "-"} ${layer.width}x${layer.height}${layer.drawsContent ? "" : " (no content)"}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  await cdp.send("LayerTree.disable");
  console.log(`  ${list.length} layers:`);
  for (const [key, count] of counts) console.log(`    ${count} x ${key}`);
}

const percent = (msPerSecond) => `${(msPerSecond / 10).toFixed(1)} %`;

function report(label, result, beats) {
  const { frame, phases } = result;
  console.log(`${label}: frames ${result.frames.toFixed(0)}/s (drawn ${result.draws.toFixed(0)}/s), heartbeats ${beats.toFixed(0)}/s`);
  console.log(`  a frame's main-thread CPU: mean ${frame.mean.toFixed(2)} ms, p99 ${frame.p99.toFixed(2)} ms ` +
              `(${(frame.p99 / FRAME_TARGET_MS).toFixed(2)} of the ${FRAME_TARGET_MS} ms target), longest ${frame.max.toFixed(2)} ms; ` +
              `longest task ${result.longestTask.toFixed(2)} ms`);
  console.log(`  main thread ${percent(result.busy)} of a core: script ${percent(phases.script)}, style ${percent(phases.style)}, ` +
              `layout ${percent(phases.layout)}, pre-paint ${percent(phases.prepaint)}, paint ${percent(phases.paint)}, ` +
                `commit ${percent(phases.commit)}`);
  const { work } = result;
  console.log(`  style ${work.styleCount.toFixed(0)}/s of ${work.styleElements.toFixed(0)} elements, layout ` +
              `${work.layoutCount.toFixed(0)}/s of ${work.layoutDirty.toFixed(0)} dirty in ${work.layoutTotal.toFixed(0)} objects, ` +
              `paint ${work.paintCount.toFixed(0)}/s`);
  console.log(`  raster ${percent(result.raster)}, compositor ${percent(result.compositor)}, ` +
              `display compositor ${percent(result.display)} of a core`);
}

async function openPage(browser, server, rows) {
  const page = await browser.newPage({ viewport: { width: VIEW_WIDTH, height: VIEW_HEIGHT }, hasTouch: TOUCH });
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  await page.addInitScript(pageSide, { rows, period: PERIOD_MS });
  await page.addInitScript(SHELL_SCRIPT);
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.evaluate(() => startup);
  if (EXTRA_CSS) await page.addStyleTag({ content: fs.readFileSync(EXTRA_CSS, "utf8") });
  if (EXTRA_SCRIPT) await page.evaluate(fs.readFileSync(EXTRA_SCRIPT, "utf8"));
  return page;
}

async function show(page, view) {
  await page.evaluate(([name, button]) => {
    if (name === "overview") {
      if (!overviewOpen) showOverview(true);
      return;
    }
    if (overviewOpen) showOverview(false);
    document.querySelector(`.tab[data-tab="${button ? "channels" : name}"]`).click();
    if (button) document.querySelector(`#channels > .channel .${button}`).click();
  }, [view, DETAIL_BUTTONS[view]]);
  // Past the tab's slide and the fitting's glide.
  await page.waitForTimeout(1500);
}

async function run(page, cdp, label) {
  const before = await page.evaluate(() => window.__bench.rate());
  const events = trace(cdp, SECONDS);
  await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
  const after = await page.evaluate(() => window.__bench.rate());
  const beats = ((after.beats - before.beats) * 1000) / (after.time - before.time);
  report(label, analyse(await events, SECONDS), beats);
  if (LAYERS) await layers(cdp);
  if (SHOTS) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, `${label.replace(/[^a-z0-9]+/gi, "-")}.png`) });
  }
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
    console.log(`${AMPS} amplifiers, a heartbeat every ${PERIOD_MS} ms each, ${SECONDS} s per run; ` +
                `target: 60 frames a second, no frame's main-thread work over ${FRAME_TARGET_MS} ms at p99`);
    if (IDLE) {
      const page = await openPage(browser, server, []);
      const cdp = await page.context().newCDPSession(page);
      await page.waitForTimeout(1500);
      await run(page, cdp, "idle, nothing connected");
      await page.close();
    }
    const rows = Array.from({ length: AMPS }, (_, i) => ({
      local_ip: "169.254.1.1",
      device_ip: `169.254.10.${11 + i}`,
      amp_name: `Amp ${i + 1}`,
      state: deviceState(),
    }));
    const page = await openPage(browser, server, rows);
    const cdp = await page.context().newCDPSession(page);
    for (const kind of LEVELS) {
      const loops = rows.map((_, amp) => beatsOf(kind, amp, 400));
      await page.evaluate((list) => window.__bench.play(list), loops);
      for (const view of VIEWS) {
        await show(page, view);
        await run(page, cdp, `${VIEW_NAMES[view] ?? view}, ${kind} levels`);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
