// Page scripts in Node, run as the page runs them: one shared global scope, in the order given.
// The names asked for are read from that scope. A function among them, or a function of an
// object among them, hands back what it returns as plain values of the test's own realm, so
// that they compare with deepStrictEqual.
//
//   const { eqRules } = loadPageScripts(["app/base.js", "eq.js"], ["eqRules"]);
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const UI = path.resolve(__dirname, "../..");

function plain(value) {
  if (typeof value === "function") return (...args) => structuredClone(value(...args));
  if (value && typeof value === "object" && Object.values(value).some((v) => typeof v === "function")) {
    return Object.fromEntries(Object.entries(value).map(([key, v]) => [key, plain(v)]));
  }
  return structuredClone(value);
}

function loadPageScripts(files, names) {
  const context = vm.createContext({});
  for (const file of files) {
    vm.runInContext(fs.readFileSync(path.join(UI, file), "utf8"), context, { filename: file });
  }
  return Object.fromEntries(names.map((name) => [name, plain(vm.runInContext(name, context))]));
}

module.exports = { loadPageScripts };
