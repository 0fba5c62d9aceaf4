// A device state as the amplifier reports it (short float forms), for the preset tests.
"use strict";

function band(kind, enabled, boost, freq, q) {
  return { kind, enabled, boost_db: boost, freq_hz: freq, q };
}

function eq() {
  const bands = [band(0, true, 0, 40, 0.7)];
  const freqs = [60, 130, 300, 660, 1500, 3200, 7200, 16000];
  for (const freq of freqs) bands.push(band(0, true, 0, freq, 1));
  bands.push(band(4, true, 0, 18000, 0.7));
  return { bands, bypass: false };
}

function channel(index) {
  return {
    routing: [0, 1, 2, 3].map((input) => ({ level_db: 0, enabled: input === index })),
    source_name: "",
    speaker_name: "",
    trim_db: 0,
    source_delay_ms: 0,
    volume_in_db: 0,
    volume_out_db: 0,
    input_active: true,
    output_active: true,
    delay_in_ms: 0,
    delay_out_ms: 0,
    inverted: false,
    noise_gate_on: false,
    noise_gate_db: -80,
    amp_gain_db: 38,
    limiter: {
      rms: { attack_ms: 50, release_factor: 8, threshold_v: 80, bypass: false, auto: false, max_v: 128.8 },
      peak: { hold_ms: 10, decay_ms: 100, threshold_v: 120, bypass: false, max_v: 182 },
    },
    load_ohm: 8,
    eq_in: eq(),
    eq_out: eq(),
    fir_bypass: true,
  };
}

function deviceState(name = "42404B06-106119-DSP-2004") {
  return { name, standby: false, scene: "Show", channels: [0, 1, 2, 3].map(channel) };
}

// An output preset as "read_output_preset" returns it: numbers widened from 32-bit floats.
function widen(value) {
  if (typeof value === "number") return Math.fround(value);
  if (Array.isArray(value)) return value.map(widen);
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, v]) => [key, widen(v)]));
  }
  return value;
}

function outputPreset(state, index) {
  const c = state.channels[index];
  return widen({
    brand: "Danley", family: "", model: "SM80", ways: "SM80", device: state.name,
    speaker_name: c.speaker_name, eq_out: c.eq_out, delay_out_ms: c.delay_out_ms,
    inverted: c.inverted, limiter: c.limiter, load_ohm: c.load_ohm,
    volume_out_db: c.volume_out_db, output_active: true,
  });
}

module.exports = { deviceState, outputPreset, widen };
