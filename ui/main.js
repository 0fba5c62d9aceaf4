// Start-up, once every script has loaded: shows whether the program answers.
async function start() {
  const status = document.getElementById("status");
  try {
    const rows = await invoke("sessions");
    status.textContent =
      Array.isArray(rows) && rows.length ? `${rows.length} connected` : "Disconnected";
  } catch (error) {
    status.textContent = String(error);
    status.classList.add("error");
  }
}

start();
