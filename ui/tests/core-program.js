// The program's core for end-to-end page tests: page-e2e (tools/page-e2e) runs the command
// executor behind the remote server with simulated amplifiers on 127.0.K.2, 127.0.K.3, ...
//
//   const { findProgram, startProgram, launchChromium } = require("./core-program");
//   const core = await startProgram(findProgram(), { amps: 2 });   // or { subnet: K, amps }
//   core.ready   {url, port, key, local_ip, amps}: the tablet's address with its access code
//   await core.ask("state 0")                        the simulator's own state of amp 0
//   await core.ask("speaker 0 1 Sub")                a speaker name set at the amp
//   await core.ask(`call connect ${JSON.stringify(args)}`)   a command, as the window sends it
//   await core.stop()                                ends the program, removes its HOME
//   core.log                                         its standard error, line by line
// Without a subnet the program takes the first free one of 210 to 229 (a program holds its
// subnet while it runs), so files and whole runs can go side by side.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { spawn } = require("node:child_process");
const { chromium } = require("playwright-core");

const UI = path.resolve(__dirname, "..");
const ROOT = path.resolve(UI, "..");

// QOR_PAGE_E2E, else the test build's program (scripts/test.sh makes it), else any build's.
function findProgram() {
  if (process.env.QOR_PAGE_E2E) return process.env.QOR_PAGE_E2E;
  const builds = path.join(ROOT, "build");
  const dirs = fs.existsSync(builds) ? fs.readdirSync(builds) : [];
  for (const dir of ["test", ...dirs.filter((name) => name !== "test")]) {
    const file = path.join(builds, dir, "tools/page-e2e/page-e2e");
    if (fs.existsSync(file)) return file;
  }
  return null;
}

// Subnets reserved for the page tests in the table of test networks
// (app/tests/support/test_networks.hpp).
const SUBNETS = Array.from({ length: 20 }, (_, i) => 210 + i);
// page-e2e's exit status when another run holds the subnet.
const SUBNET_TAKEN = 3;

async function startProgram(program, { subnet, amps = 2 } = {}) {
  const offset = Math.floor(Math.random() * SUBNETS.length);
  const choices = subnet ? [subnet] : SUBNETS.map((_, i) => SUBNETS[(offset + i) % SUBNETS.length]);
  for (const choice of choices) {
    const started = await startOn(program, choice, amps);
    if (started) return started;
  }
  throw new Error(`page-e2e: subnets ${choices.join(", ")} are taken`);
}

// Starts the program with a HOME of its own; the page files are served from ui/ as they are.
// Null when the subnet is taken.
async function startOn(program, subnet, amps) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "qor-page-e2e-"));
  for (const dir of ["data", "config", "tmp"]) fs.mkdirSync(path.join(home, dir));
  const child = spawn(program, ["--subnet", String(subnet), "--amps", String(amps), "--page", UI], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      TMPDIR: path.join(home, "tmp"),
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  // The program's diagnostics, for a failing test to show.
  const log = [];
  readline.createInterface({ input: child.stderr }).on("line", (line) => log.push(line));
  const waiting = [];
  let ended = null;
  let status = null;
  child.on("exit", (code) => {
    status = code;
    ended = new Error(`page-e2e ended with ${code}`);
    for (const reject of waiting.splice(0).map((entry) => entry.reject)) reject(ended);
  });
  readline.createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.resolve(JSON.parse(line)));
  const next = () => new Promise((resolve, reject) => (ended ? reject(ended) : waiting.push({ resolve, reject })));
  let ready;
  try {
    ready = await next();
  } catch (error) {
    fs.rmSync(home, { recursive: true, force: true });
    if (status === SUBNET_TAKEN) return null;
    throw new Error(`${error.message}: ${log.join("\n")}`, { cause: error });
  }
  const ask = async (line) => {
    const answer = next();
    child.stdin.write(`${line}\n`);
    const reply = await answer;
    if ("error" in reply) throw new Error(`${line}: ${reply.error}`);
    return reply.ok;
  };
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const stop = async () => {
    if (!ended) {
      child.stdin.end("quit\n");
      const killer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(killer);
    }
    fs.rmSync(home, { recursive: true, force: true });
  };
  return { ready, ask, stop, home, log };
}

function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

module.exports = { findProgram, startProgram, launchChromium };
