// The advisor's chat with canned answers: the greeting and tabs, a turn and the next one of the
// same consultation, answers and errors kept as text, the three failure forms, the records-only
// mode, the runaway guard on the page clock, the engine switch, the keys and the hand-over to
// the persona dialogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered, screenSettled } from './support/page.mjs';

const suite = pageSuite();

const ANSWER = { incident_id: 7, answer: 'まず**売上の柱**を1つに絞りましょう。\n- 客単価\n* 回数' };

// Replaces the canned sanbo_send with a queue the test fills: { ok } resolves, { err } rejects.
function replyQueue() {
  window.__replies = [];
  const base = window.__QUORVANE__.core.invoke;
  window.__QUORVANE__.core.invoke = (name, args) => {
    if (name === 'sanbo_send' && window.__replies.length) {
      window.__QUORVANE_CALLS__.push({ name, args: JSON.parse(JSON.stringify(args)) });
      const r = window.__replies.shift();
      return 'err' in r ? Promise.reject(r.err) : Promise.resolve(r.ok);
    }
    return base(name, args);
  };
}

async function openChat(options = {}) {
  const p = await suite.open({ fragment: 'sanbo', backend: { sanbo_send: ANSWER, ...(options.backend || {}) }, ...options, backend: { sanbo_send: ANSWER, ...(options.backend || {}) } });
  await p.page.waitForSelector('#sb-log .sb-ai');
  if (options.clock === undefined) await answered(p.page);
  return p;
}

const sends = async (p) => (await p.calls()).filter((c) => c.name === 'sanbo_send').map((c) => c.args);
const lastAi = (page) => page.$eval('#sb-log', (log) => {
  const all = log.querySelectorAll('.sb-ai .sb-body');
  return all[all.length - 1].textContent;
});

async function say(page, text) {
  await page.fill('#sb-input', text);
  await page.click('#sb-send');
  await page.waitForFunction(() => !document.getElementById('sb-send').disabled && !document.querySelector('#sb-log .sb-dots'));
}

test('greeting, a first turn and the next one of the same consultation', async () => {
  const p = await openChat({ storage: { quorvane_sanbo_genre: 'okane', quorvane_use_local_data: '1', quorvane_haishoku: 'light' } });
  const { page } = p;
  // the Enter-key setting is off by default: the button names the key that sends then
  assert.equal(await page.getAttribute('#sb-send', 'title'), '送信（Shift＋Enter）');
  assert.match(await page.textContent('#sb-log'), /経営の壁打ち相手、AI-Orin です。/);
  assert.equal(await page.$$eval('#sb-log .sb-ai .sb-body b', (b) => b.map((x) => x.textContent).join('|')), '納得がいくまで');
  assert.deepEqual(await page.$$eval('#sb-tabs .sb-tab', (t) => t.map((x) => x.dataset.agent)), ['orin']);
  assert.equal(await page.textContent('#sb-later-btn'), '▸ これから増える相手（3）');
  assert.equal(await page.isVisible('#sb-engines'), true);
  assert.equal(await page.textContent('#sb-engine-note'), '材料を引かずに、AIそのものの力で答えます。3つの中でいちばん速いです。これが既定です。考えを整理したいとき・壁打ちしたいときに向きます。');

  const first = 'ひとりで考えると堂々巡りになる。今月は広告を増やすべきか、それとも紹介の仕組みを先に作るべきか迷っています。';
  await say(page, first);
  await say(page, 'では客単価から');
  const [a, b] = await sends(p);
  assert.deepEqual(a, { message: first, incidentId: null, nextTopic: Array.from(first).slice(0, 40).join(''), prevSummary: null,
    includeMetrics: true, genre: 'okane', agent: 'orin', engine: 'A' });
  assert.equal(b.incidentId, 7);
  assert.equal(b.nextTopic, null);
  // the answer: bold on one line, list marks made "・ ", the line breaks kept
  const body = await page.$eval('#sb-log .sb-ai:last-child .sb-body', (e) => ({ html: e.innerHTML }));
  assert.equal(body.html, 'まず<b>売上の柱</b>を1つに絞りましょう。<br>・ 客単価<br>・ 回数');
  assert.equal(await page.inputValue('#sb-input'), '');
  assert.equal(await page.isVisible('#sb-close'), true);
  await screenSettled(page);
  await shot(page, 'sanbo-chat-light');
  assert.deepEqual(p.errors, []);
});

test('stored values read at start: an agent or genre the catalogue does not hold gives way to its first entry', async () => {
  const kaikei = { code: 'kaikei', name: 'AI会計', ready: true, placeholder: '数字の話をどうぞ', hello: 'AI会計です。' };
  const rows = [
    // a code nobody knows: the first agent of the built-in copy, then of the catalogue
    { storage: { quorvane_sanbo_agent: 'zzz', quorvane_sanbo_genre: 'zzz' }, hello: /経営の壁打ち相手、AI-Orin です。/, agent: 'orin', genre: 'sonota' },
    { storage: { quorvane_sanbo_agent: 'zzz' }, backend: { sanbo_agents: [kaikei] }, hello: /^AI会計です。$/, agent: 'kaikei', genre: 'sonota' },
    // a code only the catalogue holds is shown once the catalogue has come
    { storage: { quorvane_sanbo_agent: 'kaikei', quorvane_sanbo_genre: 'uriage' }, backend: { sanbo_agents: [{ ...kaikei, code: 'orin', name: 'AI-Orin', hello: 'AI-Orin です。' }, kaikei] },
      hello: /^AI会計です。$/, agent: 'kaikei', genre: 'uriage' },
    // a catalogue that answers nothing usable: the built-in copy
    { storage: { quorvane_sanbo_agent: '' }, backend: { sanbo_agents: [null, 3] }, hello: /経営の壁打ち相手、AI-Orin です。/, agent: 'orin', genre: 'sonota' },
  ];
  for (const row of rows) {
    const p = await openChat({ storage: row.storage, backend: row.backend });
    const { page } = p;
    const label = JSON.stringify(row.storage);
    await page.waitForFunction((agent) => document.querySelector('.sb-tab.on')?.dataset.agent === agent, row.agent);
    assert.match(await page.textContent('#sb-log .sb-ai .sb-body'), row.hello, label);
    assert.ok(await page.$$eval('#sb-tabs .sb-tab', (t) => t.length) > 0, label);
    await say(page, '値上げを考えています');
    const sent = (await sends(p)).at(-1);
    assert.deepEqual([sent.agent, sent.genre], [row.agent, row.genre], label);
    assert.deepEqual(p.errors, [], label);
    await p.close();
  }
});

test('layout at 1280×800 with the band unfolded: at every text size only the log gives way', async () => {
  const snapshot = { n_customer: 1234, n_email: 1200, n_layer: 0, n_type: 0, n_rhombix: 0, n_strength: 0, n_inflow: 40,
    n_pay: 2500, sum_pay: 12345678, latest_pay: '2026-09-14', n_pay_matched: 2300, sum_pay_matched: 11000000,
    n_pay_unmatched: 200, sum_pay_unmatched: 1345678, n_customer_month: 800, sum_customer_month: 9000000,
    min_customer_month: '2025-01-01', max_customer_month: '2026-09-11', gap_days_pay_vs_month: -3, n_product: 0 };
  for (const size of [15, 17, 19, 21]) {
    const p = await openChat({ viewport: { width: 1280, height: 800 }, backend: { sanbo_seigousei_snapshot: snapshot },
      storage: { quorvane_moji: JSON.stringify({ font: 'sys', size }) } });
    const { page } = p;
    await page.waitForFunction(() => !document.getElementById('seigousei').hidden);
    await page.click('#seigousei > summary');
    await page.waitForFunction(() => document.getElementById('seigousei').open);
    await screenSettled(page);
    const g = await page.evaluate(() => {
      const col = document.querySelector('.sb-main');
      const edge = Math.min(window.innerHeight, col.getBoundingClientRect().bottom, document.querySelector('.main').getBoundingClientRect().bottom);
      const bottom = (sel) => document.querySelector(sel).getBoundingClientRect().bottom;
      return { edge, input: bottom('.sb-window'), engines: bottom('#sb-engines'), local: bottom('.sb-local'),
        foot: bottom('.sb-foot'), overflow: col.scrollHeight - col.clientHeight, log: document.getElementById('sb-log').clientHeight };
    });
    for (const part of ['input', 'engines', 'local', 'foot']) assert.ok(g[part] <= g.edge + 0.5, `${size}px: ${part} ${g[part]} past ${g.edge}`);
    assert.equal(g.overflow, 0, `${size}px: the column scrolls`);
    assert.ok(g.log >= 60, `${size}px: the log keeps ${g.log}px`);
    if (size === 21) await shot(page, 'sanbo-layout-band-21px-light');
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('layout at 1024×640: the log keeps four lines at every text size; where the column cannot hold the rest it scrolls, nothing is cut', async () => {
  for (const size of [15, 17, 19, 21]) {
    const p = await openChat({ viewport: { width: 1024, height: 640 }, storage: { quorvane_moji: JSON.stringify({ font: 'sys', size }) } });
    const { page } = p;
    await screenSettled(page);
    // a long text in the input grows it only as far as the log keeps its four lines
    await page.fill('#sb-input', Array.from({ length: 30 }, (_, i) => `行 ${i + 1}`).join('\n'));
    const g = await page.evaluate(() => {
      const log = document.getElementById('sb-log');
      const cs = getComputedStyle(log);
      const line = parseFloat(getComputedStyle(document.querySelector('#sb-log .sb-body')).lineHeight);
      const col = document.querySelector('.sb-main');
      const r = (sel) => document.querySelector(sel).getBoundingClientRect();
      const lines = (log.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)) / line;
      const before = { overflow: col.scrollHeight - col.clientHeight, send: r('#sb-send').bottom, input: r('#sb-input').bottom, colBottom: r('.sb-main').bottom };
      col.scrollTop = col.scrollHeight;
      return { lines, scrolls: getComputedStyle(col).overflowY, ...before, foot: r('.sb-foot').bottom, colBottomAfter: r('.sb-main').bottom };
    });
    assert.ok(g.lines >= 3.95, `${size}px: the log holds ${g.lines} lines`);
    assert.equal(g.scrolls, 'auto');
    // the input and its send button are in view; whatever is below reaches the view by scrolling
    assert.ok(g.send <= g.colBottom + 0.5 && g.input <= g.colBottom + 0.5, `${size}px: ${JSON.stringify(g)}`);
    assert.ok(g.foot <= g.colBottomAfter + 0.5, `${size}px: the foot stays out of reach ${JSON.stringify(g)}`);
    if (size <= 17) assert.equal(g.overflow, 0, `${size}px: the column scrolls at the default size`);
    if (size === 17 || size === 21) {
      await page.fill('#sb-input', '');
      await page.evaluate(() => { document.querySelector('.sb-main').scrollTop = 0; });
      await shot(page, `sanbo-1024x640-${size}px-light`);
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('a small window with the band: the log keeps its room at the default text size; unfolded, the band\'s rows scroll out under a rule beneath its title', async () => {
  const snapshot = { n_customer: 1234, n_email: 1200, n_layer: 0, n_type: 0, n_rhombix: 0, n_strength: 0, n_inflow: 40,
    n_pay: 2500, sum_pay: 12345678, latest_pay: '2026-09-14', n_pay_matched: 2300, sum_pay_matched: 11000000,
    n_pay_unmatched: 200, sum_pay_unmatched: 1345678, n_customer_month: 800, sum_customer_month: 9000000,
    min_customer_month: '2025-01-01', max_customer_month: '2026-09-11', gap_days_pay_vs_month: -3, n_product: 0 };
  for (const [viewport, least] of [[{ width: 1024, height: 640 }, 240], [{ width: 1280, height: 800 }, 320]]) {
    const size = `${viewport.width}×${viewport.height}`;
    const p = await openChat({ viewport, backend: { sanbo_seigousei_snapshot: snapshot }, storage: { quorvane_moji: JSON.stringify({ font: 'sys', size: 17 }) } });
    const { page } = p;
    await page.waitForFunction(() => !document.getElementById('seigousei').hidden);
    await screenSettled(page);
    const log = await page.$eval('#sb-log', (l) => l.clientHeight);
    assert.ok(log >= least, `${size}: the log is ${log}px tall`);
    // the whole engine note is at hand where one line of it shows
    assert.equal(await page.$eval('#sb-engine-note', (n) => n.title === n.textContent && n.textContent !== ''), true);
    await shot(page, `sanbo-band-${viewport.width}-light`);

    await page.click('#seigousei > summary');
    await page.waitForFunction(() => document.getElementById('seigousei').open);
    await page.$eval('.sb-band-body', (b) => { b.scrollTop = 40; });
    const g = await page.evaluate(() => {
      const sum = document.querySelector('#seigousei > summary');
      const body = document.querySelector('.sb-band-body');
      return { rule: parseFloat(getComputedStyle(sum).borderBottomWidth), gap: body.getBoundingClientRect().top - sum.getBoundingClientRect().bottom };
    });
    assert.ok(g.rule >= 1 && g.gap >= 0, `${size}: ${JSON.stringify(g)}`);
    await shot(page, `sanbo-band-open-${viewport.width}-light`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('the chat in the dark palette', async () => {
  const p = await openChat({ colorScheme: 'dark', storage: { quorvane_haishoku: 'dark' } });
  await say(p.page, '人を雇うか迷っています');
  await screenSettled(p.page);
  await shot(p.page, 'sanbo-chat-dark');
  assert.deepEqual(p.errors, []);
});

test('outside text stays text: an answer, a user message, an error and the catalogue greeting', async () => {
  const hostile = '<img src=x onerror="window.__owned=1">';
  const agents = [{ code: 'orin', name: 'AI-Orin', ready: true, placeholder: 'p', hello: 'こん<b>に</b>ちは<br>' + hostile + '<i>x</i>' },
    { code: 'sensei', name: 'AI先生', ready: false, placeholder: 'q', hello: 'AI先生です。' }];
  const p = await openChat({ backend: { sanbo_agents: agents } });
  const { page } = p;
  await page.evaluate(replyQueue);
  await page.waitForFunction(() => document.querySelector('#sb-log').textContent.includes('こん'));
  const hello = await page.$eval('#sb-log .sb-ai .sb-body', (e) => e.innerHTML);
  assert.equal(hello, 'こん<b>に</b>ちは<br>&lt;img src=x onerror="window.__owned=1"&gt;&lt;i&gt;x&lt;/i&gt;');

  await page.evaluate((h) => window.__replies.push({ ok: { incident_id: 3, answer: h + '**太字**' } }, { err: h + ' 402' }), hostile);
  await say(page, hostile + 'です');
  await say(page, 'もう一度');
  const shown = await page.$$eval('#sb-log .sb-body', (all) => all.map((e) => e.innerHTML));
  assert.ok(shown.includes('&lt;img src=x onerror="window.__owned=1"&gt;です'));
  assert.ok(shown.includes('&lt;img src=x onerror="window.__owned=1"&gt;<b>太字</b>'));
  assert.match(shown[shown.length - 1], /出たことば：&lt;img src=x onerror="window.__owned=1"&gt; 402/);
  assert.equal(await page.$$eval('#sb-log .sb-body img, #sb-log .sb-body i', (x) => x.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
});

test('failure forms: quota before busy, busy, anything else; each ends with the first 300 characters said', async () => {
  const p = await openChat();
  const { page } = p;
  await page.evaluate(replyQueue);
  const long = 'x'.repeat(400);
  const cases = [
    { err: 'relay answered 402 Payment Required (429 too)', lead: '今月の利用枠に達したため、いったん止まっています。' },
    { err: 'Insufficient BALANCE', lead: '今月の利用枠に達したため、いったん止まっています。' },
    { err: 'HTTP 429', lead: 'いま混み合っています。' },
    { err: 'upstream rate-limit hit', lead: 'いま混み合っています。' },
    { err: 'サーバーが混雑しています', lead: 'いま混み合っています。' },
    { err: { message: 'Too Many Requests' }, said: 'Too Many Requests', lead: 'いま混み合っています。' },
    { err: '送信先に届きません ' + long, said: ('送信先に届きません ' + long).slice(0, 300), lead: 'うまく送れませんでした。' },
  ];
  for (const c of cases) {
    await page.evaluate((err) => window.__replies.push({ err }), c.err);
    await say(page, '相談です');
    const got = await page.$eval('#sb-log .sb-ai:last-child .sb-body', (e) => ({
      first: e.firstChild.textContent, said: e.querySelector('small').textContent, text: e.textContent,
    }));
    assert.equal(got.first, c.lead, JSON.stringify(c.err));
    assert.equal(got.said, '出たことば：' + (c.said ?? c.err), JSON.stringify(c.err));
    assert.match(got.text, /書いた内容はそのままで大丈夫です。/);
  }
  // the user's messages stay in the log
  assert.equal(await page.$$eval('#sb-log .sb-user', (u) => u.length), cases.length);
});

test('an agent that is not ready: the third form with the backend text; the records agent only searches', async () => {
  const hits = { hits: [
    { doc_date: '2026-03-02', source: 'memory', title: '<b>請求書</b>の出し方', path: '/home/o/mem/a.md', snippet: '月末に<script>x</script>' },
    { doc_date: null, source: 'obsidian', title: '値上げ', path: '/v/b.md', snippet: '3月から' },
  ] };
  const p = await openChat({ backend: { kiroku_search: hits } });
  const { page } = p;
  await page.evaluate(replyQueue);
  await page.click('#sb-later-btn');
  await page.click('.sb-tab[data-agent="sensei"]');
  assert.match(await page.textContent('#sb-log'), /このAIはまだ中身が繋がっていません。画面だけ先にできています。/);
  assert.equal(await page.isVisible('#sb-engines'), false);
  await page.evaluate(() => window.__replies.push({ err: 'AI先生はまだ繋がっていません' }));
  await say(page, '＠って何ですか');
  assert.equal(await lastAi(page), 'うまく送れませんでした。混雑ではなく、アプリの中でつまずいています。書いた内容はそのままで大丈夫です。出たことば：AI先生はまだ繋がっていません');
  assert.equal((await sends(p)).at(-1).agent, 'sensei');

  await page.click('.sb-tab[data-agent="rireki"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_sanbo_agent')), 'rireki');
  assert.match(await page.textContent('#sb-log'), /この探し方は、端末の外に何も出しません。/);
  const before = (await sends(p)).length;
  await say(page, '請求書');
  assert.equal((await sends(p)).length, before);
  assert.deepEqual((await p.calls()).filter((c) => c.name === 'kiroku_search').map((c) => c.args), [{ question: '請求書', limit: 5 }]);
  const rows = await page.$$eval('#sb-log .sb-ai:last-child .sb-hit', (hs) => hs.map((h) => [...h.children].map((c) => c.textContent)));
  assert.deepEqual(rows, [
    ['2026-03-02　/　memory', '<b>請求書</b>の出し方', '/home/o/mem/a.md', '月末に<script>x</script>'],
    ['日付不明　/　obsidian', '値上げ', '/v/b.md', '3月から'],
  ]);
  assert.match(await lastAi(page), /^手元の記録から 2 件見つかりました。/);
  await shot(page, 'sanbo-rireki-light');
  // a reload keeps the chosen agent, with its group open
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('.sb-tab.on')?.dataset.agent === 'rireki');
  assert.equal(await page.isVisible('#sb-later-tabs'), true);
});

test('the records agent: no hits with the deep-dig hint, and a failed search', async () => {
  const p = await openChat({ storage: { quorvane_sanbo_agent: 'rireki' },
    backend: { kiroku_search: { hits: [], deep_dig_hint: '探すなら：\n  rg -n "請求" ~/logs  \n' } } });
  const { page } = p;
  await page.waitForFunction(() => document.querySelector('.sb-tab.on')?.dataset.agent === 'rireki');
  await say(page, '請求');
  assert.equal(await lastAi(page), 'その件の記録は、手元の蒸留済みの記録には見つかりませんでした。生の記録（2,206本・2.4GB）まで掘るなら、この形で探せます。rg -n "請求" ~/logs');
  assert.equal(await page.$eval('#sb-log .sb-ai:last-child pre', (e) => e.textContent), 'rg -n "請求" ~/logs');

  const q = await openChat({ storage: { quorvane_sanbo_agent: 'rireki' }, backend: { kiroku_search: { $reject: '索引が壊れています' } } });
  await q.page.waitForFunction(() => document.querySelector('.sb-tab.on')?.dataset.agent === 'rireki');
  await say(q.page, '請求');
  assert.equal(await lastAi(q.page), '記録を探せませんでした。出たことば：索引が壊れています');
});

test('runaway guard: the 31st send in ten minutes is refused until the oldest leaves the window', async () => {
  const p = await openChat({ clock: '2026-05-01T10:00:00+09:00' });
  const { page } = p;
  for (let i = 0; i < 30; i++) {
    await say(page, '送信 ' + i);
    if (i === 0) await page.clock.runFor(60000); // the first send is a minute older than the rest
  }
  await say(page, 'もう一回');
  assert.equal((await sends(p)).length, 30);
  const refusal = await lastAi(page);
  assert.equal(refusal, '短い間に送りすぎています。10分で30回を超えました。ここでいったん止めます。9分ほど置いてから、もう一度どうぞ。'
    + '相談の中身は消えていません。これは機械が同じ相談を繰り返し送ってしまう事故を止めるための仕組みです。');
  // the refused text stays in the input
  assert.equal(await page.inputValue('#sb-input'), 'もう一回');
  await page.clock.runFor(9 * 60000 - 1);
  await say(page, 'もう一回');
  assert.equal((await sends(p)).length, 30);
  await page.clock.runFor(1);
  await say(page, 'もう一回');
  assert.equal((await sends(p)).length, 31);
  await say(page, 'さらに');
  assert.equal((await sends(p)).length, 31);
});

test('engine switch: the window after a user message, Escape and background leave it, the change starts anew', async () => {
  const p = await openChat();
  const { page } = p;
  // before any consultation the engine changes at once, without a note
  await page.click('.sb-engine[data-engine="B"]');
  assert.equal(await page.$eval('.sb-engine.on', (e) => e.dataset.engine), 'B');
  assert.equal(await page.$('.sb-centre'), null);
  await page.click('.sb-engine[data-engine="A"]');

  const long = '広告費を倍にするか、それとも今いるお客さまへの紹介のお願いを先に形にするか、どちらが先かを一緒に考えたいです。来月の資金繰りも気になっています。';
  await say(page, long);
  await page.click('.sb-engine[data-engine="C"]');
  await page.waitForSelector('#sb-switch');
  assert.equal(await page.textContent('#sb-switch .sb-modal-title'), 'NORMAL に変えます');
  assert.equal(await page.textContent('#sb-switch .sb-modal-last'), Array.from(long).slice(0, 60).join('') + '…');
  await shot(page, 'sanbo-switch-light');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#sb-switch'), null);
  await page.click('.sb-engine[data-engine="C"]');
  await page.mouse.click(5, 5);
  assert.equal(await page.$('#sb-switch'), null);
  assert.equal(await page.$eval('.sb-engine.on', (e) => e.dataset.engine), 'A');

  await page.click('.sb-engine[data-engine="C"]');
  await page.click('#sb-switch >> text=何も送らずに変えるだけ');
  assert.equal(await page.textContent('.sb-centre'), '「NORMAL」に変えました。ここから別の相談として始まります');
  await say(page, '次の相談');
  const next = (await sends(p)).at(-1);
  assert.deepEqual([next.engine, next.incidentId, next.nextTopic], ['C', null, '次の相談']);

  // asking again sends the whole last question as a new consultation's first turn
  await page.click('.sb-engine[data-engine="B"]');
  await page.click('#sb-switch >> text=この問いを、新しい頭脳でもう一度聞く');
  await page.waitForFunction(() => !document.getElementById('sb-send').disabled && !document.querySelector('#sb-log .sb-dots'));
  const again = (await sends(p)).at(-1);
  assert.deepEqual([again.message, again.engine, again.incidentId], ['次の相談', 'B', null]);
});

test('keys: composing never sends; Enter or Shift+Enter by the setting; Control+Enter always', async () => {
  const rows = [
    { setting: '1', key: 'Enter', sends: true },
    { setting: '1', key: 'Shift+Enter', sends: false },
    { setting: null, key: 'Enter', sends: false },
    { setting: null, key: 'Shift+Enter', sends: true },
    { setting: null, key: 'Control+Enter', sends: true },
    { setting: '1', key: 'Meta+Enter', sends: true },
  ];
  for (const r of rows) {
    const p = await openChat({ storage: r.setting ? { quorvane_enter_sends: r.setting } : {} });
    const { page } = p;
    // an input method still composing: keydown carries isComposing and key code 229
    await page.fill('#sb-input', 'へんかん');
    await page.evaluate(() => {
      const input = document.getElementById('sb-input');
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
      const legacy = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
      Object.defineProperty(legacy, 'keyCode', { value: 229 });
      input.dispatchEvent(legacy);
    });
    await answered(page);
    assert.equal((await sends(p)).length, 0);
    await page.focus('#sb-input');
    await page.keyboard.press(r.key);
    await answered(page);
    await answered(page);
    assert.equal((await sends(p)).length, r.sends ? 1 : 0, JSON.stringify(r));
    await p.close();
  }
});

test('key names: the send button follows the Enter-key setting; the settings note names the key that always sends here', async () => {
  const mac = `Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });`;
  const rows = [
    { storage: {}, title: '送信（Shift＋Enter）', always: 'Ctrl＋Enter' },
    { storage: { quorvane_enter_sends: '1' }, title: '送信（Enter）', always: 'Ctrl＋Enter' },
    { storage: {}, initScript: mac, title: '送信（Shift＋Enter）', always: '⌘＋Enter' },
  ];
  for (const r of rows) {
    const p = await openChat({ storage: r.storage, initScript: r.initScript });
    const { page } = p;
    assert.equal(await page.getAttribute('#sb-send', 'title'), r.title, JSON.stringify(r));
    const note = await page.$eval('#pref-enter-box', (b) => b.textContent);
    assert.ok(note.includes(`どちらの設定でも ${r.always} で送れます。`), note);
    assert.ok(!note.includes('Windows'), note);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
  // switching the setting renames the button's key at once
  const p = await openChat();
  const { page } = p;
  await page.evaluate(() => { window.__goto('settings'); window.__snavShow.settings('sosa'); });
  await page.click('#pref-enter-box .switch-row');
  await page.waitForFunction(() => document.getElementById('sb-send').title === '送信（Enter）');
  assert.equal(await page.textContent('#enter-sends-line'), 'Enter で送信 ／ 改行は Shift＋Enter');
  await page.click('#pref-enter-box .switch-row');
  await page.waitForFunction(() => document.getElementById('sb-send').title === '送信（Shift＋Enter）');
  assert.deepEqual(p.errors, []);
});

test('hand-over: the persona dialogue takes the text while it is on; a name asked for goes to it', async () => {
  const p = await openChat();
  const { page } = p;
  await page.evaluate(() => {
    window.__taken = [];
    window.__taiwaHandleAnswer = (t) => { window.__taken.push(['answer', t]); };
    window.__taiwaEnter = (n) => { window.__taken.push(['enter', n]); };
    document.querySelector('.screen[data-screen="sanbo"]').classList.add('taiwa-on');
  });
  await page.fill('#sb-input', '  30代の店主  ');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__taken.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__taken), [['answer', '30代の店主']]);
  assert.equal(await page.inputValue('#sb-input'), '');

  await page.evaluate(() => {
    document.querySelector('.screen[data-screen="sanbo"]').classList.remove('taiwa-on');
    window.__TAIWA_ASKING_NAME = true;
  });
  await page.fill('#sb-input', '花子さん');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__taken.length === 2);
  assert.deepEqual((await page.evaluate(() => window.__taken))[1], ['enter', '花子さん']);
  assert.equal((await sends(p)).length, 0);
  // the dialogue switched off again: the text goes to the relay
  await say(page, 'ふつうの相談');
  assert.equal((await sends(p)).length, 1);
});
