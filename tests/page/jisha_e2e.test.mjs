// The own-data screen against the real backend: the customer sample file downloaded from the
// CSV card goes back in through the row "顧客", first as a dry run that writes nothing, then
// as an import, after which data_status counts its customers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite, shot } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript } from './support/real_backend.mjs';

const suite = pageSuite();

const settledMsg = (page, id) => page.waitForFunction((id) => {
  const m = document.getElementById(id);
  return m.classList.contains('ok') || m.classList.contains('warn') || m.classList.contains('err');
}, id).then(() => page.$eval('#' + id, (m) => ({ text: m.textContent, kind: ['ok', 'warn', 'err'].find((k) => m.classList.contains(k)) })));

const needsDriver = { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` };

// Runs `body` with the driver on a fresh home; `openCsvCard` sets the business up (so the
// first-start wizard stays away) and opens the page on the CSV card.
async function onRealBackend(body) {
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-e2e-'));
  const invoke = driver(home);
  const bridge = await startBridge(invoke);
  const openCsvCard = async () => {
    assert.equal((await invoke('setup_set', { headcount: 1, targetAtmark: 30000000, targetBy: '2028-03', since: null, katachi: null })).ok, true);
    const opened = await suite.open({ fragment: 'jisha', initScript: bridgeScript(bridge.url) });
    await opened.page.click('.sitem[data-goto="jisha"] + .side-sub .sub-item[data-go="csv"]');
    return opened;
  };
  try {
    await body(invoke, openCsvCard);
  } finally {
    await bridge.close();
    await fsp.rm(home, { recursive: true, force: true });
  }
}

test('real backend: the customer sample CSV, dry run then import, and data_status counts its customers', needsDriver,
  () => onRealBackend(async (invoke, openCsvCard) => {
    assert.equal((await invoke('data_status')).value.customer, 0);
    const { page, errors } = await openCsvCard();

    // the sample file as the card hands it out
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#set-card-csv [data-sample="customer"]')]);
    assert.equal(download.suggestedFilename(), 'customer.csv');
    const chunks = [];
    for await (const ch of await download.createReadStream()) chunks.push(ch);
    const csv = Buffer.concat(chunks);
    const rows = csv.toString('utf8').trim().split('\n').length - 1;
    assert.ok(rows > 0, csv.toString('utf8'));

    await page.setInputFiles('#csv-customer-file', { name: 'customer.csv', mimeType: 'text/csv', buffer: csv });
    await page.click('#csv-customer-dry');
    const dry = await settledMsg(page, 'csv-customer-msg');
    assert.equal(dry.kind, 'ok', dry.text);
    assert.equal(dry.text.split('\n')[0], `下見：${rows}行のうち、${rows}件が新しく入ります`);
    // each row of the preview is a line of the file and its cells, never an object's text
    assert.match(dry.text, /\n {2}文字コード：utf-8\n {2}中身（先頭 \d+ 件）：\n {4}L2\u3000名前：[^\n{}]+\u3000メール：/);
    assert.equal(await page.isDisabled('#csv-customer-run'), false);
    assert.equal((await invoke('data_status')).value.customer, 0, 'a dry run writes nothing');

    // rows written: the page loads again and comes back to the CSV card with the report
    await page.$eval('#csv-customer-msg', (m) => { m.className = 'jmsg csv-msg'; });
    await Promise.all([page.waitForEvent('load'), page.click('#csv-customer-run')]);
    await page.waitForFunction(() => document.querySelector('.screen.active')?.dataset.screen === 'jisha' &&
      getComputedStyle(document.getElementById('set-card-csv')).display !== 'none');
    const done = await settledMsg(page, 'csv-customer-msg');
    assert.equal(done.kind, 'ok', done.text);
    assert.equal(done.text.split('\n')[0], `取り込み完了：${rows}件を入れました`);
    await shot(page, 'jisha-csv-real-light');
    assert.equal((await invoke('data_status')).value.customer, rows);

    // the same file again (chosen anew: the new page holds no choice): nothing new, every row
    // already in, and the page stays
    await page.setInputFiles('#csv-customer-file', { name: 'customer.csv', mimeType: 'text/csv', buffer: csv });
    await page.click('#csv-customer-dry');
    await page.waitForFunction(() => !document.getElementById('csv-customer-run').disabled);
    await page.$eval('#csv-customer-msg', (m) => { m.className = 'jmsg csv-msg'; });
    await page.click('#csv-customer-run');
    const again = await settledMsg(page, 'csv-customer-msg');
    assert.equal(again.text.split('\n').slice(0, 2).join('\n'), `取り込み完了：0件を入れました\n  既に入っていた：${rows}件`);
    assert.equal((await invoke('data_status')).value.customer, rows);
    assert.deepEqual(errors, []);
  }));

test('real backend: a file of many bad rows and a quote left open shows three errors, the count of the others and the warning',
  needsDriver, () => onRealBackend(async (invoke, openCsvCard) => {
    const { page, errors } = await openCsvCard();

    // 300 rows without a name, one good row, and a last line whose quote never closes
    const lines = ['name,email'];
    for (let i = 0; i < 300; i++) lines.push(`,n${i}@example.com`);
    lines.push('山田,y@example.com', '佐藤,"s@example.com', '');
    const csv = Buffer.from(lines.join('\n'), 'utf8');
    await page.setInputFiles('#csv-customer-file', { name: 'bad.csv', mimeType: 'text/csv', buffer: csv });
    await page.click('#csv-customer-dry');
    const dry = await settledMsg(page, 'csv-customer-msg');
    assert.equal(dry.kind, 'warn', dry.text);
    assert.deepEqual(dry.text.split('\n').slice(0, 9), [
      '下見：302行のうち、2件が新しく入ります',
      '  読めなかった行：300件',
      '  文字コード：utf-8',
      '  注意：L303 で開いた引用符（"）が閉じないまま、ファイルが終わりました。引用符の閉じ忘れを直して、もう一度取り込んでください。',
      '  エラー例：',
      '    L2 name が空です',
      '    L3 name が空です',
      '    L4 name が空です',
      '    …他 297 件',
    ]);
    assert.deepEqual(errors, []);
  }));
