// The advisor's consistency band with canned snapshots: hidden for an empty database without
// touching the stored copy, the figure rows and mismatches worded from the snapshot, the change
// flag on the page clock, and a failing command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';

const suite = pageSuite();
const KEY = 'quorvane_seigousei_snapshot_v1';

const FULL = {
  n_customer: 1234, n_email: 1200, n_layer: 0, n_type: 0, n_rhombix: 0, n_strength: 0, n_inflow: 40,
  n_pay: 2500, sum_pay: 12345678, latest_pay: '2026-09-14', n_pay_matched: 2300, sum_pay_matched: 11000000,
  n_pay_unmatched: 200, sum_pay_unmatched: 1345678, n_customer_month: 800, sum_customer_month: 9000000,
  min_customer_month: '2025-01-01', max_customer_month: '2026-09-11', gap_days_pay_vs_month: -3, n_product: 0,
};

const band = (page) => page.evaluate(() => {
  const b = document.getElementById('seigousei');
  const cells = [...document.querySelectorAll('#seigousei-rows > span')].map((s) => s.textContent);
  const rows = [];
  for (let i = 0; i < cells.length; i += 2) rows.push([cells[i], cells[i + 1]]);
  return {
    hidden: b.hidden, open: b.open, updated: b.classList.contains('updated'), flag: !document.getElementById('seigousei-flag').hidden,
    rows, kui: document.getElementById('seigousei-kui').hidden ? null : [...document.querySelectorAll('#seigousei-kui-ul li')].map((l) => l.textContent),
    foot: document.getElementById('seigousei-foot').textContent,
  };
});

async function openBand(snapshot, options = {}) {
  const p = await suite.open({ fragment: 'sanbo', backend: { sanbo_seigousei_snapshot: snapshot }, ...options });
  await p.page.waitForSelector('#sb-log .sb-ai');
  if (options.clock === undefined) await answered(p.page);
  return p;
}

test('rows, mismatches and the footer of a full snapshot; folded, and stored once drawn', async () => {
  const p = await openBand(FULL, { clock: '2026-09-15T08:05:00+09:00', storage: { quorvane_haishoku: 'light' } });
  const { page } = p;
  await page.waitForFunction(() => !document.getElementById('seigousei').hidden);
  const b = await band(page);
  assert.equal(b.open, false);
  assert.equal(b.flag, false); // the first draw ever
  assert.deepEqual(b.rows, [
    ['顧客の名簿にいる方', '1,234 人'], ['└ メールが分かる方', '1,200 人'], ['└ 層が入っている方', '0 人'], ['└ タイプが入っている方', '0 人'],
    ['└ Rhombix位置が入っている方', '0 人'], ['└ 強み枠が入っている方', '0 人'], ['└ 流入経路が入っている方', '40 人'],
    ['決済の台帳', '2,500 件 ／ 12,345,678 円（最新 2026-09-14）'],
    ['└ 誰が買ったか分かっているもの', '2,300 件 ／ 11,000,000 円'], ['└ 誰が買ったか未確定のもの', '200 件 ／ 1,345,678 円'],
    ['顧客月別購入の記録', '800 件 ／ 9,000,000 円（2025-01-01〜2026-09-11）'], ['商品マスターに登録されている商品', '0 件'],
  ]);
  assert.deepEqual(b.kui, [
    '決済台帳は 2,500 件ありますが、顧客と紐づいているのは 2,300 件です。差の 200 件（1,345,678 円）は、誰が買ったかが未確定です。',
    '決済の最新は 2026-09-14 ですが、顧客月別購入の記録は 2026-09-11 で止まっています （-3日ぶんの差）。',
    '1,234 人の名簿のうち、層・タイプ・Rhombix位置・強み枠がひとつも入っていません。この4つを使う話（誰にどの言葉で届けるか）は、いまはお答えできません。',
    '決済台帳は入っていますが、商品マスターが 0 件です。商品別の話はお答えできません。',
  ]);
  assert.equal(b.foot, '更新 2026-09-15 08:05　※ この数字はAI-Orin＆経営アプリのデータベースを機械が数えたものです。割合（◯%）は出していません。');
  assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), KEY)), FULL);
  await page.click('#seigousei > summary');
  // the hint follows the fold's toggle event, which comes after the click
  await page.waitForFunction((s) => document.querySelector(s).textContent.startsWith('▼'), '#seigousei .fold-hint');
  assert.equal(await page.textContent('#seigousei .fold-hint'), '▼ 閉じる（もう一度押すと畳みます）');
  await shot(page, 'sanbo-band-light');
});

test('the band in the dark palette', async () => {
  const p = await openBand(FULL, { colorScheme: 'dark', storage: { quorvane_haishoku: 'dark' } });
  await p.page.waitForFunction(() => !document.getElementById('seigousei').hidden);
  await p.page.click('#seigousei > summary');
  await shot(p.page, 'sanbo-band-dark');
});

test('drawing given snapshots: ranges, gaps and which rows appear', async () => {
  const p = await openBand(null);
  const { page } = p;
  const cases = [
    { s: { n_customer_month: 3, sum_customer_month: 5000, min_customer_month: '2026-08-01', max_customer_month: '2026-08-01', n_product: 0 },
      rows: [['顧客月別購入の記録', '3 件 ／ 5,000 円（2026-08-01）'], ['商品マスターに登録されている商品', '0 件']], kui: null },
    { s: { n_customer_month: 3, sum_customer_month: 5000, min_customer_month: null, max_customer_month: '2026-08-01', n_product: 2 },
      rows: [['顧客月別購入の記録', '3 件 ／ 5,000 円'], ['商品マスターに登録されている商品', '2 件']], kui: null },
    { s: { n_pay: 1, sum_pay: -1500, n_pay_matched: 1, sum_pay_matched: -1500, n_pay_unmatched: 0, n_product: 1,
      latest_pay: '2026-08-02', max_customer_month: '2026-08-02', gap_days_pay_vs_month: 0 },
      rows: [['決済の台帳', '1 件 ／ -1,500 円（最新 2026-08-02）'], ['└ 誰が買ったか分かっているもの', '1 件 ／ -1,500 円'],
        ['└ 誰が買ったか未確定のもの', '0 件 ／  円'], ['商品マスターに登録されている商品', '1 件']], kui: null },
    { s: { n_product: 4, latest_pay: '2026-08-30', max_customer_month: '2026-08-01', gap_days_pay_vs_month: 29 },
      rows: [['商品マスターに登録されている商品', '4 件']], kui: ['決済の最新は 2026-08-30 ですが、顧客月別購入の記録は 2026-08-01 で止まっています （29日ぶんの差）。'] },
    { s: { n_customer: 2, n_type: 1, n_product: 1 },
      rows: null, kui: null },
  ];
  for (const c of cases) {
    await page.evaluate((s) => window.__seigousei_render__(s), c.s);
    const b = await band(page);
    assert.equal(b.hidden, false, JSON.stringify(c.s));
    if (c.rows) assert.deepEqual(b.rows, c.rows, JSON.stringify(c.s));
    assert.deepEqual(b.kui, c.kui, JSON.stringify(c.s));
  }
});

test('an empty database hides the band and keeps the stored copy; a failing command hides it quietly', async () => {
  const stored = JSON.stringify({ n_customer: 5 });
  for (const snap of [{ n_customer: 0, n_pay: 0, n_customer_month: 0, n_product: 0, n_email: 9 }, null, { $reject: 'db locked' }]) {
    const p = await openBand(snap, { storage: { [KEY]: stored } });
    const { page } = p;
    await page.evaluate(() => window.__seigousei_refresh__());
    assert.equal((await band(page)).hidden, true, JSON.stringify(snap));
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), stored);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('the change flag: lit for three seconds by a changed count, never by a newer date alone', async () => {
  const prev = { ...FULL };
  const p = await openBand(FULL, { clock: '2026-09-15T08:05:00+09:00', storage: { [KEY]: JSON.stringify({ ...prev, n_customer: 1230 }) } });
  const { page } = p;
  await page.waitForFunction(() => !document.getElementById('seigousei').hidden);
  let b = await band(page);
  assert.deepEqual([b.updated, b.flag], [true, true]);
  assert.equal(await page.textContent('#seigousei-flag'), '更新あり');
  await page.clock.runFor(2999);
  b = await band(page);
  assert.deepEqual([b.updated, b.flag], [true, true]);
  await page.clock.runFor(1);
  b = await band(page);
  assert.deepEqual([b.updated, b.flag], [false, false]);

  // only the latest payment date moved; a missing count is the same as 0
  await page.evaluate((s) => window.__seigousei_render__({ ...s, latest_pay: '2026-09-15', gap_days_pay_vs_month: -4 }), FULL);
  b = await band(page);
  assert.deepEqual([b.updated, b.flag], [false, false]);
  await page.evaluate(() => {
    const s = JSON.parse(localStorage.getItem('quorvane_seigousei_snapshot_v1'));
    s.n_product = null;
    window.__seigousei_render__(s);
  });
  assert.deepEqual([(await band(page)).flag], [false]);

  // the screen shown again fetches anew
  const before = (await p.calls()).filter((c) => c.name === 'sanbo_seigousei_snapshot').length;
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('quorvane:screen', { detail: 'sanbo' })));
  await page.clock.runFor(120);
  await page.waitForFunction((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === 'sanbo_seigousei_snapshot').length === n + 1, before);
});
