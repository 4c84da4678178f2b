// Shared kit of the page tests: a static server on 127.0.0.1 for the assembled page,
// Debian's headless Chromium shell on a fresh profile, a stub window bridge with canned
// answers, a fake clock, and screenshots kept in the build folder.
import http from 'node:http';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after, afterEach } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..', '..');

/** The assembled page folder (index.html and the static files). */
export const PAGE_DIR = path.resolve(process.env.QUORVANE_PAGE_DIR || path.join(repoRoot, 'build', 'frontend'));
/** Where screenshots of the main states are kept. */
export const SHOT_DIR = path.resolve(process.env.QUORVANE_PAGE_SHOTS || path.join(PAGE_DIR, '..', 'page-shots'));

// Debian's headless shell by default: the page tests need no browser window, and the full
// browser starts its own user interface (renderers of its WebUI) for every context, which
// more than doubles the suite's time. The full browser where the shell is missing.
const HEADLESS_SHELL = '/usr/bin/chromium-headless-shell';
const CHROMIUM = process.env.QUORVANE_CHROMIUM || (fs.existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : '/usr/bin/chromium');
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// A path that names no file is answered with the page itself, as the window does.
function resolveFile(dir, urlPath) {
  let p;
  try { p = decodeURIComponent(urlPath); } catch { p = urlPath; }
  p = p.replace(/\/$/, '').replace(/^\/+/, '');
  if (p === '') p = 'index.html';
  for (const cand of [p, p + '.html', p + '/index.html', 'index.html']) {
    const full = path.resolve(dir, cand);
    if (full !== dir && !full.startsWith(dir + path.sep)) continue; // never outside the folder
    try {
      if (fs.statSync(full).isFile()) return full;
    } catch { /* try the next */ }
  }
  return null;
}

/**
 * Closes a test's HTTP server with every connection it holds: the browser opens a spare one
 * ahead of a request it may never send, and close() alone would wait for it for as long as the
 * page stays open.
 */
export const closeServer = (server) => new Promise((resolve) => {
  server.close(() => resolve());
  server.closeAllConnections();
});

/** Serves `dir` on 127.0.0.1 at a free port. `/__seed` is an empty page on the same origin. */
export async function startServer(dir = PAGE_DIR) {
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    throw new Error(`no assembled page at ${dir}/index.html (build first, or set QUORVANE_PAGE_DIR)`);
  }
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, 'http://127.0.0.1').pathname;
    if (urlPath === '/__seed') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>seed</title>');
      return;
    }
    const file = resolveFile(dir, urlPath);
    if (!file) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => closeServer(server),
  };
}

/**
 * The text the window rejects a command name with when its registry has no such row
 * (the same words as the backend's; a test holds the two together).
 */
export const unknownCommandText = (name) => `Command ${name} not found`;

// Installed before every page script: a bridge that answers from `canned`.
// A canned value { $reject: text } makes the call reject with that text; a name
// without a canned answer is rejected as the window rejects a name it does not know,
// so that a misspelt name fails where the page meets it. Calls are recorded in __QUORVANE_CALLS__.
function stubSource(canned) {
  return `(() => {
    const canned = ${JSON.stringify(canned)};
    const unknown = ${unknownCommandText.toString()};
    const calls = [];
    const listeners = {};
    window.__QUORVANE_CALLS__ = calls;
    window.__QUORVANE_EMIT__ = (event, payload) => {
      for (const fn of listeners[event] || []) fn({ event, payload });
    };
    window.__QUORVANE__ = {
      core: {
        invoke(name, args) {
          calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
          if (!Object.prototype.hasOwnProperty.call(canned, name)) return Promise.reject(unknown(String(name)));
          const v = canned[name];
          if (v && typeof v === 'object' && '$reject' in v) return Promise.reject(v.$reject);
          return Promise.resolve(JSON.parse(JSON.stringify(v)));
        },
      },
      event: {
        listen(event, fn) {
          (listeners[event] = listeners[event] || []).push(fn);
          return Promise.resolve(() => {
            listeners[event] = (listeners[event] || []).filter((f) => f !== fn);
          });
        },
      },
    };
  })();`;
}

// One browser per test file (each file runs in a process of its own); every page gets a
// context of its own: its own storage, cookies, clock and bridge, as a fresh profile has.
let browser = null;
function sharedBrowser() {
  if (!browser) {
    browser = chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
    browser.catch(() => { browser = null; });
  }
  return browser;
}
after(async () => {
  if (!browser) return;
  const b = await browser.catch(() => null);
  browser = null;
  if (b) await b.close().catch(() => {});
});

/**
 * Opens the page in a fresh browser context (storage, cookies and clock of its own).
 * options: fragment ('kokyaku'), query ('mihon=1'), backend (canned answers; absent = no bridge),
 * initScript (a script source run before the page's own, e.g. a bridge of its own),
 * clock (a time: installs a paused fake clock there), colorScheme ('light' | 'dark'),
 * storage (local-storage entries written before the page loads), viewport, timezoneId,
 * onboarding (true: the consent screen is asked as at a first start; otherwise the address
 * carries noagreement=1 so that it stays away).
 */
export async function openPage(baseUrl, options = {}) {
  const context = await (await sharedBrowser()).newContext({
    viewport: options.viewport || { width: 1280, height: 800 },
    colorScheme: options.colorScheme || 'light',
    locale: 'ja-JP',
    timezoneId: options.timezoneId || 'Asia/Tokyo',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));

  if (options.backend) await context.addInitScript({ content: stubSource(options.backend) });
  if (options.initScript) await context.addInitScript({ content: options.initScript });
  if (options.clock !== undefined) {
    // the fake clock runs from install on; pausing later holds it exactly at the time asked. It is
    // installed an hour early: pausing at a time the running clock has already passed fails, and
    // on a machine busy with builds a second between the two steps is not enough.
    const at = new Date(options.clock).getTime();
    await context.clock.install({ time: at - 3_600_000 });
    await context.clock.pauseAt(at);
  }
  if (options.storage) {
    await page.goto(baseUrl + '/__seed');
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }

  const params = [options.query, options.onboarding ? '' : 'noagreement=1'].filter(Boolean).join('&');
  const query = params ? '?' + params : '';
  const fragment = options.fragment !== undefined && options.fragment !== '' ? '#' + options.fragment : '';
  const url = `${baseUrl}/index.html${query}${fragment}`;
  await page.goto(url, { waitUntil: 'load' });

  return {
    page,
    context,
    url,
    errors,
    /** The backend calls the page made, in order. */
    calls: () => page.evaluate(() => window.__QUORVANE_CALLS__ || []),
    async close() {
      await context.close();
    },
  };
}

/**
 * Resolves once the page has handled every answer it already has: canned answers settle as
 * promise jobs, so one task of the page's own later they have all run. Not for a fake clock.
 */
export const answered = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

/** Resolves once the shown screen has finished coming in (its fade-in has run). */
export const screenSettled = (page) => page.waitForFunction(() => {
  const scr = document.querySelector('.main .screen.active');
  return !scr || scr.getAnimations().every((a) => a.playState !== 'running' && a.playState !== 'pending');
});

/** Keeps a screenshot of the page under SHOT_DIR/<name>.png and returns its path. */
export async function shot(page, name) {
  await fsp.mkdir(SHOT_DIR, { recursive: true });
  const file = path.join(SHOT_DIR, name + '.png');
  // finite animations (the screen's fade-in) are shown finished, as a person sees the screen
  await page.screenshot({ path: file, animations: 'disabled' });
  return file;
}

/**
 * For a test file: one server for the file's tests, and an `open` whose pages are closed when
 * the test that opened them ends (a browser left open keeps its page's timers and drawing
 * running through every later test of the file).
 */
export function pageSuite() {
  let server = null;
  const opened = [];
  before(async () => { server = await startServer(); });
  afterEach(async () => {
    while (opened.length) await opened.pop().close().catch(() => {});
  });
  after(async () => {
    for (const p of opened) await p.close().catch(() => {});
    if (server) await server.close();
  });
  return {
    get url() { return server.url; },
    async open(options) {
      const p = await openPage(server.url, options);
      opened.push(p);
      return p;
    },
  };
}
