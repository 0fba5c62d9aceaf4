// Lint of the page and its tests. The page's scripts share one global scope: each sees the
// top-level names of the others as globals (a `let` writable, the rest read-only), read from
// the files themselves, and each script's face must match what its scope returns. Whether
// each top-level name is read by another file is the face check's (tests/scripts.test.js),
// which takes the files' names and reads from here.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import js from "@eslint/js";
import * as eslintScope from "eslint-scope";
import * as espree from "espree";
import globals from "globals";

const UI = path.dirname(fileURLToPath(import.meta.url));
const PARSE = { ecmaVersion: "latest", sourceType: "script", range: true };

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

// The body of a function called at once, `(() => { ... })()`, or null.
function calledScope(node) {
  const scope = node?.type === "CallExpression" ? node.callee : null;
  if (!scope || !/^(Arrow)?FunctionExpression$/.test(scope.type) || scope.body.type !== "BlockStatement") return null;
  return scope.body;
}

// The names declared at the top of a script's private scopes: the functions it calls at once,
// as `const { ... } = (() => { ... })();` or a bare `(() => { ... })();`.
function privateNames(program) {
  const names = new Set();
  for (const node of program.body) {
    const calls = node.type === "ExpressionStatement" ? [node.expression]
      : node.type === "VariableDeclaration" ? node.declarations.map((declarator) => declarator.init) : [];
    for (const call of calls) {
      const scope = calledScope(call);
      if (scope) for (const name of Object.keys(topLevel(scope))) names.add(name);
    }
  }
  return names;
}

// The names a file's code reads or writes of the shared scope: those it leaves unresolved.
function sharedNames(program, sourceType) {
  const manager = eslintScope.analyze(program, { ecmaVersion: 2026, sourceType, nodejsScope: sourceType === "commonjs" });
  const reads = new Set();
  const writes = new Set();
  for (const reference of manager.globalScope.through) {
    (reference.isWrite() ? writes : reads).add(reference.identifier.name);
    if (reference.isReadWrite()) reads.add(reference.identifier.name);
  }
  return { reads, writes };
}

// Every node of a syntax tree, parents before children.
function walk(node, visit) {
  if (!node || typeof node.type !== "string") return;
  visit(node);
  for (const [key, value] of Object.entries(node)) {
    if (key === "parent") continue;
    for (const child of Array.isArray(value) ? value : [value]) {
      if (child && typeof child === "object") walk(child, visit);
    }
  }
}

// Page code that a test hands over as text ("inputBarPercent(-60)", `designFir(${taps})`):
// every string, and every template with 0 for its values, that parses as a script without
// labels ("amp:state" is not code) and either calls something or names only constants
// ("FADER_ZERO_SHARE"; a selector such as "${panel} .eq-band-row" reads as subtractions).
function codeTexts(program) {
  const texts = [];
  walk(program, (node) => {
    if (node.type === "Literal" && typeof node.value === "string") texts.push(node.value);
    if (node.type === "TemplateLiteral") texts.push(node.quasis.map((quasi) => quasi.value.cooked ?? "").join("0"));
  });
  return texts;
}

function calls(program) {
  let found = false;
  walk(program, (node) => {
    found ||= node.type === "CallExpression" || node.type === "NewExpression";
  });
  return found;
}

function readsOfTexts(program) {
  const reads = new Set();
  for (const text of codeTexts(program)) {
    let parsed;
    try {
      parsed = espree.parse(text, PARSE);
    } catch {
      continue;
    }
    if (parsed.body.some((statement) => statement.type === "LabeledStatement")) continue;
    const named = sharedNames(parsed, "script").reads;
    if (!calls(parsed) && ![...named].every((name) => /^[A-Z][A-Z0-9_]*$/.test(name))) continue;
    for (const name of named) reads.add(name);
  }
  return reads;
}

// Names a test puts on the page: `window.name = ...` and `exposeFunction("name", ...)`.
function pageNamesOfTest(program) {
  const names = {};
  walk(program, (node) => {
    const { type, left, callee } = node;
    if (type === "AssignmentExpression" && left.type === "MemberExpression" && !left.computed
        && left.object.type === "Identifier" && left.object.name === "window") {
      names[left.property.name] = "writable";
    }
    if (type === "CallExpression" && callee.type === "MemberExpression" && callee.property.name === "exposeFunction"
        && node.arguments[0]?.type === "Literal") {
      names[node.arguments[0].value] = "readonly";
    }
  });
  return names;
}

// Names a test takes from page scripts run in Node: loadPageScripts(files, ["name", ...]).
function loadedNames(program) {
  const names = new Set();
  walk(program, (node) => {
    if (node.type === "CallExpression" && node.callee.type === "Identifier" && node.callee.name === "loadPageScripts"
        && node.arguments[1]?.type === "ArrayExpression") {
      for (const element of node.arguments[1].elements) {
        if (element?.type === "Literal" && typeof element.value === "string") names.add(element.value);
      }
    }
  });
  return names;
}

// A file as the lint and the face check see it: its top-level names (`declared`), the names
// of its private scopes, what it reads and writes of the shared scope (for a script, of the
// others' names; for a test, also in its page code as text and the names it loads in Node),
// and the names a test adds.
function read(file, sourceType = "script") {
  const text = fs.readFileSync(path.join(UI, file), "utf8");
  const program = espree.parse(text, { ...PARSE, sourceType });
  const declared = topLevel(program);
  const { reads, writes } = sharedNames(program, sourceType);
  const test = sourceType === "commonjs";
  if (test) for (const name of readsOfTexts(program)) reads.add(name);
  for (const name of Object.keys(declared)) {
    reads.delete(name);
    writes.delete(name);
  }
  // A test's own binding of a loaded name reads it still.
  if (test) for (const name of loadedNames(program)) reads.add(name);
  return { file, declared, inner: privateNames(program), reads, writes, onPage: test ? pageNamesOfTest(program) : {} };
}

// A script's face is written twice: the names its top-level `const { ... } = (() => { ... })();`
// takes, and the object its scope returns. The rule names each one the other lacks; the fix
// (`npx eslint --fix`) writes the return as a copy of the face.
const faceRule = {
  meta: { type: "problem", fixable: "code", schema: [] },
  create(context) {
    return {
      Program(program) {
        for (const node of program.body) {
          if (node.type !== "VariableDeclaration") continue;
          for (const { id, init } of node.declarations) {
            const scope = calledScope(init);
            if (id.type !== "ObjectPattern" || !scope) continue;
            const returned = scope.body.findLast((statement) => statement.type === "ReturnStatement");
            const taken = new Map(id.properties.filter((p) => p.type === "Property").map((p) => [p.key.name, p]));
            const given = new Map((returned?.argument?.properties ?? []).filter((p) => p.type === "Property")
              .map((p) => [p.key.name, p]));
            const shorthand = id.properties.every((p) => p.type === "Property" && p.shorthand);
            const fix = shorthand && returned?.argument?.type === "ObjectExpression"
              ? (fixer) => fixer.replaceText(returned.argument, context.sourceCode.getText(id)) : null;
            for (const [key, property] of taken) {
              if (!given.has(key)) context.report({ node: property, message: `${key} is on the face but not in the return`, fix });
            }
            for (const [key, property] of given) {
              if (!taken.has(key)) context.report({ node: property, message: `${key} is returned but not on the face`, fix });
            }
          }
        }
      },
    };
  },
};

export const page = pageScripts().map((file) => read(file));
export const tests = testScripts().map((file) => read(file, "commonjs"));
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

// One entry per page script: the others' names as globals, and its own top-level names left
// to the face check, since its code uses the names inside its scope and others its face.
const pageConfigs = page.map((script) => {
  const others = { ...pageGlobals };
  for (const name of Object.keys(script.declared)) delete others[name];
  const unused = { vars: "all", args: "after-used", caughtErrors: "none" };
  const own = Object.keys(script.declared);
  if (own.length) unused.varsIgnorePattern = `^(?:${own.join("|")})$`;
  return {
    files: [script.file],
    languageOptions: { sourceType: "script", globals: { ...globals.browser, ...others } },
    plugins: { page: { rules: { face: faceRule } } },
    rules: { ...common, "no-unused-vars": ["error", unused], "page/face": "error" },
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
