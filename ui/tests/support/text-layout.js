// Runs inside the page, in Chromium and in the program's window alike: opens a view and
// lists the texts that stick out of their frames or overlap another text. Loaded as a
// plain script; defines window.layoutCheck.
"use strict";

(() => {
  const TOLERANCE_PX = 1;
  // Room a select keeps for its arrow beside the chosen text.
  const SELECT_ARROW_PX = 16;
  const BODY_TRIM = 0.25;
  // Bar transitions restart with every reading; the glides are over well within this.
  const SETTLE_MS = 1500;

  // The parts the fitting zooms, each measured on its own.
  const parts = () =>
    [document.getElementById("amps"), document.querySelector("nav.tabs"), ...document.querySelectorAll("body > main")]
      .filter((part) => part && !part.hidden);

  // Styles and zooms asked during one check, which asks for each many times.
  let styles = new Map();
  let zooms = new Map();
  const styleOf = (node) => {
    if (!styles.has(node)) styles.set(node, getComputedStyle(node));
    return styles.get(node);
  };
  const zoomOf = (node) => {
    if (!node) return 1;
    if (!zooms.has(node)) zooms.set(node, (parseFloat(styleOf(node).zoom) || 1) * zoomOf(node.parentElement));
    return zooms.get(node);
  };

  // Whether the engine reports a zoomed box in the box's own pixels (WebKit) rather than in
  // the page's (Chromium): boxes are compared in the page's pixels. Asked once the page is
  // there, as this script may run before it.
  let ownPixels = null;
  const inOwnPixels = () => {
    if (ownPixels !== null) return ownPixels;
    const outer = document.createElement("div");
    outer.style.setProperty("zoom", "0.5");
    const probe = document.createElement("div");
    probe.style.setProperty("width", "100px");
    outer.append(probe);
    document.documentElement.append(outer);
    ownPixels = probe.getBoundingClientRect().width > 75;
    outer.remove();
    return ownPixels;
  };

  function pageBox(node, rect) {
    const k = inOwnPixels() ? zoomOf(node) : 1;
    return { left: rect.left * k, right: rect.right * k, top: rect.top * k, bottom: rect.bottom * k };
  }

  const shown = (node) =>
    node.getBoundingClientRect().width > 0 &&
    node.checkVisibility({ opacityProperty: true, visibilityProperty: true });

  function textBox(node) {
    const range = document.createRange();
    let box = null;
    for (const child of node.childNodes) {
      if (child.nodeType !== Node.TEXT_NODE || !child.textContent.trim()) continue;
      range.selectNodeContents(child);
      const found = range.getBoundingClientRect();
      if (found.width === 0) continue;
      const rect = pageBox(node, found);
      box = box
        ? {
            left: Math.min(box.left, rect.left),
            right: Math.max(box.right, rect.right),
            top: Math.min(box.top, rect.top),
            bottom: Math.max(box.bottom, rect.bottom),
          }
        : { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom };
    }
    return box;
  }

  // The box a text is seen inside: the nearest one that draws a background or a border, or
  // that clips.
  function frameOf(node, part) {
    for (let at = node; at && at !== part.parentElement; at = at.parentElement) {
      const style = styleOf(at);
      const drawn =
        !/^(transparent|rgba\(.*,\s*0\))$/.test(style.backgroundColor) ||
        parseFloat(style.borderLeftWidth) > 0 ||
        parseFloat(style.borderRightWidth) > 0;
      if (drawn || style.overflowX !== "visible") return { node: at, style };
    }
    return null;
  }

  function inner(frame) {
    const rect = pageBox(frame.node, frame.node.getBoundingClientRect());
    const zoom = zoomOf(frame.node);
    const px = (name) => (parseFloat(frame.style[name]) || 0) * zoom;
    return {
      left: rect.left + px("borderLeftWidth"),
      right: rect.right - px("borderRightWidth"),
    };
  }

  const label = (node) => {
    const own = [...node.childNodes]
      .filter((child) => child.nodeType === Node.TEXT_NODE)
      .map((child) => child.textContent.trim())
      .join(" ");
    return `"${own || node.value || ""}" (${node.localName}.${[...node.classList].join(".")})`;
  };

  function selectFault(select) {
    const chosen = select.selectedOptions[0];
    if (!chosen) return null;
    const style = styleOf(select);
    const context = document.createElement("canvas").getContext("2d");
    context.font = style.font;
    const width = context.measureText(chosen.textContent).width;
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return width + SELECT_ARROW_PX > room + TOLERANCE_PX ? `clipped: "${chosen.textContent}" in its select` : null;
  }

  // The part of a box that its clipping ancestors leave in view, or null.
  function visiblePart(node, box, part) {
    let seen = { ...box };
    for (let at = node.parentElement; at && at !== part.parentElement; at = at.parentElement) {
      const style = styleOf(at);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const clip = pageBox(at, at.getBoundingClientRect());
      seen = {
        left: Math.max(seen.left, clip.left),
        right: Math.min(seen.right, clip.right),
        top: Math.max(seen.top, clip.top),
        bottom: Math.min(seen.bottom, clip.bottom),
      };
      if (seen.right - seen.left <= TOLERANCE_PX || seen.bottom - seen.top <= TOLERANCE_PX) return null;
    }
    return seen;
  }

  // Lines set tighter than the font's height have boxes that overlap while their letters
  // do not: two texts overlap when the middle of their boxes, the letters' body, does.
  const body = (box) => {
    const trim = (box.bottom - box.top) * BODY_TRIM;
    return { ...box, top: box.top + trim, bottom: box.bottom - trim };
  };

  function partFaults(part) {
    const faults = [];
    const texts = [];
    for (const node of part.querySelectorAll("*")) {
      if (node.closest("svg") || !shown(node)) continue;
      if (node.localName === "select") {
        const fault = selectFault(node);
        if (fault) faults.push(fault);
        continue;
      }
      if (node.localName === "option") continue;
      const box = textBox(node);
      if (!box) continue;
      const seen = visiblePart(node, box, part);
      if (!seen) continue;
      texts.push({ node, box: body(seen) });
      const frame = frameOf(node, part);
      if (!frame) continue;
      const room = inner(frame);
      if (box.left < room.left - TOLERANCE_PX || box.right > room.right + TOLERANCE_PX) {
        faults.push(`outside its frame: ${label(node)} in ${label(frame.node)}`);
      }
    }
    for (let i = 0; i < texts.length; i++) {
      for (let j = i + 1; j < texts.length; j++) {
        const a = texts[i];
        const b = texts[j];
        if (a.node.contains(b.node) || b.node.contains(a.node)) continue;
        const across = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
        const down = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
        if (across > TOLERANCE_PX && down > TOLERANCE_PX) faults.push(`overlap: ${label(a.node)} and ${label(b.node)}`);
      }
    }
    return faults;
  }

  // Texts side by side on one line keep half an em apart; a switch's label keeps this far
  // from its knob's resting places.
  const SIDE_GAP_EM = 0.5;
  const KNOB_GAP_PX = 2;

  function lineCount(node) {
    const range = document.createRange();
    const tops = [];
    for (const child of node.childNodes) {
      if (child.nodeType !== Node.TEXT_NODE || !child.textContent.trim()) continue;
      range.selectNodeContents(child);
      for (const rect of range.getClientRects()) {
        if (rect.width > 0 && !tops.some((top) => Math.abs(top - rect.top) < rect.height / 2)) tops.push(rect.top);
      }
    }
    return tops.length;
  }

  // A knob's value stays on one line and clear of its scale's labels.
  function dialFaults(dial) {
    const value = dial.querySelector(".pot-value");
    if (!value || !shown(value)) return [];
    const box = textBox(value);
    if (!box) return [];
    const faults = lineCount(value) > 1 ? [`wrapped: ${label(value)}`] : [];
    // An EQ band's framed value sits between its scale's end labels: the band is that compact.
    if (dial.closest(".eq-band")) return faults;
    const gap = parseFloat(styleOf(value).fontSize) * zoomOf(value) * SIDE_GAP_EM;
    const own = body(box);
    for (const mark of dial.querySelectorAll(".pot-label")) {
      const other = shown(mark) && textBox(mark);
      if (!other) continue;
      const theirs = body(other);
      const down = Math.min(own.bottom, theirs.bottom) - Math.max(own.top, theirs.top);
      const apart = Math.max(other.left - box.right, box.left - other.right);
      if (down > TOLERANCE_PX && apart < gap) faults.push(`crowded: ${label(value)} and ${label(mark)}`);
    }
    return faults;
  }

  // A swipe switch's knob, resting at either end, leaves its label's text free.
  function swipeFaults(swipe) {
    const text = swipe.querySelector(".mute-swipe-text");
    const knob = swipe.querySelector(".mute-swipe-knob");
    const box = text && shown(text) && textBox(text);
    if (!box || !knob || swipe.classList.contains("dragging")) return [];
    const zoom = zoomOf(swipe);
    const frame = pageBox(swipe, swipe.getBoundingClientRect());
    const knobBox = pageBox(knob, knob.getBoundingClientRect());
    const border = (parseFloat(styleOf(swipe).borderLeftWidth) || 0) * zoom;
    const inner = { left: frame.left + border, right: frame.right - border };
    // The knob's inset from the nearer end, plus its width, at either end of its travel.
    const reach = Math.min(knobBox.left - inner.left, inner.right - knobBox.right) + knobBox.right - knobBox.left;
    const gap = KNOB_GAP_PX * zoom;
    const covered = box.left < inner.left + reach + gap || box.right > inner.right - reach - gap;
    return covered ? [`covered by its knob: ${label(text)}`] : [];
  }

  function clearanceFaults(part) {
    return [
      ...[...part.querySelectorAll(".pot-dial")].filter(shown).flatMap(dialFaults),
      ...[...part.querySelectorAll(".mute-swipe")].filter(shown).flatMap(swipeFaults),
    ];
  }

  // What the shown parts hold now, without opening a view or waiting.
  function faults() {
    styles = new Map();
    zooms = new Map();
    return parts().flatMap((part) => [...partFaults(part), ...clearanceFaults(part)]);
  }

  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));

  // Until no transition or animation runs (a detail view glides, a tab slides), then two frames.
  async function settled() {
    const until = performance.now() + SETTLE_MS;
    while (performance.now() < until) {
      const running = document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
      if (!running.length) break;
      await frame();
    }
    await new Promise((done) => setTimeout(done, 200));
    await frame();
    await frame();
  }

  const VIEWS = {
    inputs: { tab: "inputs" },
    routing: { tab: "routing" },
    channels: { tab: "channels" },
    presets: { tab: "presets" },
    "input-eq": { tab: "inputs", open: ".band-open" },
    eq: { tab: "channels", open: ".band-open" },
    limiter: { tab: "channels", open: ".limiter-open" },
    sen: { tab: "channels", open: ".sen-open" },
  };

  // Opens the view by the page's own buttons and lists what it finds.
  async function check(name) {
    const view = VIEWS[name];
    styles = new Map();
    zooms = new Map();
    document.querySelector(`.tab[data-tab="${view.tab}"]`).click();
    await settled();
    if (view.open) {
      document.querySelector(`#${view.tab} ${view.open}`).click();
      await settled();
    }
    return faults();
  }

  window.layoutCheck = { views: Object.keys(VIEWS), check, settled, faults };
})();
