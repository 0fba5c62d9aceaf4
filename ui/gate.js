// Gate panel (detail view "Gate" of an output): the noise gate's switch and its threshold
// knob with a typed value. Uses: eq, limiter; once the page runs: base, controls, header.

// Face: the names other files read.
const { GATE_MIN_DB, GATE_MAX_DB, createGatePanel } = (() => {
// The file's own scope, private up to the return at its end.

const GATE_MIN_DB = -100;
const GATE_MAX_DB = 0;
const GATE_TICKS_DB = [-100, -80, -60, -40, -20, 0];

function createGatePanel(panel, send) {
  const q = (selector) => panel.querySelector(selector);
  const gateSwitch = q(".gate-switch");
  const group = q(".gate-group");
  const state = q(".gate-panel-state");
  const self = { draft: null, heldUntil: 0, key: null };
  let editing = false;
  const hold = () => editHold.hold(self);

  const law = {
    toPosition: (db) => ((db - GATE_MIN_DB) / (GATE_MAX_DB - GATE_MIN_DB)) * 2 - 1,
    fromPosition: (position) => GATE_MIN_DB + ((position + 1) / 2) * (GATE_MAX_DB - GATE_MIN_DB),
  };
  const dial = potDial("Threshold");
  const value = dial.querySelector(".pot-value");
  const control = bindPot(dial, law, (db) => `${db} dB`, {
    min: GATE_MIN_DB,
    max: GATE_MAX_DB,
    stepFor: () => 1,
    keyStep: 1,
    decimals: 0,
    detent: 0,
    noReset: true,
    dragScale: eqPotScale,
    wheelScale: eqWheelScale,
    wheelSensitivity: EQ_WHEEL_SENSITIVITY,
    editing: () => editing,
    render: (_, usable) => value.classList.toggle("editable", usable),
    send: (db) => send({ field: "threshold", value: db }),
    onChange: (db) => {
      if (!self.draft) return;
      self.draft.db = db;
      hold();
      renderGate();
    },
  });
  buildPotScale(dial, law.toPosition, [], GATE_TICKS_DB, null, String);
  q(".gate-pots").append(dial);

  value.addEventListener("click", () => {
    if (editing || !connected || control.db === null) return;
    editing = true;
    openValueEntry(value, {
      label: "Threshold in dB",
      value: String(control.db),
      inputMode: "numeric",
      closed: () => (editing = false),
      done: (text) => {
        const number = text === null ? null : entryNumber(text);
        if (number !== null) control.change(number);
        control.render();
      },
    });
  });

  function renderGate() {
    const gate = self.draft;
    gateSwitch.textContent = gate ? (gate.on ? "On" : "Off") : "–";
    gateSwitch.classList.toggle("active", gate?.on === true);
    gateSwitch.classList.toggle("bypassed", gate?.on === false);
    gateSwitch.disabled = !gate || !connected;
    group.classList.toggle("bypass", gate?.on === false);
    if (!gate) state.textContent = "No data";
    else state.textContent = gate.on ? `active from ${gate.db} dB` : "off";
  }

  gateSwitch.addEventListener("click", async () => {
    const gate = self.draft;
    if (!gate || !connected) return;
    const next = !gate.on;
    gate.on = next;
    hold();
    renderGate();
    try {
      await send({ field: "on", value: next });
    } catch (error) {
      gate.on = !next;
      editHold.release(self);
      renderGate();
      setStatus(errorText(error), "error");
    }
  });

  function render(gate, key) {
    if (editHold.follows(self, key)) self.draft = gate ? { on: gate.on, db: gate.db } : null;
    if (!self.draft || !Number.isFinite(self.draft.db)) control.reset();
    else if (!editing) control.fromDevice(self.draft.db);
    control.render();
    renderGate();
  }

  renderGate();
  return { render };
}

return { GATE_MIN_DB, GATE_MAX_DB, createGatePanel };
})();
