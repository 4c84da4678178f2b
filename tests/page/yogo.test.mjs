// Glossary markers and their pop-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, screenSettled } from './support/page.mjs';

const suite = pageSuite();

// Fills the provenance screen with texts the marking must or must not touch, then shows it
// and moves the page's paused clock past the router's marking pass.
async function showSamples(page, clock) {
  await page.evaluate(() => {
    const screen = document.querySelector('.screen[data-screen="src"]');
    const box = document.createElement('div');
    box.id = 'samples';
    box.innerHTML = `
      <h4 id="s-head">赤道日の考え方</h4>
      <p id="s-two">粗利のギネス</p>
      <p id="s-at">＠と＠</p>
      <p id="s-word">＠i（1人当たり粗利）</p>
      <p id="s-many">＠＠＠＠＠＠＠＠＠＠＠＠＠＠</p>
      <p id="s-long">目安は4:2:2:2と一里塚</p>
      <a id="s-link" href="#" data-goto="kokyaku">やずやを見る</a>
      <button id="s-btn" type="button">粗利を見る</button>
      <input id="s-in" value="粗利">
      <textarea id="s-ta">粗利</textarea>
      <select id="s-sel"><option>粗利</option></select>
      <code id="s-code">粗利</code>
      <svg id="s-svg" width="80" height="20"><text x="0" y="15">粗利</text></svg>`;
    screen.appendChild(box);
    window.__goto('src');
  });
  await clock.runFor(60);
}

const markersIn = (page, sel) => page.$$eval(sel + ' .tm', (els) => els.map((e) => e.getAttribute('data-t')));

test('terms are marked in text, never in controls, code or charts, and never twice', async () => {
  const { page, context, errors } = await suite.open({ fragment: 'bunseki', clock: new Date('2026-09-06T09:00:00+09:00') });
  await showSamples(page, context.clock);

  assert.deepEqual(await markersIn(page, '#s-two'), ['粗利', 'ギネス']);
  assert.deepEqual(await markersIn(page, '#s-at'), ['＠', '＠']);
  // a word the term begins is marked whole: its "i" comes after the word, never inside it
  assert.deepEqual(await page.$$eval('#s-word .tm', (els) => els.map((e) => [e.getAttribute('data-t'), e.firstChild.nodeValue])), [['＠', '＠i'], ['粗利', '粗利']]);
  assert.equal(await page.textContent('#s-word'), '＠ii（1人当たり粗利i）');
  assert.deepEqual(await markersIn(page, '#s-head'), ['赤道日']);
  assert.deepEqual(await markersIn(page, '#s-long'), ['4:2:2:2', '一里塚']);
  assert.deepEqual(await markersIn(page, '#s-link'), ['やずや']);
  // one term per text node and pass, at most 12 passes per visit
  assert.equal((await markersIn(page, '#s-many')).length, 12);
  for (const sel of ['#s-btn', '#s-sel', '#s-code', '#s-svg', '#s-ta']) {
    assert.deepEqual(await markersIn(page, sel), [], sel);
  }
  assert.equal(await page.inputValue('#s-in'), '粗利');

  const marker = await page.$eval('#s-two .tm', (e) => ({
    html: e.outerHTML, title: e.querySelector('i').title,
  }));
  assert.equal(marker.html, '<span class="tm" data-t="粗利">粗利<i title="粗利（あらり） — 押すと説明が出ます">i</i></span>');
  assert.equal(await page.textContent('#s-two'), '粗利iのギネスi');

  // another visit marks only what is new: the rest of the long run, nothing twice
  await page.evaluate(() => {
    window.__goto('bunseki');
    window.__goto('src');
  });
  await context.clock.runFor(60);
  assert.deepEqual(await markersIn(page, '#s-two'), ['粗利', 'ギネス']);
  assert.deepEqual(await markersIn(page, '#s-at'), ['＠', '＠']);
  assert.equal((await markersIn(page, '#s-many')).length, 14);
  assert.equal(await page.$$eval('.tm .tm', (els) => els.length), 0);
  assert.deepEqual(errors, []);
});

// A fixed box in the window holding one term, at the given place.
async function placeTerm(page, style, term = 'RUREZ') {
  await page.evaluate(({ style, term }) => {
    document.getElementById('probe')?.remove();
    const box = document.createElement('div');
    box.id = 'probe';
    box.setAttribute('style', 'position:fixed;z-index:5;font-size:16px;' + style);
    box.textContent = term;
    document.body.appendChild(box);
    window.markTerms(box);
  }, { style, term });
}
const popBox = (page) => page.evaluate(() => {
  const pops = document.querySelectorAll('.tmpop');
  if (pops.length === 0) return null;
  const r = pops[0].getBoundingClientRect();
  return { n: pops.length, left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width,
    head: pops[0].querySelector('.tmh').textContent, inBody: pops[0].parentNode === document.body };
});
const markRect = (page) => page.$eval('#probe .tm', (e) => e.getBoundingClientRect().toJSON());

test('the pop-up opens beside its marker, stays inside the window and closes every way', async () => {
  const { page, errors } = await suite.open({ fragment: 'kokyaku', viewport: { width: 1000, height: 700 } });

  // below the marker by default
  await placeTerm(page, 'left:300px;top:200px;');
  await page.click('#probe .tm');
  let m = await markRect(page);
  let p = await popBox(page);
  assert.equal(p.n, 1);
  assert.equal(p.head, 'RUREZ（ストラック）');
  assert.ok(p.inBody);
  assert.equal(p.width, 340);
  assert.equal(Math.round(p.left), Math.round(m.left));
  assert.equal(Math.round(p.top), Math.round(m.bottom + 7));
  await shot(page, 'yogo-popup');

  // 100px above the bottom edge with room above: it opens above
  await placeTerm(page, 'left:300px;bottom:100px;');
  await page.click('#probe .tm');
  m = await markRect(page);
  p = await popBox(page);
  assert.equal(p.n, 1, 'the old one is gone');
  assert.equal(Math.round(p.bottom), Math.round(m.top - 7));

  // at the right edge it ends 12px inside the window
  await placeTerm(page, 'right:0;top:100px;');
  await page.click('#probe .tm');
  p = await popBox(page);
  assert.equal(Math.round(p.right), 1000 - 12);

  // pressing elsewhere closes it and the press goes on
  await page.mouse.click(700, 650);
  assert.equal(await popBox(page), null);

  const closers = {
    Escape: () => page.keyboard.press('Escape'),
    'scroll of the main area': () => page.evaluate(() => {
      const main = document.querySelector('.main');
      const filler = document.createElement('div');
      filler.style.height = '3000px';
      document.querySelector('.screen.active').appendChild(filler);
      main.scrollTop = 300;
    }),
    resize: () => page.setViewportSize({ width: 990, height: 700 }),
    'screen change': () => page.evaluate(() => window.__goto('getsuji')),
    __tmClose: () => page.evaluate(() => window.__tmClose()),
  };
  for (const [name, close] of Object.entries(closers)) {
    await placeTerm(page, 'left:300px;top:200px;');
    await page.click('#probe .tm');
    assert.ok(await popBox(page), name);
    await close();
    await page.waitForFunction(() => !document.querySelector('.tmpop'));
  }

  // its own button closes it and shows the learning screen
  await placeTerm(page, 'left:300px;top:200px;');
  await page.click('#probe .tm');
  await page.click('.tmpop .tmgo');
  assert.equal(await popBox(page), null);
  assert.deepEqual(await page.$$eval('.main .screen.active', (els) => els.map((e) => e.dataset.screen)), ['manabi']);

  // a press on a marker inside a link opens the pop-up and does not follow the link
  await page.evaluate(async () => {
    const a = document.createElement('a');
    a.id = 'golink';
    a.href = '#';
    a.setAttribute('data-goto', 'kokyaku');
    a.textContent = '粗利を見る';
    document.querySelector('.screen[data-screen="manabi"]').prepend(a);
    window.markTerms(a);
  });
  // the learning screen has just been switched to: press once it has come in
  await screenSettled(page);
  await page.click('#golink .tm');
  assert.ok(await popBox(page));
  assert.deepEqual(await page.$$eval('.main .screen.active', (els) => els.map((e) => e.dataset.screen)), ['manabi']);
  assert.deepEqual(errors, []);
});

test('in a window 200px wide the pop-up is 240px wide, 12px from the left edge', async () => {
  const { page } = await suite.open({ fragment: 'kokyaku', viewport: { width: 200, height: 600 } });
  await placeTerm(page, 'left:150px;top:100px;', '赤道日');
  await page.click('#probe .tm');
  const p = await popBox(page);
  assert.equal(p.width, 240);
  assert.equal(p.left, 12);
  assert.equal(p.head, '赤道日（せきどうび）');
});
