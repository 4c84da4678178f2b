// Data state and colour marks: the three states of the database with canned backends,
// and the page outside the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot } from './support/page.mjs';

const suite = pageSuite();

const ZERO_COUNTS = {
  customer: 0, customer_month: 0, import_accounting: 0, import_marketing: 0,
  import_payment: 0, pocket: 0, product: 0, strac: 0,
};
// Old numbers a screen might still get back for an empty database.
const MONEY = { has_data: true, sales: 10532954, gross_profit: 8123456, pretax_income: -147595 };

const EMPTY = {
  sample_data_status: { has_data: false, installed: false, installed_at: null, rows: 0 },
  data_status: ZERO_COUNTS,
  metrics_money: MONEY,
};
const SAMPLE = {
  sample_data_status: { has_data: true, installed: true, installed_at: '2026-08-30 09:12:00', rows: 420 },
  data_status: { ...ZERO_COUNTS, customer: 36, customer_month: 172, import_accounting: 4, product: 6, strac: 208 },
  metrics_money: MONEY,
};
const OWN = {
  sample_data_status: { has_data: true, installed: false, installed_at: null, rows: 3 },
  data_status: { ...ZERO_COUNTS, customer: 3 },
};

// Runs before the page's scripts and after the stub bridge: keeps every backend call in
// session storage, so that calls made just before a reload can still be read after it.
const KEEP_CALLS = `
  (() => {
    const core = window.__QUORVANE__ && window.__QUORVANE__.core;
    if (!core) return;
    const invoke = core.invoke.bind(core);
    core.invoke = (name, args) => {
      const kept = JSON.parse(sessionStorage.getItem('test.calls') || '[]');
      kept.push({ name, args: args === undefined ? null : args });
      sessionStorage.setItem('test.calls', JSON.stringify(kept));
      return invoke(name, args);
    };
  })();
`;
const keptCalls = async (page, name) =>
  (await page.evaluate(() => JSON.parse(sessionStorage.getItem('test.calls') || '[]'))).filter((c) => c.name === name);

// Runs before the page's scripts: records every quorvane:ds, and lets a "screen" put a
// box with an own-data stamp on the money screen before the state is known.
const RECORD_DS = `
  window.__dsSeen = [];
  document.addEventListener('quorvane:ds', (e) => window.__dsSeen.push(e.detail.state));
  document.addEventListener('DOMContentLoaded', () => {
    const card = document.createElement('div');
    card.className = 'card';
    card.id = 'early-card';
    card.innerHTML = '<span class="badge live" id="early-stamp">自社データ可</span>';
    document.querySelector('.screen[data-screen="jisha"]').appendChild(card);
  });
`;

const rootClasses = (page) =>
  page.evaluate(() => [...document.documentElement.classList].filter((c) => c.startsWith('ds-')).sort());

const dots = (page) =>
  page.$$eval('.side .sitem[data-goto]', (els) => els.map((e) => e.getAttribute('data-goto') + ':' + e.getAttribute('data-status')));

const bar = (page, screen) =>
  page.evaluate((screen) => {
    const b = document.querySelector(`.screen[data-screen="${screen}"] .fillin`);
    if (!b) return null;
    return {
      hidden: b.hidden,
      badge: b.querySelector('.fi-badge')?.textContent ?? null,
      title: b.querySelector('.fi-title')?.textContent ?? null,
      buttons: [...b.querySelectorAll('button')].map((x) => x.textContent),
      note: b.querySelector('.fi-note')?.textContent ?? null,
      bold: b.querySelector('.fi-note b')?.textContent ?? null,
    };
  }, screen);

// A screen that draws late: a box with figures, filled from the backend.
const addMoneyScreen = (page, late = 200) =>
  page.evaluate(async (late) => {
    const scr = document.querySelector('.screen[data-screen="bunseki"]');
    const card = document.createElement('div');
    card.className = 'card';
    card.innerHTML = '<span class="bn" id="m-sales"></span><span class="bn" id="m-pretax"></span>' +
      '<span class="bn" id="mk_ima_pct"></span><span class="bn" id="gn-avg"></span>' +
      '<span class="hari" id="green-fig">123</span><span class="bn" data-yen id="mv-cell"></span>' +
      '<svg id="gn-bars"><rect width="5" height="5"></rect></svg><div class="hyaku-strip" id="hy-strip"><i></i></div>';
    scr.appendChild(card);
    const m = await window.__QUORVANE__.core.invoke('metrics_money', {});
    await new Promise((r) => setTimeout(r, late));
    const yen = (n) => (n < 0 ? '−' : '') + Math.abs(n).toLocaleString('en-US');
    document.getElementById('m-sales').textContent = yen(m.sales);
    document.getElementById('m-pretax').textContent = yen(m.pretax_income);
    document.getElementById('mk_ima_pct').textContent = '12.5%';
    document.getElementById('gn-avg').textContent = '平均 ' + yen(1234567) + '円（前月比 ' + yen(-2345) + '円）';
    document.getElementById('mv-cell').textContent = yen(987654) + ' 円 ／ 1,234万円 ／ 3.14';
  }, late);

const figures = (page) =>
  page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      sales: t('m-sales'), pretax: t('m-pretax'), pct: t('mk_ima_pct'), avg: t('gn-avg'), cell: t('mv-cell'),
      green: t('green-fig'), bars: document.getElementById('gn-bars').childNodes.length,
      strip: document.getElementById('hy-strip').childNodes.length,
    };
  });

test('empty database: ds-empty, grey dots, the fill-in bar with both buttons, figures reset to "—"', async () => {
  const { page, errors } = await suite.open({ fragment: 'kokyaku', backend: EMPTY, initScript: KEEP_CALLS + RECORD_DS });
  await page.waitForFunction(() => window.__dsSeen.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__DS), { state: 'empty', counts: ZERO_COUNTS });
  assert.equal(await page.evaluate(() => window.__SAMPLE_MODE), false);
  assert.deepEqual(await rootClasses(page), ['ds-empty', 'ds-no-bunseki', 'ds-no-getsuji', 'ds-no-kokyaku']);
  assert.deepEqual(await dots(page), ['sanbo:none', 'bunseki:todo', 'getsuji:todo', 'kokyaku:todo', 'aikoza:none',
    'settings:none', 'settings:none', 'jisha:none']);

  await page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"] .fillin').hidden);
  assert.deepEqual(await bar(page, 'kokyaku'), {
    hidden: false, badge: '空', title: '空まだ数字が入っていません',
    buttons: ['自社のデータを取り込む', 'サンプルデータを入れて試す'],
    note: 'UTAGE や CSV で顧客名簿を取り込むと、お客さまの5つの区分・顧客レントゲン・バブルチャートがここに出ます。サンプルデータを入れると、架空の会社の 25 人で全部の箱を試せます。',
    bold: null,
  });
  assert.equal((await bar(page, 'bunseki')).badge, '空');
  assert.equal(await page.isVisible('.screen[data-screen="kokyaku"] .fillin'), true);
  await shot(page, 'ds-empty');

  // a screen writes old numbers after the state is known: the resets take them back
  await addMoneyScreen(page);
  await page.waitForTimeout(2000);
  // every listed figure, whatever it is; a figure not on the list keeps its text
  assert.deepEqual(await figures(page), {
    sales: '—', pretax: '—', pct: '—', avg: '—', cell: '987,654 円 ／ 1,234万円 ／ 3.14', green: '—', bars: 0, strip: 0,
  });
  // the boxes of a screen without data are not displayed, the bar is
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('m-sales').closest('.card')).display), 'none');
  assert.deepEqual(await page.evaluate(() => window.__dsSeen), ['empty'], 'quorvane:ds once per load');

  // the own-data screen's box, and the import button that leads there
  await page.click('.screen[data-screen="kokyaku"] .fillin .fi-import');
  assert.equal(await page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'jisha');
  assert.equal(await page.evaluate(() => location.hash), '#jisha');
  await page.waitForFunction(() => document.getElementById('sample-data-state').textContent !== '—');
  assert.equal(await page.textContent('#sample-data-state'), '何も入っていません。');
  assert.deepEqual(await page.evaluate(() => ['sample-data-install', 'sample-data-remove', 'sample-data-file-row']
    .map((id) => document.getElementById(id).hidden)), [false, true, false]);
  // own-data stamps are not displayed in an empty card
  assert.equal(await page.isVisible('#early-stamp'), false);

  // a file install needs a file, then sends its bytes and reloads
  await page.click('#sample-data-install-file');
  assert.equal(await page.textContent('#sample-data-msg'), '先にファイルを選んでください（sample.db）');
  const bytes = Buffer.concat([Buffer.from('SQLite format 3\0'), Buffer.from([0, 255, 7])]);
  await page.setInputFiles('#sample-data-file', { name: 'sample.db', mimeType: 'application/octet-stream', buffer: bytes });
  await Promise.all([page.waitForEvent('load'), page.click('#sample-data-install-file')]);
  assert.deepEqual(await keptCalls(page, 'sample_data_install_bytes'), [{ name: 'sample_data_install_bytes', args: { bytes: [...bytes] } }]);
  assert.deepEqual(errors, []);
});
