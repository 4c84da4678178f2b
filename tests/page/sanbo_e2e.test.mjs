// The advisor's chat against the real backend: quorvane-invoke behind the HTTP bridge on a
// temporary home, with a fake relay on 127.0.0.1. A question goes out and its answer comes back
// into the log; the next turn continues the stored consultation; a busy relay shows the busy form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pageSuite, shot } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript } from './support/real_backend.mjs';

const suite = pageSuite();

// Answers each chat post from `replies` in turn ({ status, body }) and keeps what was posted.
async function fakeRelay(replies) {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ url: req.url, body: JSON.parse(body || '{}') });
      const r = replies.shift() || { status: 500, body: { message: 'no reply left' } };
      res.writeHead(r.status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(r.body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((r) => server.close(() => r())) };
}

const settled = (page) => page.waitForFunction(() => !document.getElementById('sb-send').disabled
  && !document.querySelector('#sb-log .sb-dots'), null, { timeout: 60000 });

test('real backend: a question sent and answered, the next turn in the same consultation, a busy relay',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-sanbo-e2e-'));
    const relay = await fakeRelay([
      { status: 200, body: { answer: 'まず**粗利**を見ましょう。\n- 先月の数字', conversation_id: 'conv-1', message_id: 'm1' } },
      { status: 200, body: { answer: '次は値上げです。', conversation_id: 'conv-1', message_id: 'm2' } },
      { status: 429, body: { code: 'too_many_requests', message: 'slow down' } },
    ]);
    const saved = process.env.QUORVANE_RELAY_URL;
    process.env.QUORVANE_RELAY_URL = relay.url;
    const invoke = driver(home);
    const bridge = await startBridge(invoke);
    try {
      assert.equal((await invoke('data_status')).ok, true);
      assert.equal((await invoke('setup_set', { headcount: 1 })).ok, true); // no first-start wizard over the screen
      const { page, errors } = await suite.open({ fragment: 'sanbo', initScript: bridgeScript(bridge.url),
        storage: { quorvane_sanbo_genre: 'uriage' } });
      // the catalogue of the backend dresses the screen
      await page.waitForFunction(() => window.__sbReady && window.__sbReady.orin === true, null, { timeout: 60000 });

      await page.fill('#sb-input', '売上が伸びません');
      await page.click('#sb-send');
      await settled(page);
      assert.equal(await page.$eval('#sb-log .sb-ai:last-child .sb-body', (e) => e.innerHTML), 'まず<b>粗利</b>を見ましょう。<br>・ 先月の数字');
      assert.equal(relay.seen.length, 1);
      assert.match(relay.seen[0].url, /\/v1\/chat-messages$/);
      assert.match(JSON.stringify(relay.seen[0].body), /売上が伸びません/);

      const list = await invoke('sanbo_incidents', {});
      assert.equal(list.ok, true, JSON.stringify(list.value));
      const rows = Array.isArray(list.value) ? list.value : (list.value.items || list.value.incidents || []);
      assert.equal(rows.length, 1, JSON.stringify(list.value));

      await page.fill('#sb-input', '値上げは？');
      await page.click('#sb-send');
      await settled(page);
      assert.equal(await page.$eval('#sb-log .sb-ai:last-child .sb-body', (e) => e.textContent), '次は値上げです。');
      // the second turn continues the relay's conversation of the stored consultation
      assert.equal(relay.seen[1].body.conversation_id, 'conv-1');
      const again = await invoke('sanbo_incidents', {});
      assert.equal((Array.isArray(again.value) ? again.value : (again.value.items || again.value.incidents || [])).length, 1);

      await page.fill('#sb-input', 'もう一つ');
      await page.click('#sb-send');
      await settled(page);
      const busy = await page.$eval('#sb-log .sb-ai:last-child .sb-body', (e) => ({ first: e.firstChild.textContent, said: e.querySelector('small').textContent }));
      assert.equal(busy.first, 'いま混み合っています。');
      assert.match(busy.said, /^出たことば：.*429/);
      await shot(page, 'sanbo-e2e-light');
      assert.deepEqual(errors, []);
    } finally {
      if (saved === undefined) delete process.env.QUORVANE_RELAY_URL; else process.env.QUORVANE_RELAY_URL = saved;
      await bridge.close();
      await relay.close();
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
