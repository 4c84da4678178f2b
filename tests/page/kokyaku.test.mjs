// The customers screen with canned answers: the status table, the bubble chart, the X-ray
// selector, pane and edit form, the monthly series, what failures leave, when the cards load,
// the page outside the window, and screenshots of every card in both palettes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { pageSuite, SHOT_DIR, shot, unknownCommandText } from './support/page.mjs';
import { sideRow } from './support/side.mjs';

const suite = pageSuite();
const T0 = '2026-09-15T09:00:00+09:00';

// ---- canned answers ----

const OWN = {
  sample_data_status: { installed: false, has_data: true, rows: 12 },
  data_status: { customer: 12, customer_month: 40, import_accounting: 0, strac: 0 },
};

const statusRow = (cls, label, active, lapsed, agpp) =>
  ({ class: cls, class_label: label, active, lapsed, total: active + lapsed, active_gross_per_person: agpp });

const STATUS = {
  as_of: '2026-09-15', has_data: true, unfilled: 3,
  rows: [
    statusRow(1, '1 優良', 61, 42, 1601515), statusRow(2, '2 コツコツ', 8, 37, 18053), statusRow(3, '3 流行', 6, 6, 459857),
    statusRow(4, '4 ヨチヨチ', 12, 53, 0), statusRow(5, '5 初回', 57, 268, 32674),
  ],
  totals: { active: 144, lapsed: 406, total: 550 },
};

const bubbleGroup = (cls, active, count, avgTotal, avgStay) =>
  ({ class: cls, active, count, avg_total: avgTotal, avg_stay_days: avgStay, avg_days_since_first: avgStay });
const THRESHOLDS = { amount: 70000, lapse: 240, stay_low: 90, stay_hi: 210 };
const people = (n) => Array.from({ length: n }, (_, k) => ({ id: k + 1, name: `客${k + 1}` }));

const BUBBLE = {
  as_of: '2026-09-15', has_data: true, thresholds: THRESHOLDS, unfilled: 2, customers: people(5),
  groups: [bubbleGroup(1, true, 4, 300000, 500), bubbleGroup(5, false, 1, 5000, 0)],
};

const listEntry = (id, name, cls, active) => ({ id, name, class: cls, active, email: null, total_paid: 1000, purchases: 1 });
const LIST = {
  has_data: true, unfilled: 0,
  customers: [listEntry(7, '<b>太</b>郎', 1, true), listEntry(3, '初日 未取込', 5, false)],
};

function record(id, fields) {
  return {
    id, name: '', name_kana: null, email: null, inflow_source: null, assignee: null, rhombix_position: null, layer: null,
    type: null, strength_slot: null, kuchiguse: null, first_paid_at: null, last_paid_at: null, total_paid: 0, purchases: 0,
    days_since_first: null, days_since_last: null, stay_days: null, class: null, active: null, labels: [],
    suggest: { layer: null, type: null, strength_slot: null, from_labels: [] }, thresholds: THRESHOLDS, as_of: '2026-09-15',
    ...fields,
  };
}
const TARO = record(7, {
  name: '<b>太</b>郎', email: 'taro@example.jp', layer: 'リーダー', inflow_source: 'UTAGE', first_paid_at: '2019-04-11',
  last_paid_at: '2026-09-02', total_paid: 1934031, purchases: 53, days_since_first: 2714, days_since_last: 13,
  stay_days: 2701, class: 1, active: true,
});
const NOFIRST = record(3, { name: '初日 未取込' });

const SERIES = {
  customer_id: null, has_data: true,
  months: [
    { month: '2026-07', amount: 1200000, purchases: 14, customers: 9 },
    { month: '2026-08', amount: 980500, purchases: 11, customers: 8 },
    { month: '2026-09', amount: 45000, purchases: 2, customers: 2 },
  ],
};

const LIVE = {
  ...OWN, kokyaku_status10: STATUS, kokyaku_bubble: BUBBLE, kokyaku_xray_list: LIST,
  kokyaku_xray_get: { 7: TARO, 3: NOFIRST }, kokyaku_monthly_series: SERIES,
};

// A bridge whose answers the test may change: window.__KK_ANSWERS__ maps a command to its answer,
// { $reject: text } rejects, { $hold: answer } answers only once window.__KK_RELEASE__() is
// called, and the answer of kokyaku_xray_get is looked up by customerId. A command it has no
// answer for is refused as the window refuses a name it does not know.
const bridge = (answers) => `(() => {
  window.__KK_ANSWERS__ = ${JSON.stringify(answers)};
  const unknown = ${unknownCommandText.toString()};
  const held = [];
  window.__KK_RELEASE__ = () => held.splice(0).forEach((go) => go());
  window.__KK_HELD__ = () => held.length;
  const calls = window.__QUORVANE_CALLS__ = [];
  window.__QUORVANE__ = {
    core: {
      invoke(name, args) {
        calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        if (!Object.prototype.hasOwnProperty.call(window.__KK_ANSWERS__, name)) return Promise.reject(unknown(String(name)));
        let v = window.__KK_ANSWERS__[name];
        if (name === 'kokyaku_xray_get' && v && !('$reject' in v)) v = v[String(args && args.customerId)];
        if (v === undefined) return Promise.resolve(null);
        if (v && typeof v === 'object' && '$reject' in v) return Promise.reject(v.$reject);
        if (v && typeof v === 'object' && '$hold' in v) {
          const answer = JSON.parse(JSON.stringify(v.$hold));
          return new Promise((resolve) => held.push(() => resolve(answer)));
        }
        return Promise.resolve(JSON.parse(JSON.stringify(v)));
      },
    },
    event: { listen() { return Promise.resolve(() => {}); } },
  };
})();`;

const openKokyaku = (answers, options = {}) =>
  suite.open({ fragment: 'kokyaku', initScript: bridge(answers), viewport: { width: 1280, height: 1000 }, ...options });

// Shows one card: through the screen's one-row-one-page switch when the side-bar sub-menus are
// in the page, else every card is shown anyway.
const showCard = (page, row) => page.evaluate((r) => {
  const nav = window.__pageNav && window.__pageNav.kokyaku;
  if (nav) nav.show(r);
}, row);

const setAnswers = (page, answers) => page.evaluate((a) => Object.assign(window.__KK_ANSWERS__, a), answers);
const callsOf = (page, name) => page.evaluate((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === n), name);
const callCount = (page) => page.evaluate(() => window.__QUORVANE_CALLS__.length);
const namesSince = (page, from) => page.evaluate((f) => window.__QUORVANE_CALLS__.slice(f).map((c) => c.name).filter((n) => n.startsWith('kokyaku_')), from);

// The start's passes have run and no load is under way: a press now starts a load of its own.
const idle = (page) => page.waitForFunction(() => {
  const s = document.querySelector('.screen[data-screen="kokyaku"]');
  return s.getAttribute('data-kk-start') === 'done' && !s.hasAttribute('data-kk-loading');
});

// Reloads the cards the way the user does: a press on the side item of the screen.
async function reloadCards(page) {
  await idle(page);
  const from = await callCount(page);
  await page.click('.side .sitem[data-goto="kokyaku"]');
  await page.waitForFunction((f) => {
    const names = window.__QUORVANE_CALLS__.slice(f).map((c) => c.name);
    return ['kokyaku_bubble', 'kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_monthly_series'].every((n) => names.includes(n));
  }, from);
  // the answers are canned, so they have been painted once every call has had its turn
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
}

const statusCells = (page) => page.$$eval('#kk-status-body tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
const SAMPLE_STATUS_FIRST_ROW = ['1 優良', '61', '43', '104', '1,601,515'];

// The computed look of a cell: bold or not, and whether its colour is the palette's warning colour.
const cellLook = (page, selector) => page.$eval(selector, (td) => {
  const probe = document.createElement('span');
  probe.style.color = 'var(--amber)';
  td.appendChild(probe);
  const amber = getComputedStyle(probe).color;
  probe.remove();
  const cs = getComputedStyle(td);
  return { bold: Number(cs.fontWeight) >= 700, warning: cs.color === amber };
});

// ---- status table ----

test('status table: counts with grouping, 0 for nobody and "─" only for the gross per person of nobody, the warning only on lapsed first-timers; subtitle and note from the answer', async () => {
  const { page, errors } = await openKokyaku(LIVE);
  await page.waitForFunction(() => document.getElementById('kk-status-sub').textContent.startsWith('5つの区分 ×'));

  const cases = [
    {
      name: 'lapsed first-timers and customers left out',
      answer: STATUS,
      cells: [
        ['1 優良', '61', '42', '103', '1,601,515'], ['2 コツコツ', '8', '37', '45', '18,053'], ['3 流行', '6', '6', '12', '459,857'],
        ['4 ヨチヨチ', '12', '53', '65', '─'], ['5 初回', '57', '268', '325', '32,674'], ['合計', '144', '406', '550', ''],
      ],
      sub: '5つの区分 × 現役／離脱 ＝ 10 とおり（人数 550・2026-09-15 時点）',
      note: '「1 回買って離脱の線を越えた方」が 268 人（5 初回・離脱）。AI-Orin＆経営アプリが最初に名指しする塊はここ。' +
        '\u3000未取込 3 人は含みません（初回日や購入額が入っていない方）。',
      warned: true,
    },
    {
      name: 'no lapsed first-timer, nobody left out, empty classes',
      answer: {
        as_of: '2026-10-01', has_data: true, unfilled: 0, totals: { active: 1234, lapsed: 0, total: 1234 },
        rows: [statusRow(1, '1 優良', 1234, 0, 2500000), statusRow(2, '2 コツコツ', 0, 0, 0), statusRow(3, '3 流行', 0, 0, 0),
          statusRow(4, '4 ヨチヨチ', 0, 0, 0), statusRow(5, '5 初回', 0, 0, 0)],
      },
      cells: [
        ['1 優良', '1,234', '0', '1,234', '2,500,000'], ['2 コツコツ', '0', '0', '0', '─'], ['3 流行', '0', '0', '0', '─'],
        ['4 ヨチヨチ', '0', '0', '0', '─'], ['5 初回', '0', '0', '0', '─'], ['合計', '1,234', '0', '1,234', ''],
      ],
      sub: '5つの区分 × 現役／離脱 ＝ 10 とおり（人数 1,234・2026-10-01 時点）',
      note: '',
      warned: false,
    },
    {
      name: 'an answer without totals counts zeros',
      answer: { as_of: '2026-10-02', has_data: true, unfilled: 0, rows: [statusRow(5, '5 初回', 0, 4, 0)] },
      cells: [['5 初回', '0', '4', '4', '─'], ['合計', '0', '0', '0', '']],
      sub: '5つの区分 × 現役／離脱 ＝ 10 とおり（人数 0・2026-10-02 時点）',
      note: '「1 回買って離脱の線を越えた方」が 4 人（5 初回・離脱）。AI-Orin＆経営アプリが最初に名指しする塊はここ。',
      warned: true,
    },
  ];
  for (const c of cases) {
    await setAnswers(page, { kokyaku_status10: c.answer });
    await reloadCards(page);
    assert.deepEqual(await statusCells(page), c.cells, c.name);
    assert.equal(await page.textContent('#kk-status-sub'), c.sub, c.name);
    assert.equal(await page.textContent('#kk-status-note'), c.note, c.name);
    const warnCells = await page.$$eval('#kk-status-body td.kk-warn', (tds) => tds.map((td) => [td.parentNode.cells[0].textContent, td.cellIndex]));
    assert.deepEqual(warnCells, c.warned ? [['5 初回', 2]] : [], c.name);
  }

  // the first case again, for the look of the cells and the stamp
  await setAnswers(page, { kokyaku_status10: STATUS });
  await reloadCards(page);
  assert.deepEqual(await cellLook(page, '#kk-status-body tr:nth-child(5) td:nth-child(3)'), { bold: true, warning: true }, 'class 5, lapsed');
  assert.deepEqual(await cellLook(page, '#kk-status-body tr:nth-child(4) td:nth-child(3)'), { bold: false, warning: false }, 'class 4, lapsed');
  assert.deepEqual(await cellLook(page, '#kk-status-body tr:nth-child(5) td:nth-child(2)'), { bold: false, warning: false }, 'class 5, active');
  assert.equal(await page.$eval('#kk-status-body tr:last-child td:nth-child(4) b', (b) => b.textContent), '550');
  assert.deepEqual(await page.$eval('#kk-status-badge', (b) => [b.textContent, b.className]), ['自社データ可', 'badge live']);

  // an answer without data changes nothing
  await setAnswers(page, { kokyaku_status10: { ...STATUS, has_data: false, totals: { active: 1, lapsed: 1, total: 2 } } });
  await reloadCards(page);
  assert.equal(await page.textContent('#kk-status-sub'), '5つの区分 × 現役／離脱 ＝ 10 とおり（人数 550・2026-09-15 時点）');
  assert.deepEqual(errors, []);
});

// ---- bubble chart ----

const chart = (page) => page.$eval('#kk-bubble-chart', (svg) => {
  const r2 = (v) => Math.round(Number(v) * 100) / 100;
  const texts = [...svg.querySelectorAll('text')];
  return {
    circles: [...svg.querySelectorAll('circle')].map((c) => ({
      cx: r2(c.getAttribute('cx')), cy: r2(c.getAttribute('cy')), r: r2(c.getAttribute('r')), fill: c.getAttribute('fill'),
      fillOpacity: c.getAttribute('fill-opacity'), dash: c.getAttribute('stroke-dasharray'),
    })),
    // the axis numbers, wherever a bubble has moved them to
    xTicks: texts.filter((t) => t.classList.contains('kk-tick-t') && t.getAttribute('text-anchor') === 'middle').map((t) => t.textContent),
    yTicks: texts.filter((t) => t.classList.contains('kk-tick-t') && t.getAttribute('text-anchor') === 'end').map((t) => t.textContent),
    labels: texts.map((t) => t.textContent),
    children: svg.childNodes.length,
  };
});

test('bubble chart: maxima, radii, opacities, dashes, ticks and the note from the groups', async () => {
  const { page, errors } = await openKokyaku(LIVE);
  await page.waitForFunction(() => document.querySelectorAll('#kk-bubble-chart circle').length === 2);
  await showCard(page, 'bubble');

  const many = Array.from({ length: 20 }, (_, k) => bubbleGroup(1 + (k % 5), k % 2 === 0, 2, 100000, 200));
  const twoGroups = {
    name: 'two groups of 4 and 1',
    answer: BUBBLE,
    circles: [
      // on the top and right edges, held in by its radius so that it is drawn whole
      { cx: 763, cy: 37, r: 36, fill: '#4cc38a', fillOpacity: '0.28', dash: null },
      { cx: 50, cy: 324.83, r: 21, fill: '#58a6ff', fillOpacity: '0.14', dash: '4 3' },
    ],
    // the first-timers' bubble at the origin: its "0" moves below it, the value axis's "0" gives way
    xTicks: ['0', '250', '500'], yTicks: ['15万', '30万'],
    labels: ['優良の日数 210日', '累計 70,000円', '4', '1', '1 優良・現役', '5 初回・離脱'],
    note: '2026-09-15 時点　顧客 5 人を円にしています ／ 未取込 2 人（購入額または初回日が入っていない方）は含みません',
  };
  const cases = [
    twoGroups,
    // as the backend answers: the groups without the customers, whose number is their counts
    { ...twoGroups, name: 'two groups of 4 and 1, the answer without its customers',
      answer: { as_of: BUBBLE.as_of, groups: BUBBLE.groups, has_data: true, thresholds: THRESHOLDS, unfilled: 2 } },
    {
      name: 'one group: its values enter the maxima, the seed lines set the floor',
      answer: { ...BUBBLE, unfilled: 0, customers: people(3), groups: [bubbleGroup(3, true, 3, 50000, 100)] },
      circles: [{ cx: 293.33, cy: 256.19, r: 36, fill: '#a371f7', fillOpacity: '0.28', dash: null }],
      xTicks: ['0', '150', '300'], yTicks: ['0', '11万', '21万'],
      labels: ['3', '3 流行・現役'],
      note: '2026-09-15 時点　顧客 3 人を円にしています',
    },
    {
      name: 'a group beyond the 95 % values sits on the top and right edges, whole; the rest stay inside',
      answer: { ...BUBBLE, unfilled: 0, customers: people(42), groups: [...many, bubbleGroup(2, false, 2, 10000000, 3000)] },
      circles: [
        ...many.map((g) => ({ cx: 536.67, cy: 182.38, r: 36, fill: ['#4cc38a', '#9fb2c4', '#a371f7', '#e8b33e', '#58a6ff'][g.class - 1],
          fillOpacity: g.active ? '0.28' : '0.14', dash: g.active ? null : '4 3' })),
        { cx: 763, cy: 37, r: 36, fill: '#9fb2c4', fillOpacity: '0.14', dash: '4 3' },
      ],
      xTicks: ['0', '150', '300'], yTicks: ['0', '11万', '21万'],
      labels: [],
      note: '2026-09-15 時点　顧客 42 人を円にしています',
    },
  ];
  for (const c of cases) {
    await setAnswers(page, { kokyaku_bubble: c.answer });
    await reloadCards(page);
    const got = await chart(page);
    assert.deepEqual(got.circles, c.circles, c.name);
    assert.deepEqual(got.circles.filter((k) => k.cx - k.r < 0 || k.cy - k.r < 0 || k.cx + k.r > 800 || k.cy + k.r > 380), [], `${c.name}: circles cut`);
    assert.deepEqual(got.xTicks, c.xTicks, c.name);
    assert.deepEqual(got.yTicks, c.yTicks, c.name);
    for (const label of [...c.labels, 'お付き合いの長さ（日）→', '1人あたり累計粗利（円）→']) {
      assert.ok(got.labels.includes(label), `${c.name}: ${label} in ${JSON.stringify(got.labels)}`);
    }
    assert.equal(await page.textContent('#kk-bubble-note'), c.note, c.name);
  }
  assert.deepEqual(await page.$eval('#kk-bubble-badge', (b) => [b.textContent, b.className]), ['自社データ可', 'badge live']);

  // no classified customer: the no-data note and an empty chart
  await setAnswers(page, { kokyaku_bubble: { ...BUBBLE, has_data: false, groups: [], customers: [] } });
  await reloadCards(page);
  assert.equal((await chart(page)).children, 0);
  assert.equal(await page.textContent('#kk-bubble-note'),
    'お客さまの取引がまだ入っていません。自社データにする › UTAGE との連携 か、サンプルデータを入れると描かれます');
  assert.equal(await page.isVisible('#kk-bubble-note'), true);
  assert.deepEqual(errors, []);
});

test('bubble chart: where two circles lie on one another, the larger is painted first and the smaller stays on top', async () => {
  // the first-timers, lapsed and current, at one place; the smaller group comes first in the answer
  const ONE_PLACE = { ...BUBBLE, unfilled: 0, customers: people(5), groups: [bubbleGroup(5, false, 1, 30000, 0), bubbleGroup(5, true, 4, 30000, 0)] };
  const { page, errors } = await openKokyaku({ ...LIVE, kokyaku_bubble: ONE_PLACE });
  await showCard(page, 'bubble');
  await page.waitForFunction(() => document.querySelectorAll('#kk-bubble-chart circle').length === 2);
  assert.deepEqual((await chart(page)).circles.map((c) => [c.r, c.dash]), [[36, null], [21, '4 3']]);
  await fsp.mkdir(SHOT_DIR, { recursive: true });
  await page.locator('#kokyaku-bubble').screenshot({ path: path.join(SHOT_DIR, 'kokyaku-bubble-one-place.png') });
  assert.deepEqual(errors, []);
});

test('bubble chart: the judgement lines are the stored thresholds settings_get_thresholds answers, asked on every load', async () => {
  // the bubble answer still carries the seed lines; the settings row holds the education template's
  const KYOIKU = {
    fiscal_month: 12, industry_template: 'kyoiku', templates: [],
    threshold_amount: 100000, threshold_lapse: 365, threshold_stay_hi: 365, threshold_stay_low: 180,
  };
  const { page, errors } = await openKokyaku({ ...LIVE, settings_get_thresholds: KYOIKU });
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  await showCard(page, 'bubble');
  await reloadCards(page);
  const judged = (page) => page.$$eval('#kk-bubble-chart .kk-judge', (ls) => ls.map((l) => [l.getAttribute('x1'), l.getAttribute('y1'), l.getAttribute('x2'), l.getAttribute('y2')].map(Number)));
  // x maximum max(500, 365 + 60, 300) = 500, y maximum max(300000, 100000 × 3, 100000) = 300000
  const got = await chart(page);
  for (const label of ['優良の日数 365日', '累計 100,000円']) assert.ok(got.labels.includes(label), `${label} in ${JSON.stringify(got.labels)}`);
  assert.ok(!got.labels.includes('優良の日数 210日'));
  assert.deepEqual(got.xTicks, ['0', '250', '500']);
  assert.deepEqual(got.yTicks, ['15万', '30万']); // the first-timers' bubble sits on the origin
  const r2 = (v) => Math.round(v * 100) / 100;
  const lowX = 50 + 730 * 180 / 500, hiX = 50 + 730 * 365 / 500, amountY = 330 - 310 / 3;
  assert.deepEqual((await judged(page)).map((l) => l.map(r2)),
    [[lowX, 20, lowX, 330], [hiX, 20, hiX, 330], [50, amountY, 780, amountY]].map((l) => l.map(r2)));
  // every bubble load asks for the thresholds again
  const asked = (await callsOf(page, 'settings_get_thresholds')).length;
  assert.ok(asked >= 1);
  await reloadCards(page);
  await page.waitForFunction((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === 'settings_get_thresholds').length > n, asked);

  // a failing read: the lines the bubble was classified with, and a warning in the console
  await setAnswers(page, { settings_get_thresholds: { $reject: 'DB エラー: settings' } });
  await reloadCards(page);
  await waitUntil(() => warnings.includes('settings_get_thresholds failed: DB エラー: settings'), () => JSON.stringify(warnings));
  await page.waitForFunction(() => [...document.querySelectorAll('#kk-bubble-chart text')].some((t) => t.textContent === '優良の日数 210日'));
  assert.ok((await chart(page)).labels.includes('累計 70,000円'));
  assert.deepEqual(errors, []);
});

test('no classified customer: only the bubble card changes, to its no-data note; the other cards keep their samples', async () => {
  const { page, errors } = await openKokyaku({
    ...OWN,
    kokyaku_bubble: { as_of: '2026-09-15', has_data: false, thresholds: THRESHOLDS, customers: [], groups: [], unfilled: 0 },
    kokyaku_status10: { as_of: '2026-09-15', has_data: false, unfilled: 0, rows: [], totals: { active: 0, lapsed: 0, total: 0 } },
    kokyaku_xray_list: { has_data: false, customers: [], unfilled: 0 },
    kokyaku_monthly_series: { customer_id: null, has_data: false, months: [] },
  });
  await page.waitForFunction(() => !document.getElementById('kk-bubble-note').hidden);
  await page.waitForFunction(() => ['kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_monthly_series']
    .every((n) => window.__QUORVANE_CALLS__.some((c) => c.name === n)));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal(await page.$eval('#kk-bubble-chart', (s) => s.childNodes.length), 0);
  assert.deepEqual((await statusCells(page))[0], SAMPLE_STATUS_FIRST_ROW);
  assert.equal(await page.textContent('#kk-status-sub'), '現役と離脱でさらに分けると 10 とおりになります');
  assert.deepEqual(await page.$$eval(['#kk-xray-sample', '#kk-xray-live', '#kk-trend-sample', '#kk-trend-live'].join(','),
    (els) => els.map((e) => e.hidden)), [false, true, false, true]);
  assert.equal(await callsOf(page, 'kokyaku_xray_get').then((c) => c.length), 0, 'no detail without a list');
  assert.deepEqual(errors, []);
});

// The bubbles of one class meet: the first-timers, current and lapsed, both at stay 0 with
// nearly the same spend, and the two of the toddlers close beside them. Every count and class
// name is drawn apart from the others and from the chart's own words, inside the view box.
test('bubble chart: where bubbles meet, their counts and names move apart; nothing prints over the chart\'s words or past its edge', async () => {
  const MEET = {
    ...BUBBLE, unfilled: 0, customers: people(650),
    groups: [
      bubbleGroup(1, true, 61, 1601515, 1200), bubbleGroup(2, false, 37, 18053, 400),
      bubbleGroup(4, true, 12, 26065, 40), bubbleGroup(4, false, 53, 22000, 45),
      bubbleGroup(5, true, 57, 32674, 0), bubbleGroup(5, false, 267, 30000, 0),
    ],
  };
  const { page, errors } = await openKokyaku({ ...LIVE, kokyaku_bubble: MEET });
  await showCard(page, 'bubble');
  await page.waitForFunction(() => document.querySelectorAll('#kk-bubble-chart circle').length === 6);
  const boxes = await page.$eval('#kk-bubble-chart', (svg) => [...svg.querySelectorAll('text')].map((t) => {
    const b = t.getBBox();
    return { text: t.textContent, cls: t.getAttribute('class'), x: b.x, y: b.y, w: b.width, h: b.height };
  }));
  const meets = (a, b) => Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x) > 0.5 && Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y) > 0.5;
  const words = boxes.filter((b) => b.cls === 'kk-count' || b.cls === 'kk-dot-t');
  assert.equal(words.length, 12);
  for (const w of words) {
    assert.ok(w.x >= 0 && w.y >= 0 && w.x + w.w <= 800 && w.y + w.h <= 380, `${w.text} inside the view box: ${JSON.stringify(w)}`);
    for (const o of boxes) {
      if (o !== w) assert.ok(!meets(w, o), `${w.text} clear of ${o.text}: ${JSON.stringify([w, o])}`);
    }
  }
  // the scales stay the chart's: both first-timer bubbles on the left edge
  const circles = (await chart(page)).circles;
  assert.deepEqual(circles.filter((c) => c.fill === '#58a6ff').map((c) => c.cx), [50, 50]);
  // a moved pair has its line to the bubble; a bubble that meets nothing keeps the chart's own
  // places: its count in the centre, its name below
  assert.ok(await page.$$eval('#kk-bubble-chart .kk-leader', (ls) => ls.length) >= 1);
  const alone = circles.find((c) => c.fill === '#9fb2c4');
  const placesOf37 = await page.$eval('#kk-bubble-chart', (svg) => {
    const at = (t) => [Number(t.getAttribute('x')), Number(t.getAttribute('y'))].map((v) => Math.round(v));
    return [at([...svg.querySelectorAll('.kk-count')].find((e) => e.textContent === '37')),
      at([...svg.querySelectorAll('.kk-dot-t')].find((e) => e.textContent === '2 コツコツ・離脱'))];
  });
  const r0 = Math.round;
  assert.deepEqual(placesOf37, [[r0(alone.cx), r0(alone.cy + 3)], [r0(alone.cx), r0(alone.cy + alone.r + 12)]]);
  await fsp.mkdir(SHOT_DIR, { recursive: true });
  await page.locator('#kokyaku-bubble').screenshot({ path: path.join(SHOT_DIR, 'kokyaku-bubble-meeting.png') });
  assert.deepEqual(errors, []);
});

// The origin is named once, by the day axis's "0" (moved below a bubble that sits on it); no
// axis number lies under a bubble, and every one reads on the card in both palettes.
test('bubble chart: one "0" at the origin, no axis number under a bubble, axis numbers at 4.5:1 on the card', async () => {
  const ORIGIN = {
    ...BUBBLE, unfilled: 0, customers: people(25),
    groups: [bubbleGroup(1, true, 5, 330000, 455), bubbleGroup(4, true, 6, 170000, 80), bubbleGroup(2, true, 3, 60000, 310),
      bubbleGroup(5, true, 3, 9000, 0), bubbleGroup(5, false, 4, 8000, 0)],
  };
  for (const theme of ['dark', 'light']) {
    const { page, errors, close } = await openKokyaku({ ...LIVE, kokyaku_bubble: ORIGIN }, { storage: { quorvane_haishoku: theme } });
    await showCard(page, 'bubble');
    await page.waitForFunction(() => document.querySelectorAll('#kk-bubble-chart circle').length === 5);
    const got = await page.$eval('#kk-bubble-chart', (svg) => {
      const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
      const lum = (c) => { const l = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
      const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
      const card = rgb(getComputedStyle(svg.closest('.card, .bsec, section')).backgroundColor);
      const circles = [...svg.querySelectorAll('circle')].map((c) => ({ cx: +c.getAttribute('cx'), cy: +c.getAttribute('cy'), r: +c.getAttribute('r') }));
      const ticks = [...svg.querySelectorAll('.kk-tick-t')];
      return {
        zeros: [...svg.querySelectorAll('text')].filter((t) => t.textContent === '0').length,
        under: ticks.filter((t) => {
          const b = t.getBBox();
          return circles.some((c) => {
            const nx = Math.min(Math.max(c.cx, b.x), b.x + b.width), ny = Math.min(Math.max(c.cy, b.y), b.y + b.height);
            return (nx - c.cx) ** 2 + (ny - c.cy) ** 2 < c.r ** 2;
          });
        }).map((t) => t.textContent),
        weak: ticks.map((t) => [t.textContent, contrast(rgb(getComputedStyle(t).fill), card)]).filter(([, k]) => k < 4.5),
      };
    });
    assert.deepEqual(got, { zeros: 1, under: [], weak: [] }, theme);
    assert.deepEqual(errors, []);
    await close();
  }
});

// ---- the classification lines ----

const TEMPLATES = [
  { key: 'default_devadi', label: '既定（やずやの型）', amount: 70000, lapse: 240, stay_low: 90, stay_hi: 210 },
  { key: 'shokuhin', label: '食品', amount: 30000, lapse: 120, stay_low: 60, stay_hi: 180 },
  { key: 'service', label: 'サービス', amount: 50000, lapse: 180, stay_low: 90, stay_hi: 210 },
  { key: 'kyoiku', label: '教育', amount: 100000, lapse: 365, stay_low: 180, stay_hi: 365 },
  { key: 'shigyo', label: '士業', amount: 200000, lapse: 400, stay_low: 180, stay_hi: 365 },
  { key: 'hardware', label: 'ハードウェア', amount: 80000, lapse: 540, stay_low: 180, stay_hi: 365 },
];
const settingsOf = (key, amount, lapse, low, hi) => ({
  fiscal_month: 12, industry_template: key, templates: TEMPLATES,
  threshold_amount: amount, threshold_lapse: lapse, threshold_stay_hi: hi, threshold_stay_low: low,
});
const SAMPLE_LINES = settingsOf('kyoiku', 100000, 365, 180, 365);
const linesForm = (page) => page.evaluate(() => ({
  shown: !document.getElementById('thresholdForm').hidden, sample: !document.getElementById('thresholdSampleBlock').hidden,
  options: [...document.getElementById('thTemplate').options].map((o) => [o.value, o.textContent, o.selected]),
  fields: ['thAmount', 'thLapse', 'thStayLow', 'thStayHi'].map((id) => document.getElementById(id).value),
}));

test('classification lines: "判定の線" on the status page, filled from the stored lines; the legend reads the stored lapse', async () => {
  const { page, errors } = await openKokyaku({ ...LIVE, settings_get_thresholds: SAMPLE_LINES });
  await page.waitForFunction(() => !document.getElementById('thresholdForm').hidden);
  const form = await linesForm(page);
  assert.deepEqual(form, {
    shown: true, sample: false,
    options: [
      ['default_devadi', '既定（やずやの型）（70,000円 / 離脱240日 / 滞在90〜210日）', false],
      ['shokuhin', '食品（30,000円 / 離脱120日 / 滞在60〜180日）', false],
      ['service', 'サービス（50,000円 / 離脱180日 / 滞在90〜210日）', false],
      ['kyoiku', '教育（100,000円 / 離脱365日 / 滞在180〜365日）', true],
      ['shigyo', '士業（200,000円 / 離脱400日 / 滞在180〜365日）', false],
      ['hardware', 'ハードウェア（80,000円 / 離脱540日 / 滞在180〜365日）', false],
    ],
    fields: ['100000', '365', '180', '365'],
  });
  // the page of "お客さまを5つに分ける" holds the status table and the lines, nothing else
  await page.click('.side [data-go="status10"]');
  const shownCards = await page.$$eval('.screen[data-screen="kokyaku"] > .kk-card, #persona-card', (cs) => cs.filter((c) => c.offsetParent !== null).map((c) => c.id));
  assert.deepEqual(shownCards, ['kokyaku-status10', 'kokyaku-hantei']);
  assert.equal(await page.textContent('#kokyaku-hantei .kk-title'), '判定の線');
  for (const id of ['thTemplate', 'thAmount', 'thLapse', 'thStayLow', 'thStayHi']) {
    assert.ok(await page.$eval(`label[for="${id}"]`, (l) => l.textContent.trim() !== ''), `${id} has its label`);
  }
  // the legend: the stored lapse, or else the one the bubble answer was classified with
  await page.waitForFunction(() => document.querySelectorAll('#kk-bubble-chart circle').length > 0);
  assert.equal(await page.textContent('#kk-bubble-legend-lapse'), '実線＝現役／破線＝離脱（最終購入から 365 日以上）');
  await setAnswers(page, { settings_get_thresholds: { $reject: 'DB エラー' }, kokyaku_bubble: { ...BUBBLE, thresholds: { ...THRESHOLDS, lapse: 180 } } });
  await reloadCards(page);
  await page.waitForFunction(() => document.getElementById('kk-bubble-legend-lapse').textContent.includes(' 180 '));
  assert.deepEqual(errors, []);

  // outside the window: the sample block, the form hidden, the legend as written
  const outside = await suite.open({ fragment: 'kokyaku', clock: T0 });
  await outside.context.clock.runFor(3000);
  assert.deepEqual(await outside.page.evaluate(() => [document.getElementById('thresholdForm').hidden, document.getElementById('thresholdSampleBlock').hidden]), [true, false]);
  assert.equal(await outside.page.textContent('#kk-bubble-legend-lapse'), '実線＝現役／破線＝離脱（最終購入から 240 日以上）');
  assert.deepEqual(outside.errors, []);
});

test('classification lines: a template is stored at once, the fields are saved as whole numbers; messages for 4 s; the classes load again', async () => {
  const answers = { ...LIVE, settings_get_thresholds: settingsOf('default_devadi', 70000, 240, 90, 210), settings_set_thresholds: SAMPLE_LINES };
  const { page, context, errors } = await openKokyaku(answers, { clock: T0 });
  await context.clock.runFor(1500); // past the loads after start
  await page.waitForFunction(() => !document.getElementById('thresholdForm').hidden);
  const sets = () => callsOf(page, 'settings_set_thresholds').then((cs) => cs.map((c) => c.args));

  // a template: its key alone, the form repainted from the answer, the classes loaded again
  // (the lines' read of that load held, so that the fields show the answer of the change)
  await setAnswers(page, { settings_get_thresholds: { $hold: SAMPLE_LINES } });
  let from = await callCount(page);
  await page.selectOption('#thTemplate', 'kyoiku');
  await page.waitForFunction(() => document.getElementById('thSaveMsg').textContent !== '');
  assert.deepEqual(await sets(), [{ industryTemplate: 'kyoiku' }]);
  assert.equal(await page.textContent('#thSaveMsg'), '業種テンプレを反映しました：kyoiku');
  assert.deepEqual((await linesForm(page)).fields, ['100000', '365', '180', '365']);
  assert.deepEqual((await linesForm(page)).options.filter((o) => o[2]).map((o) => o[0]), ['kyoiku']);
  await page.waitForFunction(() => window.__KK_HELD__() === 1);
  await page.evaluate(() => window.__KK_RELEASE__());
  await page.waitForFunction((f) => window.__QUORVANE_CALLS__.slice(f).some((c) => c.name === 'kokyaku_bubble'), from);
  assert.deepEqual(await namesSince(page, from), ['kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_xray_get', 'kokyaku_bubble']);
  await context.clock.runFor(3999);
  assert.equal(await page.textContent('#thSaveMsg'), '業種テンプレを反映しました：kyoiku');
  await context.clock.runFor(1);
  assert.equal(await page.textContent('#thSaveMsg'), '');

  // the four fields as typed: full-width digits and commas read, a fraction cut, anything else 0
  const typed = [['thAmount', '８０，０００'], ['thLapse', '300.9'], ['thStayLow', 'あ'], ['thStayHi', '']];
  for (const [id, v] of typed) await page.fill('#' + id, v);
  await setAnswers(page, { settings_set_thresholds: settingsOf('kyoiku', 80000, 300, 0, 0), settings_get_thresholds: settingsOf('kyoiku', 80000, 300, 0, 0) });
  from = await callCount(page);
  await page.click('#thSaveBtn');
  await page.waitForFunction(() => document.getElementById('thSaveMsg').textContent.startsWith('保存'));
  assert.deepEqual((await sets())[1], { thresholdAmount: 80000, thresholdLapse: 300, thresholdStayLow: 0, thresholdStayHi: 0 });
  assert.equal(await page.textContent('#thSaveMsg'), '保存しました。判定の線を新しくします');
  assert.deepEqual((await linesForm(page)).fields, ['80000', '300', '0', '0']);
  // the menu reads the lines that stand, no longer those of the template they started from
  const menu = (await linesForm(page)).options;
  assert.deepEqual(menu.filter((o) => o[2]), [['', '手で決めた線（80,000円 / 離脱300日 / 滞在0〜0日）', true]]);
  assert.equal(menu.length, 7);
  await page.waitForFunction((f) => window.__QUORVANE_CALLS__.slice(f).some((c) => c.name === 'kokyaku_bubble'), from);
  await context.clock.runFor(4000);
  assert.equal(await page.textContent('#thSaveMsg'), '');

  // failures: the backend's text after the Part's phrase; the message stays
  await setAnswers(page, { settings_set_thresholds: { $reject: '閾値に負の数は入れられません' } });
  await page.fill('#thAmount', '-1');
  await page.click('#thSaveBtn');
  await page.waitForFunction(() => document.getElementById('thSaveMsg').textContent.startsWith('保存に失敗'));
  assert.equal(await page.textContent('#thSaveMsg'), '保存に失敗：閾値に負の数は入れられません');
  await setAnswers(page, { settings_set_thresholds: { $reject: '業種テンプレの名前が違います：x' } });
  await page.selectOption('#thTemplate', 'shigyo');
  await page.waitForFunction(() => document.getElementById('thSaveMsg').textContent.startsWith('テンプレ'));
  assert.equal(await page.textContent('#thSaveMsg'), 'テンプレ切替に失敗：業種テンプレの名前が違います：x');
  await context.clock.runFor(10000);
  assert.equal(await page.textContent('#thSaveMsg'), 'テンプレ切替に失敗：業種テンプレの名前が違います：x');
  assert.deepEqual(errors, []);
});

test('classification lines: a load while the owner types leaves the typed figures; a save during a load loads again after it', async () => {
  const { page, errors } = await openKokyaku({ ...LIVE, settings_get_thresholds: SAMPLE_LINES, settings_set_thresholds: SAMPLE_LINES });
  await page.waitForFunction(() => !document.getElementById('thresholdForm').hidden);
  await page.fill('#thAmount', '123456');
  await reloadCards(page);
  assert.equal(await page.inputValue('#thAmount'), '123456');
  assert.equal(await page.inputValue('#thLapse'), '365');

  // a load under way (its status answer held) when the save answers: one more load after it
  await setAnswers(page, { kokyaku_status10: { $hold: STATUS } });
  await idle(page);
  const from = await callCount(page);
  await page.click('.side .sitem[data-goto="kokyaku"]');
  await page.waitForFunction(() => window.__KK_HELD__() === 1);
  await page.click('#thSaveBtn');
  await page.waitForFunction(() => document.getElementById('thSaveMsg').textContent !== '');
  assert.equal(await page.inputValue('#thAmount'), '100000', 'the stored figure after the save');
  await setAnswers(page, { kokyaku_status10: STATUS });
  await page.evaluate(() => window.__KK_RELEASE__());
  await page.waitForFunction((f) => window.__QUORVANE_CALLS__.slice(f).filter((c) => c.name === 'kokyaku_bubble').length === 2, from);
  await page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"]').hasAttribute('data-kk-loading'));
  const names = await namesSince(page, from);
  assert.deepEqual(names.filter((n) => n === 'kokyaku_status10').length, 2);
  assert.deepEqual(names.filter((n) => n === 'kokyaku_monthly_series').length, 1);
  assert.deepEqual(errors, []);
});

// ---- X-ray ----

const paneRows = (page) => page.$$eval('#kk-xray-pane > .mrow', (rows) => rows.map((r) => [r.querySelector('.blab').textContent, r.querySelector('.bv').textContent]));

test('X-ray: the selector lists the answer, the first customer loads by number; the pane and the form show the record', async () => {
  const { page, context, errors } = await openKokyaku(LIVE, { clock: T0 });
  await context.clock.runFor(1500); // past the loads after start
  await page.waitForFunction(() => document.querySelectorAll('#kk-xray-pane .mrow').length > 0);
  await showCard(page, 'xray');

  assert.deepEqual(await page.$$eval('#kk-xray-select option', (os) => os.map((o) => [o.value, o.textContent])),
    [['7', '<b>太</b>郎　1 優良'], ['3', '初日 未取込　5 初回（離脱）']]);
  assert.deepEqual((await callsOf(page, 'kokyaku_xray_get')).map((c) => c.args), [{ customerId: 7 }, { customerId: 7 }], "each load of the list loads its first customer");
  assert.deepEqual(await page.$$eval(['#kk-xray-sample', '#kk-xray-live'].join(','), (els) => els.map((e) => e.hidden)), [true, false]);
  assert.deepEqual(await page.$eval('#kk-xray-badge', (b) => [b.textContent, b.className]), ['自社データ可', 'badge live']);

  assert.deepEqual(await paneRows(page), [
    ['お客さま', '<b>太</b>郎1 優良・現役'], ['メール', 'taro@example.jp'], ['累計粗利', '1,934,031 円'],
    ['初回購入日', '2019-04-11'], ['最終購入日', '2026-09-02'], ['購入回数', '53 回'],
    ['お付き合いの長さ（初回〜最終）', '2,701 日'], ['最終購入からの経過（離脱の物差し）', '13 日'],
    ['層', 'リーダー（手入力／対応表）'], ['タイプ', '未取込'], ['強み枠', '未取込'], ['口ぐせ', '未取込'], ['担当', '未取込'],
    ['Rhombix位置', '未取込'], ['流入源泉', 'UTAGE（取込）'],
  ]);
  assert.equal(await page.$$eval('#kokyaku-xray b, #kokyaku-xray option *', (els) => els.length), 0, 'no element made from a name');
  assert.equal(await page.$eval('#kk-xray-pane .kk-xr-name', (e) => e.textContent), '<b>太</b>郎');
  assert.equal(await page.$$eval('#kk-xray-pane .kk-warn', (e) => e.length), 0, 'an active customer\'s elapsed days are plain');
  assert.deepEqual(await page.$$eval('#kk-xray-form input', (is) => is.map((i) => [i.id, i.value, i.placeholder])), [
    ['kk-xr-layer', 'リーダー', 'ベーシック／リーダー／…'], ['kk-xr-type', '', '素直／エセ素直／頑固'],
    ['kk-xr-strength', '', '実行力／共感力／…'], ['kk-xr-kuchiguse', '', 'やってみます／わかりました'], ['kk-xr-assignee', '', '担当者'],
  ]);

  // a customer without a first date: both dates not taken in, no tag, no stay and no elapsed rows
  await page.selectOption('#kk-xray-select', '3');
  await page.waitForFunction(() => document.querySelector('#kk-xray-pane .kk-xr-name').textContent === '初日 未取込');
  assert.deepEqual((await callsOf(page, 'kokyaku_xray_get')).map((c) => c.args), [{ customerId: 7 }, { customerId: 7 }, { customerId: 3 }]);
  assert.deepEqual((await paneRows(page)).slice(0, 5), [
    ['お客さま', '初日 未取込'], ['累計粗利', '0 円'], ['初回購入日', '未取込'], ['最終購入日', '未取込'], ['購入回数', '0 回'],
  ]);
  assert.equal((await paneRows(page)).length, 12);
  assert.equal(await page.$$eval('#kk-xray-pane .kk-tag', (t) => t.length), 0);
  assert.equal(await page.inputValue('#kk-xr-layer'), '', 'the form follows the record');

  // a failing read is written into the pane, as text
  await setAnswers(page, { kokyaku_xray_get: { $reject: '<i>DB エラー</i>: no rows' } });
  await page.selectOption('#kk-xray-select', '7');
  await page.waitForFunction(() => document.getElementById('kk-xray-pane').textContent.startsWith('読み込みに失敗'));
  assert.equal(await page.textContent('#kk-xray-pane'), '読み込みに失敗：<i>DB エラー</i>: no rows');
  assert.equal(await page.$$eval('#kk-xray-pane i', (e) => e.length), 0);
  assert.deepEqual(errors, []);
});

// The backend answers the list one array per field; the selector and the first customer's load
// are those of the same list as one object per customer.
test('X-ray: a list of one array per field fills the selector as the same list of objects does', async () => {
  const columns = (entries) => Object.fromEntries(['active', 'class', 'email', 'id', 'name', 'purchases', 'total_paid']
    .map((k) => [k, entries.map((e) => e[k])]));
  const { page, context, errors } = await openKokyaku({ ...LIVE, kokyaku_xray_list: { ...LIST, customers: columns(LIST.customers) } }, { clock: T0 });
  await context.clock.runFor(1500);
  await page.waitForFunction(() => document.querySelectorAll('#kk-xray-pane .mrow').length > 0);
  await showCard(page, 'xray');
  assert.deepEqual(await page.$$eval('#kk-xray-select option', (os) => os.map((o) => [o.value, o.textContent])),
    [['7', '<b>太</b>郎　1 優良'], ['3', '初日 未取込　5 初回（離脱）']]);
  assert.deepEqual((await callsOf(page, 'kokyaku_xray_get')).map((c) => c.args), [{ customerId: 7 }, { customerId: 7 }]);
  assert.equal(await page.$eval('#kk-xray-pane .kk-xr-name', (e) => e.textContent), '<b>太</b>郎');

  assert.deepEqual(errors, []);
});

test('X-ray tag: class and state give its colour; a lapsed customer\'s elapsed days are in the warning colour', async () => {
  const cases = [
    { cls: 1, active: true, tag: 'kk-tag-good', text: '1 優良・現役' },
    { cls: 1, active: false, tag: 'kk-tag-amber', text: '1 優良・離脱' },
    { cls: 3, active: true, tag: 'kk-tag-plain', text: '3 流行・現役' },
    { cls: 3, active: false, tag: 'kk-tag-amber', text: '3 流行・離脱' },
    { cls: 5, active: true, tag: 'kk-tag-plain', text: '5 初回・現役' },
    { cls: 5, active: false, tag: 'kk-tag-bad', text: '5 初回・離脱' },
  ];
  const records = {};
  cases.forEach((c, k) => {
    records[100 + k] = record(100 + k, { name: `客${k}`, class: c.cls, active: c.active, first_paid_at: '2025-01-01',
      last_paid_at: '2025-06-01', stay_days: 151, days_since_first: 622, days_since_last: 471, total_paid: 5000, purchases: 2 });
  });
  const list = { has_data: true, unfilled: 0, customers: cases.map((c, k) => listEntry(100 + k, `客${k}`, c.cls, c.active)) };
  // The page reloads the list (and with it the first customer) a little after start; the
  // clock is held past those loads, so that no reload comes between a choice and its check.
  const { page, context, errors } = await openKokyaku({ ...LIVE, kokyaku_xray_list: list, kokyaku_xray_get: records }, { clock: T0 });
  await context.clock.runFor(1500);
  await page.waitForFunction(() => document.querySelectorAll('#kk-xray-pane .mrow').length > 0);
  await showCard(page, 'xray');

  const colours = await page.evaluate(() => {
    const probe = (v) => {
      const s = document.createElement('span');
      s.style.color = `var(${v})`;
      document.getElementById('kk-xray-pane').appendChild(s);
      const c = getComputedStyle(s).color;
      s.remove();
      return c;
    };
    return { 'kk-tag-good': probe('--good'), 'kk-tag-amber': probe('--amber'), 'kk-tag-bad': probe('--bad'), 'kk-tag-plain': probe('--tx') };
  });
  for (const [k, c] of cases.entries()) {
    await page.selectOption('#kk-xray-select', String(100 + k));
    await page.waitForFunction((n) => document.querySelector('#kk-xray-pane .kk-xr-name').textContent === n, `客${k}`);
    const tag = await page.$eval('#kk-xray-pane .kk-tag', (t) => ({ text: t.textContent, cls: t.className, colour: getComputedStyle(t).color }));
    assert.deepEqual(tag, { text: c.text, cls: 'kk-tag ' + c.tag, colour: colours[c.tag] }, JSON.stringify(c));
    const elapsed = await page.$$eval('#kk-xray-pane .kk-warn', (e) => e.map((x) => [x.textContent, getComputedStyle(x).fontWeight]));
    assert.deepEqual(elapsed, c.active ? [] : [['471 日', '800']], JSON.stringify(c));
  }
  assert.deepEqual(errors, []);
});

test('X-ray edit form: the buttons, the exact save arguments, the message times, and the first customer after a save', async () => {
  const second = { ...NOFIRST, layer: 'ベーシック', assignee: '山田 ' };
  const { page, context, errors } = await openKokyaku({
    ...LIVE, kokyaku_xray_get: { 7: TARO, 3: second }, kokyaku_xray_update: { ...second, layer: null, type: '頑固' },
  }, { clock: T0 });
  await context.clock.runFor(1500);
  await page.waitForFunction(() => document.querySelectorAll('#kk-xray-pane .mrow').length > 0);
  await showCard(page, 'xray');

  // "この 1 人を書き直す" opens and closes the panel; "やめる" closes it and clears the message line
  assert.equal(await page.isVisible('#kk-xray-form'), false);
  await page.click('#kk-xray-edit');
  assert.equal(await page.isVisible('#kk-xray-form'), true);
  await page.click('#kk-xray-edit');
  assert.equal(await page.isVisible('#kk-xray-form'), false);
  await page.click('#kk-xray-taiwa');
  assert.equal(await page.textContent('#kk-xray-msg'),
    '対話は左メニュー「AI-Orin に相談」から開いてください（対話後、その方の口ぐせが自動で反映されます）');
  assert.equal(await page.getAttribute('#kk-xray-taiwa', 'title'), '別画面（新規タブ扱い）で対話を開きます');
  await context.clock.runFor(7999);
  assert.notEqual(await page.textContent('#kk-xray-msg'), '');
  await context.clock.runFor(1);
  assert.equal(await page.textContent('#kk-xray-msg'), '');
  await page.click('#kk-xray-taiwa');
  await page.click('#kk-xray-edit');
  await page.click('#kk-xray-cancel');
  assert.equal(await page.isVisible('#kk-xray-form'), false);
  assert.equal(await page.textContent('#kk-xray-msg'), '');

  // Escape is "やめる": from an input of the panel (the edit button takes the focus) or from the page
  await page.click('#kk-xray-taiwa');
  await page.click('#kk-xray-edit');
  await page.focus('#kk-xr-type');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#kk-xray-form'), false, 'Escape in an input of the panel');
  assert.equal(await page.textContent('#kk-xray-msg'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'kk-xray-edit');
  await page.click('#kk-xray-edit');
  await page.focus('#kk-xr-type');
  await page.evaluate(() => document.activeElement.dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Escape', isComposing: true, bubbles: true })));
  assert.equal(await page.isVisible('#kk-xray-form'), true, 'an input method\'s Escape leaves the panel open');
  // with the foot menu open over it, the first Escape closes the menu alone, the second the panel
  await page.click('#app-menu-btn');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#app-menu'), false);
  assert.equal(await page.isVisible('#kk-xray-form'), true, 'the first Escape closes the menu alone');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#kk-xray-form'), false, 'the second closes the panel');

  // edit the second customer: タイプ 頑固, 層 emptied, the rest as they stand
  await page.selectOption('#kk-xray-select', '3');
  await page.waitForFunction(() => document.getElementById('kk-xr-assignee').value === '山田 ');
  assert.equal(await page.inputValue('#kk-xr-layer'), 'ベーシック');
  await page.click('#kk-xray-edit');
  await page.fill('#kk-xr-layer', '');
  await page.fill('#kk-xr-type', '頑固');
  await page.fill('#kk-xr-kuchiguse', '　やってみます ');
  const listed = (await callsOf(page, 'kokyaku_xray_list')).length;
  await page.click('#kk-xray-save');
  await page.waitForFunction(() => document.getElementById('kk-xray-msg').textContent === '保存しました');
  assert.deepEqual((await callsOf(page, 'kokyaku_xray_update')).map((c) => c.args), [
    { customerId: 3, layer: '', type: '頑固', strengthSlot: '', kuchiguse: '　やってみます ', assignee: '山田 ' },
  ]);
  assert.equal(await page.isVisible('#kk-xray-form'), false);

  // the list is read again and its first customer becomes current, not the one just edited
  await page.waitForFunction((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === 'kokyaku_xray_list').length > n, listed);
  await page.waitForFunction(() => document.querySelector('#kk-xray-pane .kk-xr-name').textContent === '<b>太</b>郎');
  assert.deepEqual((await callsOf(page, 'kokyaku_xray_get')).pop().args, { customerId: 7 });
  assert.equal(await page.inputValue('#kk-xray-select'), '7');
  await context.clock.runFor(3499);
  assert.equal(await page.textContent('#kk-xray-msg'), '保存しました');
  await context.clock.runFor(1);
  assert.equal(await page.textContent('#kk-xray-msg'), '');

  // a rejected save says so and keeps the panel open
  await setAnswers(page, { kokyaku_xray_update: { $reject: 'customer.id=7 が居ません' } });
  await page.click('#kk-xray-edit');
  await page.click('#kk-xray-save');
  await page.waitForFunction(() => document.getElementById('kk-xray-msg').textContent.startsWith('保存に失敗'));
  assert.equal(await page.textContent('#kk-xray-msg'), '保存に失敗：customer.id=7 が居ません');
  assert.equal(await page.isVisible('#kk-xray-form'), true);
  assert.deepEqual((await callsOf(page, 'kokyaku_xray_update')).pop().args.customerId, 7);
  assert.deepEqual(errors, []);
});

// The form's whole box lies inside the window (the scrolled main area and the window itself).
const formInSight = (page) => page.$eval('#kk-xray-form', (f) => {
  const r = f.getBoundingClientRect();
  return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
});

test('X-ray edit form: words abandoned with やめる, Escape or the edit button are gone when it opens again and never saved; it opens in sight', async () => {
  for (const viewport of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
    const { page, errors } = await openKokyaku({ ...LIVE, kokyaku_xray_update: TARO }, { viewport });
    await page.waitForFunction(() => document.querySelectorAll('#kk-xray-pane .mrow').length > 0);
    await showCard(page, 'xray');
    const form = () => page.$$eval('#kk-xray-form input', (is) => is.map((i) => i.value));
    const STORED = ['リーダー', '', '', '', ''];

    for (const leave of ['cancel', 'escape', 'edit']) {
      await page.click('#kk-xray-edit');
      assert.equal(await formInSight(page), true, `the form is brought into sight (${leave})`);
      if (leave === 'cancel') await shot(page, `kokyaku-xray-form-${viewport.width}`);
      await page.fill('#kk-xr-kuchiguse', 'ちょっと短めで');
      await page.fill('#kk-xr-layer', 'アンバサダー');
      if (leave === 'cancel') await page.click('#kk-xray-cancel');
      if (leave === 'escape') await page.keyboard.press('Escape');
      if (leave === 'edit') await page.click('#kk-xray-edit');
      assert.equal(await page.isVisible('#kk-xray-form'), false);
      assert.deepEqual(await form(), STORED, `left with ${leave}: the form holds what is stored`);
      await page.click('#kk-xray-edit');
      assert.deepEqual(await form(), STORED, `reopened after ${leave}: what is stored`);
      await page.click('#kk-xray-cancel');
    }
    // the next save sends what is stored and what was typed this time only
    await page.click('#kk-xray-edit');
    await page.fill('#kk-xr-assignee', '佐藤');
    await page.click('#kk-xray-save');
    await page.waitForFunction(() => document.getElementById('kk-xray-msg').textContent === '保存しました');
    assert.deepEqual((await callsOf(page, 'kokyaku_xray_update')).map((c) => c.args), [
      { customerId: 7, layer: 'リーダー', type: '', strengthSlot: '', kuchiguse: '', assignee: '佐藤' },
    ]);
    assert.deepEqual(errors, []);
  }
});

// ---- monthly series ----

test('monthly series: all customers asked with an empty object; rows, subtitle and total from the answer', async () => {
  const { page, context, errors } = await openKokyaku({ ...LIVE, sample_data_status: { installed: true, has_data: true } }, { clock: T0 });
  await context.clock.runFor(1500); // past the loads after start
  await page.waitForFunction(() => !document.getElementById('kk-trend-live').hidden);
  assert.deepEqual((await callsOf(page, 'kokyaku_monthly_series')).map((c) => c.args), [{}, {}]);
  await showCard(page, 'trend');
  assert.deepEqual(await page.$$eval('#kk-trend-body tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent))), [
    ['2026-07', '1,200,000', '14', '9'], ['2026-08', '980,500', '11', '8'], ['2026-09', '45,000', '2', '2'],
  ]);
  assert.equal(await page.textContent('#kk-trend-note'), '合計 2,225,500 円（表示中の月）');
  assert.equal(await page.textContent('#kk-trend-sub'), '月ごとの合計（3 か月分）');
  assert.equal(await page.isVisible('#kk-trend-sample'), false);
  // the sample is installed: the stamps stay "見本" and the subtitle is shown
  await page.waitForFunction(() => document.documentElement.classList.contains('ds-sample'));
  assert.equal(await page.isVisible('#kk-trend-sub'), true);
  assert.deepEqual(await page.$eval('#kk-trend-badge', (b) => [b.textContent, b.className]), ['見本', 'badge sample']);

  // the subtitle belongs to the sample state only
  const own = await openKokyaku(LIVE);
  await own.page.waitForFunction(() => !document.getElementById('kk-trend-live').hidden && document.documentElement.classList.contains('ds-own'));
  await showCard(own.page, 'trend');
  assert.equal(await own.page.isVisible('#kk-trend-sub'), false);
  assert.deepEqual(errors, []);
});

// ---- failures ----

const KOKYAKU_ITEM = '.side .sitem[data-goto="kokyaku"]';
test('failing commands: each card says its failure in place of its picture, the console keeps the warning; the next answer mends it', async () => {
  const failing = {
    ...OWN,
    kokyaku_bubble: { $reject: 'DB エラー: bubble' }, kokyaku_status10: { $reject: 'DB エラー: status' },
    kokyaku_xray_list: { $reject: 'DB エラー: list' }, kokyaku_monthly_series: { $reject: 'DB エラー: series' },
    settings_get_thresholds: { $reject: 'DB エラー: lines' },
  };
  const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridge(failing) });
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  const expected = ['kokyaku_bubble failed: DB エラー: bubble', 'kokyaku_status10 failed: DB エラー: status',
    'kokyaku_xray_list failed: DB エラー: list', 'kokyaku_monthly_series failed: DB エラー: series',
    'settings_get_thresholds failed: DB エラー: lines'];
  await page.click('.side .sitem[data-goto="kokyaku"]');
  await waitUntil(() => expected.every((w) => warnings.includes(w)), () => `warnings: ${JSON.stringify(warnings)}`);
  await page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"]').hasAttribute('data-kk-loading'));
  // each card: its failure line, and nothing else of its body shown (no sample to take for data)
  const cards = () => page.$$eval('.screen[data-screen="kokyaku"] .kk-card', (cs) => cs.map((c) => {
    const body = c.querySelector(':scope > .bb');
    const line = body.querySelector(':scope > .kk-load-fail');
    const others = [...body.children].filter((e) => e !== line && e.getClientRects().length > 0).length;
    return [c.id, line ? line.textContent : null, others];
  }));
  const want = [
    ['kokyaku-status10', '読み込みに失敗：DB エラー: status', 0], ['kokyaku-hantei', '読み込みに失敗：DB エラー: lines', 0],
    ['kokyaku-xray', '読み込みに失敗：DB エラー: list', 0], ['kokyaku-trend', '読み込みに失敗：DB エラー: series', 0],
    ['kokyaku-bubble', '読み込みに失敗：DB エラー: bubble', 0],
  ];
  assert.deepEqual((await cards()).filter((c) => want.some((w) => w[0] === c[0])).sort(), want.slice().sort());
  for (const id of ['kokyaku-status10', 'kokyaku-bubble']) {
    await sideRow(page, KOKYAKU_ITEM, id === 'kokyaku-bubble' ? 'bubble' : 'status10');
    assert.ok(await page.isVisible(`#${id} .kk-load-fail`), id + ': the failure is seen');
  }
  assert.equal(await page.$('#shirase-obi:not([hidden])'), null, 'no notice band');

  // answered at the next load, every card is itself again
  await setAnswers(page, { ...LIVE, settings_get_thresholds: SAMPLE_LINES });
  await sideRow(page, KOKYAKU_ITEM, 'status10');
  await page.waitForFunction(() => document.querySelectorAll('.screen[data-screen="kokyaku"] .kk-load-fail').length === 0);
  assert.equal(await page.$$eval('.screen[data-screen="kokyaku"] .kk-failed', (l) => l.length), 0);
  assert.deepEqual(errors, []);
});

// Waits for a condition of the test's own state (events the page sent), checked as they arrive.
async function waitUntil(cond, describe, limitMs = 10000) {
  const end = Date.now() + limitMs;
  while (!cond()) {
    if (Date.now() > end) throw new Error('not reached: ' + describe());
    await new Promise((r) => setImmediate(r));
  }
}

// ---- when the cards load ----

test('loading: 300 ms after load and 1,200 ms after start while shown, 200 ms after a press on the screen\'s items; the small answers first, the bubble last; persona loads nothing', async () => {
  const names = ['kokyaku_bubble', 'kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_xray_get', 'kokyaku_monthly_series'];
  const fresh = (got) => got.filter((n) => names.includes(n));
  const ONE_LOAD = ['kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_monthly_series', 'kokyaku_xray_get', 'kokyaku_bubble'];

  // shown at start
  const shownAt = await openKokyaku(LIVE, { clock: T0 });
  const steps = [[299, []], [1, ONE_LOAD], [899, []], [1, ONE_LOAD], [5000, []]];
  let from = await callCount(shownAt.page);
  for (const [ms, want] of steps) {
    await shownAt.context.clock.runFor(ms);
    const got = fresh(await namesSince(shownAt.page, from));
    assert.deepEqual(got, want, `after ${ms} ms more`);
    from = await callCount(shownAt.page);
  }
  // the lines are asked with the small answers, before the bubble
  const order = await shownAt.page.evaluate(() => window.__QUORVANE_CALLS__.map((c) => c.name));
  assert.deepEqual(order.slice(order.indexOf('settings_get_thresholds'), order.indexOf('kokyaku_bubble') + 1),
    ['settings_get_thresholds', ...ONE_LOAD]);

  // another screen at start: nothing loads until the customers screen is asked for
  const hidden = await openKokyaku(LIVE, { clock: T0, fragment: 'bunseki' });
  await hidden.context.clock.runFor(3000);
  assert.deepEqual(fresh(await namesSince(hidden.page, 0)), []);

  // a press inside an element with one of the four sub-row keys, or a link to the screen, loads without the check
  await hidden.page.evaluate(() => {
    const side = document.querySelector('.side .side-list');
    for (const key of ['persona', 'xray', 'trend']) {
      const row = document.createElement('div');
      row.setAttribute('data-go', key);
      row.innerHTML = '<span class="t">' + key + '</span>';
      side.appendChild(row);
    }
  });
  from = await callCount(hidden.page);
  await hidden.page.dispatchEvent('.side [data-go="persona"] .t', 'click');
  await hidden.context.clock.runFor(3000);
  assert.deepEqual(fresh(await namesSince(hidden.page, from)), [], 'the persona row loads nothing');
  for (const target of ['.side [data-go="xray"] .t', '.side [data-go="trend"]', '.screen[data-screen="tenken"] [data-goto="kokyaku"]']) {
    await hidden.page.evaluate(() => window.__goto('bunseki'));
    from = await callCount(hidden.page);
    await hidden.page.dispatchEvent(target, 'click');
    await hidden.context.clock.runFor(199);
    assert.deepEqual(fresh(await namesSince(hidden.page, from)), [], target);
    await hidden.context.clock.runFor(1);
    assert.deepEqual(fresh(await namesSince(hidden.page, from)), ONE_LOAD, target);
  }
  assert.deepEqual([...shownAt.errors, ...hidden.errors], []);
});

test('one load per visit: the side item and then "お客さまを5つに分ける" while the load is under way run each command once', async () => {
  const names = ['settings_get_thresholds', 'kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_monthly_series', 'kokyaku_xray_get', 'kokyaku_bubble'];
  const count = (page, from) => page.evaluate(({ f, ns }) => {
    const out = {};
    for (const n of ns) out[n] = window.__QUORVANE_CALLS__.slice(f).filter((c) => c.name === n).length;
    return out;
  }, { f: from, ns: names });
  const once = Object.fromEntries(names.map((n) => [n, 1]));
  const { page, context, errors } = await openKokyaku({ ...LIVE, kokyaku_status10: { $hold: STATUS } }, { clock: T0, fragment: 'bunseki' });
  await context.clock.runFor(3000);
  let from = await callCount(page);
  await page.click('.side .sitem[data-goto="kokyaku"]');
  await context.clock.runFor(200);
  await page.waitForFunction(() => window.__KK_HELD__() === 1);
  await page.click('.side [data-go="status10"]');
  await context.clock.runFor(3000);
  // the bubble waits for the small answers; the press found the load under way
  assert.deepEqual(await count(page, from), { ...once, kokyaku_xray_get: 1, kokyaku_bubble: 0 });
  await page.evaluate(() => window.__KK_RELEASE__());
  await page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"]').hasAttribute('data-kk-loading'));
  assert.deepEqual(await count(page, from), once);
  assert.equal(await page.textContent('#kk-status-sub'), '5つの区分 × 現役／離脱 ＝ 10 とおり（人数 550・2026-09-15 時点）');

  // once the load is over, the next press loads again, once
  from = await callCount(page);
  await page.click('.side [data-go="bubble"]');
  await context.clock.runFor(200);
  await page.waitForFunction(() => window.__KK_HELD__() === 1);
  await page.evaluate(() => window.__KK_RELEASE__());
  await page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"]').hasAttribute('data-kk-loading'));
  assert.deepEqual(await count(page, from), once);
  assert.deepEqual(errors, []);
});

test('outside the window every card keeps its sample picture', async () => {
  const { page, context, errors } = await suite.open({ fragment: 'kokyaku', clock: T0 });
  await context.clock.runFor(3000);
  await page.click('.side .sitem[data-goto="kokyaku"]');
  await context.clock.runFor(3000);
  assert.equal(await page.evaluate(() => window.__QUORVANE__ === undefined && document.documentElement.classList.contains('ds-browser')), true);
  assert.deepEqual(await statusCells(page), [
    SAMPLE_STATUS_FIRST_ROW, ['2 コツコツ', '8', '37', '45', '18,053'], ['3 流行', '6', '6', '12', '459,857'],
    ['4 ヨチヨチ', '12', '53', '65', '226,065'], ['5 初回', '57', '267', '324', '32,674'], ['合計', '144', '406', '550', ''],
  ]);
  assert.equal(await page.textContent('#kk-status-note'), '「1 回買って 240 日以上音沙汰なし」の人数 — 人／全 — 人中。');
  assert.deepEqual(await page.$$eval(['#kk-xray-sample', '#kk-xray-live', '#kk-trend-sample', '#kk-trend-live', '#kk-bubble-note'].join(','),
    (els) => els.map((e) => e.hidden)), [false, true, false, true, true]);
  assert.equal(await page.$eval('#kk-bubble-chart', (s) => s.childNodes.length), 0);
  assert.deepEqual(await page.$$eval('.kk-card .badge', (bs) => bs.map((b) => b.textContent)), ['見本', '見本', '見本', '見本']);
  // the screen's shell parts: the advisor link with its genre, the direction bands and the data band
  assert.equal(await page.getAttribute('.screen[data-screen="kokyaku"] .askbtn', 'data-ask'), 'hito');
  assert.deepEqual(await page.$$eval('.kk-card .dir', (ds) => ds.map((d) => [d.closest('.kk-card').id, d.querySelector('.dir-good').textContent, d.querySelector('.dir-bad').textContent])), [
    ['kokyaku-status10', '◀ 優良・コツコツが多い', '初回・ヨチヨチのまま'], ['kokyaku-trend', '◀ 現役が増える', '離脱が増える'],
  ]);
  assert.equal(await page.$$eval('.screen[data-screen="kokyaku"] .fillin[data-fill="customer"]', (f) => f.length), 1);
  assert.deepEqual(errors, []);
});

// ---- the sub-menu under "顧客の計器" ----

test('sub-menu: five rows in order; "顧客レントゲン" reloads all four cards and shows only the X-ray card', async (t) => {
  const { page, errors } = await openKokyaku(LIVE);
  if (!(await page.evaluate(() => window.__pageNav && window.__pageNav.kokyaku))) {
    t.skip('the side-bar sub-menus are not in this tree');
    return;
  }
  await page.waitForSelector('.side [data-go="status10"]');
  assert.deepEqual(await page.$$eval('.side [data-go]', (rows) => rows
    .filter((r) => ['status10', 'xray', 'trend', 'bubble', 'persona'].includes(r.getAttribute('data-go')))
    .map((r) => [r.getAttribute('data-go'), r.textContent.trim()])), [
    ['status10', 'お客さまを5つに分ける'], ['xray', '顧客レントゲン'], ['trend', '顧客の推移'], ['bubble', 'バブルチャート'], ['persona', 'ペルソナ設定'],
  ]);
  const from = await callCount(page);
  await page.click('.side [data-go="xray"]');
  await page.waitForFunction((f) => {
    const names = window.__QUORVANE_CALLS__.slice(f).map((c) => c.name);
    return ['kokyaku_bubble', 'kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_monthly_series'].every((n) => names.includes(n));
  }, from);
  const shownCards = await page.$$eval('.screen[data-screen="kokyaku"] > .kk-card, #persona-card', (cs) => cs.filter((c) => c.offsetParent !== null).map((c) => c.id));
  assert.deepEqual(shownCards, ['kokyaku-xray']);
  assert.deepEqual(errors, []);
});

// ---- no customer data ----

test('no customer data: the card pages keep only the fill-in bar; the persona page still shows the persona card and works', async () => {
  const PERSONAS = { persona_list: [{ name: '<i>常連</i>さん', updated_at: '2026-09-01 10:00', size: 2345 }], persona_list_archived: [] };
  const cases = [
    { name: 'empty', theme: 'light', state: 'ds-empty', answers: {
      sample_data_status: { installed: false, has_data: false, rows: 0 },
      data_status: { customer: 0, customer_month: 0, import_accounting: 0, strac: 0 },
    } },
    { name: 'own-no-customers', theme: 'dark', state: 'ds-own', answers: {
      sample_data_status: { installed: false, has_data: true, rows: 8 },
      data_status: { customer: 0, customer_month: 0, import_accounting: 8, strac: 0 },
    } },
  ];
  const shown = (page) => page.$$eval('.screen[data-screen="kokyaku"] > .kk-card, .screen[data-screen="kokyaku"] > .fillin',
    (cs) => cs.filter((c) => c.offsetParent !== null).map((c) => c.id || 'fillin'));
  for (const c of cases) {
    const { page, errors } = await openKokyaku({ ...c.answers, ...PERSONAS }, { storage: { quorvane_haishoku: c.theme } });
    await page.waitForFunction((state) => ['ds-no-kokyaku', state].every((k) => document.documentElement.classList.contains(k)), c.state);
    await page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"] .fillin').hidden);
    if (!(await page.evaluate(() => window.__pageNav && window.__pageNav.kokyaku))) {
      // without the sub-menus every box of the screen shows at once: only the persona card of them
      assert.deepEqual(await shown(page), ['fillin', 'persona-card'], c.name);
    } else {
      await page.click('.side [data-go="status10"]');
      assert.deepEqual(await shown(page), ['fillin'], `${c.name}: the status page`);
      await page.click('.side [data-go="persona"]');
      assert.deepEqual(await shown(page), ['fillin', 'persona-card'], `${c.name}: the persona page`);
    }
    // the card's body and its list, with the name as written
    await page.waitForSelector('#persona-list .pe-row', { state: 'visible' });
    assert.equal(await page.isVisible('#persona-card > .bb'), true, c.name);
    assert.deepEqual(await page.$$eval('#persona-list .pe-row', (rs) => rs.map((r) => [r.querySelector('.pe-name').textContent, r.querySelector('.pe-size').textContent])),
      [['<i>常連</i>さん', '2.3 KB']], c.name);
    assert.equal(await page.isDisabled('#persona-export'), true, c.name);
    await page.click('#persona-list .pe-row');
    assert.equal(await page.isEnabled('#persona-export'), true, `${c.name}: a chosen persona can be handed out`);
    assert.equal(await page.isVisible('#persona-taiwa'), true, c.name);
    await fsp.mkdir(SHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(SHOT_DIR, `kokyaku-persona-${c.name}-${c.theme}.png`), animations: 'disabled' });
    assert.deepEqual(errors, [], c.name);
  }
});

// ---- screenshots ----

test('screenshots of every card in the light and the dark palette', async () => {
  await fsp.mkdir(SHOT_DIR, { recursive: true });
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openKokyaku({ ...LIVE, settings_get_thresholds: SAMPLE_LINES }, { storage: { quorvane_haishoku: theme }, viewport: { width: 1280, height: 2000 } });
    await page.waitForFunction(() => document.querySelectorAll('#kk-xray-pane .mrow').length > 0
      && document.querySelectorAll('#kk-bubble-chart circle').length > 0 && !document.getElementById('kk-trend-live').hidden
      && document.getElementById('kk-status-sub').textContent.startsWith('5つの区分 ×'));
    await showCard(page, 'xray');
    await page.click('#kk-xray-edit');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.waitForFunction(() => !document.getElementById('thresholdForm').hidden);
    for (const id of ['kokyaku-status10', 'kokyaku-hantei', 'kokyaku-xray', 'kokyaku-trend', 'kokyaku-bubble']) {
      await showCard(page, id.replace('kokyaku-', ''));
      await page.locator('#' + id).screenshot({ path: path.join(SHOT_DIR, `kokyaku-${id.replace('kokyaku-', '')}-${theme}.png`) });
    }
    assert.deepEqual(errors, []);

    // the sample pictures, as the page shows them outside the window
    const sample = await suite.open({ fragment: 'kokyaku', storage: { quorvane_haishoku: theme }, viewport: { width: 1280, height: 1000 } });
    await sample.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    for (const id of ['kokyaku-status10', 'kokyaku-hantei', 'kokyaku-xray', 'kokyaku-trend']) {
      await showCard(sample.page, id.replace('kokyaku-', ''));
      await sample.page.locator('#' + id).screenshot({ path: path.join(SHOT_DIR, `kokyaku-${id.replace('kokyaku-', '')}-sample-${theme}.png`) });
    }
  }
});
