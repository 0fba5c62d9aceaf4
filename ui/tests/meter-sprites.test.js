// The canvases that draw the overview's and the amp bar's meters: the elements behind them
// rest (heights and peak texts a few times a second, classes at once), a new pixel ratio draws
// them anew while every meter rests, and a bar background they cannot follow is drawn plain.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { deviceState, sessionRow, heartbeat, openAmps, realFrame } = require("./amp-fixture");

const CAL = 10 ** (8.06 / 20);
const reported = (dbu) => (0.7746 * 10 ** (dbu / 20)) / CAL;
const IPS = ["169.254.10.11", "169.254.10.12", "169.254.10.13"];
const FRAME_MS = 16;

async function openOverview(options = {}) {
  const rows = IPS.map((ip, i) => sessionRow(deviceState(), ip, `Amp ${i + 1}`));
  const opened = await openAmps(rows, options);
  await opened.page.evaluate(() => showOverview(true));
  const beat = (fields) => Promise.all(IPS.map((ip) => opened.emit("amp:heartbeat", { device_ip: ip, data: heartbeat(fields) })));
  return { ...opened, beat };
}

// Frames of page time, each after a real frame so that size observers report.
async function frames(page, ms, step = FRAME_MS) {
  for (let t = 0; t < ms; t += step) {
    await page.clock.runFor(step);
    await realFrame(page);
  }
}

test("the elements behind the canvases rest: heights and peak texts at most every 250 ms, spread over frames; classes at once", async () => {
  const { page, beat, close } = await openOverview();
  await frames(page, 500);
  // Every write to a bar's height or a peak text, by entry (card or amp button) and page time.
  await page.evaluate(() => {
    window.restWrites = [];
    const entryOf = (node) => node.closest(".overview-card, .amp");
    const entries = [...document.querySelectorAll(".overview-card, #amps .amp-scroll > .amp")];
    new MutationObserver((records) => {
      for (const record of records) {
        const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
        if (!node.matches(".bar, .peak, .overview-peak, .amp-bar")) continue;
        const entry = entries.indexOf(entryOf(node));
        window.restWrites.push({ entry, time: performance.now() });
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["style"], childList: true, characterData: true });
  });
  // Music: new levels with every heartbeat, every 50 ms, for 2 s.
  for (let i = 0; i < 40; i++) {
    const dbu = -30 + ((i * 7) % 36);
    await beat({ input_levels: [reported(dbu), reported(dbu - 6), 0, 0], output_voltage: [5 + (i % 9) * 4, 2, 0, 0] });
    await frames(page, 48);
  }
  const writes = await page.evaluate(() => window.restWrites.filter((w) => w.entry >= 0));
  const byEntry = new Map();
  for (const { entry, time } of writes) {
    if (!byEntry.has(entry)) byEntry.set(entry, new Set());
    byEntry.get(entry).add(time);
  }
  assert.equal(byEntry.size, 2 * IPS.length, "every card and amp button writes its elements");
  for (const [entry, times] of byEntry) {
    const sorted = [...times].sort((a, b) => a - b);
    const gaps = sorted.slice(1).map((t, i) => t - sorted[i]);
    assert.ok(Math.min(...gaps) >= 250 - FRAME_MS, `entry ${entry} writes its elements ${gaps.length + 1} times in 2 s, gaps ${gaps.map(Math.round).join(" ")} ms`);
  }
  const frameSets = [...byEntry.values()].map((times) => [...times].join(" "));
  assert.ok(new Set(frameSets).size > 1, `every entry writes in the same frames: ${frameSets[0]}`);

  // A limiter's reduction shows at once; the levels are true within 250 ms once they rest.
  await beat({ input_levels: [reported(6), 0, 0, 0], output_voltage: [40, 2, 0, 0], limiters: [-3, 0, 0, 0] });
  await frames(page, FRAME_MS);
  const limiting = await page.evaluate(() => [...overviewCards.values(), ...ampButtons.values()].map((entry) =>
    entry.outputBars[0].classList.contains("limiting")));
  assert.deepEqual(limiting, Array(2 * IPS.length).fill(true), "the limiting look at the next frame");
  // Input 2 falls from its last peak to silence.
  await frames(page, 7000, 250);
  const shown = await page.evaluate(() => [...overviewCards.values(), ...ampButtons.values()].map((entry) =>
    entry.inputMeters.concat(entry.outputMeters).every((meter) => !meter.unwritten())));
  assert.deepEqual(shown, Array(2 * IPS.length).fill(true), "the elements show the meters' levels at rest");
  await close();
});

// A pixel of a canvas over a bar, by the bar: its middle column, `from` (0 foot, 1 top) of its height.
function barPixel([selector, from]) {
  {
    const bar = document.querySelector(selector);
    const canvas = bar.closest(".overview-card").querySelector("canvas.meter-sprites");
    const box = canvas.getBoundingClientRect();
    const factor = canvas.width / box.width;
    const track = bar.parentElement.getBoundingClientRect();
    const x = Math.round(((track.left + track.right) / 2 - box.left) * factor);
    const y = Math.round((track.bottom - from * track.height - box.top) * factor);
    return [...canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)];
  }
}

const RED = [255, 0, 0];
const BLUE = [0, 0, 255];

test("a bar background the sprites cannot follow is drawn in its plain colour, with one console line", async () => {
  const { page, beat, close } = await openOverview();
  const warnings = [];
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  const cases = [
    { name: "a gradient without a direction", image: "linear-gradient(rgb(255, 0, 0), rgb(0, 0, 255))", foot: BLUE, top: RED },
    { name: "stops without positions", image: "linear-gradient(to top, rgb(0, 0, 255), rgb(0, 255, 0), rgb(255, 0, 0))", foot: BLUE, top: RED },
    { name: "a stop in pixels", image: "linear-gradient(to top, rgb(0, 0, 255) 10px, rgb(255, 0, 0))", foot: BLUE, top: BLUE, warns: true },
    { name: "across the bar", image: "linear-gradient(to right, rgb(255, 0, 0), rgb(0, 0, 255))", foot: RED, top: RED, warns: true },
  ];
  await page.evaluate((cases) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(cases.map((c, i) =>
      `.overview .bar.fill-case-${i} { background: ${c.image} left bottom / 100% var(--track-height) no-repeat; box-shadow: none; }`).join("\n"));
    document.adoptedStyleSheets = [sheet];
  }, cases);
  const selector = "#overview .overview-card:first-child .bank.in .track > .bar";
  for (const [i, c] of cases.entries()) {
    const before = warnings.length;
    await page.evaluate(([selector, i]) => {
      const bar = document.querySelector(selector);
      bar.className = bar.className.replace(/ fill-case-\d+/, "") + ` fill-case-${i}`;
    }, [selector, i]);
    // A full bar.
    await beat({ input_levels: [reported(12), 0, 0, 0] });
    await frames(page, 3 * FRAME_MS);
    const near = (pixel, colour) => pixel.every((v, k) => Math.abs(v - colour[k]) < 90);
    const foot = await page.evaluate(barPixel, [selector, 0.03]);
    const top = await page.evaluate(barPixel, [selector, 0.97]);
    assert.ok(near(foot, c.foot) && near(top, c.top), `${c.name}: foot ${foot}, top ${top}; expected ${c.foot} and ${c.top}`);
    const told = warnings.slice(before).filter((text) => text.includes(c.image.slice(0, 20)));
    assert.equal(told.length, c.warns ? 1 : 0, `${c.name}: console lines ${JSON.stringify(warnings.slice(before))}`);
  }
  await close();
});

// The engine tells a page of a new pixel ratio through its media queries on the resolution;
// an emulated ratio changes the ratio without telling, so the test tells the page's queries.
function keepMediaQueries() {
  const lists = [];
  const matchMedia = window.matchMedia.bind(window);
  window.matchMedia = (query) => {
    const list = matchMedia(query);
    lists.push(list);
    return list;
  };
  window.resolutionChanged = () => {
    for (const list of lists) {
      if (/resolution/.test(list.media) && !list.matches) {
        list.dispatchEvent(new MediaQueryListEvent("change", { media: list.media, matches: false }));
      }
    }
  };
}

test("a new pixel ratio draws the canvases anew while every meter rests", async () => {
  const { page, beat, close } = await openOverview({ init: (page) => page.addInitScript(keepMediaQueries) });
  await beat({ input_levels: [reported(0), 0, 0, 0], output_voltage: [20, 0, 0, 0] });
  // Past the peaks' hold and fall: nothing moves any more.
  await frames(page, 4000, 250);
  assert.ok(await page.evaluate(() => [...overviewCards.values(), ...ampButtons.values()].every((entry) =>
    entry.inputMeters.concat(entry.outputMeters).every((meter) => meter.resting()))), "the meters rest");
  const ratios = () => page.evaluate(() => [...document.querySelectorAll("canvas.meter-sprites")].map((canvas) =>
    Math.round((100 * canvas.width) / canvas.getBoundingClientRect().width) / 100));
  assert.deepEqual(await ratios(), Array(2 * IPS.length).fill(1), "at ratio 1");
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setDeviceMetricsOverride", { ...page.viewportSize(), deviceScaleFactor: 2, mobile: false });
  await page.evaluate(() => window.resolutionChanged());
  await frames(page, 3 * FRAME_MS);
  assert.deepEqual(await ratios(), Array(2 * IPS.length).fill(2), "the canvases keep the old ratio");
  await close();
});
