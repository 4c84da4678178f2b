// The list of what the advisor reads against the real backend: on a fresh home only the
// standing principles, the consultation genre and the list of what is missing are lit; the
// consistency check lights as its condition says, with customers or products and no payment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite } from './support/page.mjs';
import { INVOKE, driver, resolving, startBridge, bridgeScript } from './support/real_backend.mjs';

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

// What the card says of the consistency check: it lights when any of these came in.
const CHECK_WHEN = 'お客さま・決済・商品のどれかが1件でも入ったら';

test('real backend: the consistency check lights with customers, or products, and no payment, as its condition says',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const cases = [
      { name: 'nothing in', kinds: [], lit: false },
      { name: 'customers only', kinds: ['customer'], lit: true },
      { name: 'products only', kinds: ['product'], lit: true },
    ];
    for (const c of cases) {
      const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-torikomi-e2e-'));
      const invoke = driver(home);
      const bridge = await startBridge(invoke);
      try {
        for (const kind of c.kinds) {
          const file = path.join(home, `${kind}.csv`);
          await fsp.writeFile(file, await resolving(invoke)('csv_sample_get', { kind }));
          const report = await resolving(invoke)(`csv_import_${kind}`, { path: file, dryRun: false });
          assert.ok(report.inserted > 0, `${c.name}: ${JSON.stringify(report)}`);
        }
        const { page, errors } = await suite.open({ fragment: 'jisha', initScript: bridgeScript(bridge.url) });
        await page.waitForFunction(() => document.getElementById('ti-n').textContent !== '?', null, { timeout: 60000 });
        const row = await page.$eval('#ti-groups tr[data-k="5"]', (r) => ({
          lit: r.querySelector('.ti-lamp').classList.contains('on'), when: r.querySelector('.ti-when').textContent,
        }));
        assert.deepEqual(row, { lit: c.lit, when: CHECK_WHEN }, c.name);
        // no payment in any of them: the payments row stays dark
        assert.equal(await page.$eval('#ti-groups tr[data-k="6"] .ti-lamp', (l) => l.classList.contains('on')), false, c.name);
        assert.deepEqual(errors, [], c.name);
      } finally {
        await bridge.close();
        await fsp.rm(home, { recursive: true, force: true });
      }
    }
  });
