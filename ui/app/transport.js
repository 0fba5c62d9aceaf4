// The page's one way to the program, chosen once at load: the demo's simulation, the
// window's shell bridge, or a WebSocket to the computer (a tablet's browser).
// Uses, once the page runs: header, amps.

// Face: the names other files read.
const { addListHandler, isRemote, transport, invoke, listen } = (() => {
// The file's own scope, private up to the return at its end.

const SOCKET_LOST = "Connection to the computer lost";
const SOCKET_LOST_STATUS = "Connection to the computer lost, reconnecting …";
const SOCKET_NO_ACCESS =
  "No access: check the access code in the address or turn on remote control on the computer";
// From this long after a lost socket on, the page asks its own address this often and
// reloads once the computer answers; a question that gets no answer is given up then.
const SOCKET_RELOAD_MS = 3000;

function shellTransport(shell) {
  return {
    call: (cmd, args) => shell.invoke("call", { cmd, args }),
    listen: (event, handler) => shell.listen(event, handler),
    remote: (cmd) => shell.invoke(cmd),
  };
}

// Adds a handler to a map of event names to handler lists; answers the function that removes it.
function addListHandler(handlers, event, handler) {
  if (!handlers.has(event)) handlers.set(event, []);
  const list = handlers.get(event);
  const entry = (message) => handler(message);
  list.push(entry);
  return () => {
    const at = list.indexOf(entry);
    if (at >= 0) list.splice(at, 1);
  };
}

function socketTransport() {
  const key = new URLSearchParams(location.search).get("key") || "";
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  const socket = new WebSocket(`${scheme}://${location.host}/ws?key=${encodeURIComponent(key)}`);
  const handlers = new Map();
  const pending = new Map();
  let nextId = 1;
  let opened = false;
  let closed = false;
  let markOpen;
  const open = new Promise((resolve) => {
    markOpen = resolve;
  });

  const showStatus = (text) => {
    if (typeof setStatus === "function") setStatus(text, "error");
  };
  const report = () => {
    if (!opened) {
      showStatus(SOCKET_NO_ACCESS);
      return;
    }
    showStatus(SOCKET_LOST_STATUS);
    setTimeout(askUntilAnswered, SOCKET_RELOAD_MS);
  };
  // A reload while the computer cannot be reached would leave the tablet on the browser's
  // error page, which never tries again.
  const askUntilAnswered = () => {
    const question = new AbortController();
    const next = setTimeout(() => {
      question.abort();
      askUntilAnswered();
    }, SOCKET_RELOAD_MS);
    fetch(location.href, { method: "HEAD", cache: "no-store", signal: question.signal }).then(
      (answer) => {
        if (!answer.ok) return;
        clearTimeout(next);
        location.reload();
      },
      () => {},
    );
  };

  const deliver = (event, payload) => {
    // A failing handler must not keep the others from the event, as in the window.
    for (const handler of (handlers.get(event) || []).slice()) {
      try {
        handler({ payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  socket.addEventListener("open", () => {
    opened = true;
    markOpen();
  });
  socket.addEventListener("message", (message) => {
    let data;
    try {
      data = JSON.parse(message.data);
    } catch {
      return;
    }
    if (data === null || typeof data !== "object") return;
    if (Object.hasOwn(data, "event")) {
      deliver(data.event, data.payload);
      return;
    }
    const request = pending.get(data.id);
    if (!request) return;
    pending.delete(data.id);
    if (Object.hasOwn(data, "error")) request.reject(data.error);
    else request.resolve(data.ok === undefined ? null : data.ok);
  });
  socket.addEventListener("close", () => {
    closed = true;
    for (const request of pending.values()) request.reject(SOCKET_LOST);
    pending.clear();
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", report, { once: true });
    } else {
      report();
    }
  });

  return {
    call: async (cmd, args) => {
      await open;
      // Sent on a closed socket, a request would wait for ever.
      if (closed) throw SOCKET_LOST;
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        socket.send(JSON.stringify({ id, cmd, args }));
      });
    },
    listen: async (event, handler) => addListHandler(handlers, event, handler),
    remote: null,
  };
}

const isRemote = !window.QOR_DEMO && !window.__QOR_SHELL__;

const transport = window.QOR_DEMO
  ? window.QOR_DEMO
  : window.__QOR_SHELL__
    ? shellTransport(window.__QOR_SHELL__)
    : socketTransport();

// Sends a command to the amplifier this page operates, unless the arguments name one
// (even as null) or none is operated.
function invoke(cmd, args = {}) {
  const operated = typeof activeIp === "undefined" ? null : activeIp;
  const named = args !== null && typeof args === "object" && Object.hasOwn(args, "deviceIp");
  if (operated === null || named) return transport.call(cmd, args);
  return transport.call(cmd, { ...args, deviceIp: operated });
}

function listen(event, handler) {
  return transport.listen(event, handler);
}

return { addListHandler, isRemote, transport, invoke, listen };
})();
