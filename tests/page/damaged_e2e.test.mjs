// A damaged database file that still opens, against the real backend: with the program closed,
// 4 KiB of random bytes overwrite a page in the middle of quorvane.db (SQLite's quick check then
// reports the damage). The page must show the failure, the backend's own text, on the money and
// the customers screens instead of calling them empty, and tell the owner about the damaged file
// once, with its path and what to do, while the page stays usable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite, shot } from './support/page.mjs';
import { INVOKE, driver, homeEnv, startBridge, bridgeScript } from './support/real_backend.mjs';

const suite = pageSuite();

// A home set up with a long RUREZ history (the one table every data count reads through its own
// pages), whose middle page is then overwritten, as the owner's disk or a copy gone wrong would.
// The first byte is set to one no page starts with, so that every read of the page fails
// whatever the dice gave; the rest stays random.
function damagedHome(home) {
  const env = homeEnv(home);
  execFileSync(INVOKE, ['setup_set', JSON.stringify({ headcount: 1 })], { env, stdio: 'pipe' });
  const db = path.join(home, 'config', 'com.orin.quorvane', 'quorvane.db');
  const sql = (text) => execFileSync('sqlite3', [db, text], { env, encoding: 'utf8' }).trim();
  sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
       INSERT INTO strac (source, month, account, bumon, amount, memo)
       SELECT 'history', printf('%04d-%02d', 2000 + i / 12, i % 12 + 1), '売上高', 'pl', i * 1000, printf('%0300d', i) FROM n`);
  const leaves = "FROM dbstat WHERE name = 'strac' AND pagetype = 'leaf'";
  const page = Number(sql(`SELECT pageno ${leaves} ORDER BY pageno LIMIT 1 OFFSET (SELECT COUNT(*) / 2 ${leaves})`));
  const size = Number(sql('PRAGMA page_size'));
  const junk = crypto.randomBytes(4096);
  junk[0] = 0xff;
  const fd = fs.openSync(db, 'r+');
  fs.writeSync(fd, junk, 0, junk.length, (page - 1) * size);
  fs.closeSync(fd);
  // the quick check names the damage, or stops at it
  const checked = spawnSync('sqlite3', [db, 'PRAGMA quick_check'], { env, encoding: 'utf8' });
  assert.notEqual(checked.stdout.trim(), 'ok', 'the file is damaged');
  return db;
}

test('real backend, damaged file: the money and customers screens show the failure; the notice comes once',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-damaged-e2e-'));
    const db = damagedHome(home);
    const bridge = await startBridge(driver(home));
    try {
      const { page, errors } = await suite.open({ fragment: 'bunseki', initScript: bridgeScript(bridge.url) });
      // the notice of the damaged file: the backend's texts, its path, what to do
      await page.waitForSelector('#dbkizu');
      const notice = await page.evaluate(() => ({
        title: document.querySelector('.dbkizu-title').textContent,
        heading: document.querySelector('.dbkizu-head').textContent,
        body: document.querySelector('.dbkizu-body').textContent,
        focus: document.activeElement.textContent,
      }));
      assert.equal(notice.title, 'データベースのファイルが壊れています');
      assert.equal(notice.heading, 'データベースのファイルが壊れていて、読み書きできないところがあります。');
      assert.match(notice.body, /^理由：データベースのファイルが壊れているか、データベースではありません。/);
      // no tray host beside this backend: the way out is Ctrl+Q, no tray is named
      for (const part of ['ファイル：' + db, '1. クォルヴェインの画面で Ctrl+Q を押して終わらせてから、', 'quorvane.db-wal と quorvane.db-shm', '消さずに取っておいてください',
        'その写しを quorvane.db としてこのフォルダに戻してください']) assert.ok(notice.body.includes(part), part + '\n' + notice.body);
      assert.ok(!notice.body.includes('トレイ'), notice.body);
      // waiting mends no damaged file: no reason asks for it
      assert.ok(!notice.body.includes('少し待って'), notice.body);
      assert.equal(notice.focus, '閉じる');
      await shot(page, 'damaged-notice');
      await page.keyboard.press('Escape');
      assert.equal(await page.$('#dbkizu'), null, 'Escape closed it, the page is there again');

      // the money screen: the failure, not "まだ数字が入っていません"
      const bar = (screen) => page.$eval(`.screen[data-screen="${screen}"] .fillin[data-fill]`, (b) => ({
        shown: !b.hidden && b.getClientRects().length > 0, text: b.textContent,
      }));
      const failure = /^読めません読み込みに失敗：データベースのファイルが壊れているか、データベースではありません。/;
      await page.waitForFunction(() => document.querySelector('.screen[data-screen="bunseki"] .fillin.fi-failed'));
      let b = await bar('bunseki');
      assert.ok(b.shown, 'the money screen\'s bar is shown');
      assert.match(b.text, failure);
      assert.ok(!b.text.includes('まだ数字が入っていません'));
      await shot(page, 'damaged-bunseki');

      // the customers screen, whose loads meet the same file: its bar says so too, and the
      // notice, closed, does not come back for the answers of this visit
      await page.evaluate(() => window.__goto('kokyaku'));
      await page.waitForFunction(() => document.querySelector('.screen[data-screen="kokyaku"]').getAttribute('data-kk-start') === 'done'
        && !document.querySelector('.screen[data-screen="kokyaku"]').hasAttribute('data-kk-loading'), null, { timeout: 60000 });
      await bridge.idle();
      b = await bar('kokyaku');
      assert.ok(b.shown, 'the customers screen\'s bar is shown');
      assert.match(b.text, failure);
      assert.equal(await page.$('#dbkizu'), null, 'the notice is told once');
      await shot(page, 'damaged-kokyaku');
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
