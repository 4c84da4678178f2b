// Learning, help and request screens, the learning-step links under the goal cards, the help
// buttons and the openers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { pageSuite, shot, answered, PAGE_DIR } from './support/page.mjs';

const suite = pageSuite();

const HELP = ['top', 'bunseki', 'kokyaku', 'sanbo', 'getsuji', 'settings', 'jisha', 'manabi', 'aikoza', 'yobo'];

const named = async (calls, name) => (await calls()).filter((c) => c.name === name);

// Cards and buttons that other screens will hold, put in place before the page's scripts start.
// The settings screen's own "ヘルプを表示" is the real one.
function addForeignElements() {
  document.addEventListener('DOMContentLoaded', () => {
    const card = (screen, cls, html) => {
      const el = document.createElement('section');
      el.className = cls;
      el.innerHTML = html;
      document.querySelector(`.screen[data-screen="${screen}"]`).appendChild(el);
      return el;
    };
    // already marked, as when the glossary walks the screen before the steps arrive
    const haibun = card('settings', 'card', '<h3 id="c-haibun">粗利の配分\n   4 : 2 : 2 : 2</h3>');
    haibun.id = 'card-haibun';
    window.markTerms(haibun);
    card('settings', 'card', '<h3>いまの目標純利益</h3>').id = 'card-later';
    card('settings', 'card', '<h3>人生の時間割</h3>').id = 'card-jinsei';
    card('settings', 'card', '<p>見出しのない箱</p>').id = 'card-none';
    card('bunseki', 'bsec', '<div class="bh"><span class="bt">RUREZ（ストラック）</span></div><div class="bb"><p>面積図</p></div>').id = 'sec-rurez';
    card('jisha', 'card', '<a class="lnk" data-help="jisha" href="#x">使い方</a>');
    card('getsuji', 'card', '<button id="getsuji-kiso" type="button">基礎を見る（YouTube）</button>' +
      '<button id="getsuji-tsuika" type="button">基礎に基づく追加解説</button>');
  });
}

// The foreign cards of the settings screen carry no group of their own, so they sit in its
// fallback group, which the reload opens.
async function openWith(options) {
  const p = await suite.open(options);
  await p.page.addInitScript(addForeignElements);
  await p.page.evaluate(() => localStorage.setItem('quorvane_settei_group', 'appli'));
  await p.page.reload({ waitUntil: 'load' });
  await answered(p.page);
  return p;
}

const stepLine = (page, sel) => page.$eval(sel, (card) => {
  const line = card.querySelector('.manabi');
  if (!line) return null;
  const go = line.querySelector('.mb-go');
  return {
    cls: line.className, lead: line.firstChild.textContent, name: go.textContent, parent: line.parentNode.className,
    flow: line.querySelector('.manabi-flow')?.textContent ?? null, colour: getComputedStyle(go).color,
  };
});

test('goal cards whose title begins with a learning step get its link; the page copy serves outside', async () => {
  const { page, calls, errors } = await openWith({ fragment: 'settings' });
  const haibun = await stepLine(page, '#card-haibun');
  assert.equal(haibun.cls, 'manabi');
  assert.equal(haibun.lead, 'これを決めるには、こちらで学べます →');
  assert.equal(haibun.name, '粗利を 4 : 2 : 2 : 2 に配る理由');
  assert.equal(haibun.flow, 'ログインは2時間で切れます。切れているとログイン画面が出ます。ログインしたあとに' +
    '「419 ページの有効期限が切れました」と出たら、もう一度ここを押してください。今度は直接開きます。');
  assert.equal(await stepLine(page, '#card-later'), null, 'the heading later in the title does not count');
  assert.equal(await stepLine(page, '#card-none'), null);

  const jinsei = await stepLine(page, '#card-jinsei');
  assert.equal(jinsei.cls, 'manabi undecided');
  assert.equal(jinsei.lead, 'この項目の教材はまだ決めていません。ひとまず →');
  assert.equal(jinsei.flow, null);
  assert.equal(jinsei.colour, 'rgb(166, 63, 63)', 'the alarm colour of the light palette');

  const rurez = await stepLine(page, '#sec-rurez');
  assert.equal(rurez.name, 'RUREZ の逆算ワークシートの使い方');
  assert.equal(rurez.parent, 'bb');
  assert.deepEqual(await page.$$eval('.screen[data-manabi="done"]', (els) => els.map((e) => e.dataset.screen).sort()),
    ['bunseki', 'settings']);

  // outside the application a press does nothing and no call is tried
  await page.click('#card-haibun .mb-go');
  assert.equal(await page.evaluate(() => window.__QUORVANE_CALLS__), undefined);
  await shot(page, 'manabi-step-links');
  assert.deepEqual(errors, []);
  void calls;
});

test('inside the application the backend\'s steps are used and a press opens the lesson by its heading', async () => {
  const backend = {
    manabi_links: [{ head: '粗利の配分', name: '配分の学び（バックエンド）', decided: true }],
    help_screens: HELP,
  };
  const { page, calls } = await openWith({ fragment: 'settings', backend });
  const haibun = await stepLine(page, '#card-haibun');
  assert.equal(haibun.name, '配分の学び（バックエンド）');
  assert.equal(await stepLine(page, '#card-jinsei'), null, 'only the answered steps');
  await page.click('#card-haibun .mb-go');
  await answered(page);
  assert.deepEqual((await named(calls, 'open_manabi')).map((c) => c.args), [{ head: '粗利の配分' }]);

  // a failing or empty list keeps the page copy
  for (const answer of [{ $reject: 'だめ' }, []]) {
    const other = await openWith({ fragment: 'settings', backend: { manabi_links: answer } });
    assert.equal((await stepLine(other.page, '#card-haibun')).name, '粗利を 4 : 2 : 2 : 2 に配る理由');
  }
});

test('help buttons: after the AI course button, beside ask buttons, and the settings link follows the last screen', async () => {
  const { page, calls, errors } = await openWith({ fragment: 'kokyaku', backend: { help_screens: HELP } });

  const aikoza = await page.$eval('.screen[data-screen="aikoza"]', (s) => {
    const open = s.querySelector('#aikoza-open');
    const next = open.nextElementSibling;
    return { opens: open.textContent, next: next && next.className, text: next && next.textContent,
      title: next && next.title, count: s.querySelectorAll('.helpbtn').length };
  });
  assert.deepEqual(aikoza, { opens: 'AI講座を見る（外のブラウザが開きます）', next: 'btn helpbtn', text: '?この画面の使い方',
    title: 'この画面の使い方をブラウザで開きます。', count: 1 });
  await page.evaluate(() => window.__goto('aikoza'));
  await page.click('.screen[data-screen="aikoza"] .helpbtn');
  await answered(page);
  assert.deepEqual((await named(calls, 'open_help')).map((c) => c.args), [{ screen: 'aikoza' }]);
  await shot(page, 'aikoza');

  // the money screen's ask button and its help button share one line
  const line = await page.$eval('.screen[data-screen="bunseki"] .askbtn', (ask) => {
    const wrap = ask.parentNode;
    const help = wrap.querySelector('.helpbtn');
    return { wrap: wrap.className, helpAfterAsk: ask.nextElementSibling === help,
      sameRow: Math.abs(ask.getBoundingClientRect().top - help.getBoundingClientRect().top) < 1 };
  });
  assert.equal(line.wrap, 'scr-links');
  assert.equal(line.helpAfterAsk, true);

  // every screen of the list has exactly one help button; tenken and src have none
  const counts = await page.$$eval('.main .screen[data-screen]', (ss) =>
    Object.fromEntries(ss.map((s) => [s.dataset.screen, s.querySelectorAll('.helpbtn').length])));
  for (const key of HELP.slice(1)) assert.equal(counts[key], 1, key);
  assert.equal(counts.tenken, 0);
  assert.equal(counts.src, 0);
  // a screen without ask button or button row gets a line of its own at the top
  assert.equal(await page.$eval('.screen[data-screen="manabi"]', (s) => s.firstElementChild.className), 'scr-links');

  // "ヘルプを表示" opens the help of the screen seen before the settings
  await page.evaluate(() => { window.__goto('kokyaku'); window.__goto('settings'); });
  await page.click('#help-open');
  await page.evaluate(() => document.querySelector('.lnk[data-help="jisha"]').click());
  await answered(page);
  assert.deepEqual((await named(calls, 'open_help')).map((c) => c.args).slice(1), [{ screen: 'kokyaku' }, { screen: 'jisha' }]);
  assert.equal(await page.getAttribute('#help-open', 'title'), '外のブラウザで、いま見ている画面の使い方を開きます。');

  // opened directly on the settings screen, and after a reload there, it opens the settings' help
  const direct = await openWith({ fragment: 'settings', backend: { help_screens: HELP } });
  for (const when of ['opened on #settings', 'after a reload there']) {
    if (when !== 'opened on #settings') await direct.page.reload({ waitUntil: 'load' });
    await direct.page.click('#help-open');
    await answered(direct.page);
    // the calls are those of the page since it was last loaded
    assert.deepEqual((await named(direct.calls, 'open_help')).map((c) => c.args), [{ screen: 'settings' }], when);
  }
  assert.equal(await direct.page.textContent('#help-open'), 'ヘルプを表示');

  // without the list no help button appears
  const failed = await openWith({ fragment: 'aikoza', backend: { help_screens: { $reject: 'x' } } });
  assert.equal(await failed.page.$$eval('.helpbtn', (els) => els.length), 0);
  assert.deepEqual(errors, []);
});

test('study rows: the page copy outside the application, the backend\'s list and toasts inside', async () => {
  const outside = await suite.open({ fragment: 'manabi' });
  const rows = await outside.page.$$eval('.manabi-list', (lists) => lists.map((l) => l.children.length));
  assert.deepEqual(rows, [6, 4, 2]);
  assert.equal(await outside.page.$$eval('.manabi-row .manabi-yt', (els) => els.length), 4);
  assert.equal(await outside.page.getAttribute('.manabi-yt', 'title'), 'YouTube が開きます');
  const undecided = await outside.page.$eval('.manabi-row.undecided', (r) => r.textContent);
  assert.equal(undecided, '休み方いつ休むか（教材はまだ決めていません・コースの入口が開きます）');
  await outside.page.click('#manabi-senryaku .manabi-row');
  const toast = await outside.page.$eval('#__quorvane_toast', (t) => ({ text: t.textContent, ok: t.classList.contains('ok') }));
  assert.deepEqual(toast, { text: '会員サイトはアプリの中でだけ開けます', ok: false });
  await shot(outside.page, 'manabi');

  const list = [
    { decided: true, group: 'リズム', sub: '見る', title: '動画の行', yt: true },
    { decided: true, group: '戦略', sub: '読む', title: '会員の行', yt: false },
    { decided: true, group: '別の段', sub: '', title: '落ちる行', yt: false },
  ];
  const inside = await suite.open({ fragment: 'manabi', backend: { manabi_page_list: list, open_manabi_page: null } });
  await answered(inside.page);
  assert.deepEqual(await inside.page.$$eval('.manabi-list', (ls) => ls.map((l) => l.textContent)), ['会員の行読む', '動画の行見る', '']);
  const pressed = async (sel) => {
    await inside.page.click(sel);
    await answered(inside.page);
    return inside.page.$eval('#__quorvane_toast', (t) => ({ text: t.textContent, ok: t.classList.contains('ok') }));
  };
  assert.deepEqual(await pressed('#manabi-rhythm .manabi-row'), { text: 'ブラウザで YouTube を開きました。', ok: true });
  assert.deepEqual(await pressed('#manabi-senryaku .manabi-row'),
    { text: 'ブラウザで会員サイトを開きました。ログイン画面が出たら、入ったあともう一度押してください。', ok: true });
  assert.deepEqual((await named(inside.calls, 'open_manabi_page')).map((c) => c.args), [{ title: '動画の行' }, { title: '会員の行' }]);

  const broken = await suite.open({ fragment: 'manabi', backend: { manabi_page_list: list, open_manabi_page: { $reject: 'ブラウザがありません' } } });
  await answered(broken.page);
  await broken.page.click('#manabi-rhythm .manabi-row');
  await answered(broken.page);
  assert.equal(await broken.page.textContent('#__quorvane_toast'), 'YouTubeを開けませんでした：ブラウザがありません');
});

test('openers call their commands; the monthly-close buttons report in a toast', async () => {
  const { page, calls } = await openWith({
    fragment: 'yobo',
    backend: {
      help_screens: HELP, open_request_page: null, open_ai_koza: null, open_getsuji_kiso: null,
      open_getsuji_tsuika: { $reject: '開けません' },
    },
  });
  await page.click('#yobo-open');
  await page.evaluate(() => window.__goto('aikoza'));
  await page.click('#aikoza-open');
  // the monthly-close screen arranges its own cards; the buttons are pressed where they are
  await page.evaluate(() => document.getElementById('getsuji-kiso').click());
  await answered(page);
  assert.equal(await page.textContent('#__quorvane_toast'), 'ブラウザで 月次決算の学び先（基礎） を開きました。');
  await page.evaluate(() => document.getElementById('getsuji-tsuika').click());
  await answered(page);
  assert.equal(await page.textContent('#__quorvane_toast'), '月次決算の学び先（追加） を開けませんでした：開けません');
  const names = (await calls()).map((c) => c.name).filter((n) => n.startsWith('open_'));
  assert.deepEqual(names, ['open_request_page', 'open_ai_koza', 'open_getsuji_kiso', 'open_getsuji_tsuika']);
  assert.equal(await page.$eval('#yobo-open', (b) => b.nextElementSibling?.className), 'btn helpbtn');
});

test('the page copies of the link tables equal the backend\'s tables', async (t) => {
  const invoke = path.join(PAGE_DIR, '..', 'quorvane-invoke');
  if (!fs.existsSync(invoke)) { t.skip('no quorvane-invoke beside the page'); return; }
  const ask = (name) => JSON.parse(execFileSync(invoke, [name], { encoding: 'utf8' }));
  const { page } = await suite.open({ fragment: 'bunseki' });
  const copies = await page.evaluate(() => ({ manabi: window.MANABI, pages: window.MANABI_PAGE }));
  assert.deepEqual(copies.manabi, ask('manabi_links'));
  assert.deepEqual(copies.pages.map((r) => ({ yt: false, ...r })), ask('manabi_page_list'));
});
