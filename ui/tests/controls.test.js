// Value controls on bare test elements: position laws and the dead zone, the zero hold,
// wheel notches, drag, keys, double tap, throttled sending, device values held off while
// the user operates a control, and the value popup.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, pauseClock } = require("./support/harness");
const { drag, wheel } = require("./support/gestures");

// Puts `makeControl` and the synthetic `pointer` and `wheel` events into the page:
// `makeControl` makes a 48 × 48 box at (left, top) into a control whose sends and renders
// are recorded. Kinds: "knob" (absolute mouse drag over a -24…+6 dB law with a dead zone),
// "trim" (value space, 0.5 dB per pixel, 30 px zero hold) and "fader" (the trim fader's
// law, incremental drag, 7 px dead zone, ten times faster by finger).
async function openControls(options = {}) {
  const opened = await openPage(options);
  // Time stands still but for runFor, so timer tests see only the time they give.
  await pauseClock(opened.page, 1000);
  await opened.page.evaluate(() => {
    window.sent = [];
    // Each status shown, as [text, kind]: setStatus sets the line's class every time.
    window.statuses = [];
    const line = el("status");
    new MutationObserver(() => statuses.push([line.textContent, line.className.replace(/^status ?/, "")]))
      .observe(line, { attributeFilter: ["class"] });
    const volumeLaw = {
      toPosition: (db) => (db < 0 ? db / 24 : db / 6),
      fromPosition: (p) => (p < 0 ? p * 24 : p * 6),
      min: -24,
      max: 6,
      stepFor: () => 0.1,
      pixelsPerUnit: 120,
    };
    const kinds = {
      knob: { ...volumeLaw, detent: 0.06 },
      trim: {
        ...volumeLaw,
        detent: 0,
        speedGain: () => 0.5,
        wheelSpeedGain: () => 0.0125,
        wheelSensitivity: 0.25,
        zeroDetentPx: 30,
        touchDetentScale: 1,
      },
      fader: {
        toPosition: (db) => (faderShare(db) - FADER_ZERO_SHARE) * FADER_HEIGHT_PX,
        fromPosition: (p) => faderDb(p / FADER_HEIGHT_PX + FADER_ZERO_SHARE),
        min: TRIM_MIN_DB,
        max: TRIM_MAX_DB,
        stepFor: (db) => (db <= TRIM_LOW_DB ? TRIM_LOW_STEP_DB : TRIM_STEP_DB),
        pixelsPerUnit: 1,
        detent: FADER_DETENT_PX,
        dragScale: () => 1,
        wheelScale: () => 1,
        wheelSensitivity: FADER_WHEEL_SENSITIVITY,
        touchGain: FADER_TOUCH_GAIN,
        popupAbove: true,
      },
    };
    window.makeControl = (kind, extra = {}) => {
      const element = document.createElement("div");
      element.className = "test-control";
      element.style.setProperty("position", "fixed");
      element.style.setProperty("left", `${extra.left ?? 400}px`);
      element.style.setProperty("top", `${extra.top ?? 300}px`);
      element.style.setProperty("width", "48px");
      element.style.setProperty("height", "48px");
      document.body.append(element);
      const renders = [];
      const control = createControl({
        element,
        send: (value) => {
          window.sent.push(value);
          return extra.fail ? Promise.reject(extra.fail) : Promise.resolve(null);
        },
        render: (value, usable) => renders.push([value, usable]),
        popup: (value) => `${value.toFixed(1)} dB`,
        ...kinds[kind],
        ...extra,
      });
      control.renders = renders;
      return control;
    };
    connected = true;
  });
  await opened.page.evaluate(pointerScript);
  return opened;
}

// Synthetic pointer events on the test control: a finger, or a mouse where real mouse
// events would need the control under the cursor.
function pointerScript() {
  window.pointer = (control, type, x, y, pointerType = "touch", screen = null) =>
    control.element.dispatchEvent(
      new PointerEvent(type, {
        pointerId: pointerType === "mouse" ? 1 : 7,
        pointerType,
        clientX: x,
        clientY: y,
        screenX: screen ? screen[0] : x,
        screenY: screen ? screen[1] : y,
        button: 0,
        bubbles: true,
        cancelable: true,
      }),
    );
  window.wheel = (control, deltaY, deltaMode = 0) =>
    control.element.dispatchEvent(new WheelEvent("wheel", { deltaY, deltaMode, bubbles: true, cancelable: true }));
}

test("a knob's law with its dead zone and limits maps a mouse drag to values", async () => {
  const { page, close } = await openControls();
  const cases = [
    { name: "inside the dead zone stays at 0", from: 0, pixels: 7, db: 0 },
    { name: "leaving the dead zone upwards", from: 0, pixels: 12, db: 0.2 },
    { name: "leaving the dead zone downwards", from: 0, pixels: -24, db: -3.4 },
    { name: "from below into the dead zone", from: -12, pixels: 60, db: 0 },
    { name: "through the dead zone", from: -12, pixels: 84, db: 0.5 },
    { name: "beyond the top clamps", from: 0, pixels: 300, db: 6 },
    { name: "beyond the bottom clamps", from: 3, pixels: -300, db: -24 },
  ];
  for (const { name, from, pixels, db } of cases) {
    const result = await page.evaluate(
      async (from) => {
        const control = makeControl("knob", { top: 450 });
        control.fromDevice(from);
        const box = control.element.getBoundingClientRect();
        const x = box.left + 24;
        const y = box.top + 24;
        return { x, y, index: controls.indexOf(control) };
      },
      from,
    );
    await drag(page, result, { dy: -pixels, steps: 4 });
    const shown = await page.evaluate((index) => {
      const control = controls[index];
      const text = document.querySelector(".pot-popup").textContent;
      control.element.remove();
      return { db: control.db, text };
    }, result.index);
    assert.equal(shown.db, db, name);
    assert.equal(shown.text, `${db.toFixed(1)} dB`, `${name}: the popup shows the clamped value`);
  }
  await close();
});

test("a drag's speed is the page's clock's: slow moves fine, quick moves coarse", async () => {
  const { page, close } = await openControls();
  // The output trim's law: 0.0125 dB per pixel below 200 px/s, 0.375 from 2000 px/s; eight
  // steps of 10 px upwards from -24 dB. The quick drag's smoothed speed rises from 0 at its
  // first step towards 2000 px/s.
  const cases = [
    { name: "100 px/s", stepMs: 100, db: -23 },
    { name: "2000 px/s", stepMs: 5, db: -6.9 },
  ];
  for (const { name, stepMs, db } of cases) {
    const at = await page.evaluate(() => {
      const control = makeControl("trim", { speedGain: trimOutGain, zeroDetentPx: 0, top: 450 });
      control.fromDevice(-24);
      window.dragged = control;
      const box = control.element.getBoundingClientRect();
      return { x: box.left + 24, y: box.top + 24 };
    });
    await drag(page, at, { dy: -80, steps: 8, stepMs });
    const shown = await page.evaluate(() => {
      dragged.element.remove();
      return dragged.db;
    });
    assert.equal(shown, db, `the speed of a drag at ${name} on the page's clock`);
    await page.clock.runFor(1000);
  }
  await close();
});

test("a value-space drag stops at 0 dB for the zero hold and leaves it at once downwards", async () => {
  const { page, close } = await openControls();
  const values = await page.evaluate(() => {
    const control = makeControl("trim");
    control.fromDevice(-10);
    const seen = [];
    pointer(control, "pointerdown", 100, 500, "mouse");
    for (let y = 490; y >= 440; y -= 10) {
      pointer(control, "pointermove", 100, y, "mouse");
      seen.push(control.db);
    }
    pointer(control, "pointerup", 100, 440, "mouse");
    // Again from -10 dB: into the hold, then 4 px down.
    control.reset();
    control.fromDevice(-10);
    pointer(control, "pointerdown", 100, 500, "mouse");
    pointer(control, "pointermove", 100, 480, "mouse");
    pointer(control, "pointermove", 100, 470, "mouse");
    pointer(control, "pointermove", 100, 474, "mouse");
    seen.push(control.db);
    pointer(control, "pointerup", 100, 474, "mouse");
    return seen;
  });
  // 10 px steps of 5 dB: -5, then 0 opens the 30 px hold, which the next three steps use
  // up; +6 dB is the limit.
  assert.deepEqual(values, [-5, 0, 0, 0, 5, 6, -2]);
  await close();
});

test("wheel notches move at least one step, and the zero hold takes one notch", async () => {
  const { page, close } = await openControls();
  const step = async (expression) => {
    const value = await page.evaluate(expression);
    await page.clock.runFor(100);
    return value;
  };
  await page.evaluate(() => {
    window.trim = makeControl("trim");
    window.fader = makeControl("fader");
    trim.fromDevice(-3);
    fader.fromDevice(-3);
  });
  // A negative DOM delta is the wheel turned away from the user: it raises the value.
  const prevented = await step(() => !wheel(trim, -1));
  assert.equal(prevented, true, "the page does not scroll");
  assert.equal(await step(() => trim.db), -2.9, "a 1 px notch raises one step");
  await step(() => wheel(trim, 2));
  assert.equal(await step(() => trim.db), -3);
  await step(() => wheel(fader, -1));
  assert.equal(await step(() => fader.db), -2.9, "the fader's notch moves one step too");
  // One line of a line-mode wheel is 16 px: 6.4 px of cap travel, 0.66 dB in the linear part.
  await step(() => wheel(fader, -1, 1));
  assert.equal(await step(() => fader.db), -2.2);

  await page.clock.runFor(400);
  await step(() => trim.fromDevice(0));
  await step(() => wheel(trim, -1));
  assert.equal(await step(() => trim.db), 0, "the first notch at 0 dB holds");
  await step(() => wheel(trim, -1));
  assert.equal(await step(() => trim.db), 0.1, "the second moves");
  await close();
});

test("the real wheel turned away from the user raises every kind of control, towards lowers", async () => {
  const { page, close } = await openControls();
  for (const kind of ["knob", "trim", "fader"]) {
    for (const [direction, deltaY] of [["up", -10], ["down", 10]]) {
      const at = await page.evaluate((name) => {
        const control = makeControl(name, { top: 200 });
        control.fromDevice(-3);
        window.wheeled = control;
        const box = control.element.getBoundingClientRect();
        return { x: box.left + 24, y: box.top + 24 };
      }, kind);
      await wheel(page, at, deltaY);
      const db = await page.evaluate(() => wheeled.db);
      const name = `${kind}, wheel ${direction}: ${db} dB`;
      assert.ok(direction === "up" ? db > -3 : db < -3, name);
      assert.equal(await page.evaluate(() => window.scrollY), 0, `${name}: the page did not scroll`);
      await page.evaluate(() => {
        wheeled.element.remove();
        wheeled.reset();
      });
      await page.clock.runFor(400);
    }
  }
  await close();
});

test("a finger drags the fader incrementally, slower the farther it moves sideways", async () => {
  const { page, close } = await openControls({ touch: true });
  const values = await page.evaluate(() => {
    const control = makeControl("fader");
    control.fromDevice(-3);
    const seen = [];
    pointer(control, "pointerdown", 100, 500);
    // A finger moves the cap ten times as far as its own travel.
    pointer(control, "pointermove", 100, 499);
    seen.push(control.db);
    // 40 px sideways halves the speed.
    pointer(control, "pointermove", 140, 498);
    seen.push(control.db);
    pointer(control, "pointerup", 140, 498);
    seen.push(control.dragging);
    return seen;
  });
  // The fader's linear part: 24 dB over 0.75 × 310 px, so 10 px is 1.03 dB, 5 px 0.52 dB.
  assert.deepEqual(values, [-2, -1.5, false]);
  await close();
});

test("arrow keys step a known value; nothing reacts without a value or a connection", async () => {
  const { page, close } = await openControls();
  await page.evaluate(() => {
    window.knob = makeControl("knob");
    window.fine = makeControl("knob", { keyStep: (db) => (db < 0 ? 0.1 : 1), top: 100 });
  });
  await page.focus(".test-control");
  await page.keyboard.press("ArrowUp");
  await page.evaluate(() => knob.fromDevice(-3));
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("PageUp");
  assert.equal(await page.evaluate(() => knob.db), -2.5, "0.5 dB per press");
  await page.evaluate(() => fine.fromDevice(-0.1));
  await page.locator(".test-control").nth(1).focus();
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.evaluate(() => fine.db), 1, "a key step that follows the value");

  await page.clock.runFor(500);
  const untouched = await page.evaluate(() => {
    const before = sent.length;
    const unknown = makeControl("trim");
    unknown.change(3);
    unknown.element.dispatchEvent(new WheelEvent("wheel", { deltaY: 40, cancelable: true }));
    connected = false;
    knob.change(0);
    knob.element.dispatchEvent(new WheelEvent("wheel", { deltaY: 40, cancelable: true }));
    knob.element.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", cancelable: true }));
    knob.render();
    return { unknown: unknown.db, knob: knob.db, sends: sent.length - before, usable: knob.renders.at(-1)[1] };
  });
  assert.deepEqual(untouched, { unknown: null, knob: -2.5, sends: 0, usable: false });
  await close();
});

test("twenty changes within 100 ms send the first at once and the last when the timer fires", async () => {
  const { page, close } = await openControls();
  await page.evaluate(() => {
    window.knob = makeControl("knob");
    knob.fromDevice(0);
    for (let i = 1; i <= 20; i++) knob.change(-i / 10);
  });
  assert.deepEqual(await page.evaluate(() => sent), [-0.1]);
  await page.clock.runFor(99);
  assert.deepEqual(await page.evaluate(() => sent), [-0.1]);
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => sent), [-0.1, -2]);
  await page.clock.runFor(300);
  assert.deepEqual(await page.evaluate(() => [sent, knob.timer]), [[-0.1, -2], null]);
  // Rounded to the step and clamped before sending; an unchanged value sends nothing.
  await page.evaluate(() => {
    knob.change(-2.04);
    knob.change(40);
  });
  await page.clock.runFor(100);
  assert.deepEqual(await page.evaluate(() => sent.slice(2)), [6]);
  await close();
});

test("a failed send shows its text and keeps the shown value", async () => {
  const { page, close } = await openControls();
  const seen = await page.evaluate(async () => {
    const control = makeControl("knob", { fail: "Volume außerhalb des erlaubten Bereichs" });
    control.fromDevice(0);
    control.change(1);
    for (let turn = 0; turn < 5; turn++) await null;
    return { db: control.db, statuses };
  });
  assert.deepEqual(seen, { db: 1, statuses: [["Volume außerhalb des erlaubten Bereichs", "error"]] });
  await close();
});

test("device values wait while the user drags or a value waits to be sent", async () => {
  const { page, close } = await openControls();
  const steps = await page.evaluate(() => {
    const control = makeControl("trim");
    const seen = [];
    control.fromDevice(-6);
    pointer(control, "pointerdown", 100, 500, "mouse");
    control.fromDevice(-12);
    seen.push(control.db);
    pointer(control, "pointermove", 100, 498, "mouse");
    pointer(control, "pointerup", 100, 498, "mouse");
    // -5 went out at once; -4.5 waits for the timer.
    control.change(-4.5);
    control.fromDevice(-12);
    seen.push(control.db, control.toSend);
    window.waiting = control;
    return seen;
  });
  assert.deepEqual(steps, [-6, -4.5, -4.5]);
  await page.clock.runFor(100);
  const after = await page.evaluate(() => {
    waiting.fromDevice(-12);
    return [waiting.db, sent];
  });
  assert.deepEqual(after, [-12, [-5, -4.5]]);
  await close();
});

test("a double tap resets to 0 only when quick, short and still; noReset ignores it", async () => {
  const { page, close } = await openControls({ touch: true });
  const cases = [
    { name: "two quick taps", moved: 0, hold: 50, pause: 100, reset: true },
    { name: "a finger that moved 8 screen pixels", moved: 8, hold: 50, pause: 100, reset: false },
    { name: "a touch of 250 ms", moved: 0, hold: 250, pause: 50, reset: false },
    { name: "taps 350 ms apart", moved: 0, hold: 50, pause: 300, reset: false },
    { name: "a control without reset", moved: 0, hold: 50, pause: 100, reset: false, noReset: true },
  ];
  for (const { name, moved, hold, pause, reset, noReset } of cases) {
    await page.evaluate((noReset) => {
      window.tapped = makeControl("knob", { noReset });
      tapped.fromDevice(-6);
    }, Boolean(noReset));
    for (let tap = 0; tap < 2; tap++) {
      await page.evaluate(() => pointer(tapped, "pointerdown", 100, 300));
      // Page pixels barely move while the screen position moves by `moved`.
      await page.evaluate((moved) => pointer(tapped, "pointermove", 100, 300, "touch", [100 + moved, 300]), moved);
      await page.clock.runFor(hold);
      await page.evaluate(() => pointer(tapped, "pointerup", 100, 300));
      if (tap === 0) await page.clock.runFor(pause);
    }
    const db = await page.evaluate(() => {
      tapped.element.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      const value = tapped.db;
      tapped.element.remove();
      return value;
    });
    assert.equal(db, reset ? 0 : -6, name);
  }
  // A mouse double-click resets, unless the control has noReset.
  const clicked = await page.evaluate(() => {
    const plain = makeControl("knob");
    const fixed = makeControl("knob", { noReset: true });
    for (const control of [plain, fixed]) {
      control.fromDevice(-6);
      pointer(control, "pointerdown", 100, 300, "mouse");
      pointer(control, "pointerup", 100, 300, "mouse");
      control.element.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    }
    return [plain.db, fixed.db];
  });
  assert.deepEqual(clicked, [0, -6]);
  await close();
});

test("the value popup stands beside the control, flips at the left edge, and hides", async () => {
  const { page, close } = await openControls();
  const placed = await page.evaluate(() => {
    const box = (element) => element.getBoundingClientRect();
    const middle = makeControl("knob", { left: 400, top: 300 });
    const edge = makeControl("knob", { left: 10, top: 300 });
    const fader = makeControl("fader", { left: 600, top: 300 });
    for (const control of [middle, edge, fader]) control.fromDevice(-3);
    const popup = () => document.querySelector(".pot-popup");
    const seen = {};
    pointer(middle, "pointerdown", 424, 324, "mouse");
    seen.left = { popup: box(popup()), control: box(middle.element), right: popup().classList.contains("right") };
    pointer(middle, "pointerup", 424, 324, "mouse");
    edge.change(-2);
    seen.edge = { popup: box(popup()), control: box(edge.element), right: popup().classList.contains("right") };
    fader.change(-2);
    seen.above = { popup: box(popup()), control: box(fader.element), above: popup().classList.contains("above") };
    seen.hidden = popup().hidden;
    seen.aria = popup().getAttribute("aria-hidden");
    return seen;
  });
  const { left, edge, above } = placed;
  assert.equal(left.right, false);
  const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 0.01, `${what}: ${actual}`);
  near(left.popup.right, left.control.left - 8, "8 px left of the control");
  near(left.popup.top + left.popup.height / 2, left.control.top + 24, "centred on it");
  assert.equal(edge.right, true, "near the left edge the popup goes right");
  near(edge.popup.left, edge.control.right + 8, "8 px right of the control");
  assert.equal(above.above, true);
  near(above.popup.bottom, above.control.top - 8, "8 px above the control");
  near(above.popup.left + above.popup.width / 2, above.control.left + 24, "centred above it");
  assert.deepEqual([placed.hidden, placed.aria], [false, "true"]);
  await page.clock.runFor(799);
  assert.equal(await page.evaluate(() => document.querySelector(".pot-popup").hidden), false);
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => document.querySelector(".pot-popup").hidden), true);
  await close();
});

test("a knob scale places ticks and numbers around the knob", async () => {
  const { page, close } = await openControls();
  const scale = await page.evaluate(() => {
    const dial = document.createElement("div");
    document.body.append(dial);
    buildPotScale(dial, (db) => (db < 0 ? db / 24 : db / 6), [-12], [-24, 0, 6], 0);
    buildPotScale(dial, (ms) => (ms / 20) * 2 - 1, [], [0, 20], null, (ms) => `${ms}ms`);
    return [...dial.children].map((node) => ({
      cls: node.className,
      text: node.textContent,
      left: node.style.left,
      top: node.style.top,
      transform: node.style.transform,
    }));
  });
  const ticks = scale.filter((node) => node.cls.startsWith("pot-tick"));
  const labels = scale.filter((node) => node.cls.startsWith("pot-label"));
  assert.deepEqual(
    ticks.map((tick) => tick.cls),
    ["pot-tick", "pot-tick major", "pot-tick major zero", "pot-tick major", "pot-tick major", "pot-tick major"],
  );
  assert.deepEqual(
    labels.map((label) => [label.cls, label.text]),
    [["pot-label", "-24"], ["pot-label zero", "0"], ["pot-label", "+6"], ["pot-label", "0ms"], ["pot-label", "20ms"]],
  );
  // 0 dB stands at the top: 46 px above the knob centre (62, 58).
  assert.deepEqual([labels[1].left, labels[1].top], ["62px", "12px"]);
  assert.match(ticks[2].transform, /^translate\(0px, -27px\) rotate\(180deg\)$/);
  // -24 dB turns 135° to the left.
  assert.match(ticks[1].transform, /rotate\(45deg\)$/);
  await close();
});
