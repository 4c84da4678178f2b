// Sample mode (mihon.js): the page opened in an ordinary browser with "mihon=1".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot } from './support/page.mjs';
import { assertTargetOnTheRoad } from './support/money.mjs';

const suite = pageSuite();

const bannerText = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('mihon-banner');
    return b ? b.textContent : null;
  });

test('with mihon=1 the banner shows and the marker carries the version', async () => {
  const { page, errors } = await suite.open({ query: 'mihon=1' });
  const text = await bannerText(page);
  assert.ok(text && text.startsWith('いまは見本の数字です。'), text);
  assert.ok(text.includes('スマホ確認用・実データではありません（?mihon=1）'), text);
  assert.deepEqual(await page.evaluate(() => window.__QUORVANE_MIHON__), { on: true, version: '2026-08-29-1' });
  const style = await page.evaluate(() => {
    const b = getComputedStyle(document.getElementById('mihon-banner'));
    return { bg: b.backgroundColor, color: b.color, pos: b.position, pad: getComputedStyle(document.body).paddingTop };
  });
  assert.deepEqual(style, { bg: 'rgb(139, 102, 32)', color: 'rgb(255, 255, 255)', pos: 'fixed', pad: '34px' });
  assert.match(await page.evaluate(() => localStorage.getItem('quorvane_doui_20260827')), /^\d{13}$/);
  assert.deepEqual(errors, []);
  await shot(page, 'mihon');
});

test('"mihon=1" anywhere in the query counts; without it nothing changes', async () => {
  const on = await suite.open({ query: 'dev=1&mihon=1' });
  assert.equal((await on.page.evaluate(() => window.__QUORVANE_MIHON__)).version, '2026-08-29-1');

  for (const query of ['', 'mihon=0', 'dev=1']) {
    const { page } = await suite.open({ query });
    assert.equal(await bannerText(page), null, query);
    assert.equal(await page.evaluate(() => typeof window.__QUORVANE_MIHON__), 'undefined', query);
    assert.equal(await page.evaluate(() => typeof window.__QUORVANE__), 'undefined', query);
    assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_doui_20260827')), null, query);
  }
});

test('inside the application (a bridge present) mihon=1 changes nothing', async () => {
  const { page } = await suite.open({ query: 'mihon=1', backend: { app_version: '1.73.28' } });
  assert.equal(await bannerText(page), null);
  assert.equal(await page.evaluate(() => typeof window.__QUORVANE_MIHON__), 'undefined');
  assert.equal(await page.evaluate(() => window.__QUORVANE__.core.invoke('app_version')), '1.73.28');
});

test('canned answers, then answers by the shape of the name; the promise never rejects', async () => {
  const { page } = await suite.open({ query: 'mihon=1' });
  const got = await page.evaluate(async () => {
    const inv = window.__QUORVANE__.core.invoke;
    const names = ['app_version', 'app_kind', 'build_stamp', 'zzz_status', 'zzz_get', 'zzz_counts', 'zzz_check',
      'zzz_stamp', 'zzz_list', 'zzz_history', 'zzz_folders_get', 'zzz_candidates', 'open_zzz', 'zzz_set', 'nope'];
    const out = {};
    for (const n of names) out[n] = await inv(n, {});
    out.sameInvoke = window.__QUORVANE__.invoke === inv;
    return out;
  });
  assert.equal(got.app_version, '0.44.0-mihon');
  assert.equal(got.app_kind, 'dev');
  assert.match(got.build_stamp, /^見本・\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
  for (const n of ['zzz_status', 'zzz_get', 'zzz_counts', 'zzz_check', 'zzz_stamp']) assert.deepEqual(got[n], {}, n);
  for (const n of ['zzz_list', 'zzz_history', 'zzz_folders_get', 'zzz_candidates']) assert.deepEqual(got[n], [], n);
  for (const n of ['open_zzz', 'zzz_set', 'nope']) assert.equal(got[n], null, n);
  assert.equal(got.sameInvoke, true);
});

test('canned answers keep the shapes of the real commands', async () => {
  const { page } = await suite.open({ query: 'mihon=1' });
  const got = await page.evaluate(async () => {
    const inv = window.__QUORVANE__.core.invoke;
    return {
      status10: await inv('kokyaku_status10'),
      setup: await inv('setup_get'),
      series: await inv('mf_monthly_series'),
      metrics: await inv('metrics_money'),
      data: await inv('data_status'),
      torikomi: window.__QUORVANE_TEST_TORIKOMI__,
      opener: await inv('open_manabi', { head: 'x' }),
    };
  });
  assert.deepEqual(got.status10.rows.map((r) => r.class_label), ['1 優良', '2 コツコツ', '3 流行', '4 ヨチヨチ', '5 初回']);
  assert.deepEqual(Object.keys(got.setup),
    ['done', 'headcount', 'target_atmark', 'target_by', 'since', 'katachi', 'yakuin_hoshu_monthly', 'decided_at']);
  assert.equal(got.series.months.length, 20);
  assert.equal(got.series.sales.length, 20);
  const now = new Date();
  assert.equal(got.series.months[19], `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`);
  assert.equal(got.metrics.headcount, 3);
  assert.deepEqual(Object.keys(got.data).sort(),
    ['customer', 'customer_month', 'import_accounting', 'import_marketing', 'import_payment', 'pocket', 'product', 'strac']);
  assert.equal(got.torikomi.alive.length, 13);
  assert.equal(got.torikomi.alive[0], false);
  assert.equal(got.opener, null);
});

test('sample mode keeps the frame in the window: the menu button in view, the banner on one line', async () => {
  const cases = [
    { viewport: { width: 1280, height: 800 }, size: 17 },
    { viewport: { width: 1280, height: 800 }, size: 21 },
    { viewport: { width: 700, height: 600 }, size: 17 },
    { viewport: { width: 360, height: 640 }, size: 21 },
  ];
  for (const c of cases) {
    const name = `${c.viewport.width}px, ${c.size}px text`;
    const { page, errors } = await suite.open({
      query: 'mihon=1', viewport: c.viewport, storage: { quorvane_moji: JSON.stringify({ font: 'sys', size: c.size }) },
    });
    const look = await page.evaluate(() => {
      const banner = document.getElementById('mihon-banner').getBoundingClientRect();
      const btn = document.getElementById('app-menu-btn').getBoundingClientRect();
      const lines = [...document.getElementById('mihon-banner').children].map((e) => e.getClientRects().length);
      const scrolls = getComputedStyle(document.body).overflowY === 'auto';
      return { bannerH: banner.height, btnBottom: btn.bottom, btnTop: btn.top, winH: innerHeight, lines, scrolls,
        contentH: document.documentElement.scrollHeight };
    });
    assert.equal(look.bannerH, 34, name);
    assert.deepEqual(look.lines, [1, 1], `${name}: each part of the banner is one line`);
    // a whole-page scroll (narrow window) may put it lower; otherwise the button is in the window
    if (!look.scrolls) assert.ok(look.btnBottom <= look.winH, `${name}: menu button at ${look.btnBottom} of ${look.winH}`);
    assert.ok(look.btnTop >= 34, `${name}: not under the banner`);
    assert.deepEqual(errors, [], name);
    await shot(page, `mihon-${c.viewport.width}-${c.size}`);
  }
});

test('sample mode: the learning screen shows rows in every one of its lists', async () => {
  const { page, errors } = await suite.open({ query: 'mihon=1', fragment: 'manabi' });
  await page.waitForFunction(() => document.querySelectorAll('.manabi-list .manabi-row').length > 0);
  const rows = await page.$$eval('.manabi-list', (ls) => ls.map((l) => [l.closest('[id]').id, l.children.length]));
  for (const [list, n] of rows) assert.ok(n > 0, `${list} has rows`);
  assert.deepEqual(rows.map(([list]) => list), ['manabi-senryaku', 'manabi-rhythm', 'manabi-shigoto']);
  assert.deepEqual(errors, []);
  await shot(page, 'mihon-manabi');
});

test('sample mode holds the 25 customers the page promises, in the X-ray\'s customer words, and 20 months', async () => {
  const { page, errors } = await suite.open({ query: 'mihon=1' });
  const got = await page.evaluate(async () => {
    const inv = window.__QUORVANE__.core.invoke;
    const list = (await inv('kokyaku_xray_list')).customers;
    const words = [];
    for (const c of list) {
      const x = await inv('kokyaku_xray_get', { customerId: c.id });
      words.push([x.layer, x.type, x.rhombix_position]);
    }
    const snap = await inv('sanbo_seigousei_snapshot');
    return {
      counts: [list.length, (await inv('data_status')).customer, (await inv('kokyaku_bubble')).customers.length,
        (await inv('kokyaku_status10')).rows.reduce((t, r) => t + r.total, 0), snap.n_customer],
      filled: [snap.n_layer, snap.n_type, snap.n_rhombix],
      words,
      months: (await inv('mf_monthly_series')).months.length,
    };
  });
  assert.deepEqual(got.counts, [25, 25, 25, 25, 25]);
  assert.deepEqual(got.filled, [25, 25, 25]);
  const layers = ['ベーシック', 'リーダー', 'アンバサダー', 'サポーター', 'エスコートコンサルタント'];
  for (const [layer, type, quadrant] of got.words) {
    assert.ok(layers.includes(layer), layer);
    assert.ok(['素直', 'エセ素直', '頑固'].includes(type), type);
    assert.ok(['左下', '右上', '右下', '左上'].includes(quadrant), quadrant);
  }
  assert.deepEqual([...new Set(got.words.map((w) => w[0]))].sort(), [...layers].sort());
  assert.equal(got.months, 20);
  assert.deepEqual(errors, []);
});

test('sample mode: the target ＠ of the setup is ahead of what the sample reaches and is the milestone its road marks', async () => {
  const { page, errors } = await suite.open({ query: 'mihon=1', fragment: 'bunseki' });
  await assertTargetOnTheRoad(page);
  assert.deepEqual(errors, []);
});
