// The list of what the advisor reads against the real backend: on a fresh home only the
// standing principles, the consultation genre and the list of what is missing are lit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript } from './support/real_backend.mjs';

const suite = pageSuite();

test('real backend: a fresh home reads 3 / 12 with the first group lit',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-torikomi-e2e-'));
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      const direct = await invoke('torikomi_ichiran_status');
      assert.equal(direct.ok, true, JSON.stringify(direct.value));
      assert.deepEqual(Object.keys(direct.value), ['alive', 'counts', 'rows']);

      const { page, errors } = await suite.open({ fragment: 'jisha', initScript: bridgeScript(bridge.url) });
      await page.waitForFunction(() => document.getElementById('ti-n').textContent !== '?', null, { timeout: 60000 });
      assert.equal(await page.$eval('#torikomi-ichiran .jc-sub', (e) => e.textContent), 'AI-Orin が読み込めるもの ── 3 / 12');
      const lit = await page.$$eval('#ti-groups tr[data-k]', (rows) => rows.filter((r) => r.querySelector('.ti-lamp.on')).map((r) => Number(r.dataset.k)));
      assert.deepEqual(lit, [1, 2, 8]);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
