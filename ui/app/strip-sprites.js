// Strip canvases: each channel strip draws its level bars and peak marks into one canvas over
// its tracks, and its history plots with their captions into another, in the meters' frame;
// the routing banks and the limiter panels' reduction meters draw their bars the same way. The
// elements behind keep their classes, heights and texts; the style sheet hides them.
// Uses: base, meters.

// Face: the names other files read.
const { buildStripSprites, drawStripSprites, stripPlotDrawn } = (() => {
// Canvases in memory, as the overview's: read back for each paint without compositing.
const STRIP_CONTEXT = { willReadFrequently: true };
// Room around the tracks for the bars' and peak marks' glows, around the plots for the curve's
// stroke, in CSS pixels.
const BAR_MARGIN_PX = 12;
const PLOT_MARGIN_PX = 2;
const PLOT_LAYERS_PER_FRAME = 2;
// Off: in the window, with many amplifiers, one strip's plot canvas was seen to stay unmeasured
// and blank while its elements were hidden. The plots stay elements until that is found.
const PLOTS_IN_CANVAS = false;

// Layers over meter rows and banks, and the plot layers by strip.
const barLayers = [];
const plotLayers = new Map();

// A layer: a canvas in `host` that follows its size; the host takes `hostClass`, which the
// style sheet reads to hide what the canvas draws.
function createLayer(host, hostClass, parts) {
  const canvas = document.createElement("canvas");
  canvas.className = "strip-sprites";
  canvas.setAttribute("aria-hidden", "true");
  host.append(canvas);
  host.classList.add(hostClass);
  const layer = {
    host,
    canvas,
    context: canvas.getContext("2d", STRIP_CONTEXT),
    view: host.closest("main"),
    channel: host.closest("main > .channel"),
    scale: 0,
    stale: true,
    ...parts,
  };
  new ResizeObserver(() => {
    layer.stale = true;
    wakeMeters();
  }).observe(host);
  return layer;
}

// A layer's canvas covers its parts (tracks, figures) and `margin` CSS pixels around them, no
// more, so that what the engine repaints of it stays small. False while no part shows.
function coverParts(layer, parts) {
  const { host, canvas, margin } = layer;
  const hostBox = host.getBoundingClientRect();
  const boxes = parts.map((part) => part.getBoundingClientRect()).filter((box) => box.width > 0 && box.height > 0);
  if (!boxes.length || !(hostBox.width > 0)) return false;
  // Client pixels to the host's CSS pixels, from its padding box.
  const cssOf = host.offsetWidth / hostBox.width;
  const along = (edge, from, inset) => (edge - from) * cssOf - inset;
  const left = Math.floor(along(Math.min(...boxes.map((box) => box.left)), hostBox.left, host.clientLeft)) - margin;
  const top = Math.floor(along(Math.min(...boxes.map((box) => box.top)), hostBox.top, host.clientTop)) - margin;
  const right = Math.ceil(along(Math.max(...boxes.map((box) => box.right)), hostBox.left, host.clientLeft)) + margin;
  const bottom = Math.ceil(along(Math.max(...boxes.map((box) => box.bottom)), hostBox.top, host.clientTop)) + margin;
  // In percent of the host's padding box, so that the canvas follows a new layout until it is
  // measured again, as the fitting's trial widths do.
  const [width, height] = [host.clientWidth, host.clientHeight];
  if (!(width > 0 && height > 0)) return false;
  for (const [name, value, of] of [["left", left, width], ["top", top, height], ["width", right - left, width], ["height", bottom - top, height]]) {
    canvas.style.setProperty(name, `${((100 * value) / of).toFixed(4)}%`);
  }
  return true;
}

// The canvas sized to its box in device pixels, and the map of a client rectangle into it. An
// engine may give client rectangles with or without the zoom: the ratio of the canvas's box
// to its CSS width tells which.
function fitLayer(layer, scale, parts) {
  const { canvas } = layer;
  layer.scale = scale;
  layer.stale = false;
  // Nothing of it shows (a closed panel, a strip's plots beside a detail view): empty until its
  // size observer sees it again.
  const covers = coverParts(layer, parts);
  const box = canvas.getBoundingClientRect();
  layer.at = [box.left, box.top];
  if (!covers) {
    canvas.width = 0;
    canvas.height = 0;
    return null;
  }
  // The widths' ratio is rough (an offset width is whole pixels): the nearer of the two.
  const ratio = (scale * canvas.offsetWidth) / box.width;
  const ratioFree = window.devicePixelRatio || 1;
  const factor = Math.abs(ratio - scale) <= Math.abs(ratio - ratioFree) ? scale : ratioFree;
  canvas.width = Math.round(box.width * factor);
  canvas.height = Math.round(box.height * factor);
  // Edges snap to device pixels, the canvas's own too.
  const snap = (at) => Math.round(at * factor);
  const [left, top] = [snap(box.left), snap(box.top)];
  layer.pageTop = top;
  return (rect) => {
    const x = snap(rect.left) - left;
    const y = snap(rect.top) - top;
    return { x, y, width: snap(rect.right) - left - x, height: snap(rect.bottom) - top - y };
  };
}

// Whether a layer must be measured again: a new size or scale, or a move of its canvas (a view
// sliding into place), after which its parts snap to other device pixels.
function layerOutdated(layer, scale) {
  if (layer.stale || scale !== layer.scale) return true;
  const box = layer.canvas.getBoundingClientRect();
  return !layer.at || box.left !== layer.at[0] || box.top !== layer.at[1];
}

// Whether a layer's strip or bank shows: its view open, its strip not folded away.
function layerShown(layer) {
  return !layer.view?.hidden && !channelFolded(layer.channel);
}

function measureBarLayer(layer, scale) {
  const place = fitLayer(layer, scale, [...layer.host.querySelectorAll(".track:has(> .bar)")]);
  layer.items = [];
  if (!place) return false;
  // A meter the strip hides (a detail view's narrow column) has no box.
  layer.items = [...layer.host.querySelectorAll(".track > .bar")]
    .map((bar) => ({
      ...place(bar.parentElement.getBoundingClientRect()),
      bar,
      peak: bar.parentElement.querySelector(".peak"),
      hanging: bar.classList.contains("reduction"),
      drawn: null,
    }))
    .filter((item) => item.width > 0 && item.height > 0);
  return true;
}

// A hanging bar (the gain reduction) is a standing one upside down; at 0 it draws nothing.
function flipRows(item, rows) {
  const axis = 2 * item.y + item.height;
  return [axis - rows[1], axis - rows[0]];
}

function itemRows(item, state, scale) {
  const rows = spriteRows(item, state, scale);
  return item.hanging ? flipRows(item, rows) : rows;
}

// Its rounded corners are at its foot: the look of a standing bar with those corners on top.
const hangingLooks = new WeakMap();

function hangingLook(look, bar, scale) {
  if (!hangingLooks.has(look)) {
    const style = getComputedStyle(bar);
    const radius = parseFloat(style.borderBottomLeftRadius) * scale || 0;
    const foot = parseFloat(style.borderTopLeftRadius) * scale || 0;
    // Its own composed heights: the standing look's have their corners at the other end.
    hangingLooks.set(look, { ...look, radius, foot, cap: Math.ceil(radius), heights: undefined });
  }
  return hangingLooks.get(look);
}

function drawItemBar(context, item, state, scale) {
  if (!item.hanging) {
    drawSpriteBar(context, item, state);
    return;
  }
  if (state.top >= item.y + item.height) return;
  context.save();
  context.translate(0, 2 * item.y + item.height);
  context.scale(1, -1);
  drawSpriteBar(context, item, { ...state, look: hangingLook(state.look, item.bar, scale) });
  context.restore();
}

function sameState(a, b) {
  return !!a && a.look === b.look && a.top === b.top && a.peakTop === b.peakTop;
}

// What a layer shows now, and the part of it that changed (its columns, and its rows from the
// page's top), or null.
function barLayerChanges(layer) {
  if (!layerShown(layer)) return null;
  const scale = elementScale(layer.host);
  if (layerOutdated(layer, scale) && !measureBarLayer(layer, scale)) return null;
  const area = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  const grow = (item, rows, margin) => {
    area.left = Math.min(area.left, item.x - margin);
    area.right = Math.max(area.right, item.x + item.width + margin);
    area.top = Math.min(area.top, rows[0] + layer.pageTop);
    area.bottom = Math.max(area.bottom, rows[1] + layer.pageTop);
  };
  const states = layer.items.map((item) => {
    const state = spriteState(item, scale);
    if (!sameState(item.drawn, state)) {
      const margin = Math.max(state.look.margin, item.peak ? peakSprite(item.peak, item.width, scale).margin : 0);
      grow(item, itemRows(item, state, scale), margin);
      if (item.drawn) grow(item, itemRows(item, item.drawn, scale), margin);
    }
    return state;
  });
  if (area.left >= area.right || area.top >= area.bottom) return null;
  return { layer, scale, states, area };
}

// Redraws a layer's changed columns over the given rows of the page.
function paintBarLayer({ layer, scale, states, area }, top, bottom) {
  const { context } = layer;
  const width = area.right - area.left;
  const [from, height] = [top - layer.pageTop, bottom - top];
  context.save();
  context.beginPath();
  context.rect(area.left, from, width, height);
  context.clip();
  context.clearRect(area.left, from, width, height);
  layer.items.forEach((item, i) => drawItemBar(context, item, states[i], scale));
  layer.items.forEach((item, i) => {
    const { peakTop } = states[i];
    if (peakTop === null) return;
    const mark = peakSprite(item.peak, item.width, scale);
    context.drawImage(mark.canvas, item.x - mark.margin, peakTop - mark.margin);
  });
  context.restore();
  layer.items.forEach((item, i) => (item.drawn = states[i]));
}

// The engine keeps the rectangles of a repaint apart only while they are few and cover little
// of their bounds, and it cuts them into bands at every top and bottom: the strips side by side
// redraw the same rows, so that their rectangles fall into one band.
function drawBarLayers() {
  const changes = barLayers.map(barLayerChanges).filter(Boolean);
  const top = Math.min(...changes.map((change) => change.area.top));
  const bottom = Math.max(...changes.map((change) => change.area.bottom));
  for (const change of changes) paintBarLayer(change, top, bottom);
}

// ---- History plots ----
// A strip's plots share one canvas over the strip: a heartbeat redraws each plot's figure, its
// caption ("10 s" and the mean) and its curve, as the figure's elements show them.

function fontOf(style, scale) {
  return `${style.fontStyle} ${style.fontWeight} ${parseFloat(style.fontSize) * scale}px ${style.fontFamily}`;
}

// A figure's boxes in device pixels: the caption's line (from its label's own text box), the
// plot and the curve's look; null while the strip hides the figure.
function measureFigure(figure, place, scale) {
  const svg = figure.querySelector("svg");
  const plot = svg.getBoundingClientRect();
  if (!(plot.width > 0 && plot.height > 0)) return null;
  const caption = figure.querySelector("figcaption");
  const mean = caption.querySelector(".history-mean");
  const label = caption.firstChild;
  const range = document.createRange();
  range.selectNodeContents(label);
  const captionStyle = getComputedStyle(caption);
  const meanStyle = getComputedStyle(mean);
  const line = getComputedStyle(figure.querySelector(".history-line"));
  const area = getComputedStyle(figure.querySelector(".history-area"));
  const box = place(caption.getBoundingClientRect());
  const padding = parseFloat(captionStyle.paddingLeft) * scale || 0;
  return {
    caption: box,
    center: box.x + padding + (box.width - padding - (parseFloat(captionStyle.paddingRight) * scale || 0)) / 2,
    textTop: place(range.getBoundingClientRect()).y,
    label: label.textContent,
    labelFont: fontOf(captionStyle, scale),
    labelColour: captionStyle.color,
    meanFont: fontOf(meanStyle, scale),
    meanColour: meanStyle.color,
    gap: parseFloat(meanStyle.marginLeft) * scale || 0,
    plot: place(plot),
    radius: parseFloat(getComputedStyle(svg).borderTopLeftRadius) * scale || 0,
    stroke: line.stroke,
    lineWidth: parseFloat(line.strokeWidth) * scale || 1,
    fill: area.fill,
  };
}

function measurePlotLayer(layer, scale) {
  const place = fitLayer(layer, scale, [...layer.figures.keys()]);
  for (const entry of layer.figures.values()) {
    entry.box = place && measureFigure(entry.figure, place, scale);
    entry.dirty = true;
  }
  return !!place;
}

function drawCaption(context, box, mean) {
  context.font = box.labelFont;
  const labelWidth = context.measureText(box.label).width;
  const ascent = context.measureText(box.label).fontBoundingBoxAscent;
  context.font = box.meanFont;
  const meanWidth = context.measureText(mean).width;
  const left = box.center - (labelWidth + box.gap + meanWidth) / 2;
  const baseline = box.textTop + ascent;
  context.textBaseline = "alphabetic";
  context.font = box.labelFont;
  context.fillStyle = box.labelColour;
  context.fillText(box.label, left, baseline);
  context.font = box.meanFont;
  context.fillStyle = box.meanColour;
  context.fillText(mean, left + labelWidth + box.gap, baseline);
}

// The curve and its area as the plot's polyline and polygon give them, over its 100 × 40 box.
function drawCurve(context, box, plot, history, now) {
  const { plot: area } = box;
  const { y, baseline } = plot.kind;
  const toX = (x) => area.x + (x / PLOT_WIDTH) * area.width;
  const toY = (value) => area.y + (value / PLOT_HEIGHT) * area.height;
  const points = history.map((entry) => [toX(PLOT_WIDTH - ((now - entry.time) / HISTORY_MS) * PLOT_WIDTH), toY(y(entry.value))]);
  if (!points.length) return;
  context.save();
  context.beginPath();
  context.roundRect(area.x, area.y, area.width, area.height, box.radius);
  context.clip();
  context.beginPath();
  context.moveTo(points[0][0], toY(baseline));
  for (const [x, at] of points) context.lineTo(x, at);
  context.lineTo(toX(PLOT_WIDTH), toY(baseline));
  context.closePath();
  context.fillStyle = box.fill;
  context.fill();
  context.beginPath();
  points.forEach(([x, at], i) => (i ? context.lineTo(x, at) : context.moveTo(x, at)));
  context.strokeStyle = box.stroke;
  context.lineWidth = box.lineWidth;
  context.lineJoin = "round";
  context.stroke();
  context.restore();
}

// Draws a layer's changed figures; returns whether it drew any.
function drawPlotLayer(layer) {
  if (!layerShown(layer)) return false;
  const scale = elementScale(layer.host);
  if (layerOutdated(layer, scale) && !measurePlotLayer(layer, scale)) return false;
  if (![...layer.figures.values()].some((entry) => entry.dirty && entry.box)) return false;
  const { context } = layer;
  for (const entry of layer.figures.values()) {
    if (!entry.dirty || !entry.box) continue;
    entry.dirty = false;
    const { caption, plot } = entry.box;
    // The figure from its caption's top to below the plot, wide enough for the curve's stroke.
    const spill = Math.ceil(entry.box.lineWidth);
    const left = Math.min(caption.x, plot.x) - spill;
    const top = caption.y;
    const width = Math.max(caption.x + caption.width, plot.x + plot.width) + spill - left;
    const height = plot.y + plot.height + spill - top;
    context.save();
    context.beginPath();
    context.rect(left, top, width, height);
    context.clip();
    context.clearRect(left, top, width, height);
    drawCaption(context, entry.box, entry.plot.meanText ?? "–");
    drawCurve(context, entry.box, entry.plot, entry.history, entry.now);
    context.restore();
  }
  return true;
}

// A plot's elements were written (or cleared): its figure is drawn in the next frame.
function stripPlotDrawn(plot, history, now) {
  const channel = plot?.channel;
  if (!PLOTS_IN_CANVAS || !channel) return;
  let layer = plotLayers.get(channel);
  if (!layer) {
    layer = createLayer(channel, "plot-sprites-on", { figures: new Map(), margin: PLOT_MARGIN_PX });
    plotLayers.set(channel, layer);
  }
  const figure = plot.line.closest("figure");
  let entry = layer.figures.get(figure);
  if (!entry) {
    entry = { figure, plot, box: null };
    layer.figures.set(figure, entry);
    layer.stale = true;
  }
  entry.history = history;
  entry.now = now;
  entry.dirty = true;
  wakeMeters();
}

// The layers of the strips' meter rows, the routing banks and the limiter panels' reduction
// meters; needs the strips, the banks and the panels.
function buildStripSprites() {
  for (const host of document.querySelectorAll("#inputs .channel .meters, #channels .channel .meters, #routing .bank, .lim-gr-meter")) {
    barLayers.push(createLayer(host, "sprites", { items: [], margin: BAR_MARGIN_PX }));
  }
}

// In the meters' frame, after the meters were written. A frame draws the plots of two strips
// at most, taking the strips in turn: the rectangles of every strip's plots and bars together
// would cover enough of their bounds that the engine repaints all of the strips between them,
// and drawing all plots at once makes the frame late.
let plotTurn = 0;

function drawStripSprites() {
  drawBarLayers();
  const layers = [...plotLayers.values()];
  let drawn = 0;
  let waiting = false;
  for (let k = 0; k < layers.length; k++) {
    const at = (plotTurn + k) % layers.length;
    if (drawn === PLOT_LAYERS_PER_FRAME) {
      waiting ||= [...layers[at].figures.values()].some((entry) => entry.dirty);
    } else if (drawPlotLayer(layers[at])) {
      drawn++;
      plotTurn = (at + 1) % layers.length;
    }
  }
  if (waiting) wakeMeters();
}

return { buildStripSprites, drawStripSprites, stripPlotDrawn };
})();
