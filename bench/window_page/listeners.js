// Listeners that only count, for the window's event benchmark: the events, and the script
// calls that brought them (a microtask runs once the call that queued it has ended).
window.delivered = 0;
window.calls = 0;
let callOpen = false;
const count = () => {
  window.delivered += 1;
  if (!callOpen) {
    callOpen = true;
    queueMicrotask(() => {
      callOpen = false;
      window.calls += 1;
    });
  }
};
for (const name of ["amp:state", "amp:level", "amp:heartbeat", "amp:slots", "amp:scene",
                    "amp:fir", "amp:backup", "amp:restore", "amp:status", "amp:mutes",
                    "amp:eqbypass"]) {
  window.__QOR_SHELL__.listen(name, count);
}
