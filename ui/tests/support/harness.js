// Page test harness: serves ui/ with the window's content security policy and opens the
// page in Debian's Chromium, as the window (fake shell page object), as a tablet (fake
// WebSocket "/ws") or in demo mode.
//
//   const { openPage, startReplies } = require("./support/harness");
//   const { page, calls, emit, errors, close } = await openPage({
//     mode: "window",          // "window" (default) | "tablet" | "demo"
//     query: "key=abc",        // page address query, without "?" ("demo" is added in demo mode)
//     viewport: { width: 1100, height: 946 },  // tablet default 1024x768 with touch
//     touch: false,            // touch screen (pointer: coarse); default true for a tablet
//     respond: (cmd, args) => value,  // answer of a command: a value or a promise of one;
//                              // a thrown text (or Error) becomes the command's error text;
//                              // undefined falls back to startReplies[cmd] (else null):
//                              // the start-up's commands and empty libraries
//     socket: "open",          // tablet: "open" (fake socket) | "refuse" (never opens)
//     init: (page) => {},      // runs before the page loads (extra init scripts, routes)
//     wait: true,              // wait for the start-up (`startup`) to settle
//   });
//   calls   every command in order, as {cmd, args} (window: "call" unwrapped, the remote
//           commands under their own names; tablet: each request frame's cmd and args)
//   emit(event, payload)  pushes an event: window through the shell's delivery, tablet as
//           the frame {"event", "payload"}
//   errors  page errors, policy violations (event and console); close() fails on any
//   close() closes the page; throws when errors is not empty: always await it
//   tablet only: frames (every text the page sent), send(text) (a raw frame to the page),
//           dropSocket() (the computer closes the socket), socketUrl() (the address it opened)
// page.clock is installed before the page loads (time runs on); pauseClock(page) stops it,
// then page.clock.runFor(ms) drives the timers.
// The server also answers `harness.url(path)`; `windowPolicy` is the policy text it sends.
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { after } = require("node:test");
const { chromium } = require("playwright-core");

const UI = path.resolve(__dirname, "../..");
const ROOT = path.resolve(UI, "..");

// The shell's own texts, read from its source so the harness cannot drift from it.
function shellSource(name, pattern) {
  const text = fs.readFileSync(path.join(ROOT, "app/shell", name), "utf8");
  const found = text.match(pattern);
  if (!found) throw new Error(`harness: ${name} no longer holds ${pattern}`);
  return found[1];
}
const BASE_POLICY = shellSource("app_context.hpp", /kContentSecurityPolicy\s*=\s*"([^"]*)"/);
const SHELL_SCRIPT = shellSource("app_context.cpp", /R"js\(([\s\S]*?)\)js"/);

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

// The page's files as the program embeds them: no tests, node packages, lint configuration
// or hidden files.
function pageFiles(dir = UI, prefix = "") {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name.startsWith(".") || ["node_modules", "tests", "test"].includes(entry.name)) {
      continue;
    }
    const relative = prefix + entry.name;
    if (entry.isDirectory()) out.push(...pageFiles(path.join(dir, entry.name), relative + "/"));
    else if (!/\.test\.m?js$|^eslint\.config\.m?js$/.test(entry.name)) out.push(relative);
  }
  return out;
}

// The window's policy for the page: the configured text with "script-src 'self'" and the
// hash of every script, as the shell's asset lookup extends it.
function pagePolicy() {
  const hashes = pageFiles()
    .filter((file) => file.endsWith(".js"))
    .map((file) => {
      const digest = crypto.createHash("sha256").update(fs.readFileSync(path.join(UI, file)));
      return `'sha256-${digest.digest("base64")}'`;
    })
    .sort();
  return `${BASE_POLICY}; script-src 'self'${hashes.map((h) => " " + h).join("")}`;
}

let server = null;
let origin = null;

async function startServer() {
  if (server) return;
  server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    let file = decodeURIComponent(url.pathname).replace(/^\/+/, "") || "index.html";
    const full = path.resolve(UI, file);
    if (!full.startsWith(UI + path.sep) || !pageFiles().includes(file)) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
      return;
    }
    const headers = { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream",
                      "Cache-Control": "no-cache" };
    if (file.endsWith(".html")) {
      // A tablet's page talks to its own origin's socket and asks its own address after a
      // lost socket; the window's policy allows only the shell's channel, so the tablet page
      // gets its own origin added.
      const tablet = url.searchParams.has("harness-tablet");
      headers["Content-Security-Policy"] = tablet
        ? pagePolicy().replace("connect-src", `connect-src 'self' ws://${request.headers.host}`)
        : pagePolicy();
    }
    response.writeHead(200, headers);
    response.end(fs.readFileSync(full));
  });
  // An unrouted socket meets a server that refuses it, like a wrong access code.
  server.on("upgrade", (request, socket) => {
    socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
}

let browser = null;

async function startBrowser() {
  if (browser) return;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

after(async () => {
  if (browser) await browser.close();
  if (server) await new Promise((resolve) => server.close(resolve));
});

// Answers when a test gives none: the start-up's commands and empty file libraries.
const library = (folder) => ({ dir: `/home/user/Documents/QOR/${folder}`, files: [] });
const startReplies = {
  sessions: [],
  session_info: null,
  list_interfaces: [],
  mute_groups: {},
  eq_bypass_groups: {},
  remote_info: { running: false, key: "", urls: [] },
  list_output_presets: library("Output Presets"),
  list_system_presets: library("System Presets"),
  list_eq_files: library("EQ"),
  list_fir_files: library("FIR"),
  list_backups: [],
};

async function answer(respond, cmd, args) {
  try {
    let value = respond ? await respond(cmd, args) : undefined;
    if (value === undefined) value = Object.hasOwn(startReplies, cmd) ? startReplies[cmd] : null;
    return { ok: value };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

// Reports policy violations from inside the page, where the console may not show them.
const VIOLATION_SCRIPT = `document.addEventListener("securitypolicyviolation", (event) => {
  window.__qorHarnessViolation(event.violatedDirective + " blocked " + (event.blockedURI || "inline")
    + " at " + event.sourceFile + ":" + event.lineNumber);
});`;

async function openPage(options = {}) {
  const mode = options.mode || "window";
  assert.ok(["window", "tablet", "demo"].includes(mode), `unknown mode ${mode}`);
  await startServer();
  await startBrowser();
  const tablet = mode === "tablet";
  const touch = options.touch ?? tablet;
  const viewport = options.viewport || (tablet ? { width: 1024, height: 768 } : { width: 1100, height: 946 });
  // A context of its own per page: fresh storage, its own touch setting.
  const context = await browser.newContext({ viewport, hasTouch: touch });
  const page = await context.newPage();

  const calls = [];
  const errors = [];
  const frames = [];
  page.on("pageerror", (error) => errors.push(`page error: ${error.stack || error.message}`));
  page.on("console", (message) => {
    const text = message.text();
    if (message.type() === "error" && /Content Security Policy|Refused to/i.test(text)) {
      errors.push(`policy: ${text}`);
    }
  });
  await page.exposeFunction("__qorHarnessViolation", (text) => errors.push(`policy: ${text}`));
  await page.addInitScript(VIOLATION_SCRIPT);

  let emit;
  let socket = null;
  const extra = {};
  if (mode === "window") {
    await page.exposeFunction("__qorHarnessPost", async (text) => {
      const { command, args } = JSON.parse(text);
      const isCall = command === "call" && args && typeof args === "object";
      const cmd = isCall ? args.cmd : command;
      const cmdArgs = isCall ? args.args : args;
      calls.push({ cmd, args: cmdArgs });
      return JSON.stringify(await answer(options.respond, cmd, cmdArgs));
    });
    await page.addInitScript(
      `window.webkit = { messageHandlers: { qor: { postMessage: (text) => window.__qorHarnessPost(text) } } };\n` +
        SHELL_SCRIPT,
    );
    emit = (event, payload) =>
      // The shell hands events over in batches: the JSON text of an array of each one's name
      // and payload in turn.
      page.evaluate((batch) => window.__QOR_SHELL_DELIVER__(batch), JSON.stringify([event, payload]));
  } else if (tablet) {
    if ((options.socket || "open") === "open") {
      await page.routeWebSocket(/\/ws(\?|$)/, (ws) => {
        socket = ws;
        ws.onMessage(async (text) => {
          frames.push(String(text));
          let request;
          try {
            request = JSON.parse(String(text));
          } catch {
            return;
          }
          calls.push({ cmd: request.cmd, args: request.args });
          const reply = await answer(options.respond, request.cmd, request.args);
          ws.send(JSON.stringify({ id: request.id, ...reply }));
        });
      });
    }
    emit = async (event, payload) => {
      assert.ok(socket, "the page has no socket");
      socket.send(JSON.stringify({ event, payload }));
    };
    extra.frames = frames;
    extra.socketUrl = () => (socket ? socket.url() : null);
    extra.send = async (text) => {
      assert.ok(socket, "the page has no socket");
      socket.send(text);
    };
    extra.dropSocket = async () => {
      assert.ok(socket, "the page has no socket");
      await socket.close({ code: 1001, reason: "server stopped" });
    };
  } else {
    emit = async () => assert.fail("demo mode has no program to send events");
  }
  if (options.init) await options.init(page);

  await page.clock.install();
  const query = new URLSearchParams(options.query || "");
  if (mode === "demo" && !query.has("demo")) query.set("demo", "");
  if (tablet) query.set("harness-tablet", "");
  const search = query.toString().replace(/=(&|$)/g, "$1");
  await page.goto(`${origin}/index.html${search ? "?" + search : ""}`, { waitUntil: "load" });
  if (options.wait !== false) {
    await page.evaluate(() => (typeof startup === "undefined" ? null : startup.then(() => null)));
  }

  const close = async () => {
    await context.close();
    assert.deepEqual(errors, [], "the page reported errors");
  };
  return { page, calls, emit, errors, close, ...extra };
}

// Stops the page's clock `first` ms ahead of its own time, so that only runFor moves it from
// here on; a busy machine may overtake a close mark, so the mark moves farther each try.
async function pauseClock(page, first = 20) {
  for (let ahead = first; ; ahead *= 4) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
      return;
    } catch (error) {
      if (ahead > 80 * first || !/to the past/.test(error.message)) throw error;
    }
  }
}

module.exports = {
  openPage,
  pauseClock,
  startReplies,
  url: (file = "index.html") => `${origin}/${file}`,
  get windowPolicy() {
    return pagePolicy();
  },
  BASE_POLICY,
};
