// The data-check screen: the texts, colours and stamps it writes from the snapshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';

const suite = pageSuite();

// A snapshot with nothing to fix; each case changes a few figures.
const BASE = {
  mf_last_ok_at: '2026-09-15 20:00:00', strac_max_at: '2026-09-15 19:00:00', import_payment_max_at: '2026-09-14 01:02:03',
  stale_days: 0, n_unmapped_accounts: 0, n_pay: 12, n_pay_matched: 12, n_pay_unmatched: 0, sum_pay_unmatched: 0,
  diff_month: '2026-08', diff_sales_yen: 480000, diff_payment_yen: 480000, diff_abs_yen: 0, gap_days_pay_vs_month: 0,
  n_customer: 150, n_email_missing: 0, n_layer_missing: 0, n_type_missing: 0, n_rhombix_missing: 0,
  n_strength_missing: 0, n_inflow_missing: 0, total_missing: 0, n_product: 4,
};

const NONE = {
  mf_last_ok_at: null, strac_max_at: null, import_payment_max_at: null, stale_days: null, n_unmapped_accounts: 0,
  n_pay: 0, n_pay_matched: 0, n_pay_unmatched: 0, sum_pay_unmatched: 0, diff_month: null, diff_sales_yen: null,
  diff_payment_yen: null, diff_abs_yen: null, gap_days_pay_vs_month: null, n_customer: 0, n_email_missing: 0,
  n_layer_missing: 0, n_type_missing: 0, n_rhombix_missing: 0, n_strength_missing: 0, n_inflow_missing: 0,
  total_missing: 0, n_product: 0,
};

// Shows the screen again with the bridge answering `snapshot` (or rejecting with `fail`); the
// canned bridge answers every other name.
async function showWith(page, snapshot, fail) {
  await page.evaluate(async ({ snapshot, fail }) => {
    const prev = window.__QUORVANE__.core.invoke;
    window.__QUORVANE__.core.invoke = (name, args) => {
      if (name !== 'bansou_tenken_snapshot') return prev(name, args);
      window.__QUORVANE_CALLS__.push({ name, args: null });
      return fail ? Promise.reject(fail) : Promise.resolve(JSON.parse(JSON.stringify(snapshot)));
    };
    window.__goto('bunseki');
    window.__goto('tenken');
  }, { snapshot, fail });
  await answered(page);
}

// Text and colour of every cell the refresh writes.
const cells = (page) => page.evaluate(() => {
  const out = {};
  // the text as read, without the "i" of a glossary marker
  const plain = (el) => {
    const copy = el.cloneNode(true);
    copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
    return copy.textContent;
  };
  const colour = (el) => ['tk-bad', 'tk-warn', 'tk-good'].filter((c) => el.classList.contains(c)).join(' ') || null;
  for (const id of ['tk-mf-at', 'tk-strac-at', 'tk-pay-at']) {
    const el = document.getElementById(id);
    out[id] = { text: el.textContent, colour: colour(el) };
  }
  for (let n = 1; n <= 7; n++) {
    const c = document.getElementById('tk-n-' + n);
    out[n] = { text: c.textContent, colour: colour(c), why: plain(document.getElementById('tk-why-' + n)) };
  }
  return out;
});

test('each gap is worded and coloured from the snapshot; stamps are Japan time whatever the machine\'s zone', async () => {
  const { page, errors } = await suite.open({
    fragment: 'tenken', backend: { bansou_tenken_snapshot: BASE }, timezoneId: 'America/Los_Angeles',
    viewport: { width: 1280, height: 1000 },
  });
  await page.waitForFunction(() => document.getElementById('tk-mf-at').textContent !== '─');

  let c = await cells(page);
  assert.deepEqual(c['tk-mf-at'], { text: '2026-09-16 05:00', colour: null });
  assert.deepEqual(c['tk-strac-at'], { text: '2026-09-16 04:00', colour: null });
  assert.deepEqual(c['tk-pay-at'], { text: '2026-09-14 10:02', colour: null });
  assert.deepEqual(c[1], { text: '済み', colour: 'tk-good', why: '会計を入れた日と画面の日はそろっています' });
  assert.deepEqual(c[2], { text: '済み', colour: 'tk-good', why: '経費のうち、4:2:2:2 のどれに入れるかが決まっていない科目です' });
  assert.deepEqual(c[3], { text: '済み', colour: 'tk-good', why: '12件すべてお客さまに結びついています' });
  assert.deepEqual(c[4], { text: '済み', colour: 'tk-good', why: '2026-08 月で、会計と決済の合計はそろっています' });
  assert.deepEqual(c[5], { text: '済み', colour: 'tk-good', why: '入金の明細と、お客さま別の月の表で、最後の日を比べています' });
  assert.deepEqual(c[6], { text: '済み', colour: 'tk-good', why: '150人ぶん、6項目すべてに数字が入っています' });
  assert.deepEqual(c[7], { text: '済み', colour: 'tk-good', why: '4件。直すところはありません' });

  await showWith(page, {
    ...BASE, stale_days: 3, n_unmapped_accounts: 1234, n_pay: 1200, n_pay_matched: 900, n_pay_unmatched: 300,
    sum_pay_unmatched: 4500000, diff_sales_yen: 480000, diff_payment_yen: 1455000, diff_abs_yen: 975000,
    gap_days_pay_vs_month: -45, n_customer: 1500, n_email_missing: 40, n_layer_missing: 0, n_type_missing: 2,
    n_inflow_missing: 1200, n_rhombix_missing: 7, n_strength_missing: 9, total_missing: 19,
  });
  c = await cells(page);
  assert.deepEqual(c['tk-strac-at'], { text: '2026-09-16 04:00', colour: 'tk-bad' }, 'the red stamp');
  assert.deepEqual(c[1], { text: '3日ぶん古い', colour: 'tk-bad', why: '会計を入れた日と、画面の日にひらきがあります' });
  assert.deepEqual(c[2], { text: '1234科目', colour: 'tk-bad', why: '経費のうち、4:2:2:2 のどれに入れるかが決まっていない科目です' });
  assert.deepEqual(c[3], { text: '300件・4,500,000円', colour: 'tk-bad',
    why: '1,200件のうち900件は、お客さまの名前まで分かっています。残りは分かりません' });
  assert.deepEqual(c[4], { text: '975,000円', colour: 'tk-bad',
    why: '2026-08 月で比べています。会計の売上 480,000 円／決済の合計 1,455,000 円' });
  assert.deepEqual(c[5], { text: '45日ちがい', colour: 'tk-warn', why: '入金の明細と、お客さま別の月の表で、最後の日を比べています' });
  // the first three non-zero fields, in the screen's order (layer is zero, so it is left out)
  assert.deepEqual(c[6], { text: 'のべ19か所', colour: 'tk-good', why: '種別 2人 / 入ってきた経路 1,200人 / メール 40人が空です（名簿は1,500人）' });
  await shot(page, 'tenken-gaps');

  // missing counts the database could not give are unknown, never "all filled in"
  await showWith(page, { ...BASE, total_missing: null, n_layer_missing: null, unread: ['n_layer_missing', 'total_missing'] });
  c = await cells(page);
  assert.deepEqual(c[6], { text: '─', colour: null, why: '名簿の一部が読めず、空の数を数えられませんでした' });

  await showWith(page, { ...BASE, total_missing: 20, n_email_missing: 20 });
  c = await cells(page);
  assert.deepEqual(c[6], { text: 'のべ20か所', colour: 'tk-warn', why: 'メール 20人が空です（名簿は150人）' });
  assert.deepEqual(c[1], { text: '済み', colour: 'tk-good', why: '会計を入れた日と画面の日はそろっています' });
  assert.equal(c['tk-strac-at'].colour, null, 'the stamp loses its red again');

  await showWith(page, NONE);
  c = await cells(page);
  assert.deepEqual(c['tk-mf-at'], { text: '─', colour: null });
  assert.deepEqual(c[1], { text: '済み', colour: 'tk-good', why: '会計を入れた日と画面の日はそろっています' });
  assert.deepEqual(c[3], { text: '─', colour: null, why: '入金の明細がまだ入っていません' });
  assert.deepEqual(c[4], { text: '─', colour: null, why: '同じ月で比べる材料がまだ揃っていません' });
  assert.deepEqual(c[5], { text: '─', colour: null, why: 'まだ比べる材料が揃っていません' });
  assert.deepEqual(c[6], { text: '─', colour: null, why: 'お客さまの名簿がまだ入っていません' });
  assert.deepEqual(c[7], { text: '─', colour: null, why: '商品の一覧がまだ入っていません' });
  await shot(page, 'tenken-empty');

  // stamp forms: ISO with a zone, an offset, text that is no time
  const stamps = [
    ['2026-09-15T20:00:00Z', '2026-09-16 05:00'],
    ['2026-12-31 15:30:00', '2027-01-01 00:30'],
    ['2026-09-15T20:00:00+09:00', '2026-09-15 20:00'],
    ['2026-09-15T20:00:00-0130', '2026-09-16 06:30'],
    ['いつか', 'いつか'],
  ];
  for (const [at, shown] of stamps) {
    await showWith(page, { ...NONE, mf_last_ok_at: at });
    assert.equal((await cells(page))['tk-mf-at'].text, shown, at);
  }

  // a failing call leaves the screen as it was and says so on the console only
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  await showWith(page, { ...NONE, mf_last_ok_at: '2026-01-01 00:00:00' });
  await showWith(page, null, 'データベースを開けません');
  assert.equal((await cells(page))['tk-mf-at'].text, '2026-01-01 09:00');
  assert.ok(warnings.some((w) => w.includes('bansou_tenken_snapshot failed')), warnings.join('\n'));
  assert.equal(await page.$('#__quorvane_toast'), null);
  assert.deepEqual(errors, []);
});

test('outside the application the screen keeps its dashes; the refresh runs only for the shown screen', async () => {
  const outside = await suite.open({ fragment: 'tenken' });
  await answered(outside.page);
  assert.equal(await outside.page.textContent('#tk-n-1'), '─');
  assert.equal(await outside.page.textContent('#tk-why-1'), '─');

  const inside = await suite.open({ fragment: 'bunseki', backend: { bansou_tenken_snapshot: BASE } });
  await answered(inside.page);
  const count = async () => (await inside.calls()).filter((c) => c.name === 'bansou_tenken_snapshot').length;
  assert.equal(await count(), 0);
  // the screen asks as it is shown, at once: no waiting, nothing counted over time
  await inside.page.evaluate(() => { window.__goto('tenken'); window.__goto('kokyaku'); window.__goto('tenken'); });
  assert.equal(await count(), 2, 'each showing refreshes once');
  await answered(inside.page);
  assert.notEqual(await inside.page.textContent('#tk-mf-at'), '─', 'and the answer is drawn');

  // a page opened on the screen asks once
  const direct = await suite.open({ fragment: 'tenken', backend: { bansou_tenken_snapshot: BASE } });
  await answered(direct.page);
  assert.equal((await direct.calls()).filter((c) => c.name === 'bansou_tenken_snapshot').length, 1);
});

test('the column "直す場所" is 10em, and at every text size each link stays on one line inside its cell, clear of the count beside it', async () => {
  // a long count: many payments of a large amount that no customer is tied to
  const long = { ...BASE, n_pay: 1234, n_pay_matched: 1000, n_pay_unmatched: 234, sum_pay_unmatched: 1234567 };
  for (const size of [15, 17, 19, 21]) {
    const { page, errors } = await suite.open({ fragment: 'tenken', backend: { bansou_tenken_snapshot: long },
      viewport: { width: 1024, height: 640 }, storage: { quorvane_moji: JSON.stringify({ font: 'sys', size }) } });
    await page.waitForFunction(() => document.getElementById('tk-n-1').textContent !== '─');
    const g = await page.evaluate(() => {
      const col = document.querySelector('.tk-table col:nth-child(4)');
      const em = parseFloat(getComputedStyle(document.querySelector('.tk-table')).fontSize);
      const links = [...document.querySelectorAll('.tk-table .tk-go')].map((a) => {
        const cell = a.closest('td').getBoundingClientRect();
        const r = a.getBoundingClientRect();
        return { text: a.textContent, lines: a.getClientRects().length, inside: r.left >= cell.left - 0.5 && r.right <= cell.right + 0.5 };
      });
      // every count stays inside its own cell: it never runs into the link's
      const counts = [...document.querySelectorAll('.tk-table .tk-n')].filter((c) => {
        const cell = c.getBoundingClientRect();
        const text = document.createRange();
        text.selectNodeContents(c);
        return [...text.getClientRects()].some((r) => r.right > cell.right + 0.5 || r.left < cell.left - 0.5);
      }).map((c) => c.textContent);
      return { width: col.style.width, cell: document.querySelector('.tk-table thead th:nth-child(4)').getBoundingClientRect().width / em, links, counts };
    });
    assert.equal(await page.textContent('#tk-n-3'), '234件・1,234,567円');
    assert.deepEqual(g.counts, [], `${size}px: counts past their cells`);
    assert.equal(g.width, '10em');
    assert.ok(Math.abs(g.cell - 10) < 0.05, `${size}px: the column is ${g.cell}em`);
    for (const l of g.links) assert.deepEqual([l.lines, l.inside], [1, true], `${size}px: ${l.text}`);
    if (size === 21) {
      await page.$eval('#tk-n-3', (e) => e.scrollIntoView({ block: 'center' }));
      await shot(page, 'tenken-1024x640-21px-light');
    }
    assert.deepEqual(errors, []);
  }
});
