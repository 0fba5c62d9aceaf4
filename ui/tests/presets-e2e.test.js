// End to end with the program's core (page-e2e) and two simulated amplifiers on loopback:
// a tablet page backs up one amplifier and clones the backup onto the other. A tablet gets
// the events of its own long request only after the reply, so progress is not seen here.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { spawn } = require("node:child_process");
const { chromium } = require("playwright-core");

const UI = path.resolve(__dirname, "..");
const ROOT = path.resolve(UI, "..");
const SUBNET = 237;

// The program from QOR_PAGE_E2E, else from a build folder (the test build first).
function findProgram() {
  if (process.env.QOR_PAGE_E2E) return process.env.QOR_PAGE_E2E;
  const builds = path.join(ROOT, "build");
  const dirs = fs.existsSync(builds) ? fs.readdirSync(builds) : [];
  const order = ["test", ...dirs.filter((dir) => dir !== "test")];
  for (const dir of order) {
    const file = path.join(builds, dir, "tools/page-e2e/page-e2e");
    if (fs.existsSync(file)) return file;
  }
  return null;
}

async function startProgram(program) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "qor-presets-e2e-"));
  for (const dir of ["data", "config", "tmp"]) fs.mkdirSync(path.join(home, dir));
  const child = spawn(program, ["--subnet", String(SUBNET), "--amps", "2", "--page", UI], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data"),
      XDG_CONFIG_HOME: path.join(home, "config"), TMPDIR: path.join(home, "tmp") },
    stdio: ["pipe", "pipe", "pipe"],
  });
  // The program's diagnostics, shown only when the test fails.
  const diagnostics = [];
  child.stderr.on("data", (chunk) => diagnostics.push(String(chunk)));
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const ready = await next();
  const ask = async (line) => {
    const answer = next();
    child.stdin.write(`${line}\n`);
    const reply = await answer;
    if ("error" in reply) throw new Error(`${line}: ${reply.error}`);
    return reply.ok;
  };
  const stop = () => {
    child.stdin.end("quit\n");
    fs.rmSync(home, { recursive: true, force: true });
  };
  return { ready, ask, stop, diagnostics };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("backup of one amp, clone onto the other, checked by reading it back", async (t) => {
  const program = findProgram();
  if (!program) {
    t.skip("page-e2e is not built");
    return;
  }
  const core = await startProgram(program);
  const [source, target] = core.ready.amps;
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const errors = [];
  try {
    for (const ip of [source, target]) {
      await core.ask(`call connect ${JSON.stringify({ localIp: core.ready.local_ip, deviceIp: ip })}`);
    }
    let rows = [];
    for (let i = 0; i < 100 && rows.length < 2; i++) {
      await sleep(100);
      rows = await core.ask("call sessions {}");
    }
    assert.equal(rows.length, 2, "both amps deliver their state");
    await core.ask(`call save_slot ${JSON.stringify({ deviceIp: source, slot: 4, name: "E2E Show" })}`);

    const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, hasTouch: true });
    const page = await context.newPage();
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(core.ready.url, { waitUntil: "load" });
    await page.evaluate(() => startup);
    // The page took the sessions over; it operates the source as a tap on its amp button does.
    await page.evaluate((ip) => selectDevice(ip), source);
    await page.locator(".tabs .tab[data-tab=presets]").click();
    await page.locator(".preset-kind[data-kind=stack]").click();

    const content = page.locator("#preset-content");
    await content.getByRole("button", { name: "Create backup" }).click();
    await content.locator(".stack-state.ok", { hasText: "Saved: " }).waitFor({ timeout: 120000 });
    await content.locator(".stack-files li").first().waitFor();

    await page.evaluate((ip) => selectDevice(ip), target);
    await content.locator(".stack-files li").first().click();
    await content.getByRole("button", { name: "Preview" }).click();
    await content.getByText("Slot 5: Null → E2E Show").waitFor({ timeout: 120000 });
    await content.getByRole("button", { name: /^Upload to / }).click();
    await content.getByRole("button", { name: "Really upload? Tap again" }).click();
    await content.getByText("Uploaded and checked: memory slots and names match, name, MAC and IP " +
      "are unchanged.").waitFor({ timeout: 300000 });
    await content.getByText("The temporary backup has been deleted.").waitFor();

    // The target now holds the source's slot names, as its own directory reply shows.
    await page.locator(".preset-kind[data-kind=system]").click();
    await content.locator(".stack-name", { hasText: "5. E2E Show" }).waitFor({ timeout: 20000 });
    await context.close();
  } catch (error) {
    process.stderr.write(core.diagnostics.join(""));
    throw error;
  } finally {
    await browser.close();
    core.stop();
  }
  assert.deepEqual(errors, []);
});
