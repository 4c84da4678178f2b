// Loads that fail are said on their screens, never shown as an empty business: the data state
// that cannot be read (the fill-in bars), the money screen's figures, the data check; and the
// notice of a damaged database file, once per page, with canned backend answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot } from './support/page.mjs';

const suite = pageSuite();
const T0 = new Date('2026-09-06T09:05:00+09:00');
const BROKEN = 'データベースのファイルが壊れているか、データベースではありません。（database disk image is malformed）';
const SET_UP = { done: true, headcount: 1, target_atmark: null, target_by: null, since: null, katachi: null,
  yakuin_hoshu_monthly: null, decided_at: '2026-09-01' };
const OWN = {
  setup_get: SET_UP,
  sample_data_status: { installed: false, has_data: true, rows: 12 },
  data_status: { customer: 12, customer_month: 40, import_accounting: 30, strac: 30 },
};

const bars = (page) => page.$$eval('.fillin[data-fill]', (l) => l.map((b) => ({
  screen: b.closest('.screen').dataset.screen, hidden: b.hidden, failed: b.classList.contains('fi-failed'),
  text: b.textContent, buttons: b.querySelectorAll('button').length,
})).sort((a, b) => (a.screen < b.screen ? -1 : 1)));

test('a data state that cannot be read: every fill-in bar says the failure with its text, and offers nothing', async () => {
  const { page, errors } = await suite.open({
    fragment: 'bunseki', backend: { ...OWN, sample_data_status: { $reject: BROKEN }, data_status: { $reject: BROKEN } },
  });
  await page.waitForFunction(() => window.__DS && document.querySelectorAll('.fillin.fi-failed').length === 3);
  assert.equal(await page.evaluate(() => window.__DS.failed), BROKEN);
  const want = { hidden: false, failed: true, text: '読めません読み込みに失敗：' + BROKEN, buttons: 0 };
  assert.deepEqual(await bars(page), ['bunseki', 'getsuji', 'kokyaku'].map((screen) => ({ screen, ...want })));
  await shot(page, 'failures-data-state');
  assert.deepEqual(errors, []);

  // only one of the two answers failing is enough; a state read whole is the usual bar
  const one = await suite.open({ fragment: 'bunseki', backend: { ...OWN, data_status: { $reject: BROKEN }, sample_data_status: { installed: false, has_data: false, rows: 0 } } });
  await one.page.waitForFunction(() => document.querySelectorAll('.fillin.fi-failed').length === 3);
  const whole = await suite.open({ fragment: 'bunseki', backend: { ...OWN, data_status: { customer: 0 }, sample_data_status: { installed: false, has_data: false, rows: 0 } } });
  await whole.page.waitForFunction(() => window.__DS && document.querySelector('.fillin[data-fill]:not([hidden])'));
  assert.deepEqual((await bars(whole.page)).map((b) => [b.failed, b.text.startsWith('空まだ数字が入っていません')]), [[false, true], [false, true], [false, true]]);
});

test('money screen: a figure read that fails is said at the head of its box; the next answer takes it away', async () => {
  const backend = { ...OWN, metrics_money: { $reject: BROKEN }, strac_series: { has_data: false, months: [] },
    mf_monthly_series: { has_data: false, months: [] } };
  const { page, context, errors } = await suite.open({ fragment: 'bunseki', backend, clock: T0 });
  await page.waitForSelector('#m-load-fail');
  assert.equal(await page.textContent('#m-load-fail'), '読み込みに失敗：' + BROKEN);
  assert.ok(await page.isVisible('#m-load-fail'));
  assert.equal(await page.textContent('#m-sales'), '—');
  await shot(page, 'failures-money');
  // the minute's refresh, answered this time
  await page.evaluate(() => {
    const invoke = window.__QUORVANE__.core.invoke;
    window.__QUORVANE__.core.invoke = (name, args) => (name === 'metrics_money'
      ? Promise.resolve({ has_data: true, sales: 1200000, gross_profit: 800000, expense: 500000, pretax_income: 300000, cash: 2000000 })
      : invoke(name, args));
  });
  await context.clock.runFor(60000);
  await page.waitForFunction(() => !document.getElementById('m-load-fail'));
  assert.equal(await page.textContent('#m-sales'), '1,200,000');
  assert.deepEqual(errors, []);
});

test('data check: a measure that fails is said under the first heading', async () => {
  const { page, errors } = await suite.open({ fragment: 'tenken', backend: { ...OWN, bansou_tenken_snapshot: { $reject: BROKEN } } });
  await page.waitForSelector('#tk-load-fail');
  assert.equal(await page.textContent('#tk-load-fail'), '読み込みに失敗：' + BROKEN);
  assert.ok(await page.isVisible('#tk-load-fail'));
  assert.deepEqual(errors, []);
});

test('the notice of a damaged database file: the backend\'s texts as text, over the page, once per page', async () => {
  const { page, errors } = await suite.open({ fragment: 'kokyaku', backend: OWN });
  const notice = {
    path: '/home/owner/.config/com.orin.quorvane/quorvane.db', title: 'データベースのファイルが壊れています',
    heading: 'データベースのファイルが壊れていて、読み書きできないところがあります。',
    body: '理由：<b>壊れて</b>います\n\nファイル：/home/owner/.config/com.orin.quorvane/quorvane.db\n\n直し方：\n1. …',
  };
  await page.evaluate((n) => window.__QUORVANE_EMIT__('database://damaged', n), notice);
  await page.waitForSelector('#dbkizu');
  assert.deepEqual(await page.evaluate(() => ({
    title: document.querySelector('.dbkizu-title').textContent, heading: document.querySelector('.dbkizu-head').textContent,
    body: document.querySelector('.dbkizu-body').textContent, bold: document.querySelectorAll('#dbkizu b').length,
    role: document.querySelector('.dbkizu-box').getAttribute('role'), focus: document.activeElement.className,
  })), { title: notice.title, heading: notice.heading, body: notice.body, bold: 0, role: 'alertdialog', focus: 'dbkizu-close' });
  // a second answer of the same file, while shown and once closed: no second notice
  await page.evaluate((n) => window.__QUORVANE_EMIT__('database://damaged', n), notice);
  assert.equal(await page.$$eval('.dbkizu-back', (l) => l.length), 1);
  await shot(page, 'failures-notice');
  await page.click('.dbkizu-close');
  await page.evaluate((n) => window.__QUORVANE_EMIT__('database://damaged', n), notice);
  assert.equal(await page.$('#dbkizu'), null);
  // the page is usable again
  await page.click('.side [data-go="bubble"]');
  await page.waitForSelector('#kokyaku-bubble', { state: 'visible' });
  assert.deepEqual(errors, []);
});
