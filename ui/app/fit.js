// Layout fitting: one CSS zoom for the bars and views, computed from sizes measured at zoom 1,
// so a window drag only recomputes; the overview's columns and zoom; the scroll lock while the
// page fits; the two scroll grips of touch screens; the fitDebug log. Uses: base.

// Set once the fitting starts: the functions that fit the page again, the last measurement
// and the body's size after the last fit.
let fitView = null;
let quickFit = null;
let fitMetrics = null;
let fitted = null;

// Face: the names other files read.
const {
  FIT_ZOOM_MIN, DESKTOP_FIT_VIEWS, DESKTOP_REMEASURE_MS, OVERVIEW_FIT_MARGIN_PX, SCROLL_GRIP_GAIN,
  sizePresetScroll, fitToScreen, createScrollGrip, bindScrollGrip, lockScrollWhenFits,
} = (() => {
// The file's own scope, private up to the return at its end.

const FIT_ZOOM_MIN = 0.4;
const DESKTOP_FIT_VIEWS = ["inputs", "routing", "channels"];
const DESKTOP_REMEASURE_MS = 120;
const OVERVIEW_FIT_MARGIN_PX = 8;
const SCROLL_GRIP_GAIN = 4;
const FIT_SAFETY_STEPS = 5;
const FIT_LOG_LINES = 14;
const GRIP_SETTLE_MS = 450;
const FIT_GLIDE_PROPERTY = "flex-grow";
const TEXT_FLOOR_PROBE_PX = 12;
const TEXT_FLOOR_PROBE_ZOOM = 0.25;

const fitSizes = new Map();
let fitLog = null;
const fitLogLines = [];
const scrollGrips = [];

// A touch screen may also enlarge the page.
function fitZoomMax() {
  return matchMedia("(pointer: coarse)").matches ? 1.6 : 1;
}

function floorHundredth(value) {
  return Math.floor(value * 100 + 1e-9) / 100;
}

function roundHundredth(value) {
  return Math.round(value * 100) / 100;
}

function fitDebug(text) {
  if (!fitLog) return;
  fitLogLines.push(`${(performance.now() / 1000).toFixed(2)} ${text}`);
  while (fitLogLines.length > FIT_LOG_LINES) fitLogLines.shift();
  fitLog.textContent = fitLogLines.join("\n");
}

function fitTabBar() {
  return document.querySelector("nav.tabs");
}

function fitViews() {
  return [...document.querySelectorAll("body > main")];
}

// The parts that take the common zoom: the amp bar, the tab bar and every view but the overview.
function zoomedParts() {
  return [el("amps"), fitTabBar(), ...fitViews().filter((view) => view.id !== "overview")];
}

// A part's zoom, also as --fit-zoom for the text floor's compensation below.
function setPartZoom(part, zoom) {
  if (zoom) {
    part.style.setProperty("zoom", zoom);
    part.style.setProperty("--fit-zoom", zoom);
  } else {
    part.style.removeProperty("zoom");
    part.style.removeProperty("--fit-zoom");
  }
}

function bodyPadding() {
  const style = getComputedStyle(document.body);
  const number = (name) => parseFloat(style[name]) || 0;
  return {
    x: number("paddingLeft") + number("paddingRight"),
    y: number("paddingTop") + number("paddingBottom"),
  };
}

function bodyHeight() {
  return document.body.getBoundingClientRect().height;
}

function bodySize() {
  const box = document.body.getBoundingClientRect();
  return { width: box.width, height: box.height };
}

function ownText(node) {
  for (const child of node.childNodes) {
    if (child.nodeType === Node.TEXT_NODE && child.textContent.trim()) return true;
  }
  return false;
}

function textExtent(node) {
  const range = document.createRange();
  let left = Infinity;
  let right = -Infinity;
  for (const child of node.childNodes) {
    if (child.nodeType !== Node.TEXT_NODE || !child.textContent.trim()) continue;
    range.selectNodeContents(child);
    const box = range.getBoundingClientRect();
    left = Math.min(left, box.left);
    right = Math.max(right, box.right);
  }
  return { left, right };
}

// Whether a box without text of its own can be seen at all.
function drawsBox(style) {
  const transparent = (colour) => colour === "transparent" || /rgba\(.*,\s*0\)$/.test(colour);
  return (
    !transparent(style.backgroundColor) ||
    style.backgroundImage !== "none" ||
    parseFloat(style.borderLeftWidth) > 0 ||
    parseFloat(style.borderRightWidth) > 0
  );
}

// How far a visible part of the view reaches beyond its left or right edge. Empty boxes that
// stick out (the frames of the rotary controls) do not count, text counts by its own extent.
function visibleOverhang(view) {
  if (view.scrollWidth - view.clientWidth <= 1) return 0;
  const edge = view.getBoundingClientRect();
  let worst = 0;
  const walker = document.createTreeWalker(view, NodeFilter.SHOW_ELEMENT, {
    acceptNode(node) {
      if (node.classList.contains("eq-panel") && node.getBoundingClientRect().width === 0) {
        return NodeFilter.FILTER_REJECT;
      }
      // An SVG counts by its own box, never by its parts.
      if (node instanceof SVGElement && node.ownerSVGElement) return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const box = node.getBoundingClientRect();
    if (box.width === 0) continue;
    if (box.left >= edge.left - 0.5 && box.right <= edge.right + 0.5) continue;
    const style = getComputedStyle(node);
    if (style.visibility === "hidden" || style.opacity === "0") continue;
    let extent = box;
    if (ownText(node)) extent = textExtent(node);
    else if (!(node instanceof SVGElement) && node.localName !== "canvas" && !drawsBox(style)) continue;
    worst = Math.max(worst, edge.left - extent.left, extent.right - edge.right);
  }
  return worst;
}

// The smallest body content width at which nothing of the view sticks out.
function smallestWidth(view) {
  const body = document.body;
  const root = document.documentElement;
  const padding = bodyPadding().x;
  const oldWidth = body.style.getPropertyValue("width");
  const oldClip = view.style.getPropertyValue("overflow-x");
  view.style.setProperty("overflow-x", "visible");
  const fits = (width) => {
    body.style.setProperty("width", `${width + padding}px`);
    return body.scrollWidth - body.clientWidth <= 1 && visibleOverhang(view) <= 0.5;
  };
  let low = 200;
  let high = Math.max(root.clientWidth, 1600);
  while (!fits(high) && high < 6000) high *= 2;
  while (high - low > 2) {
    const middle = Math.round((low + high) / 2);
    if (fits(middle)) high = middle;
    else low = middle;
  }
  if (oldWidth) body.style.setProperty("width", oldWidth);
  else body.style.removeProperty("width");
  if (oldClip) view.style.setProperty("overflow-x", oldClip);
  else view.style.removeProperty("overflow-x");
  return high;
}

function measureFit() {
  const views = fitViews();
  const bar = fitTabBar();
  const parts = zoomedParts();
  const hidden = views.map((view) => view.hidden);
  const barHidden = bar.hidden;
  const zooms = parts.map((part) => part.style.getPropertyValue("zoom"));
  for (const part of parts) setPartZoom(part, "1");
  for (const view of views) view.hidden = true;
  bar.hidden = false;
  for (const id of ["routing", "presets"]) el(id).style.removeProperty("--fit-strips");
  const padding = bodyPadding().y;
  const chrome = bodyHeight() - padding;
  for (const id of DESKTOP_FIT_VIEWS) {
    const view = el(id);
    const known = fitSizes.get(id);
    // An open detail view's height is the fitting's own setting.
    if (view.classList.contains("eq-mode") && known) continue;
    view.hidden = false;
    const height = bodyHeight() - padding - chrome;
    const width = known && Math.abs(known.height - height) < 0.5 ? known.width : smallestWidth(view);
    view.hidden = true;
    fitSizes.set(id, { height, width });
  }
  views.forEach((view, i) => (view.hidden = hidden[i]));
  bar.hidden = barHidden;
  parts.forEach((part, i) => setPartZoom(part, zooms[i]));
  const sizes = DESKTOP_FIT_VIEWS.map((id) => fitSizes.get(id));
  fitMetrics = {
    chrome,
    height: chrome + Math.max(...sizes.map((size) => size.height)),
    width: Math.max(...sizes.map((size) => size.width)),
    strips: Math.max(fitSizes.get("inputs").height, fitSizes.get("channels").height),
  };
  fitDebug(
    `measure chrome ${chrome.toFixed(1)} ` +
      DESKTOP_FIT_VIEWS.map((id) => `${id} ${fitSizes.get(id).height.toFixed(1)}×${fitSizes.get(id).width}`).join(" "),
  );
}

function sizePresetScroll() {
  if (!el("presets").hidden) el("preset-content").style.removeProperty("max-height");
}

function setCommonZoom(zoom, height) {
  for (const part of zoomedParts()) setPartZoom(part, String(zoom));
  for (const host of document.querySelectorAll("body > main.eq-host")) {
    host.style.setProperty("--fit-height", `${Math.max(0, height / zoom - fitMetrics.chrome)}px`);
  }
  for (const id of ["routing", "presets"]) el(id).style.setProperty("--fit-strips", `${fitMetrics.strips}px`);
  sizePresetScroll();
}

// A detail view glides open or shut by the flex growth of its cards and panels. Their other
// transitions (borders, padding, margins) also run when the zoom changes, and transitions
// deeper inside (meters, temperature bars) change no size the fitting depends on.
function viewGliding(view) {
  const glide = (a) => a instanceof CSSTransition && a.transitionProperty === FIT_GLIDE_PROPERTY;
  return document.getAnimations().some((a) => glide(a) && a.effect?.target?.parentElement === view);
}

// The safety steps act on a settled layout only: while a detail view opens or closes its
// cards glide, and the page is taller for a moment than it will be.
function settledFittedViewShown() {
  const view = DESKTOP_FIT_VIEWS.map(el).find((candidate) => !candidate.hidden);
  return Boolean(view) && !viewGliding(view);
}

function tooTall() {
  const root = document.documentElement;
  return root.scrollHeight - root.clientHeight > 1;
}

function applyFit() {
  if (!fitMetrics) return;
  const root = document.documentElement;
  const padding = bodyPadding();
  const width = root.clientWidth - padding.x;
  const height = root.clientHeight - padding.y - 1;
  const best = Math.min(fitZoomMax(), height / fitMetrics.height, width / fitMetrics.width);
  let zoom = Math.max(FIT_ZOOM_MIN, floorHundredth(best));
  setCommonZoom(zoom, height);
  if (!el("overview").hidden) fitOverview();
  for (let step = 0; step < FIT_SAFETY_STEPS && settledFittedViewShown() && tooTall() && zoom > FIT_ZOOM_MIN; step++) {
    zoom = roundHundredth(zoom - 0.01);
    setCommonZoom(zoom, height);
  }
  fitted = bodySize();
  fitDebug(`apply ${root.clientWidth}×${root.clientHeight} zoom ${zoom}`);
}

// Width the page needs beyond the viewport: scroll widths and what shown views let stick out.
function pageOverflowWidth() {
  const root = document.documentElement;
  const body = document.body;
  let worst = Math.max(root.scrollWidth - root.clientWidth, body.scrollWidth - body.clientWidth);
  for (const view of fitViews()) {
    if (view.hidden) continue;
    const clip = view.style.getPropertyValue("overflow-x");
    view.style.setProperty("overflow-x", "visible");
    worst = Math.max(worst, visibleOverhang(view));
    if (clip) view.style.setProperty("overflow-x", clip);
    else view.style.removeProperty("overflow-x");
  }
  return worst;
}

// The overview's columns come from the size of one card, not from measuring at each zoom,
// so that the arrangement depends only on the window size.
function fitOverview() {
  const view = el("overview");
  const root = document.documentElement;
  setPartZoom(view, "1");
  view.classList.remove("columns-fixed");
  const cards = [...view.children];
  if (!cards.length) return;
  const style = getComputedStyle(view);
  const gap = parseFloat(style.columnGap) || 0;
  const top = parseFloat(style.marginTop) || 0;
  const cardWidth = Math.max(...cards.map((card) => card.offsetWidth));
  const cardHeight = Math.max(...cards.map((card) => card.offsetHeight));
  view.hidden = true;
  const chrome = bodyHeight();
  view.hidden = false;
  const viewport = Math.min(root.clientHeight, window.visualViewport?.height ?? Infinity);
  const available = viewport - chrome - OVERVIEW_FIT_MARGIN_PX;
  const across = view.clientWidth;
  const count = cards.length;
  const start = { columns: count, zoom: FIT_ZOOM_MIN };
  let best = start;
  for (let columns = 1; columns <= count; columns++) {
    const rows = Math.ceil(count / columns);
    const zoom = Math.min(
      across / (columns * cardWidth + (columns - 1) * gap),
      available / (top + rows * cardHeight + (rows - 1) * gap),
    );
    if (zoom > best.zoom + 0.001) best = { columns, zoom };
  }
  // Too many cards for any arrangement at the smallest zoom: as many columns as fit across
  // at that zoom, and the page scrolls down to the rest.
  if (best === start) {
    const fitting = Math.floor((across / FIT_ZOOM_MIN + gap) / (cardWidth + gap) + 1e-9);
    best = { columns: Math.max(1, Math.min(count, fitting)), zoom: FIT_ZOOM_MIN };
  }
  let zoom = Math.min(fitZoomMax(), Math.max(FIT_ZOOM_MIN, floorHundredth(best.zoom)));
  view.style.setProperty("--overview-columns", String(best.columns));
  view.classList.add("columns-fixed");
  setPartZoom(view, String(zoom));
  for (let step = 0; step < FIT_SAFETY_STEPS && zoom > FIT_ZOOM_MIN; step++) {
    if (!tooTall() && pageOverflowWidth() <= 1) break;
    zoom = roundHundredth(zoom - 0.01);
    setPartZoom(view, String(zoom));
  }
  fitDebug(
    `overview window ${innerWidth}×${innerHeight} root ${root.clientWidth}×${root.clientHeight} ` +
      `visual ${Math.round(window.visualViewport?.height ?? 0)} columns ${best.columns} zoom ${zoom}`,
  );
}

function startFitLog() {
  if (!new URLSearchParams(location.search).has("fitDebug")) return;
  fitLog = document.createElement("div");
  fitLog.className = "fit-debug";
  document.body.append(fitLog);
}

// The smallest size at which the engine draws zoomed text set in pixels, or 0 where text
// shrinks with any zoom. WebKit holds such text at its minimum logical font size (9 px, not
// a setting of the window's web view), while the boxes around it go on shrinking.
function zoomedTextFloor() {
  const box = document.createElement("div");
  box.style.setProperty("zoom", String(TEXT_FLOOR_PROBE_ZOOM));
  const text = document.createElement("span");
  text.style.setProperty("font-size", `${TEXT_FLOOR_PROBE_PX}px`);
  text.textContent = "x";
  box.append(text);
  document.body.append(box);
  const size = parseFloat(getComputedStyle(text).fontSize) * TEXT_FLOOR_PROBE_ZOOM;
  box.remove();
  return size > TEXT_FLOOR_PROBE_PX * TEXT_FLOOR_PROBE_ZOOM + 0.01 ? size : 0;
}

// The x-height of the page's font as a share of its size.
function fontAspect() {
  const probe = document.createElement("span");
  probe.style.setProperty("display", "inline-block");
  probe.style.setProperty("font-size", "1000px");
  probe.style.setProperty("width", "1ex");
  document.body.append(probe);
  const aspect = probe.getBoundingClientRect().width / 1000;
  probe.remove();
  return aspect;
}

function* styleRules(rules) {
  for (const rule of rules) {
    if (rule.cssRules) yield* styleRules(rule.cssRules);
    if (rule.style) yield rule;
  }
}

// Where the engine has a floor, text is drawn at the floor's size and shrunk from there by
// font-size-adjust to the size the zoom asks for; line heights and letter spacing, which
// follow the floored size, shrink by the same share. Each rule that sets a size in pixels
// states that share for its size and the zoom in --fit-zoom; text the floor does not reach
// keeps a share of 1. Every rule of the page's style sheet is rewritten once, at start.
function compensateTextFloor() {
  const floor = zoomedTextFloor();
  if (!floor) return;
  const aspect = fontAspect();
  // The share by which text of a size is drawn smaller than the floored size.
  // Zooms of the page's own inside a part are stated too: the rotary controls' (their own
  // slot, as they may sit in a zoomed band) and those of their containers.
  const share = (size) =>
    `min(1, ${size} * var(--fit-zoom, 1) * var(--box-zoom, 1) * var(--dial-zoom, 1) / ${floor})`;
  for (const sheet of document.styleSheets) {
    for (const rule of styleRules(sheet.cssRules)) {
      const style = rule.style;
      const zoom = style.getPropertyValue("zoom").trim();
      if (zoom) style.setProperty(/\.pot-dial$/.test(rule.selectorText) ? "--dial-zoom" : "--box-zoom", zoom);
      const sized = /^([\d.]+)px$/.exec(style.getPropertyValue("font-size").trim());
      const size = sized ? parseFloat(sized[1]) : null;
      const lineHeight = style.getPropertyValue("line-height").trim();
      const number = /^[\d.]+$/.test(lineHeight) ? lineHeight : null;
      if (size !== null) {
        // Sizes below the floor are drawn as they are: their share is always 1.
        const floored = size >= floor ? size : 1000;
        style.setProperty("--floored-size", String(floored));
        if (size >= floor) style.setProperty("font-size-adjust", `calc(${aspect} * ${share(floored)})`);
      }
      if (number) style.setProperty("--line-height", number);
      if (number || (size !== null && !lineHeight)) {
        const height = number ?? "var(--line-height, 1.4)";
        style.setProperty("line-height", `calc(${height} * ${share("var(--floored-size, 1000)")})`);
      }
      const spacing = /^(-?[\d.]+)em$/.exec(style.getPropertyValue("letter-spacing").trim());
      if (spacing) {
        style.setProperty("letter-spacing", `calc(${spacing[1]}em * ${share("var(--floored-size, 1000)")})`);
      }
    }
  }
}

// Once, after the page is built: measure and apply now, then follow the page and the window.
function fitToScreen() {
  startFitLog();
  compensateTextFloor();
  document.documentElement.classList.add("fit-shared");
  measureFit();
  applyFit();
  fitView = applyFit;
  quickFit = applyFit;
  let timer = null;
  const differs = () => {
    const size = bodySize();
    return !fitted || Math.abs(size.width - fitted.width) > 0.5 || Math.abs(size.height - fitted.height) > 0.5;
  };
  new ResizeObserver(() => {
    if (!differs()) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (!differs()) return;
      measureFit();
      applyFit();
    }, DESKTOP_REMEASURE_MS);
  }).observe(document.body);
  addEventListener("resize", applyFit);
  // When a detail view has finished gliding open or shut, the body's new size is the
  // fitting's own doing: apply again (which notes the size) instead of measuring anew. Only
  // the glide counts: after any other transition that would note a size that the content
  // changed, and the measurement it calls for would never run.
  let settling = null;
  document.addEventListener("transitionend", (event) => {
    const host = event.target.parentElement;
    if (settling || event.propertyName !== FIT_GLIDE_PROPERTY || !host?.classList.contains("eq-host")) return;
    // The cards and the panel end their glide at once: one application after them.
    settling = setTimeout(() => {
      settling = null;
      if (!viewGliding(host)) applyFit();
    }, 0);
  });
}

// A touchpad-like strip at a screen edge that scrolls one region; the page itself does not
// scroll with the finger on a touch screen.
function createScrollGrip(side, region) {
  const grip = document.createElement("div");
  grip.className = `scroll-grip ${side}`;
  grip.setAttribute("aria-hidden", "true");
  grip.hidden = true;
  let drag = null;
  const range = (target) => target.scrollHeight - target.clientHeight;
  grip.addEventListener("pointerdown", (event) => {
    const target = region();
    if (!target) return;
    event.preventDefault();
    grip.setPointerCapture(event.pointerId);
    drag = { pointer: event.pointerId, target, y: event.clientY, top: target.scrollTop };
    grip.classList.add("held");
  });
  grip.addEventListener("pointermove", (event) => {
    if (!drag || event.pointerId !== drag.pointer) return;
    const { target } = drag;
    // The root is never zoomed, and its box is as tall as the page, not as the screen.
    // The root is never zoomed, and its box is as tall as the page, not as the screen.
    const onScreen = target === document.scrollingElement ? target.clientHeight : target.getBoundingClientRect().height;
    const scale = target.clientHeight / (onScreen || 1);
    const wanted = drag.top - (event.clientY - drag.y) * scale * SCROLL_GRIP_GAIN;
    const limited = Math.min(range(target), Math.max(0, wanted));
    target.scrollTop = limited;
    // Past an end the opposite direction reacts at once.
    if (wanted !== limited) {
      drag.y = event.clientY;
      drag.top = limited;
    }
  });
  const end = (event) => {
    if (!drag || event.pointerId !== drag.pointer) return;
    drag = null;
    grip.classList.remove("held");
  };
  grip.addEventListener("pointerup", end);
  grip.addEventListener("pointercancel", end);
  document.body.append(grip);
  return {
    update() {
      const target = region();
      grip.hidden = !target || range(target) < 1;
    },
  };
}

function detailColumn() {
  for (const host of document.querySelectorAll("body > main.eq-host.eq-mode")) {
    if (host.hidden) continue;
    const card = host.querySelector(".eq-selected");
    if (card) return card;
  }
  return null;
}

// The Preset view's list, or the page while the overview is too tall for the screen.
function rightGripRegion() {
  if (!el("overview").hidden) return document.scrollingElement;
  return el("presets").hidden ? null : el("preset-content");
}

function updateScrollGrips() {
  for (const grip of scrollGrips) grip.update();
}

function bindScrollGrip() {
  scrollGrips.push(createScrollGrip("left", detailColumn), createScrollGrip("right", rightGripRegion));
  document.addEventListener("scroll", updateScrollGrips, { capture: true, passive: true });
  addEventListener("resize", updateScrollGrips);
  const later = () => setTimeout(updateScrollGrips, GRIP_SETTLE_MS);
  document.addEventListener("click", later);
  document.addEventListener("keydown", later);
  updateScrollGrips();
}

function lockScrollWhenFits() {
  const root = document.documentElement;
  const update = () => {
    const fits = root.scrollHeight - root.clientHeight <= 1;
    root.classList.toggle("fits", fits);
    if (fits) scrollTo(0, 0);
    updateScrollGrips();
  };
  new ResizeObserver(update).observe(document.body);
  addEventListener("resize", update);
  bindScrollGrip();
  update();
}

return {
  FIT_ZOOM_MIN, DESKTOP_FIT_VIEWS, DESKTOP_REMEASURE_MS, OVERVIEW_FIT_MARGIN_PX, SCROLL_GRIP_GAIN,
  sizePresetScroll, fitToScreen, createScrollGrip, bindScrollGrip, lockScrollWhenFits,
};
})();
