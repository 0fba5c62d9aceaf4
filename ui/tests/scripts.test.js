// The page's scripts share one global scope: they load in the fixed order, each top-level
// name is declared once, none hides a property the browser's window already has, each
// script's face (its top-level names) holds what other files read of it and no more, and each
// header names the scripts it uses.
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
  "app/strip-sprites.js", "app/interfaces.js", "app/fit.js", "app/mute-all.js", "app/amps.js",
  "app/overview.js", "main.js",
];

const listed = [...fs.readFileSync(path.join(UI, "index.html"), "utf8").matchAll(/<script src="([^"]+)"><\/script>/g)]
  .map((found) => found[1]);

// The files as the lint reads them: each one's top-level names, the names of its private
// scope, and what it reads and writes of the shared scope.
const files = import("../eslint.config.mjs");

// Names the page's design gives a script although no other file reads them yet.
const DESIGNED = {
  "eq.js": `EQ_BAND_TYPES EQ_TYPES_WITH_GAIN EQ_TYPES_WITH_Q EQ_PLOT_WIDTH EQ_PLOT_HEIGHT EQ_GRID_HZ
    EQ_GRID_DB EQ_GRAPH_HEIGHT_PX EQ_PLOT_MARGIN_PX BYPASS_STALE_MS RESET_ARM_MS RESET_FREQS_HZ`,
  "limiter.js": "LIM_MIN_V LIM_MAX_V msStep tickMs",
  "sen.js": "AMP_GAIN_REF_DB DBU_REF_V senVolts senDbu senGain gainText dbuText SEN_CHOICES GAIN_CHOICES",
  "app/base.js": `INPUT_BAR_MIN_DBU INPUT_BAR_MAX_DBU OUTPUT_BAR_MIN_DBU OUTPUT_BAR_MAX_DBU LIMITING_MIN_VOLTS
    FADER_LAW FADER_FINE_SCALE FADER_COARSE_SCALE TRIM_OUT_FINE_DB_PER_PIXEL TRIM_OUT_COARSE_DB_PER_PIXEL
    DELAY_FINE_MS_PER_PIXEL DELAY_COARSE_MS_PER_PIXEL DELAY_SLOW_PIXELS_PER_S DELAY_FAST_PIXELS_PER_S
    SPEED_IDLE_MS SPEED_SMOOTHING MIX_LAW`,
  "app/controls.js": "POPUP_GAP_PX POPUP_TOUCH_GAP_PX POPUP_EDGE_PX POPUP_HOLD_MS POPUP_ABOVE_GAP_PX",
  "app/links.js": "clip inputMuteHeld msText",
  "app/routing.js": "routeWrites toggleRoute setCompensation",
  "app/output-presets.js": "PRESET_RETRIES applyOutputPreset",
  "app/fir.js": `FIR_TAPS FIR_RATE FIR_LENGTH FIR_CENTER FIR_LATENCY_MS FIR_GRID FIR_KAISER_BETA FIR_CHECK_MIN_HZ
    FIR_EQ_BANDS FIR_NAME_MAX FIR_REMOVE_ARM_MS firCache`,
  "app/eq-files.js": "fitBand",
  "app/eq-host.js": "FLIP_HALF_MS CHANNEL_SLIDE_PX BASS_PUSH_MS BASS_SWING_MS EQ_SWITCH_CLASS createEqHost",
  "app/tabs.js": "TAB_SLIDE_PX TAB_SLIDE_MS TAB_SLIDE_OPACITY",
  "app/preset-stack.js": `CLONE_BUSY clones backupFiles selectedBackup startBackup prepareClone restoreClone
    discardClone renderClone`,
  "app/system-presets.js": `SLOT_EMPTY SLOT_REFRESH_MS LIBRARY_SAVE_WAIT_MS LIBRARY_NAMES_TIMEOUT_MS slotChoice
    slotDrafts systemFileDraft systemArmed systemFiles systemDir selectedSystem systemPreview systemJobs
    requestSlotNames disarmSystem armSystem prepareSystem applySystemPreset selectSystemFile startSystemLoad
    startLibraryLoad`,
  "app/header.js": "HEADER_CLOSE_MS HEADER_LEAVE_MS HEADER_ENTER_MS HEADER_ERROR_MS",
  "app/meters.js": `INPUT_CAL_GAIN_DB INPUT_CAL_OFFSET_DB GAIN_SWITCH_HOLD_MS GAIN_PENDING_MAX_MS OUTPUT_CAL_POINTS
    OVERVIEW_PEAK_MIN_DBU OVERVIEW_PEAK_MIN_V pendingGains lastInputVolts toDbu voltsToDb rms outputCalibrated
    renderHistory renderAmpTemp`,
  "app/interfaces.js": `INTERFACE_POLL_MS MANUAL_IP_KEY MANUAL_OPTION VIRTUAL_ADAPTER IPV4 interfaceKey loadManualIp
    bindManualInterface`,
  "app/fit.js": `FIT_ZOOM_MIN DESKTOP_FIT_VIEWS DESKTOP_REMEASURE_MS OVERVIEW_FIT_MARGIN_PX SCROLL_GRIP_GAIN fitted
    createScrollGrip bindScrollGrip`,
  "app/mute-all.js": `SWIPE_TRIGGER MUTE_SWIPE_INSET_PX MUTE_ALL_RETRIES MUTE_PENDING_MAX_MS pendingMutes
    muteSwipeBusy muteSwipes allOutputsMuted applyOutputMutes createMuteSwipe`,
  "app/amps.js": `editingAmpName TEST_AMPS ampModel buildAmpBarParts setAmpList buildAmpButton syncChildren
    updateAmpOverflow renderAmpList revealActiveAmp renderTabAmpName`,
  "main.js": "start",
};

test("the page lists its scripts in the start-up order, main.js last", () => {
  assert.deepEqual(listed, ORDER.filter((file) => listed.includes(file)), "order");
  assert.equal(listed.at(-1), "main.js");
  for (const file of ORDER) {
    if (fs.existsSync(path.join(UI, file))) assert.ok(listed.includes(file), `${file} exists but is not listed`);
  }
  for (const file of listed) assert.ok(fs.existsSync(path.join(UI, file)), `${file} is listed but missing`);
});

test("every top-level name is declared by one script only and is not the window's own", async () => {
  const { page } = await files;
  const owners = new Map();
  const twice = [];
  for (const script of page) {
    for (const name of Object.keys(script.declared)) {
      if (owners.has(name)) twice.push(`${name} (${owners.get(name)}, ${script.file})`);
      else owners.set(name, script.file);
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

test("each script's face holds the names other files read of it, and of the rest only the design's", async () => {
  const { page, tests } = await files;
  const others = [...page, ...tests.filter((test) => test.file !== "tests/scripts.test.js")];
  const onFaces = new Set(page.flatMap((script) => Object.keys(script.declared)));
  const hidden = [];
  for (const reader of others) {
    for (const name of reader.reads) {
      if (onFaces.has(name) || Object.hasOwn(reader.onPage, name)) continue;
      const owner = page.find((script) => script !== reader && script.inner.has(name));
      if (owner) hidden.push(`${reader.file} reads ${name}, private to ${owner.file}`);
    }
  }
  assert.deepEqual(hidden, [], "read by another file but not on a face");

  const unread = [];
  for (const script of page) {
    const designed = (DESIGNED[script.file] ?? "").split(/\s+/).filter(Boolean);
    for (const name of Object.keys(script.declared)) {
      const used = others.some((other) => other !== script && (other.reads.has(name) || other.writes.has(name)));
      if (!used && !designed.includes(name)) unread.push(`${name} (${script.file})`);
    }
    for (const name of designed) {
      if (!Object.hasOwn(script.declared, name)) unread.push(`${name} is listed for ${script.file} but not on its face`);
    }
  }
  for (const file of Object.keys(DESIGNED)) {
    if (!page.some((script) => script.file === file)) unread.push(`${file} is listed but not a page script`);
  }
  assert.deepEqual(unread, [], "on a face but read by no other file");
});

// The sentence "Uses: a, b; once the page runs: c, d." of a script's opening comment, from the
// scripts whose names it reads or writes: earlier ones, then later ones (read only inside
// functions that run after loading). A script that uses none has no such sentence.
test("each script's opening comment names the scripts it uses, the later ones apart", async () => {
  const { page } = await files;
  const owners = new Map(page.flatMap((script) => Object.keys(script.declared).map((name) => [name, script.file])));
  const wrong = [];
  for (const script of page.filter(({ file }) => ORDER.includes(file))) {
    const at = ORDER.indexOf(script.file);
    const names = [...script.reads, ...script.writes];
    const used = ORDER.filter((file) => file !== script.file && names.some((name) => owners.get(name) === file));
    const list = (files) => files.map((file) => path.basename(file, ".js")).join(", ");
    const before = list(used.filter((file) => ORDER.indexOf(file) < at));
    const after = list(used.filter((file) => ORDER.indexOf(file) > at));
    let expected = before ? `Uses: ${before}` : "";
    if (after) expected += `${before ? "; o" : "Uses, o"}nce the page runs: ${after}`;
    if (expected) expected += ".";
    const opening = fs.readFileSync(path.join(UI, script.file), "utf8").match(/^(?:\/\/.*\n)*/)[0]
      .replace(/^\/\/ ?/gm, "").replace(/\s+/g, " ");
    const found = opening.match(/\bUses\b.*?\.(?=\s|$)/)?.[0] ?? "";
    if (found !== expected) wrong.push(`${script.file}: "${found}", but the code reads "${expected}"`);
  }
  assert.deepEqual(wrong, []);
});
