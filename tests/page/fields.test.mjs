// Month and date entries typed by hand (the wizard's deadline, the closing's deadlines, the
// Stripe and UTAGE periods, the office's first day), the new page load after a pull that
// writes rows, and the menu pop-up inside the side bar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';
import { KEEP_CALLS, keptCalls } from './support/kept_calls.mjs';

const suite = pageSuite();

const NOT_SET_UP = {
  setup_get: { done: false, headcount: null, target_atmark: null, target_by: null, since: null, katachi: null,
    yakuin_hoshu_monthly: null, decided_at: null },
  metrics_money: { has_data: true, gross_profit: 36000000 },
};

test('every month and date field is a text entry that reads what was typed, in one form', async () => {
  const { page, errors } = await suite.open({ query: 'mihon=1' });
  assert.equal(await page.$$eval('input[type="month"], input[type="date"]', (l) => l.length), 0);
  const entries = await page.$$eval('input[data-hizuke]', (l) => l.map((i) => [i.id, i.type, i.getAttribute('inputmode'), i.dataset.hizuke]));
  assert.deepEqual(entries.map((e) => e[0]).sort(), ['jg-since', 'stp-from', 'stp-to', 'su-by', 'utg-from', 'utg-to']);
  for (const [id, type, mode] of entries) assert.deepEqual([type, mode], ['text', 'numeric'], id);

  const cases = [
    ['month', '', null], ['month', '   ', null], ['month', '2029-03', '2029-03'], ['month', '2029-3', '2029-03'],
    ['month', '2029/03', '2029-03'], ['month', '202903', '2029-03'], ['month', '２０２９年３月', '2029-03'],
    ['month', '0002-12', undefined], ['month', '2029-13', undefined], ['month', '2029-00', undefined],
    ['month', '1899-12', undefined], ['month', '2200-01', undefined], ['month', '29-03', undefined], ['month', 'abc', undefined],
    ['month', '2029-03-31', undefined],
    ['date', '', null], ['date', '2029-03-31', '2029-03-31'], ['date', '2029/3/1', '2029-03-01'], ['date', '20290301', '2029-03-01'],
    ['date', '2028-02-29', '2028-02-29'], ['date', '2029-02-29', undefined], ['date', '2029-04-31', undefined],
    ['date', '2029-03', undefined], ['date', '0002-12-01', undefined], ['date', '2029年3月31日', '2029-03-31'],
  ];
  const got = await page.evaluate((cases) => cases.map(([kind, text]) => {
    const v = window.__readDate(text, kind);
    return v === undefined ? 'unreadable' : v;
  }), cases);
  assert.deepEqual(got, cases.map((c) => (c[2] === undefined ? 'unreadable' : c[2])));
  assert.deepEqual(errors, []);
});

test('wizard: a month typed key by key is saved as typed; an unreadable one is not saved; Arrow-Up adds nothing', async () => {
  const { page, errors } = await suite.open({ backend: { ...NOT_SET_UP, setup_set: NOT_SET_UP.setup_get }, initScript: KEEP_CALLS });
  await page.waitForFunction(() => !document.getElementById('setup').hidden);
  await page.click('#setup .setup-p[data-p="1"] [data-next="2"]');
  await page.click('#setup .setup-p[data-p="2"] [data-next="3"]');
  await page.fill('#su-target', '2500');
  await page.click('#setup .setup-p[data-p="3"] [data-next="4"]');

  // empty: only the placeholder, and the arrow keys write no month of their own
  await page.focus('#su-by');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.inputValue('#su-by'), '');
  assert.equal(await page.$eval('#su-by', (i) => i.matches(':placeholder-shown')), true);
  await shot(page, 'fields-wizard-empty');

  await page.type('#su-by', '0002-12');
  await page.locator('#su-by').blur();
  assert.equal(await page.$eval('#su-by', (i) => i.getAttribute('aria-invalid')), 'true');
  await page.click('#su-done');
  assert.equal(await page.textContent('#su-summary'), '「いつまでに」を読めませんでした。2029-03 のように年と月で入れるか、空にしてください。');
  assert.deepEqual(await keptCalls(page, 'setup_set'), []);

  await page.fill('#su-by', '');
  await page.type('#su-by', '2029/3');
  await page.locator('#su-by').blur();
  assert.equal(await page.inputValue('#su-by'), '2029-03');
  assert.equal(await page.$eval('#su-by', (i) => i.hasAttribute('aria-invalid')), false);
  assert.match(await page.textContent('#su-summary'), /^2029年03月までに ＠2,500万円。/);
  await shot(page, 'fields-wizard-typed');
  await Promise.all([page.waitForEvent('load'), page.click('#su-done')]);
  assert.deepEqual((await keptCalls(page, 'setup_set')).map((c) => c.args.targetBy), ['2029-03']);
  assert.deepEqual(errors, []);
});

test('closing: a typed deadline is sent as typed, an empty one as null, an unreadable one stops the closing', async () => {
  const { page, errors, calls } = await suite.open({
    fragment: 'sanbo',
    backend: { sanbo_incidents: [], sanbo_send: { incident_id: 5, answer: 'はい' }, sanbo_finish_incident: { ok: true } },
  });
  await page.waitForSelector('#sb-log .sb-ai');
  await answered(page);
  await page.fill('#sb-input', '値上げを考えています');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__sbState.incident() === 5);
  await page.click('#sb-close');
  assert.deepEqual(await page.$$eval('#sb-closing input[data-hizuke]', (l) => l.map((i) => [i.id, i.type, i.value])),
    [['sb-c-d1', 'text', ''], ['sb-c-d2', 'text', '']]);
  await page.fill('#sb-c-w1', '値段を見直す');
  await page.type('#sb-c-d1', '2029-02-30');
  await page.fill('#sb-c-w2', '10人に電話する');
  await page.click('#sb-closing >> text=やることを決めて終える');
  assert.equal(await page.textContent('#sb-close-msg'), '「いつまでに」は 2029-03-31 のように日付で入れるか、空にしてください。');
  assert.deepEqual((await calls()).filter((c) => c.name === 'sanbo_finish_incident'), []);

  await page.fill('#sb-c-d1', '');
  await page.type('#sb-c-d1', '2029-03-31');
  await shot(page, 'fields-closing');
  await page.click('#sb-closing >> text=やることを決めて終える');
  await page.waitForFunction(() => !document.getElementById('sb-closing'));
  assert.deepEqual((await calls()).filter((c) => c.name === 'sanbo_finish_incident').map((c) => c.args.decisions), [[
    { what: '値段を見直す', deadline: '2029-03-31' }, { what: '10人に電話する', deadline: null },
  ]]);
  assert.deepEqual(errors, []);
});

const UTAGE_ON = { customer_rows_in_db: 30, customer_uniq_in_db: 28, has_key: true, masked_key: '••••••••abcd', payment_rows_in_db: 12, payment_sum_in_db: 1234567 };
const LINKS = {
  setup_get: { ...NOT_SET_UP.setup_get, done: true, headcount: 1 }, utage_status: UTAGE_ON, mf_status: { has_credentials: false, connected: false },
  stripe_status: { has_key: true, masked_key: '••••wxyz', rows_in_db: 0, sum_in_db: 0 }, 'plugin:autostart|is_enabled': false,
};
const sideRow = (id) => `.sitem[data-goto="jisha"] + .side-sub .sub-item[data-go="${id}"]`;

test('Stripe period: typed days are sent as typed; an unreadable day asks again and calls nothing', async () => {
  const { page, errors, calls } = await suite.open({
    fragment: 'jisha',
    backend: { ...LINKS, stripe_fetch: { period_from: '2029-01-01', period_to: '2029-03-31', found: 0, inserted: 0, skipped_existing: 0, skipped_error: 0, refunds_netted: 0, currencies: [] } },
  });
  await page.click(sideRow('stripe'));
  await page.fill('#stp-from', '');
  await page.type('#stp-from', '2029/1/1');
  await page.fill('#stp-to', '');
  await page.type('#stp-to', '2029-02-31');
  await page.click('#stp-fetch');
  assert.equal(await page.textContent('#stp-msg'), '「いつから」「いつまで」は 2026-01-31 のように日付で入れてください');
  assert.deepEqual((await calls()).filter((c) => c.name === 'stripe_fetch'), []);
  await page.fill('#stp-to', '20290331');
  await page.click('#stp-fetch');
  await page.waitForFunction(() => document.getElementById('stp-msg').textContent.startsWith('取り込み完了'));
  assert.deepEqual((await calls()).filter((c) => c.name === 'stripe_fetch').map((c) => c.args), [{ fromYmd: '2029-01-01', toYmd: '2029-03-31' }]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('stp-from').value, document.getElementById('stp-to').value]),
    ['2029-01-01', '2029-03-31']);
  await shot(page, 'fields-stripe');
  assert.deepEqual(errors, []);
});

test('UTAGE pull that writes rows: a new page load, back on the UTAGE cards with the report to read', async () => {
  const fetched = { source: 'utage', period_from: '2029-01-01', period_to: '2029-03-31', customers_found: 3, customers_inserted: 2,
    customers_skipped_existing: 1, customers_skipped_error: 0, payments_found: 0, payments_inserted: 0, payments_skipped_existing: 0,
    payments_skipped_error: 0, payments_total_amount: 0, api_calls: 4, dropped_rate_limit: 0, dropped_server_error: 0, dropped_network: 0,
    dropped_other: 0, sample_customers: [{ name: '<b>山田</b>', email: 'a@example.jp' }], errors: [], coverage_note: '名簿です。' };
  const { page, errors } = await suite.open({ fragment: 'bunseki', backend: { ...LINKS, utage_fetch: fetched }, initScript: KEEP_CALLS });
  await page.click('.sitem[data-goto="jisha"]');
  await page.click(sideRow('utage'));
  await page.fill('#utg-from', '2029-01-01');
  await page.fill('#utg-to', '2029-03-31');
  await Promise.all([page.waitForEvent('load'), page.click('#utg-fetch')]);
  await page.waitForFunction(() => document.querySelector('.screen.active')?.dataset.screen === 'jisha' &&
    getComputedStyle(document.getElementById('set-card-utage')).display !== 'none');
  assert.equal(await page.evaluate(() => location.hash), '#jisha');
  assert.equal(await page.textContent('#utg-msg'), '取り込み完了：顧客 2 人 新規（1 人は既存）／売上 0 件 新規（0 件は既存）／合計 0 円');
  assert.equal(await page.getAttribute('#utg-msg', 'class'), 'rk-msg ok');
  const report = (await page.textContent('#utg-report')).split('\n');
  assert.deepEqual([report[0], report.at(-1)], ['期間：2029-01-01 〜 2029-03-31', '・<b>山田</b> (a@example.jp)']);
  assert.equal(await page.locator('#utg-report b').count(), 0);
  assert.deepEqual((await keptCalls(page, 'utage_fetch')).map((c) => c.args), [{ fromYmd: '2029-01-01', toYmd: '2029-03-31' }]);
  // the new page decided the data state again
  assert.equal((await keptCalls(page, 'sample_data_status')).length >= 2, true);
  assert.deepEqual(errors, []);
});

test('office card: the first day typed by hand is kept in its one form; an unfinished one keeps the day before', async () => {
  const record = JSON.stringify({ katachi: 'hojin', name: 'テスト', code: '', startMonth: 4, since: '2024-04-01' });
  const { page, errors } = await suite.open({ fragment: 'settings', backend: LINKS, storage: { quorvane_jigyosha: record },
    clock: '2026-09-15T10:00:00+09:00' });
  await page.waitForFunction(() => document.getElementById('jg-since').value === '2024-04-01');
  await page.evaluate(() => window.__snavShow.settings('appli'));
  const kept = () => page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_jigyosha')).since);
  await page.fill('#jg-since', '');
  assert.equal(await kept(), '');
  await page.type('#jg-since', '2025/7');
  assert.equal(await kept(), '', 'half a day is not a day');
  await page.type('#jg-since', '/1');
  await page.locator('#jg-since').blur();
  assert.deepEqual([await page.inputValue('#jg-since'), await kept()], ['2025-07-01', '2025-07-01']);
  assert.equal(await page.textContent('#jg-u'), '15');
  assert.deepEqual(errors, []);
});

test('menu pop-up: 6 px in from both sides of the side bar, never wider, drawn over the side list and its scroll bar', async () => {
  const cases = [
    { size: 17, side: 172 }, { size: 21, side: 172 }, { size: 21, side: 140 }, { size: 17, side: 380 },
  ];
  for (const c of cases) {
    const name = `${c.size}px text, side bar ${c.side}px`;
    const { page, errors } = await suite.open({
      query: 'mihon=1', viewport: { width: 1280, height: 600 },
      storage: { quorvane_moji: JSON.stringify({ font: 'sys', size: c.size }), quorvane_side_w: String(c.side) },
    });
    // every sub-list open, so the side list scrolls
    await page.evaluate(() => document.querySelectorAll('.side .side-sub').forEach((s) => { s.hidden = false; s.style.display = 'block'; }));
    await page.click('#app-menu-btn');
    await page.click('#ap-legend');
    const got = await page.evaluate(() => {
      const side = document.getElementById('side');
      const s = side.getBoundingClientRect();
      const inner = { left: s.left + side.clientLeft, right: s.left + side.clientLeft + side.clientWidth };
      const pop = document.getElementById('app-menu').getBoundingClientRect();
      const list = document.querySelector('.side-list');
      const l = list.getBoundingClientRect();
      // the strip at the list's right edge where its scroll bar is drawn, where the pop-up covers it
      const x = l.right - 3;
      const y = Math.max(pop.top, l.top) + 10;
      const hit = document.elementFromPoint(x, y);
      return {
        left: Math.round(pop.left - inner.left), right: Math.round(inner.right - pop.right),
        scrolls: list.scrollHeight > list.clientHeight, overlaps: pop.top < l.bottom,
        over: !!(hit && hit.closest('#app-menu')),
        wide: [...document.querySelectorAll('#app-menu *')].every((e) => e.getBoundingClientRect().right <= pop.right + 0.5),
      };
    });
    assert.deepEqual([got.left, got.right], [6, 6], name);
    assert.equal(got.wide, true, `${name}: nothing of the pop-up sticks out`);
    assert.deepEqual([got.scrolls, got.overlaps, got.over], [true, true, true], name);
    await shot(page, `fields-menu-${c.size}-${c.side}`);
    assert.deepEqual(errors, [], name);
  }
});
