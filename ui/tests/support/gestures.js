// Mouse gestures on the page's clock: each step of a drag or each wheel event comes a set span
// of page time after the one before, and the page has taken it before the next one goes out,
// so a gesture has the same speed on any machine. The page's clock must be held (pauseClock).
//
//   const { drag, wheel, standing } = require("./support/gestures");
//   await drag(page, ".mix-pot", { dy: 300, steps: 5, stepMs: 16 });  // press, move, release
//   const held = await drag(page, thumb, { dy: 480, release: false });  // ... await held.up();
//   await wheel(page, { x, y }, -10);                                   // one wheel event
// A target is a selector, a locator or a point {x, y}; a selector or locator is pressed at
// its centre once nothing on the page glides any more (`standing`).
"use strict";

const { PATIENCE_MS } = require("../connection-fixture");
const STEP_MS = 16;
const TYPES = ["pointerdown", "pointermove", "pointerup", "wheel"];

const pause = () => new Promise((resolve) => setTimeout(resolve, 10));

// The pointer and wheel events that the page has dispatched so far, by type.
function dispatched(page) {
  return page.evaluate((types) => {
    if (!window.__gestureCounts) {
      const counts = Object.fromEntries(types.map((type) => [type, 0]));
      for (const type of types) {
        addEventListener(type, () => (counts[type] += 1), { capture: true, passive: true });
      }
      window.__gestureCounts = counts;
    }
    return { ...window.__gestureCounts };
  }, TYPES);
}

// Sends one input and waits until the page has dispatched an event of that type for it.
async function send(page, type, input) {
  const before = (await dispatched(page))[type];
  await input();
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const now = (await dispatched(page))[type];
    if (now > before) return;
    if (Date.now() > end) throw new Error(`the page took no ${type} within ${PATIENCE_MS} ms (${now} in all)`);
    await pause();
  }
}

// Waits until no animation or transition of a finite length runs: a tab slides in, the
// header folds, a panel swings; what is pressed then stands where its box says.
async function standing(page, what = "the page to stand still") {
  const running = () =>
    page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => `${a.animationName || a.transitionProperty || "script"} on ${a.effect?.target?.id || a.effect?.target?.className}`),
    );
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const seen = await running();
    if (!seen.length) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; still running: ${seen.join(", ")}`);
    await pause();
  }
}

async function centre(page, target) {
  if (typeof target.x === "number" && typeof target.y === "number") return target;
  const locator = typeof target === "string" ? page.locator(target) : target;
  await standing(page, `${target} to stand still`);
  const box = await locator.boundingBox();
  if (!box) throw new Error(`${target} has no box to press`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Presses the mouse at the target, moves it by (dx, dy) or to the point `to` in `steps` equal
// steps `stepMs` of page time apart, and releases it there unless `release` is false; gives
// the press point and `up`, which releases.
async function drag(page, target, { dx = 0, dy = 0, to = null, steps = 5, stepMs = STEP_MS, release = true } = {}) {
  const start = await centre(page, target);
  if (to) {
    dx = to.x - start.x;
    dy = to.y - start.y;
  }
  await page.mouse.move(start.x, start.y);
  await send(page, "pointerdown", () => page.mouse.down());
  for (let step = 1; step <= steps; step++) {
    await page.clock.runFor(stepMs);
    const x = start.x + (dx * step) / steps;
    const y = start.y + (dy * step) / steps;
    await send(page, "pointermove", () => page.mouse.move(x, y));
  }
  const up = () => send(page, "pointerup", () => page.mouse.up());
  if (release) await up();
  return { ...start, up };
}

// One wheel event over the target (a negative deltaY turns the wheel away from the user),
// taken by the page before this returns.
async function wheel(page, target, deltaY) {
  const at = await centre(page, target);
  await page.mouse.move(at.x, at.y);
  await send(page, "wheel", () => page.mouse.wheel(0, deltaY));
}

module.exports = { drag, wheel, standing, STEP_MS };
