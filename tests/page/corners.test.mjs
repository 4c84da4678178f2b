// Square corners and inputs without a box. Nothing is rounded but what is round by meaning (the
// term markers' icons, status and legend dots, the advisor's icon, radio buttons and switches),
// and every input is a 1.5px underline in --line2 (--amber on a decided figure). Looked over
// where rounded corners and boxed inputs were found: the advisor screen with its chat, band,
// windows and menu over it and the persona dialogue's panel; the first-setup wizard; the notice
// of a damaged database file. Screenshots at 1024×640 of the advisor and the wizard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered, screenSettled } from './support/page.mjs';

const suite = pageSuite();
const SMALL = { width: 1024, height: 640 };

// What a subtree (or several) breaks of the two rules: every element with a rounded corner that
// is not round by meaning, and every input with a box, or an underline other than the rule's.
// The rule's underline is read from a probe drawn the rule's way, as the browser computes it.
const offences = (page, selector) => page.evaluate((sel) => {
  const ROUND_BY_MEANING = ['.sb-icon', '.sb-dots > i', '.tm > i', '.hb-q', '.sdot', '.lg-dot', '.kk-leg > i',
    '.ti-lamp', 'input.switch', 'input[type="radio"]'].join(', ');
  const NO_UNDERLINE = 'input[type="checkbox"], input[type="radio"], input[type="file"], input[type="range"], input.switch';
  const probe = (colour) => {
    const p = document.createElement('div');
    p.style.cssText = `position:absolute;border:0;border-bottom:1.5px solid var(${colour})`;
    document.body.appendChild(p);
    const s = getComputedStyle(p);
    const line = `${s.borderBottomWidth} ${s.borderBottomStyle} ${s.borderBottomColor}`;
    p.remove();
    return line;
  };
  const plain = probe('--line2');
  const decided = probe('--amber');
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
    [...el.classList].map((c) => '.' + c).join('');
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  const found = [];
  for (const root of document.querySelectorAll(sel)) {
    for (const el of [root, ...root.querySelectorAll('*')]) {
      const s = getComputedStyle(el);
      const corners = [s.borderTopLeftRadius, s.borderTopRightRadius, s.borderBottomRightRadius, s.borderBottomLeftRadius];
      if (corners.some((c) => c !== '0px') && !el.matches(ROUND_BY_MEANING)) found.push(`${name(el)}: rounded ${corners.join(' ')}`);
      if (!el.matches('input, textarea, select') || el.matches(NO_UNDERLINE)) continue;
      const box = [s.borderTopWidth, s.borderLeftWidth, s.borderRightWidth].some((w) => w !== '0px') ||
        s.backgroundColor !== 'rgba(0, 0, 0, 0)';
      const line = `${s.borderBottomWidth} ${s.borderBottomStyle} ${s.borderBottomColor}`;
      const want = el.matches('input.edit, .edit input') ? decided : plain;
      if (box) found.push(`${name(el)}: boxed (${s.borderTopWidth} ${s.borderLeftWidth} ${s.borderRightWidth}, ${s.backgroundColor})`);
      if (line !== want) found.push(`${name(el)}: underline ${line}, not ${want}`);
    }
  }
  return found;
}, selector);

// The advisor with a consultation under way: tabs, the band, a turn with its answer, the note of
// an engine change; the list of consultations, its menu and the rename window; and the engine
// switch window.
const BRIEF = (id) => ({ id, happened_at: `2026-05-${String(id).padStart(2, '0')} 10:00:00`, finished_at: null,
  next_topic: `相談${id}の話`, msg_count: id, first_line: null, title: null, archived_at: null, deleted_at: null });
const ADVISOR = {
  sanbo_send: { incident_id: 7, answer: 'まず**売上の柱**を1つに絞りましょう。' },
  sanbo_incidents: [3, 2, 1].map(BRIEF),
  sanbo_incident_counts: { active: 3, archived: 1, deleted: 0 },
  sanbo_history: [{ role: 'me', body: '前の問い' }, { role: 'ai', body: '前の答え' }],
  sanbo_incident_rename: null,
  sanbo_seigousei_snapshot: {
    n_customer: 40, n_email: 38, n_layer: 0, n_type: 0, n_rhombix: 0, n_strength: 0, n_inflow: 0, n_pay: 120, sum_pay: 1450000,
    latest_pay: '2026-09-14', n_pay_matched: 100, sum_pay_matched: 1200000, n_pay_unmatched: 20, sum_pay_unmatched: 250000,
    n_customer_month: 90, sum_customer_month: 1300000, min_customer_month: '2025-01-01', max_customer_month: '2026-09-11',
    gap_days_pay_vs_month: 3, n_product: 0,
  },
};

test('the advisor screen: square tabs, buttons, band, log, bubbles and window; its inputs underlined; the windows over it too', async () => {
  const { page, errors } = await suite.open({ fragment: 'sanbo', viewport: SMALL, backend: ADVISOR });
  await page.waitForSelector('#sb-log .sb-ai');
  await page.waitForFunction(() => !document.getElementById('seigousei').hidden && document.querySelector('#sb-itabs .sb-itab'));
  await answered(page);
  await page.fill('#sb-input', '広告を増やすか、紹介の仕組みを先に作るか');
  await page.click('#sb-send');
  await page.waitForFunction(() => !document.getElementById('sb-send').disabled && !document.querySelector('#sb-log .sb-dots'));

  // the engine switch window over the screen, then the note of a change in the log
  await page.click('.sb-engine[data-engine="C"]');
  await page.waitForSelector('#sb-switch');
  assert.deepEqual(await offences(page, '.sb-modal-bg'), [], 'engine switch window');
  await page.click('#sb-switch >> text=何も送らずに変えるだけ');
  await page.waitForSelector('#sb-log .sb-centre');

  // the consultations' menu and the rename window with its input
  await page.click('#sb-itabs .sb-itab[data-id="3"] .sb-more');
  await page.waitForSelector('.sb-menu');
  assert.deepEqual(await offences(page, '.sb-menu'), [], 'menu');
  await page.click('.sb-menu >> text=名前を変える…');
  await page.waitForSelector('#sb-rename input');
  assert.deepEqual(await offences(page, '#sb-rename'), [], 'rename window');
  await page.keyboard.press('Escape');
  await page.click('#sb-views .sb-view[data-view="archived"]');
  await page.waitForSelector('#sb-list');
  assert.deepEqual(await offences(page, '#sb-list'), [], 'list of consultations');
  await page.keyboard.press('Escape');

  await page.click('#seigousei > summary');
  assert.deepEqual(await offences(page, '.screen[data-screen="sanbo"]'), [], 'advisor screen');
  await screenSettled(page);
  await shot(page, 'corners-sanbo-1024');
  assert.deepEqual(errors, []);
});

test('the persona dialogue: its panel, the highlighted line, the inline buttons and the hint box are square', async () => {
  const { page, errors } = await suite.open({ fragment: 'bunseki', query: 'taiwa_demo=1', viewport: SMALL });
  await page.waitForFunction(() => window.__TAIWA_STATE && document.querySelector('#sb-log .tw-btns'));
  await page.click('#sb-log .tw-btns >> text=わからない（塊ごとの逃げ道を出す）');
  await page.waitForSelector('#sb-log .tw-hint');
  await page.fill('#sb-input', '見本の答え');
  await page.click('#sb-send');
  await page.waitForSelector('#taiwa-doc .tw-last');
  assert.deepEqual(await offences(page, '.screen[data-screen="sanbo"]'), []);
  await screenSettled(page);
  await shot(page, 'corners-taiwa-1024');
  assert.deepEqual(errors, []);
});

test('the first-setup wizard: square quick buttons, its figures underlined', async () => {
  const { page, errors } = await suite.open({
    viewport: SMALL,
    backend: {
      setup_get: { done: false, headcount: null, target_atmark: null, target_by: null, since: null, katachi: null,
        yakuin_hoshu_monthly: null, decided_at: null },
      metrics_money: { has_data: true, gross_profit: 36000000 },
    },
  });
  await page.waitForFunction(() => !document.getElementById('setup').hidden);
  for (const p of ['1', '2']) await page.click(`#setup .setup-p[data-p="${p}"] [data-next]`);
  assert.deepEqual(await offences(page, '#setup'), []);
  await shot(page, 'corners-wizard-target-1024');
  await page.click('#setup .setup-p[data-p="3"] [data-next]');
  await page.click('#setup [data-years="3"]');
  await shot(page, 'corners-wizard-by-1024');
  assert.deepEqual(errors, []);
});

test('the notice of a damaged database file is square', async () => {
  const { page, errors } = await suite.open({ backend: {} });
  await page.evaluate(() => window.__QUORVANE_EMIT__('database://damaged', {
    path: '/home/me/.config/com.orin.quorvane/quorvane.db', title: 'データベースが壊れています',
    heading: '読めないところがあります', body: 'アプリを終えてから、ファイルを脇へ移してください。',
  }));
  await page.waitForSelector('#dbkizu');
  assert.deepEqual(await offences(page, '#dbkizu'), []);
  assert.deepEqual(errors, []);
});
