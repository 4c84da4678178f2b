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

// In the page: what each chart's labels run into, as "chart: label — what" lines (none when clear).
function chartClashes() {
  const meets = (b, s) => { // segment s = [x1, y1, x2, y2] through box b (clipped against it)
    let t0 = 0, t1 = 1;
    const dx = s[2] - s[0], dy = s[3] - s[1];
    const p = [-dx, dx, -dy, dy], q = [s[0] - b.x, b.x + b.width - s[0], s[1] - b.y, b.y + b.height - s[1]];
    for (let i = 0; i < 4; i++) {
      if (p[i] === 0) { if (q[i] < 0) return false; continue; }
      const r = q[i] / p[i];
      if (p[i] < 0) { if (r > t1) return false; t0 = Math.max(t0, r); } else { if (r < t0) return false; t1 = Math.min(t1, r); }
    }
    return true;
  };
  const shrink = (b, d) => ({ x: b.x + d, y: b.y + d, width: b.width - 2 * d, height: b.height - 2 * d });
  const num = (el, a) => Number(el.getAttribute(a));
  const edgesOf = (r) => {
    const x = num(r, 'x'), y = num(r, 'y'), w = num(r, 'width'), h = num(r, 'height');
    return [[x, y, x + w, y], [x + w, y, x + w, y + h], [x, y + h, x + w, y + h], [x, y, x, y + h]];
  };
  const segmentsOf = (el) => {
    if (el.tagName === 'line') return [[num(el, 'x1'), num(el, 'y1'), num(el, 'x2'), num(el, 'y2')]];
    if (el.tagName === 'polyline') {
      const pts = el.getAttribute('points').trim().split(/\s+/).map((p) => p.split(',').map(Number));
      return pts.slice(1).map((p, i) => [...pts[i], ...p]);
    }
    if (el.tagName === 'rect') return edgesOf(el);
    return [];
  };
  const within = (b, vb) => b.x >= vb.x - 0.5 && b.y >= vb.y - 0.5 && b.x + b.width <= vb.x + vb.width + 0.5 && b.y + b.height <= vb.y + vb.height + 0.5;
  const out = [];
  const check = (group, svgId, labelSel, obstacleSel) => {
    window.__snavShow.bunseki(group);
    const svg = document.getElementById(svgId);
    const vb = svg.viewBox.baseVal;
    const labels = svg.querySelectorAll(labelSel);
    if (!labels.length) out.push(`${svgId}: no label`);
    for (const t of labels) {
      const b = shrink(t.getBBox(), 0.5);
      if (!(b.width > 0)) out.push(`${svgId}: ${t.textContent} — not laid out`);
      if (!within(b, vb)) out.push(`${svgId}: ${t.textContent} — the drawing's edge`);
      for (const o of svg.querySelectorAll(obstacleSel)) {
        if (segmentsOf(o).some((s) => meets(b, s))) out.push(`${svgId}: ${t.textContent} — ${o.tagName} ${o.getAttribute('class') || o.getAttribute('data-name') || ''}`);
      }
    }
  };
  check('strac', 'strac-svg', 'text', 'rect');
  check('idou', 'mv-chart', 'text:last-of-type', 'line, polyline'); // the 12-month line's end value
  check('guinness', 'gn-bars', 'text[font-weight="700"], text[text-anchor="end"]', 'rect, line'); // tags, reference lines' labels
  return out;
}

test('real backend, the sample\'s charts in every typeface, both palettes, 1280×800 and 1024×640: labels clear of boxes, lines and edges', { skip }, async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 640 }]) {
    await withSample('bunseki', async ({ page }) => {
      await page.setViewportSize(viewport);
      await page.waitForFunction(() => Array.isArray(window.__QUORVANE_MONTHLY__?.human), null, { timeout: 60000 });
      for (const theme of ['dark', 'light']) {
        for (const [name, face] of Object.entries(FACES)) {
          const clashes = await page.evaluate(({ theme, face, check }) => {
            document.documentElement.dataset.theme = theme;
            document.documentElement.style.setProperty('--app-font', face);
            window.__renderBunseki();
            return new Function(`return (${check})()`)();
          }, { theme, face, check: chartClashes.toString() });
          assert.deepEqual(clashes, [], `${viewport.width}×${viewport.height} ${theme} ${name}`);
        }
      }
    });
  }
});
