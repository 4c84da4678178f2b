// The command names of the page against the backend: every name a script of the assembled page
// calls is one the window answers (a row of the command registry, or a call the window's bridge
// answers itself), and the test bridge rejects a name it does not know with the backend's own words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';
import { unknownCommandText } from './support/page.mjs';
import { homeEnv, INVOKE } from './support/real_backend.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const frontend = path.join(repo, 'frontend');

// ---- what the backend answers ----

// The rows of the command registry's table: one `{"name", Mode::…` each.
function registryNames() {
  const src = fs.readFileSync(path.join(repo, 'src', 'app', 'registry.cpp'), 'utf8');
  const table = src.slice(src.indexOf('kRows[]'));
  // a row written out ({"name", Mode::…}) or made by a row builder (csv_import_row<…>("name"))
  return new Set([...table.matchAll(/\{\s*"([^"]+)"\s*,\s*Mode::|_row<[^>]*>\(\s*"([^"]+)"\s*\)/g)].map((m) => m[1] ?? m[2]));
}

// The calls the window's bridge answers itself ("plugin:…"), as it tests for them.
function bridgeNames() {
  const src = fs.readFileSync(path.join(repo, 'src', 'platform', 'bridge.cpp'), 'utf8');
  return new Set([...src.matchAll(/name == "(plugin:[^"]+)"/g)].map((m) => m[1]));
}

// ---- what the page calls ----

// The page's scripts, in the order the page is assembled.
function pageScripts() {
  return fs.readFileSync(path.join(frontend, 'page.list'), 'utf8').split('\n')
    .map((l) => l.trim()).filter((l) => l.endsWith('.js') && !l.startsWith('#'));
}

// Functions that send their first argument to the backend as a command name: the shell's
// bridge call, the data state's call that never rejects, and the bridge object's own method.
const SENDERS = new Set(['__call', 'invoke', 'settle']);

function walk(node, parent, visit) {
  if (!node || typeof node.type !== 'string') return;
  node.parent = parent;
  visit(node);
  for (const key of Object.keys(node)) {
    if (key === 'parent') continue;
    const v = node[key];
    if (Array.isArray(v)) v.forEach((c) => walk(c, node, visit));
    else if (v && typeof v.type === 'string') walk(v, node, visit);
  }
}

const calleeName = (callee) => {
  if (callee.type === 'Identifier') return callee.name;
  if (callee.type === 'MemberExpression' && !callee.computed) return callee.property.name;
  return null;
};
const isWindowCall = (n) => n.type === 'MemberExpression' && !n.computed && n.property.name === '__call' &&
  n.object.type === 'Identifier' && n.object.name === 'window';

// The name a function is known by: `function f`, `var f = function`, `x.f = function`, `{ f: function }`.
function functionName(fn) {
  if (fn.id) return fn.id.name;
  const p = fn.parent;
  if (p.type === 'VariableDeclarator' && p.id.type === 'Identifier') return p.id.name;
  if (p.type === 'AssignmentExpression') return calleeName(p.left);
  if (p.type === 'Property' && !p.computed) return p.key.name ?? p.key.value;
  return null;
}

// Every command name one script sends, with where, and the calls whose name it cannot read.
function scan(file) {
  const src = fs.readFileSync(path.join(frontend, file), 'utf8');
  const ast = acorn.parse(src, { ecmaVersion: 'latest', sourceType: 'script', locations: true });
  const calls = [];
  const props = [];
  const senders = new Set(SENDERS); // and this script's own names for the shell's call
  walk(ast, null, (n) => {
    if (n.type === 'CallExpression') calls.push(n);
    if (n.type === 'Property' && !n.computed) props.push(n);
    // `var call = window.__call` (or `call = window.__call, …`) makes `call` a sender of this script
    if (n.type === 'VariableDeclarator' && n.init && isWindowCall(n.init)) senders.add(n.id.name);
  });
  const sent = [];
  const unread = [];
  const where = (n) => `${file}:${n.loc.start.line}`;

  // The names an expression can hold, followed through parameters of the script's functions.
  function names(expr, depth) {
    if (expr.type === 'Literal' && typeof expr.value === 'string') return [{ name: expr.value, at: expr }];
    if (expr.type === 'ConditionalExpression') return [...names(expr.consequent, depth), ...names(expr.alternate, depth)];
    // a name taken from a table of the script (`c.statusCmd`): every entry under that key
    if (expr.type === 'MemberExpression' && !expr.computed) {
      const key = expr.property.name;
      const found = props.filter((p) => (p.key.name ?? p.key.value) === key);
      if (found.length) return found.flatMap((p) => names(p.value, depth));
    }
    if (expr.type === 'Identifier' && depth < 4) {
      for (let fn = expr.parent; fn; fn = fn.parent) {
        if (!/Function/.test(fn.type)) continue;
        const index = fn.params.findIndex((p) => p.type === 'Identifier' && p.name === expr.name);
        if (index < 0) continue;
        const fname = functionName(fn);
        // a sender forwarding its own name: its callers are read as senders
        if (fname && senders.has(fname)) return [];
        const callers = calls.filter((c) => fname && calleeName(c.callee) === fname && c.arguments[index]);
        if (!callers.length) break;
        return callers.flatMap((c) => names(c.arguments[index], depth + 1));
      }
    }
    unread.push(where(expr));
    return [];
  }

  const sends = (callee) => (callee.type === 'Identifier' ? senders.has(callee.name)
    : callee.type === 'MemberExpression' && !callee.computed && SENDERS.has(callee.property.name));
  for (const c of calls) {
    if (!sends(c.callee)) continue;
    if (!c.arguments.length) { unread.push(where(c)); continue; }
    for (const n of names(c.arguments[0], 0)) sent.push({ name: n.name, at: where(n.at) });
  }
  return { sent, unread };
}

test('every command name the page\'s scripts call is one the window answers', () => {
  const known = new Set([...registryNames(), ...bridgeNames()]);
  assert.ok(known.has('data_status') && known.has('plugin:app|version'), 'the registry and the bridge were read');
  const sent = [];
  const unread = [];
  for (const file of pageScripts()) {
    const r = scan(file);
    sent.push(...r.sent);
    unread.push(...r.unread);
  }
  assert.deepEqual(unread, [], 'calls whose command name the check cannot read: give them a written name');
  assert.ok(sent.some((s) => s.name === 'sample_data_status'), 'the scan finds the calls of the data state');
  const unknown = sent.filter((s) => !known.has(s.name)).map((s) => `${s.at} ${s.name}`);
  assert.deepEqual(unknown, [], 'names the window does not answer');
});

test('the test bridge rejects an unknown name with the words of the backend', { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-names-'));
  try {
    const env = homeEnv(home);
    for (const name of ['no_such_command', 'kokyaku_bubbel']) {
      // A driver that hangs is ended, and its exit code then fails the check.
      const out = await new Promise((resolve) => {
        execFile(INVOKE, [name], { env, timeout: 60000 }, (error, stdout) => resolve({ code: error ? error.code : 0, stdout }));
      });
      assert.equal(out.code, 1, name);
      assert.equal(JSON.parse(out.stdout), unknownCommandText(name), name);
    }
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
