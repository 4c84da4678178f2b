// The persona card and the dialogue against the real backend: quorvane-invoke behind the HTTP
// bridge on a temporary home. A project folder written here is imported, a row archived and
// restored on disk, the dialogue started for a new name, two questions answered, and the
// document read back from disk; entering again resumes after the two answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite, shot, screenSettled } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript, resolving } from './support/real_backend.mjs';

const suite = pageSuite();
const LONG = { timeout: 60000 };
const csv = (lines) => Array.from(Buffer.from(lines.join('\n') + '\n', 'utf8'));

const waitMsg = (page, text) => page.waitForFunction((t) => document.getElementById('persona-msg').textContent === t, text, LONG);
const names = (page, sel) => page.$$eval(sel, (rs) => rs.map((r) => r.querySelector('.pe-name').textContent));
const lastAi = (page) => page.$eval('#sb-log', (log) => [...log.querySelectorAll('.sb-ai .sb-body')].pop().textContent);

async function answer(page, text, nextPrompt) {
  await page.fill('#sb-input', text);
  await page.click('#sb-send');
  await page.waitForFunction((t) => {
    const all = [...document.querySelectorAll('#sb-log .sb-ai .sb-body')];
    return all.length && all[all.length - 1].textContent.includes(t);
  }, nextPrompt, LONG);
}

test('real backend: import a project folder, archive and restore a row, a dialogue for a new name answered twice',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-persona-e2e-'));
    const personaDir = path.join(home, 'config', 'com.orin.quorvane', 'persona');
    const project = path.join(home, 'work', 'shop');
    await fsp.mkdir(path.join(project, 'context'), { recursive: true });
    await fsp.writeFile(path.join(project, 'context', '常連 佐藤.md'), '# ペルソナ｜常連 佐藤\n\n- 名前：佐藤\n');
    await fsp.writeFile(path.join(project, 'context', '新規 田中.md'), '# ペルソナ｜新規 田中\n');
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      const ok = resolving(invoke);
      await ok('setup_set', { headcount: 1 }); // no first-start wizard over the screen
      // customers of its own, so the customers screen shows its cards
      await ok('csv_import_customer_bytes', { filename: 'customers.csv', source: null, dryRun: false,
        bytes: csv(['name,email', '"山本 一郎",ichiro@example.jp', '"川口 春",haru@example.jp']) });

      const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridgeScript(bridge.url), viewport: { width: 1440, height: 900 } });
      await page.evaluate(() => { if (window.__pageNav && window.__pageNav.kokyaku) window.__pageNav.kokyaku.show('persona'); });
      await page.waitForFunction(() => document.getElementById('persona-list').textContent.startsWith('まだペルソナはありません。'), null, LONG);
      assert.equal(await page.isVisible('#persona-card'), true);

      // import: both files come in; a second run passes them over as taken
      await page.click('#persona-import');
      await page.fill('#persona-import-path', '  ' + project + '  ');
      await page.click('#persona-import-run');
      await waitMsg(page, '取り込み：2件／見送り：0件');
      await page.waitForFunction(() => document.querySelectorAll('#persona-list .pe-row').length === 2, null, LONG);
      assert.deepEqual((await names(page, '#persona-list .pe-row')).sort(), ['常連 佐藤', '新規 田中']);
      assert.equal(fs.existsSync(path.join(personaDir, '常連 佐藤.md')), true);
      await page.click('#persona-import-run');
      await waitMsg(page, '取り込み：0件／見送り：2件');
      await page.click('#persona-import-cancel');

      // archive the row of 常連 佐藤 and restore it, on disk as in the list
      const rowOf = (name) => page.locator('#persona-list .pe-row', { hasText: name });
      await rowOf('常連 佐藤').locator('.pe-name').click();
      await rowOf('常連 佐藤').locator('.pe-more').click();
      await page.click('.pe-menu >> text=アーカイブする（一覧から外す）');
      await waitMsg(page, '常連 佐藤 をアーカイブしました（中身は残っています）。');
      await page.waitForFunction(() => document.getElementById('persona-arc-toggle').textContent === 'アーカイブ（1）を見る', null, LONG);
      assert.deepEqual(await names(page, '#persona-list .pe-row'), ['新規 田中']);
      assert.equal(await page.isDisabled('#persona-export'), true);
      assert.equal(fs.existsSync(path.join(personaDir, '常連 佐藤.md')), false);
      assert.equal(fs.existsSync(path.join(personaDir, 'アーカイブ', '常連 佐藤.md')), true);
      await page.click('#persona-arc-toggle');
      await page.click('#persona-arc-list .pe-row >> text=戻す');
      await waitMsg(page, '常連 佐藤 を一覧に戻しました。');
      await page.waitForFunction(() => document.getElementById('persona-arc').hidden && document.querySelectorAll('#persona-list .pe-row').length === 2, null, LONG);
      assert.equal(await fsp.readFile(path.join(personaDir, '常連 佐藤.md'), 'utf8'), '# ペルソナ｜常連 佐藤\n\n- 名前：佐藤\n');
      await screenSettled(page);
      await shot(page, 'persona-e2e-light');

      // the dialogue for a new name: asked first, then the blank sheet and Q1
      await page.click('#persona-new');
      await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true, null, LONG);
      await page.fill('#sb-input', '田中 真理子');
      await page.click('#sb-send');
      await page.waitForFunction(() => window.__TAIWA_STATE && document.querySelector('#sb-log .tw-btns'), null, LONG);
      assert.match(await page.textContent('#sb-log'), /ここから 33問、あなたのペルソナ「田中 真理子」を組み立てていきます。/);
      assert.match(await lastAi(page), /^Q1／33　これまで会ってきたお客さんの中で、いちばん相手をしていて楽だった人/);
      const file = path.join(personaDir, '田中 真理子.md');
      assert.equal((await fsp.readFile(file, 'utf8')).split('\n').filter((l) => l.endsWith('：（まだ答えていません）')).length, 66);

      await answer(page, '美容室を営む佐藤 恵さん', '裏を1枚めくる問い');
      await answer(page, '「髪より先に、話を聞いてほしくて」\nと言っていました', 'Q2／33');
      const doc = await fsp.readFile(file, 'utf8');
      assert.match(doc, /\n### 好きなお客さん1人目\n- 名前：美容室を営む佐藤 恵さん\n- 初めての一言（原文）：「髪より先に、話を聞いてほしくて」 \/ と言っていました\n/);
      assert.equal(doc.split('\n').filter((l) => l.endsWith('：（まだ答えていません）')).length, 64);
      // the counter counts the question being answered: Q2 now
      assert.equal(await page.textContent('#taiwa-progress'), '2／33');
      assert.match(await page.textContent('#taiwa-now'), /^いま答える問い：Q2/);
      assert.match(await page.textContent('#taiwa-doc .tw-last'), /^- 初めての一言（原文）：「髪より先に/);
      await screenSettled(page);
      await shot(page, 'taiwa-e2e-light');
      await page.evaluate(() => { document.documentElement.dataset.theme = 'dark'; });
      await shot(page, 'taiwa-e2e-dark');
      await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });

      // the page reloaded ends the mode; entering again from the card resumes after the two answers
      await page.reload({ waitUntil: 'load' });
      await page.evaluate(() => { window.__goto('kokyaku'); if (window.__pageNav && window.__pageNav.kokyaku) window.__pageNav.kokyaku.show('persona'); });
      const again = page.locator('#persona-list .pe-row', { hasText: '田中 真理子' });
      await again.waitFor(LONG);
      await again.locator('.pe-name').click();
      await page.click('#persona-taiwa');
      await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.q_idx === 1 && document.querySelector('#sb-log .tw-btns'), null, LONG);
      assert.equal(await page.evaluate(() => window.__TAIWA_STATE.phase), 'main');
      assert.match(await page.textContent('#sb-log'), /ペルソナ「田中 真理子」は、2 個の欄まで答えが入っています。続きの Q2 から始めます。/);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });

test('real backend: the list follows what the dialogue writes; a press for a new persona mid-dialogue never writes the name as an answer',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-persona-e2e-'));
    const personaDir = path.join(home, 'config', 'com.orin.quorvane', 'persona');
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      const ok = resolving(invoke);
      await ok('setup_set', { headcount: 1 });
      await ok('csv_import_customer_bytes', { filename: 'customers.csv', source: null, dryRun: false,
        bytes: csv(['name,email', '"山本 一郎",ichiro@example.jp']) });
      const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridgeScript(bridge.url), viewport: { width: 1280, height: 800 } });
      const toCard = () => page.evaluate(() => { window.__goto('kokyaku'); window.__pageNav.kokyaku.show('persona'); });
      await toCard();
      await page.waitForFunction(() => document.getElementById('persona-list').textContent.startsWith('まだペルソナはありません。'), null, LONG);

      // a new persona through the dialogue, one answer typed after pressing 送る with the mouse
      await page.click('#persona-new');
      await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true, null, LONG);
      await page.fill('#sb-input', '小川 陽子');
      await page.click('#sb-send');
      await page.waitForFunction(() => window.__TAIWA_STATE && document.querySelector('#sb-log .tw-btns'), null, LONG);
      await page.click('#sb-input');
      await page.keyboard.type('花屋の店主');
      await page.click('#sb-send');
      await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.phase === 'followup', null, LONG);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'sb-input');
      const file = path.join(personaDir, '小川 陽子.md');
      const written = await fsp.readFile(file, 'utf8');
      assert.match(written, /\n- 名前：花屋の店主\n/);

      // the card lists the new document without a restart
      await toCard();
      await page.waitForFunction(() => [...document.querySelectorAll('#persona-list .pe-name')].some((n) => n.textContent === '小川 陽子'), null, LONG);

      // pressed again with nothing selected: the dialogue ends, the name asked for makes another persona
      await page.click('#persona-taiwa');
      await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true && window.__TAIWA_STATE === null, null, LONG);
      assert.match(await page.textContent('#sb-log'), /^ペルソナ「小川 陽子」との対話は、ここでいったん止めました。/);
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'sb-input', null, LONG);
      await page.keyboard.type('陽子');
      await page.click('#sb-send');
      await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '陽子' && document.querySelector('#sb-log .tw-btns'), null, LONG);
      assert.equal(await fsp.readFile(file, 'utf8'), written, 'the first document is left as it was');
      assert.equal(fs.existsSync(path.join(personaDir, '陽子.md')), true);
      await toCard();
      await page.waitForFunction(() => document.querySelectorAll('#persona-list .pe-row').length === 2, null, LONG);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
