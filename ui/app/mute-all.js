// Mute All: the "Mute All Outs" switch of the tab bar (the operated amplifier) and "Mute All
// Amps" of the amp bar (every connected amplifier). The outputs' states before muting are
// remembered by the program, so every page shows and can release them. Also the output
// mutes sent but not yet confirmed, and the remembered EQ-bypass bands.
// Uses: transport, base, links, output-presets, eq-host, header; once the page runs: amps.

// The program's maps: key → the four outputs' on states before muting; key → band numbers.
let muteSaved = {};
let eqBypassSaved = {};
let muteAllAmps = null; // the amp bar's "Mute All Amps" switch once built

// Face: the names other files read.
const {
  SWIPE_TRIGGER, MUTE_SWIPE_INSET_PX, MUTE_ALL_RETRIES, MUTE_PENDING_MAX_MS, pendingMutes,
  muteSwipeBusy, muteSwipes, loadMuteSaved, storeMuteSaved, loadMuteGroups, loadEqBypass,
  storeEqBypass, loadEqBypassGroups, noteMute, outputActive, settleMutes, allOutputsMuted,
  applyOutputMutes, renderMuteAll, releaseMuteAll, createMuteSwipe, bindMuteAllSwipe,
} = (() => {
// The file's own scope, private up to the return at its end.

const SWIPE_TRIGGER = 0.85;
const MUTE_SWIPE_INSET_PX = 3;
const MUTE_ALL_RETRIES = 2;
const MUTE_PENDING_MAX_MS = 3000;
const MUTE_KEY_PREFIX = "varnek-desk:mute-all:";
const MUTE_OLD_KEY_PREFIX = "varnek-desk:mute-all-amps:";
const MUTE_OLD_MARKER_KEY = "varnek-desk:mute-all-amps-on";

// "{ip}:{output}" → {active, until}: a sent output mute not yet confirmed, an edit hold.
const pendingMutes = new Map();
// ip → the target of the switch working on that amplifier (true muting, false restoring).
const muteSwipeBusy = new Map();
const muteSwipes = [];

function muteKey(ip) {
  return `${MUTE_KEY_PREFIX}${ip}`;
}

function loadMuteSaved(key) {
  const saved = Object.hasOwn(muteSaved, key) ? muteSaved[key] : null;
  return Array.isArray(saved) && saved.length === 4 ? saved : null;
}

async function storeMuteSaved(key, saved) {
  if (saved) muteSaved[key] = [...saved];
  else delete muteSaved[key];
  renderMuteAll();
  await invoke("set_mute_saved", { key, saved: saved ? [...saved] : null });
}

async function loadMuteGroups() {
  try {
    muteSaved = (await invoke("mute_groups")) || {};
    for (const key of Object.keys(muteSaved)) {
      if (!key.startsWith(MUTE_OLD_KEY_PREFIX)) continue;
      const moved = key.replace("mute-all-amps:", "mute-all:");
      const old = loadMuteSaved(key);
      if (old && !loadMuteSaved(moved)) await storeMuteSaved(moved, old);
      await storeMuteSaved(key, null);
    }
    if (Object.hasOwn(muteSaved, MUTE_OLD_MARKER_KEY) && muteSaved[MUTE_OLD_MARKER_KEY] !== null) {
      await storeMuteSaved(MUTE_OLD_MARKER_KEY, null);
    }
  } catch (error) {
    setStatus(errorText(error), "error");
  }
  renderMuteAll();
}

function loadEqBypass(key) {
  const bands = Object.hasOwn(eqBypassSaved, key) ? eqBypassSaved[key] : null;
  return Array.isArray(bands) ? bands : null;
}

function storeEqBypass(key, bands) {
  if (bands) eqBypassSaved[key] = [...bands];
  else delete eqBypassSaved[key];
  invoke("set_eq_bypass_saved", { key, bands: bands ? [...bands] : null }).catch((error) =>
    setStatus(errorText(error), "error"),
  );
}

async function loadEqBypassGroups() {
  try {
    eqBypassSaved = (await invoke("eq_bypass_groups")) || {};
  } catch (error) {
    setStatus(errorText(error), "error");
  }
  renderEq();
}

// ---- Sent mutes that the amplifier has not confirmed yet ------------------------------

function noteMute(ip, index, muted) {
  pendingMutes.set(`${ip}:${index}`, editHold.hold({ active: !muted }, "until", MUTE_PENDING_MAX_MS));
  renderMuteAll();
  refreshMuteMarks(ip);
}

// The output's sent mute while it counts: until MUTE_PENDING_MAX_MS after it was sent.
function pendingMute(key) {
  const pending = pendingMutes.get(key);
  return pending && editHold.held(pending, "until") ? pending : null;
}

function outputActive(ip, index, channel) {
  const pending = pendingMute(`${ip}:${index}`);
  if (pending) return pending.active;
  const active = channel?.output_active;
  return active === true || active === false ? active : null;
}

// Drops the sent mutes that the state confirms or that no longer count.
function settleMutes(ip, state) {
  for (let i = 0; i < CHANNEL_COUNT; i++) {
    const key = `${ip}:${i}`;
    const pending = pendingMute(key);
    if (!pending || state?.channels?.[i]?.output_active === pending.active) pendingMutes.delete(key);
  }
}

// The four on states of an amplifier as this page sees them, pending mutes included.
function shownOutputs(ip) {
  const channels = sessionStates.get(ip)?.channels;
  return [0, 1, 2, 3].map((i) => outputActive(ip, i, channels?.[i]));
}

function allOutputsMuted() {
  if (sessionStates.size === 0) return false;
  return [...sessionStates.keys()].every((ip) => shownOutputs(ip).every((active) => active !== true));
}

// Sets the outputs to the wanted on states and checks them against the device states.
async function applyOutputMutes(ip, want) {
  for (let pass = 0; pass <= MUTE_ALL_RETRIES; pass++) {
    const state = sessionStates.get(ip);
    if (!state) return false;
    const differing = [0, 1, 2, 3].filter((i) => state.channels?.[i]?.output_active !== want[i]);
    if (differing.length === 0) return true;
    for (const i of differing) await sendOutputMute(ip, i, !want[i]);
    if (!(await nextState(ip))) return false;
  }
  const newest = sessionStates.get(ip);
  return !!newest && [0, 1, 2, 3].every((i) => newest.channels?.[i]?.output_active === want[i]);
}

// ---- The switches ---------------------------------------------------------------------

function renderMuteAll() {
  for (const swipe of muteSwipes) swipe.render();
}

// Turns an output on that was off before: the remembered state no longer holds.
async function releaseMuteAll(ip, before, after) {
  if (!before || muteSwipeBusy.has(ip)) return;
  const key = muteKey(ip);
  if (!loadMuteSaved(key)) return;
  const opened = (after?.channels || []).some(
    (channel, i) => channel?.output_active === true && before.channels?.[i]?.output_active !== true,
  );
  if (!opened) return;
  try {
    await storeMuteSaved(key, null);
  } catch (error) {
    setStatus(errorText(error), "error");
  }
  renderMuteAll();
}

function createMuteSwipe(swipe, scope, ips, label, requireAll) {
  const knob = swipe.querySelector(".mute-swipe-knob");
  const entry = { swipe, render, dragging: false, busy: false, target: null };
  const keyOf = (ip) => `varnek-desk:${scope}:${ip}`;
  const amps = () => ips().filter((ip) => sessionStates.has(ip));
  const counted = (ip) => (muteSwipeBusy.has(ip) ? muteSwipeBusy.get(ip) === true : !!loadMuteSaved(keyOf(ip)));

  function engaged(list) {
    if (entry.busy) return entry.target;
    if (!requireAll) return list.some(counted);
    return list.length > 0 && list.every(counted) && allOutputsMuted();
  }

  // Outputs that were muted before the switch was engaged, as "{amp} {output}".
  function mutedBefore(list) {
    const names = [];
    for (const ip of list) {
      const saved = loadMuteSaved(keyOf(ip));
      if (!saved) continue;
      saved.forEach((on, i) => {
        if (on === false) names.push(`${sessionName(ip)} ${OUTPUT_NAMES[i]}`);
      });
    }
    return names;
  }

  function render() {
    const list = amps();
    const on = engaged(list);
    swipe.classList.toggle("engaged", on);
    swipe.classList.toggle("busy", entry.busy);
    swipe.classList.toggle("disabled", list.length === 0);
    swipe.setAttribute("aria-checked", on ? "true" : "false");
    let title;
    if (list.length === 0) title = "No amp connected.";
    else if (on) title = "Swipe back (left): every output as before.";
    else title = `Swipe right: mute all outputs of ${label()}.`;
    const before = mutedBefore(list);
    if (list.length && before.length) title += ` Already muted before: ${before.join(", ")}.`;
    swipe.title = title;
  }

  async function run(engage) {
    const list = amps();
    if (!list.length || entry.busy) return;
    entry.busy = true;
    entry.target = engage;
    for (const ip of list) muteSwipeBusy.set(ip, engage);
    renderMuteAll();
    try {
      const results = await Promise.all(
        list.map(async (ip) => {
          const key = keyOf(ip);
          if (engage) {
            // A mute sent a moment ago counts, though no device state shows it yet.
            if (!loadMuteSaved(key)) await storeMuteSaved(key, shownOutputs(ip).map((on) => on === true));
            return applyOutputMutes(ip, [false, false, false, false]);
          }
          const saved = loadMuteSaved(key);
          if (!saved) return true;
          const restored = await applyOutputMutes(ip, saved);
          if (restored) await storeMuteSaved(key, null);
          return restored;
        }),
      );
      const failed = list.filter((ip, i) => !results[i]);
      if (failed.length === 0) {
        setStatus(`${label()}: ${engage ? "all outputs muted." : "outputs restored."}`, "ok");
      } else {
        const what = engage ? "mute" : "the previous state";
        setStatus(
          `Could not confirm ${what} on ${failed.map(sessionName).join(", ")}. Please check the Output tab.`,
          "error",
        );
      }
    } catch (error) {
      setStatus(errorText(error), "error");
    }
    entry.busy = false;
    entry.target = null;
    for (const ip of list) muteSwipeBusy.delete(ip);
    renderMuteAll();
  }

  // Only the knob starts a drag; a release beyond the trigger point runs the switch.
  knob.addEventListener("pointerdown", (event) => {
    if (entry.busy || !amps().length) return;
    event.preventDefault();
    const startX = event.clientX;
    const wasOn = engaged(amps());
    const box = swipe.getBoundingClientRect();
    const ratio = box.width / swipe.offsetWidth;
    const zoom = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
    const travel = Math.max(1, swipe.clientWidth - knob.offsetWidth - 2 * MUTE_SWIPE_INSET_PX);
    let position = wasOn ? 1 : 0;
    entry.dragging = true;
    swipe.classList.add("dragging");
    swipe.style.setProperty("--swipe-pos", String(position));
    knob.setPointerCapture(event.pointerId);
    const move = (moved) => {
      position = Math.min(1, Math.max(0, (wasOn ? 1 : 0) + (moved.clientX - startX) / zoom / travel));
      swipe.style.setProperty("--swipe-pos", String(position));
    };
    const end = () => {
      knob.removeEventListener("pointermove", move);
      knob.removeEventListener("pointerup", end);
      knob.removeEventListener("pointercancel", end);
      entry.dragging = false;
      swipe.classList.remove("dragging");
      const trigger = wasOn ? position <= 1 - SWIPE_TRIGGER : position >= SWIPE_TRIGGER;
      if (trigger) run(!wasOn);
      else render();
      if (swipe === muteAllAmps?.swipe) renderAmpBar();
    };
    knob.addEventListener("pointermove", move);
    knob.addEventListener("pointerup", end);
    knob.addEventListener("pointercancel", end);
  });
  // Clicks on the switch do not reach the amp bar.
  swipe.addEventListener("click", (event) => event.stopPropagation());

  muteSwipes.push(entry);
  render();
  return entry;
}

function bindMuteAllSwipe() {
  createMuteSwipe(
    el("muteall-swipe"),
    "mute-all",
    () => (activeIp === null ? [] : [activeIp]),
    () => (activeIp === null ? "" : sessionName(activeIp)),
    false,
  );
  const amps = el("mute-swipe-amps-template").content.firstElementChild.cloneNode(true);
  muteAllAmps = createMuteSwipe(amps, "mute-all", sortedSessionIps, () => "All amps", true);
}

return {
  SWIPE_TRIGGER, MUTE_SWIPE_INSET_PX, MUTE_ALL_RETRIES, MUTE_PENDING_MAX_MS, pendingMutes,
  muteSwipeBusy, muteSwipes, loadMuteSaved, storeMuteSaved, loadMuteGroups, loadEqBypass,
  storeEqBypass, loadEqBypassGroups, noteMute, outputActive, settleMutes, allOutputsMuted,
  applyOutputMutes, renderMuteAll, releaseMuteAll, createMuteSwipe, bindMuteAllSwipe,
};
})();
