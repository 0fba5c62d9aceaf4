// The meters' glow is drawn without a blur each frame: at fixed levels a strip, the routing
// matrix and the overview look as they did with the blurred shadows, within a few levels of
// each pixel. The old look is put back for the comparison by a sheet of the blurred rules,
// without containment.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { deviceState, sessionRow, heartbeat, openAmps, realFrame } = require("./amp-fixture");

// The blurred look the glow replaces, and the meters drawn as elements.
const BLURRED = `
.bar::before, .amp-bar::before, .temp-bar::before, .peak::before { display: none; }
.bar, .amp-bar, .temp-bar { box-shadow: 0 0 6px color-mix(in srgb, var(--accent) 35%, transparent); }
.bar.reduction, .amp-bar.limiting, .overview .bar.limiting, .temp-bar.warm {
  box-shadow: 0 0 6px color-mix(in srgb, var(--warn) 35%, transparent); }
.temp-bar.hot { box-shadow: 0 0 6px color-mix(in srgb, var(--error) 35%, transparent); }
.peak { box-shadow: 0 0 4px rgb(255 255 255 / 0.35); }
.bar, .peak { visibility: visible !important; }
.meter-sprites { display: none !important; }
.meters, .bank, .overview-card { contain: none !important; }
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

async function blurred(page, on) {
  await page.evaluate(([on, text]) => {
    if (!on) {
      document.adoptedStyleSheets = [];
      return;
    }
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    document.adoptedStyleSheets = [sheet];
  }, [on, BLURRED]);
  await realFrame(page);
}

test("the glow looks as the blurred shadows did on a strip, the routing matrix and the overview", async (t) => {
  const rows = IPS.map((ip, i) => sessionRow(deviceState(), ip, `Amp ${i + 1}`));
  const { page, emit, close } = await openAmps(rows, { mode: "window" });
  const beat = heartbeat({
    input_levels: [reported(-20), reported(0), reported(8), 0],
    output_voltage: [3, 20, 60, 0],
    limiters: [0, -3, 0, 0],
    temperatures: [45, 65, 72, 40, 45],
  });
  for (const ip of IPS) await emit("amp:heartbeat", { device_ip: ip, data: beat });
  const views = [
    ["output strips", () => page.evaluate(() => showTab("channels")), "#channels"],
    ["input strips", () => page.evaluate(() => showTab("inputs")), "#inputs .channel"],
    ["routing matrix", () => page.evaluate(() => showTab("routing")), "#routing"],
    ["overview", () => page.evaluate(() => showOverview(true)), "#overview"],
  ];
  const found = [];
  for (const [name, open, selector] of views) {
    await open();
    // Past the tab's slide; the meters draw on the page's frames.
    for (let i = 0; i < 10; i++) {
      await page.clock.runFor(100);
      await realFrame(page);
    }
    const after = await shoot(page, selector);
    await blurred(page, true);
    const before = await shoot(page, selector);
    await blurred(page, false);
    if (SHOTS) {
      fs.mkdirSync(SHOTS, { recursive: true });
      fs.writeFileSync(path.join(SHOTS, `${name.replace(/ /g, "-")}-blurred.png`), before);
      fs.writeFileSync(path.join(SHOTS, `${name.replace(/ /g, "-")}.png`), after);
    }
    found.push({ name, ...(await compare(page, before, after)) });
  }
  t.diagnostic(`largest difference of a channel, share of pixels over ${SMALL}: ` +
               found.map((result) => `${result.name} ${result.max}, ${(100 * result.share).toFixed(2)} %`).join("; "));
  const wrong = found.filter((result) => !(result.max <= LIMIT && result.share <= SHARE));
  assert.deepEqual(wrong, [], `limit ${LIMIT}, share over ${SMALL}: ${SHARE}; all: ${JSON.stringify(found)}`);
  await close();
});
