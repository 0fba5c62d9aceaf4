#!/usr/bin/env node
// Writes ui/demo-data.js: the system and output presets the page's demo mode starts from.
// Run by hand after changing a speaker or preset below:
//   node tools/demo-data/make-demo-data.js
// The presets have the forms the program reads from its files; every float goes through
// Math.fround, so the numbers look like the amplifier's 32-bit values widened to double.

"use strict";

const fs = require("node:fs");
const path = require("node:path");

const DEVICE_LABEL = "42404B06-106119-DSP-2004";
const OUTPUT = path.join(__dirname, "..", "..", "ui", "demo-data.js");

const f32 = (value) => Math.fround(value);

function band(kind, enabled, boost, freq, q) {
  return { kind, enabled, boost_db: f32(boost), freq_hz: f32(freq), q: f32(q) };
}

const PEQ_FREQS = [63, 125, 250, 500, 1000, 2000, 4000, 8000];

// An EQ from its pass bands ([kind, Hz] or null for off) and parametric bands
// ([band 1..8, kind, dB, Hz, Q]); the bands not named stay off and flat.
function eq(hp, lp, peqs = []) {
  const bands = [
    band(hp ? hp[0] : 4, Boolean(hp), 0, hp ? hp[1] : 20, 0.7071),
    ...PEQ_FREQS.map((freq) => band(0, false, 0, freq, 1)),
    band(lp ? lp[0] : 4, Boolean(lp), 0, lp ? lp[1] : 20000, 0.7071),
  ];
  for (const [index, kind, boost, freq, q] of peqs) bands[index] = band(kind, true, boost, freq, q);
  return { bands, bypass: false };
}

function limiter(rmsV, attack, release, peakV, hold, decay) {
  return {
    rms: { attack_ms: attack, release_factor: release, threshold_v: f32(rmsV), bypass: false, auto: false, max_v: f32(128.8) },
    peak: { hold_ms: hold, decay_ms: decay, threshold_v: f32(peakV), bypass: false, max_v: f32(182) },
  };
}

// Output settings of each speaker as its presets hold them.
const SPEAKERS = {
  SM80: {
    brand: "Danley", family: "SM", model: "80", ways: "2-way",
    eq: eq([6, 90], [4, 19000], [[1, 0, -2.5, 180, 1.6], [3, 0, -3, 2500, 2.2], [5, 2, 2, 9000, 0.8]]),
    limiter: limiter(40, 20, 8, 62, 2, 80), load: 8, gain: 36, delay: 0,
  },
  SM80M: {
    brand: "Danley", family: "SM", model: "80M", ways: "2-way",
    eq: eq([6, 110], [4, 18000], [[1, 0, -4, 250, 2], [2, 0, -3.5, 630, 3], [4, 0, -2, 3150, 2.5]]),
    limiter: limiter(36, 20, 8, 56, 2, 80), load: 8, gain: 35, delay: 0,
  },
  TH118: {
    brand: "Danley", family: "TH", model: "118", ways: "Sub",
    eq: eq([6, 32], [6, 90], [[1, 0, 2, 48, 2.5], [2, 0, -2, 72, 3]]),
    limiter: limiter(56, 50, 16, 88, 10, 200), load: 4, gain: 38, delay: 2.2,
  },
  SH96: {
    brand: "Danley", family: "SH", model: "SH96", ways: "2-way",
    eq: eq([4, 70], [4, 19900], [[2, 0, -2, 400, 1.8], [4, 0, 1.5, 3800, 2], [6, 2, 1.5, 10000, 0.7]]),
    limiter: limiter(44, 20, 8, 66, 2, 80), load: 8, gain: 36, delay: 0,
  },
  SM96: {
    brand: "Danley ", family: "SM", model: "96", ways: "2-way",
    eq: eq([4, 75], [4, 19000], [[2, 0, -2.5, 350, 2], [5, 0, 2, 5000, 3]]),
    limiter: limiter(42, 20, 8, 64, 2, 80), load: 8, gain: 36, delay: 0,
  },
  A1: {
    brand: "Seeburg", family: "Atelier", model: "A1", ways: "2-way",
    eq: eq([6, 85], [4, 20000], [[1, 0, -2, 200, 1.4], [4, 0, 1, 4000, 1.2]]),
    limiter: limiter(28, 15, 8, 42, 2, 60), load: 16, gain: 34, delay: 0,
  },
  A1Sub: {
    brand: "Seeburg", family: "Atelier", model: "A1 Sub", ways: "Sub",
    eq: eq([6, 38], [6, 100], [[1, 0, 3, 55, 2.2]]),
    limiter: limiter(34, 40, 16, 52, 8, 160), load: 8, gain: 37, delay: 1.4,
    volumeOut: 6,
  },
  B1801: {
    brand: "Seeburg", family: "concert", model: "B1801", ways: "Sub",
    eq: eq([6, 35], [6, 95], [[1, 0, 2, 50, 2], [3, 0, -3, 110, 4]]),
    limiter: limiter(50, 50, 16, 80, 10, 200), load: 4, gain: 38, delay: 1.8,
    volumeOut: 4,
  },
  A6: {
    brand: "Seeburg ", family: "A", model: "A6", ways: "2-way",
    eq: eq([6, 100], [4, 19000], [[2, 0, -3, 315, 2], [3, 0, -2, 800, 3], [6, 2, 2, 10000, 0.8]]),
    limiter: limiter(24, 15, 8, 38, 2, 60), load: 8, gain: 34, delay: 0, device: "",
  },
  K2: {
    brand: "", family: "", model: "K2", ways: "3-way",
    eq: eq([6, 60], [4, 20000], [[2, 0, -2, 280, 1.6], [5, 2, 1.5, 8000, 0.8]]),
    limiter: limiter(60, 20, 8, 90, 2, 80), load: 8, gain: 38, delay: 0,
  },
};

function channel(speaker, name, inputs, options = {}) {
  return {
    routing: [0, 1, 2, 3].map((input) => ({ level_db: f32(0), enabled: inputs.includes(input) })),
    source_name: "Analog",
    speaker_name: name,
    trim_db: f32(0),
    source_delay_ms: f32(0),
    volume_in_db: f32(options.volume ?? 0),
    volume_out_db: f32(speaker.volumeOut ?? 0),
    input_active: true,
    output_active: true,
    delay_in_ms: f32(0),
    delay_out_ms: f32(speaker.delay),
    inverted: Boolean(options.inverted),
    noise_gate_on: false,
    noise_gate_db: -90,
    amp_gain_db: f32(speaker.gain),
    limiter: structuredClone(speaker.limiter),
    load_ohm: f32(speaker.load),
    eq_in: eq(null, null),
    eq_out: structuredClone(speaker.eq),
    fir_bypass: true,
  };
}

// System presets: the speaker, its name and the feeding inputs (0-based) of outputs A to D.
// The older files lack the FIR bypass flag, as files saved before that field existed do.
const SYSTEM_PRESETS = [
  ["SM80TH118", [["SM80", "SM80 L", [0]], ["TH118", "TH118 L", [0]], ["SM80", "SM80 R", [1]], ["TH118", "TH118 R", [1]]]],
  ["A6_Monitor", [["A6", "Mon 1", [0]], ["A6", "Mon 2", [1]], ["A6", "Mon 3", [2]], ["A6", "Mon 4", [3]]], { old: true }],
  ["A6B1801", [["A6", "A6 L", [0]], ["B1801", "B1801 L", [0]], ["A6", "A6 R", [1]], ["B1801", "B1801 R", [1]]]],
  ["All_TH118", [["TH118", "TH118 1", [0, 1]], ["TH118", "TH118 2", [0, 1]], ["TH118", "TH118 3", [0, 1]], ["TH118", "TH118 4", [0, 1]]], { old: true }],
  ["K2B1801", [["K2", "K2 L", [0]], ["K2", "K2 R", [1]], ["B1801", "B1801 L", [0]], ["B1801", "B1801 R", [1]]]],
  ["SH96SM80", [["SH96", "SH96 L", [0]], ["SM80", "SM80 L", [0]], ["SH96", "SH96 R", [1]], ["SM80", "SM80 R", [1]]]],
  ["SM80_3TH118", [["SM80", "SM80 L", [0]], ["SM80", "SM80 C", [0, 1]], ["SM80", "SM80 R", [1]], ["TH118", "TH118", [0, 1]]]],
  ["SM80MTH118", [["SM80M", "Floor 1", [2]], ["SM80M", "Floor 2", [3]], ["TH118", "TH118 L", [0]], ["TH118", "TH118 R", [1]]], { old: true }],
];

function systemPreset([name, outputs, options = {}], index) {
  const channels = outputs.map(([speaker, speakerName, inputs]) => {
    const state = channel(SPEAKERS[speaker], speakerName, inputs);
    if (options.old) delete state.fir_bypass;
    return state;
  });
  const slot = String(index + 1).padStart(2, "0");
  return {
    name,
    preset: {
      device: DEVICE_LABEL,
      state: { name: DEVICE_LABEL, standby: false, scene: `(M)#${slot}.${name}`, channels },
      fir_neutral: true,
    },
  };
}

function outputPreset(name, speakerKey, speakerName, options = {}) {
  const speaker = SPEAKERS[speakerKey];
  const state = channel(speaker, speakerName, [0]);
  return {
    name,
    preset: {
      brand: speaker.brand,
      family: speaker.family,
      model: speaker.model,
      ways: speaker.ways,
      device: options.device ?? speaker.device ?? DEVICE_LABEL,
      speaker_name: speakerName,
      eq_out: state.eq_out,
      delay_out_ms: state.delay_out_ms,
      inverted: state.inverted,
      limiter: state.limiter,
      load_ohm: state.load_ohm,
      volume_out_db: state.volume_out_db,
      output_active: false,
    },
  };
}

const OUTPUT_PRESETS = [
  outputPreset("Danley_SH_SH96", "SH96", "SH96", { device: "42404B06-006118-DSP-2004" }),
  outputPreset("Danley_SM_80", "SM80", "SM80"),
  outputPreset("Danley_TH_118", "TH118", "TH118"),
  outputPreset("Seeburg_Atelier_A1", "A1", "A1"),
  outputPreset("Seeburg_Atelier_A1Sub", "A1Sub", "A1 Sub"),
  outputPreset("Seeburg_concert_B1801", "B1801", "B1801"),
  outputPreset("SM80Mfloor", "SM80M", "Floor"),
  outputPreset("SM80MmitSub", "SM80M", "Floor+Sub"),
  outputPreset("Output_Danley_SM80_2026-11-08_11-45", "SM80", "Main L1"),
  outputPreset("Seeburg_A6", "A6", "A6"),
  outputPreset("Danley_SM96", "SM96", "SM96"),
];
// The floor monitor with a sub under it loses its lowest octave.
OUTPUT_PRESETS[7].preset.eq_out.bands[0] = band(6, true, 0, 140, 0.7071);

const data = {
  outputPresets: OUTPUT_PRESETS,
  systemPresets: SYSTEM_PRESETS.map(systemPreset),
};

const lines = [
  "// Demo mode's presets, generated by tools/demo-data/make-demo-data.js (run it to change them).",
  "window.QOR_DEMO_DATA = {",
  '  "outputPresets": [',
  data.outputPresets.map((entry) => `    ${JSON.stringify(entry)}`).join(",\n"),
  "  ],",
  '  "systemPresets": [',
  data.systemPresets.map((entry) => `    ${JSON.stringify(entry)}`).join(",\n"),
  "  ]",
  "};",
  "",
];
fs.writeFileSync(OUTPUT, lines.join("\n"));
