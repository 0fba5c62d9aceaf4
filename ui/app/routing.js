// Routing tab: the 4 × 4 matrix of routing points with their level knobs and on buttons,
// the sum compensation and its stored switch, the serialised matrix writes, and the meter
// banks (also used by the overview cards). Uses: transport, base, controls; once the page runs:
// header.

// Face: the names other files read.
const {
  buildBank, buildRouting, renderRoute, renderRoutes, clearRoutes, routeWrites, toggleRoute,
  setCompensation, bindCompensation,
} = (() => {
// The file's own scope, private up to the return at its end.

function routingElement(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// One meter bank: scale, four tracks with bar and peak mark, captions and a heading.
// Returns the four {bar, peak} pairs. An input bank has its scale left of the tracks.
function buildBank(bank, title, unit, labels, scaleClass, scaleValues, toPercent, kind) {
  const scale = routingElement("div", `scale ${scaleClass}`);
  buildScale(scale, scaleValues, toPercent);
  const pairs = [];
  const tracks = labels.map(() => {
    const track = routingElement("div", "track");
    const bar = routingElement("div", `bar ${kind}`);
    const peak = routingElement("div", "peak");
    peak.hidden = true;
    track.append(bar, peak);
    pairs.push({ bar, peak });
    return track;
  });
  const captions = labels.map((label) => routingElement("span", "bank-caption", label));
  const heading = routingElement("div", "meter-label bank-title");
  heading.append(routingElement("span", "meter-unit", unit), routingElement("span", "meter-name", title));
  const spacer = () => routingElement("span", "bank-spacer");
  if (bank.classList.contains("in")) {
    bank.append(scale, ...tracks, spacer(), ...captions, heading);
  } else {
    bank.append(...tracks, scale, ...captions, spacer(), heading);
  }
  // The bars' colour gradient is sized to the whole track.
  new ResizeObserver(() => {
    bank.style.setProperty("--track-height", `${tracks[0].clientHeight}px`);
  }).observe(tracks[0]);
  return pairs;
}

function mixStep(db) {
  if (db > 0) return MIX_FINE_STEP_DB;
  if (db <= MIX_LOW_DB) return MIX_LOW_STEP_DB;
  return VOLUME_STEP_DB;
}

function sendRoute(route, enabled, levelDb) {
  return invoke("set_route", { output: route.output, input: route.input, enabled, levelDb });
}

function buildRouteCell(route) {
  const cell = routingElement("td");
  const mix = routingElement("div", "mix");
  const pot = routingElement("div", "pot mix-pot disabled");
  pot.tabIndex = 0;
  pot.setAttribute("role", "slider");
  pot.setAttribute("aria-label", `Pegel ${INPUT_NAMES[route.input]} auf ${OUTPUT_NAMES[route.output]}`);
  const mark = routingElement("div", "pot-mark");
  pot.append(mark);
  const value = routingElement("span", "mix-value", "–");
  mix.append(pot, value);
  const button = routingElement("button", "route");
  button.type = "button";
  button.disabled = true;
  button.setAttribute("aria-label", `${INPUT_NAMES[route.input]} auf ${OUTPUT_NAMES[route.output]}`);
  button.addEventListener("click", () => toggleRoute(route));
  cell.append(mix, button);
  route.button = button;
  route.mix = mix;
  route.control = createControl({
    element: pot,
    toPosition: mixPosition,
    fromPosition: mixDb,
    min: TRIM_MIN_DB,
    max: VOLUME_MAX_DB,
    stepFor: mixStep,
    decimals: 1,
    pixelsPerUnit: POT_PIXELS_PER_HALF,
    detent: POT_DETENT,
    popup: trimText,
    send: (db) => {
      route.levelDb = db;
      return sendRoute(route, route.enabled, db);
    },
    render: (db, usable) => {
      const known = db !== null && db !== undefined;
      pot.classList.toggle("disabled", !usable);
      value.textContent = known ? trimText(db) : "–";
      if (known) pot.setAttribute("aria-valuenow", String(db));
      else pot.removeAttribute("aria-valuenow");
      const position = known ? Math.min(1, Math.max(-1, mixPosition(db))) : 0;
      mark.style.setProperty("transform", `rotate(${position * POT_ANGLE_DEG}deg)`);
    },
  });
  return cell;
}

// Banks, heading row and the 16 cells, in row order: input 1 with outputs A to D first.
function buildRouting() {
  routingInputBars.push(...buildBank(el("routing-inputs"), "Input", "dBu", ["1", "2", "3", "4"],
    "input-scale", INPUT_SCALE_DBU, inputBarPercent, "input"));
  routingOutputBars.push(...buildBank(el("routing-outputs"), "Output", "dBu", ["A", "B", "C", "D"],
    "output-dbu-scale", OUTPUT_SCALE_DBU, outputDbuPercent, "output-dbu"));
  const head = el("routing-head");
  for (let output = 0; output < CHANNEL_COUNT; output++) {
    const heading = routingElement("th", "", OUTPUT_NAMES[output]);
    const speaker = routingElement("span", "speaker");
    heading.append(speaker);
    head.append(heading);
    if (strips[output]) strips[output].routingName = speaker;
  }
  const body = el("routing-body");
  for (let input = 0; input < CHANNEL_COUNT; input++) {
    const row = routingElement("tr");
    row.append(routingElement("th", "", INPUT_NAMES[input]));
    for (let output = 0; output < CHANNEL_COUNT; output++) {
      const route = { output, input, enabled: null, levelDb: 0, heldUntil: 0 };
      routes.push(route);
      row.append(buildRouteCell(route));
    }
    body.append(row);
  }
}

function renderRoute(route) {
  route.button.classList.toggle("active", route.enabled === true);
  route.button.disabled = !connected || route.enabled === null;
  route.mix.classList.toggle("off", route.enabled === false);
  route.control.render();
}

// A device state of the operated amplifier: cells whose hold has ended take its values.
function renderRoutes(state) {
  for (const route of routes) {
    const entry = state?.channels?.[route.output]?.routing?.[route.input];
    if (!entry || editHold.held(route)) continue;
    route.enabled = entry.enabled;
    route.levelDb = entry.level_db;
    if (Number.isFinite(entry.level_db)) route.control.fromDevice(Math.round(entry.level_db * 10) / 10);
    renderRoute(route);
  }
}

// Not connected: every cell is unknown.
function clearRoutes() {
  for (const route of routes) {
    route.enabled = null;
    editHold.release(route);
  }
}

function sameLevel(a, b) {
  return Math.round(a * 10) === Math.round(b * 10);
}

// The writes of one click. With compensation every input on an output gets −20·log10(n) dB;
// the order keeps the summed level from rising for a moment.
function routeWrites(route, enabled) {
  if (!compensation) return [{ route, enabled, levelDb: route.levelDb }];
  const others = routes.filter((r) => r.output === route.output && r !== route && r.enabled === true);
  const count = Math.min(COMPENSATION_MAX_INPUTS, others.length + (enabled ? 1 : 0));
  const common = sumLevelDb(count);
  const otherWrites = others
    .filter((r) => !sameLevel(r.levelDb, common))
    .map((r) => ({ route: r, enabled: true, levelDb: common }));
  // A point switched off returns to 0 dB.
  const own = { route, enabled, levelDb: enabled ? common : 0 };
  return enabled ? [...otherWrites, own] : [own, ...otherWrites];
}

function toggleRoute(route) {
  if (!connected || route.enabled === null) return;
  const writes = routeWrites(route, !route.enabled);
  for (const write of writes) {
    write.route.enabled = write.enabled;
    write.route.levelDb = write.levelDb;
    editHold.hold(write.route);
    write.route.control.fromDevice(write.levelDb);
    renderRoute(write.route);
  }
  routeQueue = routeQueue.then(async () => {
    try {
      for (const write of writes) await sendRoute(write.route, write.enabled, write.levelDb);
    } catch (error) {
      setStatus(errorText(error), "error");
    }
  });
}

function setCompensation(on) {
  compensation = on;
  storeText(COMPENSATION_KEY, on ? "on" : "off"); // without storage, until the page reloads
  const button = el("sum-compensation");
  button.classList.toggle("active", on);
  button.setAttribute("aria-pressed", on ? "true" : "false");
}

function bindCompensation() {
  const stored = storedText(COMPENSATION_KEY); // without storage the switch starts on
  const button = el("sum-compensation");
  button.setAttribute("aria-label", "Summenausgleich");
  setCompensation(stored !== "off");
  button.addEventListener("click", () => setCompensation(!compensation));
}

return {
  buildBank, buildRouting, renderRoute, renderRoutes, clearRoutes, routeWrites, toggleRoute,
  setCompensation, bindCompensation,
};
})();
