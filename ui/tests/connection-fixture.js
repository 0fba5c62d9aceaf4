// Small helpers of the connection, strip and mute tests: session rows, heartbeats and
// waiting in real time for what arrives over the page's bridge.
"use strict";

function sessionRow(state, ip, name = null, localIp = "169.254.1.1") {
  return { local_ip: localIp, device_ip: ip, amp_name: name, state };
}

// Patience for a busy machine, never a timing assertion.
const PATIENCE_MS = 20000;

// Waits until the page's fn(arg) is truthy and answers its value; running out, it names the
// last value it saw.
async function until(page, fn, arg, what = "the page to get there") {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last seen: ${JSON.stringify(value)})`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Waits until the test's own check holds, such as a command having been sent; `what` may be
// a function, asked for its text when the wait runs out, to tell what was seen.
async function settle(check, what = "the page's commands") {
  const end = Date.now() + PATIENCE_MS;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

module.exports = { PATIENCE_MS, sessionRow, until, settle };
