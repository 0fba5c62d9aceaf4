// One connected amplifier for the meter, routing, fitting and panel tests: the page takes it
// over at start as the operated one; heartbeats and states are pushed as events.
"use strict";

const { openPage, pauseClock } = require("./support/harness");
const { deviceState } = require("./preset-fixture");
const connection = require("./connection-fixture");
const { until, settle } = connection;

const AMP_IP = "169.254.10.11";
const LOCAL_IP = "169.254.1.1";
// Page time for the header to fold and the fitting to settle, and the steps it moves in
// (shorter than each stage of the folding, longer than the fitting's wait to remeasure).
const SETTLE_MS = 2400;
const SETTLE_STEP_MS = 200;

function sessionRow(state, ip = AMP_IP, name = "Main L") {
  return connection.sessionRow(state, ip, name, LOCAL_IP);
}

// A heartbeat: silence unless fields say otherwise.
function heartbeat(fields = {}) {
  return {
    temperatures: [40, 40, 40, 40, 45],
    output_voltage: [0, 0, 0, 0],
    output_current: [0, 0, 0, 0],
    channel_states: [0, 0, 0, 0],
    input_levels: [0, 0, 0, 0],
    limiters: [0, 0, 0, 0],
    input_states: [0, 0, 0, 0],
    fan: null,
    ...fields,
  };
}

// Opens the page with the amplifiers of rows running; respond answers further commands.
async function openAmps(rows, options = {}) {
  const replies = {
    sessions: rows,
    session_info: rows[0] || null,
    list_interfaces: [{ name: "eth0", ip: LOCAL_IP }],
    list_system_presets: { dir: "", files: [] },
    list_backups: [],
  };
  const opened = await openPage({
    mode: "tablet",
    ...options,
    respond: async (cmd, args) => {
      const own = options.respond ? await options.respond(cmd, args) : undefined;
      if (own !== undefined) return own;
      if (cmd === "select_device") return rows.find((row) => row.device_ip === args.deviceIp);
      return replies[cmd];
    },
  });
  // The page's clock stands still from here on; tests move it. First the connection header
  // folds away in its stages and the fitting measures the page with the amplifier bar. Time
  // moves in steps with a real frame after each, as for a user: the size observer reports at
  // real frames only, and must see every stage, not just the last.
  await pauseClock(opened.page);
  for (let ms = 0; ms < SETTLE_MS; ms += SETTLE_STEP_MS) {
    await opened.page.clock.runFor(SETTLE_STEP_MS);
    await realFrame(opened.page);
  }
  return opened;
}

// Resolves after the page's next real frame (not on its clock): a new size observer reports
// there, after the page's own observers of that frame.
function realFrame(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const observer = new ResizeObserver(() => {
          observer.disconnect();
          resolve();
        });
        observer.observe(document.documentElement);
      }),
  );
}

async function openAmp(options = {}) {
  const state = options.state || deviceState();
  const opened = await openAmps([sessionRow(state)], options);
  return { ...opened, state };
}

module.exports = { AMP_IP, LOCAL_IP, deviceState, sessionRow, heartbeat, openAmps, openAmp, realFrame, until, settle };
