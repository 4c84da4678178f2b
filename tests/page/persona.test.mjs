// The persona card of the customers screen with canned answers: the empty list, rows with their
// size, selection and archiving, the two-press throw-away from a row and from the archive,
// restore, import, the two-step export, the hand-over to the advisor's dialogue, outside text
// kept as text, and screenshots in both palettes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, screenSettled } from './support/page.mjs';
import { OWN, bridge, callsOf, setAnswers, QUESTIONS, HINTS, sheet } from './support/persona_kit.mjs';

const suite = pageSuite();

const row = (name, size, updated) => ({ name, size, updated_at: updated, path: `/home/o/persona/${name}.md` });
const ROWS = [row('山田 花子', 2345, '2026-12-15 18:02:11'), row('佐藤 一郎', 40, '2026-12-14 09:30:00'), row('鈴木', 3000, '2026-12-01 12:00:00')];
const ARCHIVED = [row('古い人', 900, '2026-10-01 08:00:00')];

async function openBox(answers, options = {}) {
  const p = await suite.open({ fragment: 'kokyaku', initScript: bridge({ ...OWN, ...answers }), viewport: { width: 1280, height: 900 }, ...options });
  await p.page.evaluate(() => { if (window.__pageNav && window.__pageNav.kokyaku) window.__pageNav.kokyaku.show('persona'); });
  await p.page.waitForFunction(() => document.querySelector('#persona-list').children.length > 0);
  return p;
}

const msg = (page) => page.textContent('#persona-msg');
const waitMsg = (page, text) => page.waitForFunction((t) => document.getElementById('persona-msg').textContent === t, text);
const rowTexts = (page) => page.$$eval('#persona-list .pe-row', (rs) => rs.map((r) => [...r.children].slice(0, 3).map((c) => c.textContent)));

test('no documents: the empty text, the export button disabled, the archive hidden', async () => {
  const { page, errors } = await openBox({ persona_list: [], persona_list_archived: [] });
  assert.equal(await page.textContent('#persona-list'), 'まだペルソナはありません。下の「新しく作る」または「AI-Orin と設定する」から始めてください。');
  assert.equal(await page.isDisabled('#persona-export'), true);
  assert.equal(await page.isHidden('#persona-arc'), true);
  assert.equal(await page.isVisible('#persona-card'), true);
  // the export button pressed anyway asks for a selection
  await page.$eval('#persona-export', (b) => { b.disabled = false; b.click(); });
  assert.equal(await msg(page), '先に配るペルソナを選んでください。');
  assert.deepEqual(errors, []);
});

test('rows with their size; selecting enables export; archiving the selected row disables it after the reload', async () => {
  const { page, errors } = await openBox({ persona_list: ROWS, persona_list_archived: [], persona_archive: '/home/o/persona/アーカイブ/山田 花子.md' });
  assert.deepEqual(await rowTexts(page), [
    ['山田 花子', '2026-12-15 18:02:11', '2.3 KB'], ['佐藤 一郎', '2026-12-14 09:30:00', '1 KB'], ['鈴木', '2026-12-01 12:00:00', '3 KB'],
  ]);
  assert.equal(await page.isDisabled('#persona-export'), true);
  await page.click('#persona-list .pe-row:first-child .pe-name');
  assert.equal(await page.isEnabled('#persona-export'), true);
  assert.equal(await page.getAttribute('#persona-list .pe-row:first-child', 'aria-selected'), 'true');

  // the archive takes the row away; the next list no longer has it
  await setAnswers(page, { persona_list: ROWS.slice(1), persona_list_archived: [ROWS[0]] });
  await page.click('#persona-list .pe-row:first-child .pe-more');
  await page.click('.pe-menu >> text=アーカイブする（一覧から外す）');
  await waitMsg(page, '山田 花子 をアーカイブしました（中身は残っています）。');
  await page.waitForFunction(() => document.querySelectorAll('#persona-list .pe-row').length === 2);
  assert.deepEqual(await callsOf(page, 'persona_archive'), [{ name: '山田 花子' }]);
  assert.equal(await page.isDisabled('#persona-export'), true);
  assert.equal(await page.$$eval('#persona-list .pe-row.on', (r) => r.length), 0);
  // the archive block shows with its count, closed; the toggle opens and closes it
  assert.equal(await page.isVisible('#persona-arc'), true);
  assert.equal(await page.textContent('#persona-arc-toggle'), 'アーカイブ（1）を見る');
  assert.equal(await page.isHidden('#persona-arc-list'), true);
  await page.click('#persona-arc-toggle');
  assert.equal(await page.textContent('#persona-arc-toggle'), 'アーカイブ（1）を閉じる');
  assert.deepEqual(await page.$$eval('#persona-arc-list .pe-row', (rs) => rs.map((r) => r.textContent)), ['山田 花子2026-12-15 18:02:11戻す捨てる']);

  // a failed archive says so and still reloads
  await setAnswers(page, { persona_archive: { $reject: '書き込めません' } });
  await page.click('#persona-list .pe-row:first-child .pe-more');
  await page.click('.pe-menu >> text=アーカイブする（一覧から外す）');
  await waitMsg(page, 'アーカイブできませんでした：書き込めません');
  assert.deepEqual(errors, []);
});

test('throw-away: the first press only changes the label, the second moves the document; the same from the archive; restore', async () => {
  const { page, errors } = await openBox({ persona_list: ROWS, persona_list_archived: ARCHIVED, persona_delete: '/home/o/AI作業ゴミ箱/佐藤 一郎.md', persona_unarchive: '/home/o/persona/古い人.md' });
  await page.click('#persona-list .pe-row:nth-child(2) .pe-more');
  const drop = page.locator('.pe-menu .pe-danger-tx');
  assert.equal(await drop.textContent(), '捨てる（AI作業ゴミ箱へ）');
  await drop.click();
  assert.equal(await drop.textContent(), 'もう一度押すと捨てます');
  assert.deepEqual(await callsOf(page, 'persona_delete'), []);
  await drop.click();
  await waitMsg(page, '佐藤 一郎 を AI作業ゴミ箱へ移しました：/home/o/AI作業ゴミ箱/佐藤 一郎.md');
  assert.deepEqual(await callsOf(page, 'persona_delete'), [{ name: '佐藤 一郎' }]);

  // the archive row: one press leaves the label until the rows are rebuilt
  await page.waitForFunction(() => !document.getElementById('persona-arc').hidden);
  await page.click('#persona-arc-toggle');
  const arcDrop = page.locator('#persona-arc-list .pe-row .pe-danger');
  await arcDrop.click();
  assert.equal(await arcDrop.textContent(), 'もう一度押すと捨てます');
  assert.equal((await callsOf(page, 'persona_delete')).length, 1);
  const listed = (await callsOf(page, 'persona_list')).length;
  await page.click('#persona-arc-list .pe-row >> text=戻す');
  await waitMsg(page, '古い人 を一覧に戻しました。');
  await page.waitForFunction((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === 'persona_list_archived').length > n, listed);
  assert.deepEqual(await callsOf(page, 'persona_unarchive'), [{ name: '古い人' }]);
  await page.waitForSelector('#persona-arc-list .pe-row .pe-danger >> text=捨てる');
  await page.click('#persona-arc-list .pe-row .pe-danger');
  await page.click('#persona-arc-list .pe-row .pe-danger');
  await waitMsg(page, '古い人 を AI作業ゴミ箱へ移しました：/home/o/AI作業ゴミ箱/佐藤 一郎.md');
  assert.deepEqual((await callsOf(page, 'persona_delete'))[1], { name: '古い人', archived: true });

  await setAnswers(page, { persona_delete: { $reject: 'ゴミ箱に移せません' } });
  await page.click('#persona-list .pe-row:first-child .pe-more');
  await page.click('.pe-menu .pe-danger-tx');
  await page.click('.pe-menu .pe-danger-tx');
  await waitMsg(page, '捨てられませんでした：ゴミ箱に移せません');
  assert.deepEqual(errors, []);
});

test('import: an empty path is refused; a path is trimmed, counted and the list reloads; a failure is said', async () => {
  const { page, errors } = await openBox({ persona_list: [], persona_list_archived: [],
    persona_import_from_dir: { imported: [{}, {}, {}], skipped: [{}], scanned_dir: '/p' } });
  assert.equal(await page.isHidden('#persona-import-panel'), true);
  await page.click('#persona-import');
  assert.equal(await page.isVisible('#persona-import-panel'), true);
  await page.fill('#persona-import-path', '   ');
  await page.click('#persona-import-run');
  assert.equal(await msg(page), 'パスを入れてください。');
  assert.deepEqual(await callsOf(page, 'persona_import_from_dir'), []);

  await setAnswers(page, { persona_list: ROWS });
  await page.fill('#persona-import-path', '  /home/o/work/shop  ');
  await page.click('#persona-import-run');
  await waitMsg(page, '取り込み：3件／見送り：1件');
  await page.waitForFunction(() => document.querySelectorAll('#persona-list .pe-row').length === 3);
  assert.deepEqual(await callsOf(page, 'persona_import_from_dir'), [{ projectDir: '/home/o/work/shop' }]);
  assert.equal(await page.isVisible('#persona-import-panel'), true);

  await setAnswers(page, { persona_import_from_dir: { $reject: 'フォルダがありません' } });
  await page.click('#persona-import-run');
  await waitMsg(page, '取り込みに失敗：フォルダがありません');
  await page.click('#persona-import-cancel');
  assert.equal(await page.isHidden('#persona-import-panel'), true);
  assert.deepEqual(errors, []);
});

const PLAN = {
  source_persona: '山田 花子', target_dir: '/home/o/work/shop', backup_dir: '/home/o/work/shop/.persona-backup',
  warnings: ['<b>CLAUDE.md</b> が大きいです'],
  actions: [
    { kind: 'create', path: 'context/persona.md', description: 'ペルソナを置きます', content_preview: '# ペルソナ｜山田 花子\n- 名前：A' },
    { kind: 'append', path: 'CLAUDE.md', description: '参照の1行を足します', content_preview: null },
    { kind: 'skip', path: 'AGENTS.md', description: 'もう書いてあります', content_preview: '' },
  ],
};

test('export: the preview first, then the writing to the path as the field holds it now; the list is not reloaded', async () => {
  const { page, errors } = await openBox({ persona_list: ROWS, persona_list_archived: [], persona_export_preview: PLAN,
    persona_export_to_claude: { source_persona: '山田 花子', target_dir: '/x', performed_actions: [{}, {}, {}], backup_dir: '/home/o/work/other/.persona-backup' } });
  await page.click('#persona-list .pe-row:first-child .pe-name');
  await page.click('#persona-export');
  assert.equal(await page.isVisible('#persona-export-panel'), true);
  await page.click('#persona-export-preview');
  assert.equal(await msg(page), '配る先のパスを入れてください。');

  await page.fill('#persona-export-path', ' /home/o/work/shop ');
  await page.click('#persona-export-preview');
  await waitMsg(page, 'この形で書きます。良ければ下の「この形で書く」を押してください。');
  assert.deepEqual(await callsOf(page, 'persona_export_preview'), [{ name: '山田 花子', projectDir: '/home/o/work/shop', targetRuleFiles: null }]);
  const plan = await page.$eval('#persona-export-plan', (p) => ({
    warn: [...p.querySelectorAll('.pe-warn')].map((w) => w.textContent),
    lines: [...p.querySelectorAll('.pe-plan-line')].map((l) => l.textContent),
    pills: [...p.querySelectorAll('.pe-pill')].map((x) => [x.textContent, x.className]),
    previews: [...p.querySelectorAll('.pe-act-preview')].map((x) => x.textContent),
    bold: p.querySelectorAll('.pe-warn b').length,
  }));
  assert.deepEqual(plan, {
    warn: ['<b>CLAUDE.md</b> が大きいです'],
    lines: ['配る先：/home/o/work/shop', '控え：/home/o/work/shop/.persona-backup'],
    pills: [['create', 'pe-pill pe-pill-create'], ['append', 'pe-pill pe-pill-append'], ['skip', 'pe-pill pe-pill-skip']],
    previews: ['# ペルソナ｜山田 花子\n- 名前：A'],
    bold: 0,
  });
  assert.equal(await page.isVisible('#persona-export-confirm'), true);
  await shot(page, 'persona-export-light');

  const listed = (await callsOf(page, 'persona_list')).length;
  await page.fill('#persona-export-path', '/home/o/work/other');
  await page.click('#persona-export-write');
  await waitMsg(page, '書きました：3件（控え：/home/o/work/other/.persona-backup）');
  assert.deepEqual(await callsOf(page, 'persona_export_to_claude'), [{ name: '山田 花子', projectDir: '/home/o/work/other', targetRuleFiles: null }]);
  assert.equal((await callsOf(page, 'persona_list')).length, listed);

  await setAnswers(page, { persona_export_to_claude: { $reject: '書けない場所です' } });
  await page.click('#persona-export-write');
  await waitMsg(page, '書けませんでした：書けない場所です');
  await page.click('#persona-export-back');
  assert.equal(await page.isHidden('#persona-export-confirm'), true);
  await page.click('#persona-export-cancel');
  assert.equal(await page.isHidden('#persona-export-panel'), true);
  assert.equal(await page.isHidden('#persona-export-plan'), true);
  assert.equal(await page.$eval('#persona-export-plan', (p) => p.children.length), 0);
  assert.deepEqual(errors, []);
});

test('hand-over: with a selection the genre is stored, the advisor screen shows and the dialogue opens for that persona', async () => {
  const { page, errors } = await openBox({ persona_list: ROWS, persona_list_archived: [], taiwa_questions: QUESTIONS, taiwa_nige_michi: HINTS,
    persona_read: { name: '山田 花子', body: sheet('山田 花子'), updated_at: '', path: '' } });
  await page.click('#persona-list .pe-row:first-child .pe-name');
  await page.click('#persona-taiwa');
  await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '山田 花子');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_sanbo_genre')), 'hito');
  assert.equal(await page.$eval('.screen[data-screen="sanbo"]', (s) => s.classList.contains('active') && s.classList.contains('taiwa-on')), true);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'sb-input');
  assert.deepEqual(await callsOf(page, 'persona_read'), [{ name: '山田 花子' }]);
  assert.equal(await page.evaluate(() => window.__TAIWA_ENTER), null);
  assert.deepEqual(errors, []);
});

test('"新しく作る（空欄で）" asks for a name first and creates nothing', async () => {
  const { page, errors } = await openBox({ persona_list: ROWS, persona_list_archived: [] });
  await page.click('#persona-list .pe-row:first-child .pe-name');
  await page.click('#persona-new');
  await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true);
  assert.match(await page.textContent('#sb-log'), /^ペルソナの名前を教えてください（例：.+）。この名前で \.md を作り、そのまま 33問の対話を始めます。答えた言葉はそのまま \.md に入ります（要約しません）。$/);
  assert.equal(await page.$eval('#sb-log .sb-body b', (b) => b.textContent), '33問の対話');
  assert.deepEqual(await callsOf(page, 'taiwa_create_blank'), []);
  assert.deepEqual(await callsOf(page, 'persona_read'), []);
  assert.deepEqual(errors, []);
});

test('outside text stays text in rows, the archive and the messages', async () => {
  const hostile = '<img src=x onerror="window.__owned=1">';
  const { page, errors } = await openBox({ persona_list: [row(hostile, 100, '<i>t</i>')], persona_list_archived: [row(hostile + '2', 100, 'x')],
    persona_unarchive: null });
  await page.click('#persona-arc-toggle');
  await page.click('#persona-arc-list .pe-row >> text=戻す');
  await waitMsg(page, hostile + '2 を一覧に戻しました。');
  assert.equal(await page.textContent('#persona-list .pe-name'), hostile);
  assert.equal(await page.$$eval('#persona-list :is(img, i), #persona-arc-list :is(img, i), #persona-msg *', (x) => x.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.deepEqual(errors, []);
});

test('outside the window the list says where it comes from', async () => {
  const { page, errors } = await suite.open({ fragment: 'kokyaku' });
  await page.waitForFunction(() => document.getElementById('persona-msg').textContent !== '');
  assert.equal(await msg(page), 'アプリを起動すると、ここに一覧が出ます。');
  assert.deepEqual(errors, []);
});

test('screenshots of the card in the light and the dark palette', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openBox({ persona_list: ROWS, persona_list_archived: ARCHIVED },
      { colorScheme: theme, storage: { quorvane_haishoku: theme } });
    await page.click('#persona-list .pe-row:first-child .pe-name');
    await page.click('#persona-arc-toggle');
    await page.click('#persona-list .pe-row:nth-child(2) .pe-more');
    await screenSettled(page);
    await shot(page, `persona-box-${theme}`);
    assert.deepEqual(errors, []);
  }
});

test('the list follows the store: read again after the dialogue writes and when the card comes into view', async () => {
  const { page, errors } = await openBox({ persona_list: [], persona_list_archived: [], taiwa_questions: QUESTIONS, taiwa_nige_michi: HINTS,
    persona_read: { $reject: '見つかりません：陽子' }, taiwa_create_blank: { name: '陽子', body: sheet('陽子'), updated_at: '', path: '' },
    taiwa_write_answer: { name: '陽子', body: sheet('陽子', { '1:main': '美容室の人' }), updated_at: '', path: '' } });
  assert.match(await page.textContent('#persona-list'), /^まだペルソナはありません。/);
  const lists = async () => (await callsOf(page, 'persona_list')).length;

  // a new persona made in the dialogue: the store now holds it
  await page.click('#persona-new');
  await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true);
  await setAnswers(page, { persona_list: [row('陽子', 2100, '2026-12-16 10:00:00')] });
  let before = await lists();
  await page.fill('#sb-input', '陽子');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__TAIWA_STATE && document.querySelector('#sb-log .tw-btns'));
  await page.waitForFunction((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === 'persona_list').length > n, before);
  // each answer written is read back too
  before = await lists();
  await page.fill('#sb-input', '美容室の人');
  await page.click('#sb-send');
  await page.waitForFunction((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === 'persona_list').length > n, before);

  // back on the card, as the owner goes there: the new row is listed
  await setAnswers(page, { persona_list: [row('陽子', 2345, '2026-12-16 10:01:00')] });
  await page.evaluate(() => { window.__goto('kokyaku'); window.__pageNav.kokyaku.show('persona'); });
  await page.waitForFunction(() => document.querySelectorAll('#persona-list .pe-row').length === 1);
  assert.deepEqual(await rowTexts(page), [['陽子', '2026-12-16 10:01:00', '2.3 KB']]);

  // a document that appears while the card is on another page of the screen is there when it is shown again
  await page.evaluate(() => window.__pageNav.kokyaku.show('status10'));
  await setAnswers(page, { persona_list: [row('陽子', 2345, '2026-12-16 10:01:00'), row('外から', 100, '2026-12-16 10:02:00')] });
  await page.evaluate(() => window.__pageNav.kokyaku.show('persona'));
  await page.waitForFunction(() => document.querySelectorAll('#persona-list .pe-row').length === 2);
  assert.deepEqual(errors, []);
});
