// The monthly close on canned answers and a fixed clock: the closed previous month, the
// 4:2:2:2 split, the accounts that moved most, the required gross profit, the equator day,
// the days for the top bar, the view switch and this month's cards; screenshots of both views.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './support/page.mjs';
import { series, shootGroups } from './support/money.mjs';

const suite = pageSuite();
const OWN = { sample_data_status: { installed: false, has_data: true }, data_status: { import_accounting: 4, strac: 40 } };
const SAMPLE = { sample_data_status: { installed: true, has_data: true }, data_status: { import_accounting: 4, strac: 40 } };
const DIFF = { month: '2026-08', months_avg: 7, rows: [
  { account: '<b>外注費</b>', cur: 300000, avg: 120000, diff: 180000 }, { account: '広告費', cur: 10000, avg: 60000, diff: -50000 },
  { account: '地代家賃', cur: 150000, avg: 150000, diff: 0 }] };
const SUBS = {
  count: 3, paid_jpy: 300000, yotei_jpy: 120000, mikomi_jpy: 420000, tsuki_gokei_jpy: 150000, paused_count: 1, rate: 150.456,
  month: '2026-09', month_start: 0, month_end: 0, senmatsu_ym: '2026-08', senmatsu_same_day_end: '2026-08-15',
  senmatsu_same_day_jpy: 312345, senmatsu_total_jpy: 650000, subs_error: null,
  rows: [
    { amount: 1329, currency: 'usd', id: 'sub_b', interval: 'month', jpy: 20000, next_unix: Date.parse('2026-09-28T09:00:00+09:00') / 1000, paused: false, product: '<i>US plan</i>', this_month: true },
    { amount: 100000, currency: 'jpy', id: 'sub_a', interval: 'month', jpy: 100000, next_unix: Date.parse('2026-09-20T09:00:00+09:00') / 1000, paused: false, product: '', this_month: true },
    { amount: 30000, currency: 'jpy', id: 'sub_c', interval: 'month', jpy: 30000, next_unix: Date.parse('2026-10-02T09:00:00+09:00') / 1000, paused: false, product: '翌月分', this_month: false },
  ],
};

async function open(options = {}) {
  const p = await suite.open({ fragment: 'getsuji', clock: '2026-09-15T10:00:00+09:00', ...options });
  await p.page.waitForFunction(() => typeof window.__renderGetsuji === 'function' && document.readyState === 'complete');
  if (options.backend) await p.page.waitForFunction(() => /\bds-(empty|sample|own)\b/.test(document.documentElement.className));
  return p;
}
// Takes a series as the money screen does and redraws the monthly close.
const take = (page, s) => page.evaluate((x) => { const ok = window.__bunsekiRefresh(x); window.__renderGetsuji(); return ok; }, s);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);

test('closed month: the previous month\'s card, the split with its movement, and the accounts asked for that month', async () => {
  const s = series('2025-09', 13, { divisions: { human: (i) => 400000 + 10000 * i, fixed: 250000, future: 100000, variable: 700000, unmapped: (i) => (i === 11 ? 34567 : 0) }, sales: 2000000 });
  const { page, errors, calls, close } = await open({ backend: { ...OWN, strac_series: s, strac_account_diff: DIFF } });
  await page.waitForFunction(() => !document.getElementById('gj-diff-card').hidden);
  const card = await page.evaluate(() => ({
    title: document.getElementById('gj-prev-title').textContent, sub: document.getElementById('gj-prev-sub').textContent,
    red: document.getElementById('gj-prev-red').hidden,
    figs: ['gj-p-gross', 'gj-p-sales', 'gj-p-exp', 'gj-p-pretax', 'gj-p-hyaku', 'gj-p-bep', 'gj-p-bep-memo'].map((id) => document.getElementById(id).textContent),
  }));
  // 2026-08 (index 11): gross 1,300,000, expenses 510,000 + 350,000 = 860,000, pretax 440,000
  assert.deepEqual(card, { title: '前月（2026年8月）は締まっています', sub: 'マネーフォワードで確定した数字／1円まで合います', red: true,
    figs: ['1,300,000', '2,000,000', '860,000', '440,000', '78.0', '440,000', '（2026年8月末）'] });
  const diffCalls = (await calls()).filter((c) => c.name === 'strac_account_diff');
  assert.ok(diffCalls.length > 0);
  assert.deepEqual([...new Set(diffCalls.map((c) => JSON.stringify(c.args)))], ['{"month":"2026-08"}']);
  const diff = await page.evaluate(() => ({
    head: [document.getElementById('gj-diff-mhead').textContent, document.getElementById('gj-diff-n').textContent, document.getElementById('gj-diff-n2').textContent],
    rows: [...document.querySelectorAll('#gj-diff-rows tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
    markup: document.querySelectorAll('#gj-diff-rows b').length,
  }));
  assert.deepEqual(diff, { head: ['8月', '7', '7'], markup: 0,
    rows: [['<b>外注費</b>', '300,000', '120,000', '＋180,000'], ['広告費', '10,000', '60,000', '▲50,000'], ['地代家賃', '150,000', '150,000', '＋0']] });

  const split = await page.evaluate(() => ({
    gross: document.getElementById('gj-bp-gross').textContent,
    rows: [...document.querySelectorAll('#gj-bunpai-card [data-part]')].map((r) => r.querySelector('.gj-bp-amt').textContent + ' ' + r.querySelector('.gj-bp-ratio').textContent),
    widths: [...document.querySelectorAll('#gj-bp-bar > i')].map((i) => Math.round(parseFloat(i.style.width))),
    note: document.getElementById('gj-bp-note').textContent,
    trend: document.querySelector('#gj-bp-gross + .trend')?.textContent,
  }));
  // human 510,000 / 1,300,000 = 39.2 % → 3.9; the month before was 500,000 of the same gross
  assert.deepEqual(split, { gross: '1,300,000円', rows: ['510,000 3.9', '250,000 1.9', '100,000 0.8', '440,000 3.4'], widths: [39, 19, 8, 34],
    note: '（仕分け前の科目 34,567円 は入っていません）', trend: '先月より 1.5点 近い' });

  // each redraw asks again; an answer without rows hides the card
  await page.evaluate(() => {
    const core = window.__QUORVANE__.core;
    const invoke = core.invoke.bind(core);
    core.invoke = (name, args) => (name === 'strac_account_diff' ? Promise.resolve({ month: args.month, months_avg: 0, rows: [] }) : invoke(name, args));
  });
  await page.evaluate(() => window.__renderGetsuji());
  await page.waitForFunction(() => document.getElementById('gj-diff-card').hidden);
  assert.deepEqual(errors, []);
  await close();
});

test('closed month: plain series, zero sales, negative profit, sample rounding and no previous month', async () => {
  const { page, errors, close } = await open({ backend: { ...SAMPLE } });
  // a plain series with a positive gross: the instruction, put in once however often it redraws
  await take(page, series('2026-01', 9, { gross: 800000 }));
  await page.evaluate(() => window.__renderGetsuji());
  const instr = await page.evaluate(() => ({
    shown: !document.getElementById('gj-bp-instr').hidden, body: document.getElementById('gj-bp-body').hidden,
    paragraphs: document.querySelectorAll('#gj-bp-instr p').length, text: document.getElementById('gj-bp-instr').textContent,
  }));
  assert.deepEqual(instr, { shown: true, body: true, paragraphs: 2,
    text: '粗利をどう配ったか（人件費・固定費・未来費・利益）は、勘定科目をこの4つに振り分けてから出ます。まだ振り分けていません。'
      + '左のバーの「自社情報設定」→「決める」を開き、「4:2:2:2 の仕分け」で、いま使っている勘定科目を4つのどれかに入れてください。一度やれば、以後は毎月そのまま出ます。' });

  // sample state: cut to thousands toward zero, negatives with ▲; sales 0 gives no 100円損益
  await take(page, series('2026-06', 3, { sales: [1, 1, 0], gross: [1, 1, 1234567], exp: [1, 1, 0], pretax: [1, 1, -1500] }));
  const prev = await page.evaluate(() => ['gj-prev-title', 'gj-p-gross', 'gj-p-sales', 'gj-p-pretax', 'gj-p-hyaku', 'gj-bp-gross'].map((id) => document.getElementById(id).textContent));
  assert.deepEqual(prev, ['前月（2026年8月）の見本の数字', '1,234,000', '0', '▲1,000', '—', '1,234,000円']);
  assert.equal(await hidden(page, 'gj-prev-red'), false);
  // a plain series without gross profit hides the split
  await take(page, series('2026-07', 2, { gross: [5, -20] }));
  assert.equal(await hidden(page, 'gj-bunpai-card'), true);

  // the costs exceed the gross profit: a flat segment and the amount with ▲
  await take(page, series('2026-07', 2, { divisions: { human: 1000000, fixed: 300000, future: 100000, variable: 200000, unmapped: 0 }, sales: 1500000 }));
  const neg = await page.evaluate(() => ({
    profit: document.querySelector('#gj-bunpai-card [data-part="profit"] .gj-bp-amt').textContent,
    width: document.querySelectorAll('#gj-bp-bar > i')[3].style.width,
  }));
  assert.deepEqual(neg, { profit: '▲100,000', width: '0%' });

  // months that all lie after today: no previous month, the required gross from the last month back
  await take(page, series('2026-10', 3, { divisions: { human: [100000, 200000, 600000], fixed: 0, future: 0 } }));
  assert.deepEqual([await hidden(page, 'gj-prev-card'), await hidden(page, 'gj-diff-card')], [true, true]);
  assert.equal(await text(page, 'gj-h-need'), '30 万');
  assert.equal(await text(page, 'gj-h-need-memo'), '経費は直近 3ヶ月の平均・役員報酬未設定');
  assert.deepEqual(errors, []);
  await close();
});

test('required gross: the expense average of up to 12 months to the previous month, per day by the days left', async () => {
  const exp = (i) => 100000 * (i + 1); // 2025-06 … 2026-09: the 12 months to 2026-08 are 4 … 15 (×100,000), mean 950,000
  const cases = [
    { clock: '2026-09-15T10:00:00+09:00', perday: '55,333円／日' },
    { clock: '2026-09-30T10:00:00+09:00', perday: '830,000円／日' },
  ];
  for (const c of cases) {
    const { page, errors, close } = await open({ clock: c.clock });
    await take(page, series('2025-06', 16, { exp, gross: (i) => (i === 15 ? 120000 : 1000000) }));
    const got = await page.evaluate(() => ({
      need: document.getElementById('gj-h-need').textContent, pct: document.getElementById('gj-h-pct').textContent,
      now: document.getElementById('gj-h-now').textContent, memo: document.getElementById('gj-h-now-memo').textContent,
      perday: document.getElementById('gj-h-perday').textContent, label: document.getElementById('gj-h-bar-label').textContent,
      bar: document.getElementById('gj-h-bar').style.width, trend: document.querySelector('#gj-h-pct + .trend')?.textContent,
    }));
    assert.deepEqual(got, { need: '95 万', pct: '13%', now: '12 万', memo: 'あと 83 万（達成率 13%）', perday: c.perday, label: '13%', bar: '13%', trend: '先月の着地は 105%' }, c.clock);
    assert.deepEqual(errors, []);
    await close();
  }
});

test('days to the equator day for the top bar', async () => {
  const { page, close } = await open({ clock: '2026-09-12T10:00:00+09:00' });
  const cases = [
    { name: 'pace of this month', s: { months: ['2026-08', '2026-09'], gross: [0, 120000], exp: [150000, 0] }, want: 'あと3日' },
    { name: 'already over', s: { months: ['2026-08', '2026-09'], gross: [0, 150000], exp: [150000, 0] }, want: '越えた' },
    { name: 'pace of last month', s: { months: ['2026-07', '2026-08'], gross: [0, 310000], exp: [200000, 200000] }, want: 'あと8日' },
    { name: 'no pace', s: { months: ['2026-08', '2026-09'], gross: [0, 0], exp: [150000, 0] }, want: '—' },
    { name: 'no fixed cost', s: { months: ['2026-08', '2026-09'], gross: [100, 120000], exp: [0, 0] }, want: '—' },
  ];
  for (const c of cases) assert.equal(await page.evaluate((s) => window.__sekidoDays(s), c.s), c.want, c.name);
  await take(page, { has_data: true, months: ['2026-08', '2026-09'], sales: [0, 0], gross: [0, 120000], expense: [150000, 0], pretax: [0, 0] });
  assert.equal(await text(page, 'm-sekido-topbar'), 'あと3日');
  await close();
});

test('equator day: averages by the series\' length, the day, the rate and the strip', async () => {
  const { page, errors, close } = await open();
  const eq = () => page.evaluate(() => ({
    period: document.getElementById('eq-period').textContent, day: document.getElementById('eq-day').textContent,
    rate: document.getElementById('eq-rate').textContent, perday: document.getElementById('eq-perday').textContent,
    diff: document.getElementById('eq-diff').textContent + document.getElementById('eq-diff-dir').textContent,
    good: document.getElementById('eq-diff-dir').parentNode.classList.contains('bk-good'),
    need: window.__eqNeed, gross: window.__eqGross, marks: document.querySelectorAll('#eq-strip .eq-mark').length,
    cells: document.querySelectorAll('#eq-strip rect').length, trend: document.querySelector('#eq-day ~ .trend')?.textContent ?? '',
  }));
  // a 30-day month, expenses 500,000 and gross profit 750,000
  await take(page, series('2026-01', 6, { gross: 750000, exp: 500000 }));
  assert.deepEqual(await eq(), { period: '2026年6月まで 3ヶ月移動平均', day: '20', rate: '66.7', perday: '16,667', diff: '0ちょうど', good: true,
    need: 500000, gross: 750000, marks: 1, cells: 30, trend: '先月と同じ' });
  // 13 months: 12-month averages; expenses above gross profit: no day of the month is marked
  await take(page, series('2025-07', 13, { gross: 400000, exp: 500000 }));
  let got = await eq();
  assert.deepEqual([got.period, got.day, got.diff, got.good, got.marks, got.cells, got.trend],
    ['2026年7月まで 12ヶ月移動平均', '39', '19遅い', false, 0, 31, '先月は回収し切れていません']);
  // too few months for the average and a gross of 0: the month's own figures, no day
  await take(page, series('2026-07', 2, { gross: [100000, 0], exp: [50000, 40000] }));
  got = await eq();
  assert.deepEqual([got.period, got.day, got.need, got.marks], ['2026年8月（単月・移動平均を出せる月数がまだありません）', '—', 40000, 0]);
  assert.deepEqual(errors, []);
  await close();
});

test('view switch: the stored view opens, a switch stores it, and each view keeps its own hidden blocks', async () => {
  const { page, errors, close } = await open({ storage: { quorvane_getsuji_bucket: 'ima' } });
  const shown = () => page.evaluate(() => ['gj-prev-card', 'gj-hitsuyo-card', 'gj-cur-card', 'gj-ph-eq']
    .map((id) => document.getElementById(id)).filter((e) => e.getClientRects().length > 0).map((e) => e.id));
  await take(page, series('2026-01', 9));
  assert.deepEqual(await shown(), ['gj-cur-card', 'gj-ph-eq']);
  // drawn while the other view is shown: the closed month's blocks are filled all the same
  assert.equal(await text(page, 'gj-prev-title'), '前月（2026年8月）は締まっています');
  await page.evaluate(() => { document.querySelector('.main').scrollTop = 400; window.__getsujiView('kessan'); });
  assert.deepEqual(await shown(), ['gj-prev-card', 'gj-hitsuyo-card']);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('quorvane_getsuji_bucket'), document.querySelector('.main').scrollTop]), ['kessan', 0]);
  // a block hidden at run time stays hidden when its view comes back
  await page.evaluate(() => { document.getElementById('gj-prev-card').hidden = true; window.__getsujiView('ima'); window.__getsujiView('kessan'); });
  assert.deepEqual(await shown(), ['gj-hitsuyo-card']);
  assert.deepEqual(errors, []);
  await close();
});

// The cards of 今月 as read.
const kongetsu = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  return {
    when: t('gj-kousin-when'), paid: t('gj-c-paid'), paidFx: document.getElementById('gj-c-paid-fx').hidden ? null : t('gj-c-paid-fx'), same: t('gj-c-same'), sameMemo: t('gj-c-same-memo'), yotei: t('gj-c-yotei'),
    yoteiMemo: t('gj-c-yotei-memo'), mikomi: t('gj-c-mikomi'), mikomiMemo: t('gj-c-mikomi-memo'), total: t('gj-c-total'),
    alert: document.getElementById('gj-sub-alert-card').hidden ? null : {
      good: document.getElementById('gj-sub-alert-card').classList.contains('good'), title: t('gj-al-title'), line: t('gj-al-line'),
      cells: [t('gj-al-need'), t('gj-al-paid'), t('gj-al-yotei'), t('gj-al-gap-lab') + ' ' + t('gj-al-gap')], note: [...document.getElementById('gj-al-note').childNodes].map((n) => (n.nodeName === 'BR' ? '\n' : n.textContent)).join(''),
    },
    sub: document.getElementById('gj-sub-card').hidden ? null : {
      lines: [...document.querySelectorAll('#gj-sub-card .brow')].map((r) => [r.querySelector('.bl'), r.querySelector('.bn'), r.querySelector('.gj-memo')].map((e) => (e ? e.textContent : '')).join('|')),
      yotei: t('gj-s-yotei'), tsuki: t('gj-s-tsuki'), memo: t('gj-s-tsuki-memo'), note: [...document.querySelectorAll('#gj-s-note p')].map((p) => p.textContent),
    },
  };
});

test('this month: the progress card, the subscriptions and the recovery alert from one answer', async () => {
  const { page, errors, calls, close } = await open({ backend: { ...OWN, stripe_subs_this_month: SUBS } });
  await page.waitForFunction(() => document.getElementById('gj-kousin-when').textContent === '10:00 に更新');
  assert.equal((await calls()).filter((c) => c.name === 'stripe_subs_this_month').length, 1);
  await page.clock.runFor(2500);
  await page.waitForFunction(() => window.__QUORVANE_CALLS__.filter((c) => c.name === 'stripe_subs_this_month').length === 2);

  await page.evaluate(() => { window.__eqNeed = 651000; return window.__kongetsuHakobu(); });
  let k = await kongetsu(page);
  assert.deepEqual(k, {
    when: '10:00 に更新', paid: '300,000', paidFx: null, same: '312,345', sameMemo: '8月1日〜8月15日／いまは 12,345円 少ない', yotei: '120,000',
    yoteiMemo: 'Stripe のサブスクで、今月まだ請求日が来ていない2件', mikomi: '420,000', mikomiMemo: '300,000 ＋ 120,000', total: '650,000',
    alert: { good: false, title: '今月の入金では、経費を回収し切れません。', line: '入っている分に、解約が無ければ入るサブスクを足しても 231,000円 足りません。',
      cells: ['651,000', '300,000', '120,000', '足りない額 231,000'],
      note: '回収する額は経費の移動平均です（赤道日と同じ数字）。\n足りない 231,000円 は、サブスク以外で今月中に作る分です。残り 15日で1日あたり 15,400円。' },
    sub: {
      lines: ['9月20日　サブスク|100,000|予定', '9月28日　<i>US plan</i>|20,000|予定／$13.29', '当月入金予定（これから入る分）|120,000|', '毎月のサブスク合計|150,000|3件／回収する額 651,000円 の 23%'],
      yotei: '120,000', tsuki: '150,000', memo: '3件／回収する額 651,000円 の 23%',
      note: ['回収を止めているものが 1件 あります。入る見込みが立たないので、予定には入れていません。',
        'ドル建ては 1ドル＝150.46円 で円に直しています（Stripe が実際に換金したレート）。', '次の請求日は Stripe が持っている日付です。作成日から毎月同じ日と決めつけていません。'],
    },
  });

  // reached, with paid equal to last month's same days
  const answer = (a) => page.evaluate((x) => {
    const core = window.__QUORVANE__.core;
    const prev = core.invoke;
    core.invoke = (name, args) => (name === 'stripe_subs_this_month' ? ('$reject' in x ? Promise.reject(x.$reject) : Promise.resolve(x)) : prev(name, args));
    return window.__kongetsuHakobu();
  }, a);
  await page.evaluate(() => { window.__eqNeed = 400000; });
  await answer({ ...SUBS, senmatsu_same_day_jpy: 300000, pending_fx_count: 2 });
  k = await kongetsu(page);
  // foreign payments still without a rate are named, not added
  assert.equal(k.paidFx, 'ほかに、円に直すレートがまだ無い入金が 2件 あります（この売上には入っていません）');
  assert.deepEqual([k.sameMemo, k.alert.good, k.alert.title, k.alert.line, k.alert.cells[3], k.alert.note],
    ['8月1日〜8月15日／同じ', true, '今月の入金で、経費を回収できます。', '入っている分に、解約が無ければ入るサブスクを足すと 420,000円。回収する額を 20,000円 上回ります。',
      '上回る額 20,000', '回収する額は経費の移動平均です（赤道日と同じ数字）。\nこのまま解約が出なければ、今月は回収し切れます。']);

  // the subscriptions unread: the alert hides, the planned amount reads "—" with the reason
  const err = 'Stripe の鍵がまだ入っていません（設定 › つなぐ）';
  await answer({ ...SUBS, rows: [], count: 0, yotei_jpy: 0, tsuki_gokei_jpy: 0, paused_count: 0, rate: null, subs_error: err });
  k = await kongetsu(page);
  assert.equal(k.paidFx, null);
  assert.deepEqual([k.when, k.yotei, k.yoteiMemo, k.mikomi, k.mikomiMemo, k.alert, k.sub.lines[0], k.sub.memo],
    ['サブスクが読めませんでした', '—', err, '300,000', '予定が読めない分は入っていません', null, `${err}|—|`, '0件']);

  // a failed call keeps the cards; an answer without rows is ignored
  await answer({ $reject: 'Stripe に届きませんでした：timeout' });
  k = await kongetsu(page);
  assert.deepEqual([k.when, k.yotei, k.paid], ['読み直せませんでした', '—', '300,000']);
  await answer({ ...SUBS, paid_jpy: 1, rows: undefined });
  assert.deepEqual([(await kongetsu(page)).paid, await page.evaluate(() => document.getElementById('gj-kousin').disabled)], ['300,000', false]);

  // "更新する" asks again
  await page.evaluate(() => {
    const prev = window.__QUORVANE__.core.invoke;
    window.__QUORVANE__.core.invoke = (name, args) => (name === 'stripe_subs_this_month'
      ? Promise.resolve({ rows: [], paid_jpy: 5000, yotei_jpy: 0, subs_error: null, senmatsu_same_day_end: '2026-08-15' }) : prev(name, args));
    window.__goto('getsuji');
    window.__getsujiView('ima');
  });
  await page.click('#gj-kousin');
  await page.waitForFunction(() => document.getElementById('gj-c-paid').textContent === '5,000');
  assert.deepEqual((await kongetsu(page)).sub.lines[0], '今月これから入るサブスクはありません|0|');
  assert.deepEqual(errors, []);
  await close();
});

test('this month before any answer, and outside the window: hidden alert and subscriptions, "—" rows, placeholders untouched', async () => {
  for (const backend of [undefined, { ...OWN, stripe_subs_this_month: { $reject: 'DB エラー' } }]) {
    const { page, errors, close } = await open({ backend });
    if (backend) await page.waitForFunction(() => document.getElementById('gj-kousin-when').textContent === '読み直せませんでした');
    const k = await kongetsu(page);
    assert.deepEqual([k.alert, k.sub, k.paid, k.same, k.yotei, k.mikomi, k.total], [null, null, '—', '—', '—', '—', '—']);
    await take(page, series('2026-01', 9));
    const ph = await page.evaluate(() => ({
      figs: [...document.querySelectorAll('#gj-ph-eq .bn, #gj-ph-daily .bn')].map((b) => b.textContent),
      days: document.getElementById('gj-ph-strip30').children.length,
      kinds: [...document.getElementById('gj-ph-strip30').children].map((c, i) => (c.classList.contains('ph-paid') ? 'p' : c.classList.contains('ph-sub') ? 's' : '-')).join(''),
      cols: [...document.getElementById('gj-ph-strip10').children].map((c) => c.querySelector('i').style.height),
    }));
    assert.deepEqual(ph, { figs: ['—', '—', '—', '—', '—'], days: 30, kinds: '-p--s--p-----p--s--p-----p--s-',
      cols: ['2px', '2px', '30px', '2px', '2px', '2px', '54px', '2px', '2px', '2px'] });
    assert.deepEqual(errors, []);
    await close();
  }
});

test('screenshots: both views of the monthly close, light and dark', async () => {
  const s = series('2025-01', 21, { divisions: true });
  for (const scheme of ['light', 'dark']) {
    const { page, errors, close } = await open({
      backend: { ...SAMPLE, strac_series: s, strac_account_diff: DIFF, stripe_subs_this_month: SUBS },
      storage: { quorvane_haishoku: scheme }, viewport: { width: 1280, height: 900 },
    });
    await page.waitForFunction(() => !document.getElementById('gj-diff-card').hidden && !document.getElementById('gj-sub-card').hidden);
    for (const view of ['kessan', 'ima']) {
      await page.evaluate((v) => window.__getsujiView(v), view);
      const files = await shootGroups(page, 'getsuji', [view], `getsuji-${scheme}`, 'data-gj');
      assert.equal(files.length, 1);
    }
    assert.deepEqual(errors, []);
    await close();
  }
});
