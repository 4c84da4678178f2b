// The settings screen: the top band, the saved sample, the setup profile at load and the
// figures of the goal pages, with canned backend answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { pageSuite, shot } from './support/page.mjs';

const suite = pageSuite();
const SAMPLE_KEY = 'quorvane_mihon_20260910';
const NO_PROFILE = { done: false, headcount: null, target_atmark: null, target_by: null, since: null, katachi: null, yakuin_hoshu_monthly: null, decided_at: null };
// set up, but without a target @ (a profile with done false would bring the first-setup wizard)
const NO_TARGET = { ...NO_PROFILE, done: true, decided_at: '2026-09-01' };
const PROFILE = { ...NO_PROFILE, done: true, headcount: 2.0, target_atmark: 20000000, target_by: '2028-03', decided_at: '2026-09-01' };
// the business's own rows are in the database (without these answers the page is in the empty state)
const OWN_DATA = { sample_data_status: { installed: false, has_data: true, rows: 12 }, data_status: { customer: 12, customer_month: 40, import_accounting: 0, strac: 0 } };

// The text of each element, without the "i" of a glossary marker.
const texts = (page, ids) => page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
  const el = document.getElementById(id);
  if (!el) return [id, null];
  const copy = el.cloneNode(true);
  copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
  return [id, copy.textContent];
})), ids);
const values = (page, ids) => page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).value])), ids);

async function openSettings(options = {}) {
  const p = await suite.open({ fragment: 'settings', backend: { setup_get: NO_TARGET, ...(options.backend || {}) }, ...options });
  // the profile has been read once the intro line is written
  await p.page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '');
  return p;
}

// A page or group of the screen, opened from the side bar as the owner does: the item
// ("自社情報設定" for the goal pages, "設定" for the others) opens its sub-rows when they
// are closed, then the row opens the page.
async function openPage(page, id) {
  const item = `.side .sitem[data-sub-key="${/^p\d$/.test(id) ? 'jisha-joho' : 'settings'}"]`;
  if ((await page.getAttribute(item, 'aria-expanded')) !== 'true') await page.click(item);
  await page.click(`${item} + .side-sub .sub-item[data-go="${id}"]`);
  await page.waitForSelector(`${item} + .side-sub .sub-item.on[data-go="${id}"]`);
}

async function fillAll(page, entries) {
  for (const [id, v] of Object.entries(entries)) await page.fill('#' + id, v);
}
// Several entries changed at once, then one input event.
const setAll = (page, entries) => page.evaluate((entries) => {
  for (const [id, v] of Object.entries(entries)) document.getElementById(id).value = v;
  document.getElementById(Object.keys(entries)[0]).dispatchEvent(new Event('input', { bubbles: true }));
}, entries);

const P1 = ['k-at', 'k-staff', 'k-gross', 'k-grate', 'k-sales', 'hai-yakuin', 'hai-kotei', 'hai-mirai', 'hai-zeimae'];

test('a fresh page asks for the margin and shows dashes; the accounting mode fills 92.2, locks it and the figures appear', async () => {
  const { page, errors } = await openSettings();
  await openPage(page, 'p1');
  assert.equal(await page.inputValue('#grate'), '');
  assert.deepEqual(await texts(page, ['band-memo', 'mk-setup-line']), { 'band-memo': '粗利率と配分を入れてください。', 'mk-setup-line': '最初の設定がまだです' });
  assert.ok(await page.evaluate(() => document.getElementById('band-memo').classList.contains('warn')));
  assert.deepEqual(Object.values(await texts(page, P1)), P1.map(() => '—'));
  assert.deepEqual(await values(page, ['s-at', 's-staff', 'h1', 'h2', 'h3', 'h4', 's-life', 's-biz', 's-cho']),
    { 's-at': '3,000', 's-staff': '1', h1: '4', h2: '2', h3: '2', h4: '2', 's-life': '', 's-biz': '', 's-cho': '' });
  assert.equal(await page.getAttribute('#grate-te', 'aria-pressed'), 'true');

  await page.click('#grate-mf');
  assert.equal(await page.inputValue('#grate'), '92.2');
  assert.equal(await page.evaluate(() => document.getElementById('grate').readOnly), true);
  const shown = await texts(page, ['k-at', 'k-staff', 'k-grate', 'k-gross', 'k-sales', 'band-memo']);
  assert.deepEqual(shown, {
    'k-at': '3,000', 'k-staff': '1', 'k-grate': '92.2', 'k-gross': '30,000,000', 'k-sales': '32,537,961',
    'band-memo': 'すべての面が、この粗利率 92.2%・目標＠ 3,000万・スタッフ 1人・配分 4:2:2:2・個人の生活費 0円／月・無収入時支出 0円／月・個人の貯蓄率 0% を使います。',
  });
  // "手で入れる" unlocks the margin and puts the cursor in it
  await page.click('#grate-te');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('grate').readOnly, document.activeElement.id]), [false, 'grate']);
  assert.deepEqual(errors, []);
});

test('goal pages: the figures of the band and of each page\'s entries', async () => {
  const { page, errors } = await openSettings();
  await openPage(page, 'p1');
  await fillAll(page, { grate: '80', 's-at': '1,000', 's-staff': '1' });
  assert.deepEqual(await texts(page, P1), {
    'k-at': '1,000', 'k-staff': '1', 'k-gross': '10,000,000', 'k-grate': '80.0', 'k-sales': '12,500,000',
    'hai-yakuin': '4,000,000', 'hai-kotei': '2,000,000', 'hai-mirai': '2,000,000', 'hai-zeimae': '2,000,000',
  });

  // each case: the page, the entries typed there, then the figures they give
  const cases = [
    ['p1', { 'mk-a': '4,000,000', 'mk-b': '', 'mk-c': '50,000,000' }, { 'mk-a-v': '25,000,000', 'mk-b-v': '—', 'mk-c-v': '8,000,000' }],
    ['p1', { 'nk-keihi': '8,000,000', 'nk-yaku': '12,000,000' }, { 'nk-need': '20,000,000', 'nk-sales': '25,000,000',
      'nk-hint': '出ていくお金から積むと、要る粗利は 20,000,000円。目標＠から出した粗利 10,000,000円 との差は -10,000,000円 です。' }],
    ['p1', { 'nk-yaku': '' }, { 'nk-need': '—', 'nk-sales': '—', 'nk-hint': '' }],
    ['p1', { 'gi-best': '8,000,000' }, { 'gi-diff': '2,000,000', 'gi-hint': 'いまの目標 10,000,000円 は、これまでの最高 8,000,000円 を 2,000,000円 超えます。記録を塗り替える年になります。' }],
    ['p1', { 'gi-best': '22,000,000' }, { 'gi-diff': '-12,000,000', 'gi-hint': 'いまの目標 10,000,000円 は、これまでの最高 22,000,000円 の中に収まっています。' }],
    ['p1', { 'gi-best': '' }, { 'gi-diff': '—', 'gi-hint': '' }],
    // the worksheet: retained earnings at the effective rate, back up to the sales
    ['p3', { junri: '6,000,000', zeiritsu: '21.4' }, { 'ru-p': '7,633,588', 'ru-g': '38,167,939', 'ru-s': '47,709,924', 'ru-m': '3,975,827',
      'ru-step2': '税引前の利益 ＝ 6,000,000 ÷（1 − 21.4%）＝ 7,633,588 円　／　▲税金 1,633,588 円',
      'ru-step3': '要る売上総利益 ＝ 7,633,588 ÷ 20%（利益の取り分 2 ÷ 10）＝ 38,167,939 円',
      'ru-step4': '要る売上 ＝ 38,167,939 ÷ 80.0% ＝ 47,709,924 円　／　変動費 9,541,985 円',
      'ru-hint': '繰越利益剰余金 6,000,000 円 から逆に上って、要る売上総利益 38,167,939 円 → 要る売上 47,709,924 円 まで出ました。' }],
    // an empty rate counts as 0 % and its step shows the blank
    ['p3', { zeiritsu: '' }, { 'ru-p': '6,000,000', 'ru-step2': '税引前の利益 ＝ 6,000,000 ÷（1 − □%）＝ 6,000,000 円　／　▲税金 0 円' }],
    ['p3', { junri: '' }, { 'ru-p': '—', 'ru-s': '—', 'ru-step1': '繰越利益剰余金 ＝ □ 円', 'ru-hint': '繰越利益剰余金を入れると、この図が埋まります。' }],
  ];
  for (const [id, entries, want] of cases) {
    await openPage(page, id);
    await fillAll(page, entries);
    assert.deepEqual(await texts(page, Object.keys(want)), want, JSON.stringify(entries));
  }
  assert.equal(await page.locator('#ru-zu svg').count(), 0, 'no diagram without retained earnings');
  await page.fill('#junri', '6,000,000');
  assert.deepEqual(await page.evaluate(() => document.querySelector('#ru-zu svg').getAttribute('viewBox')), '0 0 800 448');

  // the share breakdown and the tax set-aside of the same figure
  await openPage(page, 'p6');
  assert.deepEqual(await texts(page, ['sw-h-yakuin', 'sw-y-yakuin', 'sw-m-yakuin', 'sw-h-zeimae', 'sw-y-gross', 'sw-m-gross']),
    { 'sw-h-yakuin': '4 / 10', 'sw-y-yakuin': '4,000,000', 'sw-m-yakuin': '333,333', 'sw-h-zeimae': '2 / 10', 'sw-y-gross': '10,000,000', 'sw-m-gross': '833,333' });
  await openPage(page, 'p4');
  assert.deepEqual(await texts(page, ['tz-shohi-y', 'tz-houjin-base', 'tz-houjin-y']), { 'tz-shohi-y': '625,000', 'tz-houjin-base': '2,000,000', 'tz-houjin-y': '517,800' });
  assert.deepEqual(errors, []);
});

test('tax set-aside of a target @ of 0: dashes for every share of sales, the levy alone', async () => {
  const { page, errors } = await openSettings();
  await openPage(page, 'p4');
  await fillAll(page, { grate: '80', 's-at': '0' });
  assert.deepEqual(await texts(page, ['tz-shohi-p', 'tz-shoto-p', 'tz-houjin-p', 'tz-zei-p', 'tz-months', 'tz-zei-y', 'tz-shoto-r', 'tz-month', 'js-net', 'js-hint']), {
    'tz-shohi-p': '—', 'tz-shoto-p': '—', 'tz-houjin-p': '—', 'tz-zei-p': '—', 'tz-months': '—', 'tz-zei-y': '70,000',
    'tz-shoto-r': '—（累進）', 'tz-month': '5,833', 'js-net': '-70,000 円',
    'js-hint': '固定費の枠より税のつみたてが 70,000 円 多いので、このままだと固定費を1円も使えません。',
  });
  assert.ok(await page.evaluate(() => document.getElementById('js-net').classList.contains('warn')));

  await page.fill('#s-at', '2,000');
  const t = await texts(page, ['tz-zei-y', 'tz-months', 'tz-shoto-r', 'js-hint']);
  // 1,250,000 + 680,496.5 + 965,600, half up
  assert.deepEqual(t, { 'tz-zei-y': '2,896,097', 'tz-months': '1.39', 'tz-shoto-r': '8.5%（累進）',
    'js-hint': '予定していた固定費から税のつみたてを引いた残りが、実際に使えるお金です。91,992 円／月。' });
  assert.deepEqual(errors, []);
});

test('life timetable: nothing until all four ages are in; the warnings and the band follow the ages', async () => {
  const { page, errors } = await openSettings();
  await openPage(page, 'p5');
  await fillAll(page, { grate: '80', 's-life': '300,000', 'q-now': '50', 'q-hot': '60', 'q-end': '70' });
  const ids = ['jw-hot', 'jw-end', 'jw-mukyu', 'jw-total', 'jw-pery', 'jw-perm', 'jw-y24', 'jw-hint', 'jw-hint2'];
  assert.deepEqual(Object.values(await texts(page, ids.slice(0, 7))), ids.slice(0, 7).map(() => '—'));
  assert.equal(await page.locator('#jw-zu svg').count(), 0);

  await page.fill('#q-die', '90');
  assert.deepEqual(await texts(page, ids), {
    'jw-hot': '10', 'jw-end': '20', 'jw-mukyu': '20', 'jw-total': '72,000,000', 'jw-pery': '3,600,000', 'jw-perm': '300,000', 'jw-y24': '7,200,000',
    'jw-hint': 'いま 50歳。売り時まで 10年、現役でいられるのが 20年、そのあと 20年 を無給で暮らす想定です。',
    'jw-hint2': '無給の 20年 を月 300,000円 で暮らすと 72,000,000円。現役の 20年 で割ると 毎年 3,600,000円（毎月 300,000円）。余裕度24 の 7,200,000円 は、これとは別に手元へ置く分です。',
  });
  const band = () => page.evaluate(() => {
    const svg = document.querySelector('#jw-zu svg');
    return {
      box: svg.getAttribute('viewBox'),
      segs: [...svg.querySelectorAll('rect')].map((r) => [r.getAttribute('class'), Math.round(+r.getAttribute('x')), Math.round(+r.getAttribute('width'))]),
      words: [...svg.querySelectorAll('text')].map((t) => t.textContent),
    };
  });
  assert.deepEqual(await band(), {
    box: '0 0 900 150',
    segs: [['jw-green', 40, 205], ['jw-brown', 245, 205], ['jw-blue', 450, 410]],
    words: ['売り時まで', '売ったあとの現役', '無給で暮らす', 'いま', '50歳', '賞味期限', '60歳', '現役の終わり', '70歳', '寿命の想定', '90歳'],
  });

  // the selling age after the end of work: the first segment stops at the end of work
  await page.fill('#q-hot', '75');
  const late = await band();
  assert.deepEqual(late.segs.map((s) => s[0]), ['jw-green', 'jw-blue']);
  assert.equal(late.segs[0][2], 410);
  assert.match((await texts(page, ['jw-hint']))['jw-hint'], /^賞味期限が現役の終わりより後ろにあります。売る前に現役が終わる形です。いま 50歳。/);

  // the end of life before the end of work: the second warning and nothing to save up
  await fillAll(page, { 'q-hot': '60', 'q-die': '65' });
  const early = await texts(page, ['jw-mukyu', 'jw-total', 'jw-hint']);
  assert.deepEqual([early['jw-mukyu'], early['jw-total']], ['-5', '0']);
  assert.match(early['jw-hint'], /^寿命の想定が現役の終わりより手前にあります。いま/);

  // the end of work not after today: no yearly or monthly amount
  await fillAll(page, { 'q-die': '90', 'q-end': '50' });
  assert.deepEqual(await texts(page, ['jw-pery', 'jw-perm', 'jw-total']), { 'jw-pery': '—', 'jw-perm': '—', 'jw-total': '144,000,000' });

  // one age taken away again: every figure stays as it was
  const before = await texts(page, ids);
  await page.fill('#q-now', '');
  assert.deepEqual(await texts(page, ids), before);
  assert.deepEqual(errors, []);
});

test('an invalid band writes only the warning; every figure keeps what it showed', async () => {
  const { page, errors } = await openSettings();
  await openPage(page, 'p1');
  await fillAll(page, { grate: '80', 's-at': '1,000' });
  const ids = [...P1, 'ru-s', 'tz-zei-y', 'sw-y-gross', 'ir-0-a'];
  const shown = await texts(page, ids);
  for (const bad of [{ grate: '' }, { grate: '0' }, { grate: '100.5' }, { grate: '80', h1: '0', h2: '0', h3: '0', h4: '0' }]) {
    await setAll(page, bad);
    assert.equal((await texts(page, ['band-memo']))['band-memo'], '粗利率と配分を入れてください。', JSON.stringify(bad));
    await page.fill('#s-at', '5,000');
    assert.deepEqual(await texts(page, ids), shown, JSON.stringify(bad));
    await setAll(page, { grate: '80', h1: '4', h2: '2', h3: '2', h4: '2', 's-at': '1,000' });
  }
  // a margin of exactly 100 % is valid
  await page.fill('#grate', '100');
  assert.equal((await texts(page, ['k-sales']))['k-sales'], '10,000,000');
  assert.deepEqual(errors, []);
});

test('the three entrances: columns from the target @, from the retained earnings and from the cushion', async () => {
  const { page, errors } = await openSettings();
  await openPage(page, 'p2');
  await fillAll(page, { grate: '80', 's-at': '2,000', 's-life': '300,000', 's-biz': '200,000', 's-cho': '20' });
  // rows by label: the value of each column
  const table = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#ir-body tr:not(.ir-sec)')].map((tr) => {
    const cells = [...tr.children];
    return [cells[0].textContent, cells.slice(1).map((td) => (td.querySelector('input') ? 'input:' + td.querySelector('input').value : td.textContent))];
  })));
  assert.deepEqual(table['売上（年）'][0], '25,000,000');
  assert.deepEqual(table['目標＠'][0], '2,000 万円');
  assert.deepEqual(table['納税額 合計（年）'][0], '2,896,097');
  assert.deepEqual(table['納税額 合計（月）'][0], '241,341\u3000（11.6%）');
  assert.deepEqual(table['繰越利益剰余金'], ['3,034,400', 'input:6,000,000', table['繰越利益剰余金'][2]]);
  assert.deepEqual(table['必要な現預金'], ['12,000,000', '12,000,000', '12,000,000']);
  // the second column's gross profit leaves exactly the retained earnings typed; the third keeps half the cushion a year
  const back = await page.evaluate(() => {
    const K = window.__mokuhyoKeisan;
    const s = { grate: 0.8, staff: 1, hai: [4, 2, 2, 2], cho: 0.2 };
    return [K.fmt(K.sugata(K.saguru(6000000, 'kaisha', s), s).kaisha), K.fmt(K.sugata(K.saguru(6000000, 'tenokori', s), s).tenokori)];
  });
  assert.deepEqual(back, ['6,000,000', '6,000,000']);
  assert.equal(table['手残り 合計（年）'][2], '6,000,000');
  assert.match(table['何年で貯まるか'][2], /^2\.0 年（24 ヶ月）$/);
  assert.match((await texts(page, ['ir-sum-a']))['ir-sum-a'], /^目標＠から　＠ 2,000万 × 1人 ＝ 売上総利益 20,000,000 → 売上 25,000,000 → 納税 2,896,097$/);
  assert.deepEqual(errors, []);
});

test('the saved sample: stored in the band\'s order with the mode, restored at load into the band only, reset to the first texts', async () => {
  // with the business's own rows, so that the restored figures are shown at load
  const { page, errors, context } = await openSettings({ backend: { ...OWN_DATA, setup_get: NO_TARGET } });
  await openPage(page, 'p1');
  await page.click('#grate-mf');
  await fillAll(page, { 's-at': '2,500', 's-life': '250,000', 's-cho': '15' });
  await page.click('#mihon-save');
  assert.equal(await page.textContent('#mihon-msg'), '保存しました。次に開いたときもこの数字が入っています。');
  const stored = await page.evaluate((k) => localStorage.getItem(k), SAMPLE_KEY);
  assert.deepEqual(Object.entries(JSON.parse(stored)), [
    ['grate', '92.2'], ['s-at', '2,500'], ['s-staff', '1'], ['h1', '4'], ['h2', '2'], ['h3', '2'], ['h4', '2'],
    ['s-life', '250,000'], ['s-biz', ''], ['s-cho', '15'], ['__grate_mode', 'mf'],
  ]);
  assert.equal(await page.inputValue('#mihon-json'), JSON.stringify(JSON.parse(stored), null, 2));
  assert.equal(await page.isVisible('#mihon-json'), true);

  // the file offers the same text under its fixed name
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#mihon-file')]);
  assert.equal(download.suggestedFilename(), 'quorvane_mihon_20260910.json');
  assert.equal(await page.textContent('#mihon-msg'), '見本ファイルを書き出しました。');

  // in the window the message then names the file the window saved, or why it could not save it
  await page.evaluate(() => window.__QUORVANE_EMIT__('download://saved',
    { name: 'quorvane_mihon_20260910.json', path: '/home/o/ダウンロード/quorvane_mihon_20260910.json' }));
  assert.equal(await page.textContent('#mihon-msg'), '見本ファイルを書き出しました。保存先：/home/o/ダウンロード/quorvane_mihon_20260910.json');
  assert.equal(await page.textContent('#mihon-msg .hl'), '/home/o/ダウンロード/quorvane_mihon_20260910.json');
  await Promise.all([page.waitForEvent('download'), page.click('#mihon-file')]);
  await page.evaluate(() => window.__QUORVANE_EMIT__('download://failed',
    { name: 'quorvane_mihon_20260910.json', error: '保存できませんでした（disk full）。もう一度押してみてください。' }));
  assert.deepEqual(await page.$eval('#mihon-msg', (m) => [m.textContent, m.classList.contains('err')]),
    ['保存できませんでした（disk full）。もう一度押してみてください。', true]);

  // a reload puts the numbers back; the margin mode is hand entry again
  await page.evaluate((k) => {
    const o = JSON.parse(localStorage.getItem(k));
    o['mk-a'] = '999'; o.junri = '1'; o['grate-mf'] = 'x'; // other ids are not the band's
    localStorage.setItem(k, JSON.stringify(o));
  }, SAMPLE_KEY);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '');
  assert.deepEqual(await values(page, ['grate', 's-at', 's-life', 's-cho', 'mk-a', 'junri']),
    { grate: '92.2', 's-at': '2,500', 's-life': '250,000', 's-cho': '15', 'mk-a': '', junri: '6,000,000' });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('grate').readOnly, document.getElementById('grate-te').getAttribute('aria-pressed')]), [false, 'true']);
  assert.equal(await page.textContent('#mihon-msg'), '保存してある見本を読み込みました。');
  assert.equal((await texts(page, ['k-gross']))['k-gross'], '25,000,000');

  // reset: the first texts, the accounting mode chosen and the empty margin locked
  await page.click('#mihon-reset');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SAMPLE_KEY), null);
  assert.deepEqual(await values(page, ['grate', 's-at', 's-life', 's-cho']), { grate: '', 's-at': '3,000', 's-life': '', 's-cho': '' });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('grate').readOnly, document.getElementById('grate-mf').getAttribute('aria-pressed')]), [true, 'true']);
  assert.deepEqual(await texts(page, ['mihon-msg', 'band-memo']), { 'mihon-msg': '最初の見本に戻しました。', 'band-memo': '粗利率と配分を入れてください。' });

  // unreadable samples change nothing
  for (const bad of ['{not json', '[1,2]', '"x"']) {
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [SAMPLE_KEY, bad]);
    await page.reload();
    await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '');
    assert.deepEqual(await values(page, ['grate', 's-at']), { grate: '', 's-at': '3,000' }, bad);
    assert.equal(await page.textContent('#mihon-msg'), '', bad);
  }
  void context;
  assert.deepEqual(errors, []);
});

test('the setup profile\'s target @ and staff win over a restored sample and are written in the introduction', async () => {
  const sample = JSON.stringify({ grate: '80', 's-at': '5,000', 's-staff': '9', h1: '4', h2: '2', h3: '2', h4: '2', 's-life': '', 's-biz': '', 's-cho': '', __grate_mode: 'te' });
  const { page, errors } = await openSettings({ backend: { ...OWN_DATA, setup_get: PROFILE }, storage: { [SAMPLE_KEY]: sample } });
  assert.deepEqual(await values(page, ['s-at', 's-staff', 'grate']), { 's-at': '2,000', 's-staff': '2', grate: '80' });
  assert.deepEqual(await texts(page, ['mk-setup-line', 'k-at', 'k-staff', 'k-gross']),
    { 'mk-setup-line': '最初の設定で決めた ＠2,000万・2人 が入っています', 'k-at': '2,000', 'k-staff': '2', 'k-gross': '40,000,000' });

  // a profile without staff keeps the band's and names one person; a failing call changes nothing
  const cases = [
    [{ ...PROFILE, headcount: null, target_atmark: 15000000 }, { 's-at': '1,500', 's-staff': '1' }, '最初の設定で決めた ＠1,500万・1人 が入っています'],
    [{ ...PROFILE, headcount: 1.5, target_atmark: 12345678 }, { 's-at': '1,235', 's-staff': '1.5' }, '最初の設定で決めた ＠1,235万・1.5人 が入っています'],
  ];
  for (const [profile, band, line] of cases) {
    const p = await openSettings({ backend: { setup_get: profile } });
    assert.deepEqual(await values(p.page, ['s-at', 's-staff']), band);
    assert.equal((await texts(p.page, ['mk-setup-line']))['mk-setup-line'], line);
  }
  const failing = await suite.open({ fragment: 'settings', backend: { setup_get: { $reject: 'DB エラー: disk I/O error' } } });
  await failing.page.waitForFunction(() => document.getElementById('band-memo').textContent !== '');
  assert.deepEqual(await values(failing.page, ['s-at', 's-staff']), { 's-at': '3,000', 's-staff': '1' });
  assert.equal(await failing.page.textContent('#mk-setup-line'), '');
  assert.deepEqual([...errors, ...failing.errors], []);
});

// Every automatic value of the goal pages: the value cells beside a "自動計算" mark.
const autoValues = (page) => page.$$eval('.screen[data-screen="settings"] .mkind.auto', (marks) =>
  marks.flatMap((m) => [...m.parentNode.children].filter((c) => c.classList.contains('bv')).map((c) => [c.id, c.textContent])));

test('empty database: the automatic figures read "—" after load over the defaults and the profile; a restored sample is worked out at load; an entry works them out', async () => {
  const sample = JSON.stringify({ grate: '80', 's-at': '5,000', 's-staff': '9', h1: '4', h2: '2', h3: '2', h4: '2', 's-life': '', 's-biz': '', 's-cho': '', __grate_mode: 'te' });
  const seen = "document.addEventListener('quorvane:ds', () => { window.__DS_SEEN__ = window.__DS.state; });";
  const open = (backend, storage) => openSettings({ backend: { setup_get: PROFILE, ...backend }, storage, initScript: seen });

  // the band's defaults and the profile: nothing of the owner's yet, every figure a dash
  const empty = await open({});
  await empty.page.waitForFunction(() => window.__DS_SEEN__ === 'empty');
  await openPage(empty.page, 'p1');
  const blank = await autoValues(empty.page);
  assert.ok(blank.length >= 30, JSON.stringify(blank));
  assert.deepEqual(blank.filter(([, t]) => t !== '—'), [], 'every automatic value is a dash');
  // the band's own numbers are not computed: they stay as entered
  assert.deepEqual(await values(empty.page, ['s-at', 's-staff']), { 's-at': '2,000', 's-staff': '2' });
  await empty.page.fill('#grate', '80');
  assert.deepEqual(await texts(empty.page, ['k-gross', 'k-sales']), { 'k-gross': '40,000,000', 'k-sales': '50,000,000' });

  // a saved sample restored at load is the owner's: its figures are worked out at once, without
  // a keystroke, as the memo and the message speak of them (the profile's two numbers prevail)
  const restored = await open({}, { [SAMPLE_KEY]: sample });
  await restored.page.waitForFunction(() => window.__DS_SEEN__ === 'empty');
  await openPage(restored.page, 'p1');
  assert.equal(await restored.page.textContent('#mihon-msg'), '保存してある見本を読み込みました。');
  assert.deepEqual(await values(restored.page, ['s-at', 's-staff', 'grate']), { 's-at': '2,000', 's-staff': '2', grate: '80' });
  assert.deepEqual(await texts(restored.page, ['k-gross', 'k-sales']), { 'k-gross': '40,000,000', 'k-sales': '50,000,000' });
  assert.deepEqual((await autoValues(restored.page)).filter(([id, t]) => t === '—' && ['k-gross', 'k-sales', 'hai-yakuin'].includes(id)), []);

  // with the business's own rows the same load shows the figures at once
  const own = await open(OWN_DATA, { [SAMPLE_KEY]: sample });
  await own.page.waitForFunction(() => window.__DS_SEEN__ === 'own');
  assert.deepEqual(await texts(own.page, ['k-gross', 'k-sales']), { 'k-gross': '40,000,000', 'k-sales': '50,000,000' });
  assert.deepEqual([...empty.errors, ...restored.errors, ...own.errors], []);
});

const STANCE_NONE = { atmark: null, move_at: null, move_effective: null, move_label: null, move_mode: 'auto', move_reason: null, talvo: null, talvo_at: null, talvo_label: null };
const STANCE_AUTO = {
  atmark: 12345678, move_at: null, move_effective: 'tate', move_label: '縦移動（単価を上げる・客を選ぶ）', move_mode: 'auto',
  move_reason: '＠1234万で1,000万を超えたので、単価を上げて客を選ぶ段階', talvo: 'F', talvo_at: '2026-09-01', talvo_label: 'F フレンドリー（顧客志向・密着／顧客維持が一番）',
};
const STANCE_KATSU = {
  ...STANCE_AUTO, move_at: '2026-09-15', move_effective: 'katsu', move_label: '勝ちにいく（差別化競争）', move_mode: 'katsu', move_reason: '設定で手で選んだ向き',
};

test('stance card: reached from the first goal page under 自社情報設定, it shows the stance and stores a choice', async () => {
  const { page, calls, errors } = await openSettings({ backend: { setup_get: NO_TARGET, stance_get: STANCE_AUTO, stance_set: STANCE_KATSU } });
  const sideRows = () => page.evaluate(() => [...document.querySelectorAll('.side-sub')].map((s) => [...s.querySelectorAll('.sub-head, .sub-item')].map((r) => r.textContent.trim())));
  const before = await sideRows();
  await openPage(page, 'p1');
  await page.click('#mk-to-tachii');
  await page.waitForSelector('#set-card-tachii', { state: 'visible' });
  assert.equal(await page.textContent('.screen[data-screen="settings"] .snav-head'), '設定　─　戦略の決定');
  assert.equal(await page.isVisible('#pane-common'), false);
  assert.equal(await page.isVisible('#mk-kimeru'), false);
  // the item it was reached from stays open and current; no side row was added for it
  const item = '.side .sitem[data-sub-key="jisha-joho"]';
  assert.deepEqual(await page.$eval(item, (el) => [el.getAttribute('aria-expanded'), el.classList.contains('on')]), ['true', true]);
  assert.deepEqual(await sideRows(), before);
  assert.equal(await page.$('.side .sub-item[data-go="tachii"]'), null);

  assert.deepEqual(await texts(page, ['st-talvo-now', 'st-move-now', 'st-move-reason']), {
    'st-talvo-now': '我が社は TALVO の F フレンドリー（顧客志向・密着／顧客維持が一番）（2026-09-01 に決めました）',
    'st-move-now': '打ち手の向きは 縦移動（単価を上げる・客を選ぶ）（自動判定）',
    'st-move-reason': '理由：＠1234万で1,000万を超えたので、単価を上げて客を選ぶ段階　／　いまの＠ 12,345,678 円',
  });
  const pressed = (box) => page.$$eval(`#${box} button.on`, (bs) => bs.map((b) => b.textContent));
  assert.deepEqual([await pressed('st-talvo'), await pressed('st-move')], [['F フレンドリー'], ['自動判定（＠から決める）']]);

  await page.click('#st-move button[data-move="katsu"]');
  await page.waitForFunction(() => document.getElementById('st-msg').textContent.startsWith('保存しました'));
  assert.deepEqual((await calls()).filter((c) => c.name === 'stance_set').map((c) => c.args), [{ move: 'katsu' }]);
  assert.deepEqual(await texts(page, ['st-move-now', 'st-move-reason', 'st-msg']), {
    'st-move-now': '打ち手の向きは 勝ちにいく（差別化競争）（自分で選択・2026-09-15 に決めました）',
    'st-move-reason': '理由：設定で手で選んだ向き　／　いまの＠ 12,345,678 円',
    'st-msg': '保存しました。次の相談から AI-Orin に添えて送ります。',
  });
  assert.deepEqual(await pressed('st-move'), ['勝ちにいく']);
  await shot(page, 'settei-tachii');

  // and back to the goal page it came from
  await page.click('#st-back');
  await page.waitForSelector('#mk-kimeru', { state: 'visible' });
  assert.deepEqual(errors, []);
});

test('stance card: nothing decided yet, a refused choice, and a stance that cannot be read', async () => {
  const refused = 'TALVO は C / F / P のどれか（受け取った値：c）';
  const { page, errors } = await openSettings({ backend: { setup_get: NO_TARGET, stance_get: STANCE_NONE, stance_set: { $reject: refused } }, storage: { quorvane_settei_group: 'tachii' } });
  await page.waitForSelector('#set-card-tachii', { state: 'visible' });
  assert.deepEqual(await texts(page, ['st-talvo-now', 'st-move-now']), {
    'st-talvo-now': 'TALVO はまだ決めていません',
    'st-move-now': '打ち手の向きはまだ決まっていません（＠が取れていないため自動で置けません）',
  });
  assert.equal(await page.isVisible('#st-move-reason'), false);
  await page.click('#st-talvo button[data-talvo="C"]');
  await page.waitForFunction(() => document.getElementById('st-msg').classList.contains('err'));
  assert.deepEqual(await texts(page, ['st-msg', 'st-talvo-now']), { 'st-msg': '保存に失敗：' + refused, 'st-talvo-now': 'TALVO はまだ決めていません' });

  const unread = await openSettings({ backend: { setup_get: NO_TARGET, stance_get: { $reject: 'DB エラー: disk I/O error' } }, storage: { quorvane_settei_group: 'tachii' } });
  await unread.page.waitForFunction(() => document.getElementById('st-msg').textContent !== '');
  assert.equal((await texts(unread.page, ['st-msg']))['st-msg'], '戦略の決定を読めませんでした：DB エラー: disk I/O error');
  assert.deepEqual([...errors, ...unread.errors], []);
});

test('account group: the business-information card ends with the colour hint; "ヘルプを表示" is the help link', async () => {
  const { page, errors } = await openSettings({ storage: { quorvane_settei_group: 'appli' } });
  assert.equal(await page.$eval('#set-card-jigyosha', (c) => c.lastElementChild.textContent),
    '茶＝自分で入れる／白＝自動で出る、およびマネーフォワードから来た実績／緑＝見本（サンプル）の数字。');
  assert.equal(await page.isVisible('#set-card-jigyosha #jg-hint'), true);
  assert.equal(await page.getAttribute('#set-card-help #help-open', 'title'), '外のブラウザで、いま見ている画面の使い方を開きます。');
  assert.deepEqual(errors, []);
});

test('terms card: each button opens its document in the viewer', async () => {
  const { page, errors } = await openSettings();
  for (const [label, title] of [['利用規約を読む', '利用規約'], ['プライバシーポリシーを読む', 'プライバシーポリシー'], ['はじめる前にの5点を読み直す', 'はじめる前に']]) {
    await page.evaluate((label) => [...document.querySelectorAll('#set-card-kiyaku button')].find((b) => b.textContent === label).click(), label);
    await page.waitForSelector('#doc-back.on');
    assert.equal(await page.textContent('#doc-title'), title);
    assert.ok((await page.textContent('#doc-body')).length > 50);
    await page.click('#doc-close');
    await page.waitForSelector('#doc-back:not(.on)', { state: 'attached' });
  }
  assert.deepEqual(errors, []);
});

// Paging by the screen-group module: skipped until that module is part of the page.
const hasPaging = (page) => page.evaluate(() => !!(window.__pageNav || window.__snavShow));

test('side rows and pages of the settings screen', async (t) => {
  const { page, errors } = await openSettings({ storage: { quorvane_settei_group: 'p3' } });
  if (!(await hasPaging(page))) { t.skip('the screen-group module is not in this page'); return; }
  const side = await page.evaluate(() => [...document.querySelectorAll('.side-sub')].map((s) => [...s.querySelectorAll('.sub-head, .sub-item')].map((r) => r.textContent.trim())));
  assert.ok(side.some((rows) => JSON.stringify(rows) === JSON.stringify(['戦略の決定', '目標を決める', 'RUREZ 逆算ワークシート', '目標設定の思考ツール', '税のつみたて（毎月よけておく分）', '人生の時間割', '仕分け', '4 : 2 : 2 : 2 の仕分け'])), JSON.stringify(side));
  // the stored page reopens with the band
  assert.equal(await page.isVisible('#mk-rurez'), true);
  assert.equal(await page.isVisible('#pane-common'), true);
  assert.equal(await page.isVisible('#mk-kimeru'), false);
  // the account group hides the band and shows its sections in order
  await page.evaluate(() => window.__snavShow.settings('appli'));
  assert.equal(await page.isVisible('#pane-common'), false);
  assert.equal(await page.isVisible('#set-card-kiyaku'), true);
  assert.deepEqual(errors, []);
});

test('screenshots of the goal pages, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page, errors } = await openSettings({ colorScheme: scheme, storage: { quorvane_haishoku: scheme }, backend: { setup_get: PROFILE }, viewport: { width: 1280, height: 1700 } });
    await openPage(page, 'p1');
    await page.click('#grate-mf');
    await fillAll(page, { 's-life': '300,000', 's-biz': '200,000', 's-cho': '20', 'mk-a': '4,000,000' });
    await openPage(page, 'p5');
    await fillAll(page, { 'q-now': '50', 'q-hot': '60', 'q-end': '70', 'q-die': '90' });
    await page.waitForSelector('#jw-zu svg');
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    for (const [name, ids] of [['p1', ['pane-common', 'mk-intro', 'mk-kimeru', 'mk-junri', 'mk-need', 'mk-hai', 'mk-guinness', 'mk-yoyu']],
      ['p3', ['pane-common', 'mk-rurez', 'mk-rurez-zu']], ['p2', ['pane-common', 'mk-iriguchi']], ['p4', ['pane-common', 'mk-zei', 'mk-jissitsu']],
      ['p5', ['pane-common', 'mk-toi', 'mk-nokori', 'mk-iru']], ['p6', ['pane-common', 'mk-shiwake']],
      ['appli', ['set-card-kiyaku', 'set-card-help']]]) {
      // one page at a time, opened from its side row
      await openPage(page, name);
      const shown = await page.evaluate(() => [...document.querySelector('.screen[data-screen="settings"]').children]
        .filter((el) => el.id && el.getClientRects().length > 0).map((el) => el.id));
      for (const id of ids) assert.ok(shown.includes(id), `${name}: ${id} is shown (${shown})`);
      if (name === 'appli') assert.ok(!shown.includes('pane-common'), 'the band stays with the goal pages');
      await page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await shot(page, `settei-${name}-${scheme}`);
    }
    assert.deepEqual(errors, []);
  }
});

test('a storage that refuses the sample: the refusal is said, and the JSON is shown and offered as a file all the same', async () => {
  const refuse = `(() => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k === '${SAMPLE_KEY}') throw new DOMException('the quota is used up', 'QuotaExceededError');
      return set.call(this, k, v);
    };
  })();`;
  const { page, errors } = await openSettings({ initScript: refuse });
  await openPage(page, 'p1');
  await fillAll(page, { grate: '75', 's-life': '280,000' });
  await page.click('#mihon-save');
  assert.deepEqual(await page.$eval('#mihon-msg', (m) => [m.textContent, m.classList.contains('err')]), ['この置き場に保存できませんでした。', true]);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SAMPLE_KEY), null);
  assert.equal(await page.isVisible('#mihon-json'), true);
  const json = await page.inputValue('#mihon-json');
  assert.deepEqual([JSON.parse(json).grate, JSON.parse(json)['s-life'], JSON.parse(json).__grate_mode], ['75', '280,000', 'te']);
  assert.equal(json, JSON.stringify(JSON.parse(json), null, 2));

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#mihon-file')]);
  assert.equal(download.suggestedFilename(), 'quorvane_mihon_20260910.json');
  const chunks = [];
  for await (const ch of await download.createReadStream()) chunks.push(ch);
  assert.equal(Buffer.concat(chunks).toString('utf8'), json);
  assert.deepEqual(await page.$eval('#mihon-msg', (m) => [m.textContent, m.classList.contains('err')]),
    ['この置き場に保存できませんでした。見本ファイルを書き出しました。', true]);
  await page.evaluate(() => window.__QUORVANE_EMIT__('download://saved', { name: 'quorvane_mihon_20260910.json', path: '/home/o/ダウンロード/quorvane_mihon_20260910.json' }));
  assert.equal(await page.textContent('#mihon-msg'), 'この置き場に保存できませんでした。見本ファイルを書き出しました。保存先：/home/o/ダウンロード/quorvane_mihon_20260910.json');
  assert.deepEqual(errors, []);
});

// The page reloads itself (after an import, the sample, the first setup) in the background of
// a press: the test waits for the new load as it comes.
async function ownReload(page, how) {
  await Promise.all([page.waitForEvent('load'), page.evaluate((h) => {
    setTimeout(() => { if (h === 'import') window.__dsReloadAfterImport('settings', 'p1', []); else window.__pageReload(); }, 0);
  }, how)]);
  await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '');
}

test('what the owner typed in the band comes back after the page\'s own reloads, for this run only', async () => {
  // the setup profile as the test sets it in session storage, else the canned one
  const profile = `(() => {
    const q = window.__QUORVANE__;
    const base = q.core.invoke;
    q.core.invoke = (n, a) => {
      const p = sessionStorage.getItem('test.profile');
      if (n === 'setup_get' && p) return Promise.resolve(JSON.parse(p));
      return base(n, a);
    };
  })();`;
  const { page, errors } = await openSettings({ backend: { ...OWN_DATA, setup_get: PROFILE }, initScript: profile });
  await openPage(page, 'p1');
  assert.deepEqual(await values(page, ['s-at', 's-staff']), { 's-at': '2,000', 's-staff': '2' });
  const typed = { grate: '78.5', 's-at': '2,500', h1: '5', 's-life': '250,000', 's-biz': '180,000', 's-cho': '12' };
  await fillAll(page, typed);
  await page.click('#mihon-save');
  await fillAll(page, { 's-life': '260,000' }); // typed after the save: newer than the sample

  const want = { ...typed, 's-life': '260,000', 's-staff': '2', h2: '2', h3: '2', h4: '2' };
  const ids = Object.keys(want);
  for (const how of ['page', 'import']) {
    await ownReload(page, how);
    assert.deepEqual(await values(page, ids), want, how);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('grate').readOnly, document.getElementById('grate-te').getAttribute('aria-pressed')]), [false, 'true'], how);
    assert.equal(await page.textContent('#mihon-msg'), '保存しました。次に開いたときもこの数字が入っています。', how);
    assert.equal((await texts(page, ['k-gross']))['k-gross'], '50,000,000', how);
  }

  // the accounting mode and its locked margin come back as they were
  await page.click('#grate-mf');
  await ownReload(page, 'page');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('grate').value, document.getElementById('grate').readOnly]), ['92.2', true]);

  // a profile changed in between (the first setup reloads too) still prevails for its two entries
  await page.evaluate((p) => sessionStorage.setItem('test.profile', JSON.stringify(p)), { ...PROFILE, target_atmark: 30000000, headcount: 4 });
  await ownReload(page, 'page');
  assert.deepEqual(await values(page, ['s-at', 's-staff', 's-life', 'grate']), { 's-at': '3,000', 's-staff': '4', 's-life': '260,000', grate: '92.2' });

  // a new start of the page (not one of its own reloads) begins as every start does: the saved sample, then the profile
  await page.reload();
  await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '');
  assert.deepEqual(await values(page, ids), { ...typed, 's-life': '250,000', 's-at': '3,000', 's-staff': '4', h2: '2', h3: '2', h4: '2' });
  assert.equal(await page.textContent('#mihon-msg'), '保存してある見本を読み込みました。');
  assert.deepEqual(errors, []);
});

// The check the real window's walk makes too: every shown goal row's figure clear of its badge and unit.
const GOAL_ROWS = fs.readFileSync(new URL('./support/goal_rows.js', import.meta.url), 'utf8');
const rowClashes = (page) => page.evaluate(GOAL_ROWS + '\n;goalRowClashes()');

test('goal pages p1, p3 and p4 at 1024×640 in the sample state: 8-digit figures stay clear of their units at every text size', async () => {
  const SAMPLE_STATE = { sample_data_status: { installed: true, has_data: true }, data_status: { customer: 25, customer_month: 80, import_accounting: 20, strac: 40 } };
  for (const size of [15, 17, 21]) {
    const { page, errors } = await openSettings({ viewport: { width: 1024, height: 640 }, backend: { ...SAMPLE_STATE, setup_get: { ...PROFILE, headcount: 3 } },
      storage: { quorvane_moji: JSON.stringify({ font: 'sys', size }) } });
    await page.waitForFunction(() => document.documentElement.classList.contains('ds-sample'));
    await openPage(page, 'p1');
    await fillAll(page, { grate: '80', 's-life': '350,000', 's-biz': '420,000', 's-cho': '20', 'mk-a': '12,000,000', 'mk-c': '90,000,000' });
    assert.deepEqual(await texts(page, ['k-gross', 'k-sales', 'nk-need', 'yo-need']),
      { 'k-gross': '60,000,000', 'k-sales': '75,000,000', 'nk-need': '20,000,000', 'yo-need': '18,480,000' });
    for (const id of ['p1', 'p3', 'p4']) {
      await openPage(page, id);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual(await rowClashes(page), [], `${size}px ${id}`);
      if (size === 17) {
        const sec = { p1: '#mk-need', p3: '#mk-rurez', p4: '#mk-zei' }[id];
        await page.$eval(sec, (s) => s.scrollIntoView({ block: 'start' }));
        await shot(page, `settei-${id}-1024x640`);
      }
    }
    assert.deepEqual(errors, []);
  }
});
