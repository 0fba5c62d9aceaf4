// The status line and the connection header, which folds away once amplifiers are connected
// and then opens as a floating panel from the LAN button; the tablet button of the window.
// Uses: transport, base; once the page runs: amps.

// Face: the names other files read.
const {
  HEADER_CLOSE_MS, HEADER_LEAVE_MS, HEADER_ENTER_MS, HEADER_ERROR_MS, setStatus, headerReveal,
  bindRemote,
} = (() => {
// The file's own scope, private up to the return at its end.

const HEADER_CLOSE_MS = 600;
const HEADER_LEAVE_MS = 380;
const HEADER_ENTER_MS = 360;
const HEADER_ERROR_MS = 4000;
const HEADER_ENTER_EASING = "cubic-bezier(0.2, 0.7, 0.3, 1)";

// kind: "" (plain), "ok" or "error".
function setStatus(text, kind = "") {
  const line = el("status");
  line.textContent = text;
  line.className = kind ? `status ${kind}` : "status";
  if (kind === "ok" || kind === "error") headerReveal.toggleButton.dataset.status = kind;
  if (kind === "error") {
    headerReveal.open();
    headerReveal.close(HEADER_ERROR_MS);
  }
}

function anyAmpConnected() {
  return typeof sessionStates !== "undefined" && sessionStates.size > 0;
}

const headerReveal = {
  pinned: false,
  closeTimer: null,
  leaveTimer: null,
  enterTimer: null,
  wasConnected: false,
  lanButton: null,

  // Built on first use: an error status may come before the amp bar exists.
  get toggleButton() {
    if (!this.lanButton) {
      this.lanButton = el("lan-button-template").content.firstElementChild.cloneNode(true);
      if (isRemote) this.lanButton.classList.add("remote-on");
    }
    return this.lanButton;
  },

  collapsed() {
    return document.body.classList.contains("header-collapsed");
  },

  render() {
    const button = this.toggleButton;
    const folded = this.collapsed();
    button.classList.toggle("open", !folded);
    button.title = folded ? "Show interface, refresh and connect" : "Collapse";
  },

  // The floating panel stands under the amp bar, measured on screen: the bar may be zoomed.
  place() {
    const body = document.body;
    const bar = el("amps").getBoundingClientRect();
    const box = body.getBoundingClientRect();
    body.style.setProperty("--header-top", `${bar.bottom - box.top + 6}px`);
    body.style.setProperty("--header-left", `${bar.left - box.left}px`);
    body.style.setProperty("--header-right", `${box.right - bar.right}px`);
  },

  open() {
    clearTimeout(this.closeTimer);
    clearTimeout(this.leaveTimer);
    this.closeTimer = null;
    this.leaveTimer = null;
    const body = document.body;
    body.classList.remove("header-leaving");
    if (body.classList.contains("header-overlay")) this.place();
    body.classList.remove("header-collapsed");
    this.render();
  },

  collapse() {
    const body = document.body;
    if (anyAmpConnected() && !body.classList.contains("header-overlay")) {
      if (body.classList.contains("header-leaving")) return;
      body.classList.add("header-leaving");
      this.leaveTimer = setTimeout(() => this.finishLeaving(), HEADER_LEAVE_MS);
      return;
    }
    if (anyAmpConnected()) body.classList.add("header-overlay");
    body.classList.add("header-collapsed");
    this.render();
  },

  // The first folding: the bars and the view glide up from where they stood.
  finishLeaving() {
    this.leaveTimer = null;
    const body = document.body;
    if (!anyAmpConnected()) {
      body.classList.remove("header-leaving");
      return;
    }
    const moved = [document.querySelector("nav.tabs"), ...document.querySelectorAll("body > main")].filter(
      (element) => element && !element.hidden,
    );
    const before = moved.map((element) => element.getBoundingClientRect().top);
    body.classList.remove("header-leaving");
    body.classList.add("header-overlay", "header-collapsed", "amps-entering");
    this.render();
    if (!prefersReducedMotion()) {
      moved.forEach((element, i) => {
        const shift = before[i] - element.getBoundingClientRect().top;
        if (Math.abs(shift) < 1) return;
        element.animate([{ transform: `translateY(${shift}px)` }, { transform: "translateY(0)" }], {
          duration: HEADER_ENTER_MS,
          easing: HEADER_ENTER_EASING,
          composite: "add",
        });
      });
    }
    clearTimeout(this.enterTimer);
    this.enterTimer = setTimeout(() => body.classList.remove("amps-entering"), HEADER_ENTER_MS);
  },

  close(delay = HEADER_CLOSE_MS) {
    clearTimeout(this.closeTimer);
    this.closeTimer = setTimeout(() => {
      this.closeTimer = null;
      if (!anyAmpConnected() || this.pinned) return;
      const focused = document.activeElement;
      if (focused && focused.tagName === "SELECT" && document.querySelector("body > header").contains(focused)) {
        return;
      }
      this.collapse();
    }, delay);
  },

  toggle() {
    if (this.collapsed()) {
      this.pinned = true;
      this.open();
      return;
    }
    this.pinned = false;
    clearTimeout(this.closeTimer);
    this.closeTimer = null;
    if (anyAmpConnected()) this.collapse();
  },

  bind() {
    const header = document.querySelector("body > header");
    this.toggleButton.addEventListener("click", () => this.toggle());
    // Choosing an amplifier in the bar or its list keeps a pinned header open.
    document.addEventListener(
      "pointerdown",
      (event) => {
        const target = event.target instanceof Element ? event.target : null;
        if (target && (header.contains(target) || target.closest(".header-toggle, .amp-scroll, .amp-list"))) {
          return;
        }
        this.pinned = false;
        this.close(0);
      },
      true,
    );
    for (const select of header.querySelectorAll("select")) {
      select.addEventListener("change", () => select.blur());
      select.addEventListener("blur", () => this.close());
    }
    this.render();
  },

  update() {
    const now = anyAmpConnected();
    if (now === this.wasConnected) return;
    this.wasConnected = now;
    if (now) {
      this.close();
    } else {
      document.body.classList.remove("header-overlay");
      this.open();
    }
  },

  collapseNow() {
    this.pinned = false;
    clearTimeout(this.closeTimer);
    this.closeTimer = null;
    const focused = document.activeElement;
    if (focused && focused !== document.body && document.querySelector("body > header").contains(focused)) {
      focused.blur();
    }
    if (anyAmpConnected()) this.collapse();
  },
};

// ---- Tablet server (window only) ------------------------------------------------------

function renderRemote(info) {
  const running = !!(info && info.running);
  const urls = Array.isArray(info?.urls) ? info.urls : [];
  const button = el("remote");
  const address = el("remote-url");
  button.classList.toggle("active", running);
  button.textContent = running ? "Tablet on" : "Tablet";
  headerReveal.toggleButton.classList.toggle("remote-on", running);
  address.hidden = !running;
  address.textContent = running ? (urls.find((url) => !url.includes("//169.254.")) ?? urls[0] ?? "") : "";
  address.title = urls.join("\n");
}

async function bindRemote() {
  if (!transport.remote) return;
  const button = el("remote");
  button.hidden = false;
  button.addEventListener("click", async () => {
    try {
      const info = await transport.remote("remote_info");
      renderRemote(await transport.remote(info && info.running ? "remote_stop" : "remote_start"));
    } catch (error) {
      setStatus(errorText(error), "error");
    }
  });
  try {
    renderRemote(await transport.remote("remote_info"));
  } catch {
    // the button stays at "Tablet"
  }
}

return {
  HEADER_CLOSE_MS, HEADER_LEAVE_MS, HEADER_ENTER_MS, HEADER_ERROR_MS, setStatus, headerReveal,
  bindRemote,
};
})();
