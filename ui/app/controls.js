// Value controls: every knob and fader of the page, with drag, wheel, keys, double tap,
// throttled sending and the one value popup. Uses: base; once the page runs: header.

// Face: the names other files read.
const {
  POPUP_GAP_PX, POPUP_TOUCH_GAP_PX, POPUP_EDGE_PX, POPUP_HOLD_MS, POPUP_ABOVE_GAP_PX, createControl,
  buildPotScale, showPopup, hidePopup,
} = (() => {
// The file's own scope, private up to the return at its end.

const POPUP_GAP_PX = 8;
const POPUP_TOUCH_GAP_PX = 28;
const POPUP_EDGE_PX = 4;
const POPUP_HOLD_MS = 800;
const POPUP_ABOVE_GAP_PX = 8;

// Gestures read this clock rather than the events' own stamps, so that one clock drives
// both the speed laws and the timers.
function controlNow() {
  return performance.now();
}

function controlClamp(value, [low, high]) {
  let result = value;
  if (typeof low === "number" && result < low) result = low;
  if (typeof high === "number" && result > high) result = high;
  return result;
}

function createControl(options) {
  const element = options.element;
  const decimals = options.decimals ?? 1;
  const touchDetentScale = options.touchDetentScale ?? TOUCH_DETENT_SCALE;
  const touchGain = options.touchGain ?? 1;
  const wheelSpeedGain = options.wheelSpeedGain ?? options.speedGain;
  const wheelSensitivity = options.wheelSensitivity ?? POT_WHEEL_SENSITIVITY;
  const wheelScale = options.wheelScale ?? (() => 1);
  const popupAnchor = options.popupAnchor ?? element;
  const speed = createSpeedMeter();

  // The pointer drag under way, and the wheel gesture under way; null when none.
  let drag = null;
  let wheel = null;
  let wheelIdle = null;
  let lastWheelAt = null;
  let lastTapAt = null;
  let lastPointer = "mouse";
  let touching = false;

  const control = {
    db: null,
    dragging: false,
    toSend: null,
    timer: null,
    element,
    render,
    reset,
    fromDevice,
    change,
  };

  const limits = () => (options.limits ? options.limits() : [options.min, options.max]);
  const detent = () => (options.detent || 0) * (touching ? touchDetentScale : 1);
  const zeroDetentPx = () => (options.zeroDetentPx || 0) * (touching ? touchDetentScale : 1);

  function usable() {
    return connected && control.db !== null && !(options.active && options.active() === false);
  }

  function render() {
    options.render(control.db, usable());
  }

  function reset() {
    clearTimeout(control.timer);
    clearTimeout(wheelIdle);
    control.db = null;
    control.toSend = null;
    control.timer = null;
    control.dragging = false;
    drag = null;
    wheel = null;
    wheelIdle = null;
    touching = false;
  }

  function fromDevice(value) {
    if (control.dragging || control.toSend !== null) return;
    control.db = Number.isFinite(value) ? value : null;
    render();
  }

  function sendNext() {
    control.timer = null;
    if (control.toSend === null) return;
    const value = control.toSend;
    control.toSend = null;
    control.timer = setTimeout(sendNext, VOLUME_SEND_INTERVAL_MS);
    new Promise((resolve) => resolve(options.send(value))).catch((error) => {
      if (typeof setStatus === "function") setStatus(errorText(error), "error");
    });
  }

  function change(value, follow = true) {
    if (!usable() || !Number.isFinite(value)) return;
    const step = options.stepFor(value);
    const rounded = Number((Math.round(value / step) * step).toFixed(decimals));
    const result = controlClamp(rounded, limits());
    const changed = result !== control.db;
    if (changed) {
      control.db = result;
      control.toSend = result;
      render();
      if (control.timer === null) sendNext();
    }
    if (follow && options.popup) {
      showPopup(popupAnchor, options.popup(result), control.dragging, options.popupAbove);
    }
    if (changed && follow && options.onChange) options.onChange(result);
  }

  // Position space: a dead zone of the detent's width on each side of position 0.
  function applyDetent(position) {
    return position === 0 ? 0 : position + detent() * Math.sign(position);
  }

  function releaseDetent(position) {
    const width = detent();
    return Math.abs(position) <= width ? 0 : position - width * Math.sign(position);
  }

  function gesturePosition(value) {
    return applyDetent(options.toPosition(value));
  }

  function clampPosition(position) {
    const [low, high] = limits();
    return controlClamp(position, [
      typeof low === "number" ? gesturePosition(low) : undefined,
      typeof high === "number" ? gesturePosition(high) : undefined,
    ]);
  }

  function moveTo(position) {
    change(options.fromPosition(releaseDetent(position)));
  }

  // Value space: a running value that stops at 0 for zeroDetentPx pixels of travel.
  function openHold(value) {
    return value === 0 && zeroDetentPx() > 0 ? { direction: 0, pixels: zeroDetentPx() } : null;
  }

  function holdStep(gesture, increment, pixels, notch) {
    if (!zeroDetentPx() || increment === 0) {
      gesture.value += increment;
    } else if (gesture.hold) {
      const hold = gesture.hold;
      if (hold.direction === 0) hold.direction = Math.sign(increment);
      if (Math.sign(increment) !== hold.direction) {
        gesture.hold = null;
        gesture.value += increment;
      } else if (notch && hold.pixels > 0) {
        hold.pixels = 0;
        gesture.value = 0;
      } else {
        hold.pixels -= Math.abs(pixels);
        if (hold.pixels > 0) {
          gesture.value = 0;
        } else {
          gesture.hold = null;
          gesture.value = increment;
        }
      }
    } else {
      const sum = gesture.value + increment;
      if (gesture.value !== 0 && (sum === 0 || Math.sign(sum) !== Math.sign(gesture.value))) {
        gesture.hold = { direction: Math.sign(increment), pixels: zeroDetentPx() };
        gesture.value = 0;
      } else {
        gesture.value = sum;
      }
    }
    gesture.value = controlClamp(gesture.value, limits());
    change(gesture.value);
  }

  function onPointerDown(event) {
    lastPointer = event.pointerType;
    if (drag || !usable() || (event.pointerType === "mouse" && event.button !== 0)) return;
    touching = event.pointerType !== "mouse";
    control.dragging = true;
    drag = {
      id: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      lastY: event.clientY,
      screenX: event.screenX,
      screenY: event.screenY,
      slop: 0,
      startAt: controlNow(),
      startPosition: gesturePosition(control.db),
      position: gesturePosition(control.db),
      value: control.db,
      hold: openHold(control.db),
    };
    speed.reset();
    if (options.popup) showPopup(popupAnchor, options.popup(control.db), true, options.popupAbove);
    try {
      element.setPointerCapture(event.pointerId);
    } catch {
      // A synthetic or already released pointer cannot be captured; the drag goes on.
    }
  }

  function onPointerMove(event) {
    if (!drag || event.pointerId !== drag.id) return;
    drag.slop = Math.max(
      drag.slop,
      Math.hypot(event.screenX - drag.screenX, event.screenY - drag.screenY),
    );
    const pixels = drag.lastY - event.clientY;
    drag.lastY = event.clientY;
    if (pixels === 0) return;
    const fine = touching
      ? Math.max(TOUCH_FINE_MIN, 1 / (1 + Math.abs(event.clientX - drag.startX) / TOUCH_FINE_PX)) *
        touchGain
      : 1;
    const rate = speed.update(Math.abs(pixels), controlNow());
    if (options.speedGain) {
      holdStep(drag, pixels * options.speedGain(rate) * fine, pixels, false);
      return;
    }
    if (options.dragScale) {
      drag.position += (pixels * options.dragScale(rate) * fine) / options.pixelsPerUnit;
    } else if (touching) {
      drag.position += (pixels * fine) / options.pixelsPerUnit;
    } else {
      drag.position = drag.startPosition + (drag.startY - event.clientY) / options.pixelsPerUnit;
    }
    drag.position = clampPosition(drag.position);
    moveTo(drag.position);
  }

  function onPointerEnd(event) {
    if (!drag || event.pointerId !== drag.id) return;
    const ended = drag;
    const wasTouch = touching;
    drag = null;
    control.dragging = false;
    touching = false;
    if (options.popup) hidePopupSoon();
    if (!wasTouch || options.noReset) return;
    const now = controlNow();
    const tap = event.type === "pointerup" && ended.slop < TAP_SLOP_PX && now - ended.startAt < TAP_MAX_MS;
    if (tap && lastTapAt !== null && now - lastTapAt < DOUBLE_TAP_MS) {
      lastTapAt = null;
      change(0);
    } else {
      lastTapAt = tap ? now : null;
    }
  }

  function onWheel(event) {
    event.preventDefault();
    if (control.db === null || !usable()) return;
    // The wheel turned away from the user (a negative DOM delta) raises the value.
    const pixels = -(event.deltaMode === 0 ? event.deltaY : event.deltaY * 16);
    if (pixels === 0) return;
    const now = controlNow();
    const notch = lastWheelAt === null || now - lastWheelAt >= WHEEL_NOTCH_PAUSE_MS;
    lastWheelAt = now;
    if (!wheel) {
      wheel = { value: control.db, hold: openHold(control.db), position: gesturePosition(control.db) };
    }
    clearTimeout(wheelIdle);
    wheelIdle = setTimeout(() => {
      wheel = null;
      wheelIdle = null;
    }, POT_WHEEL_IDLE_MS);
    const rate = speed.update(Math.abs(pixels), now);
    if (options.speedGain) {
      let amount = Math.abs(pixels) * wheelSpeedGain(rate) * wheelSensitivity;
      if (notch) amount = Math.max(amount, options.stepFor(control.db));
      holdStep(wheel, Math.sign(pixels) * amount, pixels, notch);
      return;
    }
    const before = control.db;
    wheel.position = clampPosition(
      wheel.position + (pixels * wheelSensitivity * wheelScale(rate)) / options.pixelsPerUnit,
    );
    moveTo(wheel.position);
    if (notch && control.db === before) {
      change(before + Math.sign(pixels) * options.stepFor(before));
      wheel.position = gesturePosition(control.db);
    }
  }

  function onKey(event) {
    const direction = { ArrowUp: 1, ArrowDown: -1 }[event.key];
    if (!direction) return;
    event.preventDefault();
    if (control.db === null) return;
    const step =
      typeof options.keyStep === "function"
        ? options.keyStep(control.db)
        : (options.keyStep ?? Math.max(VOLUME_STEP_DB, options.stepFor(control.db)));
    change(control.db + direction * step);
  }

  // A finger's double tap has its own rules above; the browser's dblclick from taps is ignored.
  function onDoubleClick(event) {
    if (options.noReset || lastPointer !== "mouse") return;
    event.preventDefault();
    change(0);
  }

  if (!element.hasAttribute("tabindex")) element.tabIndex = 0;
  element.addEventListener("pointerdown", onPointerDown);
  element.addEventListener("pointermove", onPointerMove);
  element.addEventListener("pointerup", onPointerEnd);
  element.addEventListener("pointercancel", onPointerEnd);
  element.addEventListener("lostpointercapture", onPointerEnd);
  element.addEventListener("wheel", onWheel, { passive: false });
  element.addEventListener("keydown", onKey);
  element.addEventListener("dblclick", onDoubleClick);

  controls.push(control);
  return control;
}

// The knob's tick marks and numbers, placed around the knob centre of the 124 × 112 dial.
function buildPotScale(dial, toPosition, minorTicks, majorTicks, zeroValue, format) {
  const place = (value, major) => {
    const angle = toPosition(value) * POT_ANGLE_DEG;
    const radians = (angle * Math.PI) / 180;
    const x = Math.sin(radians);
    const y = -Math.cos(radians);
    const zero = zeroValue !== null && zeroValue !== undefined && value === zeroValue;
    const tick = document.createElement("span");
    tick.className = "pot-tick";
    if (major) tick.classList.add("major");
    if (major && zero) tick.classList.add("zero");
    tick.style.setProperty(
      "transform",
      `translate(${POT_TICK_RADIUS_PX * x}px, ${POT_TICK_RADIUS_PX * y}px) rotate(${angle + 180}deg)`,
    );
    dial.append(tick);
    if (!major) return;
    const label = document.createElement("span");
    label.className = "pot-label";
    if (zero) label.classList.add("zero");
    label.style.setProperty("left", `${62 + POT_LABEL_RADIUS_PX * x}px`);
    label.style.setProperty("top", `${58 + POT_LABEL_RADIUS_PX * y}px`);
    if (format) label.textContent = format(value);
    else if (zeroValue !== null && zeroValue !== undefined && value > 0) label.textContent = `+${value}`;
    else label.textContent = String(value);
    dial.append(label);
  };
  for (const value of minorTicks) place(value, false);
  for (const value of majorTicks) place(value, true);
}

let potPopup = null;
let potPopupTimer = null;

// The popup's left and top give its anchor point, which the style sheet's transform
// places it by. CSS lengths are scaled by the page's zoom, element boxes are measured after it.
function popupZoom() {
  const zoom = potPopup.currentCSSZoom;
  return typeof zoom === "number" && zoom > 0 ? zoom : 1;
}

function showPopup(element, text, hold = false, above = false) {
  if (!potPopup) {
    potPopup = document.createElement("div");
    potPopup.className = "pot-popup";
    potPopup.setAttribute("aria-hidden", "true");
    potPopup.hidden = true;
    document.body.append(potPopup);
  }
  potPopup.textContent = text;
  potPopup.hidden = false;
  const zoom = popupZoom();
  const box = element.getBoundingClientRect();
  let left;
  let top;
  if (above) {
    potPopup.classList.add("above");
    potPopup.classList.remove("right");
    left = box.left + box.width / 2;
    top = box.top - POPUP_ABOVE_GAP_PX * zoom;
  } else {
    potPopup.classList.remove("above");
    const gap = (matchMedia("(pointer: coarse)").matches ? POPUP_TOUCH_GAP_PX : POPUP_GAP_PX) * zoom;
    const width = potPopup.getBoundingClientRect().width;
    const fitsLeft = box.left - gap - width >= POPUP_EDGE_PX * zoom;
    potPopup.classList.toggle("right", !fitsLeft);
    left = fitsLeft ? box.left - gap : box.right + gap;
    top = box.top + box.height / 2;
  }
  potPopup.style.setProperty("left", `${left / zoom}px`);
  potPopup.style.setProperty("top", `${top / zoom}px`);
  clearTimeout(potPopupTimer);
  potPopupTimer = hold ? null : setTimeout(hidePopup, POPUP_HOLD_MS);
}

function hidePopupSoon() {
  clearTimeout(potPopupTimer);
  potPopupTimer = setTimeout(hidePopup, POPUP_HOLD_MS);
}

function hidePopup() {
  clearTimeout(potPopupTimer);
  potPopupTimer = null;
  if (potPopup) potPopup.hidden = true;
}

return {
  POPUP_GAP_PX, POPUP_TOUCH_GAP_PX, POPUP_EDGE_PX, POPUP_HOLD_MS, POPUP_ABOVE_GAP_PX, createControl,
  buildPotScale, showPopup, hidePopup,
};
})();
