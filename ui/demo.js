// Demo mode: with "demo" in the address of a browser (never in the program's window), the page
// talks to six simulated amplifiers inside the page instead of the program. Sets
// window.QOR_DEMO (the transport the page then takes) and loads demo-data.js for the presets
// the amplifiers start from (window.QOR_DEMO_DATA). Uses, once the page runs: transport, meters.
// Nothing is stored and nothing leaves the page.

(() => {
  if (window.__QOR_SHELL__ || !new URLSearchParams(location.search).has("demo")) return;

  const LOCAL_IP = "169.254.1.1";
  const MACHINE_NAME = "42404B06-106119-DSP-2004";
  const SLOT_COUNT = 40;
  const EMPTY_SLOT = "Null";
  const HEARTBEAT_MS = 80;
  const STATE_DELAY_MS = 1000;
  const REFERENCE_GAIN_DB = 36;
  const FIR_TAPS = 512;
  const BACKUP_PACKETS = 272;
  const BACKUP_BYTES = 557072;
  const OUTPUT_PRESET_BYTES = 2669;
  const SYSTEM_PRESET_BYTES = 11023;
  const LIMITER_FALL_DB_PER_S = 10;

  const AMPS = [
    { name: "Main L", template: "top", prefix: "Main L", inputs: [[0], [0], [0], [0]] },
    { name: "Main R", template: "top", prefix: "Main R", inputs: [[1], [1], [1], [1]] },
    { name: "Frontfill", template: "fill", prefix: "Frontfill ", inputs: [[0], [0], [1], [1]] },
    { name: "Delay L", template: "delay", prefix: "Delay L", inputs: [[0], [0], [0], [0]], inputDelayMs: 45 },
    { name: "Delay R", template: "delay", prefix: "Delay R", inputs: [[1], [1], [1], [1]], inputDelayMs: 45 },
    { name: "Subs", template: "sub", prefix: "Sub ", inputs: [[0, 1], [0, 1], [0, 1], [0, 1]], levelDb: -6 },
  ];
  const TEMPLATES = {
    top: ["SM80TH118", 0],
    fill: ["A6_Monitor", 0],
    delay: ["SH96SM80", 0],
    sub: ["All_TH118", 0],
  };
  const TEMPLATE_FIELDS = [
    "eq_out", "limiter", "load_ohm", "delay_out_ms", "inverted",
    "volume_in_db", "volume_out_db", "noise_gate_on", "noise_gate_db",
  ];
  const LIMITER_FIELDS = {
    rms_threshold: ["rms", "threshold_v"],
    rms_attack: ["rms", "attack_ms"],
    rms_release: ["rms", "release_factor"],
    rms_bypass: ["rms", "bypass"],
    rms_auto: ["rms", "auto"],
    peak_threshold: ["peak", "threshold_v"],
    peak_hold: ["peak", "hold_ms"],
    peak_decay: ["peak", "decay_ms"],
    peak_bypass: ["peak", "bypass"],
  };
  const RANGE_ERROR = "Volume außerhalb des erlaubten Bereichs";
  const DELAY_ERROR = "Delay außerhalb des erlaubten Bereichs";
  const NAME_ERROR = "Name too long or with characters outside ASCII";

  // demo-data.js joins right after this script; a command waits for it in case it comes late.
  const dataScript = document.createElement("script");
  dataScript.src = new URL("demo-data.js", document.currentScript.src).href;
  dataScript.async = false;
  const dataLoaded = new Promise((resolve) => {
    dataScript.addEventListener("load", resolve);
    dataScript.addEventListener("error", resolve);
  });
  document.currentScript.after(dataScript);

  const handlers = new Map();
  const copy = (value) => (value === undefined ? null : structuredClone(value));
  const later = (ms, work) => new Promise((resolve) => setTimeout(() => resolve(work()), ms));
  const nowSeconds = () => Math.floor(Date.now() / 1000);

  function emit(event, payload) {
    setTimeout(() => {
      for (const handler of (handlers.get(event) || []).slice()) handler({ payload: copy(payload) });
    }, 0);
  }

  // ---- The simulated system, built on the first command ----

  let world = null;

  function buildWorld() {
    const data = window.QOR_DEMO_DATA;
    if (!data || !Array.isArray(data.systemPresets) || !Array.isArray(data.outputPresets)) {
      throw "Demo data missing (demo-data.js)";
    }
    const modified = nowSeconds();
    const systemPresets = data.systemPresets.map((entry) => ({ ...copy(entry), modified }));
    const outputPresets = data.outputPresets.map((entry) => ({ ...copy(entry), modified }));
    const templates = { ...TEMPLATES, ...(data.speakers || {}) };
    const amps = AMPS.map((row, k) => demoAmp(row, k, templates[row.template], systemPresets));
    const fileTime = modified;
    return {
      amps,
      selected: null,
      systemPresets,
      outputPresets,
      firFiles: [{ name: "Example presence", taps: presenceFir(), modified: fileTime }],
      eqFiles: [
        { name: "QOR example top", text: qorEqText(), modified: fileTime },
        { name: "REW example room", text: rewEqText(), modified: fileTime - 60 },
      ],
      backups: [],
      muteGroups: {},
      eqBypassGroups: {},
    };
  }

  // Amplifier k of AMPS: its outputs set up from a system preset's channel, its memory
  // holding the show and the first six system presets.
  function demoAmp(row, k, [presetName, templateChannel], systemPresets) {
    const template = systemPresets.find((entry) => entry.name === presetName);
    if (!template) throw `Demo: System Preset ${presetName} fehlt in demo-data.js`;
    const state = copy(template.preset.state);
    state.name = MACHINE_NAME;
    state.scene = "#01.Demo Show";
    const source = template.preset.state.channels[templateChannel];
    state.channels.forEach((channel, o) => {
      for (const field of TEMPLATE_FIELDS) channel[field] = copy(source[field]);
      channel.speaker_name = `${row.prefix}${o + 1}`;
      channel.output_active = true;
      channel.routing = [0, 1, 2, 3].map((input) => {
        const enabled = row.inputs[o].includes(input);
        return { level_db: enabled ? (row.levelDb ?? 0) : 0, enabled };
      });
      channel.delay_in_ms = row.inputDelayMs ?? 0;
      if (typeof channel.fir_bypass !== "boolean") channel.fir_bypass = true;
    });
    const slots = Array.from({ length: SLOT_COUNT }, () => null);
    slots[0] = { name: "Demo Show", state: copy(state) };
    systemPresets.slice(0, 6).forEach((entry, i) => {
      slots[i + 1] = { name: entry.name, state: copy(entry.preset.state) };
    });
    return {
      ip: `169.254.10.${11 + k}`,
      name: row.name,
      mac: `6A:20:69:44:E5:${(0x60 + k).toString(16).toUpperCase()}`,
      state,
      slots,
      connected: false,
      connecting: null,
      stateTimer: null,
      backingUp: false,
      firs: [0, 1, 2, 3].map(neutralFir),
      reduction: [0, 0, 0, 0],
      temperatures: [31 + 0.4 * k, 32 + 0.3 * k, 31.5, 32.5, 36 + 0.5 * k],
    };
  }

  function neutralFir() {
    const taps = new Array(FIR_TAPS).fill(0);
    taps[0] = 1;
    return { name: "---", taps };
  }

  // A linear-phase lift around 3 kHz: a unit impulse at the centre plus a windowed band-pass.
  function presenceFir() {
    const rate = 48000;
    const taps = new Array(FIR_TAPS).fill(0);
    taps[255] = 1;
    for (let m = 0; m <= 510; m++) {
      const n = m - 255;
      const h =
        n === 0
          ? (2 * 1200) / rate
          : (Math.sin((2 * Math.PI * 3600 * n) / rate) - Math.sin((2 * Math.PI * 2400 * n) / rate)) /
            (Math.PI * n);
      taps[m] += 0.4 * h * (0.5 + 0.5 * Math.cos((Math.PI * n) / 256));
    }
    return taps;
  }

  function rewEqText() {
    return [
      "Filter Settings file",
      "",
      "Room EQ V5.31",
      "Dated: 12.03.2026 18:04",
      "",
      "Notes: demo room",
      "",
      "Equaliser: Generic",
      "Preamp: -3.5 dB",
      "Filter  1: ON  PK       Fc    63.0 Hz  Gain  -6.5 dB  Q  4.200",
      "Filter  2: ON  PK       Fc   87,0 Hz  Gain  -3.0 dB  Q  2.500",
      "Filter  3: ON  LS       Fc   120.0 Hz  Gain   2.0 dB",
      "Filter  4: ON  NO       Fc   250.0 Hz",
      "Filter  5: ON  HSC      Fc   6.00 kHz  Gain  -2.0 dB  Q  0.700",
      "Filter  6: OFF None",
      "Filter  7: ON  HP       Fc    30.0 Hz",
      "",
    ].join("\r\n");
  }

  function qorEqText() {
    return [
      "Filter Settings file",
      "",
      "QOR",
      "Dated: 12.03.2026 18:05",
      "",
      "Notes: Output A · Main L1",
      "",
      "Equaliser: Generic",
      "Filter  1: ON  PK       Fc   250.0 Hz  Gain  -3.0 dB  Q  1.400",
      "Filter  2: OFF None",
      "",
      "# Exact state for QOR, REW and Equalizer APO ignore these lines",
      "# QOR EQ1 kind=0 on=1 fc=250 gain=-3 q=1.4",
      "# QOR EQ2 kind=9 on=1 fc=12000 gain=0 q=0.7071",
      "# QOR EQ3 kind=2 on=1 fc=8000 gain=2.5 q=0.8",
      "# QOR EQ4 kind=0 on=0 fc=1000 gain=0 q=1",
      "",
    ].join("\r\n");
  }

  // ---- Targets and arguments ----

  function ampAt(ip) {
    return world.amps.find((amp) => amp.ip === ip) || null;
  }

  function isIpv4(text) {
    return typeof text === "string" && /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/.test(text);
  }

  function addressOf(args) {
    if (!isIpv4(args.deviceIp)) throw `Ungültige IP-Adresse: ${args.deviceIp ?? ""}`;
    return args.deviceIp;
  }

  function target(args) {
    let amp = world.selected;
    if (args.deviceIp !== undefined && args.deviceIp !== null) amp = ampAt(addressOf(args));
    if (!amp || !amp.connected) throw "Nicht verbunden";
    return amp;
  }

  function channelOf(amp, number) {
    if (!Number.isInteger(number) || number < 0 || number >= amp.state.channels.length) {
      throw `Ungültiger Kanal: ${number}`;
    }
    return amp.state.channels[number];
  }

  function inRange(value, low, high, error) {
    if (typeof value !== "number" || !(value >= low && value <= high)) throw error;
    return value;
  }

  function flagOf(args) {
    return Boolean(args.flag ?? args.muted ?? args.inverted);
  }

  function row(amp) {
    return { amp_name: amp.name, device_ip: amp.ip, local_ip: LOCAL_IP, state: amp.state };
  }

  function cleanName(name) {
    const clean = String(name ?? "")
      .replace(/[^\p{L}\p{N} ._-]/gu, "_")
      .trim();
    return clean || "Backup";
  }

  function byNewest(entries) {
    return entries.slice().sort((a, b) => b.modified - a.modified);
  }

  function putEntry(list, entry) {
    const at = list.findIndex((item) => item.name === entry.name);
    if (at >= 0) list.splice(at, 1);
    list.push(entry);
  }

  function firmwareOf(label) {
    const text = String(label || "").slice(12, 15);
    let number = null;
    if (/^\d{3}$/.test(text)) number = Number(text);
    else if (/^\+\d{2}$/.test(text)) number = Number(text.slice(1));
    return number ? number : null;
  }

  // A device state follows a second after the last of a series of writes.
  function written(amp) {
    clearTimeout(amp.stateTimer);
    amp.stateTimer = setTimeout(() => {
      amp.stateTimer = null;
      if (amp.connected) emit("amp:state", { device_ip: amp.ip, data: amp.state });
    }, STATE_DELAY_MS);
    return null;
  }

  function write(change) {
    return (args) => {
      const amp = target(args);
      change(amp, args);
      return written(amp);
    };
  }

  function eqWrite(side, channelKey) {
    return write((amp, args) => {
      const eq = channelOf(amp, args[channelKey])[side];
      const change = args.change || {};
      if (!Number.isInteger(args.band) || !eq.bands[args.band]) throw `Ungültiges Band: ${args.band}`;
      const band = eq.bands[args.band];
      if (change.field === "bypass") eq.bypass = Boolean(change.bypass);
      else if (change.field === "kind") {
        band.kind = change.kind;
        band.enabled = Boolean(change.enabled);
      } else if (change.field === "boost") band.boost_db = change.value;
      else if (change.field === "freq") band.freq_hz = change.value;
      else if (change.field === "q") band.q = change.value;
      else throw `Ungültige Argumente: ${JSON.stringify(change)}`;
    });
  }

  function libraryList(dir, entries, extension, bytes, extra = () => ({})) {
    return {
      dir,
      files: byNewest(entries).map((entry) => ({
        name: entry.name,
        path: `${dir}/${entry.name}${extension}`,
        bytes,
        modified: entry.modified,
        ...extra(entry),
      })),
    };
  }

  function findEntry(list, name) {
    const entry = list.find((item) => item.name === name);
    if (!entry) throw `${name}: not found`;
    return entry;
  }

  function slotNumber(slot) {
    if (!Number.isInteger(slot) || slot < 0) throw `Ungültige Argumente: slot ${slot}`;
    if (slot >= SLOT_COUNT) throw `Memory slot ${slot + 1} does not exist`;
    return slot;
  }

  function sceneOf(slot, name) {
    return `#${String(slot + 1).padStart(2, "0")}.${name}`;
  }

  function parseFirText(text) {
    const taps = [];
    const number = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
    for (const raw of String(text ?? "").split(/\r?\n/)) {
      const line = raw.trim();
      if (!line) continue;
      let token;
      if (/^[^.\s;]*,[^.\s;,]*$/.test(line)) token = line.replace(",", ".");
      else token = line.split(/[\s;,]+/).filter(Boolean).pop() || "";
      if (!number.test(token)) continue;
      const value = Number(token);
      if (Number.isFinite(value)) taps.push(value);
    }
    if (taps.length === 0) throw "FIR file: length 0 is not supported";
    taps.length = Math.min(taps.length, FIR_TAPS);
    while (taps.length < FIR_TAPS) taps.push(0);
    return taps;
  }

  function savePreset(list, args, make) {
    const name = String(args.file ?? "");
    if (list.some((entry) => entry.name === name) && !args.overwrite) throw "exists";
    putEntry(list, { name, preset: make(), modified: nowSeconds() });
    return name;
  }

  function setGroup(map, event, key, value) {
    if (typeof key !== "string" || key.length === 0 || new TextEncoder().encode(key).length > 64) {
      throw "Ungültiger Schlüssel";
    }
    if (value === null || value === undefined) delete map[key];
    else map[key] = value;
    emit(event, map);
    return null;
  }

  // ---- The commands ----

  // One table of every command, made of the groups below.
  const COMMANDS = {
    ...connectionCommands(),
    ...channelCommands(),
    ...ampFirCommands(),
    ...fileCommands(),
    ...presetFileCommands(),
    ...slotCommands(),
    ...stackCommands(),
    ...groupCommands(),
  };

  // Finding, connecting and choosing amplifiers.
  function connectionCommands() {
    return {
      list_interfaces: () => [{ name: "Demo", ip: LOCAL_IP }],
      discover: () =>
        later(450, () =>
          world.amps.map((amp) => ({
            info: {
              analog_inputs: 4,
              digital_inputs: 0,
              gain_max: 48,
              mac: amp.mac,
              machine_name: MACHINE_NAME,
              name: amp.name,
              outputs: 4,
            },
            ip: amp.ip,
          })),
        ),
      connect: (args) => {
        const ip = addressOf(args);
        const amp = ampAt(ip);
        if (!amp) throw `Kein Gerät unter ${ip}`;
        world.selected = amp;
        if (amp.connected) return null;
        // A second connect while the first is under way waits for the same outcome.
        amp.connecting ??= later(250, () => {
          amp.connecting = null;
          amp.connected = true;
          emit("amp:state", { device_ip: amp.ip, data: amp.state });
          emit("amp:status", { state: "connected", message: null, device_ip: amp.ip });
          return null;
        });
        return amp.connecting;
      },
      disconnect: (args) => {
        const amp = ampAt(addressOf(args));
        if (amp && amp.connected) {
          amp.connected = false;
          clearTimeout(amp.stateTimer);
          amp.stateTimer = null;
          amp.reduction = [0, 0, 0, 0];
          emit("amp:status", { state: "disconnected", message: null, device_ip: amp.ip });
        }
        if (amp && world.selected === amp) world.selected = null;
        return null;
      },
      select_device: (args) => {
        const ip = addressOf(args);
        const amp = ampAt(ip);
        if (!amp || !amp.connected) throw `Keine laufende Sitzung mit ${ip}`;
        world.selected = amp;
        return row(amp);
      },
      sessions: () => world.amps.filter((amp) => amp.connected).map(row),
      session_info: () => (world.selected && world.selected.connected ? row(world.selected) : null),
    };
  }

  // The settings of inputs and outputs: each write answered by a state a second later.
  function channelCommands() {
    return {
      set_device_name: (args) => {
        const amp = target(args);
        const name = String(args.name ?? "").trim();
        if (name.length < 1 || name.length > 32 || /[^\x20-\x7e]/.test(name)) throw NAME_ERROR;
        amp.name = name;
        written(amp);
        return { name };
      },
      set_channel_volume: write((amp, args) => {
        channelOf(amp, args.channel).volume_in_db = inRange(args.db, -24, 6, RANGE_ERROR);
      }),
      set_output_gain: write((amp, args) => {
        channelOf(amp, args.channel).volume_out_db = inRange(args.db, -18, 0, RANGE_ERROR);
      }),
      set_amp_gain: write((amp, args) => {
        channelOf(amp, args.channel).amp_gain_db = inRange(args.db, 30, 48, RANGE_ERROR);
      }),
      set_input_trim: write((amp, args) => {
        const channel = channelOf(amp, args.input);
        channel.trim_db = inRange(args.db, -80, 6, RANGE_ERROR);
        if (typeof args.sourceDelayMs === "number") channel.source_delay_ms = args.sourceDelayMs;
      }),
      set_input_delay: write((amp, args) => {
        channelOf(amp, args.input).delay_in_ms = inRange(args.ms, 0, 100, DELAY_ERROR);
      }),
      set_output_delay: write((amp, args) => {
        channelOf(amp, args.channel).delay_out_ms = inRange(args.ms, 0, 20, DELAY_ERROR);
      }),
      set_input_mute: write((amp, args) => {
        channelOf(amp, args.channel).input_active = !flagOf(args);
      }),
      set_output_mute: write((amp, args) => {
        channelOf(amp, args.channel).output_active = !flagOf(args);
      }),
      set_output_phase: write((amp, args) => {
        channelOf(amp, args.channel).inverted = flagOf(args);
      }),
      set_fir_bypass: write((amp, args) => {
        channelOf(amp, args.channel).fir_bypass = flagOf(args);
      }),
      set_speaker_name: write((amp, args) => {
        channelOf(amp, args.channel).speaker_name = String(args.name ?? "").slice(0, 16);
      }),
      set_route: write((amp, args) => {
        const channel = channelOf(amp, args.output);
        const point = channel.routing[args.input];
        if (!point) throw `Ungültiger Matrixpunkt: ${args.output}/${args.input}`;
        point.level_db = inRange(args.levelDb, -80, 6, RANGE_ERROR);
        point.enabled = Boolean(args.enabled);
      }),
      set_input_eq: eqWrite("eq_in", "input"),
      set_output_eq: eqWrite("eq_out", "channel"),
      set_output_limiter: write((amp, args) => {
        const channel = channelOf(amp, args.channel);
        const change = args.change || {};
        if (change.field === "load") {
          channel.load_ohm = change.value;
          return;
        }
        const place = LIMITER_FIELDS[change.field];
        if (!place) throw `Unbekanntes Limiter-Feld: ${change.field}`;
        channel.limiter[place[0]][place[1]] = change.value;
      }),
      set_output_gate: write((amp, args) => {
        const channel = channelOf(amp, args.channel);
        const edit = args.edit || {};
        if (edit.field === "on") channel.noise_gate_on = Boolean(edit.value);
        else channel.noise_gate_db = inRange(edit.value, -100, 0, RANGE_ERROR);
      }),
    };
  }

  // The FIR blocks of the outputs.
  function ampFirCommands() {
    return {
      read_output_fir: (args) => {
        const amp = target(args);
        channelOf(amp, args.channel);
        setTimeout(() => {
          const block = amp.firs[args.channel];
          emit("amp:fir", { device_ip: amp.ip, data: { channel: args.channel, name: block.name, taps: block.taps } });
        }, 120);
        return null;
      },
      set_output_fir: (args) => {
        const amp = target(args);
        channelOf(amp, args.channel);
        const taps = args.taps;
        if (!Array.isArray(taps) || taps.length !== FIR_TAPS || !taps.every(Number.isFinite)) {
          throw `FIR: length ${Array.isArray(taps) ? taps.length : 0} is not supported`;
        }
        const name = String(args.name ?? "");
        if (name.length > 32 || /[^\x20-\x7e]/.test(name)) throw NAME_ERROR;
        return later(300, () => {
          amp.firs[args.channel] = { name, taps: taps.slice() };
          return null;
        });
      },
      reset_output_fir: (args) => {
        const amp = target(args);
        channelOf(amp, args.channel);
        amp.firs[args.channel] = neutralFir();
        return null;
      },
    };
  }

  // The FIR and EQ files.
  function fileCommands() {
    return {
      list_fir_files: () => libraryList("Demo/FIR", world.firFiles, ".txt", 0),
      load_fir_file: (args) => {
        const entry = findEntry(world.firFiles, args.name);
        return { name: entry.name, taps: entry.taps };
      },
      parse_fir_text: (args) => ({ taps: parseFirText(args.text) }),
      save_fir_file: (args) => {
        const name = cleanName(args.name);
        const taps = (Array.isArray(args.taps) ? args.taps : []).slice(0, FIR_TAPS).map(Number);
        while (taps.length < FIR_TAPS) taps.push(0);
        putEntry(world.firFiles, { name, taps, modified: nowSeconds() });
        return { name, path: `Demo/FIR/${name}.txt` };
      },
      list_eq_files: () => libraryList("Demo/EQ", world.eqFiles, ".txt", 0),
      load_eq_file: (args) => {
        const entry = findEntry(world.eqFiles, args.name);
        return { name: entry.name, text: entry.text };
      },
      save_eq_file: (args) => {
        const name = cleanName(args.name);
        putEntry(world.eqFiles, { name, text: String(args.text ?? ""), modified: nowSeconds() });
        return { name, path: `Demo/EQ/${name}.txt` };
      },
    };
  }

  // The output and system preset files.
  function presetFileCommands() {
    return {
      list_output_presets: () =>
        libraryList("Demo/Output Presets", world.outputPresets, ".sl", OUTPUT_PRESET_BYTES, (entry) => ({
          speaker: {
            brand: entry.preset.brand,
            family: entry.preset.family,
            model: entry.preset.model,
            ways: entry.preset.ways,
            firmware: firmwareOf(entry.preset.device),
          },
        })),
      read_output_preset: (args) => findEntry(world.outputPresets, args.name).preset,
      save_output_preset: (args) => {
        const amp = target(args);
        const channel = channelOf(amp, args.channel);
        const name = savePreset(world.outputPresets, args, () => ({
          brand: String(args.brand ?? ""),
          family: String(args.family ?? ""),
          model: String(args.model ?? ""),
          ways: String(args.ways ?? ""),
          device: amp.state.name,
          speaker_name: channel.speaker_name,
          eq_out: copy(channel.eq_out),
          delay_out_ms: channel.delay_out_ms,
          inverted: channel.inverted,
          limiter: copy(channel.limiter),
          load_ohm: channel.load_ohm,
          volume_out_db: channel.volume_out_db,
          output_active: false,
        }));
        return { name, path: `Demo/Output Presets/${name}.sl` };
      },
      list_system_presets: () => libraryList("Demo/System Presets", world.systemPresets, ".sd", SYSTEM_PRESET_BYTES),
      read_system_preset: (args) => ({
        preset: findEntry(world.systemPresets, args.name).preset,
        untransferable: [],
        compared: true,
      }),
      save_system_preset: (args) => {
        const amp = target(args);
        const name = savePreset(world.systemPresets, args, () => ({
          device: amp.state.name,
          state: copy(amp.state),
          fir_neutral: true,
        }));
        return { name, path: `Demo/System Presets/${name}.sd` };
      },
    };
  }

  // The amplifiers' memory slots.
  function slotCommands() {
    return {
      request_slot_names: (args) => {
        const amp = target(args);
        setTimeout(() => {
          emit("amp:slots", { device_ip: amp.ip, data: amp.slots.map((slot) => (slot ? slot.name : EMPTY_SLOT)) });
        }, 150);
        return null;
      },
      recall_slot: (args) => {
        const amp = target(args);
        const slot = amp.slots[slotNumber(args.slot)];
        if (!slot) return null;
        amp.state = copy(slot.state);
        amp.state.name = MACHINE_NAME;
        amp.state.scene = sceneOf(args.slot, slot.name);
        emit("amp:scene", { device_ip: amp.ip, data: amp.state.scene });
        return written(amp);
      },
      save_slot: (args) => {
        const amp = target(args);
        const number = slotNumber(args.slot);
        const name = String(args.name ?? "").trim();
        if (name.length < 1 || name.length > 32 || /[^\x20-\x7e]/.test(name)) throw NAME_ERROR;
        amp.slots[number] = { name, state: copy(amp.state) };
        amp.state.scene = sceneOf(number, name);
        emit("amp:scene", { device_ip: amp.ip, data: amp.state.scene });
        return null;
      },
    };
  }

  // Backups; the clone is not simulated.
  function stackCommands() {
    return {
      list_backups: () => byNewest(world.backups),
      backup_amp: (args) => {
        const amp = target(args);
        if (amp.backingUp) throw "Backup or upload already running";
        amp.backingUp = true;
        const name = String(args.name ?? "");
        return new Promise((resolve) => {
          let step = 0;
          const timer = setInterval(() => {
            step = Math.min(step + 8, BACKUP_PACKETS);
            emit("amp:backup", { device_ip: amp.ip, data: { step, total: BACKUP_PACKETS } });
            if (step < BACKUP_PACKETS) return;
            clearInterval(timer);
            amp.backingUp = false;
            const backup = { name, path: `Demo/Preset Stack/${name}.sm`, bytes: BACKUP_BYTES, modified: nowSeconds() };
            world.backups.push(backup);
            resolve({ path: backup.path, bytes: BACKUP_BYTES });
          }, 40);
        });
      },
      prepare_clone: () => {
        throw "Cloning is not available in the demo";
      },
      restore_clone: () => {
        throw "Cloning is not available in the demo";
      },
      discard_clone: () => null,
    };
  }

  // The remembered mute and EQ-bypass states.
  function groupCommands() {
    return {
      mute_groups: () => world.muteGroups,
      set_mute_saved: (args) => setGroup(world.muteGroups, "amp:mutes", args.key, args.saved),
      eq_bypass_groups: () => world.eqBypassGroups,
      set_eq_bypass_saved: (args) => setGroup(world.eqBypassGroups, "amp:eqbypass", args.key, args.bands),
    };
  }

  async function call(cmd, args = {}) {
    await dataLoaded;
    if (!world) world = buildWorld();
    const command = Object.hasOwn(COMMANDS, cmd) ? COMMANDS[cmd] : null;
    if (!command) throw `Unbekannter Befehl: ${cmd}`;
    return copy(await command(args && typeof args === "object" ? args : {}));
  }

  // The transport's helper: listeners are added once every script has loaded.
  async function listenDemo(event, handler) {
    return addListHandler(handlers, event, handler);
  }

  // ---- The show: one synthetic signal for every amplifier ----

  const SECTIONS = [
    [0, -9],
    [8, -4],
    [20, 0],
    [28, -16],
  ];
  const GLIDE_S = 0.6;

  function sectionDb(t) {
    const c = ((t % 32) + 32) % 32;
    let index = SECTIONS.length - 1;
    while (c < SECTIONS[index][0]) index--;
    const level = SECTIONS[index][1];
    const nextStart = index + 1 < SECTIONS.length ? SECTIONS[index + 1][0] : 32;
    const nextLevel = SECTIONS[(index + 1) % SECTIONS.length][1];
    if (c > nextStart - GLIDE_S) return level + ((c - (nextStart - GLIDE_S)) / GLIDE_S) * (nextLevel - level);
    if (c >= 20 && c < 21.5) return level + 4;
    return level;
  }

  function wobble(t, seed) {
    return (Math.sin(1.7 * t + seed) + Math.sin(2.9 * t + 2.1 * seed) + Math.sin(5.3 * t + 3.7 * seed)) / 3;
  }

  // The low and high parts of an input at time t, in volts at the 36 dB reference gain.
  function source(input, t) {
    if (input > 1) return { low: 0, high: 0 };
    const seed = input === 0 ? 0 : 1.9;
    const level = 10 ** (sectionDb(t) / 20);
    const c = ((t % 32) + 32) % 32;
    const quiet = c >= 28;
    const kick = quiet ? 0 : Math.exp(-(((t % 0.5) + 0.5) % 0.5) / 0.07);
    const snare = quiet ? 0 : Math.exp(-((((t - 0.5) % 1) + 1) % 1) / 0.05);
    return {
      low: 0.7 * level * (0.25 + 1.1 * kick) * (1 + 0.1 * wobble(t, seed)),
      high: 0.6 * level * (0.75 + 0.35 * snare + 0.2 * wobble(1.3 * t, seed + 5)),
    };
  }

  function crossoverWeights(eq) {
    const [hp] = eq.bands;
    const lp = eq.bands[9];
    const on = (band) => band && band.enabled && !eq.bypass;
    let low = 1;
    if (on(hp) && hp.freq_hz > 80) low = 0.15;
    else if (on(hp) && hp.freq_hz > 45) low = 0.7;
    const high = on(lp) && lp.freq_hz < 200 ? 0.05 : 1;
    return { low, high };
  }

  const calibration = () => (typeof INPUT_CAL_FACTOR === "number" ? INPUT_CAL_FACTOR : 10 ** (8.06 / 20));

  // An input's level as the amplifier reports it, in calibrated volts.
  function inputLevel(channel, i, t) {
    if (!channel.input_active) return 0;
    const { low, high } = source(i, t - channel.delay_in_ms / 1000);
    return (Math.hypot(low, high) * 10 ** ((channel.amp_gain_db - REFERENCE_GAIN_DB) / 20)) / calibration();
  }

  // Output o's voltage after routing, crossover, gains, mute, gate and limiter; the limiter's
  // reduction falls back slowly.
  function outputVolts(amp, o, t, dt) {
    const channels = amp.state.channels;
    const channel = channels[o];
    let low = 0;
    let high = 0;
    channel.routing.forEach((point, j) => {
      const input = channels[j];
      if (!point.enabled || !input.input_active) return;
      const part = source(j, t - (input.delay_in_ms + channel.delay_out_ms) / 1000);
      const gain = 10 ** ((point.level_db + input.trim_db) / 20);
      low += part.low * gain;
      high += part.high * gain;
    });
    const weights = crossoverWeights(channel.eq_out);
    const program = Math.hypot(low * weights.low, high * weights.high);
    let volts = program * 10 ** ((channel.amp_gain_db + channel.volume_in_db + channel.volume_out_db) / 20);
    const programDb = program > 0 ? 20 * Math.log10(program / 0.7746) : -180;
    if (!channel.output_active || (channel.noise_gate_on && programDb < channel.noise_gate_db)) volts = 0;
    const { rms, peak } = channel.limiter;
    let excess = 0;
    if (volts > 0) {
      if (!rms.bypass) excess = Math.max(excess, 20 * Math.log10(volts / rms.threshold_v));
      if (!peak.bypass) excess = Math.max(excess, 20 * Math.log10((volts * 1.3) / peak.threshold_v));
    }
    const held = amp.reduction[o];
    amp.reduction[o] = excess > held ? excess : Math.max(excess, held - LIMITER_FALL_DB_PER_S * dt);
    return volts / 10 ** (amp.reduction[o] / 20);
  }

  function heartbeat(amp, t, dt) {
    const channels = amp.state.channels;
    const inputLevels = channels.map((channel, i) => inputLevel(channel, i, t));
    const voltages = channels.map((_, o) => outputVolts(amp, o, t, dt));
    const states = voltages.map((volts, o) => (amp.reduction[o] > 0.1 ? 5 : volts > 1 ? 8 : 0));
    const share = Math.min(1, dt / 60);
    for (let o = 0; o < 4; o++) amp.temperatures[o] += (30 + 0.3 * voltages[o] - amp.temperatures[o]) * share;
    const total = voltages.reduce((sum, volts) => sum + volts, 0);
    amp.temperatures[4] += (34 + 0.08 * total - amp.temperatures[4]) * Math.min(1, dt / 90);
    emit("amp:heartbeat", {
      device_ip: amp.ip,
      data: {
        temperatures: amp.temperatures.slice(),
        output_voltage: voltages,
        output_current: [0, 0, 0, 0],
        channel_states: states,
        input_levels: inputLevels,
        limiters: amp.reduction.map((db) => (db === 0 ? 0 : -db)),
        input_states: [0, 0, 0, 0],
        fan: null,
      },
    });
  }

  // Every connected amplifier's heartbeat, from the first command on.
  function startHeartbeats() {
    let lastTick = performance.now();
    setInterval(() => {
      const now = performance.now();
      const dt = (now - lastTick) / 1000;
      lastTick = now;
      if (!world) return;
      for (const amp of world.amps) if (amp.connected) heartbeat(amp, now / 1000, dt);
    }, HEARTBEAT_MS);
  }

  function showDemoBadge() {
    document.title = "QOR Demo";
    const badge = document.createElement("div");
    badge.className = "demo-badge";
    badge.textContent = "DEMO · simulated amps";
    badge.title = "Demo mode: six simulated amps, nothing is sent to any device.";
    document.body.append(badge);
  }

  startHeartbeats();
  window.QOR_DEMO = { call, listen: listenDemo, remote: null };
  document.addEventListener("DOMContentLoaded", showDemoBadge);
})();
