// The advisor's AI-work box with a canned folder store: its own pane of the advisor screen, the
// reload (folders and candidates, never the preview), registering and removing by the field, by a
// candidate and by the list, what one folder holds, the preview, the workload question and the
// failure lines. Paths, labels and session names stay text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, screenSettled, unknownCommandText } from './support/page.mjs';

const suite = pageSuite();

const HOME = '/Users/mika';
const CLAUDE = { path: `${HOME}/.claude`, engine: 'claude_code', label: 'Claude Code' };
const CODEX = { path: `${HOME}/.codex`, engine: 'codex', label: 'Codex CLI' };
const GEMINI = { path: `${HOME}/.gemini`, engine: 'gemini', label: 'Gemini / Antigravity' };
const HOSTILE = '<img src=x onerror="window.__hit=1">';

const WORK_QUESTION = '直近のセッションの題目を見て、いまの忙しさを教えてください。どこに時間が寄っていますか。'
  + 'QUINTOR（フロント／バック × アタック／サポート）で薄いところはどこですか。分からないものは、何をしていたか私に聞いてください。';

// Thirty sessions, newest first; the folder scan gives back the first eight.
const SESSIONS = Array.from({ length: 30 }, (_, i) => ({
  engine: 'claude_code', name: `相談 ${30 - i}`, session_id: `s${30 - i}`, started_at_jst: '2026-12-01 09:00',
  modified_at_jst: `2026-12-${String(30 - i).padStart(2, '0')} 10:00`, project_hint: i === 0 ? '' : 'shop',
}));
const SCAN30 = {
  engine: 'claude_code', folder: CLAUDE.path, readable: true, reason: '', sessions: SESSIONS.slice(0, 8),
  total_count: 30, oldest_jst: '2026-12-01 10:00', newest_jst: '2026-12-30 10:00',
};

// A folder store that keeps what is written, over the canned bridge. `fail` names commands that
// reject with the given text.
const store = (state) => `(() => {
  const st = ${JSON.stringify(state)};
  window.__aidoku = st;
  const base = window.__QUORVANE__.core.invoke;
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  window.__QUORVANE__.core.invoke = (name, args) => {
    if (!name.startsWith('aidoku_')) return base(name, args);
    window.__QUORVANE_CALLS__.push({ name, args: copy(args) });
    if (st.fail && st.fail[name]) return Promise.reject(st.fail[name]);
    if (name === 'aidoku_folders_get') return Promise.resolve(copy(st.folders));
    if (name === 'aidoku_folders_set') { st.folders = copy(args.folders); return Promise.resolve(null); }
    if (name === 'aidoku_default_candidates') return Promise.resolve(copy(st.candidates));
    if (name === 'aidoku_scan') return Promise.resolve(copy((st.scans || {})[args.path]));
    if (name === 'aidoku_prefix') return Promise.resolve(copy(st.prefix));
    return Promise.reject((${unknownCommandText.toString()})(name));
  };
})();`;

// Opens the advisor screen on its AI-work pane, once the box has drawn the folders.
async function openBox(state, options = {}) {
  const p = await suite.open({ fragment: 'sanbo', backend: { sanbo_send: { incident_id: 3, answer: '見てみます。' } },
    initScript: store({ folders: [], candidates: [], ...state }), ...options });
  await p.page.waitForSelector('#sb-log .sb-ai');
  await p.page.click('.side-sub .sub-item[data-go="aitsunagu"]');
  await p.page.waitForSelector('#aitsunagu #ai-list > *');
  return p;
}

const names = async (p) => (await p.calls()).map((c) => c.name).filter((n) => n.startsWith('aidoku_'));
const msg = (page) => page.textContent('#ai-msg');
const stored = (page) => page.evaluate(() => window.__aidoku.folders);
const chips = (page) => page.$$eval('#ai-cands .ai-chip', (cs) => cs.map((c) => (c.classList.contains('on') ? '● ' : '○ ') + c.textContent));
const cards = (page) => page.$$eval('#ai-list .ai-folder', (cs) => cs.map((c) => [c.querySelector('.ai-folder-label').textContent, c.querySelector('.ai-folder-path').textContent]));
// Waits until the list shows the folders of the store and the candidates have been drawn after it.
const redrawn = (page) => page.waitForFunction(() => {
  const want = window.__aidoku.folders.map((f) => f.path).join('|');
  const shown = [...document.querySelectorAll('#ai-list .ai-folder')].map((c) => c.getAttribute('data-path')).join('|');
  const marked = [...document.querySelectorAll('#ai-cands .ai-chip.on')].map((c) => c.getAttribute('data-path'));
  const cands = [...document.querySelectorAll('#ai-cands .ai-chip')].map((c) => c.getAttribute('data-path'));
  return want === shown && cands.every((c) => marked.includes(c) === window.__aidoku.folders.some((f) => f.path === c));
});

test('its own pane: the chat hidden, folders and candidates drawn, a registered one marked; the preview waits for its button', async () => {
  const p = await openBox({ folders: [CLAUDE, { path: `${HOME}/work/logs`, engine: 'cursor', label: '' }], candidates: [CLAUDE, CODEX, GEMINI],
    scans: { [CLAUDE.path]: SCAN30 } },
    { storage: { quorvane_haishoku: 'light' } });
  const { page, errors } = p;
  const visible = await page.evaluate(() => [...document.querySelector('.screen[data-screen="sanbo"]').children]
    .filter((c) => c.id && getComputedStyle(c).display !== 'none').map((c) => c.id));
  assert.deepEqual(visible, ['aitsunagu']);
  assert.equal(await page.textContent('#aitsunagu > .bh'), 'お使いの AI をつなぐ');
  assert.equal(await page.textContent('#aitsunagu .ai-work .ai-note b'), 'どこに時間が寄っているか・QUINTOR（フロント／バック × アタック／サポート）のどこが薄いか');
  assert.equal(await page.textContent('#ai-cands .ai-note'), 'この Mac にあった候補（押すと登録・✓ が付いたものをもう一度押すと外れます）：');
  assert.deepEqual(await chips(page), ['● Claude Code ✓', '○ Codex CLI', '○ Gemini / Antigravity']);
  // an empty label falls back to the engine's name
  assert.deepEqual(await cards(page), [['Claude Code', CLAUDE.path], ['Cursor', `${HOME}/work/logs`]]);
  assert.equal(await page.getAttribute('#ai-path', 'placeholder'), '/Users/xxx/.claude など');
  assert.deepEqual(await page.$$eval('#ai-list .ai-folder:first-child button', (b) => b.map((x) => x.textContent)), ['読んでみる', '外す']);
  assert.ok(!(await names(p)).includes('aidoku_prefix'));
  assert.equal(await page.textContent('#ai-prev-text'), '');
  await screenSettled(page);
  await shot(page, 'sanbo-aidoku-light');

  await page.click('#ai-fold > summary');
  // the hint follows the fold's toggle event, which comes after the click
  await page.waitForFunction((s) => document.querySelector(s).textContent.startsWith('▼'), '#ai-fold .fold-hint');
  assert.equal(await page.textContent('#ai-fold .fold-hint'), '▼ 閉じる（もう一度押すと畳みます）');
  assert.deepEqual(await page.$$eval('#ai-fold b', (b) => b.map((x) => x.textContent)),
    ['相談の題目と日付だけ', '会話の中身は読みません。作業時間の合算も渡しません。', '登録したフォルダには 1 文字も書き込みません。']);
  await page.click('#ai-list .ai-folder:first-child button:has-text("読んでみる")');
  await page.waitForSelector('#ai-list .ai-session');
  await page.evaluate(() => { window.__aidoku.prefix = '（お使いの AI で、直近に相談された題目を下に並べます。）\n・Claude Code / 2026-12-30 10:00\n  題：相談 30\n'; });
  await page.click('#ai-prev-btn');
  await page.waitForFunction(() => document.getElementById('ai-prev-text').textContent.startsWith('（お使い'));
  await page.evaluate(() => { const m = document.querySelector('.main'); m.scrollTop = m.scrollHeight; });
  await shot(page, 'sanbo-aidoku-read-light');

  // "相談する" brings the chat back and hides the box
  await page.click('.side-sub .sub-item[data-go="sanbo-main"]');
  assert.equal(await page.isVisible('#aitsunagu'), false);
  assert.equal(await page.isVisible('#sb-input'), true);
  assert.deepEqual(errors, []);
});

test('the box in the dark palette', async () => {
  const p = await openBox({ folders: [CLAUDE, GEMINI], candidates: [CLAUDE, CODEX, GEMINI],
    scans: { [GEMINI.path]: { engine: 'gemini', folder: GEMINI.path, readable: false, reason: 'Gemini / Antigravity の作業フォルダには、相談の中身は入っていません（project_root の目印だけ）。読める相談はありません。', sessions: [], total_count: 0, oldest_jst: null, newest_jst: null }, [CLAUDE.path]: SCAN30 } },
  { colorScheme: 'dark', storage: { quorvane_haishoku: 'dark' } });
  const { page } = p;
  await screenSettled(page);
  await shot(page, 'sanbo-aidoku-dark');
  await page.click('#ai-list .ai-folder:nth-child(1) button:has-text("読んでみる")');
  await page.click('#ai-list .ai-folder:nth-child(2) button:has-text("読んでみる")');
  await page.waitForSelector('#ai-list .ai-folder:nth-child(2) .ai-scan-why');
  await page.waitForSelector('#ai-list .ai-folder:nth-child(1) .ai-session');
  await page.click('#ai-prev-btn');
  await page.waitForFunction(() => document.getElementById('ai-prev-text').textContent.startsWith('（渡す'));
  await page.evaluate(() => { const m = document.querySelector('.main'); m.scrollTop = m.scrollHeight; });
  await shot(page, 'sanbo-aidoku-read-dark');
});

test('registering by the field: empty, trailing slash, already registered; outside text stays text', async () => {
  const p = await openBox({ folders: [CLAUDE] });
  const { page, errors } = p;
  assert.equal(await page.textContent('#ai-cands .ai-note'), 'この Mac には、よく使う AI のフォルダが見つかりませんでした。下の窓で絶対パスを入れて登録してください。');

  await page.fill('#ai-path', '   ');
  await page.click('#ai-add-btn');
  assert.equal(await msg(page), '絶対パスを入れてください。');
  assert.ok(!(await names(p)).includes('aidoku_folders_set'));

  await page.fill('#ai-path', `  ${HOME}/.cursor/  `);
  await page.click('#ai-add-btn');
  await page.waitForFunction(() => document.getElementById('ai-msg').textContent.startsWith('登録しました'));
  await redrawn(page);
  assert.equal(await msg(page), `登録しました：${HOME}/.cursor/`);
  assert.equal(await page.inputValue('#ai-path'), '');
  assert.deepEqual(await stored(page), [CLAUDE, { path: `${HOME}/.cursor/`, engine: 'unknown', label: `${HOME}/.cursor/` }]);
  assert.deepEqual(await cards(page), [['Claude Code', CLAUDE.path], [`${HOME}/.cursor/`, `${HOME}/.cursor/`]]);

  const before = (await names(p)).length;
  await page.fill('#ai-path', CLAUDE.path);
  await page.click('#ai-add-btn');
  await page.waitForFunction(() => document.getElementById('ai-msg').textContent.startsWith('もう登録'));
  assert.equal(await msg(page), `もう登録されています：${CLAUDE.path}`);
  assert.deepEqual((await names(p)).slice(before), ['aidoku_folders_get']);

  // a path made of markup is kept and shown as the characters typed
  await page.fill('#ai-path', `/tmp/${HOSTILE}`);
  await page.click('#ai-add-btn');
  await page.waitForFunction(() => document.querySelectorAll('#ai-list .ai-folder').length === 3);
  assert.deepEqual((await cards(page))[2], [HOSTILE, `/tmp/${HOSTILE}`]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#aitsunagu img').length), 0);
  assert.equal(await msg(page), `登録しました：/tmp/${HOSTILE}`);
  assert.deepEqual(errors, []);
});

test('candidates register with their own entry and a marked one removes at once; the list removes on a second press', async () => {
  const p = await openBox({ folders: [CLAUDE], candidates: [CLAUDE, CODEX] });
  const { page } = p;
  await page.click('#ai-cands .ai-chip:has-text("Codex CLI")');
  await page.waitForFunction(() => window.__aidoku.folders.length === 2);
  await redrawn(page);
  assert.deepEqual(await stored(page), [CLAUDE, CODEX]);
  assert.deepEqual(await chips(page), ['● Claude Code ✓', '● Codex CLI ✓']);

  await page.click('#ai-cands .ai-chip:has-text("Claude Code")');
  await page.waitForFunction(() => window.__aidoku.folders.length === 1);
  await redrawn(page);
  assert.equal(await msg(page), `外しました：${CLAUDE.path}`);
  assert.deepEqual(await chips(page), ['○ Claude Code', '● Codex CLI ✓']);

  const drop = '#ai-list .ai-folder:first-child button:has-text("外す"), #ai-list .ai-folder:first-child .kakunin-armed';
  await page.click(drop);
  assert.equal(await page.textContent('#ai-list .ai-folder:first-child .kakunin-armed'), 'もう一度押すと外します');
  assert.deepEqual(await stored(page), [CODEX]);
  await page.click(drop);
  await page.waitForFunction(() => window.__aidoku.folders.length === 0);
  await page.waitForFunction(() => document.querySelector('#ai-list .ai-empty'));
  assert.equal(await page.textContent('#ai-list'), '登録されているフォルダはありません。');
  assert.equal(await msg(page), `外しました：${CODEX.path}`);
  assert.deepEqual(await chips(page), ['○ Claude Code', '○ Codex CLI']);
});

test('what one folder holds: thirty sessions, an unreadable folder, none found, and a failing scan', async () => {
  const folder = (path, engine) => ({ path, engine, label: '' });
  const cases = [
    { f: folder(CLAUDE.path, 'claude_code'), scan: SCAN30,
      want: ['Claude Code　全 30 件　（いちばん古い：2026-12-01 10:00　いちばん新しい：2026-12-30 10:00）',
        ...SESSIONS.slice(0, 8).map((s) => `${s.name} | ${s.modified_at_jst}${s.project_hint ? '　／ 作業場：shop' : ''}`)] },
    { f: folder(GEMINI.path, 'gemini'),
      scan: { engine: 'gemini', folder: GEMINI.path, readable: false, reason: 'Gemini の理由', sessions: [], total_count: 0, oldest_jst: null, newest_jst: null },
      want: ['読める相談はありません。', 'Gemini の理由'] },
    { f: folder(`${HOME}/empty`, 'unknown'),
      scan: { engine: 'unknown', folder: '', readable: true, reason: '', sessions: [], total_count: 0, oldest_jst: null, newest_jst: null },
      want: ['その他　全 0 件　（いちばん古い：─　いちばん新しい：─）', '相談は見つかりませんでした。'] },
    { f: folder(`${HOME}/.codex`, 'codex'), fail: '権限がありません', want: ['読み取りに失敗しました：権限がありません'] },
  ];
  const scans = Object.fromEntries(cases.filter((c) => c.scan).map((c) => [c.f.path, c.scan]));
  const p = await openBox({ folders: cases.map((c) => c.f), scans });
  const { page } = p;
  for (const [i, c] of cases.entries()) {
    await page.evaluate((fail) => { window.__aidoku.fail = fail ? { aidoku_scan: fail } : {}; }, c.fail || null);
    const card = `#ai-list .ai-folder:nth-child(${i + 1})`;
    await page.click(`${card} button:has-text("読んでみる")`);
    await page.waitForFunction((card) => { const s = document.querySelector(card + ' .ai-scan'); return s.textContent && s.textContent !== '読んでいます…'; }, card);
    const got = await page.$eval(`${card} .ai-scan`, (s) => {
      const rows = [...s.querySelectorAll('.ai-session')].map((r) => r.children[0].textContent + ' | ' + r.children[1].textContent);
      return [...s.querySelectorAll(':scope > p')].map((x) => x.textContent).concat(rows);
    });
    assert.deepEqual(got, c.want, c.f.path);
  }
  const scanned = (await p.calls()).filter((c) => c.name === 'aidoku_scan').map((c) => c.args);
  assert.deepEqual(scanned[0], { path: CLAUDE.path, limit: 8 });
  // a scan failure stays in its own folder's area
  assert.equal(await msg(page), '');
});

test('the preview: the text as it comes, none, a failure; the arguments of the window', async () => {
  const p = await openBox({ folders: [] });
  const { page } = p;
  const cases = [
    { prefix: null, want: '（渡す題目がありません。フォルダを登録して「読んでみる」を押してみてください。）' },
    { prefix: '一行目\n  題：<b>太字ではない</b>\n', want: '一行目\n  題：<b>太字ではない</b>\n' },
    { fail: 'app_config_dir 解決失敗: x', want: 'エラー：app_config_dir 解決失敗: x' },
  ];
  for (const c of cases) {
    await page.evaluate((c) => { window.__aidoku.prefix = c.prefix; window.__aidoku.fail = c.fail ? { aidoku_prefix: c.fail } : {}; }, c);
    await page.evaluate(() => { document.getElementById('ai-prev-text').textContent = ''; });
    await page.click('#ai-prev-btn');
    await page.waitForFunction(() => { const t = document.getElementById('ai-prev-text').textContent; return t && t !== '取り出しています…'; });
    assert.equal(await page.textContent('#ai-prev-text'), c.want);
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#ai-prev-text *').length), 0);
  const args = (await p.calls()).filter((c) => c.name === 'aidoku_prefix').map((c) => c.args);
  assert.deepEqual(args[0], { sinceDays: 7, topN: 8, since_days: 7, top_n: 8 });
});

test('the workload question: with no folder only the message; with one the chat opens and sends the fixed question', async () => {
  const p = await openBox({ folders: [] }, { storage: { quorvane_sanbo_genre: 'uriage' } });
  const { page, errors } = p;
  await page.evaluate(() => {
    window.__reached = false;
    document.addEventListener('click', (e) => { if (e.target.id === 'ai-work-btn') window.__reached = true; });
  });
  await page.click('#ai-work-btn');
  await page.waitForFunction(() => document.getElementById('ai-msg').textContent !== '');
  assert.equal(await msg(page), '先に、お使いの AI の作業フォルダを登録してください（下の候補を押すか、絶対パスを入れて登録する）。');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_sanbo_genre')), 'uriage');
  assert.equal(await page.isVisible('#aitsunagu'), true);

  // a failing folder fetch counts as no folder
  await page.evaluate(() => { document.getElementById('ai-msg').textContent = ''; window.__aidoku.fail = { aidoku_folders_get: 'x' }; });
  await page.click('#ai-work-btn');
  await page.waitForFunction(() => document.getElementById('ai-msg').textContent.startsWith('先に'));

  await page.evaluate((f) => { window.__aidoku.fail = {}; window.__aidoku.folders = [f]; }, CLAUDE);
  await page.click('#ai-work-btn');
  await page.waitForFunction(() => (window.__QUORVANE_CALLS__ || []).some((c) => c.name === 'sanbo_send'));
  const send = (await p.calls()).find((c) => c.name === 'sanbo_send').args;
  assert.equal(send.message, WORK_QUESTION);
  assert.equal(send.genre, 'seisan');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_sanbo_genre')), 'seisan');
  assert.equal(await page.isVisible('#aitsunagu'), false);
  assert.equal(await page.isVisible('#sb-log'), true);
  await page.waitForFunction((q) => [...document.querySelectorAll('#sb-log .sb-user .sb-body')].some((b) => b.textContent === q), WORK_QUESTION);
  assert.equal(await page.evaluate(() => window.__reached), false);
  assert.deepEqual(errors, []);
});

test('failure lines: the reload, the candidates, registering, removing; the box reloads when the screen comes back', async () => {
  const p = await openBox({ folders: [CLAUDE], candidates: [CLAUDE] });
  const { page } = p;
  const cases = [
    { fail: { aidoku_folders_get: '読めません' }, act: () => page.evaluate(() => window.__aidokuRefresh()), want: '読み込みに失敗しました：読めません' },
    { fail: { aidoku_default_candidates: '候補なし' }, act: () => page.evaluate(() => window.__aidokuRefresh()), want: '候補の取得に失敗しました：候補なし' },
    { fail: { aidoku_folders_set: '書けません' }, act: async () => { await page.fill('#ai-path', '/x/y'); await page.click('#ai-add-btn'); }, want: '登録に失敗しました：書けません' },
    { fail: { aidoku_folders_set: '書けません' }, act: () => page.click('#ai-cands .ai-chip'), want: '外すのに失敗しました：書けません' },
  ];
  for (const c of cases) {
    await page.evaluate((fail) => { window.__aidoku.fail = fail; document.getElementById('ai-msg').textContent = ''; }, c.fail);
    await c.act();
    await page.waitForFunction(() => document.getElementById('ai-msg').textContent !== '');
    assert.equal(await msg(page), c.want);
  }
  assert.deepEqual(await stored(page), [CLAUDE]);

  // a folder stored elsewhere shows once the advisor screen is entered again
  await page.evaluate((f) => { window.__aidoku.fail = {}; window.__aidoku.folders.push(f); window.__goto('manabi'); window.__goto('sanbo'); }, CODEX);
  await redrawn(page);
  assert.deepEqual((await cards(page)).map((c) => c[0]), ['Claude Code', 'Codex CLI']);
});
