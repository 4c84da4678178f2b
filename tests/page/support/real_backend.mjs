// The real backend behind the page: the headless driver quorvane-invoke on a temporary home,
// a small HTTP bridge on 127.0.0.1 that runs it, and the page's bridge object that posts to it.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { PAGE_DIR, closeServer } from './page.mjs';

/** The driver program, beside the assembled page in the build folder. */
export const INVOKE = path.resolve(process.env.QUORVANE_INVOKE || path.join(PAGE_DIR, '..', 'quorvane-invoke'));

/** The environment of a driver on the temporary home `home`. */
export function homeEnv(home) {
  return { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data') };
}

// Runs commands as the page would; each call answers { ok, value }. One driver process serves
// every call of the home (`quorvane-invoke --serve`), as one window does: sync commands run in
// the order they were sent, async ones as tasks beside them.
export function driver(home) {
  const env = homeEnv(home);
  let child = null;
  let nextId = 1;
  const pending = new Map();
  let stderrTail = '';
  const settle = (id, answer) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    clearTimeout(p.timer);
    p.resolve(answer);
  };
  const start = () => {
    child = spawn(INVOKE, ['--serve'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      let a;
      try { a = JSON.parse(line); } catch { return; }
      settle(a.id, a.damaged_db === undefined ? { ok: a.ok === true, value: a.value }
        : { ok: a.ok === true, value: a.value, damaged_db: a.damaged_db });
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (c) => { stderrTail = (stderrTail + c).slice(-4000); });
    const gone = (why) => {
      child = null;
      for (const id of [...pending.keys()]) settle(id, { ok: false, value: String(stderrTail || why) });
    };
    child.on('exit', (code, signal) => gone(`quorvane-invoke --serve ended (${signal || code})`));
    child.on('error', (e) => gone(String(e)));
    child.stdin.on('error', () => {});
    // the driver never holds the test process open by itself: a call waiting for its answer does
    child.unref();
    for (const s of [child.stdin, child.stdout, child.stderr]) s.unref?.();
  };
  return (name, args) => new Promise((resolve) => {
    if (!child) start();
    const id = nextId++;
    const timer = setTimeout(() => settle(id, { ok: false, value: `${name}: no answer in 60 s` }), 60000);
    pending.set(id, { resolve, timer });
    child.stdin.write(JSON.stringify({ id, name, args: args ?? {} }) + '\n');
  });
}

// A call of the driver that must resolve: answers its value, or fails the test with the error.
export const resolving = (invoke) => async (name, args) => {
  const r = await invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${JSON.stringify(r.value)}`);
  return r.value;
};

// The HTTP bridge. `idle()` resolves once no call of the page is waiting for its answer: the
// driver runs sync commands one after the other, so a press made while the page's start-up
// loads are still queued waits behind all of them.
export async function startBridge(invoke) {
  let inFlight = 0;
  let waiters = [];
  const settleIdle = () => {
    if (inFlight !== 0) return;
    const ready = waiters;
    waiters = [];
    for (const w of ready) w();
  };
  const server = http.createServer((req, res) => {
    const head = { 'access-control-allow-origin': '*', 'content-type': 'application/json; charset=utf-8' };
    if (req.method !== 'POST' || req.url !== '/invoke') { res.writeHead(404, head); res.end('{}'); return; }
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      let call;
      try { call = JSON.parse(body); } catch { res.writeHead(400, head); res.end('{}'); return; }
      inFlight++;
      const answer = await invoke(String(call.name), call.args);
      res.writeHead(200, head);
      res.end(JSON.stringify(answer));
      inFlight--;
      settleIdle();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/invoke`,
    idle: () => new Promise((resolve) => { waiters.push(resolve); settleIdle(); }),
    close: () => closeServer(server),
  };
}

// The page's bridge object: every call goes to the HTTP bridge (text/plain, so no preflight).
// As the window's bridge does, a rejection that says the database file is damaged is also told
// to the page's listeners of "database://damaged".
export const bridgeScript = (url) => `
  (() => {
    const listeners = {};
    window.__QUORVANE__ = {
      core: {
        invoke(name, args) {
          return fetch(${JSON.stringify(url)}, {
            method: 'POST', headers: { 'content-type': 'text/plain' },
            body: JSON.stringify({ name, args: args == null ? {} : args }),
          }).then((r) => r.json()).then((a) => {
            if (!a.ok && a.damaged_db) for (const fn of listeners['database://damaged'] || []) fn({ event: 'database://damaged', payload: a.damaged_db });
            return a.ok ? a.value : Promise.reject(a.value);
          });
        },
      },
      event: {
        listen(event, fn) {
          (listeners[event] = listeners[event] || []).push(fn);
          return Promise.resolve(() => {});
        },
      },
    };
  })();
`;


// The customer list's answer as one object per customer: the backend answers it one array per
// field.
export const listRows = (list) => {
  const fields = list && list.customers && typeof list.customers === 'object' ? list.customers : {};
  const rows = (fields.id || []).map((_, k) => Object.fromEntries(Object.entries(fields).map(([key, values]) => [key, values[k]])));
  return { ...list, customers: rows };
};
