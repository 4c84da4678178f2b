// Data state and colour marks: the three states of the database with canned backends,
// and the page outside the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';
import { KEEP_CALLS, keptCalls } from './support/kept_calls.mjs';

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
  sample_data_install_bytes: null,
};
const SAMPLE = {
  sample_data_status: { has_data: true, installed: true, installed_at: '2026-08-30 09:12:00', rows: 420 },
  data_status: { ...ZERO_COUNTS, customer: 36, customer_month: 172, import_accounting: 4, product: 6, strac: 208 },
  metrics_money: MONEY,
  sample_data_remove: null,
};
const OWN = {
  sample_data_status: { has_data: true, installed: false, installed_at: null, rows: 3 },
  data_status: { ...ZERO_COUNTS, customer: 3 },
};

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

// The bar's texts as written (the glossary's term icons, which the shell adds to terms, left out).
const bar = (page, screen) =>
  page.evaluate((screen) => {
    const b = document.querySelector(`.screen[data-screen="${screen}"] .fillin`);
    if (!b) return null;
    const text = (sel) => {
      const el = b.querySelector(sel);
      if (!el) return null;
      const copy = el.cloneNode(true);
      copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
      return copy.textContent;
    };
    return {
      hidden: b.hidden,
      badge: text('.fi-badge'),
      title: text('.fi-title'),
      buttons: [...b.querySelectorAll('button')].map((x) => x.textContent),
      note: text('.fi-note'),
      bold: text('.fi-note b'),
    };
  }, screen);

// A screen that draws late: a box with figures, put in when the page's structure is ready
// and filled once its backend call has answered and the data state is known (an init script,
// so that its figures come after the state has been applied, as a slow screen's do).
const MONEY_SCREEN = `
  document.addEventListener('DOMContentLoaded', async () => {
    const scr = document.querySelector('.screen[data-screen="bunseki"]');
    // the money screen's own boxes make way for this one, and its drawings stay still
    for (const box of [...scr.children]) if (!box.matches('.scr-h, .fillin')) box.remove();
    if (window.__bunsekiKit) window.__bunsekiKit.painters.length = 0;
    window.__mokuhyoRecalc = () => {};
    const card = document.createElement('div');
    card.className = 'card';
    card.innerHTML = '<h3>現在位置 <span class="badge" id="money-stamp"></span></h3>' +
      '<p>売上 <span class="bn" id="m-sales"></span> 円</p><p>税引前 <span class="bn" id="m-pretax"></span> 円</p>' +
      '<p>達成率 <span class="bn" id="mk_ima_pct"></span></p><p>粗利のギネス <span class="bn" id="gn-avg"></span></p>' +
      '<p>試し <span class="hari" id="green-fig">123</span> ／ 移動平均 <span class="bn" data-yen id="mv-cell"></span></p>' +
      '<p>未接続 <span class="bn">─</span> <span class="edit">設定 3 人</span> <span class="lg-green"></span></p>' +
      '<svg id="gn-bars" width="60" height="10"><rect width="50" height="8" fill="currentColor"></rect></svg>' +
      '<div class="hyaku-strip" id="hy-strip"><i></i></div>';
    scr.appendChild(card);
    const m = await window.__QUORVANE__.core.invoke('metrics_money', {});
    if (window.__DS.state === 'browser') await new Promise((r) => document.addEventListener('quorvane:ds', r, { once: true }));
    const yen = (n) => (n < 0 ? '−' : '') + Math.abs(n).toLocaleString('en-US');
    document.getElementById('m-sales').textContent = yen(m.sales);
    document.getElementById('m-pretax').textContent = yen(m.pretax_income);
    document.getElementById('mk_ima_pct').textContent = '12.5%';
    document.getElementById('gn-avg').textContent = '平均 ' + yen(1234567) + '円（前月比 ' + yen(-2345) + '円）';
    document.getElementById('mv-cell').textContent = yen(987654) + ' 円 ／ 1,234万円 ／ 3.14';
    window.markLive(document.getElementById('money-stamp'));
  });
`;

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
  // a paused clock: the page's resets run as the test moves time on
  const { page, context, errors } = await suite.open({
    fragment: 'kokyaku', backend: EMPTY, initScript: KEEP_CALLS + RECORD_DS + MONEY_SCREEN, clock: new Date('2026-09-06T09:00:00+09:00'),
  });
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

  // a screen writes old numbers whenever its call answers: the resets take them back
  // past the late screen's answer, the resets after the state (1.5 s) and the nine from load (2.7 s)
  await context.clock.runFor(3000);
  assert.notEqual(await page.textContent('#mv-cell'), '', 'the late screen has written');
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
  await page.waitForFunction(() => document.getElementById('sample-data-state').textContent !== '状態を調べています…');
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

test('sample installed: ds-sample, stamps read "見本", listed yen amounts end in 000, two-press removal', async () => {
  const { page, errors } = await suite.open({ fragment: 'bunseki', backend: SAMPLE, initScript: KEEP_CALLS + RECORD_DS + MONEY_SCREEN });
  await page.waitForFunction(() => window.__dsSeen.length > 0);
  assert.equal(await page.evaluate(() => window.__DS.state), 'sample');
  assert.equal(await page.evaluate(() => window.__SAMPLE_MODE), true);
  assert.deepEqual(await rootClasses(page), ['ds-sample']);
  assert.deepEqual((await dots(page)).slice(1, 4), ['bunseki:live', 'getsuji:live', 'kokyaku:live']);

  // a stamp a screen set before the state was known, and one stamped now
  assert.deepEqual(await page.$eval('#early-stamp', (e) => [e.textContent, e.className]), ['見本', 'badge sample']);
  const stamped = await page.evaluate(() => {
    const s = document.createElement('span');
    s.className = 'badge live';
    window.markLive(s);
    window.markLive(null);
    return [s.textContent, s.classList.contains('sample'), s.classList.contains('live')];
  });
  assert.deepEqual(stamped, ['見本', true, false]);

  // the bars stay away: both screens have rows
  await answered(page);
  assert.equal((await bar(page, 'bunseki')).hidden, true);
  assert.equal((await bar(page, 'kokyaku')).hidden, true);

  await page.waitForFunction(() => document.getElementById('mv-cell')?.textContent !== '');
  await answered(page);
  assert.deepEqual(await figures(page), {
    sales: '10,532,000', pretax: '−147,000', pct: '12.5%', avg: '平均 1,234,000円（前月比 −2,000円）',
    cell: '987,000 円 ／ 1,234万円 ／ 3.14', green: '123', bars: 1, strip: 1,
  });
  assert.deepEqual(await page.evaluate(() => [window.__dsYen(-1234567), window.__dsYen(10532954), window.__dsYen(12.5)]),
    [-1234000, 10532000, 12.5]);
  await page.click('#app-menu-btn');
  await page.click('#ap-legend');
  // the grey check runs every 1.2 s: the shot waits for the greyed figure
  await page.waitForFunction(() => document.querySelector('#m-sales')?.closest('.card')?.querySelector('.bn:not([id])')?.classList.contains('karappo'));
  await shot(page, 'ds-sample');
  await page.click('#app-menu-btn');

  await page.evaluate(() => window.__goto('jisha'));
  await page.waitForFunction(() => document.getElementById('sample-data-state').textContent !== '状態を調べています…');
  assert.equal(await page.textContent('#sample-data-state'), 'サンプルデータが入っています（2026-08-30 09:12:00）。印は「見本」のまま出ます。');
  assert.deepEqual(await page.evaluate(() => ['sample-data-install', 'sample-data-remove', 'sample-data-file-row']
    .map((id) => document.getElementById(id).hidden)), [true, false, true]);
  await page.click('#sample-data-remove');
  assert.equal(await page.textContent('#sample-data-remove'), 'もう一度押すと消します');
  assert.deepEqual(await keptCalls(page, 'sample_data_remove'), []);
  await Promise.all([page.waitForEvent('load'), page.click('#sample-data-remove')]);
  assert.equal((await keptCalls(page, 'sample_data_remove')).length, 1);
  assert.deepEqual(await page.evaluate(() => window.__dsSeen), ['sample'], 'a new load announces again');
  assert.deepEqual(errors, []);
});

test('own customers, no accounting: ds-own, kokyaku dot live, money screens "未接続" with one button', async () => {
  const { page, errors } = await suite.open({ fragment: 'getsuji', backend: OWN, initScript: RECORD_DS });
  await page.waitForFunction(() => window.__dsSeen.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__DS), { state: 'own', counts: OWN.data_status });
  assert.deepEqual(await rootClasses(page), ['ds-no-bunseki', 'ds-no-getsuji', 'ds-own']);
  assert.deepEqual((await dots(page)).slice(1, 4), ['bunseki:todo', 'getsuji:todo', 'kokyaku:live']);
  await page.waitForFunction(() => !document.querySelector('.screen[data-screen="getsuji"] .fillin').hidden);
  for (const screen of ['bunseki', 'getsuji']) {
    assert.deepEqual(await bar(page, screen), {
      hidden: false, badge: '未接続', title: '未接続この画面の数字は、まだ繋がっていません',
      buttons: ['自社のデータを取り込む'],
      note: 'マネーフォワードを繋ぐか、会計の CSV を取り込むと、移動平均・赤道日・RUREZ 面積図・月次決算がここに出ます。',
      bold: null,
    }, screen);
  }
  assert.equal((await bar(page, 'kokyaku')).hidden, true);
  assert.equal(await page.evaluate(() => {
    const s = document.createElement('span');
    window.markLive(s);
    return s.textContent + '|' + s.className;
  }), '自社データ可|live');
  assert.equal(await page.$eval('#early-stamp', (e) => e.textContent), '自社データ可');

  await page.evaluate(() => window.__goto('jisha'));
  await page.waitForFunction(() => document.getElementById('sample-data-state').textContent !== '状態を調べています…');
  assert.equal(await page.textContent('#sample-data-state'), 'ご自身のデータが入っています（3 行）。サンプルは入れません。');
  assert.deepEqual(await page.evaluate(() => ['sample-data-install', 'sample-data-remove', 'sample-data-file-row']
    .map((id) => document.getElementById(id).hidden)), [true, true, true]);
  assert.deepEqual(errors, []);
});

test('outside the window: ds-browser, no event, "空" bars whose sample button does nothing', async () => {
  const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: RECORD_DS });
  await answered(page);
  assert.deepEqual(await page.evaluate(() => window.__DS), { state: 'browser', counts: {} });
  assert.deepEqual(await rootClasses(page), ['ds-browser']);
  assert.deepEqual(await page.evaluate(() => window.__dsSeen), []);
  const b = await bar(page, 'kokyaku');
  assert.deepEqual([b.hidden, b.badge, b.buttons.length], [false, '空', 2]);
  await page.click('.screen[data-screen="kokyaku"] .fi-sample');
  await answered(page);
  assert.equal(await page.textContent('.screen[data-screen="kokyaku"] .fi-sample'), 'サンプルデータを入れて試す');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.after_sample_goto')), null);

  // state-only texts: own-only shows here, the others do not
  const shown = await page.evaluate(() => {
    const p = document.createElement('p');
    document.querySelector('.screen.active').appendChild(p);
    for (const c of ['ds-own-only', 'ds-sample-only', 'ds-empty-only']) {
      const s = document.createElement('span');
      s.className = c;
      s.textContent = c;
      p.appendChild(s);
    }
    return [...p.children].map((s) => getComputedStyle(s).display);
  });
  assert.deepEqual(shown, ['inline', 'none', 'none']);

  await page.evaluate(() => window.__goto('jisha'));
  assert.equal(await page.textContent('#sample-data-state'),
    'この箱は、AI-Orin＆経営アプリのアプリの中でだけ動きます（いまはブラウザで開いています）。');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('sample-data-install').disabled,
    document.getElementById('sample-data-install-file').disabled]), [true, true]);
  assert.deepEqual(errors, []);
});

test('"サンプルデータを入れて試す": a refusal shows the red notice; success reloads and returns to the screen', async () => {
  const refused = await suite.open({
    backend: { ...EMPTY, sample_data_install: { $reject: 'すでにデータが入っているので、サンプルは入れません（自社のデータの上には重ねません）' } },
  });
  await refused.page.evaluate(() => window.__goto('kokyaku'));
  await refused.page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"] .fillin').hidden);
  await refused.page.click('.screen[data-screen="kokyaku"] .fi-sample');
  await refused.page.waitForFunction(() => !document.getElementById('shirase-obi')?.hidden);
  assert.equal(await refused.page.textContent('#shirase-obi'),
    'サンプルデータを入れられませんでした：すでにデータが入っているので、サンプルは入れません（自社のデータの上には重ねません）');
  assert.equal(await refused.page.evaluate(() => document.getElementById('shirase-obi').classList.contains('err')), true);
  assert.deepEqual(await refused.page.$eval('.screen[data-screen="kokyaku"] .fi-sample', (b) => [b.disabled, b.textContent]),
    [false, 'サンプルデータを入れて試す']);

  // from the customers screen, shown through the router only (the address still names no screen)
  const RECORD_RETURN = `
    window.__screens = [];
    document.addEventListener('quorvane:screen', (e) => window.__screens.push(e.detail));
    document.addEventListener('DOMContentLoaded', () => {
      window.__snavShow = window.__snavShow || {};
      window.__snavShow.kokyaku = (g) => { window.__openedGroup = g; };
    });
  `;
  const { page, errors } = await suite.open({
    backend: { ...EMPTY, sample_data_install: { ok: true, copied: {} } }, initScript: RECORD_RETURN,
  });
  await page.evaluate(() => {
    window.__goto('kokyaku');
    document.querySelector('.sitem[data-goto="kokyaku"]').setAttribute('data-snav', 'g-test');
    document.querySelector('.sitem[data-goto="kokyaku"]').classList.add('on');
  });
  await page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"] .fillin').hidden);
  await Promise.all([page.waitForEvent('load'), page.click('.screen[data-screen="kokyaku"] .fi-sample')]);
  await page.waitForFunction(() => window.__openedGroup !== undefined);
  // the start screen first (the address names none), then the one the button was pressed on
  assert.deepEqual(await page.evaluate(() => window.__screens), ['bunseki', 'kokyaku']);
  assert.equal(await page.evaluate(() => window.__openedGroup), 'g-test');
  assert.deepEqual(await page.evaluate(() => [sessionStorage.getItem('quorvane.after_sample_goto'),
    sessionStorage.getItem('quorvane.after_sample_snav')]), [null, null]);
  assert.deepEqual(errors, []);
  // a screen chosen in the 400 ms before the return wins: the return does not take it away
  const early = await suite.open({
    backend: { ...EMPTY, sample_data_install: { ok: true, copied: {} } }, initScript: RECORD_RETURN,
    clock: new Date('2026-09-06T09:00:00+09:00'),
  });
  await early.page.evaluate(() => {
    window.__goto('kokyaku');
    document.querySelector('.sitem[data-goto="kokyaku"]').classList.add('on');
  });
  await early.page.waitForFunction(() => !document.querySelector('.screen[data-screen="kokyaku"] .fillin').hidden);
  await Promise.all([early.page.waitForEvent('load'), early.page.click('.screen[data-screen="kokyaku"] .fi-sample')]);
  await early.context.clock.runFor(1);
  // (an entry without a sub-menu: pressing one with a sub-menu only opens its list)
  await early.page.click('.side .sitem[data-goto="aikoza"]');
  await early.context.clock.runFor(1000);
  assert.deepEqual(await early.page.evaluate(() => window.__screens), ['bunseki', 'aikoza']);
  assert.deepEqual(await early.page.$$eval('.main .screen.active', (els) => els.map((e) => e.dataset.screen)), ['aikoza']);
  assert.deepEqual(errors.concat(early.errors), []);
});

test('sample marks follow typing; a "─" figure turns grey within 1.2 s and back when a number comes', async () => {
  const { page, errors } = await suite.open({ fragment: 'settings', backend: EMPTY, initScript: RECORD_DS });
  await page.waitForFunction(() => window.__dsSeen.length > 0);
  await page.evaluate(() => {
    const scr = document.querySelector('.screen[data-screen="settings"]');
    const sec = document.createElement('section');
    sec.className = 'bsec';
    sec.innerHTML = '<div class="bh">粗利の目標 <span class="bmark sample" id="sec-mark">見本</span></div>' +
      '<div class="bb"><div class="mrow"><span class="sample-tag" id="row-tag">見本</span>' +
      '<input class="hari" id="goal" placeholder="2,000"><input type="checkbox" checked></div>' +
      '<div class="bv"><span class="real" id="fig">─</span></div></div>';
    scr.appendChild(sec);
    const plain = document.createElement('section');
    plain.className = 'bsec';
    plain.innerHTML = '<div class="bh">決めた数字 <span class="bmark sample" id="plain-mark">見本</span></div>';
    scr.appendChild(plain);
    window.__paintSampleMarks();
  });
  const look = () => page.evaluate(() => ({
    green: document.getElementById('goal').classList.contains('hari'),
    tag: getComputedStyle(document.getElementById('row-tag')).display !== 'none',
    // (while empty the stylesheet hides heading marks anyway; the check's own verdict is the class)
    mark: !document.getElementById('sec-mark').classList.contains('sm-off'),
  }));
  assert.deepEqual(await look(), { green: true, tag: true, mark: true });
  await page.fill('#goal', '1500');
  assert.deepEqual(await look(), { green: false, tag: false, mark: false });
  await page.fill('#goal', '  ');
  assert.deepEqual(await look(), { green: true, tag: true, mark: true });

  // a section without inputs follows the decided figures kept in storage
  const plainShown = () => page.evaluate(() => !document.getElementById('plain-mark').classList.contains('sm-off'));
  assert.equal(await plainShown(), true);
  await page.evaluate(() => { localStorage.setItem('quorvane_kimeru', '{"goal":" ","hc":"3"}'); window.__paintSampleMarks(); });
  assert.equal(await plainShown(), false);
  await page.evaluate(() => { localStorage.setItem('quorvane_kimeru', 'not json'); window.__paintSampleMarks(); });
  assert.equal(await plainShown(), true);

  await page.waitForFunction(() => document.getElementById('fig').classList.contains('karappo'), null, { timeout: 2500 }); // every 1.2 s, with room for a loaded machine
  assert.equal(await page.$eval('#fig', (e) => getComputedStyle(e).fontWeight), '600');
  await page.evaluate(() => { document.getElementById('fig').textContent = '1,200'; });
  await page.waitForFunction(() => !document.getElementById('fig').classList.contains('karappo'), null, { timeout: 2500 }); // every 1.2 s, with room for a loaded machine
  assert.deepEqual(errors, []);
});

test('figures a screen writes after its answer take their grey at once, with the clock standing still', async () => {
  // the money screen asks for its figures once the page has loaded, after the data state's own pass
  const { page, errors } = await suite.open({
    fragment: 'bunseki', clock: new Date('2026-09-06T09:00:00+09:00'),
    backend: { ...OWN, data_status: { ...ZERO_COUNTS, import_accounting: 4 }, metrics_money: { has_data: true, sales: 10532954, expense: null } },
  });
  await page.waitForFunction(() => document.getElementById('m-sales').textContent === '10,532,954');
  const grey = () => page.evaluate(() => ['m-sales', 'm-expense-okane'].map((id) => document.getElementById(id).classList.contains('karappo')));
  await page.waitForFunction(() => !document.getElementById('m-sales').classList.contains('karappo'));
  assert.deepEqual(await grey(), [false, true]);
  // and back, when a later answer takes the figure away
  await page.evaluate(() => { document.getElementById('m-sales').textContent = '—'; });
  await page.waitForFunction(() => document.getElementById('m-sales').classList.contains('karappo'));
  assert.deepEqual(errors, []);
});
