// Same-origin script of the window tests: records what reaches the page.
window.sameOriginRan = true;
window.received = [];
window.removed = [];
window.__QOR_SHELL__.listen("amp:state", (message) => window.received.push(message.payload));
window.__QOR_SHELL__
  .listen("amp:state", (message) => window.removed.push(message.payload))
  .then((remove) => remove());
