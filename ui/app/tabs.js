// Tabs: switches between the Input, Routing, Output and Preset views with a short slide.
// Uses: base, eq-host; once the page runs: preset-stack, system-presets, fit.

// Face: the names other files read.
const { TAB_SLIDE_PX, TAB_SLIDE_MS, TAB_SLIDE_OPACITY, markTab, showTab } = (() => {
// The file's own scope, private up to the return at its end.

const TAB_SLIDE_PX = 120;
const TAB_SLIDE_MS = 300;
const TAB_SLIDE_OPACITY = 0.2;
const TAB_SLIDE_EASING = "cubic-bezier(0.2, 0.7, 0.3, 1)";

function tabReducedMotion() {
  return matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function tabButtons() {
  return [...document.querySelectorAll(".tab")];
}

// Marks the tab of that view active without showing it (the overview shows it on closing).
function markTab(name) {
  for (const button of tabButtons()) button.classList.toggle("active", button.dataset.tab === name);
}

function showTab(name) {
  const view = el(name);
  const changed = view.hidden;
  const buttons = tabButtons();
  const from = buttons.findIndex((button) => button.classList.contains("active"));
  const to = buttons.findIndex((button) => button.dataset.tab === name);
  // Every tab opens with its four channel cards, never inside a detail view.
  for (const host of eqHosts) host.close();
  markTab(name);
  for (const button of buttons) el(button.dataset.tab).hidden = button.dataset.tab !== name;
  if (name === "presets") {
    // Files may have changed, also from the other device; nothing is written.
    if (changed) selectPresetKind("system");
    else if (presetKind === "stack") loadBackupFiles();
    else loadSystemFiles();
  }
  const slide = changed && from >= 0 && !tabReducedMotion();
  if (fitView) fitView();
  sizePresetScroll();
  if (slide) {
    const offset = to > from ? TAB_SLIDE_PX : -TAB_SLIDE_PX;
    view.animate(
      [
        { transform: `translateX(${offset}px)`, opacity: TAB_SLIDE_OPACITY },
        { transform: "translateX(0)", opacity: 1 },
      ],
      { duration: TAB_SLIDE_MS, easing: TAB_SLIDE_EASING },
    );
  }
}

return { TAB_SLIDE_PX, TAB_SLIDE_MS, TAB_SLIDE_OPACITY, markTab, showTab };
})();
