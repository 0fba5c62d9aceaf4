// Fitting and tabs: the common zoom at the screens the page must fit, the overview's columns,
// the slides and reduced motion, the scroll grips and the diagnostic log.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { deviceState, sessionRow, openAmps, openAmp, realFrame, until } = require("./amp-fixture");

const zoomOf = (page) => page.evaluate(() => Number(document.querySelector("nav.tabs").style.zoom));

// What the fitting should choose from its own measurements.
const expectedZoom = (page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    const style = getComputedStyle(document.body);
    const w = root.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const h = root.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) - 1;
    const max = matchMedia("(pointer: coarse)").matches ? 1.6 : 1;
    return Math.max(0.4, Math.floor(Math.min(max, h / fitMetrics.height, w / fitMetrics.width) * 100 + 1e-9) / 100);
  });

test("the common zoom fits the tablet, window and small screens and never changes with the tab", async () => {
  const screens = [
    { viewport: { width: 1024, height: 768 }, touch: true },
    { viewport: { width: 768, height: 1024 }, touch: true },
    { viewport: { width: 1100, height: 946 }, touch: false },
    { viewport: { width: 800, height: 560 }, touch: false },
  ];
  for (const screen of screens) {
    const { page, close } = await openAmp(screen);
    const name = `${screen.viewport.width}x${screen.viewport.height}`;
    const zoom = await zoomOf(page);
    assert.equal(zoom, await expectedZoom(page), name);
    for (const tab of ["inputs", "routing", "presets", "channels"]) {
      await page.click(`.tab[data-tab="${tab}"]`);
      assert.equal(await zoomOf(page), zoom, `${name} ${tab}`);
      if (tab !== "presets") {
        assert.ok(await page.evaluate(() => document.documentElement.classList.contains("fits")), `${name} ${tab} fits`);
      }
    }
    // A detail view keeps the zoom and reaches the bottom of the screen.
    await page.click("#channels .channel:nth-child(2) .limiter-open");
    assert.equal(await zoomOf(page), zoom, `${name} detail view`);
    await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
    // What follows the glide (the fitting applied again, a size observer's remeasure) waits on
    // the page's clock; the size observer reports at the next real frame.
    await realFrame(page);
    await page.clock.runFor(300);
    const gap = await page.evaluate(() => innerHeight - el("channels").getBoundingClientRect().bottom);
    assert.ok(gap >= 0 && gap < 24, `${name}: the detail view ends ${gap} px above the bottom`);
    await close();
  }
});

test("a large mouse window keeps zoom 1, a touch screen grows to 1.6, a tiny one stops at 0.4", async () => {
  const cases = [
    [{ viewport: { width: 2600, height: 1800 }, touch: false }, 1],
    [{ viewport: { width: 2600, height: 1800 }, touch: true }, 1.6],
    [{ viewport: { width: 320, height: 240 }, touch: false }, 0.4],
  ];
  for (const [screen, zoom] of cases) {
    const { page, close } = await openAmp(screen);
    assert.equal(await zoomOf(page), zoom, JSON.stringify(screen));
    const fits = await page.evaluate(() => document.documentElement.classList.contains("fits"));
    assert.equal(fits, zoom !== 0.4, "a page that does not fit scrolls");
    await close();
  }
});

test("a content change while the cards' borders follow a new zoom is measured", async () => {
  const { page, close } = await openAmp({ viewport: { width: 1100, height: 946 }, touch: false });
  const before = await zoomOf(page);
  // A window drag changes the zoom; the cards' border transitions follow it in real time.
  await page.setViewportSize({ width: 1000, height: 760 });
  await page.waitForFunction((zoom) => Number(document.querySelector("nav.tabs").style.zoom) < zoom, before);
  const dragged = await zoomOf(page);
  // Meanwhile the Output view grows; the size observer reports it at the next real frame.
  await page.evaluate(() => {
    const grown = document.createElement("div");
    grown.style.setProperty("height", "300px");
    document.querySelector("#channels .channel").append(grown);
  });
  await realFrame(page);
  await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
  await page.clock.runFor(300);
  assert.ok((await zoomOf(page)) < dragged, "measured anew");
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("fits")), "the page fits");
  await close();
});

test("tabs slide in from the side of their button, never with reduced motion", async () => {
  const { page, close } = await openAmp({ touch: false });
  // Every slide a view starts is noted as it starts: a slide runs in real time and may be
  // over before a busy machine looks.
  await page.evaluate(() => {
    window.testSlides = [];
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, options) {
      if (this.matches("body > main")) window.testSlides.push([this.id, keyframes[0].transform]);
      return animate.call(this, keyframes, options);
    };
  });
  const slide = () => page.evaluate(() => window.testSlides.splice(0));
  await page.click('.tab[data-tab="inputs"]');
  assert.deepEqual(await slide(), [["inputs", "translateX(-120px)"]]);
  await page.click('.tab[data-tab="presets"]');
  assert.deepEqual(await slide(), [["presets", "translateX(120px)"]]);
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  // The active tab again: no slide, and an open detail view closes.
  await page.click('.tab[data-tab="channels"]');
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  await page.click("#channels .channel:nth-child(1) .band-open");
  await slide();
  await page.click('.tab[data-tab="channels"]');
  assert.deepEqual(await slide(), []);
  assert.equal(await page.$eval("#channels", (v) => v.classList.contains("eq-mode")), false);

  await page.emulateMedia({ reducedMotion: "reduce" });
  const zoom = await zoomOf(page);
  for (const tab of ["inputs", "routing", "presets", "channels"]) {
    await page.click(`.tab[data-tab="${tab}"]`);
    assert.deepEqual(await slide(), [], tab);
    assert.equal(await page.$eval(`#${tab}`, (v) => v.hidden), false);
  }
  assert.equal(await zoomOf(page), zoom);
  await close();
});

test("overview columns come from the window and one card's size alone", async () => {
  const rows = Array.from({ length: 6 }, (_, i) => sessionRow(deviceState(), `169.254.10.${11 + i}`, `Amp ${i + 1}`));
  const { page, close } = await openAmps(rows, { viewport: { width: 2600, height: 620 }, touch: false });
  await page.evaluate(() => showOverview(true));
  const columns = () => page.$eval("#overview", (o) => o.style.getPropertyValue("--overview-columns"));
  assert.equal(await columns(), "6", "a wide, low window takes all cards in one row");
  const fits = () => page.evaluate(() => document.documentElement.scrollHeight <= innerHeight + 1);
  assert.ok(await fits());

  const turned = [];
  for (const viewport of [{ width: 1024, height: 768 }, { width: 768, height: 1024 }, { width: 1024, height: 768 }]) {
    await page.setViewportSize(viewport);
    await until(page, (w) => document.documentElement.clientWidth === w, viewport.width, "the new size");
    await page.evaluate(() => fitView());
    turned.push([await columns(), await page.$eval("#overview", (o) => o.style.zoom)]);
    assert.ok(await fits(), JSON.stringify(viewport));
  }
  assert.notEqual(turned[0][0], turned[1][0], "turning the tablet changes the columns");
  assert.deepEqual(turned[2], turned[0], "and turning it back gives the same arrangement");
  await close();
});

test("a scroll grip scrolls its region like a touchpad and reacts at once after an end", async () => {
  const { page, close } = await openAmp({ viewport: { width: 1024, height: 768 }, touch: true });
  await page.click('.tab[data-tab="presets"]');
  await page.evaluate(() => {
    const tall = document.createElement("div");
    tall.className = "grip-test";
    tall.style.setProperty("height", "3000px");
    el("preset-content").replaceChildren(tall);
    el("preset-content").style.setProperty("max-height", "300px");
    el("preset-content").style.setProperty("overflow-y", "auto");
    document.dispatchEvent(new Event("scroll"));
  });
  const grip = page.locator(".scroll-grip.right");
  await until(page, () => !document.querySelector(".scroll-grip.right").hidden, null, "the right grip");
  assert.equal(await page.locator(".scroll-grip.left").isHidden(), true, "no detail view, no left grip");
  const box = await grip.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const top = () => page.$eval("#preset-content", (c) => c.scrollTop);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 20);
  const scale = await page.$eval("#preset-content", (c) => c.clientHeight / c.getBoundingClientRect().height);
  assert.ok(Math.abs((await top()) - 20 * scale * 4) < 2, "the content follows four times the finger");
  await page.mouse.move(x, y + 40);
  assert.equal(await top(), 0);
  await page.mouse.move(x, y + 30);
  assert.ok((await top()) > 0, "past the start, the way back moves at once");
  await page.mouse.up();
  await close();
});

test("the fitDebug log shows measurements and applications only when asked for", async () => {
  const plain = await openAmp();
  assert.equal(await plain.page.$(".fit-debug"), null);
  await plain.close();
  const { page, close } = await openAmp({ query: "fitDebug=1" });
  await page.evaluate(() => showOverview(true));
  const lines = (await page.$eval(".fit-debug", (box) => box.textContent)).split("\n");
  assert.ok(lines.length <= 14);
  assert.ok(lines.some((line) => /^\d+\.\d\d measure chrome /.test(line)), lines.join("\n"));
  assert.ok(lines.some((line) => /^\d+\.\d\d apply \d+×\d+ zoom /.test(line)));
  assert.ok(lines.some((line) => / overview window .* columns 1 zoom /.test(line)));

  // A detail view gliding open changes the page's size by the fitting's own setting:
  // that applies again, it does not measure every view anew.
  await page.evaluate(() => showOverview(false));
  await page.click("#channels .channel:nth-child(1) .limiter-open");
  await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
  await realFrame(page);
  await page.clock.runFor(300);
  const after = (await page.$eval(".fit-debug", (box) => box.textContent)).split("\n").slice(-3);
  assert.ok(after.every((line) => !line.includes("measure")), after.join("\n"));
  await close();
});

// The overview's heads as the screen shows them: cut at the right, or wholly in view.
const overviewHeads = (page) =>
  page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    return [...document.querySelectorAll("#overview .overview-head")].map((head) => {
      const box = head.closest(".overview-card").getBoundingClientRect();
      const own = head.getBoundingClientRect();
      return {
        name: head.querySelector(".overview-name").textContent,
        cut: box.right > width + 0.5,
        seen: own.top >= -0.5 && own.bottom <= innerHeight + 0.5,
      };
    });
  });

const manyAmps = (count) =>
  Array.from({ length: count }, (_, i) =>
    sessionRow(deviceState(), `169.254.${10 + Math.floor(i / 200)}.${11 + (i % 200)}`, `Amp ${String(i + 1).padStart(3, "0")}`),
  );

test("with many amplifiers the overview wraps at the smallest zoom and the wheel reaches every card", async () => {
  const cases = [
    { count: 16, viewport: { width: 800, height: 560 }, scrolls: true },
    { count: 40, viewport: { width: 1100, height: 946 }, scrolls: true },
    { count: 64, viewport: { width: 1100, height: 946 }, scrolls: true },
    { count: 16, viewport: { width: 1100, height: 946 }, scrolls: false },
    { count: 6, viewport: { width: 2600, height: 620 }, scrolls: false, columns: "6" },
  ];
  for (const { count, viewport, scrolls, columns } of cases) {
    const name = `${count} at ${viewport.width}×${viewport.height}`;
    const { page, close } = await openAmps(manyAmps(count), { viewport, touch: false });
    await page.evaluate(() => showOverview(true));
    if (columns) assert.equal(await page.$eval("#overview", (o) => o.style.getPropertyValue("--overview-columns")), columns, name);
    const cut = (await overviewHeads(page)).filter((head) => head.cut).map((head) => head.name);
    assert.deepEqual(cut, [], `${name}: cards cut at the right`);
    // Wheel down until the page stops, noting each head that was wholly in view.
    await page.mouse.move(viewport.width / 2, viewport.height / 2);
    const seen = new Set();
    for (let turn = 0; turn < 40; turn++) {
      for (const head of await overviewHeads(page)) if (head.seen) seen.add(head.name);
      const before = await page.evaluate(() => scrollY);
      if (await page.evaluate(() => scrollY + innerHeight >= document.documentElement.scrollHeight - 1)) break;
      await page.mouse.wheel(0, 240);
      await until(page, (y) => scrollY !== y, before, `${name}: the wheel to scroll from ${before}`);
    }
    const missed = (await overviewHeads(page)).map((head) => head.name).filter((head) => !seen.has(head));
    assert.deepEqual(missed, [], `${name}: heads the wheel never brought into view`);
    const fits = await page.evaluate(() => document.documentElement.classList.contains("fits"));
    assert.equal(!fits, scrolls, `${name}: the page ${fits ? "fits" : "scrolls"}`);
    await close();
  }
});

test("on a touch screen the right grip scrolls an overview that does not fit", async () => {
  const { page, close } = await openAmps(manyAmps(40), { viewport: { width: 1024, height: 768 }, touch: true });
  await page.evaluate(() => showOverview(true));
  await until(page, () => !document.querySelector(".scroll-grip.right").hidden, null, "the right grip beside the overview");
  const box = await page.locator(".scroll-grip.right").boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 30);
  assert.equal(await page.evaluate(() => scrollY), 120, "the page follows four times the finger");
  await page.mouse.move(x, 0);
  await page.mouse.up();
  const last = (await overviewHeads(page)).at(-1);
  assert.ok(last.seen, `${last.name} in view at the end`);
  await page.evaluate(() => showOverview(false));
  await until(page, () => document.querySelector(".scroll-grip.right").hidden, null, "the grip to hide");
  await close();
});
