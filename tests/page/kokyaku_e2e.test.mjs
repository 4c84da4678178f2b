// The customers screen against the real backend: customers and their purchases go in through
// the CSV imports, the page's calls go to quorvane-invoke through the HTTP bridge, and the
// screen's status table must say what kokyaku_status10 says. Then タイプ 頑固 is saved through
// the X-ray's edit form and read back from the database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript, resolving, listRows } from './support/real_backend.mjs';

const suite = pageSuite();

// A date `days` before today on this machine, as the backend reads today.
function daysAgo(days) {
  const d = new Date();
  d.setDate(d.getDate() - days);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Six customers: a long-standing large buyer, a small steady one, a lapsed two-timer, two
// first-timers (one of them lapsed) and one on the list only, who is left out of the classes.
const CUSTOMERS = [
  ['長岡 一', 'ichi@example.jp', [[800, 120000], [400, 90000], [10, 90000]]],
  ['細川 二葉', 'futaba@example.jp', [[400, 8000], [30, 9000]]],
  ['瀬戸 三郎', 'saburo@example.jp', [[500, 20000], [450, 15000]]],
  ['四谷<b>よ</b>', 'yotsuya@example.jp', [[400, 5000]]],
  ['五十嵐 五月', 'satsuki@example.jp', [[20, 12000]]],
  ['名簿 だけ', 'meibo@example.jp', []],
];

// The calls the bridge has answered, in order, and a wait for a state: every name in `names`
// answered since entry `from` of the log (a name given twice, twice), and no call still on its
// way (given up on after a minute).
function servedLog(invoke) {
  const names = [];
  const waiting = [];
  let open = 0;
  const check = () => {
    for (const w of waiting.slice()) {
      const since = names.slice(w.from);
      const enough = (n) => since.filter((m) => m === n).length >= w.names.filter((m) => m === n).length;
      if (open === 0 && w.names.every(enough)) {
        waiting.splice(waiting.indexOf(w), 1);
        w.resolve();
      }
    }
  };
  return {
    names,
    invoke: async (name, args) => {
      open += 1;
      try {
        return await invoke(name, args);
      } finally {
        open -= 1;
        names.push(name);
        check();
      }
    },
    settled: (from, want) => new Promise((resolve, reject) => {
      const guard = setTimeout(() => reject(new Error(`not answered: ${want.join(', ')} (answered: ${names.slice(from).join(', ')})`)), 60000);
      waiting.push({ from, names: want, resolve: () => { clearTimeout(guard); resolve(); } });
      check();
    }),
  };
}

const csv = (lines) => Array.from(Buffer.from(lines.join('\n') + '\n', 'utf8'));

// The customers screen's start passes have run and no load of it is under way.
const idleScreen = (page) => page.waitForFunction(() => {
  const s = document.querySelector('.screen[data-screen="kokyaku"]');
  return s.getAttribute('data-kk-start') === 'done' && !s.hasAttribute('data-kk-loading');
}, null, { timeout: 60000 });

// A test against the real backend on a home of its own, set up already (no first-start wizard
// over the screen): `body` gets the home, the log of the calls served, the bridge and `ok`.
function realBackendTest(name, body) {
  test(name, { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-kokyaku-e2e-'));
    const invoke = driver(home);
    const served = servedLog(invoke);
    const bridge = await startBridge(served.invoke);
    try {
      const ok = resolving(invoke);
      await ok('setup_set', { headcount: 1 });
      await body({ home, served, bridge, ok });
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
}

realBackendTest('real backend: the status table says what kokyaku_status10 says; タイプ 頑固 saved through the form is stored',
  async ({ served, bridge, ok }) => {
    const people = await ok('csv_import_customer_bytes', {
      filename: 'customers.csv', source: null, dryRun: false,
      bytes: csv(['name,email', ...CUSTOMERS.map(([name, email]) => `"${name}",${email}`)]),
    });
    assert.equal(people.inserted, CUSTOMERS.length, JSON.stringify(people));
    const lines = CUSTOMERS.flatMap(([name, email, buys]) => buys.map(([ago, yen]) => `"${name}",${email},${daysAgo(ago)},${yen}`));
    const bought = await ok('csv_import_customer_month_bytes', {
      filename: 'months.csv', source: null, dryRun: false, bytes: csv(['name,email,transacted_at,amount_incl', ...lines]),
    });
    assert.equal(bought.inserted, lines.length, JSON.stringify(bought));

    const status = await ok('kokyaku_status10');
    const list = listRows(await ok('kokyaku_xray_list'));
    assert.equal(status.totals.total, 5, 'the customer on the list only is left out');

    const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridgeScript(bridge.url), viewport: { width: 1280, height: 1000 } });
    await page.waitForFunction(() => document.documentElement.classList.contains('ds-own'));
    await page.waitForFunction(() => document.getElementById('kk-status-sub').textContent.startsWith('5つの区分 ×'), null, { timeout: 60000 });

    // every cell as the answer has it: a count of nobody reads 0, only the gross per person of
    // nobody reads "─"
    const count = (n) => n.toLocaleString('ja-JP');
    const dash = (n) => (n > 0 ? n.toLocaleString('ja-JP') : '─');
    const want = [
      ...status.rows.map((r) => [r.class_label, count(r.active), count(r.lapsed), count(r.total), dash(r.active_gross_per_person)]),
      ['合計', String(status.totals.active), String(status.totals.lapsed), String(status.totals.total), ''],
    ];
    assert.deepEqual(await page.$$eval('#kk-status-body tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent))), want);
    assert.equal(await page.textContent('#kk-status-sub'), `5つの区分 × 現役／離脱 ＝ 10 とおり（人数 5・${status.as_of} 時点）`);
    assert.equal(await page.textContent('#kk-status-note'),
      '「1 回買って離脱の線を越えた方」が 1 人（5 初回・離脱）。AI-Orin＆経営アプリが最初に名指しする塊はここ。\u3000' +
      '未取込 1 人は含みません（初回日や購入額が入っていない方）。');
    assert.deepEqual(status.rows.map((r) => [r.class, r.active, r.lapsed]), [[1, 1, 0], [2, 1, 0], [3, 0, 0], [4, 0, 1], [5, 1, 1]]);

    // the X-ray page, opened from its side-bar row; the press loads the cards again, so the
    // selector is used once that load has been answered and nothing else is on its way
    // The start's passes are over and their load is in before the press, so that no later
    // reload takes the choice made below back to the first.
    await idleScreen(page);
    await bridge.idle();
    const from = served.names.length;
    await page.click('.side [data-go="xray"]');
    await served.settled(from, ['kokyaku_xray_list', 'kokyaku_xray_get']);
    assert.ok(await page.isVisible('#kk-xray-select'));

    // the selector lists the customers in the answer's order, and the first one is shown
    await page.waitForFunction(() => document.querySelectorAll('#kk-xray-pane .mrow').length > 0, null, { timeout: 60000 });
    assert.deepEqual(await page.$$eval('#kk-xray-select option', (os) => os.map((o) => o.value)), list.customers.map((c) => String(c.id)));
    const first = list.customers[0];
    const yotsuya = list.customers.find((c) => c.name === '四谷<b>よ</b>');
    assert.ok(yotsuya && yotsuya.id !== first.id, JSON.stringify(list.customers));
    assert.equal(await page.$eval('#kk-xray-pane .kk-xr-name', (e) => e.textContent), first.name);

    // edit another customer through the form
    await page.selectOption('#kk-xray-select', String(yotsuya.id));
    await page.waitForFunction(() => document.querySelector('#kk-xray-pane .kk-xr-name').textContent === '四谷<b>よ</b>', null, { timeout: 60000 });
    assert.equal(await page.$eval('#kk-xray-pane .kk-tag', (t) => t.textContent), '5 初回・離脱');
    await page.click('#kk-xray-edit');
    await page.fill('#kk-xr-type', '頑固');
    await page.fill('#kk-xr-assignee', '　高橋 ');
    await page.click('#kk-xray-save');
    await page.waitForFunction(() => document.getElementById('kk-xray-msg').textContent === '保存しました', null, { timeout: 60000 });

    const stored = await ok('kokyaku_xray_get', { customerId: yotsuya.id });
    assert.deepEqual([stored.type, stored.assignee, stored.layer], ['頑固', '高橋', null]);
    // after the save the first listed customer is current again
    await page.waitForFunction((name) => document.querySelector('#kk-xray-pane .kk-xr-name').textContent === name, first.name, { timeout: 60000 });
    assert.equal(await page.inputValue('#kk-xray-select'), String(first.id));

    // and the edited customer shows the stored type with its origin
    await page.selectOption('#kk-xray-select', String(yotsuya.id));
    await page.waitForFunction(() => document.querySelector('#kk-xray-pane .kk-xr-name').textContent === '四谷<b>よ</b>', null, { timeout: 60000 });
    const rows = await page.$$eval('#kk-xray-pane > .mrow', (rs) => Object.fromEntries(rs.map((r) => [r.querySelector('.blab').textContent, r.querySelector('.bv').textContent])));
    assert.equal(rows['タイプ'], '頑固（手入力／対応表）');
    assert.equal(rows['担当'], '高橋（手入力）');
    assert.equal(await page.$$eval('#kokyaku-xray b', (bs) => bs.length), 0, 'the name shows its brackets');
    assert.deepEqual(errors, []);
  });

// A customer list with lifetime totals beside purchase lines: 村上's 120,000 from before the
// sales tool with one purchase of 5,500 since, 田中's 10,000 that two purchases of 8,000 and
// 7,000 pass. Then, against the same backend: one load per visit, the classification lines set
// from the page and stored, and two stored 19-digit rows that no reader may fail on.
const HAS_SQLITE = (() => { try { execFileSync('sqlite3', ['-version'], { stdio: 'ignore' }); return true; } catch { return false; } })();

realBackendTest('real backend: list totals beside purchases, one load per visit, the lines set from the page, garbage amounts',
  async ({ home, served, bridge, ok }) => {
    const listed = await ok('csv_import_customer_bytes', {
      filename: 'customers.csv', source: null, dryRun: false,
      bytes: csv(['name,email,first_paid_at,total_paid_amount', `村上 千尋,chihiro@example.jp,${daysAgo(900)},120000`,
        `田中 次郎,jiro@example.jp,${daysAgo(60)},10000`]),
    });
    assert.equal(listed.inserted, 2, JSON.stringify(listed));
    const bought = await ok('csv_import_customer_month_bytes', {
      filename: 'months.csv', source: null, dryRun: false,
      bytes: csv(['name,email,transacted_at,amount_incl', `村上 千尋,chihiro@example.jp,${daysAgo(46)},5500`,
        `田中 次郎,jiro@example.jp,${daysAgo(50)},8000`, `田中 次郎,jiro@example.jp,${daysAgo(20)},7000`]),
    });
    assert.equal(bought.inserted, 3, JSON.stringify(bought));
    const list = listRows(await ok('kokyaku_xray_list'));
    const byName = Object.fromEntries(list.customers.map((c) => [c.name, c]));
    assert.deepEqual([byName['村上 千尋'].total_paid, byName['村上 千尋'].purchases, byName['村上 千尋'].class], [120000, 2, 1]);
    assert.deepEqual([byName['田中 次郎'].total_paid, byName['田中 次郎'].purchases], [15000, 2]);

    const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridgeScript(bridge.url), viewport: { width: 1280, height: 1000 } });
    await page.waitForFunction(() => document.documentElement.classList.contains('ds-own'));
    await idleScreen(page);
    await bridge.idle();

    // one load per visit: from another screen, the side item and then "お客さまを5つに分ける" at once
    await page.evaluate(() => window.__goto('bunseki'));
    await bridge.idle();
    const LOADED = ['settings_get_thresholds', 'kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_monthly_series', 'kokyaku_xray_get', 'kokyaku_bubble'];
    let from = served.names.length;
    await page.evaluate(() => {
      document.querySelector('.side .sitem[data-goto="kokyaku"]').click();
      document.querySelector('.side [data-go="status10"]').click();
    });
    await served.settled(from, ['kokyaku_bubble']);
    await idleScreen(page);
    const visit = served.names.slice(from);
    assert.deepEqual(LOADED.map((n) => visit.filter((m) => m === n).length), LOADED.map(() => 1), visit.join(', '));
    assert.equal(visit[visit.length - 1], 'kokyaku_bubble', visit.join(', '));

    // the figures on the page: the series from the list's month, the X-ray of 村上
    const series = await ok('kokyaku_monthly_series', {});
    assert.equal(series.months[0].month, daysAgo(900).slice(0, 7));
    assert.equal(series.months.reduce((s, m) => s + m.amount, 0), 135000);
    assert.equal(await page.textContent('#kk-trend-note'), '合計 135,000 円（表示中の月）');
    await page.click('.side [data-go="xray"]');
    await served.settled(served.names.length, ['kokyaku_xray_get']);
    await idleScreen(page);
    await page.selectOption('#kk-xray-select', String(byName['村上 千尋'].id));
    await page.waitForFunction(() => document.querySelector('#kk-xray-pane .kk-xr-name').textContent === '村上 千尋', null, { timeout: 60000 });
    const pane = await page.$$eval('#kk-xray-pane > .mrow', (rs) => Object.fromEntries(rs.map((r) => [r.querySelector('.blab').textContent, r.querySelector('.bv').textContent])));
    assert.equal(pane['累計粗利'], '120,000 円');
    assert.equal(pane['購入回数'], '2 回');
    assert.equal(pane['初回購入日'], daysAgo(900));
    assert.equal(await page.$eval('#kk-xray-pane .kk-tag', (t) => t.textContent), '1 優良・現役');

    // the lines: a template chosen, then figures saved, both stored; the table follows
    await page.click('.side [data-go="status10"]');
    await idleScreen(page);
    await page.waitForFunction(() => !document.getElementById('thresholdForm').hidden);
    await page.selectOption('#thTemplate', 'kyoiku');
    await page.waitForFunction(() => document.getElementById('thSaveMsg').textContent === '業種テンプレを反映しました：kyoiku', null, { timeout: 60000 });
    let stored = await ok('settings_get_thresholds');
    assert.deepEqual([stored.industry_template, stored.threshold_amount, stored.threshold_lapse], ['kyoiku', 100000, 365]);
    await idleScreen(page);
    await page.fill('#thAmount', '150,000');
    await page.fill('#thLapse', '30');
    from = served.names.length;
    await page.click('#thSaveBtn');
    await page.waitForFunction(() => document.getElementById('thSaveMsg').textContent === '保存しました。判定の線を新しくします', null, { timeout: 60000 });
    stored = await ok('settings_get_thresholds');
    assert.deepEqual([stored.threshold_amount, stored.threshold_lapse, stored.threshold_stay_low, stored.threshold_stay_hi], [150000, 30, 180, 365]);
    await served.settled(from, ['kokyaku_status10', 'kokyaku_bubble']);
    await idleScreen(page);
    const status = await ok('kokyaku_status10');
    const cells = await page.$$eval('#kk-status-body tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    const count = (n) => n.toLocaleString('ja-JP');
    const dash = (n) => (n > 0 ? n.toLocaleString('ja-JP') : '─');
    assert.deepEqual(cells.slice(0, 5), status.rows.map((r) => [r.class_label, count(r.active), count(r.lapsed), count(r.total), dash(r.active_gross_per_person)]));
    // 村上: 120,000 below the new amount line, the last purchase 46 days ago past the lapse line
    // (2 コツコツ, lapsed); 田中: a stay of 40 days, the last purchase 20 days ago (4 ヨチヨチ, active)
    assert.deepEqual(status.rows.map((r) => [r.active, r.lapsed]), [[0, 0], [0, 1], [0, 0], [1, 0], [0, 0]], JSON.stringify(status.rows));
    assert.equal(await page.textContent('#kk-bubble-legend-lapse'), '実線＝現役／破線＝離脱（最終購入から 30 日以上）');

    // two stored 19-digit rows of an older version: every reader still answers
    if (HAS_SQLITE) {
      const db = path.join(home, 'config', 'com.orin.quorvane', 'quorvane.db');
      execFileSync('sqlite3', [db, `INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, txn_id) VALUES
        ('old', ${byName['田中 次郎'].id}, '${daysAgo(10)}', 9111111111111111111, 'old-1'),
        ('old', ${byName['田中 次郎'].id}, '${daysAgo(9)}', 5111111111111111111, 'old-2');`]);
      for (const name of ['kokyaku_bubble', 'kokyaku_xray_list', 'kokyaku_status10']) await ok(name);
      const tanaka = await ok('kokyaku_xray_get', { customerId: byName['田中 次郎'].id });
      assert.equal(tanaka.total_paid, 15000);
      from = served.names.length;
      await page.click('.side [data-go="bubble"]');
      await served.settled(from, ['kokyaku_bubble']);
      await idleScreen(page);
      assert.equal(await page.$$eval('#kk-bubble-chart circle', (cs) => cs.length) > 0, true);
      assert.match(await page.textContent('#kk-bubble-note'), /顧客 2 人を円にしています/);
    }
    assert.deepEqual(errors, []);
  });
