// The page's scripts share one global scope: they load in the fixed order, each top-level
// name is declared once, and none hides a property the browser's window already has.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { openPage } = require("./support/harness");

const UI = path.resolve(__dirname, "..");

// The start-up order; a script joins the page when its file exists.
const ORDER = [
  "eq.js", "limiter.js", "gate.js", "sen.js", "demo.js",
  "app/transport.js", "app/base.js", "app/controls.js", "app/links.js", "app/routing.js",
  "app/output-presets.js", "app/fir.js", "app/eq-files.js", "app/eq-host.js", "app/tabs.js",
  "app/preset-stack.js", "app/system-presets.js", "app/header.js", "app/meters.js",
  "app/interfaces.js", "app/fit.js", "app/mute-all.js", "app/amps.js", "app/overview.js",
  "main.js",
];
// Loaded by the demo script itself, only in demo mode.
const LOADED_BY_DEMO = ["demo-data.js"];

const listed = [...fs.readFileSync(path.join(UI, "index.html"), "utf8").matchAll(/<script src="([^"]+)"><\/script>/g)]
  .map((found) => found[1]);

function topLevelNames(file) {
  const text = fs.readFileSync(path.join(UI, file), "utf8");
  const pattern = /^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;
  return [...text.matchAll(pattern)].map((found) => found[1]);
}

test("the page lists its scripts in the start-up order, main.js last", () => {
  assert.deepEqual(listed, ORDER.filter((file) => listed.includes(file)), "order");
  assert.equal(listed.at(-1), "main.js");
  for (const file of ORDER) {
    if (fs.existsSync(path.join(UI, file))) assert.ok(listed.includes(file), `${file} exists but is not listed`);
  }
  for (const file of listed) assert.ok(fs.existsSync(path.join(UI, file)), `${file} is listed but missing`);
});

test("every top-level name is declared by one script only and is not the window's own", async () => {
  const owners = new Map();
  const twice = [];
  for (const file of [...listed, ...LOADED_BY_DEMO.filter((f) => fs.existsSync(path.join(UI, f)))]) {
    for (const name of topLevelNames(file)) {
      if (owners.has(name)) twice.push(`${name} (${owners.get(name)}, ${file})`);
      else owners.set(name, file);
    }
  }
  assert.deepEqual(twice, [], "declared twice");
  const opened = await openPage({ wait: false });
  const blank = await opened.page.context().newPage();
  const taken = await blank.evaluate((names) => names.filter((name) => name in window), [...owners.keys()]);
  assert.deepEqual(taken.map((name) => `${name} (${owners.get(name)})`), []);
  await blank.close();
  await opened.close();
});
