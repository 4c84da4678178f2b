// The advisor's AI-work box against the real backend: quorvane-invoke behind the HTTP bridge on a
// temporary home holding a small Claude Code log folder. The folder is offered as a candidate,
// registered by its chip, read, and its topics come back as the text the advisor reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite, shot, screenSettled } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript } from './support/real_backend.mjs';

const suite = pageSuite();

const line = (v) => JSON.stringify(v) + '\n';
const said = (text) => line({ type: 'user', message: { role: 'user', content: text }, timestamp: '2026-12-01T01:00:00.000Z' });

// Two sessions of one project, the named one touched last; both within the last week.
async function claudeFolder(home) {
  const root = path.join(home, '.claude');
  const project = path.join(root, 'projects', '-Users-mika-shop');
  await fsp.mkdir(project, { recursive: true });
  const first = path.join(project, 'a1.jsonl');
  const second = path.join(project, 'b2.jsonl');
  await fsp.writeFile(first, said('<command-name>/clear</command-name>') + said('請求書のテンプレートを直したい'));
  await fsp.writeFile(second, said('最初の一言') + line({ type: 'custom-title', sessionId: 'b2', customTitle: '月次の締め <b>自動化</b>' }));
  const now = Date.now() / 1000;
  await fsp.utimes(first, now - 2 * 86400, now - 2 * 86400);
  await fsp.utimes(second, now - 3600, now - 3600);
  return root;
}

test('real backend: a log folder offered, registered by its chip, read, and its topics shown as the advisor reads them',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-aidoku-e2e-'));
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      const root = await claudeFolder(home);
      assert.equal((await invoke('setup_set', { headcount: 1 })).ok, true); // no first-start wizard over the screen
      const { page, errors } = await suite.open({ fragment: 'sanbo', initScript: bridgeScript(bridge.url), storage: { quorvane_haishoku: 'light' } });
      await page.waitForSelector('#sb-log .sb-ai');
      await page.click('.side-sub .sub-item[data-go="aitsunagu"]');
      await page.waitForSelector('#ai-list .ai-empty', { timeout: 60000 });
      await page.waitForSelector('#ai-cands .ai-chip', { timeout: 60000 });
      assert.deepEqual(await page.$$eval('#ai-cands .ai-chip', (cs) => cs.map((c) => c.textContent)), ['Claude Code']);

      await page.click('#ai-cands .ai-chip');
      await page.waitForSelector('#ai-cands .ai-chip.on', { timeout: 60000 });
      assert.equal(await page.textContent('#ai-msg'), `登録しました：${root}`);
      assert.equal(await page.textContent('#ai-cands .ai-chip'), 'Claude Code ✓');
      assert.deepEqual((await invoke('aidoku_folders_get')).value, [{ path: root, engine: 'claude_code', label: 'Claude Code' }]);

      // the same path typed again is refused and nothing changes
      await page.fill('#ai-path', root);
      await page.click('#ai-add-btn');
      await page.waitForFunction(() => document.getElementById('ai-msg').textContent.startsWith('もう登録'), null, { timeout: 60000 });
      assert.equal((await invoke('aidoku_folders_get')).value.length, 1);

      await page.click('#ai-list .ai-folder button:has-text("読んでみる")');
      await page.waitForSelector('#ai-list .ai-session', { timeout: 60000 });
      assert.match(await page.textContent('#ai-list .ai-scan-head'), /^Claude Code　全 2 件　（いちばん古い：\d{4}-\d\d-\d\d \d\d:\d\d　いちばん新しい：\d{4}-\d\d-\d\d \d\d:\d\d）$/);
      assert.deepEqual(await page.$$eval('#ai-list .ai-session-name', (n) => n.map((x) => x.textContent)),
        ['月次の締め <b>自動化</b>', '請求書のテンプレートを直したい']);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#ai-list .ai-session b').length), 0);

      await page.click('#ai-prev-btn');
      await page.waitForFunction(() => document.getElementById('ai-prev-text').textContent.startsWith('（お使いの AI で、'), null, { timeout: 60000 });
      const text = await page.textContent('#ai-prev-text');
      assert.equal(text, (await invoke('aidoku_prefix', { sinceDays: 7, topN: 8 })).value);
      assert.match(text, /題：月次の締め <b>自動化<\/b>/);
      await screenSettled(page);
      await page.evaluate(() => { const m = document.querySelector('.main'); m.scrollTop = m.scrollHeight; });
      await shot(page, 'sanbo-aidoku-e2e-light');
      // the folder was only read
      assert.deepEqual((await fsp.readdir(root, { recursive: true })).sort(), ['projects', 'projects/-Users-mika-shop', 'projects/-Users-mika-shop/a1.jsonl', 'projects/-Users-mika-shop/b2.jsonl']);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
