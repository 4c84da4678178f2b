// The own-data screen's list of what the advisor reads: lamps from the `alive` flags, the
// count of lit sources, the fallback without a backend, and the redraws after a move.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered, screenSettled } from './support/page.mjs';

const suite = pageSuite();

const aliveAt = (...lit) => Array.from({ length: 13 }, (_, i) => lit.includes(i));

// The drawn card: the count, and per group its title and every row's number, lamp and condition colour.
const card = (page) => page.evaluate(() => ({
  n: document.getElementById('ti-n').textContent,
  groups: [...document.querySelectorAll('#ti-groups .ti-group')].map((g) => ({
    title: g.querySelector('.ti-gtitle').textContent,
    mark: g.querySelector('.ti-mark') ? g.querySelector('.ti-mark').textContent : null,
    rows: [...g.querySelectorAll('tbody tr')].map((tr) => tr.classList.contains('ti-check')
      ? { check: tr.querySelector('a').textContent, goto: tr.querySelector('a').getAttribute('data-goto') }
      : {
        no: tr.querySelector('.ti-no').textContent,
        k: Number(tr.getAttribute('data-k')),
        lit: tr.querySelector('.ti-lamp').classList.contains('on'),
        when: getComputedStyle(tr.querySelector('.ti-when')).color,
      }),
  })),
}));

const litKs = (c) => c.groups.flatMap((g) => g.rows.filter((r) => r.lit).map((r) => r.k));

const drawn = (page) => page.waitForFunction(() => document.getElementById('ti-n').textContent !== '?');

test('three lit sources read 3 / 12 and light the first group; the check row leads to the data-check screen', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { page, errors } = await suite.open({
      fragment: 'jisha', colorScheme, backend: { torikomi_ichiran_status: { alive: aliveAt(1, 2, 8), counts: {}, rows: [] } },
    });
    await drawn(page);
    const c = await card(page);
    assert.equal(c.n, '3');
    assert.equal(await page.$eval('#torikomi-ichiran .jc-sub', (e) => e.textContent), 'AI-Orin が読み込めるもの ── 3 / 12');
    assert.deepEqual(c.groups.map((g) => [g.title, g.mark]), [
      ['はじめから入っている', null], ['必要不可欠', 'まず、この3つ'], ['必要', '次に、この4つ'], ['ネクストレベルにいくために', 'ここから先'],
    ]);
    assert.deepEqual(c.groups.map((g) => g.rows.map((r) => r.check ? 'link' : r.k)), [[1, 2, 8], [3, 4, 10], [7, 9, 6, 5, 'link'], [11, 12]]);
    assert.deepEqual(c.groups.flatMap((g) => g.rows.filter((r) => !r.check).map((r) => r.no)),
      ['─', '─', '─', '1', '2', '3', '4', '5', '6', '7', '8', '9']);
    assert.deepEqual(litKs(c), [1, 2, 8]);
    const rows = c.groups.flatMap((g) => g.rows.filter((r) => !r.check));
    const muted = 'rgb(107, 118, 131)';
    for (const r of rows) assert.equal(r.when === muted, !r.lit, `condition colour of source ${r.k}`);
    assert.deepEqual(c.groups[2].rows[4], { check: '▶ 現状を、正しく写せていますか（顧客と一緒に見る1枚）', goto: 'tenken' });
    // the check's place and its condition name the same sources
    assert.deepEqual(await page.$eval('#ti-groups tr[data-k="5"]', (tr) => [tr.querySelector('.ti-where').textContent, tr.querySelector('.ti-when').textContent]),
      ['お客さま・決済・商品のどれかが入ると自動で作ります', 'お客さま・決済・商品のどれかが1件でも入ったら']);

    // the four tables keep the same column widths, so the columns line up
    const widths = await page.$$eval('#ti-groups table', (ts) => ts.map((t) => [...t.querySelectorAll('thead th')].map((th) => Math.round(th.getBoundingClientRect().width)).join(',')));
    assert.equal(new Set(widths).size, 1, widths.join(' | '));

    await page.$eval('#torikomi-ichiran', (e) => e.scrollIntoView());
    await screenSettled(page);
    await shot(page, `torikomi-${colorScheme}`);
    if (colorScheme === 'light') {
      await page.click('#ti-groups .ti-check a');
      await page.waitForSelector('.screen.active[data-screen="tenken"]');
    }
    assert.deepEqual(errors, []);
  }
});

test('without a backend, or when the command fails, only the standing principles are lit (1 / 12)', async () => {
  const cases = [
    { name: 'no bridge', backend: undefined, logged: false },
    { name: 'rejected', backend: { torikomi_ichiran_status: { $reject: 'DB を開けません' } }, logged: true },
  ];
  for (const cs of cases) {
    const { page, errors } = await suite.open({ fragment: 'jisha', backend: cs.backend });
    const logs = [];
    page.on('console', (m) => { if (m.type() === 'error') logs.push(m.text()); });
    await page.reload({ waitUntil: 'load' });
    await drawn(page);
    const c = await card(page);
    assert.equal(c.n, '1', cs.name);
    assert.deepEqual(litKs(c), [1], cs.name);
    assert.equal(c.groups.length, 4, cs.name);
    assert.ok(c.groups[2].rows.some((r) => r.check), `${cs.name}: the check row is drawn`);
    if (cs.logged) assert.ok(logs.some((t) => t.includes('DB を開けません')), logs.join('\n'));
    assert.equal(await page.$eval('#torikomi-ichiran', (e) => e.textContent.includes('DB を開けません')), false, 'the failure is not shown');
    assert.deepEqual(errors, []);
  }
});

test('lamps follow `alive` only within its length; index 0 and a missing array count nothing', async () => {
  const cases = [
    { answer: { alive: [true, true, false, true] }, n: '2', lit: [1, 3] },
    { answer: { alive: [true] }, n: '0', lit: [] },
    { answer: {}, n: '0', lit: [] },
    { answer: { alive: aliveAt(5, 12) }, n: '2', lit: [5, 12] },
  ];
  const { page } = await suite.open({ fragment: 'jisha', backend: {} });
  for (const cs of cases) {
    await page.evaluate((a) => { window.__QUORVANE_TEST_TORIKOMI__ = a; return window.__torikomi_ichiran_refresh__(); }, cs.answer);
    const c = await card(page);
    assert.equal(c.n, cs.n, JSON.stringify(cs.answer));
    assert.deepEqual(litKs(c).sort((a, b) => a - b), cs.lit, JSON.stringify(cs.answer));
  }
});

test('a press on a settings or own-data entry asks again; the advisor screen hides its import row', async () => {
  const { page } = await suite.open({ fragment: 'jisha', backend: { torikomi_ichiran_status: { alive: aliveAt(1, 2, 8) } } });
  await drawn(page);
  assert.equal((await card(page)).n, '3');

  for (const [key, lit] of [['settings', [1, 2, 8, 9]], ['jisha', [1, 2, 3, 4, 8, 9]]]) {
    await page.evaluate((alive) => {
      const invoke = window.__QUORVANE__.core.invoke;
      window.__QUORVANE__.core.invoke = (name, args) => name === 'torikomi_ichiran_status'
        ? (window.__QUORVANE_CALLS__.push({ name, args }), Promise.resolve({ alive }))
        : invoke(name, args);
    }, aliveAt(...lit));
    await page.click(`.side .sitem[data-goto="${key}"]`);
    await page.waitForFunction((n) => document.getElementById('ti-n').textContent === n, String(lit.length));
    assert.deepEqual(litKs(await card(page)).sort((a, b) => a - b), lit, key);
  }

  await page.evaluate(() => {
    const row = document.getElementById('sb-import') || document.querySelector('.screen[data-screen="sanbo"]').appendChild(document.createElement('div'));
    row.id = 'sb-import';
    row.textContent = 'データを取り込みましょう';
    row.hidden = false;
    window.__goto('sanbo');
  });
  await answered(page);
  assert.deepEqual(await page.$eval('#sb-import', (e) => [e.textContent, e.hidden]), ['', true]);
});
