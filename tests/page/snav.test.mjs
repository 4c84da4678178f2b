// Screen groups and side-bar sub-menus: the grouped settings and money screens (group by
// attribute or title, order, pages, stored group and fallbacks, heading line, top band), the
// one-row-one-page screens, the monthly close's two views, the sub-menus' open state and the
// label column fitting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot } from './support/page.mjs';

const suite = pageSuite();

// The stand-in cases start from screens emptied of their own blocks (all but the screen heading
// and the settings' three boxes of this computer's preferences, which the cases keep): those
// are parked in a hidden box outside the main area before the stand-ins go in, so the screens'
// scripts still find their elements while the grouping sees only what the case put there.
const KEPT = ['pref-enter-box', 'pref-moji-box', 'pref-haishoku-box'];
const park = (...screens) => `
  document.addEventListener('DOMContentLoaded', () => {
    const lot = document.getElementById('parked-blocks') || document.body.appendChild(Object.assign(document.createElement('div'), { id: 'parked-blocks', hidden: true }));
    const kept = ${JSON.stringify(KEPT)};
    for (const key of ${JSON.stringify(screens)}) {
      const s = document.querySelector('.screen[data-screen="' + key + '"]');
      if (!s) continue;
      for (const c of [...s.children]) if (!c.classList.contains('scr-h') && !kept.includes(c.id)) lot.appendChild(c);
    }
  });
`;

// Sections the settings and money screens get before the grouping is built: given out of
// order, some placed by attribute, some by their title, one by neither.
const FIXTURE = park('settings', 'bunseki') + `
  document.addEventListener('DOMContentLoaded', () => {
    const add = (screen, html) => {
      const s = document.querySelector('.screen[data-screen="' + screen + '"]');
      if (s) s.insertAdjacentHTML('beforeend', html);
    };
    add('settings', [
      '<div class="bsec" id="pane-common"><h3>共通の数字</h3></div>',
      '<section class="card" id="s-help" data-mokuhyo-order="4"><h3>ヘルプを表示</h3></section>',
      '<section class="card" id="s-plain"><h3>何にも当てはまらない箱</h3></section>',
      '<section class="card" id="s-jigyo" data-mokuhyo-order="2"><h3>  事業者の\\n  情報 </h3></section>',
      '<section class="card" id="s-kiyaku" data-mokuhyo-order="3"><h3>規約とプライバシー</h3></section>',
      '<section class="card" id="s-kimeru" data-mokuhyo="kimeru" data-mokuhyo-order="11"><h3>目標を決める</h3></section>',
      '<section class="card" id="s-intro" data-mokuhyo="kimeru" data-mokuhyo-order="0"><h3>はじめに</h3></section>',
      '<section class="card" id="s-rurez" data-mokuhyo="mokuhyo" data-mokuhyo-order="21"><h3>RUREZ 逆算</h3></section>',
      '<section class="card" id="s-iriguchi" data-mokuhyo="mokuhyo" data-mokuhyo-order="22"><h3>3つの入口</h3></section>',
      '<section class="card" id="s-share" data-mokuhyo="kimeru" data-mokuhyo-order="17"><h3>配分の内訳</h3></section>',
      '<section class="card" id="s-stance"><h3>ペルソナの立ち位置</h3></section>',
    ].join(''));
    add('bunseki', [
      '<section class="bsec" id="b-guin" data-mokuhyo="guinness"><h3 class="bh">粗利のギネス</h3></section>',
      '<section class="bsec" id="b-ima2" data-mokuhyo="ima" data-mokuhyo-order="2"><h3 class="bh">余裕度</h3></section>',
      '<section class="bsec" id="b-ima1" data-mokuhyo="ima" data-mokuhyo-order="1"><h3 class="bh">現在位置</h3></section>',
      '<section class="bsec" id="b-idou" data-mokuhyo="idou"><h3 class="bh">移動平均</h3></section>',
    ].join(''));
  });
`;

const shownSections = (page, screen) => page.evaluate((screen) => {
  const s = document.querySelector('.screen[data-screen="' + screen + '"]');
  return [...s.children].filter((c) => c.id && getComputedStyle(c).display !== 'none').map((c) => c.id);
}, screen);

const subRows = (page, subKey) => page.evaluate((subKey) => {
  const item = document.querySelector(`.side .sitem[data-sub-key="${subKey}"]`);
  const box = item.nextElementSibling;
  return [...box.children].map((c) => (c.classList.contains('sub-head') ? '# ' : '') + c.textContent);
}, subKey);

const subState = (page, selector) => page.evaluate((selector) => {
  const item = document.querySelector(selector);
  const box = item.nextElementSibling;
  return { open: !box.hidden, on: item.classList.contains('on'), cur: [...box.querySelectorAll('.sub-item.on')].map((r) => r.textContent) };
}, selector);

// The heading line as written (the glossary's term icons left out).
const heading = (page, screen) => page.$eval(`.screen[data-screen="${screen}"] .snav-head`, (h) => {
  const copy = h.cloneNode(true);
  copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
  return copy.textContent;
});
// A row of a sub-menu, pressed whether its sub-menu is open or not.
const pressRow = (page, screen, id) => page.$eval(`.sitem[data-goto="${screen}"] ~ .side-sub .sub-item[data-go="${id}"]`, (r) => r.click());

test('settings: sections grouped by attribute, title or fallback; pages p1–p6 with their side rows', async () => {
  const { page, errors } = await suite.open({ initScript: FIXTURE });
  assert.deepEqual(await subRows(page, 'jisha-joho'),
    ['# 戦略の決定', '目標を決める', 'RUREZ 逆算ワークシート', '目標設定の思考ツール', '# 仕分け', '4 : 2 : 2 : 2 の仕分け']);
  assert.deepEqual(await subRows(page, 'settings'), ['パソコンの設定', 'アカウント']);

  // no stored group: the first non-empty group that has a side row
  await page.evaluate(() => window.__goto('settings'));
  assert.equal(await heading(page, 'settings'), '設定　─　パソコンの設定');
  assert.deepEqual(await shownSections(page, 'settings'), ['pref-enter-box', 'pref-moji-box', 'pref-haishoku-box']);
  assert.deepEqual(await subState(page, '.sitem[data-sub-key="settings"]'), { open: true, on: true, cur: ['パソコンの設定'] });
  assert.deepEqual(await subState(page, '.sitem[data-sub-key="jisha-joho"]'), { open: false, on: false, cur: [] });

  // a page: the top band shows, the heading is the title alone, the other entry takes over
  await pressRow(page, 'settings', 'p3');
  assert.deepEqual(await shownSections(page, 'settings'), ['pane-common', 's-rurez']);
  assert.equal(await heading(page, 'settings'), '設定');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_settei_group')), 'p3');
  assert.deepEqual(await subState(page, '.sitem[data-sub-key="jisha-joho"]'), { open: true, on: true, cur: ['RUREZ 逆算ワークシート'] });
  assert.deepEqual(await subState(page, '.sitem[data-sub-key="settings"]'), { open: false, on: false, cur: [] });

  // the account group: no band, its sections in their order, then the one nothing placed
  await pressRow(page, 'settings', 'appli');
  assert.deepEqual(await shownSections(page, 'settings'), ['s-jigyo', 's-kiyaku', 's-help', 's-plain']);
  assert.equal(await heading(page, 'settings'), '設定　─　アカウント');

  // "kimeru" opens the first page, the introduction first; the stance card sits in its own group
  const cases = [
    { id: 'kimeru', shown: ['pane-common', 's-intro', 's-kimeru'], head: '設定' },
    { id: 'p6', shown: ['pane-common', 's-share'], head: '設定' },
    { id: 'tachii', shown: ['s-stance'], head: '設定　─　戦略の決定' },
    { id: 'p5', shown: ['pref-enter-box', 'pref-moji-box', 'pref-haishoku-box'], head: '設定　─　パソコンの設定' },
  ];
  for (const c of cases) {
    await page.evaluate((id) => window.__snavShow.settings(id), c.id);
    assert.deepEqual(await shownSections(page, 'settings'), c.shown, c.id);
    assert.equal(await heading(page, 'settings'), c.head, c.id);
  }
  assert.equal(await page.isVisible('.screen[data-screen="settings"] > .snav'), false, 'the menu lives in the side bar');
  assert.deepEqual(errors, []);
});

test('stored groups: a page reopens with its band, an unknown id falls back to the first non-empty group', async () => {
  const cases = [
    { stored: 'p3', shown: ['pane-common', 's-rurez'], head: '設定' },
    { stored: 'gone', shown: ['pref-enter-box', 'pref-moji-box', 'pref-haishoku-box'], head: '設定　─　パソコンの設定' },
    { stored: 'p4', shown: ['pref-enter-box', 'pref-moji-box', 'pref-haishoku-box'], head: '設定　─　パソコンの設定' },
    { stored: 'appli', shown: ['s-jigyo', 's-kiyaku', 's-help', 's-plain'], head: '設定　─　アカウント' },
  ];
  for (const c of cases) {
    const { page } = await suite.open({ fragment: 'settings', initScript: FIXTURE, storage: { quorvane_settei_group: c.stored } });
    assert.deepEqual(await shownSections(page, 'settings'), c.shown, c.stored);
    assert.equal(await heading(page, 'settings'), c.head, c.stored);
  }
});

test('money screen: rows for its non-empty groups only, sections in order, the stored group reopens', async () => {
  const { page, errors } = await suite.open({ fragment: 'bunseki', initScript: FIXTURE, storage: { quorvane_bunseki_group: 'guinness' } });
  const rows = await page.$$eval('.sitem[data-goto="bunseki"] + .side-sub .sub-item', (els) => els.map((e) => e.getAttribute('data-go') + ':' + e.textContent));
  assert.deepEqual(rows, ['ima:現在位置', 'idou:移動平均', 'guinness:粗利のギネス']);
  assert.deepEqual(await shownSections(page, 'bunseki'), ['b-guin']);
  assert.equal(await heading(page, 'bunseki'), 'お金・分析　─　粗利のギネス');
  assert.deepEqual(await subState(page, '.sitem[data-goto="bunseki"]'), { open: true, on: true, cur: ['粗利のギネス'] });

  await page.click('.sitem[data-goto="bunseki"] + .side-sub .sub-item[data-go="ima"]');
  assert.deepEqual(await shownSections(page, 'bunseki'), ['b-ima1', 'b-ima2']);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_bunseki_group')), 'ima');
  // the group is open while the screen is shown, closed on another screen
  await page.evaluate(() => window.__goto('manabi'));
  assert.equal((await subState(page, '.sitem[data-goto="bunseki"]')).open, false);
  assert.deepEqual(errors, []);
});

test('sub-menus: a row switches to its screen first; closing by hand holds across screens; headings open their first row', async () => {
  const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: FIXTURE });
  const joho = '.sitem[data-sub-key="jisha-joho"]';
  // from another screen, a row of the settings pages
  await pressRow(page, 'settings', 'p6');
  assert.equal(await page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'settings');
  assert.deepEqual(await shownSections(page, 'settings'), ['pane-common', 's-share']);
  assert.equal(await page.evaluate(() => location.hash), '#settings');

  // the heading "戦略の決定" opens the first row of its group
  await page.click(`${joho} + .side-sub .sub-head`);
  assert.deepEqual(await shownSections(page, 'settings'), ['pane-common', 's-intro', 's-kimeru']);

  // pressing the item never changes the screen; once pressed, its state follows the presses
  await page.click(joho);
  assert.deepEqual(await subState(page, joho), { open: false, on: true, cur: ['目標を決める'] });
  assert.equal(await page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'settings');
  await page.evaluate(() => window.__goto('kokyaku'));
  await page.evaluate(() => { window.__goto('settings'); window.__snavShow.settings('p1'); });
  assert.equal((await subState(page, joho)).open, false);
  await page.click(joho);
  await page.evaluate(() => window.__goto('kokyaku'));
  assert.equal((await subState(page, joho)).open, true);
  assert.equal(await page.evaluate((s) => document.querySelector(s).getAttribute('aria-expanded'), joho), 'true');
  assert.deepEqual(errors, []);
});

test('one row, one page: customers and advisor rows show only their blocks; own-data freee row is inert', async () => {
  const PAGES = FIXTURE + park('kokyaku', 'sanbo') + `
    document.addEventListener('DOMContentLoaded', () => {
      const k = document.querySelector('.screen[data-screen="kokyaku"]');
      if (!k) return;
      for (const id of ['status10', 'xray', 'trend', 'bubble', 'persona']) {
        k.insertAdjacentHTML('beforeend', '<section class="card" id="k-' + id + '" data-page="' + id + '"><h3>' + id + '</h3></section>');
      }
      k.insertAdjacentHTML('beforeend', '<section class="card" id="k-stray"><h3>どの行にもない箱</h3></section>');
      const s = document.querySelector('.screen[data-screen="sanbo"]');
      // stand-ins only where the advisor screen has no panes of its own
      if (!s.querySelector('#aitsunagu')) s.insertAdjacentHTML('beforeend', '<section id="sanbo-main"><h3>相談</h3></section><section class="card" id="aitsunagu"><h3>お使いのAI</h3></section>');
      window.__aidokuSeen = 0;
      window.__aidokuRefresh = () => { window.__aidokuSeen++; throw new Error('list not ready'); };
    });
  `;
  const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: PAGES });
  const rows = await page.$$eval('.sitem[data-goto="kokyaku"] + .side-sub .sub-item', (els) => els.map((e) => e.getAttribute('data-go') + ':' + e.textContent));
  assert.deepEqual(rows, ['status10:お客さまを5つに分ける', 'xray:顧客レントゲン', 'trend:顧客の推移', 'bubble:バブルチャート', 'persona:ペルソナ設定']);
  assert.deepEqual(await shownSections(page, 'kokyaku'), ['k-status10']);
  await page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
  await page.click('.side-sub .sub-item[data-go="bubble"]');
  assert.deepEqual(await shownSections(page, 'kokyaku'), ['k-bubble']);
  assert.deepEqual(await subState(page, '.sitem[data-goto="kokyaku"]'), { open: true, on: true, cur: ['バブルチャート'] });
  // entering the screen again starts on its first row
  await page.evaluate(() => { window.__goto('manabi'); window.__goto('kokyaku'); });
  assert.deepEqual(await shownSections(page, 'kokyaku'), ['k-status10']);

  // the advisor records its pane; the tools pane asks the card to reload, a throw is ignored
  await page.click('.sitem[data-goto="sanbo"]');
  await page.click('.side-sub .sub-item[data-go="aitsunagu"]');
  assert.deepEqual(await shownSections(page, 'sanbo'), ['aitsunagu']);
  assert.equal(await page.getAttribute('.screen[data-screen="sanbo"]', 'data-ai-pane'), 'aitsunagu');
  await page.click('.side-sub .sub-item[data-go="sanbo-main"]');
  await page.click('.side-sub .sub-item[data-go="aitsunagu"]');
  assert.equal(await page.evaluate(() => window.__aidokuSeen), 2);
  assert.deepEqual(await shownSections(page, 'sanbo'), ['aitsunagu']);

  // the greyed freee row: nothing happens
  const freee = '.sitem[data-goto="jisha"] + .side-sub .sub-item[data-go="freee"]';
  assert.equal(await page.textContent(freee), 'freee との連携（準備中）');
  await page.$eval(freee, (r) => r.click());
  assert.equal(await page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'sanbo');
  assert.deepEqual(errors, []);
});

test('monthly close: the stored view opens, a row switches the view, stores it and hides the other view\'s blocks', async () => {
  const VIEWS = park('getsuji') + `
    document.addEventListener('DOMContentLoaded', () => {
      const g = document.querySelector('.screen[data-screen="getsuji"]');
      if (!g) return;
      g.insertAdjacentHTML('beforeend', '<section class="card" id="g-kessan" data-bucket="kessan"><h3>前月</h3></section>'
        + '<section class="card" id="g-ima" data-bucket="ima" hidden><h3>今月</h3></section>'
        + '<section class="card" id="g-ima2" data-bucket="ima"><h3>今月の進み</h3></section>');
    });
  `;
  const cases = [
    { stored: 'ima', bucket: 'ima', shown: ['g-ima2'] },
    { stored: 'other', bucket: 'kessan', shown: ['g-kessan'] },
    { stored: null, bucket: 'kessan', shown: ['g-kessan'] },
  ];
  for (const c of cases) {
    const storage = c.stored === null ? undefined : { quorvane_getsuji_bucket: c.stored };
    const { page } = await suite.open({ fragment: 'getsuji', initScript: VIEWS, storage });
    assert.equal(await page.getAttribute('.screen[data-screen="getsuji"]', 'data-bucket'), c.bucket, String(c.stored));
    assert.deepEqual(await shownSections(page, 'getsuji'), c.shown, String(c.stored));
  }
  const { page, errors } = await suite.open({ fragment: 'getsuji', initScript: VIEWS });
  assert.deepEqual(await subRows(page, 'getsuji'), ['月次決算', '今月']);
  await page.click('.sitem[data-goto="getsuji"] + .side-sub .sub-item[data-go="ima"]');
  assert.deepEqual(await shownSections(page, 'getsuji'), ['g-ima2'], 'a block hidden in its own view stays hidden');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_getsuji_bucket')), 'ima');
  assert.deepEqual(await subState(page, '.sitem[data-sub-key="getsuji"]'), { open: true, on: true, cur: ['今月'] });
  // coming back to the screen keeps the chosen view
  await page.evaluate(() => { window.__goto('kokyaku'); window.__goto('getsuji'); });
  assert.equal(await page.getAttribute('.screen[data-screen="getsuji"]', 'data-bucket'), 'ima');
  assert.deepEqual(errors, []);
});

test('label column: the longest label plus 20 px, at least 280 px, at most 70 % of the section; wider labels wrap', async () => {
  const { page, errors } = await suite.open({ fragment: 'settings', initScript: FIXTURE, storage: { quorvane_settei_group: 'appli' } });
  const cases = [
    { id: 's-jigyo', label: '屋号', want: 'min' },
    { id: 's-kiyaku', label: '事業者の名前と所在地と電話番号とメールの宛先', want: 'need' },
    { id: 's-help', label: 'とても長いラベル'.repeat(12), want: 'cap' },
  ];
  const got = await page.evaluate((cases) => {
    for (const c of cases) {
      const row = document.createElement('div');
      row.style.display = 'flex';
      row.innerHTML = '<span class="blab"></span><span>値</span>';
      row.firstChild.textContent = c.label;
      document.getElementById(c.id).appendChild(row);
    }
    window.__fitLabelsAll();
    return cases.map((c) => {
      const sec = document.getElementById(c.id);
      const cell = sec.querySelector('.blab');
      sec.classList.add('blab-measure');
      const natural = cell.getBoundingClientRect().width;
      sec.classList.remove('blab-measure');
      return {
        natural, width: sec.getBoundingClientRect().width, blab: sec.style.getPropertyValue('--blab'),
        wrap: sec.classList.contains('blab-wrap'), cell: cell.getBoundingClientRect().width,
      };
    });
  }, cases);
  for (let i = 0; i < cases.length; i++) {
    const g = got[i];
    const need = Math.max(280, Math.ceil(g.natural) + 20);
    const cap = Math.max(280, Math.floor(g.width * 0.7));
    assert.equal(g.blab, Math.min(need, cap) + 'px', cases[i].id);
    assert.equal(g.wrap, need > cap, cases[i].id);
    assert.equal(Math.round(g.cell), Math.min(need, cap), cases[i].id);
    const which = need <= 280 ? 'min' : need > cap ? 'cap' : 'need';
    assert.equal(which, cases[i].want, cases[i].id + ' ' + JSON.stringify(g));
  }
  assert.deepEqual(errors, []);
});

test('one row, one page: a screen whose blocks name no row yet keeps every block shown', async () => {
  const PLAIN = park('kokyaku') + `
    document.addEventListener('DOMContentLoaded', () => {
      const k = document.querySelector('.screen[data-screen="kokyaku"]');
      if (!k) return;
      k.insertAdjacentHTML('beforeend', '<section class="card" id="plain-a"><h3>A</h3></section><section class="card" id="plain-b"><h3>B</h3></section>');
    });
  `;
  const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: PLAIN });
  assert.deepEqual(await shownSections(page, 'kokyaku'), ['plain-a', 'plain-b']);
  await page.click('.sitem[data-goto="kokyaku"] + .side-sub .sub-item[data-go="trend"]');
  assert.deepEqual(await shownSections(page, 'kokyaku'), ['plain-a', 'plain-b']);
  assert.deepEqual(await subState(page, '.sitem[data-goto="kokyaku"]'), { open: true, on: true, cur: ['顧客の推移'] });
  assert.deepEqual(errors, []);
});

test('the screens as built: settings pages and groups, money groups, customers and own-data pages', async () => {
  const { page, errors } = await suite.open({ fragment: 'settings' });
  assert.deepEqual(await subRows(page, 'jisha-joho'), ['# 戦略の決定', '目標を決める', 'RUREZ 逆算ワークシート', '目標設定の思考ツール',
    '税のつみたて（毎月よけておく分）', '人生の時間割', '# 仕分け', '4 : 2 : 2 : 2 の仕分け']);
  assert.deepEqual(await subRows(page, 'settings'), ['パソコンの設定', 'アカウント']);
  const settings = [
    { id: 'p1', shown: ['pane-common', 'mk-intro', 'mk-kimeru', 'mk-junri', 'mk-need', 'mk-hai', 'mk-guinness', 'mk-yoyu'] },
    { id: 'p3', shown: ['pane-common', 'mk-rurez', 'mk-rurez-zu'] },
    { id: 'p2', shown: ['pane-common', 'mk-iriguchi'] },
    { id: 'p4', shown: ['pane-common', 'mk-zei', 'mk-jissitsu'] },
    { id: 'p5', shown: ['pane-common', 'mk-toi', 'mk-nokori', 'mk-iru'] },
    { id: 'p6', shown: ['pane-common', 'mk-shiwake', 'set-card-yakuin', 'set-card-keihi'] },
    { id: 'sosa', shown: ['set-card-jido', 'pref-enter-box', 'pref-moji-box', 'pref-haishoku-box'] },
    { id: 'appli', shown: ['set-card-jigyosha', 'set-card-kiyaku', 'set-card-help'] },
  ];
  for (const c of settings) {
    await pressRow(page, 'settings', c.id);
    assert.deepEqual(await shownSections(page, 'settings'), c.shown, c.id);
  }

  const money = await page.$$eval('.sitem[data-goto="bunseki"] + .side-sub .sub-item', (els) => els.map((e) => e.getAttribute('data-go') + ':' + e.textContent));
  assert.deepEqual(money, ['ima:現在位置', 'idou:移動平均', 'strac:RUREZ', 'hyakuen:100円損益', 'guinness:粗利のギネス']);
  const moneyCases = [
    { id: 'ima', shown: ['bk-jitsu', 'bk-doko', 'bk-sa', 'bk-michi'] },
    { id: 'strac', shown: ['bk-strac'] },
    { id: 'hyakuen', shown: ['bk-hyakuen'] },
  ];
  for (const c of moneyCases) {
    await pressRow(page, 'bunseki', c.id);
    assert.deepEqual(await shownSections(page, 'bunseki'), c.shown, c.id);
  }

  const paged = [
    { screen: 'kokyaku', id: 'status10', shown: ['kokyaku-status10', 'kokyaku-hantei'] },
    { screen: 'kokyaku', id: 'persona', shown: ['persona-card'] },
    { screen: 'jisha', id: 'sample', shown: ['sample-data-card', 'torikomi-ichiran'] },
    { screen: 'jisha', id: 'utage', shown: ['set-card-utage', 'set-card-utage-uriage', 'set-card-utage-reconcile'] },
    { screen: 'jisha', id: 'csv', shown: ['set-card-csv'] },
  ];
  for (const c of paged) {
    await pressRow(page, c.screen, c.id);
    assert.deepEqual(await shownSections(page, c.screen), c.shown, c.screen + ' ' + c.id);
  }
  assert.deepEqual(errors, []);
});

// ---- what the side bar marks and shows ----

const sideRow = (key, id) => `.sitem[data-goto="${key}"] + .side-sub .sub-item[data-go="${id}"]`;
const marked = (page) => page.evaluate(() => [...document.querySelectorAll('.side .sitem, .side .sub-item')]
  .filter((e) => e.getClientRects().length && (e.classList.contains('on') || e === document.activeElement))
  .map((e) => e.textContent.trim()));

test('side bar: only the shown screen\'s row is marked, also with another list left open by hand; a press leaves no focus behind', async () => {
  const { page, errors } = await suite.open({ fragment: 'bunseki' });
  await page.waitForSelector(sideRow('bunseki', 'strac'));
  // the money list opened by hand (pressed closed, then open again), so it stays open on other screens
  await page.click('.sitem[data-goto="bunseki"]');
  await page.click('.sitem[data-goto="bunseki"]');
  await page.click(sideRow('bunseki', 'strac'));
  assert.deepEqual(await marked(page), ['お金・分析', 'RUREZ']);
  await page.click('.sitem[data-goto="getsuji"]');
  await page.click(sideRow('getsuji', 'kessan'));
  assert.equal(await page.isVisible(sideRow('bunseki', 'strac')), true, 'the money list stays open');
  assert.deepEqual(await marked(page), ['月次', '月次決算']);
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('.side')), false, 'no entry or row keeps the focus');
  // a row pressed from the keyboard keeps it
  await page.focus(sideRow('getsuji', 'ima'));
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-go')), 'ima');
  assert.deepEqual(errors, []);
});

test('side bar: no row\'s name is cut, at every text size and at the narrowest bar: a long one takes a second line; rows carry no title', async () => {
  const { page, errors } = await suite.open({ fragment: 'jisha' });
  await page.waitForSelector(sideRow('jisha', 'mf'));
  assert.deepEqual(await page.$$eval('.side .sub-item[title]', (rs) => rs.map((r) => r.textContent)), []);
  // every row of every sub-list, laid out as when its list is open
  const cut = () => page.evaluate(() => {
    const boxes = [...document.querySelectorAll('.side .side-sub')];
    const was = boxes.map((b) => b.hidden);
    boxes.forEach((b) => { b.hidden = false; });
    const rows = [...document.querySelectorAll('.side .side-sub .sub-item')];
    const out = rows.filter((r) => r.scrollWidth > r.clientWidth + 0.5).map((r) => r.textContent);
    const two = rows.filter((r) => r.getClientRects().length && r.getBoundingClientRect().height > 1.6 * parseFloat(getComputedStyle(r).lineHeight)).map((r) => r.textContent);
    boxes.forEach((b, i) => { b.hidden = was[i]; });
    return { out, two };
  });
  for (const size of [15, 17, 21]) {
    await page.$eval(`[data-moji-size="${size}"]`, (b) => b.click());
    await page.waitForFunction((s) => getComputedStyle(document.documentElement).getPropertyValue('--app-size').trim() === s + 'px', size);
    const got = await cut();
    assert.deepEqual(got.out, [], `${size}px: rows cut`);
    if (size === 17) assert.ok(got.two.includes('マネーフォワードとの連携'), JSON.stringify(got.two));
  }
  await page.$eval('[data-moji-size="17"]', (b) => b.click());
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--app-size').trim() === '17px');
  await shot(page, 'snav-side-rows-whole');
  await page.evaluate(() => { document.documentElement.style.setProperty('--side-w', '140px'); });
  assert.deepEqual((await cut()).out, [], 'the narrowest bar');
  assert.deepEqual(errors, []);
});

test('side bar at 1024×640: the keyboard focus of a row and an entry is drawn inside it, within the side bar', async () => {
  const { page, errors } = await suite.open({ fragment: 'getsuji', viewport: { width: 1024, height: 640 } });
  await page.waitForSelector(sideRow('getsuji', 'kessan'));
  const outside = [];
  for (const sel of [sideRow('getsuji', 'kessan'), sideRow('getsuji', 'ima'), '.sitem[data-goto="getsuji"]']) {
    await page.focus(sel);
    await page.keyboard.press('Shift'); // the keyboard in use: the focus is shown
    // the engine's own ring ("auto") reaches outside the row by as much as the engine likes (in
    // the window it is cut off by the side bar's edge): the focus is drawn inside the row itself
    const got = await page.$eval(sel, (el) => {
      const cs = getComputedStyle(el);
      const reach = parseFloat(cs.outlineOffset) + parseFloat(cs.outlineWidth);
      const r = el.getBoundingClientRect();
      const list = el.closest('.side-list');
      const clip = list.getBoundingClientRect();
      return { shown: cs.outlineStyle !== 'none', style: cs.outlineStyle, inside: cs.outlineStyle !== 'auto' && reach <= 0
        && r.left >= clip.left && r.right <= clip.left + list.clientWidth, focusVisible: el.matches(':focus-visible') };
    });
    if (!got.shown || !got.inside || !got.focusVisible) outside.push({ sel, ...got });
  }
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
});
