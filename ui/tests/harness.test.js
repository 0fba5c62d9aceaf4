// The harness itself: the page gets the window's policy, and what the policy blocks fails.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const { openPage, url, BASE_POLICY } = require("./support/harness");

test("the page is served with the window's policy and every script hash", async () => {
  const { page, close } = await openPage({ wait: false });
  const response = await page.request.get(url("index.html"));
  const policy = response.headers()["content-security-policy"];
  assert.ok(policy.startsWith(`${BASE_POLICY}; script-src 'self' 'sha256-`), policy);
  for (const src of await page.$$eval("script[src]", (list) => list.map((s) => s.src))) {
    const bytes = await (await page.request.get(src)).body();
    const hash = crypto.createHash("sha256").update(bytes).digest("base64");
    assert.ok(policy.includes(`'sha256-${hash}'`), src);
  }
  await close();
});

test("an inline style and an inline script fail the test", async () => {
  const opened = await openPage({ wait: false });
  await opened.page.evaluate(() => {
    const box = document.createElement("div");
    box.setAttribute("style", "color: red");
    const script = document.createElement("script");
    script.textContent = "window.ran = true";
    document.body.append(box, script);
  });
  await opened.page.waitForFunction(() => true);
  await assert.rejects(opened.close(), /the page reported errors/);
  assert.ok(opened.errors.some((text) => text.includes("style-src-attr")), opened.errors.join("\n"));
  assert.ok(opened.errors.some((text) => text.includes("script-src-elem")), opened.errors.join("\n"));
});
