// Figures typed with a Japanese input method on: full-width digits, comma, point and minus
// (and the ideographic comma and point) read as their ASCII forms in every field the owner
// types a number into: the settings band and the goal pages (and the money screen's goal gap
// that reads the band), the first-setup wizard, the officer pay, the reconciliation paste and
// the classification lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './support/page.mjs';
import { SIDE, sideRow } from './support/side.mjs';
import { KEEP_CALLS, keptCalls } from './support/kept_calls.mjs';

const suite = pageSuite();

const NO_PROFILE = { done: false, headcount: null, target_atmark: null, target_by: null, since: null, katachi: null,
  yakuin_hoshu_monthly: null, decided_at: null };
const SET_UP = { ...NO_PROFILE, done: true, decided_at: '2026-09-01' };
const OWN_DATA = {
  sample_data_status: { installed: false, has_data: true, rows: 12 },
  data_status: { customer: 12, customer_month: 40, import_accounting: 0, strac: 0 },
  metrics_money: { has_data: false },
};
const callsOf = (page, name) => page.evaluate((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === n).map((c) => c.args), name);

// Every text the settings and money screens show outside their entries, by element id.
const shown = (page) => page.evaluate(() => {
  const out = {};
  for (const el of document.querySelectorAll('.screen[data-screen="settings"] [id], .screen[data-screen="bunseki"] [id^="mk_"]')) {
    if (/^(INPUT|TEXTAREA|SELECT|BUTTON)$/.test(el.tagName) || el.querySelector('input, textarea, select')) continue;
    out[el.id] = el.textContent;
  }
  return out;
});

test('settings band and goal pages: figures typed full-width work out every figure as typed half-width', async () => {
  const { page, errors } = await suite.open({ fragment: 'settings', backend: { ...OWN_DATA, setup_get: SET_UP } });
  await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '');
  // each entry: as typed half-width, and as the input method gives it
  const entries = [
    ['grate', '72', '７２'], ['s-at', '3,000', '３，０００'], ['s-staff', '1.5', '１．５'],
    ['h1', '4', '４'], ['h2', '2', '２'], ['h3', '2', '２'], ['h4', '2', '２'],
    ['s-life', '36000', '３６０００'], ['s-biz', '200,000', '２００、０００'], ['s-cho', '20', '２０'],
    ['mk-a', '4,000,000', '４，０００，０００'], ['mk-b', '8,000,000', '８，０００，０００'],
    ['mk-c', '50,000,000', '５０，０００，０００'], ['nk-keihi', '8,000,000', '８，０００，０００'],
    ['nk-yaku', '12,000,000', '１２，０００，０００'], ['gi-best', '22,000,000', '２２，０００，０００'],
    ['junri', '-1,200', '－１，２００'], ['zeiritsu', '21.4', '２１。４'], ['in-c', '6,000,000', '６，０００，０００'],
    ['q-now', '45', '４５'], ['q-hot', '55', '５５'], ['q-end', '70', '７０'], ['q-die', '90', '９０'],
  ];
  // every entry as typed in it (most lie on goal pages not shown): its text, then its input event
  const type = (col) => page.evaluate((typed) => {
    for (const [id, text] of typed) {
      const el = document.getElementById(id);
      el.value = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }, entries.map((e) => [e[0], e[col]]));
  await type(1);
  const half = await shown(page);
  // the figures the owner missed: the band asks for nothing more and the goals are worked out
  assert.notEqual(half['band-memo'], '粗利率と配分を入れてください。');
  assert.match(half['yo-hint'], /^個人 36,000円 ＋ ビジネス 200,000円 ＝ 月 236,000円。/);
  for (const id of ['k-gross', 'k-sales', 'hai-yakuin', 'mk-a-v', 'nk-need', 'gi-diff', 'mk_goal_at']) assert.notEqual(half[id], '—', id);

  await page.reload();
  await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '');
  await type(2);
  assert.deepEqual(await shown(page), half);
  assert.deepEqual(errors, []);
});

test('wizard: head count and target typed full-width are summed up and saved as numbers', async () => {
  const { page, errors } = await suite.open({
    backend: { setup_get: NO_PROFILE, metrics_money: { has_data: true, gross_profit: 36000000 }, setup_set: SET_UP },
    initScript: KEEP_CALLS,
  });
  await page.waitForFunction(() => !document.getElementById('setup').hidden);
  await page.click('#setup .setup-p[data-p="1"] [data-next="2"]');
  await page.fill('#su-hc', '１．５');
  assert.equal(await page.textContent('#su-hc-hint'), 'いまの粗利で計算すると、＠は 2,400 万円になります。');
  await page.click('#setup .setup-p[data-p="2"] [data-next="3"]');
  await page.fill('#su-target', '２，５００');
  await page.click('#setup .setup-p[data-p="3"] [data-next="4"]');
  await page.fill('#su-by', '2029-03');
  assert.equal(await page.textContent('#su-summary'), '2029年03月までに ＠2,500万円。1.5人なら、会社全体で粗利 3,750万円が要ります。');
  await Promise.all([page.waitForEvent('load'), page.click('#su-done')]);
  assert.deepEqual((await keptCalls(page, 'setup_set')).map((c) => c.args),
    [{ headcount: 1.5, targetAtmark: 25000000, targetBy: '2029-03', since: null, katachi: null }]);
  assert.deepEqual(errors, []);
});

test('officer pay: the digits typed full-width are the amount saved', async () => {
  const { page, errors } = await suite.open({ fragment: 'settings', backend: { ...OWN_DATA, setup_get: SET_UP, setup_set: SET_UP } });
  await sideRow(page, SIDE.goals, 'p6');
  await page.fill('#yk-monthly', '５００，０００');
  await page.click('#yk-save');
  await page.waitForFunction(() => document.getElementById('yk-msg').textContent === '保存しました');
  assert.deepEqual((await callsOf(page, 'setup_set')).map((a) => a.yakuinHoshuMonthly), [500000]);
  assert.equal(await page.inputValue('#yk-monthly'), '500,000');
  assert.deepEqual(errors, []);
});

test('reconciliation paste: months, counts and amounts typed full-width are sent as numbers', async () => {
  const answer = { as_of: '1790000000', rows: [], total_origin_count: 0, total_origin_amount: 0, total_imported_count: 0,
    total_imported_amount: 0, total_diff_count: 0, total_diff_amount: 0, verdict: '合っています。', imported_source_note: '' };
  const { page, errors } = await suite.open({
    fragment: 'jisha', backend: { ...OWN_DATA, setup_get: SET_UP, utage_reconcile: answer, torikomi_ichiran_status: [] },
  });
  await sideRow(page, SIDE.jisha, 'utage');
  await page.fill('#rec-paste', [
    '２０２６－０１　２１　４７０６００', '2026-02 ８ ￥１，５７８，０００', '２０２６/０３ １２件 ３、０００円',
    '2026-04 －１ −５００', '2026-05 ー１ ５', // the long-vowel mark is no minus: that line is not read
  ].join('\n'));
  await page.click('#rec-go');
  await page.waitForFunction(() => /か月を突き合わせました。$/.test(document.getElementById('rec-msg').textContent));
  assert.deepEqual((await callsOf(page, 'utage_reconcile')).map((a) => a.origin), [[
    { ym: '2026-01', count: 21, amount: 470600 }, { ym: '2026-02', count: 8, amount: 1578000 },
    { ym: '2026-03', count: 12, amount: 3000 }, { ym: '2026-04', count: -1, amount: -500 },
  ]]);
  assert.deepEqual(errors, []);
});
