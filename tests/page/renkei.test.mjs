// The link cards of the own-data screen and the cards the settings screen hosts, with canned
// backend answers: status refreshes, key saves and checks, fetch reports, the link-status
// panel, the start-at-login switch, the office calendar, expense tagging and officer pay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot } from './support/page.mjs';
import { SIDE, sideRow } from './support/side.mjs';

const suite = pageSuite();
const PROFILE = { done: true, headcount: 2.0, target_atmark: 20000000, target_by: '2028-03', since: '', katachi: null, yakuin_hoshu_monthly: 500000, decided_at: '2026-09-01' };
const UTAGE_ON = { customer_rows_in_db: 30, customer_uniq_in_db: 28, has_key: true, masked_key: '••••••••abcd', payment_rows_in_db: 12, payment_sum_in_db: 1234567 };
const STRIPE_OFF = { has_key: false, masked_key: null, rows_in_db: 12, sum_in_db: 1234567 };
const MF_ON = { has_credentials: true, connected: true, last_sync_at: '2026-09-15 20:00:00', last_sync_error: null, redirect_uri: 'http://localhost:27851/callback', key_unreadable: false };
const MF_NONE = { ...MF_ON, has_credentials: false, connected: false, last_sync_at: null };
const BASE = { setup_get: PROFILE, utage_status: UTAGE_ON, stripe_status: STRIPE_OFF, mf_status: MF_NONE, 'plugin:autostart|is_enabled': false };

async function open(backend = {}, options = {}) {
  const p = await suite.open({ fragment: 'jisha', backend: { ...BASE, ...backend }, ...options });
  await p.page.waitForFunction(() => document.getElementById('utg-status').textContent !== '' || !window.__ipc());
  // counts the requests to repaint the monthly view, which still repaints
  await p.page.evaluate(() => {
    const repaint = window.__kongetsuHakobu;
    window.__kongetsuCalls = 0;
    window.__kongetsuHakobu = () => { window.__kongetsuCalls += 1; return repaint(); };
  });
  return p;
}
// Answers one command differently from now on (the stub keeps its first answers otherwise).
const answer = (page, name, value) => page.evaluate(([name, value]) => {
  const core = window.__QUORVANE__.core;
  const prev = core.invoke.bind(core);
  core.invoke = (n, a) => {
    if (n !== name) return prev(n, a);
    window.__QUORVANE_CALLS__.push({ name: n, args: a === undefined ? null : JSON.parse(JSON.stringify(a)) });
    return value && typeof value === 'object' && '$reject' in value ? Promise.reject(value.$reject) : Promise.resolve(value);
  };
}, [name, value]);
const called = async (calls, name) => (await calls()).filter((c) => c.name === name);
const plain = (page, id) => page.evaluate((id) => {
  const copy = document.getElementById(id).cloneNode(true);
  copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
  return copy.textContent;
}, id);
const look = (page, id) => page.evaluate((id) => {
  const el = document.getElementById(id);
  return { text: el.textContent, kind: el.className.replace('rk-msg', '').trim(), colour: getComputedStyle(el).color };
}, id);
const waitText = (page, id, start) => page.waitForFunction(([id, start]) => document.getElementById(id).textContent.startsWith(start), [id, start]);

const RED = 'rgb(224, 112, 112)';
const GREEN = 'rgb(76, 195, 138)';

test('UTAGE card: status, the connected look, the key check and a fetch with dropped lists', async () => {
  const { page, errors, calls } = await open({
    utage_verify: { funnels_count: 3, events_count: 5, paid_events_count: 2, members_count: 1, accounts_count: 2 },
    utage_fetch: { source: 'utage', period_from: '2026-01-01', period_to: '2026-09-15', customers_found: 40, customers_inserted: 0, customers_skipped_existing: 38,
      customers_skipped_error: 0, payments_found: 0, payments_inserted: 0, payments_skipped_existing: 0, payments_skipped_error: 0, payments_total_amount: 0,
      funnel_daily_rows: 0, event_paid_rows: 0, customer_month_inserted: 0, api_calls: 42, dropped_rate_limit: 2, dropped_server_error: 0, dropped_network: 0,
      dropped_other: 0, sample_customers: [{ email: 'a@example.jp', inflow: 'utage', name: '<b>山田</b>' }, { email: null, inflow: 'utage', name: '佐藤' }],
      sample_payments: [], errors: ['funnel subscribers 12: RATE_LIMIT: ...'], coverage_note: 'UTAGE の API キーから取れるのは顧客名簿です。' },
  });
  await sideRow(page, SIDE.jisha, 'utage');
  assert.equal(await plain(page, 'utg-status'), 'これまで取り込んだ UTAGE 明細：12 件 ／ 合計 1,234,567 円\nUTAGE から入っている名簿：30 行（延べ） ／ 重複を除くと 28 人（個体）');
  // the line feed shows as a space
  assert.equal(await page.evaluate(() => document.getElementById('utg-status').innerText.includes('円 UTAGE')), true);
  assert.deepEqual(await page.evaluate(() => {
    const key = document.getElementById('utg-key');
    return [document.getElementById('set-card-utage').classList.contains('connected'), key.value, key.readOnly, document.getElementById('utg-masked').textContent];
  }), [true, '**************', true, '••••••••abcd']);
  // default dates: 1 January of this year and today
  const dates = await page.evaluate(() => [document.getElementById('utg-from').value, document.getElementById('utg-to').value]);
  const now = new Date();
  assert.equal(dates[0], `${now.getFullYear()}-01-01`);
  assert.match(dates[1], /^\d{4}-\d{2}-\d{2}$/);

  await page.click('#utg-verify');
  await waitText(page, 'utg-msg', 'つながりました');
  assert.deepEqual((await look(page, 'utg-msg')).text, 'つながりました。ファネル 3 個・イベント 5 個（うち有料 2 個）・会員サイト 1 個・配信アカウント 2 個 が見えています。');

  // a fetch that writes no row keeps the page (one that does loads it again: fields.test.mjs)
  await page.click('#utg-fetch');
  await waitText(page, 'utg-msg', '取り込み完了');
  const m = await look(page, 'utg-msg');
  assert.deepEqual([m.text, m.kind, m.colour], ['取り込み完了：顧客 0 人 新規（38 人は既存）／売上 0 件 新規（0 件は既存）／合計 0 円 ／ こぼれ 2 件（もう一度「取ってくる」を押すと入り直ります）', 'err', RED]);
  const report = (await page.textContent('#utg-report')).split('\n');
  assert.deepEqual(report.slice(0, 4), ['期間：2026-01-01 〜 2026-09-15', 'API を叩いた回数（読み取りのみ）：42 回', '', '── 顧客 ──']);
  assert.deepEqual(report.slice(-11), ['', '── こぼれ（もう一度「取ってくる」を押すと入り直ります）──', '全部で 2 件', '  うち UTAGE の分間上限（60回/分）に当たって諦めた：2 件',
    '', '顧客の見本（先頭3人）：', '・<b>山田</b> (a@example.jp)', '・佐藤 ', '', '入れられなかった／取れなかった理由（先頭5件）：', '・funnel subscribers 12: RATE_LIMIT: ...']);
  assert.equal(await page.locator('#utg-report b').count(), 0, 'names are text');
  assert.deepEqual((await called(calls, 'utage_fetch')).map((c) => c.args), [{ fromYmd: dates[0], toYmd: dates[1] }]);
  assert.equal(await page.evaluate(() => window.__kongetsuCalls), 1);
  assert.equal(await page.isEnabled('#utg-fetch'), true);
  assert.equal((await called(calls, 'utage_status')).length, 2, 'the status is read again after the fetch');

  // a clean fetch is green; a fetch that fails names the error
  await answer(page, 'utage_fetch', { source: 'utage', period_from: 'a', period_to: 'b', customers_inserted: 0, customers_skipped_existing: 1, customers_skipped_error: 0, payments_skipped_error: 0, dropped_rate_limit: 0, dropped_server_error: 0, dropped_network: 0, dropped_other: 0, sample_customers: [], errors: [], coverage_note: '' });
  await page.click('#utg-fetch');
  await page.waitForFunction(() => document.getElementById('utg-msg').classList.contains('ok'));
  assert.equal((await look(page, 'utg-msg')).colour, GREEN);
  await answer(page, 'utage_fetch', { $reject: 'UTAGE の API キーがまだ入っていません。' });
  await page.click('#utg-fetch');
  await waitText(page, 'utg-msg', '取り込みに失敗：');
  assert.equal(await page.textContent('#utg-msg'), '取り込みに失敗：UTAGE の API キーがまだ入っていません。');
  assert.deepEqual(errors, []);
});

test('UTAGE card: a real run of the sales-list import that writes nothing new reads the card\'s figures again; a dry run leaves them', async () => {
  const { page, errors, calls } = await open();
  await sideRow(page, SIDE.jisha, 'utage');
  const before = 'これまで取り込んだ UTAGE 明細：12 件 ／ 合計 1,234,567 円';
  assert.equal((await plain(page, 'utg-status')).split('\n')[0], before);
  const rep = (o) => ({ table: 'import_payment', encoding: 'utf-8', source: 'utage', total_rows: 3, inserted: 3, skipped_existing: 0,
    skipped_error: 0, errors: [], preview: [], ...o });
  await page.setInputFiles('#utu-file', { name: '売上一覧.csv', mimeType: 'text/csv', buffer: Buffer.from('購入日時,金額\n', 'utf8') });
  await answer(page, 'utage_status', { ...UTAGE_ON, payment_rows_in_db: 15, payment_sum_in_db: 1264567 });
  const reads = (await called(calls, 'utage_status')).length;

  await answer(page, 'csv_import_utage_uriage_bytes', rep({ dry_run: true }));
  await page.click('#utu-dry');
  await page.waitForFunction(() => document.getElementById('utu-msg').classList.contains('ok'));
  assert.equal((await called(calls, 'utage_status')).length, reads, 'a dry run reads nothing again');
  assert.equal((await plain(page, 'utg-status')).split('\n')[0], before);

  // a real run whose rows were all in already: no new page load, the card reads its figures again
  // (a run that writes rows starts a new page load, which reads them anyway)
  await answer(page, 'csv_import_utage_uriage_bytes', rep({ dry_run: false, inserted: 0, skipped_existing: 3 }));
  await page.click('#utu-run');
  await waitText(page, 'utg-status', 'これまで取り込んだ UTAGE 明細：15 件');
  assert.equal(await plain(page, 'utg-status'), 'これまで取り込んだ UTAGE 明細：15 件 ／ 合計 1,264,567 円\nUTAGE から入っている名簿：30 行（延べ） ／ 重複を除くと 28 人（個体）');
  assert.equal((await called(calls, 'utage_status')).length, reads + 1);
  assert.equal(await page.evaluate(() => window.__kongetsuCalls), 1, 'the this-month view is asked too');
  assert.deepEqual(errors, []);
});

test('key cards: saving trims or refuses, dates are required, the delete asks twice', async () => {
  const { page, errors, calls } = await open({
    utage_status: { ...UTAGE_ON, has_key: false, masked_key: null, customer_uniq_in_db: 0 }, utage_save_key: null, stripe_delete_key: null,
  });
  assert.equal(await plain(page, 'utg-status'), 'これまで取り込んだ UTAGE 明細：12 件 ／ 合計 1,234,567 円\nUTAGE から入っている名簿：30 行（延べ）');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('set-card-utage').classList.contains('connected'), document.getElementById('utg-key').readOnly, document.getElementById('utg-masked').textContent]),
    [false, false, '（まだ入っていません）']);

  const cases = [
    // [side row, card, key typed, message]
    ['utage', 'utg', '   ', 'API キーを貼ってから押してください'],
    ['stripe', 'stp', '', '秘密鍵を貼ってから押してください'],
  ];
  for (const [row, prefix, typed, text] of cases) {
    await sideRow(page, SIDE.jisha, row);
    await page.fill(`#${prefix}-key`, typed);
    await page.click(`#${prefix}-save`);
    assert.deepEqual([(await look(page, `${prefix}-msg`)).text, (await look(page, `${prefix}-msg`)).kind], [text, 'err']);
  }
  await sideRow(page, SIDE.jisha, 'utage');
  await page.fill('#utg-key', '  abcdef0123456789abcdef0123456789  ');
  await page.click('#utg-save');
  await waitText(page, 'utg-msg', '鍵を保存しました');
  assert.deepEqual((await called(calls, 'utage_save_key')).map((c) => c.args), [{ apiKey: 'abcdef0123456789abcdef0123456789' }]);
  assert.equal(await page.inputValue('#utg-key'), '');

  await sideRow(page, SIDE.jisha, 'stripe');
  await page.fill('#stp-from', '');
  await page.click('#stp-fetch');
  assert.equal(await page.textContent('#stp-msg'), '「いつから」「いつまで」を両方入れてください');
  assert.equal((await called(calls, 'stripe_fetch')).length, 0);

  // the first press arms, the second deletes
  await page.click('#stp-delete');
  assert.equal(await page.textContent('#stp-delete'), 'もう一度押すと鍵を消します');
  assert.equal((await called(calls, 'stripe_delete_key')).length, 0);
  await page.click('#stp-delete');
  await waitText(page, 'stp-msg', '鍵を消しました');
  assert.equal(await page.textContent('#stp-delete'), '鍵を消す');
  assert.equal((await called(calls, 'stripe_delete_key')).length, 1);
  assert.deepEqual(errors, []);
});

test('Stripe card: status, the check\'s wording and a fetch with a failed row', async () => {
  const { page, errors } = await open({
    stripe_status: { has_key: true, masked_key: '••••••••wxyz', rows_in_db: 12, sum_in_db: 1234567 },
    stripe_fetch: { source: 'stripe', period_from: '2026-01-01', period_to: '2026-09-15', found: 9, inserted: 5, skipped_existing: 2, skipped_error: 1, refunds_netted: 1,
      // amounts in each currency's smallest units; a currency's yen is null while one of its rows has none
      currencies: [['jpy', 120000, 1, 120000], ['usd', 5000, 100, null], ['kwd', 12345, 1000, 4900]],
      sample: [{ amount: 98000, amount_jpy: 98000, currency: 'jpy', date: '2026-09-01', email: null, txn_id: 'ch_1' },
        { amount: 4900, amount_jpy: 7350, currency: 'usd', date: '2026-09-02', email: 'b@example.jp', txn_id: 'ch_2' },
        { amount: 100, amount_jpy: null, currency: 'usd', date: '2026-09-03', email: null, txn_id: 'ch_3' }], errors: ['ch_9：disk full'] },
  });
  await sideRow(page, SIDE.jisha, 'stripe');
  assert.equal(await page.textContent('#stp-status'), 'これまで取り込んだ Stripe 明細：12 件 ／ 合計 1,234,567 円');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('set-card-stripe').classList.contains('connected'), document.getElementById('stp-key').value, document.getElementById('stp-key').classList.contains('key-masked')]),
    [true, '**************', true]);

  const verify = [
    [{ id: 'acct_1', display_name: 'ABC', email: 'x@example.jp', default_currency: 'jpy', livemode: true }, 'つながりました。事業者：ABC（通貨：JPY・本番）'],
    [{ id: 'acct_1', display_name: null, email: 'x@example.jp', default_currency: 'usd', livemode: false }, 'つながりました。事業者：x@example.jp（通貨：USD・テスト）'],
    [{ id: '', display_name: null, email: null, default_currency: 'jpy', livemode: false }, 'つながりました。決済を読めています（通貨：JPY・テスト）'],
    [{ id: '', display_name: null, email: null, default_currency: null, livemode: true }, 'つながりました。決済を読めています'],
    [{ $reject: '秘密鍵が Stripe に受け付けられませんでした（401）。' }, 'つながりませんでした：秘密鍵が Stripe に受け付けられませんでした（401）。'],
  ];
  for (const [a, text] of verify) {
    await answer(page, 'stripe_verify', a);
    await page.click('#stp-verify');
    await page.waitForFunction(() => !document.getElementById('stp-msg').classList.contains('busy') && document.getElementById('stp-verify').disabled === false);
    assert.equal(await page.textContent('#stp-msg'), text);
  }

  // the saved key as shown is sent as it stands; the backend judges it
  await page.click('#stp-save');
  await page.waitForFunction(() => document.getElementById('stp-msg').textContent.startsWith('鍵を保存しました') || document.getElementById('stp-msg').textContent.startsWith('保存に失敗'));

  // five new rows change the data state: the page loads again and comes back to this card, its
  // message and report as they were written
  await Promise.all([page.waitForEvent('load'), page.click('#stp-fetch')]);
  await page.waitForFunction(() => document.querySelector('.screen.active')?.dataset.screen === 'jisha' &&
    getComputedStyle(document.getElementById('set-card-stripe')).display !== 'none');
  await waitText(page, 'stp-msg', '取り込み完了');
  const m = await look(page, 'stp-msg');
  assert.deepEqual([m.text, m.colour], ['取り込み完了：新しく 5 件（既に 2 件・返金 1 件・失敗 1 件）', RED]);
  assert.deepEqual((await page.textContent('#stp-report')).split('\n'), [
    '期間：2026-01-01 〜 2026-09-15', 'Stripe から見つかった件数：9 件', '新しく入った件数：5 件', '既に入っていて飛ばした件数：2 件',
    '返金で減った件数（入っていた額を直した）：0 件', '返金で 0 円になった件数：1 件',
    '入れられなかった件数：1 件', '通貨別の合計：JPY 120,000、USD 50.00、KWD 12.345（4,900 円）', '', '見本（先頭3件）：', '・2026-09-01 98,000 円 (メール無し)',
    '・2026-09-02 49.00 USD（7,350 円） b@example.jp', '・2026-09-03 1.00 USD (メール無し)', '', '入れられなかった理由（先頭5件）：', '・ch_9：disk full',
  ]);
  // the new page asked for the card's status again, and the card is the only one shown
  assert.deepEqual(await page.$$eval('.screen[data-screen="jisha"] > section', (els) =>
    els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id)), ['set-card-stripe']);
  assert.equal(await page.textContent('#stp-status'), 'これまで取り込んだ Stripe 明細：12 件 ／ 合計 1,234,567 円');
  assert.deepEqual(errors, []);
});

test('Stripe card: a refused customer link is a failure and warns; charges lowered by a refund are told apart from those left as they were', async () => {
  const report = { source: 'stripe', period_from: '2026-09-01', period_to: '2026-09-15', found: 4, inserted: 0, skipped_existing: 1, skipped_error: 0,
    refunds_netted: 1, refunds_lowered: 2, links_failed: 1, currencies: [], sample: [],
    errors: ['cus_A（a@example.com）：顧客につなげませんでした：台帳は書けません'] };
  const { page, errors } = await open({ stripe_status: { has_key: true, masked_key: '••••••••wxyz', rows_in_db: 12, sum_in_db: 47800 }, stripe_fetch: report });
  await sideRow(page, SIDE.jisha, 'stripe');
  await page.click('#stp-fetch');
  await waitText(page, 'stp-msg', '取り込み完了');
  const m = await look(page, 'stp-msg');
  assert.deepEqual([m.text, m.colour], ['取り込み完了：新しく 0 件（既に 1 件・返金で減った 2 件・返金 1 件・失敗 1 件）', RED]);
  assert.deepEqual((await page.textContent('#stp-report')).split('\n'), [
    '期間：2026-09-01 〜 2026-09-15', 'Stripe から見つかった件数：4 件', '新しく入った件数：0 件', '既に入っていて飛ばした件数：1 件',
    '返金で減った件数（入っていた額を直した）：2 件', '返金で 0 円になった件数：1 件', '入れられなかった件数：0 件', '顧客につなげなかった件数：1 件',
    '通貨別の合計：（無し）', '', '入れられなかった／つなげなかった理由（先頭5件）：', '・cus_A（a@example.com）：顧客につなげませんでした：台帳は書けません',
  ]);
  // nothing failed and nothing listed: the summary is good news
  await answer(page, 'stripe_fetch', { ...report, links_failed: 0, refunds_lowered: 0, errors: [] });
  await page.click('#stp-fetch');
  await page.waitForFunction(() => document.getElementById('stp-msg').textContent.endsWith('失敗 0 件）'));
  assert.equal((await look(page, 'stp-msg')).colour, GREEN);
  assert.deepEqual(errors, []);
});

test('Stripe card: charges still waiting for a rate are named beside the yen total', async () => {
  const { page, errors } = await open({ stripe_status: { has_key: true, masked_key: '••••••••wxyz', pending_fx_in_db: 2, rows_in_db: 12, sum_in_db: 47800 } });
  await sideRow(page, SIDE.jisha, 'stripe');
  assert.equal(await page.textContent('#stp-status'), 'これまで取り込んだ Stripe 明細：12 件 ／ 合計 47,800 円（うち 2 件は円に直すレートがまだ無く、合計に入っていません）');
  assert.deepEqual(errors, []);
});

test('accounting card: the mask is never saved, keys are trimmed, the fetch report and the status panel', async () => {
  const { page, errors, calls } = await open({
    mf_status: MF_ON, mf_save_credentials: null, mf_fetch_now: { rows_written: 3, last_error: null, last_http: 200 },
  });
  await sideRow(page, SIDE.jisha, 'mf');
  await page.waitForFunction(() => document.getElementById('mf-cid').value === '**************');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('mf-secret').value, document.getElementById('mf-cid').readOnly, document.getElementById('set-card-mf').classList.contains('connected')]),
    ['**************', true, true]);
  // the two masked keys read alike: both are drawn as a password field's dots
  const kinds = () => page.evaluate(() => ['mf-cid', 'mf-secret'].map((id) => document.getElementById(id).type));
  assert.deepEqual(await kinds(), ['password', 'password']);
  await page.click('#mf-save');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('mf-cid').value, document.getElementById('mf-secret').value, document.getElementById('mf-cid').readOnly, document.getElementById('mf-msg').textContent]),
    ['', '', false, '鍵①と鍵②を両方入れてください']);
  // unmasked, the first key is typed in the open again
  assert.deepEqual(await kinds(), ['text', 'password']);
  assert.equal((await called(calls, 'mf_save_credentials')).length, 0);
  await page.fill('#mf-cid', '  id-1 ');
  await page.fill('#mf-secret', ' sec-2  ');
  await page.click('#mf-save');
  await waitText(page, 'mf-msg', '鍵を保存しました');
  assert.deepEqual((await called(calls, 'mf_save_credentials')).map((c) => c.args), [{ clientId: 'id-1', clientSecret: 'sec-2' }]);

  await page.click('#mf-fetch');
  await waitText(page, 'mf-msg', '取得完了');
  assert.deepEqual(await look(page, 'mf-msg'), { text: '取得完了：書き込み 3 件', kind: 'ok', colour: 'rgb(143, 211, 154)' });
  await answer(page, 'mf_fetch_now', { rows_written: 0, last_error: 'HTTP 500', last_http: 500 });
  await page.click('#mf-fetch');
  await waitText(page, 'mf-msg', '取得完了：書き込み 0 件 ／');
  assert.deepEqual(await look(page, 'mf-msg'), { text: '取得完了：書き込み 0 件 ／ 警告: HTTP 500', kind: 'err', colour: RED });

  // the status panel on the settings screen
  await sideRow(page, SIDE.settings, 'appli');
  assert.equal(await page.isVisible('#mf-jotai'), true);
  const panel = () => page.evaluate(() => ({
    shown: !document.getElementById('mf-jotai').hidden,
    rows: ['mfs-key', 'mfs-conn', 'mfs-at', 'mfs-err', 'mfs-uri'].map((id) => [document.getElementById(id).textContent, document.getElementById(id).className]),
  }));
  assert.deepEqual(await panel(), { shown: true, rows: [['済み', ''], ['済み', ''], ['2026-09-15 20:00:00', ''], ['なし', 'mfs-dim'], ['http://localhost:27851/callback', '']] });

  await answer(page, 'mf_status', { ...MF_ON, connected: false, last_sync_error: 'トークンの更新に失敗', key_unreadable: true });
  await page.evaluate(() => document.getElementById('mf-reload').click()); // the card sits on the own-data screen
  await page.waitForFunction(() => document.getElementById('mfs-key').textContent === 'この機械では鍵が読めません');
  const bad = await panel();
  assert.deepEqual(bad.rows.slice(0, 1), [['この機械では鍵が読めません', 'mfs-warn']]);
  assert.match(bad.rows[1][0], /^読めません鍵はこのパソコンに結びつけて保管しています。/);
  assert.deepEqual(bad.rows[3], ['トークンの更新に失敗', 'mfs-bad']);
  assert.equal(await page.inputValue('#mf-cid'), '', 'an unreadable key is not shown as stored');

  await answer(page, 'mf_status', MF_NONE);
  await page.evaluate(() => document.getElementById('mf-reload').click()); // the card sits on the own-data screen
  await page.waitForFunction(() => document.getElementById('mf-jotai').hidden);
  assert.deepEqual(errors, []);
});

test('accounting card: a refused refresh cuts the link at once, in the card, its frame and the status panel', async () => {
  const RELINK = 'マネーフォワードとの連携が切れています（マネーフォワードが連携の更新を受け付けませんでした。連携を取り消したか、'
    + '期限が切れたか、鍵が変わったためです）。「マネーフォワードとの連携」で「マネーフォワードと連携」を押して、'
    + 'もう一度繋いでください。取り込んだ数字は消えません。（マネーフォワードの答え：HTTP 400 invalid_grant）';
  const { page, errors, calls } = await open({ mf_status: MF_ON, mf_fetch_now: { $reject: RELINK } });
  await sideRow(page, SIDE.jisha, 'mf');
  const frame = () => page.evaluate(() => document.getElementById('set-card-mf').classList.contains('connected'));
  await page.waitForFunction(() => document.getElementById('set-card-mf').classList.contains('connected'));
  // the fetch is refused; by then the backend keeps the link as cut
  await answer(page, 'mf_status', { ...MF_ON, connected: false, last_sync_error: RELINK });
  const before = (await called(calls, 'mf_status')).length;
  await page.click('#mf-fetch');
  await waitText(page, 'mf-msg', '取得に失敗：');
  assert.deepEqual(await look(page, 'mf-msg'), { text: '取得に失敗：' + RELINK, kind: 'err', colour: RED });
  // the card reads the status again at once: no green frame on a cut link; the keys stay stored
  await page.waitForFunction(() => !document.getElementById('set-card-mf').classList.contains('connected'));
  assert.equal((await called(calls, 'mf_status')).length, before + 1);
  assert.equal(await frame(), false);
  assert.equal(await page.inputValue('#mf-cid'), '**************', 'the keys are still stored');
  assert.equal(await page.isEnabled('#mf-fetch'), true);
  await shot(page, 'renkei-mf-link-cut');
  await sideRow(page, SIDE.settings, 'appli');
  assert.equal(await page.textContent('#mfs-conn'), '未');
  assert.equal(await page.textContent('#mfs-err'), RELINK);
  // keys saved but never linked: no connected frame either
  await answer(page, 'mf_status', { ...MF_ON, connected: false });
  await page.evaluate(() => document.getElementById('mf-reload').click());
  await page.waitForFunction(() => document.getElementById('mfs-err').textContent === 'なし');
  assert.equal(await frame(), false);
  assert.deepEqual(errors, []);
});

test('start at login: the switch follows the framework, and a failed switch goes back', async () => {
  const { page, errors, calls } = await open({ 'plugin:autostart|is_enabled': true, 'plugin:autostart|disable': null });
  await page.waitForFunction(() => document.getElementById('jido-kido').checked);
  await sideRow(page, SIDE.settings, 'sosa');
  await page.click('#jido-kido');
  await waitText(page, 'mf-msg', '自動起動を止めました');
  assert.equal((await called(calls, 'plugin:autostart|disable')).length, 1);
  await answer(page, 'plugin:autostart|enable', { $reject: '許可がありません' });
  await page.click('#jido-kido');
  await waitText(page, 'mf-msg', '自動起動の切り替えに失敗：');
  assert.equal(await page.textContent('#mf-msg'), '自動起動の切り替えに失敗：許可がありません');
  // the refresh puts the switch back to what the framework says (still on in the stub)
  await page.waitForFunction(() => document.getElementById('jido-kido').checked === true);
  assert.deepEqual(errors, []);
});

test('outside the window the link cards ask to be opened in the application', async () => {
  const { page, errors } = await suite.open({ fragment: 'jisha' });
  const rows = { utg: 'utage', stp: 'stripe', mf: 'mf' };
  for (const id of ['utg-save', 'utg-verify', 'utg-fetch', 'stp-save', 'stp-verify', 'stp-fetch', 'mf-save', 'mf-connect', 'mf-fetch']) {
    if (!(await page.isVisible('#' + id))) await sideRow(page, SIDE.jisha, rows[id.split('-')[0]]);
    await page.click('#' + id);
    const msg = id.split('-')[0] + '-msg';
    assert.equal(await page.textContent('#' + msg), 'AI-Orin＆経営アプリの中で開いてください', id);
  }
  await sideRow(page, SIDE.jisha, 'utage');
  await page.click('#utg-delete');
  assert.equal(await page.textContent('#utg-delete'), '鍵を消す', 'the delete does nothing');
  assert.equal(await page.textContent('#mfs-key'), '（ブラウザ表示中：状態取得はAI-Orin＆経営アプリ内でのみ動きます）');
  assert.deepEqual(errors, []);
});

test('office card: the fiscal calendar from the start month and today, the sample record', async () => {
  const cases = [
    // [today, start month, n, r, current step, note]
    ['2026-09-15T10:00:00+09:00', 4, '6', '6', '6', 'いまは 残り6ヶ月「数字・妄想」 の時期です。'],
    ['2026-03-15T10:00:00+09:00', 4, '12', '0', null, '最終月です。行動開始の後半に入っています。'],
    ['2026-05-15T10:00:00+09:00', 4, '2', '10', null, '期首から間がありません。残り6ヶ月「数字・妄想」に入ってから切り替わります（あと 4 ヶ月）。'],
    ['2026-01-15T10:00:00+09:00', 1, '1', '11', null, '期首から間がありません。残り6ヶ月「数字・妄想」に入ってから切り替わります（あと 5 ヶ月）。'],
  ];
  for (const [clock, start, n, r, step, note] of cases) {
    const record = JSON.stringify({ katachi: 'hojin', name: 'テスト', code: '', startMonth: start, since: '2026-01-20' });
    const { page, errors } = await suite.open({ fragment: 'settings', backend: BASE, clock, storage: { quorvane_jigyosha: record } });
    await page.waitForFunction(() => document.getElementById('jg-n').textContent !== '—');
    const got = await page.evaluate(() => ({
      n: document.getElementById('jg-n').textContent, r: document.getElementById('jg-r').textContent,
      end: document.getElementById('jg-end').textContent, u: document.getElementById('jg-u').textContent,
      current: [...document.querySelectorAll('#jg-steps li.current')].map((li) => li.dataset.k)[0] || null,
      passed: [...document.querySelectorAll('#jg-steps li.passed')].map((li) => li.dataset.k),
      note: document.getElementById('jg-cal-note').textContent,
    }));
    assert.deepEqual([got.n, got.r, got.current, got.note], [n, r, step, note], clock);
    assert.equal(got.end, String(start === 1 ? 12 : start - 1));
    assert.deepEqual(got.passed, ['6', '5', '4', '3', '2', '1'].filter((k) => Number(k) > Number(r)));
    assert.deepEqual(errors, []);
  }

  const { page, errors } = await suite.open({ fragment: 'settings', backend: { ...BASE, mf_office_info: { $reject: 'その他: 鍵が未設定です' } }, clock: '2026-09-15T10:00:00+09:00' });
  await sideRow(page, SIDE.settings, 'appli');
  await page.click('[data-jg-fill="sample"]');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_jigyosha'))),
    { katachi: 'hojin', name: 'ABC商会', code: '1234-5678', startMonth: 4, since: '2024-04-01' });
  assert.deepEqual([await page.textContent('#jg-n'), await page.textContent('#jg-u'), await page.getAttribute('#jg-grid', 'data-frame')], ['6', '30', 'sample']);
  // typing stores again; a failed fetch changes only the note
  await page.fill('#jg-name', 'ABC商会 本店');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_jigyosha'))).name, 'ABC商会 本店');
  await page.click('[data-jg-fill="mf"]');
  await waitText(page, 'jg-fill-note', '取れませんでした：');
  assert.equal(await page.textContent('#jg-fill-note'), '取れませんでした：その他: 鍵が未設定です　── 先に「自社データにする → マネーフォワードとの連携」で鍵を保存して連携してください。');
  assert.equal(await page.inputValue('#jg-name'), 'ABC商会 本店');
  await answer(page, 'mf_office_info', { name: '株式会社テスト', code: '9', katachi: 'kojin', start_month: 7, since: '2025-07-01' });
  await page.click('[data-jg-fill="mf"]');
  await waitText(page, 'jg-fill-note', '入れました：');
  assert.equal(await page.textContent('#jg-fill-note'), '入れました：株式会社テスト（会計年度の始まり 7 月）');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_jigyosha'))), { katachi: 'kojin', name: '株式会社テスト', code: '9', startMonth: 7, since: '2025-07-01' });
  assert.deepEqual(errors, []);
});

test('expense tagging: the sample list when the accounts fail, the counts, and the rows saved', async () => {
  const { page, errors, calls } = await suite.open({ fragment: 'settings', backend: { ...BASE, mf_accounts: { $reject: 'その他: 鍵が未設定です' }, mapping_get: [], mapping_set: 29, metrics_money: { gross_profit: 12345678 } } });
  await sideRow(page, SIDE.goals, 'p6');
  await page.waitForFunction(() => document.querySelectorAll('#kh-body tr').length > 0 && document.getElementById('kh-gross').textContent !== '─');
  assert.deepEqual(await page.evaluate(() => ({
    msg: document.getElementById('kh-msg').textContent, accounts: document.querySelectorAll('#kh-body tr.kh-acc').length,
    future: document.getElementById('kh-n-future').textContent, variable: document.getElementById('kh-n-variable').textContent,
    gross: document.getElementById('kh-gross').textContent, g20: document.getElementById('kh-gross20').textContent,
  })), { msg: '科目一覧の取得に失敗（見本を表示中）：その他: 鍵が未設定です', accounts: 25, future: '8 件', variable: '15 件', gross: '12,345,678 円', g20: '2,469,136 円' });

  // an account moved to variable takes its inheriting sub-accounts along
  await page.evaluate(() => document.querySelector('#kh-body input[data-key="旅費交通費"][value="variable"]').click());
  assert.equal(await page.textContent('#kh-n-variable'), '20 件');
  // the toggle shows the sub-accounts; the inherit note marks those without a key of their own
  await page.click('#kh-body tr.kh-acc:has(td:text-is("図書研究費")) .kh-toggle');
  const subs = await page.evaluate(() => [...document.querySelectorAll('#kh-body tr.kh-sub:not([hidden])')].map((tr) => tr.children[1].textContent));
  assert.deepEqual(subs, ['└ 書籍購入（親を継承）', '└ セミナー参加（親を継承）', '└ 月額課金', '└ ソフト購入']);

  await page.click('#kh-defaults');
  assert.equal(await page.textContent('#kh-msg'), 'はじめの設定に戻しました（まだ保存されていません）');
  assert.equal(await page.textContent('#kh-n-variable'), '15 件');
  await page.click('#kh-save');
  await waitText(page, 'kh-msg', '保存しました');
  assert.equal(await page.textContent('#kh-msg'), '保存しました（29 行）');
  const items = (await called(calls, 'mapping_set'))[0].args.items;
  assert.equal(items.length, 29);
  assert.deepEqual(items.slice(25), [
    { account_id: null, account_name: '通信費', sub_account_id: null, sub_account_name: '月額課金', kind: 'future' },
    { account_id: null, account_name: '図書研究費', sub_account_id: null, sub_account_name: '月額課金', kind: 'future' },
    { account_id: null, account_name: '図書研究費', sub_account_id: null, sub_account_name: 'ソフト購入', kind: 'future' },
    { account_id: null, account_name: '支払手数料', sub_account_id: null, sub_account_name: '決済代行', kind: 'variable' },
  ]);
  assert.deepEqual(items[0], { account_id: null, account_name: '給料賃金', sub_account_id: null, sub_account_name: null, kind: 'human' });
  assert.deepEqual(errors, []);
});

test('expense tagging: the real accounts and a stored mapping, a sub-account kept equal to its account', async () => {
  const accounts = [{ id: 'a1', name: '通信費', category: null, sub_accounts: [{ id: 's1', name: '携帯' }, { id: 's2', name: '回線' }] }, { id: 'a2', name: '<i>雑費</i>', category: null, sub_accounts: [] }];
  const mapping = [
    { account_id: 'a1', account_name: '通信費', sub_account_id: null, sub_account_name: null, kind: 'future' },
    { account_id: 'a1', account_name: '通信費', sub_account_id: 's1', sub_account_name: '携帯', kind: 'future' },
  ];
  const { page, errors, calls } = await suite.open({ fragment: 'settings', backend: { ...BASE, mf_accounts: accounts, mapping_get: mapping, mapping_set: 3 } });
  await sideRow(page, SIDE.goals, 'p6');
  await waitText(page, 'kh-msg', '科目一覧を取り直しました');
  assert.equal(await page.textContent('#kh-msg'), '科目一覧を取り直しました（2 件）');
  await page.waitForFunction(() => document.getElementById('kh-n-future').textContent === '3 件');
  assert.equal(await page.locator('#kh-body i').count(), 0, 'account names are text');
  await page.click('#kh-save');
  await waitText(page, 'kh-msg', '保存しました');
  assert.deepEqual((await called(calls, 'mapping_set'))[0].args.items, [
    { account_id: 'a1', account_name: '通信費', sub_account_id: null, sub_account_name: null, kind: 'future' },
    { account_id: 'a2', account_name: '<i>雑費</i>', sub_account_id: null, sub_account_name: null, kind: 'fixed' },
    { account_id: 'a1', account_name: '通信費', sub_account_id: 's1', sub_account_name: '携帯', kind: 'future' },
  ]);
  assert.deepEqual(errors, []);
});

test('officer pay: shown from the profile, saved with the profile\'s other fields', async () => {
  const { page, errors, calls } = await suite.open({ fragment: 'settings', backend: { ...BASE, setup_set: PROFILE } });
  await sideRow(page, SIDE.goals, 'p6');
  await page.waitForFunction(() => document.getElementById('yk-monthly').value === '500,000');
  await page.fill('#yk-monthly', '600,000円');
  await page.click('#yk-save');
  await waitText(page, 'yk-msg', '保存しました');
  const seq = (await calls()).filter((c) => c.name === 'setup_get' || c.name === 'setup_set').map((c) => c.name);
  assert.deepEqual(seq.slice(-2), ['setup_get', 'setup_set']);
  assert.deepEqual((await called(calls, 'setup_set'))[0].args,
    { headcount: 2, targetAtmark: 20000000, targetBy: '2028-03', since: null, katachi: null, yakuinHoshuMonthly: 600000 });
  assert.equal(await page.inputValue('#yk-monthly'), '600,000');

  // an empty entry saves 0 and stays as typed; a refusal names the backend's text
  await page.fill('#yk-monthly', '');
  await page.click('#yk-save');
  await page.waitForFunction(() => document.getElementById('yk-msg').textContent === '保存しました' && window.__QUORVANE_CALLS__.filter((c) => c.name === 'setup_set').length === 2);
  assert.equal((await called(calls, 'setup_set'))[1].args.yakuinHoshuMonthly, 0);
  assert.equal(await page.inputValue('#yk-monthly'), '');
  await answer(page, 'setup_set', { $reject: '役員相当額に負の数は入れられません' });
  await page.click('#yk-save');
  await waitText(page, 'yk-msg', '保存できませんでした：');
  assert.equal(await page.textContent('#yk-msg'), '保存できませんでした：役員相当額に負の数は入れられません');
  assert.deepEqual(errors, []);
});

test('screenshots of the cards, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page, errors } = await suite.open({
      fragment: 'jisha', colorScheme: scheme, storage: { quorvane_haishoku: scheme }, viewport: { width: 1280, height: 1900 },
      backend: { ...BASE, mf_status: MF_ON, stripe_status: { ...STRIPE_OFF, masked_key: '••••••••wxyz' }, mf_accounts: { $reject: 'その他: 鍵が未設定です' }, metrics_money: { gross_profit: 12345678 }, 'plugin:autostart|is_enabled': true,
        utage_verify: { funnels_count: 3, events_count: 5, paid_events_count: 2, members_count: 1, accounts_count: 2 } },
    });
    await page.waitForFunction(() => document.getElementById('stp-status').textContent !== '');
    await sideRow(page, SIDE.jisha, 'utage');
    await page.click('#utg-verify');
    await waitText(page, 'utg-msg', 'つながりました');
    await shot(page, `renkei-jisha-utage-${scheme}`);
    for (const row of ['stripe', 'mf']) {
      await sideRow(page, SIDE.jisha, row);
      await shot(page, `renkei-jisha-${row}-${scheme}`);
    }
    await sideRow(page, SIDE.settings, 'appli');
    await page.click('[data-jg-fill="sample"]');
    for (const [item, group] of [[SIDE.settings, 'appli'], [SIDE.goals, 'p6'], [SIDE.settings, 'sosa']]) {
      await sideRow(page, item, group);
      await page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
      await shot(page, `renkei-settei-${group}-${scheme}`);
    }
    assert.deepEqual(errors, []);
  }
});
