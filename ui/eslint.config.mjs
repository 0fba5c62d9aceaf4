// Lint of the page and its tests. The page's scripts share one global scope: each sees the
// top-level names of the others as globals (a `let` writable, the rest read-only), read from
// the files themselves, and a top-level name counts as used when any file reads it.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import js from "@eslint/js";
import * as espree from "espree";
import globals from "globals";

const UI = path.dirname(fileURLToPath(import.meta.url));
const PARSE = { ecmaVersion: "latest", sourceType: "script" };

// The page's scripts: every script of the folder but the tests, packages and this file.
function pageScripts(dir = UI, prefix = "") {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name.startsWith(".") || ["node_modules", "tests"].includes(entry.name)) continue;
    const relative = prefix + entry.name;
    if (entry.isDirectory()) out.push(...pageScripts(path.join(dir, entry.name), relative + "/"));
    else if (relative.endsWith(".js")) out.push(relative);
  }
  return out;
}

function testScripts(dir = path.join(UI, "tests"), prefix = "tests/") {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const relative = prefix + entry.name;
    if (entry.isDirectory()) return testScripts(path.join(dir, entry.name), relative + "/");
    return relative.endsWith(".js") ? [relative] : [];
  });
}

function patternNames(node) {
  switch (node.type) {
    case "Identifier": return [node.name];
    case "ObjectPattern": return node.properties.flatMap((p) => patternNames(p.type === "RestElement" ? p.argument : p.value));
    case "ArrayPattern": return node.elements.filter(Boolean).flatMap(patternNames);
    case "RestElement": return patternNames(node.argument);
    case "AssignmentPattern": return patternNames(node.left);
    default: return [];
  }
}

// name → "writable" or "readonly", for the top-level declarations of a script.
function topLevel(program) {
  const names = {};
  for (const node of program.body) {
    if (node.type === "FunctionDeclaration" || node.type === "ClassDeclaration") names[node.id.name] = "readonly";
    if (node.type === "VariableDeclaration") {
      for (const declarator of node.declarations) {
        for (const name of patternNames(declarator.id)) names[name] = node.kind === "const" ? "readonly" : "writable";
      }
    }
  }
  return names;
}

// Names a test puts on the page: `window.name = ...` and `exposeFunction("name", ...)`.
function pageNamesOfTest(node, names = {}) {
  if (!node || typeof node.type !== "string") return names;
  const { type, left, callee } = node;
  if (type === "AssignmentExpression" && left.type === "MemberExpression" && !left.computed
      && left.object.type === "Identifier" && left.object.name === "window") {
    names[left.property.name] = "writable";
  }
  if (type === "CallExpression" && callee.type === "MemberExpression" && callee.property.name === "exposeFunction"
      && node.arguments[0]?.type === "Literal") {
    names[node.arguments[0].value] = "readonly";
  }
  for (const [key, value] of Object.entries(node)) {
    if (key === "parent") continue;
    for (const child of Array.isArray(value) ? value : [value]) {
      if (child && typeof child === "object") pageNamesOfTest(child, names);
    }
  }
  return names;
}

function read(file, sourceType = "script") {
  const text = fs.readFileSync(path.join(UI, file), "utf8");
  const options = { ...PARSE, sourceType };
  const identifiers = new Set(
    espree.tokenize(text, options).filter((token) => token.type === "Identifier").map((token) => token.value),
  );
  const program = espree.parse(text, options);
  return { file, declared: topLevel(program), identifiers, onPage: sourceType === "commonjs" ? pageNamesOfTest(program) : {} };
}

const page = pageScripts().map((file) => read(file));
const tests = testScripts().map((file) => read(file, "commonjs"));
const pageGlobals = Object.assign({}, ...page.map((script) => script.declared));

const common = {
  ...js.configs.recommended.rules,
  eqeqeq: ["error", "always"],
  "no-restricted-properties": ["error",
    ...["innerHTML", "outerHTML", "insertAdjacentHTML"].map((property) => ({
      property,
      message: "Markup comes from the templates; texts go in with textContent.",
    })),
  ],
};

// One entry per page script: the others' names as globals, and its own top-level names that
// another file reads left out of the unused check.
const pageConfigs = page.map((script) => {
  const others = { ...pageGlobals };
  for (const name of Object.keys(script.declared)) delete others[name];
  const readElsewhere = Object.keys(script.declared).filter((name) =>
    [...page, ...tests].some((other) => other !== script && other.identifiers.has(name)));
  const unused = { vars: "all", args: "after-used", caughtErrors: "none" };
  if (readElsewhere.length) unused.varsIgnorePattern = `^(?:${readElsewhere.join("|")})$`;
  return {
    files: [script.file],
    languageOptions: { sourceType: "script", globals: { ...globals.browser, ...others } },
    rules: { ...common, "no-unused-vars": ["error", unused] },
  };
});

// The tests run in Node; the functions they hand to the page run there, with the page's
// names and those the test put on it.
const testConfigs = tests.map((script) => ({
  files: [script.file],
  languageOptions: {
    sourceType: "commonjs",
    globals: { ...globals.node, ...globals.browser, ...pageGlobals, ...script.onPage },
  },
  rules: { ...common, "no-unused-vars": ["error", { caughtErrors: "none" }] },
}));

export default [
  ...pageConfigs,
  ...testConfigs,
  {
    files: ["eslint.config.mjs"],
    languageOptions: { sourceType: "module", globals: globals.node },
    rules: common,
  },
];
