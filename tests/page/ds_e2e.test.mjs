// The data state against the real backend: the page's bridge forwards every call to a small
// HTTP bridge on 127.0.0.1 that runs the headless driver quorvane-invoke on a temporary home.
// From an empty database, "サンプルデータを入れて試す" installs the sample and the page comes
// back in the sample state; removing it gives the empty state again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageSuite } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript, listRows } from './support/real_backend.mjs';

const suite = pageSuite();

const dsState = (page) => page.waitForFunction(() => document.documentElement.className.match(/\bds-(empty|sample|own)\b/))
  .then(() => page.evaluate(() => window.__DS.state));

test('real backend: set up, then "サンプルデータを入れて試す" on an empty database gives the sample state; removing it empties again',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-e2e-'));
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      assert.equal((await invoke('data_status')).ok, true); // opens and prepares the database

      const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridgeScript(bridge.url) });
      assert.equal(await dsState(page), 'empty');

      // first start: the wizard asks, and completing it stores the profile
      await page.waitForFunction(() => !document.getElementById('setup').hidden);
      await page.click('#setup [data-p="1"] [data-next="2"]');
      await page.fill('#su-hc', '2');
      await page.click('#setup [data-p="2"] [data-next="3"]');
      await page.click('#setup [data-target="3000"]');
      await page.click('#setup [data-p="3"] [data-next="4"]');
      await page.fill('#su-by', '2028-03');
      await Promise.all([page.waitForEvent('load'), page.click('#su-done')]);
      const profile = await invoke('setup_get');
      assert.deepEqual([profile.value.done, profile.value.headcount, profile.value.target_atmark, profile.value.target_by],
        [true, 2, 30000000, '2028-03']);

      assert.equal(await dsState(page), 'empty');
      assert.equal(await page.evaluate(() => document.getElementById('setup').hidden), true, 'set up: no wizard');
      const sampleBtn = '.screen[data-screen="kokyaku"] .fillin .fi-sample';
      await page.waitForSelector(sampleBtn, { state: 'visible' });
      assert.equal(await page.textContent('.screen[data-screen="kokyaku"] .fi-badge'), '空');
      // what the empty screens promise of the sample, to hold it to after the install
      const promised = await page.evaluate(() => ({
        customers: document.querySelector('.screen[data-screen="kokyaku"] .fillin').textContent.match(/架空の会社の (\d+) 人/),
        months: document.querySelector('.screen[data-screen="bunseki"] .fillin').textContent.match(/架空の会社の (\d+) ヶ月分/),
      }));
      assert.ok(promised.customers && promised.months, JSON.stringify(promised));

      // the screens' start-up loads are answered first, so the install is not queued behind them
      await bridge.idle();
      await Promise.all([page.waitForEvent('load', { timeout: 60000 }), page.click(sampleBtn)]);
      assert.equal(await dsState(page), 'sample');
      const after = await page.evaluate(() => ({
        mode: window.__SAMPLE_MODE,
        customers: window.__DS.counts.customer,
        classes: [...document.documentElement.classList].filter((c) => c.startsWith('ds-')),
        dot: document.querySelector('.sitem[data-goto="kokyaku"]').getAttribute('data-status'),
      }));
      assert.equal(after.mode, true);
      assert.ok(after.customers > 0, String(after.customers));
      assert.equal(after.customers, Number(promised.customers[1]));
      assert.equal(listRows((await invoke('kokyaku_xray_list')).value).customers.length, Number(promised.customers[1]));
      for (const series of ['mf_monthly_series', 'strac_series'])
        assert.equal((await invoke(series)).value.months.length, Number(promised.months[1]), series);
      assert.deepEqual([after.classes, after.dot], [['ds-sample'], 'live']);
      await page.waitForFunction(() => document.querySelector('.screen.active').dataset.screen === 'kokyaku');
      await page.waitForFunction(() => document.querySelector('.screen[data-screen="kokyaku"] .fillin').hidden);
      const status = await invoke('sample_data_status');
      assert.equal(status.value.installed, true);

      // the own-data screen's box names the install and removes it with two presses
      await page.evaluate(() => window.__goto('jisha'));
      await page.waitForFunction(() => document.getElementById('sample-data-state').textContent.startsWith('サンプルデータが入っています（'));
      assert.equal(await page.textContent('#sample-data-state'), `サンプルデータが入っています（${status.value.installed_at}）。印は「見本」のまま出ます。`);
      // the first press arms the button; it stays in view, armed, until the second
      await bridge.idle();
      await page.click('#sample-data-remove');
      assert.equal(await page.textContent('#sample-data-remove'), 'もう一度押すと消します');
      await Promise.all([page.waitForEvent('load', { timeout: 60000 }), page.click('#sample-data-remove')]);
      assert.equal(await dsState(page), 'empty');
      assert.equal((await invoke('sample_data_status')).value.installed, false);
      assert.deepEqual(errors, []);
    } finally {
      await bridge.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
