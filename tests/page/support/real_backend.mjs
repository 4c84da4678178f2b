// The real backend behind the page: the headless driver quorvane-invoke on a temporary home,
// a small HTTP bridge on 127.0.0.1 that runs it, and the page's bridge object that posts to it.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { PAGE_DIR } from './page.mjs';

/** The driver program, beside the assembled page in the build folder. */
export const INVOKE = path.resolve(process.env.QUORVANE_INVOKE || path.join(PAGE_DIR, '..', 'quorvane-invoke'));

// Runs one command as the page would; answers { ok, value }. Calls run one at a time.
export function driver(home) {
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data') };
  let queue = Promise.resolve();
  const once = (name, args) => new Promise((resolve) => {
    execFile(INVOKE, [name, JSON.stringify(args ?? {})], { env, timeout: 60000 }, (error, stdout, stderr) => {
      const line = String(stdout).trim().split('\n').pop();
      let value;
      try { value = JSON.parse(line); } catch { value = String(stderr || error || line); }
      resolve({ ok: !error, value });
    });
  });
  return (name, args) => {
    const run = queue.then(() => once(name, args));
    queue = run.catch(() => {});
    return run;
  };
}

// A call of the driver that must resolve: answers its value, or fails the test with the error.
export const resolving = (invoke) => async (name, args) => {
  const r = await invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${JSON.stringify(r.value)}`);
  return r.value;
};

// The HTTP bridge. `idle()` resolves once no call of the page is waiting for its answer: the
// driver answers one call at a time, so a press made while the page's start-up loads are still
// queued waits behind all of them.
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
    close: () => new Promise((r) => server.close(() => r())),
  };
}

// The page's bridge object: every call goes to the HTTP bridge (text/plain, so no preflight).
export const bridgeScript = (url) => `
  window.__QUORVANE__ = {
    core: {
      invoke(name, args) {
        return fetch(${JSON.stringify(url)}, {
          method: 'POST', headers: { 'content-type': 'text/plain' },
          body: JSON.stringify({ name, args: args == null ? {} : args }),
        }).then((r) => r.json()).then((a) => (a.ok ? a.value : Promise.reject(a.value)));
      },
    },
    event: { listen() { return Promise.resolve(() => {}); } },
  };
`;

