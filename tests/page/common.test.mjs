// Common page functions and preferences: confirmation, notices, toast, colour scheme,
// text size, send key, ask links, movement word, file pickers, direction bands, chart zoom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot } from './support/page.mjs';

const suite = pageSuite();
const T0 = new Date('2026-09-06T09:05:00+09:00');

test('__kakunin: one press arms for 5 s, a second runs the action once, a press after disarm arms again', async () => {
  const { page, context } = await suite.open({ clock: T0 });
  await page.evaluate(() => {
    window.__runs = 0;
    const b = document.createElement('button');
    b.id = 'del';
    b.textContent = 'サンプルデータを消す';
    b.addEventListener('click', () => window.__kakunin(b, 'もう一度押すと消します', () => { window.__runs++; }));
    document.querySelector('.screen.active').appendChild(b);
  });
  const state = () => page.$eval('#del', (b) => ({ text: b.textContent, armed: b.classList.contains('kakunin-armed'), runs: window.__runs }));

  await page.click('#del');
  assert.deepEqual(await state(), { text: 'もう一度押すと消します', armed: true, runs: 0 });
  await context.clock.runFor(4900);
  assert.equal((await state()).armed, true);
  await context.clock.runFor(200);
  assert.deepEqual(await state(), { text: 'サンプルデータを消す', armed: false, runs: 0 }, 'disarmed after 5 s, nothing run');

  await page.click('#del');
  await context.clock.runFor(3000);
  await page.click('#del');
  assert.deepEqual(await state(), { text: 'サンプルデータを消す', armed: false, runs: 1 });

  // pressed again 1 s later it arms afresh; the old timer must not cut the new 5 s short
  await context.clock.runFor(1000);
  await page.click('#del');
  await context.clock.runFor(2000);
  assert.deepEqual(await state(), { text: 'もう一度押すと消します', armed: true, runs: 1 });
  await page.click('#del');
  assert.equal((await state()).runs, 2);

  // a caller that disarms by hand (the sample box's remove button) and arms again gets a full 5 s
  await page.click('#del');
  await page.evaluate(() => {
    const b = document.getElementById('del');
    b.textContent = b.dataset.kakuninOrig;
    delete b.dataset.kakuninArmed;
    delete b.dataset.kakuninOrig;
    b.classList.remove('kakunin-armed');
  });
  await context.clock.runFor(2000);
  await page.click('#del');
  await context.clock.runFor(3500);
  assert.equal((await state()).armed, true);
  await context.clock.runFor(1600);
  assert.equal((await state()).armed, false);

  // without a button the action runs at once
  assert.equal(await page.evaluate(() => { let n = 0; window.__kakunin(null, 'x', () => { n++; }); return n; }), 1);
});

test('__shirase keeps one band: the latest message for 4 s, an error for 8 s', async () => {
  const { page, context } = await suite.open({ clock: T0 });
  const band = () => page.evaluate(() => {
    const b = document.getElementById('shirase-obi');
    return b ? { text: b.textContent, shown: !b.hidden, err: b.classList.contains('err') } : null;
  });
  assert.equal(await band(), null, 'made on first use');

  await page.evaluate(() => window.__shirase('保存しました'));
  await context.clock.runFor(1000);
  await page.evaluate(() => window.__shirase('<b>二つめ</b>'));
  assert.equal(await page.$$eval('#shirase-obi', (els) => els.length), 1);
  assert.deepEqual(await band(), { text: '<b>二つめ</b>', shown: true, err: false }, 'text, never markup');
  await context.clock.runFor(3900);
  assert.equal((await band()).shown, true, 'the second stays 4 s from its own start');
  await context.clock.runFor(200);
  assert.equal((await band()).shown, false);

  await page.evaluate(() => window.__shirase('操作に失敗しました：ディスクがいっぱいです', 'err'));
  const style = await page.$eval('#shirase-obi', (b) => getComputedStyle(b).backgroundColor);
  assert.equal(style, 'rgb(90, 35, 35)');
  await context.clock.runFor(7900);
  assert.deepEqual(await band(), { text: '操作に失敗しました：ディスクがいっぱいです', shown: true, err: true });
  await shot(page, 'notice-error');
  await context.clock.runFor(200);
  assert.equal((await band()).shown, false);
});

test('__quorvaneToast shows the latest message and is removed 4.2 s after it', async () => {
  const { page, context } = await suite.open({ clock: T0 });
  const toast = () => page.evaluate(() => {
    const t = document.getElementById('__quorvane_toast');
    return t ? { text: t.textContent, ok: t.classList.contains('ok') } : null;
  });
  await page.evaluate(() => window.__quorvaneToast('ブラウザで YouTube を開きました。', 'ok'));
  assert.deepEqual(await toast(), { text: 'ブラウザで YouTube を開きました。', ok: true });
  await context.clock.runFor(2000);
  await page.evaluate(() => window.__quorvaneToast('会員サイトはアプリの中でだけ開けます'));
  assert.deepEqual(await toast(), { text: '会員サイトはアプリの中でだけ開けます', ok: false });
  await context.clock.runFor(4100);
  assert.notEqual(await toast(), null);
  await context.clock.runFor(200);
  assert.equal(await toast(), null);
});

test('colour scheme: light by default even on a dark system; auto follows the system; dark ignores it', async () => {
  const { page } = await suite.open({ colorScheme: 'dark', fragment: 'settings' });
  // the scheme switch lives in the settings screen's group パソコンの設定
  await page.waitForFunction(() => typeof window.__snavShow?.settings === 'function');
  await page.evaluate(() => window.__snavShow.settings('sosa'));
  const theme = () => page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.themePref]);
  assert.deepEqual(await theme(), ['light', 'light']);
  assert.equal(await page.$eval('body', (b) => getComputedStyle(b).backgroundColor), 'rgb(255, 255, 255)');
  assert.equal(await page.isChecked('input[name="haishoku"][value="light"]'), true);

  await page.evaluate(() => { window.__redraws = 0; window.__renderBunseki = () => { window.__redraws++; }; });
  await page.check('input[name="haishoku"][value="auto"]');
  assert.deepEqual(await theme(), ['dark', 'auto']);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_haishoku')), 'auto');
  assert.equal(await page.$eval('body', (b) => getComputedStyle(b).backgroundColor), 'rgb(11, 15, 20)');
  assert.match(await page.textContent('.hs-tile.on'), /パソコンの設定に合わせる\u3000いまこれ/);
  assert.equal(await page.evaluate(() => window.__redraws), 1, 'the money screen is redrawn');

  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');

  // a redraw that throws does not stop the switch
  await page.evaluate(() => { window.__renderBunseki = () => { throw new Error('chart'); }; });
  await page.check('input[name="haishoku"][value="dark"]');
  // the page hears the system change first (its listener came first), then this flag is set
  await page.evaluate(() => {
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => { window.__systemChanged = true; }, { once: true });
  });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => window.__systemChanged === true);
  assert.deepEqual(await theme(), ['dark', 'dark']);
});

test('a stored "auto" opens dark on a dark system; a stored unknown value opens light', async () => {
  const cases = [
    { stored: 'auto', scheme: 'dark', theme: 'dark' },
    { stored: 'auto', scheme: 'light', theme: 'light' },
    { stored: 'dark', scheme: 'light', theme: 'dark' },
    { stored: 'sepia', scheme: 'dark', theme: 'light' },
  ];
  for (const c of cases) {
    const { page } = await suite.open({ colorScheme: c.scheme, storage: { quorvane_haishoku: c.stored } });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), c.theme, JSON.stringify(c));
  }
});

test('text size and typeface: 21 gives 21px everywhere in proportion; an odd stored size is kept unmarked', async () => {
  const { page } = await suite.open({ fragment: 'settings' });
  await page.click('[data-moji-size="21"]');
  const sizes = await page.evaluate(() => ({
    body: getComputedStyle(document.body).fontSize,
    heading: getComputedStyle(document.querySelector('.screen.active .scr-h')).fontSize,
    now: document.getElementById('moji-size-now').textContent,
    sample: document.getElementById('moji-sample').style.fontSize,
    marked: [...document.querySelectorAll('[data-moji-size].on')].map((b) => b.dataset.mojiSize),
    stored: JSON.parse(localStorage.getItem('quorvane_moji')),
  }));
  assert.deepEqual(sizes, { body: '21px', heading: '27.3px', now: '21px', sample: '21px', marked: ['21'], stored: { font: 'sys', size: 21 } });
  await page.click('[data-moji-font="mincho"]');
  assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /Hiragino Mincho ProN/);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_moji'))), { font: 'mincho', size: 21 });

  const cases = [
    { stored: '{"font":"yu","size":13}', px: '13px', marked: [], font: 'yu' },
    { stored: '{"font":"comic","size":19}', px: '19px', marked: ['19'], font: 'sys' },
    { stored: 'not json', px: '17px', marked: ['17'], font: 'sys' },
  ];
  for (const c of cases) {
    const { page: p } = await suite.open({ fragment: 'settings', storage: { quorvane_moji: c.stored } });
    const got = await p.evaluate(() => ({
      px: getComputedStyle(document.body).fontSize,
      marked: [...document.querySelectorAll('[data-moji-size].on')].map((b) => b.dataset.mojiSize),
      font: [...document.querySelectorAll('[data-moji-font].on')].map((b) => b.dataset.mojiFont)[0],
    }));
    assert.deepEqual(got, { px: c.px, marked: c.marked, font: c.font }, c.stored);
  }
});

test('send key: off unless stored "1"; the switch stores it and __ENTER_SENDS answers at once', async () => {
  const { page } = await suite.open({ fragment: 'settings' });
  assert.equal(await page.evaluate(() => window.__ENTER_SENDS()), false);
  assert.equal(await page.textContent('#enter-sends-line'), 'Shift＋Enter で送信 ／ 改行は Enter');
  await page.click('#enter-sends');
  assert.equal(await page.evaluate(() => window.__ENTER_SENDS()), true);
  assert.equal(await page.textContent('#enter-sends-line'), 'Enter で送信 ／ 改行は Shift＋Enter');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_enter_sends')), '1');
  await page.reload();
  assert.equal(await page.isChecked('#enter-sends'), true);
  await page.click('#enter-sends');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_enter_sends')), '0');

  const odd = await suite.open({ storage: { quorvane_enter_sends: 'yes' } });
  assert.equal(await odd.page.evaluate(() => window.__ENTER_SENDS()), false);
});

test('an ask link stores its genre, shows the advisor and puts the cursor in its input', async () => {
  const { page } = await suite.open({ fragment: 'kokyaku' });
  await page.evaluate(() => {
    const input = document.createElement('textarea');
    input.id = 'sb-input';
    document.querySelector('.screen[data-screen="sanbo"]').appendChild(input);
    // a button of the class that handles its own press is left alone
    const own = document.createElement('button');
    own.className = 'askbtn';
    own.id = 'own-ask';
    own.setAttribute('data-ask', 'other');
    own.addEventListener('click', (e) => e.stopPropagation());
    document.querySelector('.screen[data-screen="kokyaku"]').appendChild(own);
  });
  await page.click('#own-ask');
  assert.equal(await page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'kokyaku');

  await page.click('.screen[data-screen="kokyaku"] .askbtn[data-ask="hito"]');
  assert.equal(await page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'sanbo');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_sanbo_genre')), 'hito');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'sb-input');
});

test('__trend writes one movement word after the figure, coloured by the good flag', async () => {
  const { page } = await suite.open();
  const got = await page.evaluate(() => {
    const row = document.createElement('div');
    row.innerHTML = '<span id="fig">120</span>';
    document.querySelector('.screen.active').appendChild(row);
    const seen = [];
    const look = () => {
      const t = row.querySelectorAll('span.trend');
      seen.push({ n: t.length, cls: t[0].className, text: t[0].textContent, hidden: t[0].hidden, after: t[0].previousElementSibling.id });
    };
    window.__trend('fig', '▲ 先月より 12% 良い', true); look();
    window.__trend('fig', '▼ 悪い', false); look();
    window.__trend('fig', '横ばい'); look();
    window.__trend('fig', '', null); look();
    window.__trend('missing', 'x', true);
    return seen;
  });
  assert.deepEqual(got, [
    { n: 1, cls: 'trend ok', text: '▲ 先月より 12% 良い', hidden: false, after: 'fig' },
    { n: 1, cls: 'trend ng', text: '▼ 悪い', hidden: false, after: 'fig' },
    { n: 1, cls: 'trend flat', text: '横ばい', hidden: false, after: 'fig' },
    { n: 1, cls: 'trend flat', text: '', hidden: true, after: 'fig' },
  ]);
});

test('page-ready helpers: file pickers in Japanese, direction bands, and the enlarged chart', async () => {
  // The screens' markup is put in before the page's scripts see the structure.
  const { page, context } = await suite.open();
  await context.addInitScript(() => {
    document.addEventListener('readystatechange', () => {
      if (document.readyState !== 'interactive') return;
      const scr = document.querySelector('.screen[data-screen="bunseki"]');
      // the money screen's own moving-average chart makes way for the small one of this test
      scr.querySelectorAll('.mv-chart-wrap').forEach((w) => w.remove());
      scr.insertAdjacentHTML('beforeend', `
        <div><input type="file" id="one"></div>
        <div><input type="file" id="many" multiple></div>
        <div class="bsec" id="sec" data-dir-good="粗利が増える" data-dir-bad="粗利が減る" data-dir-mark="up" data-dir-learn><div class="bh">粗利</div><div class="bb">本文</div></div>
        <div class="bsec" id="sec2" data-dir-good="早まる" data-dir-bad="遅れる"><div class="bh">赤道日</div></div>
        <div class="mv-chart-wrap"><svg id="mv-chart" width="300" height="120"><rect x="0" y="0" width="300" height="120" fill="#58a6ff"></rect></svg><div class="mv-legend">凡例</div></div>`);
    }, { capture: true });
  });
  await page.reload();

  assert.equal(await page.$eval('#one + .jpfile-btn', (e) => e.textContent), 'ファイルを選ぶ');
  assert.equal(await page.$eval('#many + .jpfile-btn', (e) => e.textContent), 'ファイルを選ぶ（何枚でも）');
  assert.equal(await page.$eval('#one ~ .jpfile-name', (e) => e.textContent), 'まだ選んでいません');
  const files = ['a.csv', 'b.csv', 'c.csv'].map((name) => ({ name, mimeType: 'text/csv', buffer: Buffer.from('x') }));
  const chooser = page.waitForEvent('filechooser');
  await page.click('#many + .jpfile-btn');
  await (await chooser).setFiles(files);
  assert.equal(await page.$eval('#many ~ .jpfile-name', (e) => e.textContent), '3 枚を選びました');
  await page.setInputFiles('#one', [files[0]]);
  assert.equal(await page.$eval('#one ~ .jpfile-name', (e) => e.textContent), 'a.csv');
  await page.setInputFiles('#one', []);
  assert.equal(await page.$eval('#one ~ .jpfile-name', (e) => e.textContent), 'まだ選んでいません');

  // read as written: the glossary's markers add an "i" after the terms they mark
  const band = await page.$eval('#sec > .bh + .dir', (d) => [...d.children].map((c) => {
    const copy = c.cloneNode(true);
    copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
    return copy.textContent;
  }));
  assert.deepEqual(band, ['経営が良くなる向き', '▲ 粗利が増える', '', '粗利が減る', 'なぜ？ 学びで見る ›']);
  assert.deepEqual(await page.$eval('#sec2 > .dir', (d) => [...d.children].map((c) => c.textContent)), ['経営が良くなる向き', '◀ 早まる', '', '遅れる']);
  await page.click('#sec .dir-learn');
  assert.equal(await page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'manabi');

  await page.evaluate(() => window.__goto('bunseki'));
  assert.equal(await page.getAttribute('.mv-chart-wrap', 'title'), '押すと大きく表示します');
  await page.click('.mv-chart-wrap');
  const zoom = await page.evaluate(() => {
    const z = document.querySelector('.mv-zoom');
    return { ids: z.querySelectorAll('[id]').length, svg: !!z.querySelector('svg'), legend: z.querySelector('.mv-legend').textContent, hint: z.querySelector('.mv-zoom-hint').textContent };
  });
  assert.deepEqual(zoom, { ids: 0, svg: true, legend: '凡例', hint: '外側を押すか Esc で閉じます' });
  await page.click('.mv-zoom-box');
  assert.equal(await page.$$eval('.mv-zoom', (z) => z.length), 1, 'a press inside the box keeps it');
  await page.keyboard.press('Escape');
  assert.equal(await page.$$eval('.mv-zoom', (z) => z.length), 0);
  await page.click('.mv-chart-wrap');
  await page.mouse.click(5, 5);
  assert.equal(await page.$$eval('.mv-zoom', (z) => z.length), 0);
});

test('the backend call: one Japanese refusal outside the window; inside, the answer, the refusal or what the bridge threw', async () => {
  const outside = await suite.open({});
  const refusal = await outside.page.evaluate(() => window.__call('data_status').then(() => 'resolved', (e) => e));
  assert.equal(typeof refusal, 'string');
  assert.match(refusal, /アプリの外/);
  // every way of asking outside the window meets the same refusal
  assert.deepEqual(await outside.page.evaluate(() => Promise.all([
    window.__call('setup_get', {}).catch((e) => e),
    window.__dsTools.settle('data_status').then((r) => r.error),
  ])), [refusal, refusal]);

  const inside = await suite.open({ backend: { data_status: { customer: 3 }, setup_get: { $reject: '読めません' } } });
  assert.deepEqual(await inside.page.evaluate(() => Promise.all([
    window.__call('data_status'),
    window.__call('setup_get', {}).catch((e) => 'rejected: ' + e),
    window.__call('no_such_name').catch((e) => 'rejected: ' + e),
  ])), [{ customer: 3 }, 'rejected: 読めません', 'rejected: Command no_such_name not found']);
  const thrown = await inside.page.evaluate(() => {
    window.__QUORVANE__.core.invoke = () => { throw new TypeError('壊れた橋'); };
    return window.__call('data_status').catch((e) => window.__errText(e));
  });
  assert.equal(thrown, '壊れた橋', 'a bridge that throws gives a rejection, never an exception');
});

test('shared readers: the figure of an answer or an entry, the text of a rejection, a new element', async () => {
  const { page } = await suite.open({});
  const nums = await page.evaluate(() => [
    [12, 12], [-3.5, -3.5], ['1,234', 1234], [' 12 000 ', 12000], ['\u30003,000\u3000', 3000], ['21.4', 21.4],
    ['', 0], ['abc', 0], [null, 0], [undefined, 0], [true, 0], [NaN, 0], [Infinity, 0], ['1e999', 0], ['１２', 12],
  ].map(([v, want]) => [String(v), window.__num(v), want]));
  for (const [v, got, want] of nums) assert.equal(got, want, `__num(${v})`);
  assert.deepEqual(await page.evaluate(() => [window.__num('', null), window.__num('x', null), window.__num('7', null)]), [null, null, 7]);

  // Figures typed with a Japanese input method on: full-width digits, comma, point and minus, the
  // ideographic comma and point, the minus sign; what is no figure stays none (null here).
  const typed = await page.evaluate(() => [
    ['７２', 72], ['３６，０００', 36000], ['－１，２００', -1200], ['１２．５', 12.5], ['３６０００', 36000],
    ['１２。５', 12.5], ['３、６００、０００', 3600000], ['−１２００', -1200], ['\u2212\uff11', -1], ['－０．５', -0.5],
    ['\u3000１，２３４\u3000', 1234], ['１２ ０００', 12000], ['0.5', 0.5], ['-7', -7],
    // stay rejected: units and signs of text, a dash or long-vowel mark as minus, two points,
    // a sign after the digits, full-width letters, hex and exponents spelt full-width, a lone sign
    ['７２％', null], ['７２円', null], ['ー１２００', null], ['—', null], ['－', null], ['１２．５．３', null],
    ['１２－', null], ['１－２', null], ['‐５', null], ['–５', null], ['０ｘ１０', null], ['１ｅ３', null],
    ['＋５', null], ['１２ｍ', null], ['。', null], ['、', null], ['．．', null],
  ].map(([v, want]) => [v, window.__num(v, null), want]));
  for (const [v, got, want] of typed) assert.equal(got, want, `__num(${JSON.stringify(v)})`);
  assert.equal(await page.evaluate(() => window.__figureText('－１２，３４５．６７ 円 ー')), '-12,345.67 円 ー',
    'only the figure forms change; the rest of the text stays as typed');

  const texts = await page.evaluate(() => [
    [new Error('鍵がありません'), '鍵がありません'], [{ message: '読めません' }, '読めません'], ['そのまま', 'そのまま'],
    [null, ''], [undefined, ''], [{ code: 5 }, '{"code":5}'], [42, '42'], [{ message: 7 }, '{"message":7}'],
  ].map(([e, want]) => [window.__errText(e), want]));
  for (const [got, want] of texts) assert.equal(got, want);

  assert.deepEqual(await page.evaluate(() => [
    window.__el('p', 'note', '<b>x</b>'), window.__el('span', '', 0), window.__el('i', null, null), window.__el('b'),
  ].map((e) => [e.tagName, e.className, e.textContent, e.children.length])),
  [['P', 'note', '<b>x</b>', 0], ['SPAN', '', '0', 0], ['I', '', '', 0], ['B', '', '', 0]]);
});

test('shared writers: two digits, the local day, own keys, figures grouped the Japanese way', async () => {
  const { page } = await suite.open({});
  assert.deepEqual(await page.evaluate(() => [0, 7, 9, 10, 12, 59].map((n) => window.__two(n))), ['00', '07', '09', '10', '12', '59']);

  // the day of the machine's calendar (Tokyo here), also where the UTC day is another one
  assert.deepEqual(await page.evaluate(() => ['2027-01-01T00:30:00+09:00', '2026-03-09T23:59:00+09:00', '2026-10-31T12:00:00+09:00']
    .map((t) => window.__ymd(new Date(t)))), ['2027-01-01', '2026-03-09', '2026-10-31']);

  assert.deepEqual(await page.evaluate(() => {
    const bare = Object.create(null);
    bare.k = 1;
    return [window.__has({ a: 0 }, 'a'), window.__has({ a: 0 }, 'toString'), window.__has({}, 'constructor'),
      window.__has(Object.create({ up: 1 }), 'up'), window.__has(bare, 'k'), window.__has({ 1: null }, 1)];
  }), [true, false, false, false, true, true]);

  const figures = await page.evaluate(() => [
    // [number, at most, at least, as written]
    [1234567, undefined, undefined, '1,234,567'], [1234.56789, undefined, undefined, '1,234.568'], [-987654.3, undefined, undefined, '-987,654.3'],
    [0, undefined, undefined, '0'], [999, undefined, undefined, '999'],
    [2.5, 0, undefined, '3'], [-1234.5, 0, undefined, '-1,235'], [1234.4, 0, undefined, '1,234'],
    [12.345, 1, undefined, '12.3'], [12.25, 1, undefined, '12.3'], [5, 1, undefined, '5'],
    [1.5, 2, 2, '1.50'], [13.2875, 2, 2, '13.29'], [1234.5, 6, undefined, '1,234.5'], [0.1234567, 6, undefined, '0.123457'],
  ].map(([n, most, least, want]) => [n, most, least, window.__jaNum(n, most, least), want]));
  for (const [n, most, least, got, want] of figures) assert.equal(got, want, `__jaNum(${n}, ${most}, ${least})`);
});

test('the one writer of yen: each screen\'s minus mark, rounding and sample cut, and what no number shows', async () => {
  const { page } = await suite.open({});
  const cases = [
    // [value, options, sample shown, as written]
    [1234567.5, undefined, false, '1,234,568'], [-1234.5, undefined, false, '−1,234'], ['2,000', undefined, false, '—'],
    ['1500', undefined, false, '1,500'], [-0.3, undefined, false, '0'], [null, undefined, false, '—'], ['', undefined, false, '—'],
    [undefined, undefined, false, '—'], [NaN, undefined, false, '—'], [Infinity, undefined, false, '—'],
    [-1234567, { minus: '▲', sample: true }, false, '▲1,234,567'], [-1234567, { minus: '▲', sample: true }, true, '▲1,234,000'],
    [1999.4, { sample: true }, true, '1,000'], [-500, { sample: true }, true, '0'], [1999.6, { sample: true }, false, '2,000'],
    [-1234.9, { trunc: true, minus: '-' }, false, '-1,234'], [-0.5, { trunc: true, minus: '-' }, false, '0'],
    [null, { trunc: true, minus: '-', none: '' }, false, ''], ['abc', { none: '' }, false, ''], [0, { minus: '-' }, false, '0'],
  ];
  const got = await page.evaluate((cases) => cases.map(([v, opts, sample]) => {
    window.__DS = { state: sample ? 'sample' : 'own' };
    return window.__yen(v, opts);
  }), cases);
  cases.forEach(([v, opts, sample, want], i) => assert.equal(got[i], want, `__yen(${v}, ${JSON.stringify(opts)}, sample ${sample})`));
});

test('screenshots of the shell in the light and the dark palette', async () => {
  for (const theme of ['light', 'dark']) {
    const { page } = await suite.open({ clock: T0, fragment: 'settings', storage: { quorvane_haishoku: theme } });
    await page.evaluate(() => window.__shirase('保存しました'));
    await shot(page, `shell-settings-${theme}`);
    await page.evaluate(() => window.__goto('kokyaku'));
    await page.click('#app-menu-btn');
    await shot(page, `shell-menu-${theme}`);
  }
});
