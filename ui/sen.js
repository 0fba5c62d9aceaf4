// Sensitivity panel (detail view "SEN" of an output): the amplifier gain of the channel,
// chosen as one of three input sensitivities or one of three gains, never as a free value;
// and the short sensitivity text of the strips and presets. Uses, once the page runs: base,
// header.

// Face: the names other files read.
const {
  AMP_GAIN_REF_DB, AMP_GAIN_MIN_DB, AMP_GAIN_MAX_DB, DBU_REF_V, senVolts, senDbu, senGain, gainText,
  dbuText, senText, SEN_CHOICES, GAIN_CHOICES, createSenPanel,
} = (() => {
// The file's own scope, private up to the return at its end.

const AMP_GAIN_REF_DB = 42;
const AMP_GAIN_MIN_DB = 30;
const AMP_GAIN_MAX_DB = 48;
const DBU_REF_V = 0.775;
const SEN_MATCH_DB = 0.05;

function senVolts(gain) {
  return 10 ** ((AMP_GAIN_REF_DB - gain) / 20);
}

function senDbu(volts) {
  return 20 * Math.log10(volts / DBU_REF_V);
}

function senGain(volts) {
  return Math.round((AMP_GAIN_REF_DB - 20 * Math.log10(volts)) * 10) / 10;
}

function decimalComma(value, digits) {
  return value.toFixed(digits).replace(".", ",");
}

function gainText(db) {
  return `${Number.isInteger(db) ? db : decimalComma(db, 1)} dB`;
}

function dbuText(dbu) {
  const rounded = Math.round(dbu * 10) / 10;
  return `${rounded >= 0 ? "+" : "−"}${decimalComma(Math.abs(rounded), 1)} dBu`;
}

function senText(gain) {
  const dbu = senDbu(senVolts(gain));
  const whole = Math.round(dbu);
  if (Math.abs(dbu - whole) < SEN_MATCH_DB) {
    return `${whole > 0 ? "+" : whole < 0 ? "−" : ""}${Math.abs(whole)} dBu`;
  }
  return gainText(Math.round(gain * 10) / 10);
}

const SEN_CHOICES = [6, 4, 0].map((dbu) => {
  const volts = DBU_REF_V * 10 ** (dbu / 20);
  return { label: `${dbu > 0 ? "+" : ""}${dbu} dBu (${decimalComma(volts, 3)} V)`, gain: senGain(volts) };
});

const GAIN_CHOICES = [32, 36, 40].map((gain) => ({ label: gainText(gain), gain }));

function senMatch(choices, gain) {
  return Number.isFinite(gain) ? choices.findIndex((choice) => Math.abs(choice.gain - gain) < SEN_MATCH_DB) : -1;
}

function createSenPanel(panel, send) {
  const senSelect = panel.querySelector(".sen-select");
  const gainSelect = panel.querySelector(".gain-select");
  const state = panel.querySelector(".sen-panel-state");
  const self = { draft: null, heldUntil: 0, key: null };

  const lists = [
    { select: senSelect, choices: SEN_CHOICES,
      other: (gain) => `${dbuText(senDbu(senVolts(gain)))} (${decimalComma(senVolts(gain), 2)} V)` },
    { select: gainSelect, choices: GAIN_CHOICES, other: (gain) => gainText(gain) },
  ];
  for (const list of lists) {
    list.select.replaceChildren(
      ...list.choices.map((choice, index) => new Option(choice.label, String(index))),
    );
    // A value set elsewhere shows as an extra first option; a tablet's browser cannot hide
    // options, so it is inserted and removed as needed.
    list.extra = new Option("–", "other");
    list.extra.disabled = true;
    list.select.addEventListener("change", () => choose(list));
  }

  function renderLists() {
    const gain = self.draft;
    for (const list of lists) {
      const match = senMatch(list.choices, gain);
      if (match >= 0) {
        list.extra.remove();
        list.select.value = String(match);
      } else {
        list.extra.textContent = gain === null ? "–" : list.other(gain);
        if (list.select.firstChild !== list.extra) list.select.prepend(list.extra);
        list.select.value = "other";
      }
      list.select.disabled = gain === null || !connected;
    }
    state.textContent = gain === null ? "Kein Dump" : "";
  }

  async function choose(list) {
    const choice = list.choices[Number(list.select.value)];
    const before = self.draft;
    if (!choice || before === null || !connected || Math.abs(choice.gain - before) < SEN_MATCH_DB) {
      renderLists();
      return;
    }
    self.draft = choice.gain;
    editHold.hold(self);
    renderLists();
    try {
      await send(choice.gain);
    } catch (error) {
      self.draft = before;
      editHold.release(self);
      renderLists();
      setStatus(errorText(error), "error");
    }
  }

  function render(gain, key) {
    if (editHold.follows(self, key)) self.draft = Number.isFinite(gain) ? gain : null;
    renderLists();
  }

  renderLists();
  return { render };
}

return {
  AMP_GAIN_REF_DB, AMP_GAIN_MIN_DB, AMP_GAIN_MAX_DB, DBU_REF_V, senVolts, senDbu, senGain, gainText,
  dbuText, senText, SEN_CHOICES, GAIN_CHOICES, createSenPanel,
};
})();
