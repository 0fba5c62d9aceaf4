// The All Meter overview: one card per connected amplifier with its input and output meters,
// peak values and Mute buttons, in place of the tab bar and views while it is open.
// Uses: base, links, routing, eq-host, tabs, header, meters, fit, mute-all, amps.

let overviewOpen = false;
// Face: the names other files read.
const {
  overviewCards, renderOverviewMutes, renderOverview, showOverview, renderOverviewHeartbeat,
  openDevice,
} = (() => {
const overviewCards = new Map();

function overviewElement(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// One bank of a card: the bank of the routing tab with a row of Mute buttons above the tracks
// and a row of peak values below them; the scale's column stays empty in both rows.
function buildOverviewBank(side, title, unit, labels, scaleClass, scaleValues, toPercent, kind, muteTitle) {
  const bank = overviewElement("div", `bank ${side} overview-bank`);
  const pairs = buildBank(bank, title, unit, labels, scaleClass, scaleValues, toPercent, kind);
  const mutes = labels.map((label) => {
    const button = overviewElement("button", "mute overview-mute", "–");
    button.type = "button";
    button.disabled = true;
    button.title = muteTitle(label);
    return button;
  });
  const peaks = labels.map(() => overviewElement("span", "overview-peak", "–"));
  const muteSpacer = overviewElement("span", "overview-mute-spacer");
  const peakSpacer = overviewElement("span", "overview-peak-spacer");
  // buildBank lays out the scale and four tracks first, then the caption row.
  const captionRow = bank.children[labels.length + 1];
  if (side === "in") {
    captionRow.before(peakSpacer, ...peaks);
    bank.prepend(muteSpacer, ...mutes);
  } else {
    captionRow.before(...peaks, peakSpacer);
    bank.prepend(...mutes, muteSpacer);
  }
  return { bank, pairs, mutes, peaks };
}

function buildOverviewCard(ip) {
  const card = overviewElement("div", "overview-card");
  const head = overviewElement("button", "overview-head");
  head.type = "button";
  const name = overviewElement("span", "overview-name");
  head.append(name, overviewElement("span", "overview-ip", ip));
  const banks = overviewElement("div", "overview-banks");
  const inputs = buildOverviewBank("in", "Input", "dBu", ["1", "2", "3", "4"], "input-scale",
    INPUT_SCALE_DBU, inputBarPercent, "input", (label) => `Input ${label} mute`);
  const outputs = buildOverviewBank("out", "Output", "V", ["A", "B", "C", "D"], "output-scale",
    OUTPUT_SCALE_V, outputBarPercent, "output", (label) => `Output ${label} mute`);
  banks.append(inputs.bank, outputs.bank);
  card.append(head, banks);
  const entry = {
    card,
    name,
    inputMutes: inputs.mutes,
    outputMutes: outputs.mutes,
    inputPeaks: inputs.peaks,
    outputPeaks: outputs.peaks,
    outputBars: outputs.pairs.map((pair) => pair.bar),
    limitingUntil: [0, 0, 0, 0],
    inputMeters: inputs.pairs.map((pair) => createMeter([pair.bar], [pair.peak], inputBarPercent)),
    outputMeters: outputs.pairs.map((pair) => createMeter([pair.bar], [pair.peak], outputVoltPercent)),
  };
  entry.inputMutes.forEach((button, index) =>
    button.addEventListener("click", () => toggleOverviewInput(ip, index)));
  entry.outputMutes.forEach((button, index) =>
    button.addEventListener("click", () => toggleOverviewOutput(ip, index)));
  card.addEventListener("click", (event) => {
    if (event.target.closest(".overview-mute")) return;
    markTab("channels");
    for (const host of eqHosts) host.close();
    openDevice(ip);
  });
  return entry;
}

function overviewChannel(ip, index) {
  return sessionStates.get(ip)?.channels?.[index];
}

function drawMuteButton(button, active) {
  const known = active === true || active === false;
  button.textContent = known ? "Mute" : "–";
  button.classList.toggle("muted", active === false);
  button.classList.toggle("active", active === true);
  button.disabled = !known;
}

function renderOverviewMutes(ip, entry) {
  if (!entry) return;
  for (let index = 0; index < CHANNEL_COUNT; index++) {
    const channel = overviewChannel(ip, index);
    drawMuteButton(entry.inputMutes[index], inputActive(ip, index, channel));
    drawMuteButton(entry.outputMutes[index], outputActive(ip, index, channel));
  }
}

async function toggleOverviewOutput(ip, index) {
  const active = outputActive(ip, index, overviewChannel(ip, index));
  if (active !== true && active !== false) return;
  try {
    await sendOutputMute(ip, index, active);
    const key = `varnek-desk:mute-all:${ip}`;
    if (!active && loadMuteSaved(key)) await storeMuteSaved(key, null);
  } catch (error) {
    setStatus(errorText(error), "error");
  }
  renderOverview();
}

async function toggleOverviewInput(ip, index) {
  const active = inputActive(ip, index, overviewChannel(ip, index));
  if (active !== true && active !== false) return;
  try {
    await sendInputMute(ip, index, active);
  } catch (error) {
    setStatus(errorText(error), "error");
  }
  renderOverview();
}

function renderOverview() {
  for (const ip of [...overviewCards.keys()]) {
    if (!sessionStates.has(ip)) overviewCards.delete(ip);
  }
  const ips = sortedSessionIps();
  for (const ip of ips) {
    if (!overviewCards.has(ip)) overviewCards.set(ip, buildOverviewCard(ip));
    const entry = overviewCards.get(ip);
    const name = sessionName(ip);
    if (entry.name.textContent !== name) entry.name.textContent = name;
    renderOverviewMutes(ip, entry);
    if (ampButtons.has(ip)) renderAmpMutes(ip, ampButtons.get(ip));
  }
  const view = el("overview");
  const cards = ips.map((ip) => overviewCards.get(ip).card);
  const same = cards.length === view.children.length && cards.every((card, i) => view.children[i] === card);
  if (!same) view.replaceChildren(...cards);
  if (overviewOpen && !ips.length) showOverview(false);
}

function showOverview(open) {
  overviewOpen = open;
  // Cards draw nothing while the overview is closed: their bars catch up on the next frame.
  wakeMeters();
  el("overview").hidden = !open;
  document.querySelector("nav.tabs").hidden = open;
  if (open) {
    for (const view of document.querySelectorAll("body > main:not(#overview)")) view.hidden = true;
    if (fitView) fitView();
  } else {
    const active = document.querySelector(".tab.active");
    showTab(active ? active.dataset.tab : "channels");
  }
  renderAmpBar();
}

// Every heartbeat of every connected amplifier, for its card and its amplifier button.
function renderOverviewHeartbeat(ip, beat) {
  const now = meterNow();
  const card = overviewCards.get(ip);
  if (card) feedMeterEntry(card, beat, now);
  const button = ampButtons.get(ip);
  if (button) feedMeterEntry(button, beat, now);
}

async function openDevice(ip) {
  await selectDevice(ip);
  if (overviewOpen) showOverview(false);
}
return {
  overviewCards, renderOverviewMutes, renderOverview, showOverview, renderOverviewHeartbeat,
  openDevice,
};
})();
