// The own-data screen with answers the test hands out as it goes: the side rows and the cards
// each shows, the CSV rows (file choice, dry run, import, reports, failures), the sample files,
// the UTAGE sales lists, the reconciliation's paste reader and painting, the provenance
// screen; screenshots of every group, light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, unknownCommandText } from './support/page.mjs';

const suite = pageSuite();

// A bridge whose answers the test sets while the page runs: window.__answer[name] is a value,
// { $reject: text }, or a list of those used one per call (a name without one is refused as the
// window refuses a name it does not know). Calls land in window.__calls, which
// a reload of the page keeps (session storage), as it keeps the tab.
const BRIDGE = `
  window.__calls = JSON.parse(sessionStorage.getItem('test.calls') || '[]');
  const unknown = ${unknownCommandText.toString()};
  window.__answer = {
    sample_data_status: { has_data: false, installed: false, installed_at: null, rows: 0 },
    data_status: { customer: 0, customer_month: 0, import_accounting: 0, strac: 0 },
  };
  window.__QUORVANE__ = {
    core: {
      invoke(name, args) {
        window.__calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        sessionStorage.setItem('test.calls', JSON.stringify(window.__calls));
        if (!Object.prototype.hasOwnProperty.call(window.__answer, name)) return Promise.reject(unknown(String(name)));
        let a = window.__answer[name];
        if (Array.isArray(a)) a = a.length ? a.shift() : null;
        if (a && typeof a === 'object' && '$reject' in a) return Promise.reject(a.$reject);
        return Promise.resolve(a === undefined ? null : JSON.parse(JSON.stringify(a)));
      },
    },
    event: { listen() { return Promise.resolve(() => {}); } },
  };
`;

// Stand-ins for the cards other work puts into the screen's reserved places.
const OTHER_CARDS = `
  document.addEventListener('DOMContentLoaded', () => {
    const card = (id, title) => {
      const s = document.createElement('section');
      s.className = 'card';
      s.id = id;
      s.innerHTML = '<h3></h3><p class="note">（ほかの箱）</p>';
      s.firstChild.textContent = title;
      return s;
    };
    const first = document.getElementById('set-card-utage-uriage');
    if (!first) return;
    const sample = document.getElementById('sample-data-card');
    // stand-ins only where the page has no card of its own
    if (!document.getElementById('torikomi-ichiran')) sample.after(card('torikomi-ichiran', '取り込むデータの一覧'));
    for (const [id, title] of [['set-card-mf', 'マネーフォワードとの連携'], ['set-card-stripe', 'Stripe をつなぐ'], ['set-card-utage', 'UTAGE をつなぐ']]) {
      if (!document.getElementById(id)) first.before(card(id, title));
    }
  });
`;

const calls = (page, name) => page.evaluate((name) => window.__calls.filter((c) => c.name === name), name);
const answer = (page, name, value) => page.evaluate(([n, v]) => { window.__answer[n] = v; }, [name, value]);
const shownCards = (page) => page.$$eval('.screen[data-screen="jisha"] > section', (els) =>
  els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id));
const msgOf = (page, id) => page.$eval('#' + id, (m) => ({
  text: m.textContent,
  kind: ['ok', 'warn', 'err'].find((k) => m.classList.contains(k)) || null,
}));
const sideRow = (id) => `.sitem[data-goto="jisha"] + .side-sub .sub-item[data-go="${id}"]`;
// Presses a button whose import writes rows: the page loads again and comes back to the
// own-data screen with that group's cards.
async function pressAndReturn(page, button, cards) {
  await Promise.all([page.waitForEvent('load'), page.click(button)]);
  await page.waitForFunction((cards) => document.querySelector('.screen.active')?.dataset.screen === 'jisha' &&
    cards.every((id) => getComputedStyle(document.getElementById(id)).display !== 'none'), cards);
}

async function openJisha(options = {}) {
  const p = await suite.open({ fragment: 'jisha', initScript: BRIDGE + OTHER_CARDS, ...options });
  await p.page.waitForFunction(() => document.getElementById('sample-data-state').textContent !== '状態を調べています…');
  return p;
}

test('frame: the side rows under 自社データにする, the sample group at load, each row shows its cards', async () => {
  const { page, errors } = await openJisha();
  assert.equal(await page.textContent('#shell-title'), 'AI-Orin＆経営アプリ ─ 自社データにする');
  const rows = await page.$$eval('.sitem[data-goto="jisha"] + .side-sub .sub-item', (els) =>
    els.map((e) => e.textContent + (e.classList.contains('off') ? '（off）' : '')));
  assert.deepEqual(rows, ['サンプルデータについて', 'マネーフォワードとの連携', 'freee との連携（準備中）（off）',
    'Stripe との連携', 'UTAGE との連携', 'CSV取り込み']);
  assert.deepEqual(await shownCards(page), ['sample-data-card', 'torikomi-ichiran']);
  assert.equal(await page.textContent('#sample-data-card h3'), 'サンプルデータ');
  assert.equal(await page.textContent('#sample-data-card .jc-sub'), 'AI-Orin を試すための架空の会社の数字');
  assert.equal(await page.textContent('#sample-data-file-row .sd-lab'), 'ダウンロードしたファイルから入れる：');
  assert.equal(await page.getAttribute('#sample-data-file', 'accept'), '.db,application/octet-stream');

  const cases = [
    { row: 'mf', cards: ['set-card-mf'] },
    { row: 'stripe', cards: ['set-card-stripe'] },
    { row: 'utage', cards: ['set-card-utage', 'set-card-utage-uriage', 'set-card-utage-reconcile'] },
    { row: 'csv', cards: ['set-card-csv'] },
    { row: 'sample', cards: ['sample-data-card', 'torikomi-ichiran'] },
  ];
  for (const c of cases) {
    await page.evaluate(() => { document.querySelector('.main').scrollTop = 200; });
    await page.click(sideRow(c.row));
    assert.deepEqual(await shownCards(page), c.cards, c.row);
    assert.equal(await page.evaluate(() => document.querySelector('.main').scrollTop), 0, c.row);
    assert.deepEqual(await page.$$eval('.sitem[data-goto="jisha"] + .side-sub .sub-item.on', (e) => e.map((x) => x.dataset.go)), [c.row]);
  }
  // the freee row does nothing
  await page.click(sideRow('utage'));
  await page.$eval(sideRow('freee'), (r) => r.click());
  assert.deepEqual(await shownCards(page), ['set-card-utage', 'set-card-utage-uriage', 'set-card-utage-reconcile']);
  assert.deepEqual(errors, []);
});

test('CSV row: file choice, dry run, import and the report texts', async () => {
  const { page, errors } = await openJisha();
  await page.click(sideRow('csv'));
  assert.deepEqual(await page.$$eval('#set-card-csv .csv-row', (rows) => rows.map((r) => r.querySelector('.blab').textContent)),
    ['顧客（customer 表）', '商品（product 表）', '@（atmark 表・月次）', '顧客の取引（1購入1行）']);
  assert.equal(await page.getAttribute('#csv-customer-file', 'accept'), '.csv,text/csv');

  // nothing chosen yet
  await page.click('#csv-customer-dry');
  assert.deepEqual(await msgOf(page, 'csv-customer-msg'), { text: '先にファイルを選んでください', kind: 'warn' });

  // a file whose name looks like markup shows as it is written
  const body = Buffer.from('name,email\n山田,a@example.jp\n', 'utf8');
  await page.setInputFiles('#csv-customer-file', { name: '<b>x</b>.csv', mimeType: 'text/csv', buffer: body });
  assert.deepEqual(await msgOf(page, 'csv-customer-msg'), { text: '選んだファイル：<b>x</b>.csv（下見を押してください）', kind: null });
  assert.equal(await page.$eval('#csv-customer-msg', (m) => m.children.length), 0);
  assert.equal(await page.isDisabled('#csv-customer-run'), true);

  const base = { table: 'customer', encoding: 'utf-8', source: 'csv', skipped_existing: 0, skipped_error: 0, errors: [], preview: [] };
  const errs = (n) => Array.from({ length: n }, (_, i) => ({ line: i + 3, reason: '名前が空です', raw: ',x' }));
  const cases = [
    {
      what: 'dry run, 2 of 10 rows unreadable', dry: true,
      answer: { ...base, dry_run: true, encoding: 'shift_jis', total_rows: 10, inserted: 8, skipped_error: 2, errors: errs(2) },
      text: '下見：10行のうち、8件が新しく入ります\n  読めなかった行：2件\n  文字コード：shift_jis\n  エラー例：\n    L3 名前が空です\n    L4 名前が空です',
      kind: 'warn', run: true,
    },
    {
      what: 'dry run of a header-only file', dry: true,
      answer: { ...base, dry_run: true, total_rows: 0, inserted: 0 },
      text: '下見：0行のうち、0件が新しく入ります\n  文字コード：utf-8', kind: 'ok', run: false,
    },
    {
      what: 'dry run where every row failed', dry: true,
      answer: { ...base, dry_run: true, encoding: '', total_rows: 5, inserted: 0, skipped_error: 5, errors: errs(5) },
      text: '下見：5行のうち、0件が新しく入ります\n  読めなかった行：5件\n  エラー例：\n    L3 名前が空です\n    L4 名前が空です\n    L5 名前が空です\n    …他 2 件',
      kind: 'warn', run: true,
    },
    {
      what: 'dry run of many failing rows: the answer lists the first, skipped_error counts them all', dry: true,
      answer: { ...base, dry_run: true, total_rows: 200001, inserted: 1, skipped_error: 200000, errors: errs(100) },
      text: '下見：200001行のうち、1件が新しく入ります\n  読めなかった行：200000件\n  文字コード：utf-8\n  エラー例：\n' +
        '    L3 名前が空です\n    L4 名前が空です\n    L5 名前が空です\n    …他 199997 件',
      kind: 'warn', run: true,
    },
    {
      what: 'dry run of a file whose quote stays open to its end: the warning, amber', dry: true,
      answer: { ...base, dry_run: true, total_rows: 2, inserted: 2, warnings: ['L3 で開いた引用符（"）が閉じないまま、ファイルが終わりました。', ''] },
      text: '下見：2行のうち、2件が新しく入ります\n  文字コード：utf-8\n  注意：L3 で開いた引用符（"）が閉じないまま、ファイルが終わりました。',
      kind: 'warn', run: true,
    },
    {
      what: 'real import of rows that are all in already (nothing written, so the page stays)', dry: false,
      answer: { ...base, dry_run: false, total_rows: 5, inserted: 0, skipped_existing: 5 },
      text: '取り込み完了：0件を入れました\n  既に入っていた：5件\n  文字コード：utf-8',
      kind: 'ok', run: true,
    },
    {
      what: 'a rejection', dry: true, answer: { $reject: 'CSV の見出しに name がありません' },
      text: '顧客の取り込みに失敗：CSV の見出しに name がありません', kind: 'err', run: true,
    },
  ];
  for (const c of cases) {
    await answer(page, 'csv_import_customer_bytes', c.answer);
    const before = (await calls(page, 'csv_import_customer_bytes')).length;
    await page.click(c.dry ? '#csv-customer-dry' : '#csv-customer-run');
    await page.waitForFunction(() => !/中…$/.test(document.getElementById('csv-customer-msg').textContent));
    assert.deepEqual(await msgOf(page, 'csv-customer-msg'), { text: c.text, kind: c.kind }, c.what);
    assert.equal(await page.isDisabled('#csv-customer-run'), !c.run, c.what);
    const sent = (await calls(page, 'csv_import_customer_bytes')).slice(before);
    assert.deepEqual(sent.map((s) => s.args), [{ filename: '<b>x</b>.csv', bytes: [...body], source: null, dryRun: c.dry }], c.what);
  }
  await page.$eval('#csv-customer-msg', (m) => m.scrollIntoView({ block: 'center' }));
  await shot(page, 'jisha-csv-report-light');
  // the message keeps its line breaks and its indentation
  assert.equal(await page.$eval('#csv-customer-msg', (m) => getComputedStyle(m).whiteSpace), 'pre-wrap');

  // choosing another file disables the import again; clearing the choice empties the message
  await page.setInputFiles('#csv-customer-file', { name: 'next.csv', mimeType: 'text/csv', buffer: body });
  assert.equal(await page.isDisabled('#csv-customer-run'), true);
  await page.setInputFiles('#csv-customer-file', []);
  assert.deepEqual([await page.isDisabled('#csv-customer-run'), (await msgOf(page, 'csv-customer-msg')).text], [true, '']);

  // the other rows call their own commands
  const rows = [['product', 'csv_import_product_bytes', '商品'], ['atmark', 'csv_import_atmark_bytes', '@'],
    ['customer_month', 'csv_import_customer_month_bytes', '顧客の取引']];
  for (const [kind, command, name] of rows) {
    await answer(page, command, { $reject: 'だめ' });
    await page.setInputFiles(`#csv-${kind}-file`, { name: kind + '.csv', mimeType: 'text/csv', buffer: body });
    await page.click(`#csv-${kind}-dry`);
    await page.waitForFunction((k) => document.getElementById(`csv-${k}-msg`).classList.contains('err'), kind);
    assert.equal((await msgOf(page, `csv-${kind}-msg`)).text, name + 'の取り込みに失敗：だめ');
    assert.equal((await calls(page, command)).length, 1, command);
  }

  // a real import that writes rows changes the data state: a new page load, back on this card
  // with its report, shown as text
  await page.setInputFiles('#csv-customer-file', { name: '<b>x</b>.csv', mimeType: 'text/csv', buffer: body });
  await answer(page, 'csv_import_customer_bytes', [{ ...base, dry_run: true, total_rows: 5, inserted: 2, skipped_existing: 3 },
    { ...base, dry_run: false, total_rows: 5, inserted: 2, skipped_existing: 3, preview: [{ email: 'a@example.jp', layer: '', line: 2, name: '山田' }, { email: null, line: 3, name: '<i>佐藤</i>', total_paid_amount: 45000 }] }]);
  await page.click('#csv-customer-dry');
  await page.waitForFunction(() => !document.getElementById('csv-customer-run').disabled);
  const before = (await calls(page, 'csv_import_customer_bytes')).length;
  await pressAndReturn(page, '#csv-customer-run', ['set-card-csv']);
  assert.deepEqual(await msgOf(page, 'csv-customer-msg'), {
    text: '取り込み完了：2件を入れました\n  既に入っていた：3件\n  文字コード：utf-8\n  中身（先頭 2 件）：\n    L2　名前：山田　メール：a@example.jp　層：（空）\n    L3　名前：<i>佐藤</i>　メール：（空）　累計購入額：45000',
    kind: 'ok',
  });
  assert.equal(await page.$eval('#csv-customer-msg', (m) => m.children.length), 0);
  assert.deepEqual(await shownCards(page), ['set-card-csv']);
  assert.deepEqual(await page.$$eval('.sitem[data-goto="jisha"] + .side-sub .sub-item.on', (e) => e.map((x) => x.dataset.go)), ['csv']);
  assert.deepEqual((await calls(page, 'csv_import_customer_bytes')).slice(before).map((c) => c.args.dryRun), [false]);
  // the data state was asked again by the new page
  assert.equal((await calls(page, 'sample_data_status')).length >= 2, true);
  // what was carried over is read once: a later reload starts on its own
  assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.after_import_shown')), null);

  // a corrected customer list that only updates customers already there changes the data
  // state too, and its report says so
  await page.setInputFiles('#csv-customer-file', { name: '顧客_5月.csv', mimeType: 'text/csv', buffer: body });
  await answer(page, 'csv_import_customer_bytes', [
    { ...base, dry_run: true, total_rows: 3, inserted: 0, updated: 2, skipped_existing: 1 },
    { ...base, dry_run: false, total_rows: 3, inserted: 0, updated: 2, skipped_existing: 1 }]);
  await page.click('#csv-customer-dry');
  await page.waitForFunction(() => !document.getElementById('csv-customer-run').disabled);
  // the dry run tells what the import will do, in the words of what is to come
  assert.deepEqual(await msgOf(page, 'csv-customer-msg'), {
    text: '下見：3行のうち、0件が新しく入ります\n  既に居て更新されます：2件\n  既に入っていて変わりません：1件\n  文字コード：utf-8',
    kind: 'ok',
  });
  await pressAndReturn(page, '#csv-customer-run', ['set-card-csv']);
  assert.deepEqual(await msgOf(page, 'csv-customer-msg'), {
    text: '取り込み完了：0件を入れました\n  既に居て更新した：2件\n  既に入っていた：1件\n  文字コード：utf-8',
    kind: 'ok',
  });
  assert.deepEqual(errors, []);
});

test('sample CSV buttons download "{kind}.csv" with the answered text; failures go to the red notice', async () => {
  const { page, errors } = await openJisha();
  await page.click(sideRow('csv'));
  const cases = [
    { button: '@', kind: 'atmark', text: 'month,gross_profit,headcount\n2026-08,1200000,2\n' },
    { button: '取引', kind: 'customer_month', text: 'customer_name,transacted_at,amount_incl\n山田,2026-08-29,3300\n' },
  ];
  for (const c of cases) {
    await answer(page, 'csv_sample_get', c.text);
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.click(`#set-card-csv .csv-samples button:text-is("${c.button}")`)]);
    assert.equal(download.suggestedFilename(), c.kind + '.csv');
    const stream = await download.createReadStream();
    const chunks = [];
    for await (const ch of stream) chunks.push(ch);
    assert.equal(Buffer.concat(chunks).toString('utf8'), c.text);
    assert.deepEqual((await calls(page, 'csv_sample_get')).pop().args, { kind: c.kind });
  }
  await answer(page, 'csv_sample_get', { $reject: '見本 CSV の種類が不明です: x' });
  await page.click('#set-card-csv [data-sample="product"]');
  await page.waitForFunction(() => !document.getElementById('shirase-obi')?.hidden);
  assert.equal(await page.textContent('#shirase-obi'), '見本 CSV を取り出せませんでした：見本 CSV の種類が不明です: x');
  assert.equal(await page.evaluate(() => document.getElementById('shirase-obi').classList.contains('err')), true);
  assert.deepEqual(errors, []);
});

// The window's events as the window delivers them: window.__emit(event, payload) calls the listeners.
const LISTEN = `
  (() => {
    const listeners = {};
    window.__emit = (event, payload) => (listeners[event] || []).forEach((fn) => fn({ event, payload }));
    window.__QUORVANE__.event.listen = (event, fn) => {
      (listeners[event] = listeners[event] || []).push(fn);
      return Promise.resolve(() => {});
    };
  })();
`;

test('in the window the sample CSV notice names the file the window saved, or says why it could not', async () => {
  const { page, errors } = await openJisha({ initScript: BRIDGE + OTHER_CARDS + LISTEN });
  await page.click(sideRow('csv'));
  await answer(page, 'csv_sample_get', 'customer_name\n山田\n');
  const press = async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#set-card-csv [data-sample="customer"]')]);
    assert.equal(download.suggestedFilename(), 'customer.csv');
  };
  await press();
  await page.evaluate(() => window.__emit('download://saved', { name: 'customer.csv', path: '/home/o/ダウンロード/customer (2).csv' }));
  assert.equal(await page.textContent('#shirase-obi'), '見本 CSV を保存しました：/home/o/ダウンロード/customer (2).csv');
  assert.equal(await page.evaluate(() => document.getElementById('shirase-obi').classList.contains('err')), false);

  await press();
  const why = '「/home/o/ダウンロード/customer.csv」に保存できませんでした（Permission denied）。フォルダの書き込みの許可と空きを確かめてください。';
  await page.evaluate((error) => window.__emit('download://failed', { name: 'customer.csv', error }), why);
  assert.equal(await page.textContent('#shirase-obi'), why);
  assert.equal(await page.evaluate(() => document.getElementById('shirase-obi').classList.contains('err')), true);

  // an event with no press waiting for it changes nothing
  await page.evaluate(() => window.__emit('download://saved', { name: 'customer.csv', path: '/tmp/x.csv' }));
  assert.equal(await page.textContent('#shirase-obi'), why);
  assert.deepEqual(errors, []);
});

test('outside the application window: every card says so in red and calls nothing', async () => {
  const { page, errors } = await suite.open({ fragment: 'jisha' });
  await page.click(sideRow('csv'));
  await page.setInputFiles('#csv-atmark-file', { name: 'a.csv', mimeType: 'text/csv', buffer: Buffer.from('x') });
  await page.click('#csv-atmark-dry');
  assert.deepEqual(await msgOf(page, 'csv-atmark-msg'), { text: 'アプリを起動して開いてください（開発サーバーからは呼べません）', kind: 'err' });
  await page.click('#set-card-csv [data-sample="atmark"]');
  assert.equal(await page.textContent('#shirase-obi'), 'アプリを起動して開いてください');
  await page.click(sideRow('utage'));
  await page.click('#utu-dry');
  assert.deepEqual(await msgOf(page, 'utu-msg'), { text: 'アプリを起動して開いてください', kind: 'err' });
  await page.fill('#rec-paste', '2026-01 21 470600');
  await page.click('#rec-go');
  assert.deepEqual(await msgOf(page, 'rec-msg'), { text: 'アプリを起動して開いてください', kind: 'err' });
  assert.deepEqual(errors, []);
});

test('UTAGE sales lists: per-file reports and totals; the first failing file stops the run with no report', async () => {
  const { page, errors } = await openJisha();
  await page.evaluate(() => {
    window.__hooks = [];
    window.__utageRefreshStatus = () => window.__hooks.push('status');
    window.__kongetsuHakobu = () => { window.__hooks.push('kongetsu'); throw new Error('not drawn yet'); };
  });
  await page.click(sideRow('utage'));
  await page.click('#utu-run');
  assert.deepEqual(await msgOf(page, 'utu-msg'), { text: '先に CSV ファイルを選んでください（複数可）', kind: 'err' });

  const file = (name) => ({ name, mimeType: 'text/csv', buffer: Buffer.from('購入日時,金額\n', 'utf8') });
  const rep = (o) => ({ table: 'import_payment', encoding: 'utf-8', source: 'utage', total_rows: 0, inserted: 0,
    skipped_existing: 0, skipped_error: 0, errors: [], preview: [], ...o });
  await page.setInputFiles('#utu-file', [file('売上一覧.csv'), file('<継続>.csv')]);
  await answer(page, 'csv_import_utage_uriage_bytes', [
    rep({ dry_run: true, total_rows: 12, inserted: 9, skipped_existing: 3 }),
    rep({ dry_run: true, encoding: 'shift_jis', total_rows: 4, inserted: 3, skipped_error: 1, errors: [{ line: 2, reason: '金額が読めません', raw: '' }] }),
  ]);
  await page.click('#utu-dry');
  await page.waitForFunction(() => document.getElementById('utu-msg').classList.contains('ok'));
  assert.deepEqual(await msgOf(page, 'utu-msg'), { text: '下見が終わりました。数字を確認して「取り込む」を押してください。', kind: 'ok' });
  assert.equal(await page.textContent('#utu-report'), [
    '■ 売上一覧.csv',
    '下見：12 行のうち、9 件が新しく入ります',
    '  取り込み対象外／既存：3 件',
    '  文字コード：utf-8',
    '■ <継続>.csv',
    '下見：4 行のうち、3 件が新しく入ります',
    '  読めなかった行：1 件',
    '  文字コード：shift_jis',
    '  エラー例：',
    '    L2 金額が読めません',
    '',
    '─── 合計 ───',
    '全 2 ファイルで 16 行を読み、12 件が入る予定（対象外／既存 3 件・読めなかった行 1 件）',
  ].join('\n'));
  assert.deepEqual((await calls(page, 'csv_import_utage_uriage_bytes')).map((c) => [c.args.filename, c.args.dryRun, Object.keys(c.args)]),
    [['売上一覧.csv', true, ['filename', 'bytes', 'dryRun']], ['<継続>.csv', true, ['filename', 'bytes', 'dryRun']]]);
  assert.deepEqual(await page.evaluate(() => window.__hooks), [], 'a dry run refreshes nothing');
  await page.$eval('#utu-report', (m) => m.scrollIntoView({ block: 'center' }));
  await shot(page, 'jisha-utage-report-light');

  // a real run: the second of three files fails
  await page.setInputFiles('#utu-file', [file('a.csv'), file('b.csv'), file('c.csv')]);
  await answer(page, 'csv_import_utage_uriage_bytes', [rep({ total_rows: 2, inserted: 2 }), { $reject: 'CSV の見出しが UTAGE の売上一覧ではありません' }, rep({})]);
  const before = (await calls(page, 'csv_import_utage_uriage_bytes')).length;
  // the first file's rows are in: the data state changed, so the page loads again and comes back
  // to this group with the failure still to be read
  const UTAGE_CARDS = ['set-card-utage', 'set-card-utage-uriage', 'set-card-utage-reconcile'];
  await pressAndReturn(page, '#utu-run', UTAGE_CARDS);
  assert.deepEqual(await msgOf(page, 'utu-msg'), { text: '取り込みに失敗：CSV の見出しが UTAGE の売上一覧ではありません', kind: 'err' });
  assert.deepEqual([await page.textContent('#utu-report'), await page.isVisible('#utu-report')], ['', false]);
  assert.deepEqual((await calls(page, 'csv_import_utage_uriage_bytes')).slice(before).map((c) => [c.args.filename, c.args.dryRun]),
    [['a.csv', false], ['b.csv', false]]);

  // a real run that writes nothing keeps the page and asks the UTAGE card and the this-month
  // panel to redraw
  await page.evaluate(() => {
    window.__hooks = [];
    window.__utageRefreshStatus = () => window.__hooks.push('status');
    window.__kongetsuHakobu = () => { window.__hooks.push('kongetsu'); throw new Error('not drawn yet'); };
  });
  await answer(page, 'csv_import_utage_uriage_bytes', [rep({ total_rows: 2, inserted: 0, skipped_existing: 2 })]);
  await page.setInputFiles('#utu-file', [file('a.csv')]);
  await page.click('#utu-run');
  await page.waitForFunction(() => document.getElementById('utu-msg').classList.contains('ok'));
  assert.equal((await msgOf(page, 'utu-msg')).text, '取り込みが終わりました。原典との突き合わせをこの下でご確認ください。');
  assert.match(await page.textContent('#utu-report'), /全 1 ファイルで 2 行を読み、0 件が入りました（対象外／既存 2 件・読めなかった行 0 件）$/);
  assert.deepEqual(await page.evaluate(() => window.__hooks), ['status', 'kongetsu']);

  // one that writes rows loads the page again, the report kept as it was written
  await answer(page, 'csv_import_utage_uriage_bytes', [rep({ total_rows: 2, inserted: 1, skipped_existing: 1 })]);
  await page.setInputFiles('#utu-file', [file('<継続>.csv')]);
  await pressAndReturn(page, '#utu-run', UTAGE_CARDS);
  assert.deepEqual(await msgOf(page, 'utu-msg'), { text: '取り込みが終わりました。原典との突き合わせをこの下でご確認ください。', kind: 'ok' });
  assert.equal(await page.isVisible('#utu-report'), true);
  assert.equal(await page.textContent('#utu-report'), ['■ <継続>.csv', '取り込み完了：1 件を入れました', '  取り込み対象外／既存：1 件',
    '  文字コード：utf-8', '', '─── 合計 ───', '全 1 ファイルで 2 行を読み、1 件が入りました（対象外／既存 1 件・読めなかった行 0 件）'].join('\n'));
  assert.equal(await page.$eval('#utu-report', (m) => m.children.length), 0);
  assert.deepEqual(errors, []);
});

test('reconciliation: what the paste reader sends, the painted answer, and the messages', async () => {
  const { page, errors } = await openJisha();
  await page.click(sideRow('utage'));
  const sends = [
    { paste: '2026-01 21 470600', origin: [{ ym: '2026-01', count: 21, amount: 470600 }] },
    { paste: '2026-02 8 1,578,000', origin: [{ ym: '2026-02', count: 8, amount: 1 }] },
    { paste: '2026-02\t8\t¥1，578，000\r\n\r\n2026/01/01　21　470600円', origin: [{ ym: '2026-02', count: 8, amount: 1578000 }, { ym: '2026-01', count: 21, amount: 470600 }] },
    { paste: '2026/3 5 100\n2026-04 5\n2026-05 12件 ￥3，000\nxx 1 2', origin: [{ ym: '2026-05', count: 12, amount: 3000 }] },
    { paste: ' 2026-06  -1  -500 ', origin: [{ ym: '2026-06', count: -1, amount: -500 }] },
    { paste: '2026-07 a 100\n2026/3 5 100\n\n', origin: null },
  ];
  const answerOk = { as_of: '1790000000', rows: [], total_origin_count: 0, total_origin_amount: 0, total_imported_count: 0,
    total_imported_amount: 0, total_diff_count: 0, total_diff_amount: 0, verdict: '合っています。', imported_source_note: '' };
  for (const s of sends) {
    await answer(page, 'utage_reconcile', answerOk);
    const before = (await calls(page, 'utage_reconcile')).length;
    await page.fill('#rec-paste', s.paste);
    await page.click('#rec-go');
    await page.waitForFunction(() => !/…$/.test(document.getElementById('rec-msg').textContent));
    const sent = (await calls(page, 'utage_reconcile')).slice(before).map((c) => c.args.origin);
    if (s.origin === null) {
      assert.deepEqual(sent, [], s.paste);
      assert.deepEqual(await msgOf(page, 'rec-msg'), { text: '原典の月別データが1行も読めませんでした（例：2026-01 21 470600）', kind: 'err' });
    } else {
      assert.deepEqual(sent, [s.origin], s.paste);
      assert.equal((await msgOf(page, 'rec-msg')).text, s.origin.length + ' か月を突き合わせました。', s.paste);
    }
  }

  // every status with its look; the message counts the pasted lines, not the answered rows
  const row = (ym, status, oc, oa, ic, ia) => ({ ym, origin_count: oc, origin_amount: oa, imported_count: ic, imported_amount: ia,
    diff_count: oc - ic, diff_amount: oa - ia, status });
  await answer(page, 'utage_reconcile', {
    as_of: '1790000000',
    rows: [row('2025-12', 'only_imported', 0, 0, 2, 30000), row('2026-01', 'match', 21, 470600, 21, 470600),
      row('2026-02', 'short', 8, 1578000, 7, 1478000), row('2026-03', 'over', 61, 959800, 62, 969800), row('2026-04', 'zero', 3, 9000, 0, 0)],
    total_origin_count: 93, total_origin_amount: 3017400, total_imported_count: 92, total_imported_amount: 2948400,
    total_diff_count: 1, total_diff_amount: 69000,
    verdict: '合っていません。原典は 93 件・3,017,400 円ですが、取り込めたのは 92 件・2,948,400 円です。1 件・69000 円 が入っていません。',
    imported_source_note: "取り込み側は source='utage_kessai' のみを集計しています。<b>deprecated</b> 側（applicant 0件・0円／funnel_daily 0件・0円）は集計から外しています。",
  });
  await page.fill('#rec-paste', '2026-01 21 470600\n2026-02 8 1578000\n2026-03 61 959800\n2026-04 3 9000');
  await page.click('#rec-go');
  await page.waitForFunction(() => document.querySelector('#rec-table tbody tr td')?.textContent.startsWith('2025-12'));
  assert.equal((await msgOf(page, 'rec-msg')).text, '4 か月を突き合わせました。');
  const painted = await page.evaluate(() => ({
    verdict: [document.getElementById('rec-verdict').hidden, document.getElementById('rec-verdict').className],
    heads: [...document.querySelectorAll('#rec-table th')].map((t) => t.textContent),
    rows: [...document.querySelectorAll('#rec-table tbody tr')].map((tr) => [tr.className, ...[...tr.cells].map((c) => c.textContent)]),
    note: document.getElementById('rec-note').textContent,
    markup: document.getElementById('rec-note').children.length,
  }));
  assert.deepEqual(painted.verdict, [false, 'rec-verdict ng']);
  assert.deepEqual(painted.heads, ['月', '原典 件数', '取り込み 件数', '差 件数', '原典 金額', '取り込み 金額', '差 金額']);
  assert.deepEqual(painted.rows, [
    ['st-only_imported', '2025-12原典に無いのに取り込んでいる', '0', '2', '-2', '0', '30,000', '-30,000'],
    ['st-match', '2026-01一致', '21', '21', '0', '470,600', '470,600', '0'],
    ['st-short', '2026-02差あり（不足）', '8', '7', '+1', '1,578,000', '1,478,000', '+100,000'],
    ['st-over', '2026-03差あり（過剰）', '61', '62', '-1', '959,800', '969,800', '-10,000'],
    ['st-zero', '2026-041件も入っていない', '3', '0', '+3', '9,000', '0', '+9,000'],
    ['rec-sum', '計', '93', '92', '+1', '3,017,400', '2,948,400', '+69,000'],
  ]);
  assert.equal(painted.markup, 0);
  assert.match(painted.note, /<b>deprecated<\/b>/);
  await page.$eval('#rec-table', (m) => m.scrollIntoView({ block: 'center' }));
  await shot(page, 'jisha-reconcile-light');

  // both differences 0: the green look; a failure: the red message
  await answer(page, 'utage_reconcile', { ...answerOk, verdict: '合っています。原典 21 件・470,600 円 と 取り込み 21 件・470,600 円 が揃いました。' });
  await page.fill('#rec-paste', '2026-01 21 470600');
  await page.click('#rec-go');
  await page.waitForFunction(() => document.getElementById('rec-verdict').classList.contains('ok'));
  assert.equal(await page.textContent('#rec-verdict'), '合っています。原典 21 件・470,600 円 と 取り込み 21 件・470,600 円 が揃いました。');
  await answer(page, 'utage_reconcile', { $reject: '原典の値が負です：2026-06 count=-1 amount=-500' });
  await page.fill('#rec-paste', '2026-06 -1 -500');
  await page.click('#rec-go');
  await page.waitForFunction(() => document.getElementById('rec-msg').classList.contains('err'));
  assert.equal((await msgOf(page, 'rec-msg')).text, '突き合わせに失敗：原典の値が負です：2026-06 count=-1 amount=-500');
  assert.deepEqual(errors, []);
});

test('provenance screen: twelve rows under its heading, the table as wide as its card', async () => {
  const { page, errors } = await suite.open({ fragment: 'src' });
  assert.equal(await page.textContent('#shell-title'), 'AI-Orin＆経営アプリ ─ この画面はどこから来たか');
  const got = await page.evaluate(() => {
    const scr = document.querySelector('.screen[data-screen="src"]');
    const table = scr.querySelector('table');
    const card = table.closest('.card');
    const pad = parseFloat(getComputedStyle(card).paddingLeft) + parseFloat(getComputedStyle(card).paddingRight);
    return {
      heads: [...table.querySelectorAll('th')].map((t) => t.textContent),
      left: [...table.querySelectorAll('tbody tr')].map((tr) => {
        const copy = tr.cells[0].cloneNode(true);
        copy.querySelectorAll('.tm > i').forEach((i) => i.remove()); // the glossary's term icons
        return copy.textContent;
      }),
      right: [...table.querySelectorAll('tbody tr')].every((tr) => tr.cells[1].textContent.length > 0),
      gap: Math.round(card.clientWidth - pad - table.getBoundingClientRect().width),
    };
  });
  assert.deepEqual(got.heads, ['画面の要素', '出どころ']);
  assert.deepEqual(got.left, ['vuのトップ画面・中央にコア', 'トップに売上を置かない', '＠・必要粗利・赤道日・余裕度',
    '月次/6ヶ月平均/12ヶ月移動/12ヶ月平均の4列', '変形損益計算書 4:2:2:2・未来費', '粗利のギネス（最大を平均に）',
    'バブル＝滞在×累計×人数・10ステータス', 'AI-Orinの「問いの書き換え」「症状→除外→締め」', '振り返りが先・締めの3点・20分',
    '年のリズム・月のリズム', '「今日はもう働かなくていい」', 'メニューバー常駐']);
  assert.equal(got.right, true);
  assert.equal(got.gap, 0);
  await shot(page, 'src-light');
  assert.deepEqual(errors, []);
});

test('screenshots of every own-data group, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page, errors } = await openJisha({ colorScheme: scheme, storage: { quorvane_haishoku: scheme } });
    for (const row of ['sample', 'mf', 'stripe', 'utage', 'csv']) {
      await page.click(sideRow(row));
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.screen.active')).opacity === '1');
      await shot(page, `jisha-${row}-${scheme}`);
    }
    assert.deepEqual(errors, []);
  }
});
