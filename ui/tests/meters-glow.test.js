// The overview's cards and the amp bar draw their bars and peak marks from sprites, the strips and routing
// banks their bars, peak marks and plots: at fixed levels each looks as its elements do with
// their blurred shadows, within a few levels of each pixel. The elements are shown for the
// comparison, and the canvases hidden, by a sheet.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { AMP_IP, deviceState, sessionRow, heartbeat, openAmps, openAmp, realFrame } = require("./amp-fixture");

// The meters drawn as elements.
const ELEMENTS = `
.bar, .peak, .amp-bar { visibility: visible !important; }
.meter-sprites { display: none !important; }
`;

// A folder to keep each view's two screenshots in, to look at them.
const SHOTS = process.env.QOR_GLOW_SHOTS;

// Any pixel may differ by this much in a channel (of 255), and this share of the pixels by
// more than SMALL.
const LIMIT = 24;
const SMALL = 6;
const SHARE = 0.005;

const CAL = 10 ** (8.06 / 20);
const reported = (dbu) => (0.7746 * 10 ** (dbu / 20)) / CAL;
const IPS = ["169.254.10.11", "169.254.10.12", "169.254.10.13", "169.254.10.14"];

// Two PNG screenshots decoded on a blank page of the same browser, compared pixel by pixel.
async function compare(page, before, after) {
  const blank = await page.context().newPage();
  try {
    return await blank.evaluate(
      async ([a, b, small]) => {
        const pixels = async (text) => {
          const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
          const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          canvas.getContext("2d").drawImage(bitmap, 0, 0);
          return canvas.getContext("2d").getImageData(0, 0, bitmap.width, bitmap.height);
        };
        const [x, y] = [await pixels(a), await pixels(b)];
        if (x.width !== y.width || x.height !== y.height) return { size: [x.width, x.height, y.width, y.height] };
        let max = 0;
        let over = 0;
        let at = null;
        for (let i = 0; i < x.data.length; i += 4) {
          let worst = 0;
          for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(x.data[i + c] - y.data[i + c]));
          if (worst > small) over++;
          if (worst > max) [max, at] = [worst, [(i / 4) % x.width, Math.floor(i / 4 / x.width)]];
        }
        return { max, at, share: over / (x.width * y.height) };
      },
      [before.toString("base64"), after.toString("base64"), SMALL],
    );
  } finally {
    await blank.close();
  }
}

async function shoot(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  return page.screenshot({ clip: { x: Math.max(0, box.x - 8), y: Math.max(0, box.y - 8), width: box.width + 16, height: box.height + 16 } });
}

// Shows the elements behind the canvases through `sheet`'s text, or hides them again (null).
async function elements(page, sheet) {
  await page.evaluate((text) => {
    if (text === null) {
      document.adoptedStyleSheets = [];
      return;
    }
    const shown = new CSSStyleSheet();
    shown.replaceSync(text);
    document.adoptedStyleSheets = [shown];
  }, sheet);
  await realFrame(page);
}

// Both screenshots of a place, the canvases and the elements that `sheet` shows, kept when
// asked, and their difference within the limits.
async function compareLooks(t, page, selector, name, { sheet = ELEMENTS, limit = LIMIT } = {}) {
  const drawn = await shoot(page, selector);
  await elements(page, sheet);
  const shown = await shoot(page, selector);
  await elements(page, null);
  if (SHOTS) {
    fs.mkdirSync(SHOTS, { recursive: true });
    fs.writeFileSync(path.join(SHOTS, `${name}-elements.png`), shown);
    fs.writeFileSync(path.join(SHOTS, `${name}.png`), drawn);
  }
  const found = await compare(page, shown, drawn);
  t.diagnostic(`${name}: largest difference of a channel ${found.max}, share of pixels over ${SMALL}: ${(100 * found.share).toFixed(2)} %`);
  assert.ok(found.max <= limit && found.share <= SHARE,
            `${name}: the canvases differ from the elements: limit ${limit}, share over ${SMALL}: ${SHARE}; found ${JSON.stringify(found)}`);
}

test("the overview's and the amp bar's sprites look as their elements with their blurred shadows", async (t) => {
  const rows = IPS.map((ip, i) => sessionRow(deviceState(), ip, `Amp ${i + 1}`));
  const { page, emit, close } = await openAmps(rows, { mode: "window" });
  const beat = heartbeat({
    input_levels: [reported(-20), reported(0), reported(8), 0],
    output_voltage: [3, 20, 60, 0],
    limiters: [0, -3, 0, 0],
    temperatures: [45, 65, 72, 40, 45],
  });
  const settle = async () => {
    // Past the view's slide; the meters draw on the page's frames.
    for (let i = 0; i < 10; i++) {
      for (const ip of IPS) await emit("amp:heartbeat", { device_ip: ip, data: beat });
      await page.clock.runFor(100);
      await realFrame(page);
    }
  };
  await settle();
  assert.ok(await page.locator("#amps .amp.sprites canvas.meter-sprites").count() > 0, "the amp bar draws from sprites");
  await compareLooks(t, page, "#amps .amp-scroll", "amp bar");

  await page.evaluate(() => showOverview(true));
  await settle();
  assert.ok(await page.locator("#overview .overview-card.sprites canvas.meter-sprites").count() > 0, "the cards draw from sprites");
  await compareLooks(t, page, "#overview", "overview");

  await close();
});

// The strips' and routing banks' elements shown, their canvases hidden.
const STRIP_ELEMENTS = `
.meters.sprites .bar, .bank.sprites .bar, .meters.sprites .peak:not([hidden]), .bank.sprites .peak:not([hidden]) { display: block !important; }
.plot-sprites-on .history-line, .plot-sprites-on .history-area { display: inline !important; }
.plot-sprites-on .history figcaption { visibility: visible !important; }
.strip-sprites { display: none !important; }
`;

// Heartbeats of one amplifier at fixed levels, a falling burst for the plots, then a few
// frames past the peak marks' hold.
async function stripLevels(page, emit) {
  for (let i = 0; i < 12; i++) {
    const at = i / 11;
    await emit("amp:heartbeat", {
      device_ip: AMP_IP,
      data: heartbeat({
        input_levels: [reported(-20 + 20 * at), reported(0), reported(8), 0],
        output_voltage: [3 + 20 * at, 20, 60, 0],
        limiters: [0, -3 * at, -6, 0],
      }),
    });
    await page.clock.runFor(100);
    await realFrame(page);
  }
  for (let i = 0; i < 4; i++) {
    await page.clock.runFor(50);
    await realFrame(page);
  }
}

test("a strip's canvases look as its bars, peak marks, plots and captions", async (t) => {
  const { page, emit, close } = await openAmp({ mode: "window" });
  // The routing banks' tracks end between pixels, where the engine blends the elements' last
  // row and a canvas does not: a larger difference there, in one row.
  // Last, the EQ view of Output A: its strip keeps the Out meter and hides its plots.
  for (const [tab, selector, name, limit] of [
    ["channels", "#channels .channel:nth-child(2)", "output-strip", LIMIT],
    ["inputs", "#inputs .channel:nth-child(1)", "input-strip", LIMIT],
    ["routing", "#routing .routing-layout", "routing", 2 * LIMIT],
    ["eq", "#channels .channel:nth-child(1)", "detail-view-strip", LIMIT],
  ]) {
    if (tab === "eq") {
      await page.evaluate(() => showTab("channels"));
      await page.click("#channels .channel:nth-child(1) .band-open");
      await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
      await realFrame(page);
    } else {
      await page.evaluate((tab) => showTab(tab), tab);
    }
    await stripLevels(page, emit);
    assert.ok(await page.locator(`${selector} canvas.strip-sprites`).count() > 0, `${name} draws into canvases`);
    await compareLooks(t, page, selector, name, { sheet: STRIP_ELEMENTS, limit });
    if (tab === "routing") {
      // Laid out a fraction of a pixel further, as a view that slid into place: its parts snap to
      // other pixels.
      await page.evaluate(() => document.querySelector("#routing .routing-layout").style.setProperty("margin-left", "0.4px"));
      await stripLevels(page, emit);
      await compareLooks(t, page, selector, "routing-moved", { sheet: STRIP_ELEMENTS, limit });
      await page.evaluate(() => document.querySelector("#routing .routing-layout").style.removeProperty("margin-left"));
    }
  }
  await close();
});
