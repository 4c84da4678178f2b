// The advisor's chat against the real backend: quorvane-invoke behind the HTTP bridge on a
// temporary home, with a fake relay on 127.0.0.1. A question goes out and its answer comes back
// into the log; the next turn continues the stored consultation; a busy relay shows the busy form;
// a persona dialogue under way ends when a consultation is started or opened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pageSuite, shot, closeServer } from './support/page.mjs';
import { INVOKE, driver, startBridge, bridgeScript, resolving } from './support/real_backend.mjs';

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
      // `page` is a body sent as it stands (an HTML error page), `body` one sent as JSON
      res.writeHead(r.status, { 'content-type': r.page !== undefined ? 'text/html' : 'application/json' });
      res.end(r.page !== undefined ? r.page : JSON.stringify(r.body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, close: () => closeServer(server) };
}

const settled = (page) => page.waitForFunction(() => !document.getElementById('sb-send').disabled
  && !document.querySelector('#sb-log .sb-dots'), null, { timeout: 60000 });

// Runs `body` with the driver on a fresh temporary home, its HTTP bridge and a fake relay
// answering from `replies`; everything is closed and removed afterwards.
async function withBackend(replies, body) {
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'quorvane-sanbo-e2e-'));
  const relay = await fakeRelay(replies);
  const saved = process.env.QUORVANE_RELAY_URL;
  process.env.QUORVANE_RELAY_URL = relay.url;
  const invoke = driver(home);
  const bridge = await startBridge(invoke);
  try {
    await body({ relay, invoke, bridge, home });
  } finally {
    if (saved === undefined) delete process.env.QUORVANE_RELAY_URL; else process.env.QUORVANE_RELAY_URL = saved;
    await bridge.close();
    await relay.close();
    await fsp.rm(home, { recursive: true, force: true });
  }
}

test('real backend: a question sent and answered, the next turn in the same consultation, a busy relay',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    await withBackend([
      { status: 200, body: { answer: 'まず**粗利**を見ましょう。\n- 先月の数字', conversation_id: 'conv-1', message_id: 'm1' } },
      { status: 200, body: { answer: '次は値上げです。', conversation_id: 'conv-1', message_id: 'm2' } },
      { status: 429, body: { code: 'too_many_requests', message: 'slow down' } },
    ], async ({ relay, invoke, bridge }) => {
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
      // the full list counts the two questions with their answers as two exchanges
      await page.waitForSelector('#sb-all:not([hidden])');
      await page.click('#sb-all');
      await page.waitForSelector('#sb-list .sb-list-item small');
      assert.match(await page.textContent('#sb-list .sb-list-item small'), /^\d\d\/\d\d \d\d:\d\d　2往復　続きから話せます$/);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#sb-list', { state: 'detached' });

      await page.fill('#sb-input', 'もう一つ');
      await page.click('#sb-send');
      await settled(page);
      const busy = await page.$eval('#sb-log .sb-ai:last-child .sb-body', (e) => ({ first: e.firstChild.textContent, said: e.querySelector('small').textContent }));
      assert.equal(busy.first, 'いま混み合っています。');
      assert.match(busy.said, /^出たことば：.*429/);
      await shot(page, 'sanbo-e2e-light');
      assert.deepEqual(errors, []);
    });
  });

test('real backend: a relay failing with an HTML page, then down: the question is back in the input, the lead says which',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const errorPage = '<!DOCTYPE html><html><head><title>502 Bad Gateway &amp; retry</title><style>h1{}</style></head>'
      + '<body><h1>Bad Gateway</h1><p>nginx</p></body></html>';
    await withBackend([{ status: 500, page: errorPage }], async ({ relay, invoke, bridge }) => {
      assert.equal((await invoke('setup_set', { headcount: 1 })).ok, true);
      const { page, errors } = await suite.open({ fragment: 'sanbo', initScript: bridgeScript(bridge.url) });
      await page.waitForFunction(() => window.__sbReady && window.__sbReady.orin === true, null, { timeout: 60000 });
      const failed = () => page.$eval('#sb-log .sb-ai:last-child .sb-body', (e) => ({
        lead: e.querySelector('b').textContent, text: e.textContent, markup: e.querySelector('small').innerHTML,
      }));

      await page.fill('#sb-input', '値上げの相談です');
      await page.click('#sb-send');
      await settled(page);
      let f = await failed();
      assert.equal(f.lead, '相談先がエラーを返しました。');
      assert.ok(f.text.includes('アプリの中ではなく、答える側で止まっています。'), f.text);
      assert.ok(!f.text.includes('アプリの中でつまずいています'), f.text);
      // the page's title, its references read, never its markup; the relay names itself
      assert.equal(f.markup, '出たことば：AI-Orin の中継サーバーがエラーを返しました: HTTP 500 502 Bad Gateway &amp; retry');
      assert.ok(!f.text.includes('MF'), f.text);
      assert.equal(await page.inputValue('#sb-input'), '値上げの相談です', 'the question is back in the input');
      await shot(page, 'sanbo-e2e-relay-error-page');

      // the relay gone: nothing listens at its address any more
      await relay.close();
      await page.click('#sb-send');
      await settled(page);
      f = await failed();
      assert.equal(f.lead, '相談先につながりませんでした。');
      assert.ok(f.text.includes('少し置いてから、もう一度「送る」を押してください。'), f.text);
      assert.match(f.markup, /^出たことば：AI-Orin の中継サーバーにつながりませんでした: /);
      assert.equal(await page.inputValue('#sb-input'), '値上げの相談です');
      assert.deepEqual(errors, []);
    });
  });

const csv = (lines) => Array.from(Buffer.from(lines.join('\n') + '\n', 'utf8'));
const ymd = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

test('real backend: the band of a seeded database, the consultation as a tab, a closing and its homework',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const replies = [{ status: 200, body: { answer: '値上げの前に、常連の方を数えましょう。', conversation_id: 'conv-9', message_id: 'm1' } }];
    await withBackend(replies, async ({ invoke, bridge }) => {
      const ok = resolving(invoke);
      await ok('setup_set', { headcount: 1 });
      const people = [['青木 一', 'aoki@example.jp'], ['井上 二', 'inoue@example.jp'], ['上田 三', 'ueda@example.jp']];
      await ok('csv_import_customer_bytes', { filename: 'customers.csv', source: null, dryRun: false,
        bytes: csv(['name,email', ...people.map(([n, e]) => `"${n}",${e}`)]) });
      await ok('csv_import_customer_month_bytes', { filename: 'months.csv', source: null, dryRun: false,
        bytes: csv(['name,email,transacted_at,amount_incl', `"青木 一",aoki@example.jp,2026-10-05,12000`, `"井上 二",inoue@example.jp,2026-11-20,8000`]) });
      const snap = await ok('sanbo_seigousei_snapshot');
      assert.equal(snap.n_customer, 3, JSON.stringify(snap));

      const { page, errors } = await suite.open({ fragment: 'sanbo', initScript: bridgeScript(bridge.url), storage: { quorvane_haishoku: 'dark' }, colorScheme: 'dark' });
      await page.waitForFunction(() => window.__sbReady && window.__sbReady.orin === true, null, { timeout: 60000 });
      // the band counts what the database holds
      await page.waitForFunction(() => !document.getElementById('seigousei').hidden, null, { timeout: 60000 });
      const rows = await page.$$eval('#seigousei-rows > span', (s) => s.map((x) => x.textContent));
      assert.deepEqual(rows.slice(0, 2), ['顧客の名簿にいる方', '3 人']);
      const month = rows.indexOf('顧客月別購入の記録');
      assert.equal(rows[month + 1], `${snap.n_customer_month} 件 ／ ${snap.sum_customer_month.toLocaleString('ja-JP')} 円（2026-10-05〜2026-11-20）`);
      assert.equal(await page.textContent('#sb-itabs'), 'まだ相談がありません');

      // one turn makes a consultation, shown as the current tab
      await page.fill('#sb-input', '値上げをしたいが常連が離れないか心配です');
      await page.click('#sb-send');
      await settled(page);
      await page.waitForSelector('#sb-itabs .sb-itab.on', { timeout: 60000 });
      const [brief] = await ok('sanbo_incidents', { limit: 60, filter: 'active' });
      assert.equal(await page.getAttribute('#sb-itabs .sb-itab.on', 'data-id'), String(brief.id));
      assert.equal(await page.textContent('#sb-itabs .sb-itab.on .sb-itab-name'), '値上げをしたいが常連が離れないか心配です');
      await page.click('#seigousei > summary');
      await shot(page, 'sanbo-e2e-dark');

      // the closing stores one decision, which comes back as the previous homework
      const soon = new Date(Date.now() + 3 * 86400000);
      await page.click('#sb-close');
      await page.fill('#sb-c-w2', '常連の5人に先に伝える');
      await page.fill('#sb-c-d2', ymd(soon));
      await page.click('#sb-closing button:has-text("やることを決めて終える")');
      await page.waitForFunction(() => document.getElementById('sb-close-msg').textContent.startsWith('記録しました。'), null, { timeout: 60000 });
      assert.equal(await page.isVisible('#sb-closing'), false);
      const prev = await ok('sanbo_previous_brief');
      assert.equal(prev.incident_id, brief.id);
      assert.deepEqual(prev.open_decisions.map((d) => [d.what, d.deadline]), [['常連の5人に先に伝える', ymd(soon)]]);
      await page.waitForFunction(() => !document.getElementById('sb-homework').hidden, null, { timeout: 60000 });
      assert.equal(await page.textContent('#sb-homework'), '⚑ 前回の宿題（1）');
      await page.click('#sb-homework');
      assert.equal(await page.textContent('#sb-hw .sb-hw-what'), '常連の5人に先に伝える');
      assert.equal(await page.textContent('#sb-hw .sb-hw-when'), `${ymd(soon)} まで`);
      await page.click('#sb-hw button:has-text("終わった")');
      await page.waitForFunction(() => document.querySelector('#sb-hw .sb-hw-btns').textContent === '報告しました', null, { timeout: 60000 });
      const after = await ok('sanbo_previous_brief');
      assert.deepEqual(after.open_decisions.map((d) => d.status), ['done']);
      assert.deepEqual(errors, []);
    });
  });

test('real backend: a persona dialogue under way ends with a new consultation or another one opened; the question goes to the relay, the document stays',
  { skip: fs.existsSync(INVOKE) ? false : `no driver at ${INVOKE}` }, async () => {
    const QUESTION = '今月の売上を伸ばすには何から手をつけるべきですか？';
    const replies = [
      { status: 200, body: { answer: 'まず常連の方の数を見ましょう。', conversation_id: 'conv-p', message_id: 'm1' } },
      { status: 200, body: { answer: '次は客単価です。', conversation_id: 'conv-p', message_id: 'm2' } },
    ];
    await withBackend(replies, async ({ relay, invoke, bridge, home }) => {
      const ok = resolving(invoke);
      await ok('setup_set', { headcount: 1 });
      await ok('csv_import_customer_bytes', { filename: 'customers.csv', source: null, dryRun: false,
        bytes: csv(['name,email', '"山本 一郎",ichiro@example.jp']) });
      const file = path.join(home, 'config', 'com.orin.quorvane', 'persona', '鈴木 一郎.md');
      const { page, errors } = await suite.open({ fragment: 'kokyaku', initScript: bridgeScript(bridge.url), viewport: { width: 1280, height: 800 } });
      const lastAi = () => page.$eval('#sb-log', (log) => [...log.querySelectorAll('.sb-ai .sb-body')].pop().textContent);
      // 顧客の計器 › ペルソナ設定 › "AI-Orin とペルソナ設定をする", nothing selected: the name first
      const startDialogue = async () => {
        await page.evaluate(() => { window.__goto('kokyaku'); window.__pageNav.kokyaku.show('persona'); });
        await page.click('#persona-taiwa');
        await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true, null, { timeout: 60000 });
        await page.fill('#sb-input', '鈴木 一郎');
        await page.click('#sb-send');
        await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '鈴木 一郎'
          && document.querySelector('#sb-log .tw-btns') && !document.getElementById('taiwa-panel').hidden, null, { timeout: 60000 });
        return fsp.readFile(file, 'utf8');
      };
      const ask = async () => {
        await page.fill('#sb-input', QUESTION);
        await page.click('#sb-send');
        await settled(page);
      };

      // a new consultation: its greeting, the panel closed, the question to the relay
      const doc = await startDialogue();
      await page.click('#sb-new');
      assert.match(await lastAi(), /^あたらしい相談です。/);
      assert.equal(await page.isHidden('#taiwa-panel'), true);
      await ask();
      assert.equal(await lastAi(), 'まず常連の方の数を見ましょう。');
      assert.equal(relay.seen.length, 1);
      assert.ok(JSON.stringify(relay.seen[0].body).includes(QUESTION), JSON.stringify(relay.seen[0].body));
      assert.equal(await fsp.readFile(file, 'utf8'), doc, 'the question is not written into the persona');
      await page.waitForSelector('#sb-itabs .sb-itab.on', { timeout: 60000 });
      const [brief] = await ok('sanbo_incidents', { limit: 60, filter: 'active' });

      // the dialogue again (resumed at Q1), then that consultation opened from its tab
      assert.equal(await startDialogue(), doc);
      await page.click(`#sb-itabs .sb-itab[data-id="${brief.id}"] .sb-itab-open`);
      await page.waitForFunction(() => window.__TAIWA_STATE === null && document.getElementById('taiwa-panel').hidden, null, { timeout: 60000 });
      await ask();
      assert.equal(await lastAi(), '次は客単価です。');
      assert.equal(relay.seen.length, 2);
      assert.equal(relay.seen[1].body.conversation_id, 'conv-p', 'the opened consultation goes on');
      assert.equal(await fsp.readFile(file, 'utf8'), doc);
      const history = await ok('sanbo_history', { incidentId: brief.id });
      assert.deepEqual(history.filter((m) => m.role !== 'ai').map((m) => m.body), [QUESTION, QUESTION]);
      await shot(page, 'sanbo-e2e-persona-ended');
      assert.deepEqual(errors, []);
    });
  });
