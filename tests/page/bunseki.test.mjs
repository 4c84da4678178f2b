// The money screen on canned answers and a fixed clock (15 September 2026, Tokyo): the metrics
// of 今期の実データ, the monthly series and its refresh, moving averages, the goal gap, the best
// months, 100円損益 and the RUREZ chart; screenshots of each group light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, SHOT_DIR } from './support/page.mjs';
import { series, shootGroups } from './support/money.mjs';

const suite = pageSuite();
const CLOCK = '2026-09-15T10:00:00+09:00';

const METRICS = {
  has_data: true, source_label: 'MF 試算表 2026-01 〜 2026-08', pl_row_names: ['売上高合計', '経費合計'],
  sales: 10532954, gross_profit: 6120000, expense: 4210000, pretax_income: -147595, cash: 8123456,
  cash_account_name: '現金及び預金', cash_breakdown: [['普通預金', 8000000], ['現金', 123456]],
  period_months: 8, yoyudo_months: 15.44, expense_breakdown: [], expense_breakdown_pct: [],
};
const OWN = { sample_data_status: { installed: false, has_data: true }, data_status: { import_accounting: 4, strac: 40 } };
const SAMPLE = { sample_data_status: { installed: true, has_data: true }, data_status: { import_accounting: 4, strac: 40 } };

// Opens the money screen; `backend` absent = outside the window.
async function open(options = {}) {
  const p = await suite.open({ fragment: 'bunseki', clock: CLOCK, ...options });
  await p.page.waitForFunction(() => typeof window.__renderBunseki === 'function' && document.readyState === 'complete');
  if (options.backend) await p.page.waitForFunction(() => /\bds-(empty|sample|own)\b/.test(document.documentElement.className));
  return p;
}

const figures = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  return {
    sales: t('m-sales'), gross: t('m-gross-okane'), expense: t('m-expense-okane'), pretax: t('m-pretax'),
    cash: t('m-cash-okane'), yoyudo: t('m-yoyudo-okane'), months: t('m-months'), cashName: t('m-cash-name'),
    breakdown: t('m-cash-breakdown'), labels: [...new Set([...document.querySelectorAll('.src-label')].map((e) => e.textContent))],
    gross$: window.__QUORVANE_MF_GROSS__, cash$: window.__QUORVANE_MF_CASH__, label$: window.__QUORVANE_MF_LABEL__,
  };
});

test('今期の実データ: own figures to the yen, sample figures cut to thousands, no data paints "—" and "MF —"', async () => {
  const cases = [
    { name: 'own', backend: { ...OWN, metrics_money: METRICS },
      want: { sales: '10,532,954', gross: '6,120,000', expense: '4,210,000', pretax: '−147,595', cash: '8,123,456', yoyudo: '15.4',
        months: '8', cashName: '現金及び預金', breakdown: '普通預金 8,000,000円 ／ 現金 123,456円',
        labels: ['MF 試算表 2026-01 〜 2026-08'], gross$: 6120000, cash$: 8123456, label$: 'MF 試算表 2026-01 〜 2026-08' } },
    { name: 'sample', backend: { ...SAMPLE, metrics_money: METRICS },
      want: { sales: '10,532,000', gross: '6,120,000', expense: '4,210,000', pretax: '−147,000', cash: '8,123,000', yoyudo: '15.4',
        months: '8', cashName: '現金及び預金', breakdown: '普通預金 8,000,000円 ／ 現金 123,000円',
        labels: ['MF 試算表 2026-01 〜 2026-08'], gross$: 6120000, cash$: 8123456, label$: 'MF 試算表 2026-01 〜 2026-08' } },
    { name: 'no label', backend: { ...OWN, metrics_money: { ...METRICS, source_label: '' } },
      want: { labels: ['自社データ可'], label$: '自社データ可' } },
    { name: 'has_data false', backend: { ...OWN, metrics_money: { ...METRICS, has_data: false } },
      want: { sales: '—', gross: '—', expense: '—', pretax: '—', cash: '—', yoyudo: '—', months: '—', cashName: '—', breakdown: '—',
        labels: ['MF —'], gross$: null, cash$: null } },
    { name: 'failed call', backend: { ...OWN, metrics_money: { $reject: 'DB エラー: locked' } },
      want: { sales: '—', labels: ['MF —'], gross$: null } },
  ];
  for (const c of cases) {
    const { page, errors, close } = await open({ backend: c.backend });
    await page.waitForFunction(() => (window.__QUORVANE_CALLS__ || []).some((x) => x.name === 'metrics_money'));
    const got = await figures(page);
    for (const [k, v] of Object.entries(c.want)) assert.deepEqual(got[k], v, `${c.name}: ${k}`);
    assert.deepEqual(errors, [], c.name);
    await close();
  }
});

test('row-name note: names of the report show as text, at most 12, and the other figures are still painted', async () => {
  const names = ['<b>x</b>', '売上高合計', ...Array.from({ length: 12 }, (_, i) => `科目${i + 1}`)];
  const { page, close } = await open({ backend: { ...OWN, metrics_money: { ...METRICS, expense: null, pl_row_names: names } } });
  await page.waitForFunction(() => !document.getElementById('m-rowname-note').hidden);
  const note = await page.evaluate(() => {
    const n = document.getElementById('m-rowname-note');
    return { text: n.textContent, bold: n.querySelectorAll('b').length, brs: n.querySelectorAll('br').length };
  });
  assert.equal(note.bold, 0, 'no markup from the report');
  assert.equal(note.brs, 2);
  assert.equal(note.text, '経費合計と控除前所得が空になっています。お使いの決算書では、そこが別の名前になっているためです。'
    + 'いま入っている名前：' + names.slice(0, 12).join(' ／ ')
    + 'この画面をそのまま写して、左下の「機能要望」から送ってください。すぐ合わせます。');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('m-expense-okane').textContent, document.getElementById('m-sales').textContent]),
    ['—', '10,532,954']);
  await close();
});

test('series flow: divisions stay against a plain series 60 s later; short or empty series are refused', async () => {
  const withDiv = series('2025-01', 20, { divisions: true });
  const plain = series('2025-01', 20, { gross: 900000 });
  const { page, errors, close } = await open({ backend: { ...OWN, metrics_money: METRICS, strac_series: withDiv, mf_monthly_series: plain } });
  await page.waitForFunction(() => Array.isArray(window.__QUORVANE_MONTHLY__?.human));
  const firstGross = await page.evaluate(() => window.__QUORVANE_MONTHLY__.gross.slice());

  // a minute later the RUREZ series is gone and only the plain series answers
  await page.evaluate(() => {
    const core = window.__QUORVANE__.core;
    const invoke = core.invoke.bind(core);
    core.invoke = (name, args) => (name === 'strac_series' ? (window.__QUORVANE_CALLS__.push({ name, args }), Promise.resolve({ has_data: false, months: [] })) : invoke(name, args));
  });
  await page.clock.runFor(60000);
  await page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'mf_monthly_series'));
  await page.waitForFunction(() => window.__QUORVANE_CALLS__.filter((c) => c.name === 'metrics_money').length >= 2);
  const held = await page.evaluate(() => ({ human: Array.isArray(window.__QUORVANE_MONTHLY__.human), gross: window.__QUORVANE_MONTHLY__.gross }));
  assert.deepEqual(held, { human: true, gross: firstGross });

  const answers = await page.evaluate((plainSeries) => [
    window.__bunsekiRefresh(plainSeries),
    window.__bunsekiRefresh(null),
    window.__bunsekiRefresh({ ...plainSeries, has_data: false }),
    window.__bunsekiRefresh({ ...plainSeries, months: ['2026-08'] }),
  ], plain);
  assert.deepEqual(answers, [false, false, false, false]);
  // this year's completed months of the series replace the metrics' period figures
  const sums = await page.evaluate(() => [window.__QUORVANE_MF_GROSS__, window.__QUORVANE_MF_MONTHS__]);
  const m = withDiv.months.map((x, i) => [x, i]).filter(([x]) => x >= '2026-01' && x < '2026-09');
  assert.deepEqual(sums, [m.reduce((t, [, i]) => t + withDiv.sales[i] - withDiv.variable[i], 0), m.length]);
  assert.deepEqual(errors, []);
  await close();
});

test('a database with one month keeps the sample series; the plain series comes in when the RUREZ one is short', async () => {
  const { page, close } = await open({ backend: { ...OWN, strac_series: series('2026-08', 1, { divisions: true }), mf_monthly_series: series('2025-06', 15) } });
  await page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'mf_monthly_series'));
  await page.waitForFunction(() => window.__QUORVANE_MONTHLY__?.months?.length === 15);
  assert.equal(await page.evaluate(() => 'human' in window.__QUORVANE_MONTHLY__), false);
  await close();

  const one = await open({ backend: { ...OWN, strac_series: series('2026-08', 1, { divisions: true }) } });
  await one.page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'mf_monthly_series'));
  assert.deepEqual(await one.page.evaluate(() => [window.__QUORVANE_MONTHLY__ ?? null, document.getElementById('strac-period').textContent]),
    [null, '2025-01 〜 2026-08 累計 ／ 4：2：2：2（人件費：固定費：未来費：利益）']);
  await one.close();
});

// Moving averages read from the drawing and the table.
const mv = (page) => page.evaluate(() => ({
  main: document.getElementById('mv-main').textContent,
  months: document.getElementById('mv-months').textContent,
  lines: [...document.querySelectorAll('#mv-chart polyline')].map((p) => p.getAttribute('data-ma')),
  bars: document.querySelectorAll('#mv-chart .mv-bar').length,
  labels: [...document.querySelectorAll('#mv-chart text')].map((t) => t.textContent).filter((s) => /^\d\d\/\d\d$/.test(s)),
  rows: [...document.querySelectorAll('#mv-table tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
  trend: document.querySelector('#mv-main + .trend')?.textContent ?? '',
}));

test('moving averages: main line by months of use, the current month left out, null averages undrawn', async () => {
  const { page, errors, close } = await open();
  const take = (s) => page.evaluate((x) => window.__bunsekiRefresh(x), s);
  // the moving averages are their own group of the screen; their range tabs are pressed below
  await page.evaluate(() => window.__snavShow?.bunseki?.('idou'));

  // 5 completed months and the current one
  assert.equal(await take(series('2026-04', 6, { gross: (i) => 100000 * (i + 1) })), true);
  let got = await mv(page);
  assert.deepEqual([got.main, got.months, got.lines, got.bars], ['3ヶ月移動平均', '5', ['3'], 5]);
  assert.deepEqual(got.rows.map((r) => r[0]), ['2026-04', '2026-05', '2026-06', '2026-07', '2026-08']);
  assert.deepEqual(got.rows[4], ['2026-08', '500,000', '400,000', '—', '—']);
  assert.equal(got.trend, '先月より 33.3% 上');

  // 13 completed months: the 12-month line leads
  assert.equal(await take(series('2025-08', 13, { gross: 1000000 })), true);
  got = await mv(page);
  assert.deepEqual([got.main, got.months, got.lines, got.trend], ['12ヶ月移動平均', '13', ['3', '6', '12'], '先月と同じ']);

  // tab 最大: 30 months give 30 slots, a label every 4 from the right; 40 months every 5
  await page.click('#mv-tabs [data-mv-range="max"]');
  for (const [n, every] of [[30, 4], [40, 5]]) {
    const start = n === 30 ? '2024-03' : '2023-05';
    await take(series(start, n, { gross: 800000 }));
    got = await mv(page);
    assert.equal(got.bars, n);
    const months = Array.from({ length: n }, (_, i) => i).filter((i) => (n - 1 - i) % every === 0).length;
    assert.equal(got.labels.length, months, `${n} months`);
    assert.equal(got.labels.at(-1), '26/08');
  }
  // 6ヶ月 shows six bars and labels every slot
  await page.click('#mv-tabs [data-mv-range="6"]');
  got = await mv(page);
  assert.deepEqual([got.bars, got.labels], [6, ['26/03', '26/04', '26/05', '26/06', '26/07', '26/08']]);
  assert.equal(await page.evaluate(() => window.__mvRangeKey), '6');
  assert.deepEqual(errors, []);
  await close();
});

test('goal gap: sample, own and published figures against the band\'s target and staff', async () => {
  // The settings screen's own band is taken out of the way (its entries lose their ids), so the
  // money screen reads only the entries the case gives, or none.
  const band = (at, staff) => `(() => { document.addEventListener('DOMContentLoaded', () => {
      for (const id of ['s-at', 's-staff']) document.getElementById(id)?.removeAttribute('id');
      if (${at === undefined ? 'false' : 'true'}) {
        const b = document.createElement('div');
        b.innerHTML = '<input id="s-at" value="${at}"><input id="s-staff" value="${staff}">';
        document.body.appendChild(b);
      }
    }); })();`;
  const read = (page) => page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      gp: t('mk_mf_gp'), src: t('mk_gp_src'), at: t('mk_now_at'), gap: t('mk_gap'), pct: t('mk_ach_pct'), now: t('mk_ach_now'),
      goal: t('mk_ach_goal'), bar: document.getElementById('mk_ach_bar').style.width,
      ima: [t('mk_ima_now'), t('mk_ima_goal'), t('mk_ima_gap'), t('mk_ima_pct')], road: t('mk_road_now_at'), cash: t('mk_road_now_cash'),
      roadFormula: t('mk_road_formula'), gapFormula: t('mk_gap_formula'),
      mark: [...document.querySelectorAll('.bk-road .bk-ms-now')].map((li) => li.querySelector('.bk-ms-name').textContent + '/' + li.querySelector('.bk-ms-tag').textContent),
    };
  });
  const noFigures = { has_data: false };
  const cases = [
    { name: 'sample, no figures, target 2,000', backend: { ...SAMPLE, metrics_money: noFigures }, band: ['2,000', '1'],
      want: { gp: '5,000,000', src: '見本（連携すると実績に入れ替わります）', at: '500', gap: '1,500', pct: '25%', now: '500万', goal: '2,000万', bar: '25%',
        ima: ['500', '2,000', '1,500', '25%'], road: '500', roadFormula: '＝ 見本 500万 ÷ スタッフ 1人', mark: ['＠2,000万/いま めざす先'] } },
    { name: 'target 0', backend: { ...SAMPLE, metrics_money: noFigures }, band: ['0', '1'],
      want: { gap: '—', pct: '—', now: '—', goal: '—', bar: '0%', ima: ['—', '—', '—', '—'],
        gapFormula: '目標＠ をまだ決めていません（設定 › 決める で入れると、ここに差が出ます）' } },
    { name: 'own without figures', backend: { ...OWN, metrics_money: noFigures }, band: ['2000', '1'],
      want: { gp: '—', src: 'まだ繋がっていない（自社データにする で会計を取り込む）', at: '0', road: '500', cash: '3,000,000' } },
    { name: 'own, published gross, staff 2', backend: { ...OWN, metrics_money: { ...METRICS, gross_profit: 45678901, cash: 1000000 } }, band: ['3000', '2人'],
      want: { gp: '45,678,901', at: '2,284', road: '2,284', roadFormula: '＝ 粗利実績 4,568万 ÷ スタッフ 2人', mark: ['＠3,000万/いま めざす先'], pct: '76%' } },
    { name: 'cash of 60,000,000', backend: { ...OWN, metrics_money: { ...METRICS, cash: 60000000 } }, band: ['2000', '1'],
      want: { cash: '60,000,000', mark: ['現預金 5,000万/いま めざす先'] } },
    { name: 'attainment held at 100', backend: { ...OWN, metrics_money: { ...METRICS, gross_profit: 30000000 } }, band: ['1000', '1'],
      want: { at: '3,000', pct: '100%', bar: '100%', gap: '−2,000' } },
    { name: 'no band yet: target 0, staff 1', backend: { ...SAMPLE, metrics_money: noFigures }, band: null,
      want: { at: '500', pct: '—', bar: '0%' } },
  ];
  for (const c of cases) {
    const { page, errors, close } = await open({ backend: c.backend, initScript: c.band ? band(...c.band) : band() });
    await page.waitForFunction(() => window.__QUORVANE_CALLS__.some((x) => x.name === 'metrics_money'));
    await page.evaluate(() => window.__mokuhyoRecalc());
    const got = await read(page);
    for (const [k, v] of Object.entries(c.want)) assert.deepEqual(got[k], v, `${c.name}: ${k}`);
    assert.deepEqual(errors, [], c.name);
    await close();
  }
});

test('goal gap follows the band as it is typed in', async () => {
  const { page, close } = await open({ backend: { ...SAMPLE, metrics_money: { has_data: false } } });
  await page.evaluate(() => {
    for (const id of ['s-at', 's-staff']) document.getElementById(id)?.removeAttribute('id');
    const b = document.createElement('div');
    b.innerHTML = '<input id="s-at"><input id="s-staff">';
    document.body.appendChild(b);
  });
  await page.fill('#s-at', '1000');
  await page.waitForFunction(() => document.getElementById('mk_ach_pct').textContent === '50%');
  await page.fill('#s-staff', '2');
  await page.waitForFunction(() => document.getElementById('mk_ach_pct').textContent === '25%');
  assert.equal(await page.textContent('#mk_now_at'), '250');
  await close();
});

test('best months and 100円損益: record and latest bars, ranks, next target, ratio colours', async () => {
  const { page, errors, close } = await open();
  const take = (s) => page.evaluate((x) => window.__bunsekiRefresh(x), s);
  const gn = () => page.evaluate(() => ({
    max: document.getElementById('gn-max').textContent, when: document.getElementById('gn-max-when').textContent,
    avg: document.getElementById('gn-avg').textContent, label: document.getElementById('gn-avg-label').textContent,
    top10: document.getElementById('gn-top10').textContent, cur: document.getElementById('gn-current').textContent,
    rank: document.getElementById('gn-current-rank').textContent, next: document.getElementById('gn-next-target').textContent,
    bars: [...document.querySelectorAll('#gn-bars .gn-bar')].map((b) => b.getAttribute('data-month') + ':' + b.getAttribute('class').split(' ')[1]),
    tags: [...document.querySelectorAll('#gn-bars text')].map((t) => t.textContent).filter((s) => s === 'ギネス' || s === '直近月'),
    trend: document.querySelector('#gn-current + .trend')?.textContent ?? '',
  }));

  // four completed months, the latest is the record; the current month is left out
  await take(series('2026-05', 5, { gross: [300000, 500000, 400000, 600000, 999999] }));
  let g = await gn();
  assert.deepEqual(g, {
    max: '600,000 円', when: '2026-08 が最高月', avg: '450,000 円', label: '4ヶ月の平均', top10: '450,000 円', cur: '600,000', rank: '1',
    next: 'ギネス 600,000', bars: ['2026-08:gn-record', '2026-06:gn-other', '2026-07:gn-other', '2026-05:gn-other'], tags: ['ギネス'],
    trend: '先月より 200,000円 多い',
  });

  // equal gross profit: two bars, each its own month, the same better rank
  await take(series('2026-05', 4, { gross: [500000, 700000, 500000, 500000] }));
  g = await gn();
  assert.deepEqual([g.bars, g.rank, g.next, g.tags, g.trend],
    [['2026-06:gn-record', '2026-05:gn-other', '2026-07:gn-other', '2026-08:gn-latest'], '2', '平均 550,000', ['ギネス', '直近月'], '先月と同じ']);

  // 100円損益: every month's (sales − pretax) ÷ sales; 100.0 is good, 100.1 red, no sales 0.0
  const hy = () => page.evaluate(() => ({
    latest: document.getElementById('hy-latest').textContent, bad: document.getElementById('hy-latest').classList.contains('bk-bad'),
    month: document.getElementById('hy-month').textContent, line: document.getElementById('hy-line').textContent,
    bold: document.querySelector('#hy-line b').textContent,
    cells: [...document.getElementById('hy-strip').children].map((c) => c.textContent + ':' + c.classList[1]),
    trend: document.querySelector('#hy-latest + .trend')?.textContent ?? '',
  }));
  await take(series('2026-01', 8, { sales: [1000, 0, 1000, 1000, 1000, 1000, 1000, 1000], pretax: [100, 0, 0, -1, 5, 10, 0, -1] }));
  let h = await hy();
  assert.deepEqual(h, {
    latest: '100.1円', bad: true, month: '2026年8月', line: '売上 1,000 円 に対し、費用は 1,001 円', bold: '1,001 円',
    cells: ['26/03100.0:good', '26/04100.1:bad', '26/0599.5:good', '26/0699.0:good', '26/07100.0:good', '26/08100.1:bad'],
    trend: '先月より 0.1円 多い',
  });
  await take(series('2026-06', 3, { sales: [1000, 1000, 0], pretax: [0, 0, 0] }));
  h = await hy();
  assert.deepEqual([h.latest, h.bad, h.cells], ['0.0円', false, ['26/06100.0:good', '26/07100.0:good', '26/080.0:good']]);
  // above 100 is a loss however the text rounds it: 100.04 and 100.0001 read 100.0 in red; exactly 100 stays good
  await take(series('2026-06', 3, { sales: [100000, 1000000, 100000], pretax: [0, -1, -40] }));
  h = await hy();
  assert.deepEqual([h.latest, h.bad, h.cells], ['100.0円', true, ['26/06100.0:good', '26/07100.0:bad', '26/08100.0:bad']]);
  assert.deepEqual(errors, []);
  await close();
});

test('RUREZ: actual column by the series kind, future-cost line, zero sales and a negative profit', async () => {
  const { page, errors, close } = await open();
  const take = (s) => page.evaluate((x) => window.__bunsekiRefresh(x), s);
  const st = () => page.evaluate(() => ({
    cap: document.querySelector('#strac-svg .st-actual-cap').textContent,
    blocks: [...document.querySelectorAll('#strac-svg .st-block')].map((b) => b.getAttribute('data-name') + ':' + Math.round(Number(b.getAttribute('height')))),
    side: [...document.querySelectorAll('#strac-svg .st-side')].map((t) => t.textContent),
    mirai: document.getElementById('strac-mirai-line').hidden ? null : document.getElementById('strac-mirai-line').textContent,
    figs: ['s-sales', 's-cogs', 's-gross', 's-grate', 's-exp', 's-profit'].map((id) => document.getElementById(id).textContent),
    texts: [...document.querySelectorAll('#strac-svg text')].map((t) => t.textContent),
  }));

  await take(series('2026-07', 3, { sales: 1000000, gross: 600000, exp: 400000 }));
  let r = await st();
  assert.equal(r.cap, '実配分（経費一括のまま）');
  assert.equal(r.mirai, null);
  assert.deepEqual(r.figs, ['3,000,000 円', '1,200,000 円', '1,800,000 円', '60.0 %', '1,200,000 円', '600,000 円']);
  assert.ok(r.blocks.includes('経費一括:136') && r.blocks.includes('利益:68'), r.blocks.join());
  // the variable-cost band is named in the page's own words, no key of the data beside it
  assert.ok(r.texts.includes('変動費'), r.texts.join('|'));
  assert.deepEqual(r.texts.filter((t) => /[a-z]{3,}/.test(t)), []);

  await take(series('2026-07', 2, { divisions: { human: 300000, fixed: 100000, future: 50000, variable: 400000, unmapped: 70000 }, sales: 1000000 }));
  r = await st();
  assert.equal(r.cap, '実配分（設定の振り分けそのまま）');
  assert.equal(r.mirai, 'いま出ている未来費の累計は 100,000 円（経費のタグ付けで「未来費」に振り分けた科目そのまま）。');
  assert.deepEqual(r.figs, ['2,000,000 円', '800,000 円', '1,200,000 円', '60.0 %', '900,000 円', '300,000 円']);
  // the legend under the chart paints each share in the colour of its block in the actual column
  const legend = await page.evaluate(() => {
    const colour = (c) => { const p = document.createElement('i'); p.style.color = c; document.body.appendChild(p); const v = getComputedStyle(p).color; p.remove(); return v; };
    const blocks = [...document.querySelectorAll('#strac-svg .st-block')].slice(-4);
    return [...document.querySelectorAll('.bk-legend4 > i')].map((cell) => {
      const name = cell.textContent.match(/^\S+?(?=i?\s)/)[0];
      const block = blocks.find((b) => b.getAttribute('data-name') === name);
      return [name, getComputedStyle(cell).backgroundColor === (block && colour(block.getAttribute('fill')))];
    });
  });
  assert.deepEqual(legend, [['人件費', true], ['固定費', true], ['未来費', true], ['利益', true]]);

  // sales 0 over the period: no margin, the 22-unit variable band, heights from the gross profit
  await take(series('2026-07', 2, { divisions: { human: 0, fixed: 0, future: 0, variable: 0, unmapped: 0 }, sales: 0 }));
  r = await st();
  assert.equal(r.figs[3], '—');
  assert.ok(r.texts.includes('変動費 0 円（この期間は変動費なし）'));
  assert.equal(r.mirai, null);

  // the costs exceed the gross profit: the profit block is flat and labelled beside the column
  await take(series('2026-07', 2, { divisions: { human: 500000, fixed: 300000, future: 100000, variable: 200000, unmapped: 0 }, sales: 1000000 }));
  r = await st();
  assert.ok(r.blocks.includes('利益:0'), r.blocks.join());
  assert.deepEqual(r.side.filter((s) => s.startsWith('利益')), ['利益 −200,000 円']);

  // a theme switch draws again with the theme's text colour and no leftover
  const before = await page.evaluate(() => document.querySelectorAll('#strac-svg *').length);
  const fill = () => page.evaluate(() => [...document.querySelectorAll('#strac-svg text')].find((t) => t.textContent === '売上').getAttribute('fill'));
  const lightFill = await fill();
  await page.evaluate(() => { window.__goto('settings'); window.__snavShow.settings('sosa'); });
  await page.check('input[name="haishoku"][value="dark"]');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#strac-svg *').length), before);
  assert.notEqual(await fill(), lightFill);
  assert.deepEqual(errors, []);
  await close();
});

test('screenshots: each group of the money screen, light and dark, in the sample state', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page, errors, close } = await open({
      backend: { ...SAMPLE, metrics_money: METRICS, strac_series: series('2025-01', 20, { divisions: true }) },
      storage: { quorvane_haishoku: scheme }, viewport: { width: 1280, height: 900 },
    });
    await page.waitForFunction(() => Array.isArray(window.__QUORVANE_MONTHLY__?.human));
    await page.waitForFunction(() => document.getElementById('m-sales').textContent === '10,532,000');
    const files = await shootGroups(page, 'bunseki', ['ima', 'idou', 'strac', 'hyakuen', 'guinness'], `bunseki-${scheme}`);
    assert.equal(files.length, 5, SHOT_DIR);
    assert.deepEqual(errors, []);
    await close();
  }
});

// The charts' words on the card, in both palettes: the months and values under the best months'
// bars, the reference lines' labels, the moving averages' axis numbers and end value.
test('chart labels read at 4.5:1 or more on the card in the dark and the light palette', async () => {
  for (const theme of ['dark', 'light']) {
    const { page, errors, close } = await open({ storage: { quorvane_haishoku: theme } });
    const weak = await page.evaluate(() => {
      const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
      const lum = (c) => { const l = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
      const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
      const out = [];
      for (const [group, id] of [['guinness', 'gn-bars'], ['idou', 'mv-chart']]) {
        window.__snavShow.bunseki(group);
        const svg = document.getElementById(id);
        const card = rgb(getComputedStyle(svg.closest('.bsec')).backgroundColor);
        // a tag written inside its bar is read against the bar, not the card
        const texts = [...svg.querySelectorAll('text:not(.gn-tag-in)')];
        if (!texts.length) out.push(`${id}: no text`);
        for (const t of texts) {
          const k = contrast(rgb(getComputedStyle(t).fill), card);
          if (k < 4.5) out.push(`${id}: ${t.textContent} ${k.toFixed(2)}`);
        }
      }
      return out;
    });
    assert.deepEqual(weak, [], theme);
    assert.deepEqual(errors, [], theme);
    await close();
  }
});

// The legend strip under the RUREZ chart: the glossary markers of 固定費 and 未来費 keep their own
// look and sit beside their word, clear of the share that follows it.
test('RUREZ legend: the term markers in the strip sit clear of the shares "2"', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => window.__snavShow.bunseki('strac'));
  await page.evaluate(() => window.__goto('bunseki'));
  await context.clock.runFor(200); // the markers are placed a moment after the screen shows
  await page.waitForFunction(() => document.querySelectorAll('.bk-legend4 .tm > i').length >= 2);
  const cells = await page.$$eval('.bk-legend4 > i', (is) => is.map((cell) => {
    const icon = cell.querySelector('.tm > i');
    const share = [...cell.childNodes].filter((n) => n.nodeType === 3 && /\d/.test(n.nodeValue)).pop();
    if (!icon || !share) return null;
    const range = document.createRange();
    range.selectNodeContents(share);
    const a = icon.getBoundingClientRect(), b = range.getBoundingClientRect();
    const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
    return { text: cell.textContent, apart, round: getComputedStyle(icon).display };
  }).filter(Boolean));
  assert.deepEqual(cells.map((c) => c.text), ['固定費i 2', '未来費i 2']);
  assert.deepEqual(cells.map((c) => [c.apart, c.round]), [[true, 'inline-block'], [true, 'inline-block']]);
  assert.deepEqual(errors, []);
});
