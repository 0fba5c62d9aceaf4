// Preset stack: backups of an amplifier's whole preset memory and the clone of a backup onto
// the operated amplifier (preview, two-tap upload, read-back check), with their progress.
// Uses: transport, output-presets; once the page runs: system-presets, header, amps.

// The listed backups and the one chosen as the clone's source.
let backupFiles = [];
let selectedBackup = null;

// Face: the names other files read.
const {
  CLONE_ARM_MS, CLONE_BUSY, backups, clones, fileStamp, localTimeText, cloneBusy,
  noteBackupProgress, noteRestoreProgress, loadBackupFiles, startBackup, prepareClone, restoreClone,
  discardClone, renderClone, renderStackSection,
} = (() => {
// The file's own scope, private up to the return at its end.

const CLONE_ARM_MS = 4000;
const CLONE_BUSY = ["backup", "restore", "verify"];
const backups = new Map();
const clones = new Map();

function twoDigits(number) {
  return String(number).padStart(2, "0");
}

function fileStamp(date) {
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ` +
    `${twoDigits(date.getHours())}-${twoDigits(date.getMinutes())}`;
}

function localTimeText(seconds) {
  return new Date(seconds * 1000).toLocaleString("en-GB");
}

function cloneBusy(ip) {
  const job = ip ? clones.get(ip) : null;
  return Boolean(job && CLONE_BUSY.includes(job.phase));
}

function renderStackIfShown() {
  if (presetKind === "stack") renderPresets();
}

// Progress of a backup or of the fresh backup and read-back of a clone.
function noteBackupProgress(ip, data) {
  const job = clones.get(ip);
  if (job && (job.phase === "backup" || job.phase === "verify")) {
    job.step = data.step;
    job.total = data.total;
    renderStackIfShown();
    return;
  }
  const backup = backups.get(ip);
  if (backup && backup.running) {
    backup.step = data.step;
    backup.total = data.total;
    renderStackIfShown();
  }
}

function noteRestoreProgress(ip, data) {
  const job = clones.get(ip);
  if (!job || job.phase !== "restore") return;
  job.step = data.step;
  job.total = data.total;
  if (data.step === data.total) {
    job.phase = "verify";
    job.step = 0;
    job.total = 0;
  }
  renderStackIfShown();
}

async function loadBackupFiles() {
  try {
    const rows = await invoke("list_backups");
    backupFiles = Array.isArray(rows) ? rows : [];
  } catch (error) {
    setStatus(String(error), "error");
  }
  renderPresets();
}

async function startBackup() {
  const ip = activeIp;
  if (!ip || (backups.get(ip) || {}).running || cloneBusy(ip)) return;
  backups.set(ip, { running: true, step: 0, total: 0 });
  renderPresets();
  try {
    const result = await invoke("backup_amp", {
      deviceIp: ip,
      name: `${sessionName(ip)} ${fileStamp(new Date())}`,
    });
    backups.set(ip, { running: false, path: result.path });
    await loadBackupFiles();
  } catch (error) {
    backups.set(ip, { running: false, error: String(error) });
  }
  renderPresets();
}

// Runs one step of the clone on `ip`: its result gives the job's next record, a failure
// ends the job with its text.
async function runCloneStep(ip, command, args, next) {
  try {
    clones.set(ip, next(await invoke(command, args)));
  } catch (error) {
    clones.set(ip, { phase: "error", error: String(error) });
  }
  renderPresets();
}

async function prepareClone() {
  const ip = activeIp;
  const source = selectedBackup;
  if (!ip || source === null || cloneBusy(ip)) return;
  clones.set(ip, { phase: "backup", step: 0, total: 0, source });
  renderPresets();
  const args = {
    deviceIp: ip,
    source,
    name: `${sessionName(ip)} ${fileStamp(new Date())} before clone`,
  };
  await runCloneStep(ip, "prepare_clone", args, (result) => ({
    phase: "preview",
    report: result.report,
    targetBackup: result.targetBackup,
    source: result.source,
  }));
}

async function restoreClone() {
  const ip = activeIp;
  const job = ip ? clones.get(ip) : null;
  if (!job || job.phase !== "preview") return;
  if (!job.armed) {
    job.armed = true;
    setTimeout(() => {
      if (clones.get(ip) === job && job.phase === "preview" && job.armed) {
        job.armed = false;
        renderStackIfShown();
      }
    }, CLONE_ARM_MS);
    renderPresets();
    return;
  }
  Object.assign(job, { phase: "restore", step: 0, total: 0, armed: false });
  renderPresets();
  await runCloneStep(ip, "restore_clone", { deviceIp: ip }, (result) => ({
    phase: "done",
    source: job.source,
    check: result.check,
    checkError: result.checkError,
    safety: result.safety,
  }));
}

async function discardClone() {
  const ip = activeIp;
  if (!ip || cloneBusy(ip)) return;
  clones.delete(ip);
  renderPresets();
  try {
    await invoke("discard_clone", { deviceIp: ip });
  } catch (error) {
    setStatus(String(error), "error");
  }
  renderPresets();
}

function progressLine(step, total, text) {
  const line = presetNode("p", "stack-state");
  const bar = presetNode("progress");
  bar.max = total || 1;
  bar.value = step || 0;
  line.append(bar, presetNode("span", "", text));
  return line;
}

function labelledProgress(label, job) {
  return progressLine(job.step, job.total, job.total
    ? `${label}: packet ${job.step} of ${job.total}`
    : `${label}: waiting for the amp …`);
}

function cloneReportLines(job) {
  const report = job.report || { changes: [] };
  const lines = [
    presetLine(`Source: ${job.source}`),
    presetLine(`Temporary backup of this amp: ${job.targetBackup}. ` +
      "It is deleted after a successful check."),
    presetLine(`Used memory slots: source ${report.used_source}, this amp ${report.used_target}.`),
  ];
  if (!report.changes.length) {
    lines.push(presetLine("No change to the memory slots. Uploading writes the same content back.",
      "ok"));
  } else {
    const list = presetNode("ul", "clone-changes");
    for (const change of report.changes) {
      let text = change.before === change.after
        ? `Slot ${change.slot}: ${change.after}`
        : `Slot ${change.slot}: ${change.before} → ${change.after}`;
      if (!change.data_changed) text += " (name only)";
      list.append(presetNode("li", "", text));
    }
    lines.push(list);
  }
  lines.push(presetLine("Current state as well as name, MAC and IP stay unchanged."));
  return lines;
}

function cloneDoneLines(job) {
  const check = job.check;
  if (!check) {
    return [
      presetLine("Uploaded, all packets confirmed by the amp. The check afterwards failed:", "ok"),
      presetLine(job.checkError || "unknown error", "error"),
      presetLine("Please create a new backup above and compare."),
      presetLine(`Backup from before: ${job.safety}`),
    ];
  }
  const lines = [];
  if (check.slots_equal && check.names_equal && check.device_equal) {
    lines.push(presetLine("Uploaded and checked: memory slots and names match, " +
      "name, MAC and IP are unchanged.", "ok"));
  } else {
    lines.push(presetLine("Uploaded, but the check shows differences:", "error"));
    if (!check.slots_equal) lines.push(presetLine("Memory slots differ.", "error"));
    if (!check.names_equal) lines.push(presetLine("Names of the memory slots differ.", "error"));
    if (!check.device_equal) {
      lines.push(presetLine("Device area (name, MAC, IP) has changed.", "error"));
    }
  }
  lines.push(presetLine(`Differing bytes outside the memory slots: ${check.other_bytes}.`));
  lines.push(presetLine(job.safety
    ? `Backup from before is kept: ${job.safety}`
    : "The temporary backup has been deleted."));
  return lines;
}

function renderClone(content) {
  const ip = activeIp;
  const amp = ip ? sessionName(ip) : "";
  const box = presetNode("section", "stack-clone");
  box.append(presetNode("h3", "", ip ? `Clone to ${amp} · ${ip}` : "Clone"));
  const job = ip ? clones.get(ip) : null;
  const buttons = presetNode("div", "clone-buttons");
  if (!job || job.phase === "error") {
    box.append(presetLine("Copies all memory slots and their names from the selected backup to " +
      "this amp. Current state, name, MAC and IP stay as they are on the amp."));
    if (job && job.error) box.append(presetLine(job.error, "error"));
    box.append(presetLine(selectedBackup === null
      ? "Source: tap a backup in the list below."
      : `Source: ${selectedBackup}`));
    const preview = presetButton("Preview", "clone-go",
      "First reads a fresh backup of this amp (changes nothing) and shows what would change.",
      prepareClone);
    preview.disabled = !ip || selectedBackup === null;
    buttons.append(preview);
  } else if (job.phase === "backup") {
    box.append(labelledProgress("Backup of the target", job));
  } else if (job.phase === "preview" || job.phase === "restore") {
    box.append(...cloneReportLines(job));
    if (job.phase === "restore") {
      box.append(labelledProgress("Uploading", job));
    } else {
      buttons.append(
        presetButton(job.armed ? "Really upload? Tap again" : `Upload to ${amp}`,
          job.armed ? "clone-go armed" : "clone-go",
          "Overwrites all memory slots of this amp. Takes about 30 s.", restoreClone),
        presetButton("Discard", "", "", discardClone),
      );
    }
  } else if (job.phase === "verify") {
    box.append(labelledProgress("Check", job));
  } else if (job.phase === "done") {
    box.append(...cloneDoneLines(job));
    buttons.append(presetButton("Done", "", "", discardClone));
  }
  if (buttons.childElementCount) box.append(buttons);
  content.append(box);
}

function renderBackupState(ip) {
  const backup = ip ? backups.get(ip) : null;
  if (backup && backup.running) {
    return progressLine(backup.step, backup.total, backup.total
      ? `Packet ${backup.step} of ${backup.total}`
      : "Waiting for the amp …");
  }
  if (backup && backup.error) return presetNode("p", "stack-state error", backup.error);
  if (backup && backup.path) return presetNode("p", "stack-state ok", `Saved: ${backup.path}`);
  return presetNode("p", "stack-state");
}

function renderBackupList(content, ip) {
  content.append(presetNode("h3", "", "Saved backups"));
  if (!backupFiles.length) {
    content.append(presetNode("p", "clone-line", "No backups yet."));
    return;
  }
  const list = presetNode("ul", "stack-files");
  for (const file of backupFiles) {
    const item = presetNode("li", file.name === selectedBackup ? "selected" : "");
    item.title = file.path;
    item.append(
      presetNode("span", "stack-name", file.name),
      presetNode("span", "stack-meta",
        `${localTimeText(file.modified)} · ${Math.round(file.bytes / 1024)} KB`),
    );
    item.addEventListener("click", () => {
      if (cloneBusy(ip)) return;
      selectedBackup = selectedBackup === file.name ? null : file.name;
      renderPresets();
    });
    list.append(item);
  }
  content.append(list);
}

function renderStackSection(content) {
  const ip = activeIp;
  const head = presetNode("div", "stack-head");
  head.append(presetNode("span", "stack-amp", ip ? `${sessionName(ip)} · ${ip}` : "No amp connected"));
  const running = Boolean(ip && (backups.get(ip) || {}).running);
  const button = presetButton(running ? "Backup running …" : "Create backup", "stack-backup",
    "Reads all presets from the amp's memory and saves them on the Mac as .sm. " +
      "Changes nothing on the amp.", startBackup);
  button.disabled = !ip || running || cloneBusy(ip);
  head.append(button);
  content.append(head, renderBackupState(ip));
  renderClone(content);
  renderBackupList(content, ip);
}

return {
  CLONE_ARM_MS, CLONE_BUSY, backups, clones, fileStamp, localTimeText, cloneBusy,
  noteBackupProgress, noteRestoreProgress, loadBackupFiles, startBackup, prepareClone, restoreClone,
  discardClone, renderClone, renderStackSection,
};
})();
