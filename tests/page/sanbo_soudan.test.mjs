// The advisor's consultations with canned answers: tabs and the "more" button, the menu by state,
// archiving the open consultation, opening one from its history, the closing's checks and the
// previous homework with an overdue deadline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';

const suite = pageSuite();

const brief = (id, extra = {}) => ({ id, happened_at: `2026-05-${String(id).padStart(2, '0')} 10:0${id % 10}:00`, finished_at: null,
  next_topic: `相談${id}の話`, msg_count: id, first_line: null, title: null, archived_at: null, deleted_at: null, ...extra });
const ELEVEN = Array.from({ length: 11 }, (_, i) => brief(11 - i));

async function openNav(backend, options = {}) {
  const p = await suite.open({ fragment: 'sanbo', backend: { sanbo_incident_counts: { active: 11, archived: 1, deleted: 1 }, ...backend }, ...options });
  await p.page.waitForSelector('#sb-log .sb-ai');
  if (options.clock === undefined) await answered(p.page);
  return p;
}
const named = async (p, name) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);

test('eleven consultations: eight tabs and the rest behind a button; the heading falls back in order', async () => {
  const items = ELEVEN.map((b, i) => (i === 0 ? { ...b, title: '値上げの相談', finished_at: '2026-05-11 11:00:00' } : b));
  items[1] = { ...items[1], first_line: '<b>最初の発言</b>' };
  items[2] = { ...items[2], next_topic: '' };
  const p = await openNav({ sanbo_incidents: items, sanbo_history: [{ role: 'me', body: '前の問い' }, { role: 'ai', body: '**前の答え**' }] });
  const { page } = p;
  await page.waitForFunction(() => document.querySelectorAll('#sb-itabs .sb-itab').length > 0);
  const tabs = () => page.$$eval('#sb-itabs .sb-itab', (t) => t.map((x) => x.querySelector('.sb-itab-open').textContent));
  assert.deepEqual((await tabs()).slice(0, 3), ['値上げの相談', '●<b>最初の発言</b>', '●（まだ何も書いていません）']);
  assert.equal((await tabs()).length, 8);
  assert.equal(await page.textContent('#sb-itabs .sb-showmore'), 'さらに3件を表示');
  await page.click('#sb-itabs .sb-showmore');
  assert.equal((await tabs()).length, 11);
  assert.equal(await page.$('#sb-itabs .sb-showmore'), null);
  assert.equal(await page.isVisible('#sb-views'), true);

  await page.click('#sb-itabs .sb-itab[data-id="9"] .sb-itab-open');
  await page.waitForFunction(() => document.querySelector('#sb-itabs .sb-itab.on')?.dataset.id === '9');
  assert.deepEqual(await named(p, 'sanbo_history'), [{ incidentId: 9 }]);
  assert.deepEqual(await page.$$eval('#sb-log .sb-body', (b) => b.map((x) => x.innerHTML)), ['前の問い', '<b>前の答え</b>']);
  await shot(page, 'sanbo-soudan-light');
});

test('headings are cut without a mark in the tabs and the full list; the counts are read after every list load', async () => {
  const long = 'あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんアイウエオカキクケコ';
  const items = ELEVEN.map((b, i) => (i === 0 ? { ...b, title: long } : b));
  const p = await openNav({ sanbo_incidents: items });
  const { page } = p;
  await page.waitForFunction(() => document.querySelectorAll('#sb-itabs .sb-itab').length === 8);
  const chars = Array.from(long);
  assert.equal(await page.textContent('#sb-itabs .sb-itab[data-id="11"] .sb-itab-name'), chars.slice(0, 22).join(''));
  assert.equal(await page.$eval('#sb-itabs .sb-itab-name', (e) => getComputedStyle(e).textOverflow), 'clip');

  // the counts change under the screen: opening the full list reads them again
  await page.evaluate(() => {
    const core = window.__QUORVANE__.core;
    const prev = core.invoke.bind(core);
    core.invoke = (n, a) => (n === 'sanbo_incident_counts' ? (prev(n, a), Promise.resolve({ active: 12, archived: 0, deleted: 2 })) : prev(n, a));
  });
  const counted = (await named(p, 'sanbo_incident_counts')).length;
  await page.click('#sb-all');
  await page.waitForSelector('#sb-list .sb-list-item');
  await answered(page);
  assert.equal(await page.textContent('#sb-list .sb-list-item[data-id="11"] b'), chars.slice(0, 48).join(''));
  assert.equal((await named(p, 'sanbo_incident_counts')).length, counted + 1);
  assert.deepEqual(await page.$$eval('#sb-views .sb-count', (c) => c.map((x) => x.textContent)), ['12', '0', '2']);
  // and so does a view switch inside the list, once for its load
  await page.click('#sb-list .sb-view[data-view="deleted"]');
  await answered(page);
  assert.equal((await named(p, 'sanbo_incident_counts')).length, counted + 2);
  assert.deepEqual(p.errors, []);
});

test('no consultation at all: the view tabs and the full list are hidden', async () => {
  const p = await openNav({ sanbo_incidents: [], sanbo_incident_counts: { active: 0, archived: 0, deleted: 0 } });
  const { page } = p;
  await page.waitForFunction(() => document.querySelector('#sb-itabs').textContent === 'まだ相談がありません');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('sb-views').hidden, document.getElementById('sb-all').hidden]), [true, true]);
});

test('the menu by state; archiving the open consultation starts a new one', async () => {
  const p = await openNav({
    sanbo_incidents: ELEVEN, sanbo_history: [{ role: 'me', body: 'x' }], sanbo_incident_archive: null, sanbo_incident_rename: null,
  });
  const { page } = p;
  await page.waitForFunction(() => document.querySelectorAll('#sb-itabs .sb-itab').length === 8);
  const menu = async (sel) => {
    await page.click(sel);
    const items = await page.$$eval('.sb-menu .sb-menu-item', (m) => m.map((x) => x.textContent));
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.sb-menu'), null);
    return items;
  };
  assert.deepEqual(await menu('#sb-itabs .sb-itab[data-id="11"] .sb-more'), ['名前を変える…', 'アーカイブに移す', '削除する（ゴミ箱に入れる）']);
  // the full list in the binned view and the archived view
  await page.click('#sb-views .sb-view[data-view="deleted"]');
  await page.waitForSelector('#sb-list .sb-list-item');
  assert.match(await page.textContent('#sb-list .sb-list-item small'), /^05\/11 10:01　6往復　ゴミ箱$/);
  assert.deepEqual(await menu('#sb-list .sb-list-item .sb-more'), ['ゴミ箱から戻す']);
  // one Escape, one layer: the menu went, the list under it stays until the next press
  assert.notEqual(await page.$('#sb-list'), null, 'the list stays under its closed menu');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#sb-list'), null);
  await page.click('#sb-views .sb-view[data-view="archived"]');
  await page.waitForFunction(() => document.querySelector('#sb-list .sb-list-item small')?.textContent.endsWith('アーカイブ'));
  assert.deepEqual(await menu('#sb-list .sb-list-item .sb-more'), ['名前を変える…', '相談中に戻す', '削除する（ゴミ箱に入れる）']);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#sb-list'), null);

  await page.click('#sb-itabs .sb-itab[data-id="10"] .sb-itab-open');
  await page.waitForFunction(() => document.querySelector('#sb-itabs .sb-itab.on')?.dataset.id === '10');
  await page.click('#sb-itabs .sb-itab[data-id="10"] .sb-more');
  await page.click('.sb-menu >> text=アーカイブに移す');
  await page.waitForFunction(() => document.querySelector('#sb-log').textContent.startsWith('あたらしい相談です。'));
  assert.deepEqual(await named(p, 'sanbo_incident_archive'), [{ incidentId: 10 }]);
  assert.equal(await page.evaluate(() => window.__sbState.incident()), null);

  // a rename to blanks sends null
  await page.click('#sb-itabs .sb-itab[data-id="11"] .sb-more');
  await page.click('.sb-menu >> text=名前を変える…');
  await page.fill('#sb-rename input', '   ');
  await page.press('#sb-rename input', 'Enter');
  await page.waitForFunction(() => !document.getElementById('sb-rename'));
  assert.deepEqual(await named(p, 'sanbo_incident_rename'), [{ incidentId: 11, title: null }]);
});

test('closing: nothing written, before the first answer, only the second row, and a failure', async () => {
  const p = await openNav({ sanbo_incidents: [], sanbo_send: { incident_id: 5, answer: 'はい' }, sanbo_finish_incident: { ok: true } });
  const { page } = p;
  const closing = async () => { if (!(await page.$('#sb-closing'))) await page.click('#sb-close'); };
  await closing();
  await page.click('#sb-closing >> text=やることを決めて終える');
  assert.equal(await page.textContent('#sb-close-msg'), 'やることを1つは書いてください。');
  await page.fill('#sb-c-w1', '値段を見直す');
  await page.click('#sb-closing >> text=やることを決めて終える');
  assert.equal(await page.textContent('#sb-close-msg'), '先に相談を1往復してから締めてください。');
  await page.click('#sb-closing >> text=まだ続ける');

  await page.fill('#sb-input', '値上げを考えています');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__sbState.incident() === 5);
  await closing();
  await page.fill('#sb-c-w1', '   ');
  await page.fill('#sb-c-w2', '  10人に電話する ');
  await page.fill('#sb-c-d2', '2026-06-01');
  await shot(page, 'sanbo-closing-light');
  await page.click('#sb-closing >> text=やることを決めて終える');
  await page.waitForFunction(() => !document.getElementById('sb-closing'));
  assert.deepEqual(await named(p, 'sanbo_finish_incident'), [{ incidentId: 5, decisions: [{ what: '10人に電話する', deadline: '2026-06-01' }] }]);
  assert.equal(await page.textContent('#sb-close-msg'), '記録しました。決めたことは上の「⚑ 前回の宿題」に出ます。');
  assert.equal(await page.evaluate(() => window.__sbState.incident()), null);

  const q = await openNav({ sanbo_incidents: [], sanbo_send: { incident_id: 6, answer: 'はい' }, sanbo_finish_incident: { $reject: 'locked' } });
  await q.page.fill('#sb-input', '相談');
  await q.page.click('#sb-send');
  await q.page.waitForFunction(() => window.__sbState.incident() === 6);
  await q.page.click('#sb-close');
  await q.page.fill('#sb-c-w1', 'やる');
  await q.page.click('#sb-closing >> text=やることを決めて終える');
  await q.page.waitForFunction(() => document.getElementById('sb-close-msg').textContent === '保存できませんでした。');
  assert.equal(await q.page.inputValue('#sb-c-w1'), 'やる');
});

test('previous homework: a deadline of yesterday is overdue at any hour; reports replace the buttons', async () => {
  const decisions = [
    { id: 1, what: '<i>値段</i>を見直す', deadline: '2026-05-31', status: 'open', decided_at: '2026-05-20' },
    { id: 2, what: '電話する', deadline: '2026-06-01', status: 'open', decided_at: '2026-05-20' },
    { id: 3, what: '考える', deadline: null, status: 'open', decided_at: '2026-05-20' },
  ];
  const p = await openNav({ sanbo_incidents: [], sanbo_previous_brief: { incident_id: 4, open_decisions: decisions }, sanbo_mark_decision: { ok: true } },
    { clock: '2026-06-01T00:05:00+09:00' });
  const { page } = p;
  await page.waitForFunction(() => !document.getElementById('sb-homework').hidden);
  assert.equal(await page.textContent('#sb-homework'), '⚑ 前回の宿題（3）');
  await page.click('#sb-homework');
  const rows = await page.$$eval('#sb-hw .sb-hw-item', (r) => r.map((x) => [x.querySelector('.sb-hw-what').textContent, x.querySelector('.sb-hw-when').textContent]));
  assert.deepEqual(rows, [['<i>値段</i>を見直す', '2026-05-31 まで（過ぎています）'], ['電話する', '2026-06-01 まで'], ['考える', '期限なし']]);
  await page.click('#sb-hw .sb-hw-item:nth-of-type(1) >> text=終わった');
  await page.waitForFunction(() => document.querySelector('#sb-hw .sb-hw-btns').textContent === '報告しました');
  assert.deepEqual(await named(p, 'sanbo_mark_decision'), [{ decisionId: 1, status: 'done' }]);
  await shot(page, 'sanbo-homework-light');
  await page.mouse.click(5, 5);
  assert.equal(await page.$('#sb-hw'), null);
});
