// Small helpers of the connection, strip and mute tests: session rows, heartbeats and
// waiting in real time for what arrives over the page's bridge.
"use strict";

function sessionRow(state, ip, name = null, localIp = "169.254.1.1") {
  return { local_ip: localIp, device_ip: ip, amp_name: name, state };
}

// Patience for a busy machine, never a timing assertion.
const PATIENCE_MS = 20000;

// Waits until the page's fn(arg) is truthy and answers its value.
async function until(page, fn, arg, what = "the page to get there") {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Waits until the test's own check holds, such as a command having been sent.
async function settle(check, what = "the page's commands") {
  const end = Date.now() + PATIENCE_MS;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Stops the page's clock ahead of its time (a busy machine may overtake the mark: then
// further ahead), so that the timers due until then have run.
async function pauseClock(page, ahead = 1000) {
  for (let step = ahead; ; step *= 4) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + step);
      return;
    } catch (error) {
      if (step > 60000 || !/to the past/.test(error.message)) throw error;
    }
  }
}

module.exports = { sessionRow, until, settle, pauseClock };
