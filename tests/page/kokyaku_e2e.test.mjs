// The customers screen against the real backend: customers and their purchases go in through
// the CSV imports, the page's calls go to quorvane-invoke through the HTTP bridge, and the
// screen's status table must say what kokyaku_status10 says. Then タイプ 頑固 is saved through
// the X-ray's edit form and read back from the database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript, resolving } from './support/real_backend.mjs';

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

test('real backend: the status table says what kokyaku_status10 says; タイプ 頑固 saved through the form is stored',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-kokyaku-e2e-'));
    const invoke = driver(home);
    const served = servedLog(invoke);
    const bridge = await startBridge(served.invoke);
    try {
      const ok = resolving(invoke);
      await ok('setup_set', { headcount: 1 }); // set up already: no first-start wizard over the screen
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
      const list = await ok('kokyaku_xray_list');
      assert.equal(status.totals.total, 5, 'the customer on the list only is left out');

      const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridgeScript(bridge.url), viewport: { width: 1280, height: 1000 } });
      await page.waitForFunction(() => document.documentElement.classList.contains('ds-own'));
      await page.waitForFunction(() => document.getElementById('kk-status-sub').textContent.startsWith('5つの区分 ×'), null, { timeout: 60000 });

      // every cell as the answer has it
      const dash = (n) => (n > 0 ? n.toLocaleString('ja-JP') : '─');
      const want = [
        ...status.rows.map((r) => [r.class_label, dash(r.active), dash(r.lapsed), dash(r.total), dash(r.active_gross_per_person)]),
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
      // The page loads the list once after load and again a little after start; both are in
      // before the press, so that no later reload takes the choice made below back to the first.
      await served.settled(0, ['kokyaku_xray_list', 'kokyaku_xray_list']);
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
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
