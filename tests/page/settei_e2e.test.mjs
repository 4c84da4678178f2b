// The settings screen and the link cards against the real backend, through the HTTP bridge to
// quorvane-invoke on a temporary home: the setup profile in the band, the fresh status of the
// UTAGE and Stripe cards, a Stripe key of the wrong form, and the expense tagging saved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite } from './support/page.mjs';
import { SIDE, sideRow } from './support/side.mjs';
import { INVOKE, driver, startBridge, bridgeScript } from './support/real_backend.mjs';

const suite = pageSuite();

test('real backend: the profile\'s target and staff in the band, fresh link cards, a refused key and the tagging saved',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-settei-e2e-'));
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      assert.equal((await invoke('data_status')).ok, true);
      const saved = await invoke('setup_set', { headcount: 2, targetAtmark: 20000000 });
      assert.equal(saved.ok, true, JSON.stringify(saved.value));

      const { page, errors } = await suite.open({ fragment: 'settings', initScript: bridgeScript(bridge.url) });
      await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '', null, { timeout: 60000 });
      assert.deepEqual(await page.evaluate(() => [document.getElementById('s-at').value, document.getElementById('s-staff').value]), ['2,000', '2']);
      const line = await page.evaluate(() => {
        const copy = document.getElementById('mk-setup-line').cloneNode(true);
        copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
        return copy.textContent;
      });
      assert.equal(line, '最初の設定で決めた ＠2,000万・2人 が入っています');

      // the tagging card falls back to the sample accounts without a link; saving stores the defaults.
      // It sits on the page of the share breakdown, opened from the side bar.
      await page.waitForFunction(() => document.getElementById('kh-msg').textContent.startsWith('科目一覧の取得に失敗（見本を表示中）：'), null, { timeout: 60000 });
      await sideRow(page, SIDE.goals, 'p6');
      await page.click('#kh-save');
      await page.waitForFunction(() => document.getElementById('kh-msg').textContent.startsWith('保存'), null, { timeout: 60000 });
      const said = /^保存しました（(\d+) 行）$/.exec(await page.textContent('#kh-msg'));
      assert.ok(said, await page.textContent('#kh-msg'));
      const mapping = await invoke('mapping_get');
      assert.equal(mapping.value.length, Number(said[1]));
      const kinds = Object.fromEntries(mapping.value.map((r) => [r.account_name + (r.sub_account_name ? '|' + r.sub_account_name : ''), r.kind]));
      assert.deepEqual([kinds['給料賃金'], kinds['荷造運賃'], kinds['地代家賃'], kinds['図書研究費'], kinds['研修費用']],
        ['human', 'variable', 'fixed', 'future', 'future']);

      // the link cards of a fresh home
      await sideRow(page, SIDE.jisha, 'stripe');
      await page.waitForFunction(() => document.getElementById('utg-status').textContent !== '' && document.getElementById('stp-status').textContent !== '', null, { timeout: 60000 });
      assert.deepEqual(await page.evaluate(() => ['utg-masked', 'stp-masked', 'stp-status'].map((id) => document.getElementById(id).textContent)),
        ['（まだ入っていません）', '（まだ入っていません）', 'これまで取り込んだ Stripe 明細：0 件 ／ 合計 0 円']);
      const status = await page.evaluate(() => {
        const copy = document.getElementById('utg-status').cloneNode(true);
        copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
        return copy.textContent;
      });
      assert.equal(status, 'これまで取り込んだ UTAGE 明細：0 件 ／ 合計 0 円\nUTAGE から入っている名簿：0 行（延べ）');

      await page.fill('#stp-key', 'pk_test_1234567890');
      await page.click('#stp-save');
      await page.waitForFunction(() => document.getElementById('stp-msg').textContent.startsWith('保存に失敗：'), null, { timeout: 60000 });
      const refused = await invoke('stripe_save_key', { secretKey: 'pk_test_1234567890' });
      assert.equal(refused.ok, false);
      assert.equal(await page.textContent('#stp-msg'), '保存に失敗：' + refused.value);
      assert.equal((await invoke('stripe_status')).value.has_key, false);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });

test('real backend: the stance card shows what is stored, stores a choice, and the advisor\'s stance lamp lights',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-stance-e2e-'));
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      assert.equal((await invoke('setup_set', { headcount: 1, targetAtmark: 20000000 })).ok, true);
      const lamp = async () => (await invoke('torikomi_ichiran_status')).value.alive[7];
      assert.equal(await lamp(), false);

      const { page, errors } = await suite.open({ fragment: 'settings', initScript: bridgeScript(bridge.url) });
      // the text as read, without the "i" of a glossary marker
      const text = (id) => page.evaluate((id) => {
        const copy = document.getElementById(id).cloneNode(true);
        copy.querySelectorAll('.tm > i').forEach((i) => i.remove());
        return copy.textContent;
      }, id);
      await sideRow(page, SIDE.goals, 'p1');
      await page.click('#mk-to-tachii');
      await page.waitForSelector('#set-card-tachii', { state: 'visible' });
      await page.waitForFunction(() => document.getElementById('st-move-now').textContent.startsWith('打ち手の向きはまだ'), null, { timeout: 60000 });
      assert.equal(await text('st-talvo-now'), 'TALVO はまだ決めていません');

      await page.click('#st-talvo button[data-talvo="P"]');
      await page.waitForFunction(() => document.getElementById('st-msg').textContent.startsWith('保存しました'), null, { timeout: 60000 });
      await page.click('#st-move button[data-move="yoko"]');
      await page.waitForFunction(() => document.getElementById('st-move-now').textContent.includes('横移動'), null, { timeout: 60000 });

      const stored = (await invoke('stance_get')).value;
      assert.deepEqual([stored.talvo, stored.move_mode, stored.move_effective, stored.move_reason], ['P', 'yoko', 'yoko', '設定で手で選んだ向き']);
      assert.equal(await text('st-talvo-now'), `我が社は TALVO の ${stored.talvo_label}（${stored.talvo_at} に決めました）`);
      assert.equal(await text('st-move-now'), `打ち手の向きは ${stored.move_label}（自分で選択・${stored.move_at} に決めました）`);
      assert.equal(await text('st-move-reason'), '理由：設定で手で選んだ向き');
      assert.equal(await lamp(), true);

      // a fresh page reads the stored stance back
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => document.getElementById('st-talvo-now').textContent.startsWith('我が社は'), null, { timeout: 60000 });
      assert.equal(await text('st-talvo-now'), `我が社は TALVO の ${stored.talvo_label}（${stored.talvo_at} に決めました）`);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });

test('real backend: what the owner typed in the band comes back after installing and after removing the sample',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-settei-e2e-'));
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    const LONG = { timeout: 60000 };
    try {
      assert.equal((await invoke('setup_set', { headcount: 2, targetAtmark: 20000000 })).ok, true);
      const { page, errors } = await suite.open({ fragment: 'settings', initScript: bridgeScript(bridge.url) });
      await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '', null, LONG);
      await sideRow(page, SIDE.goals, 'p1');
      const typed = { grate: '81.5', 's-life': '320,000', 's-biz': '150,000', 's-cho': '18', h2: '3' };
      for (const [id, v] of Object.entries(typed)) await page.fill('#' + id, v);
      const band = () => page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).value])), [...Object.keys(typed), 's-at', 's-staff']);
      const want = { ...typed, 's-at': '2,000', 's-staff': '2' };
      assert.deepEqual(await band(), want);

      // the sample installed from the own-data screen's box: the page loads again
      await sideRow(page, SIDE.jisha, 'sample');
      await page.waitForSelector('#sample-data-install', { state: 'visible', ...LONG });
      await bridge.idle();
      await Promise.all([page.waitForEvent('load', LONG), page.click('#sample-data-install')]);
      await page.waitForFunction(() => document.documentElement.classList.contains('ds-sample'), null, LONG);
      assert.equal((await invoke('sample_data_status')).value.installed, true);
      await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '', null, LONG);
      assert.deepEqual(await band(), want, 'after the install');

      // removed again with two presses: the next load keeps them too
      await page.waitForFunction(() => document.getElementById('sample-data-state').textContent.startsWith('サンプルデータが入っています'), null, LONG);
      await sideRow(page, SIDE.jisha, 'sample');
      await bridge.idle();
      await page.click('#sample-data-remove');
      await Promise.all([page.waitForEvent('load', LONG), page.click('#sample-data-remove')]);
      await page.waitForFunction(() => document.documentElement.classList.contains('ds-empty'), null, LONG);
      await page.waitForFunction(() => document.getElementById('mk-setup-line').textContent !== '', null, LONG);
      assert.deepEqual(await band(), want, 'after the removal');
      await sideRow(page, SIDE.goals, 'p1');
      assert.match(await page.textContent('#band-memo'), /81\.5%・.*配分 4:3:2:2・個人の生活費 320,000円／月・無収入時支出 150,000円／月・個人の貯蓄率 18% を使います。$/);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
