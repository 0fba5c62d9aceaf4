// The style sheet's rules that every view relies on: hidden means not displayed, reduced
// motion drops every animation and transition, touch screens lose hover looks.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage } = require("./support/harness");

// Computed looks of a few elements that the sheet gives flex, grid or motion.
const PROBE = `(() => {
  const look = (element) => {
    const style = getComputedStyle(element);
    return { display: style.display, transition: style.transitionDuration, animation: style.animationName };
  };
  const header = document.querySelector("body > header");
  const amps = document.getElementById("amps");
  const knob = document.getElementById("muteall-knob");
  amps.hidden = true;
  document.body.classList.add("amps-entering");
  const hiddenAmps = look(amps);
  amps.hidden = false;
  const shownAmps = look(amps);
  document.body.classList.remove("amps-entering");
  const presets = document.getElementById("presets");
  return { header: look(header), knob: look(knob), hiddenAmps, shownAmps, presets: look(presets),
           background: getComputedStyle(document.body, "::before").transitionDuration };
})()`;

test("hidden elements are not displayed, whatever their class gives them", async () => {
  const opened = await openPage({ wait: false });
  const looks = await opened.page.evaluate(PROBE);
  assert.equal(looks.hiddenAmps.display, "none");
  assert.equal(looks.shownAmps.display, "flex");
  assert.equal(looks.presets.display, "none");
  assert.equal(looks.shownAmps.animation, "amps-enter");
  assert.notEqual(looks.header.transition, "0s");
  await opened.close();
});

test("reduced motion drops every animation and transition", async () => {
  const opened = await openPage({ wait: false, init: (page) => page.emulateMedia({ reducedMotion: "reduce" }) });
  const looks = await opened.page.evaluate(PROBE);
  for (const name of ["header", "knob", "shownAmps"]) {
    assert.equal(looks[name].transition, "0s", name);
    assert.equal(looks[name].animation, "none", name);
  }
  assert.equal(looks.background, "0s");
  await opened.close();
});

test("a hovered button shows the accent border only on a mouse screen", async () => {
  for (const [touch, hovered] of [[false, "rgb(62, 207, 142)"], [true, "rgb(45, 53, 65)"]]) {
    const opened = await openPage({ wait: false, touch });
    await opened.page.hover("#search");
    const border = await opened.page.$eval("#search", (button) => getComputedStyle(button).borderTopColor);
    assert.equal(border, hovered, touch ? "touch" : "mouse");
    await opened.close();
  }
});
