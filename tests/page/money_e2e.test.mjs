// The money screen and the monthly close against the real backend with the sample installed:
// the page's bridge forwards every call to quorvane-invoke on a temporary home.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript } from './support/real_backend.mjs';
import { assertTargetOnTheRoad } from './support/money.mjs';

const suite = pageSuite();
const skip = fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}`;

// Every call the page makes, kept beside the bridge.
const RECORD = `(() => {
  const core = window.__QUORVANE__.core;
  const invoke = core.invoke.bind(core);
  window.__CALLS__ = [];
  core.invoke = (name, args) => { window.__CALLS__.push({ name, args: args ?? null }); return invoke(name, args); };
})();`;

// A home with the sample installed, its bridge, and the page opened on `fragment`.
async function withSample(fragment, fn) {
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-money-e2e-'));
  const invoke = driver(home);
  const bridge = await startBridge(invoke);
  try {
    assert.equal((await invoke('data_status')).ok, true);
    assert.equal((await invoke('sample_data_install')).ok, true);
    const p = await suite.open({ fragment, clock: '2026-09-15T10:00:00+09:00', initScript: bridgeScript(bridge.url) + RECORD });
    await p.page.waitForFunction(() => document.documentElement.classList.contains('ds-sample'), null, { timeout: 60000 });
    await fn(p, invoke);
    assert.deepEqual(p.errors, []);
  } finally {
    await bridge.close();
    await fsp.rm(home, { recursive: true, force: true });
  }
}

const thousands = (n) => (n < 0 ? -1 : 1) * Math.trunc(Math.abs(n) / 1000) * 1000;
const yen = (n) => new Intl.NumberFormat('ja-JP').format(n);

test('real backend, money screen: the sample\'s metrics under the sample rounding and the RUREZ series with its divisions', { skip }, async () => {
  await withSample('bunseki', async ({ page }, invoke) => {
    const metrics = (await invoke('metrics_money')).value;
    const strac = (await invoke('strac_series')).value;
    assert.equal(metrics.has_data, true);
    await page.waitForFunction(() => document.getElementById('m-sales').textContent !== '—', null, { timeout: 60000 });
    await page.waitForFunction(() => Array.isArray(window.__QUORVANE_MONTHLY__?.human), null, { timeout: 60000 });
    const got = await page.evaluate(() => ({
      sales: document.getElementById('m-sales').textContent, pretax: document.getElementById('m-pretax').textContent,
      months: window.__QUORVANE_MONTHLY__.months, human: window.__QUORVANE_MONTHLY__.human, sSales: document.getElementById('s-sales').textContent,
      cap: document.querySelector('#strac-svg .st-actual-cap').textContent,
    }));
    assert.equal(got.sales, yen(thousands(metrics.sales)));
    assert.equal(got.pretax, yen(thousands(metrics.pretax_income)));
    assert.deepEqual(got.months, strac.months);
    assert.deepEqual(got.human, strac.human);
    assert.equal(got.sSales, yen(strac.sales.reduce((t, v) => t + v, 0)) + ' 円');
    assert.equal(got.cap, '実配分（設定の振り分けそのまま）');
  });
});

test('real backend, monthly close: the accounts of the previous month, and the no-key reason of a fresh home in 今月', { skip }, async () => {
  await withSample('getsuji', async ({ page }, invoke) => {
    await page.waitForFunction(() => !document.getElementById('gj-diff-card').hidden, null, { timeout: 60000 });
    const asked = await page.evaluate(() => window.__CALLS__.filter((c) => c.name === 'strac_account_diff').map((c) => c.args));
    assert.ok(asked.length > 0);
    assert.deepEqual([...new Set(asked.map((a) => JSON.stringify(a)))], ['{"month":"2026-08"}']);
    const diff = (await invoke('strac_account_diff', { month: '2026-08' })).value;
    const rows = await page.evaluate(() => [...document.querySelectorAll('#gj-diff-rows tr')].map((tr) => tr.cells[0].textContent));
    assert.deepEqual(rows, diff.rows.map((r) => r.account));
    assert.equal(await page.textContent('#gj-prev-title'), '前月（2026年8月）の見本の数字');

    await page.evaluate(() => window.__getsujiView('ima'));
    await page.waitForFunction(() => document.getElementById('gj-kousin-when').textContent === 'サブスクが読めませんでした', null, { timeout: 60000 });
    const k = await page.evaluate(() => ({
      memo: document.getElementById('gj-c-yotei-memo').textContent, yotei: document.getElementById('gj-c-yotei').textContent,
      alert: document.getElementById('gj-sub-alert-card').hidden, sub: document.getElementById('gj-sub-card').hidden,
    }));
    assert.deepEqual(k, { memo: 'Stripe の鍵がまだ入っていません（設定 › つなぐ）', yotei: '—', alert: true, sub: false });
  });
});

test('real backend, 現在位置: the sample\'s target ＠ is ahead of what it reaches and is the milestone its road marks', { skip }, async () => {
  await withSample('bunseki', async ({ page }) => assertTargetOnTheRoad(page));
});

// ---- the charts of the sample, measured: no label across a box's edge, a line or the drawing's edge ----

const FACES = {
  sys: '-apple-system,"Hiragino Sans","Yu Gothic UI",sans-serif',
  ipa: '"IPAexGothic",sans-serif',
  biz: '"BIZ UDPGothic",sans-serif',
  noto: '"Noto Sans CJK JP",sans-serif',
  mincho: '"Noto Serif CJK JP",serif',
};

// What each chart's labels run into (a plain script shared with the real window's walk).
const CHART_CLASHES = fs.readFileSync(new URL('./support/chart_clashes.js', import.meta.url), 'utf8');

test('real backend, the sample\'s charts in every typeface, both palettes, 1280×800 and 1024×640: labels clear of boxes, lines and edges', { skip }, async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 640 }]) {
    await withSample('bunseki', async ({ page }) => {
      await page.setViewportSize(viewport);
      await page.waitForFunction(() => Array.isArray(window.__QUORVANE_MONTHLY__?.human), null, { timeout: 60000 });
      for (const theme of ['dark', 'light']) {
        for (const [name, face] of Object.entries(FACES)) {
          await page.evaluate(({ theme, face }) => {
            document.documentElement.dataset.theme = theme;
            document.documentElement.style.setProperty('--app-font', face);
            window.__renderBunseki();
          }, { theme, face });
          const clashes = await page.evaluate(CHART_CLASHES + '\n;chartClashes()');
          assert.deepEqual(clashes, [], `${viewport.width}×${viewport.height} ${theme} ${name}`);
        }
      }
    });
  }
});
