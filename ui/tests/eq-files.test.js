// EQ files: the REW filter text with exact lines, both ways.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage } = require("./support/harness");

const band = (kind, enabled, boost_db, freq_hz, q) => ({ kind, enabled, boost_db, freq_hz, q });

// Every kind of band line: peak, shelves (slope in Q), allpass, general, BW, Bessel, off.
const EQ = {
  bypass: false,
  bands: [
    band(4, true, 0, 40, 0.7),
    band(0, true, -3, 250, 1.4),
    band(1, true, 4.5, 80, 0.8),
    band(2, false, -2, 8000, 1),
    band(3, true, 0, 1000, 0.7),
    band(5, true, 0, 3150.5, 0.71),
    band(7, true, 0, 12000, 1),
    band(9, true, 0, 16000, 1),
    band(0, true, 0.3, 63.7, 2.25),
    band(4, true, 0, 18000, 0.7),
  ],
};

const GOLDEN = [
  "Filter Settings file",
  "",
  "QOR",
  "Dated: 26.11.2026 12:00",
  "",
  "Notes: Output A · SM80",
  "",
  "Equaliser: Generic",
  "Filter  1: ON  PK       Fc   250.0 Hz  Gain  -3.0 dB  Q  1.400",
  "Filter  2: ON  LSC      Fc    80.0 Hz  Gain   4.5 dB  Q  0.630",
  "Filter  3: OFF HSC      Fc  8000.0 Hz  Gain  -2.0 dB  Q  0.707",
  "Filter  4: OFF None",
  "Filter  5: ON  LPQ      Fc  3150.5 Hz  Q  0.710",
  "Filter  6: ON  LP       Fc 12000.0 Hz",
  "Filter  7: OFF None",
  "Filter  8: ON  PK       Fc    63.7 Hz  Gain   0.3 dB  Q  2.250",
  "",
  "# Exact state for QOR, REW and Equalizer APO ignore these lines",
  "# QOR EQ1 kind=0 on=1 fc=250 gain=-3 q=1.4",
  "# QOR EQ2 kind=1 on=1 fc=80 gain=4.5 q=0.8",
  "# QOR EQ3 kind=2 on=0 fc=8000 gain=-2 q=1",
  "# QOR EQ4 kind=3 on=1 fc=1000 gain=0 q=0.7",
  "# QOR EQ5 kind=5 on=1 fc=3150.5 gain=0 q=0.71",
  "# QOR EQ6 kind=7 on=1 fc=12000 gain=0 q=1",
  "# QOR EQ7 kind=9 on=1 fc=16000 gain=0 q=1",
  "# QOR EQ8 kind=0 on=1 fc=63.7 gain=0.3 q=2.25",
  "",
].join("\r\n");

test("an EQ file has its golden text and loads back bit for bit", async () => {
  const { page, close } = await openPage();
  const result = await page.evaluate((eq) => {
    const written = writeEqText(eq, "Output A · SM80", new Date(2026, 10, 26, 12, 0));
    const flat = structuredClone(eq);
    for (let n = 1; n <= 8; n++) flat.bands[n] = { kind: 0, enabled: true, boost_db: 0, freq_hz: 1000, q: 1 };
    flat.bands[0].freq_hz = 33;
    return { written, back: parseEqText(written.text, flat) };
  }, EQ);
  assert.equal(result.written.text, GOLDEN);
  assert.deepEqual(result.written.notes, [
    "EQ 4 (Allpass 1.) has no REW type, only QOR restores it",
    "EQ 7 (Bessel-Low) has no REW type, only QOR restores it",
  ]);
  assert.deepEqual(result.back.notes, []);
  assert.deepEqual(result.back.bands.slice(1, 9), EQ.bands.slice(1, 9));
  assert.equal(result.back.bands[0].freq_hz, 33, "the high-pass stays as it is");
  await close();
});

test("exact lines: unknown types refuse, a missing or broken field keeps the band's value", async () => {
  const { page, close } = await openPage();
  const rows = await page.evaluate((eq) => [
    parseEqText("# QOR EQ2 kind=12 on=1 fc=100 gain=0 q=1", eq),
    parseEqText("# QOR EQ2 kind=1.5 on=1 fc=100 gain=0 q=1", eq),
    parseEqText("  #qor eq 3 KIND=0 on=1 fc=87,5 gain= q=abc\n# QOR EQ3 kind=0 on=0 fc=90 gain=30 q=0.05", eq),
    parseEqText("# QOR EQ4 kind=0 on=1 fc=100 gain=-1", eq),
  ], EQ);
  assert.deepEqual(rows[0], { error: "EQ 2: unknown type 12" });
  assert.deepEqual(rows[1], { error: "EQ 2: unknown type 1.5" });
  // A later line for the same band wins; values out of range are clamped without rounding.
  assert.deepEqual(rows[2].bands[3], band(0, false, 24, 90, 0.1));
  assert.deepEqual(rows[2].notes, ["EQ 3: gain 30 limited to 24", "EQ 3: Q 0.05 limited to 0.1"]);
  assert.deepEqual(rows[3].bands[4], band(0, true, -1, 100, 0.7));
  assert.deepEqual(rows[3].notes, ["EQ 4: no Q, current value kept"]);
  const broken = await page.evaluate((eq) =>
    parseEqText("# QOR EQ1 kind=0 on=1 fc=87,5 gain= q=abc", eq), EQ);
  assert.deepEqual(broken.bands[1], band(0, true, -3, 87.5, 1.4));
  assert.deepEqual(broken.notes, [
    "EQ 1: gain “” is no number, current value kept",
    "EQ 1: Q “abc” is no number, current value kept",
  ]);
  await close();
});

test("REW and Equalizer APO lines: types, slopes, notes, crossover and limits", async () => {
  const { page, close } = await openPage();
  const rew = [
    "Filter Settings file",
    "Preamp: -6.5 dB",
    "Filter  1: ON  PK       Fc   87,0 Hz  Gain  -3.0 dB  Q  1.40",
    "Filter  2: ON  NO       Fc   500 Hz",
    "Filter  3: ON  LS       Fc   100 Hz  Gain   4.0 dB",
    "Filter  4: ON  HSC      Fc  6.00 kHz  Gain  -2.0 dB  Q  0.50",
    "Filter  5: ON  LS 6dB   Fc   120 Hz  Gain   2.0 dB",
    "Filter  6: ON  HS 12dB  Fc  9000 Hz  Gain   1.0 dB",
    "Filter  7: OFF PK       Fc  1000 Hz  Gain   1.0 dB  Q  1.00",
    "Filter  8: ON  PK       Fc  1234 Hz  Gain   1.0 dB  BW Oct 1",
    "Filter  9: ON  PK       Gain   1.0 dB  Q 1",
    "Filter  1: ON  HP       Fc    40 Hz",
    "Filter  2: ON  LP       Fc 16000 Hz",
  ].join("\n");
  const result = await page.evaluate(([text, eq]) => parseEqText(text, eq), [rew, EQ]);
  const bands = result.bands;
  assert.deepEqual(bands[1], band(0, true, -3, 87, 1.4));
  assert.deepEqual(bands[2], band(1, true, 4, 100, 1), "an LS shelf without slope has slope 1");
  assert.equal(bands[3].kind, 2);
  assert.equal(bands[3].freq_hz, 6000);
  assert.equal(bands[3].q, 0.5, "the HSC slope comes from its Q and gain, rounded to 0.01");
  assert.deepEqual(bands[4], band(1, true, 2, 120, 0.5));
  assert.deepEqual(bands[5], band(2, true, 1, 9000, 1));
  assert.deepEqual(bands[6], band(0, true, 1, 1234, 1.41));
  assert.deepEqual(bands[7], { ...EQ.bands[7], enabled: false }, "unused bands are switched off");
  assert.deepEqual(bands[8], { ...EQ.bands[8], enabled: false });
  assert.deepEqual(bands[0], EQ.bands[0]);
  assert.deepEqual(result.notes, [
    "Preamp -6.5 dB not applied, set Trim/Volume by hand",
    "Filter 2: type NO not supported, skipped",
    "Filter 5: LS 6dB approximated with slope 0.5",
    "Filter 9: no frequency, skipped",
    "REW crossover (2 filters) not loaded, set high-pass and low-pass under X-Over",
  ]);

  const refused = await page.evaluate((eq) => [
    parseEqText("Preamp: -3 dB\nsome text", eq),
    parseEqText(Array.from({ length: 9 }, (_, i) => `Filter ${i + 1}: ON PK Fc ${100 * (i + 1)} Hz Gain 1 dB Q 1`)
      .join("\r\n"), eq),
    parseEqText("Filter: ON PK Fc 30000 Hz Gain -30 dB Q 40\nFilter: OFF None", eq),
  ], EQ);
  assert.deepEqual(refused[0], {
    error: "No filters found. Use REW “Export filter settings as text” or an Equalizer APO file",
  });
  assert.deepEqual(refused[1], {
    error: "File has 9 usable filters, the amp has 8 (EQ 1–8). Set REW to at most 8 filters",
  });
  assert.deepEqual(refused[2].bands[1], band(0, true, -24, 20000, 20));
  assert.deepEqual(refused[2].notes, [
    "EQ 1: frequency 30000 limited to 20000",
    "EQ 1: gain -30 limited to -24",
    "EQ 1: Q 40 limited to 20",
  ]);
  await close();
});
