// The channel detail views of the Input and Output tabs: which channel and function is open,
// the panels they host, the flip between channels, the switch between functions, copy and
// paste of EQ and limiter settings. Uses: eq, limiter, gate, sen, transport, base, links,
// output-presets, fir, eq-files; once the page runs: system-presets, meters, fit, amps.

// The operated amplifier's last device state, set by the strips' state rendering.
let lastState = null;

// Face: the names other files read.
const {
  eqHosts, FLIP_HALF_MS, CHANNEL_SLIDE_PX, BASS_PUSH_MS, BASS_SWING_MS, EQ_SWITCH_CLASS,
  createEqHost, renderEq, bindEq,
} = (() => {
// The file's own scope, private up to the return at its end.

const eqHosts = [];

const FLIP_HALF_MS = 180;
const CHANNEL_SLIDE_PX = 40;
const BASS_PUSH_MS = 110;
const BASS_SWING_MS = 520;
const EQ_VIEW_MODES = new Set(["bands", "all", "pass"]);
const EQ_SWITCH_CLASS = {
  bands: "band-open",
  all: "band-open",
  pass: "pass-open",
  limiter: "limiter-open",
  gate: "gate-open",
  sen: "sen-open",
  fir: "fir-open",
  preset: "output-preset",
};
const EQ_MODE_LABELS = {
  bands: "EQ",
  all: "EQ",
  pass: "X-Over",
  limiter: "LIM",
  gate: "Gate",
  sen: "SEN",
  fir: "FIR",
  preset: "Output Preset",
};

function clonePanel(id) {
  const template = el(id);
  const panel = template && template.content.firstElementChild;
  return panel ? panel.cloneNode(true) : null;
}

function createEqHost(options) {
  const { container, roots, title, short, field, send } = options;
  const bandsMode = options.bandsMode || "bands";
  const host = { container, index: null, mode: "bands" };
  const channelOf = () => (host.index === null ? null : lastState?.channels?.[host.index] ?? null);
  const channelTitle = () => title(host.index, channelOf());

  // 1. Panels: the EQ panel and the further ones the flags ask for, all in one place.
  const eqElement = clonePanel("eq-panel-template");
  eqElement.inert = true;
  container.append(eqElement);
  const further = new Map();
  const addFurther = (mode, id, make) => {
    if (!options[mode === "preset" ? "presets" : mode]) return;
    const element = clonePanel(id);
    if (!element) return;
    element.inert = true;
    element.hidden = true;
    container.append(element);
    further.set(mode, { element, panel: make(element) });
  };
  const chosen = () => host.index;
  const outputName = (i) => OUTPUT_NAMES[i];
  addFurther("limiter", "limiter-panel-template", (element) =>
    createLimiterPanel(
      element,
      (change) => invoke("set_output_limiter", { channel: host.index, change }),
      (db) => invoke("set_output_gain", { channel: host.index, db }),
    ),
  );
  addFurther("gate", "gate-panel-template", (element) =>
    createGatePanel(element, (edit) => invoke("set_output_gate", { channel: host.index, edit })),
  );
  addFurther("sen", "sen-panel-template", (element) =>
    createSenPanel(element, (db) => {
      noteGainChange(activeIp, host.index, db);
      return invoke("set_amp_gain", { channel: host.index, db });
    }),
  );
  addFurther("fir", "fir-panel-template", (element) => createFirPanel(element, chosen, outputName));
  addFurther("preset", "preset-panel-template", (element) =>
    createPresetPanel(element, chosen, outputName),
  );
  const panelOf = (mode) => (EQ_VIEW_MODES.has(mode) ? eqElement : further.get(mode)?.element);

  // 2. Mode buttons, only beside limiter, gate or sensitivity.
  const modes = [];
  if (further.has("limiter") || further.has("gate") || further.has("sen")) {
    if (bandsMode !== "all") modes.push("pass");
    modes.push(bandsMode);
    for (const mode of ["limiter", "gate", "sen", "fir", "preset"]) if (further.has(mode)) modes.push(mode);
  }

  // 3.–4. The EQ panel, its file controls, copy and paste.
  container.classList.add("eq-host");
  const eqPanel = createEqPanel(eqElement, (band, change) => send(host.index, band, change));
  const eqFiles = addEqFileControls(eqElement, eqPanel, {
    label: () => channelTitle(),
    fileName: () => `EQ ${title(host.index, null)}`,
  });
  const eqView = () => (host.mode === "pass" ? "X-Over" : "EQ");
  const acceptsEq = (clip) =>
    !!clip && clip.type === "eq" && clip.indices.some((i) => eqIndices(host.mode).includes(i));
  const copyEq = () => {
    const eq = channelOf()?.[field];
    if (!eq) return null;
    return {
      type: "eq",
      label: `${eqView()} von ${channelTitle()}`,
      indices: eqIndices(host.mode),
      bands: structuredClone(eq.bands),
    };
  };
  const pasteEq = async (clip) => {
    const eq = channelOf()?.[field];
    if (!eq) return;
    const channel = host.index;
    const shared = eqIndices(host.mode).filter((i) => clip.indices.includes(i));
    await writeEqBands((band, change) => send(channel, band, change), eq.bands, clip.bands, shared);
  };
  const acceptsLimiter = (clip) => !!clip && clip.type === "limiter";
  const copyLimiter = () => {
    const limiter = channelOf()?.limiter;
    if (!limiter) return null;
    return { type: "limiter", label: `Limiter von ${channelTitle()}`, limiter: structuredClone(limiter) };
  };
  // Field by field in the table's order, each awaited; a failure stops the rest.
  const pasteLimiter = async (clip) => {
    const limiter = channelOf()?.limiter;
    if (!limiter) return;
    const channel = host.index;
    for (const row of LIMITER_PASTE_FIELDS) {
      const value = clip.limiter[row.group][row.key];
      if (value === limiter[row.group][row.key]) continue;
      await invoke("set_output_limiter", { channel, change: { field: row.field, value } });
      limiter[row.group][row.key] = value;
    }
  };
  addClipButtons(eqElement, acceptsEq, copyEq, pasteEq);
  const limiterPanel = further.get("limiter");
  if (limiterPanel) addClipButtons(limiterPanel.element, acceptsLimiter, copyLimiter, pasteLimiter);

  // 5.–6. Per strip: channel switches and mode switches after the back button, and the
  // strip's own buttons (found before the switches join the strip, which share classes).
  const switchBars = [];
  const modeBars = [];
  roots.forEach((root, i) => {
    const stripButtons = [...Object.entries(EQ_SWITCH_CLASS)]
      .filter(([mode]) => mode !== "all")
      .map(([mode, cls]) => [mode === "bands" ? bandsMode : mode, root.querySelector(`.${cls}`)])
      .filter(([, button]) => button);
    const back = root.querySelector(".eq-back");
    const switches = document.createElement("div");
    switches.className = "eq-switches";
    const buttons = roots.map((_, j) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "eq-open eq-switch";
      button.textContent = short[j];
      button.title = title(j, null);
      if (j === i) {
        button.dataset.current = "";
        button.setAttribute("aria-current", "true");
      }
      button.addEventListener("click", () => flip(j));
      return button;
    });
    switches.append(...buttons);
    switchBars.push(buttons);
    const after = [switches];
    const modeButtons = new Map();
    if (modes.length) {
      const bar = document.createElement("div");
      bar.className = "mode-switches";
      for (const mode of modes) {
        if (mode === "preset") {
          const divider = document.createElement("div");
          divider.className = "mode-divider";
          bar.append(divider);
        }
        const button = document.createElement("button");
        button.type = "button";
        button.className = `eq-open mode-switch ${EQ_SWITCH_CLASS[mode]}`;
        button.dataset.mode = mode;
        button.textContent = EQ_MODE_LABELS[mode];
        button.setAttribute("aria-pressed", "false");
        button.addEventListener("click", () => switchMode(mode));
        bar.append(button);
        modeButtons.set(mode, button);
      }
      after.push(bar);
    }
    modeBars.push(modeButtons);
    if (back) back.after(...after);
    else root.append(...after);
    for (const [mode, button] of stripButtons) button.addEventListener("click", () => open(i, mode));
    if (back) back.addEventListener("click", () => close());
  });

  function render() {
    if (host.index === null) return;
    const i = host.index;
    const channel = channelOf();
    const text = title(i, channel);
    const shown = panelOf(host.mode);
    const name = shown && shown.querySelector(".eq-channel");
    if (name) name.textContent = text;
    // A draft belongs to one amplifier's channel and function.
    const key = (part) => `${activeIp}:${part}${i}`;
    if (EQ_VIEW_MODES.has(host.mode)) {
      eqElement.querySelector(".eq-title").textContent = host.mode === "pass" ? "X-Over" : "EQ";
      eqPanel.render(channel?.[field] ?? null, host.mode, key(field));
      eqFiles.render();
      return;
    }
    const panel = further.get(host.mode)?.panel;
    if (!panel) return;
    if (host.mode === "limiter") {
      panel.render(
        channel ? channel.limiter : null,
        liveLimiter[i] ?? null,
        channel ? channel.load_ohm : null,
        channel ? channel.volume_out_db : null,
        key("limiter"),
      );
    } else if (host.mode === "gate") {
      panel.render(channel ? { on: channel.noise_gate_on, db: channel.noise_gate_db } : null, key("gate"));
    } else if (host.mode === "sen") {
      panel.render(channel ? channel.amp_gain_db : null, key("sen"));
    } else {
      panel.render();
    }
  }

  function renderLive() {
    if (host.index === null || host.mode !== "limiter") return;
    const panel = further.get("limiter")?.panel;
    if (panel) panel.renderPoint(liveLimiter[host.index] ?? null);
  }

  function open(channel, mode) {
    const wasOpen = host.index !== null;
    const refreshFir = mode === "fir" && !(wasOpen && host.mode === "fir" && host.index === channel);
    const channelChanged = host.index !== channel;
    const scroll = wasOpen && channelChanged ? roots[host.index].scrollTop : null;
    if (wasOpen && (channelChanged || mode !== host.mode)) eqFiles.close();
    host.index = channel;
    host.mode = mode;
    container.dataset.mode = mode;
    const isEq = EQ_VIEW_MODES.has(mode);
    eqElement.hidden = !isEq;
    eqElement.inert = !isEq;
    for (const [m, { element }] of further) {
      element.hidden = m !== mode;
      element.inert = m !== mode;
    }
    roots.forEach((root, i) => root.classList.toggle("eq-selected", i === channel));
    switchBars.forEach((buttons, j) =>
      buttons.forEach((button, k) => {
        button.className = `eq-open eq-switch ${EQ_SWITCH_CLASS[mode]}${k === j ? " current" : ""}`;
      }),
    );
    for (const modeButtons of modeBars) {
      for (const [m, button] of modeButtons) {
        button.classList.toggle("active", m === mode);
        button.setAttribute("aria-pressed", String(m === mode));
      }
    }
    if (!container.classList.contains("eq-mode")) {
      void container.offsetWidth;
      container.classList.add("eq-mode");
    }
    if (mode === "preset") further.get("preset")?.panel.open();
    if (refreshFir) further.get("fir")?.panel.open();
    render();
    // what Paste accepts depends on the view
    renderClipButtons();
    if (!wasOpen && quickFit) quickFit();
    if (scroll !== null) roots[channel].scrollTop = scroll;
  }

  function close() {
    if (host.index === null) return;
    eqFiles.close();
    host.index = null;
    container.classList.remove("eq-mode");
    for (const root of roots) root.classList.remove("eq-selected");
    eqElement.inert = true;
    for (const { element } of further.values()) element.inert = true;
    if (quickFit) quickFit();
  }

  const spin = (deg) => `perspective(600px) rotateY(${deg}deg)`;
  const slide = (px, opacity) => ({ transform: `translateX(${px}px)`, opacity });
  let flipping = false;
  let switching = false;

  async function flip(channel) {
    if (flipping || channel === host.index) return;
    if (host.index === null || prefersReducedMotion()) {
      open(channel, host.mode);
      return;
    }
    flipping = true;
    try {
      const direction = channel > host.index ? -1 : 1;
      const timing = { duration: FLIP_HALF_MS, easing: "ease-in", fill: "forwards" };
      const away = [
        roots[host.index].animate([{ transform: spin(0) }, { transform: spin(90 * direction) }], timing),
        panelOf(host.mode).animate([slide(0, 1), slide(CHANNEL_SLIDE_PX * direction, 0)], timing),
      ];
      await Promise.all(away.map((a) => a.finished));
      away.forEach((a) => a.cancel());
      if (host.index === null) return;
      container.classList.add("eq-flip");
      open(channel, host.mode);
      void container.offsetWidth;
      container.classList.remove("eq-flip");
      const back = { duration: FLIP_HALF_MS, easing: "ease-out" };
      const come = [
        roots[channel].animate([{ transform: spin(-90 * direction) }, { transform: spin(0) }], back),
        panelOf(host.mode).animate([slide(-CHANNEL_SLIDE_PX * direction, 0), slide(0, 1)], back),
      ];
      await Promise.all(come.map((a) => a.finished));
      come.forEach((a) => a.cancel());
    } finally {
      flipping = false;
    }
  }

  async function switchMode(mode) {
    if (host.index === null || mode === host.mode || switching) return;
    if (prefersReducedMotion()) {
      open(host.index, mode);
      return;
    }
    switching = true;
    try {
      const press = panelOf(host.mode).animate(
        [
          { transform: "scale(1)", opacity: 1 },
          { transform: "scale(0.97)", opacity: 0.2 },
        ],
        { duration: BASS_PUSH_MS, easing: "ease-in", fill: "forwards" },
      );
      await press.finished;
      if (host.index === null) {
        press.cancel();
        return;
      }
      open(host.index, mode);
      press.cancel();
      const swing = panelOf(mode).animate(
        [
          { offset: 0, transform: "scale(0.97)", opacity: 0.2, filter: "brightness(1.6)" },
          { offset: 0.3, transform: "scale(1.025)", opacity: 1, filter: "brightness(1.25)" },
          { offset: 0.55, transform: "scale(0.992)" },
          { offset: 0.78, transform: "scale(1.006)" },
          { offset: 1, transform: "scale(1)", opacity: 1, filter: "brightness(1)" },
        ],
        { duration: BASS_SWING_MS, easing: "ease-out" },
      );
      await swing.finished;
    } finally {
      switching = false;
    }
  }

  Object.assign(host, { render, renderLive, open, close });
  eqHosts.push(host);
  return host;
}

function renderEq() {
  for (const host of eqHosts) host.render();
}

// An EQ change on an input goes to it and to every input linked with it, all at once.
function sendInputEq(input, band, change) {
  const targets = [input, ...linkedInputs(input)];
  return Promise.all(targets.map((target) => invoke("set_input_eq", { input: target, band, change })));
}

function bindEq() {
  createEqHost({
    container: el("inputs"),
    roots: inputStrips.map((strip) => strip.root),
    title: (i) => INPUT_NAMES[i],
    short: ["1", "2", "3", "4"],
    field: "eq_in",
    send: sendInputEq,
    bandsMode: "all",
  });
  createEqHost({
    container: el("channels"),
    roots: strips.map((strip) => strip.root),
    title: (i, channel) =>
      channel && channel.speaker_name ? `${OUTPUT_NAMES[i]} · ${channel.speaker_name}` : OUTPUT_NAMES[i],
    short: ["A", "B", "C", "D"],
    field: "eq_out",
    send: (channel, band, change) => invoke("set_output_eq", { channel, band, change }),
    limiter: true,
    gate: true,
    presets: true,
    sen: true,
    fir: true,
  });
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    // A typed entry takes its own Escape.
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
    if (libraryDialog) closeLibraryDialog();
    for (const host of eqHosts) if (!host.container.hidden) host.close();
  });
  renderClipButtons();
}

return {
  eqHosts, FLIP_HALF_MS, CHANNEL_SLIDE_PX, BASS_PUSH_MS, BASS_SWING_MS, EQ_SWITCH_CLASS,
  createEqHost, renderEq, bindEq,
};
})();
