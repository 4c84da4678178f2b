// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT, on a home with the sample data and
// the agent code stored by advisor_store.js, in a window of 1280×800: what the user sees first
// of the advisor and of the UTAGE card.
// 1. The stored agent code no catalogue holds: the greeting and the tabs of the first agent.
// 2. The advisor's column with the consistency band unfolded at the largest text size: the
//    input, the engine bar and the local-data switch inside the window, only the log shrunk.
// 3. A real run of the UTAGE sales-list import: the UTAGE card's status line counts the new rows.
// The import's rows start a new page load: the window runs this script again there, and session
// storage keeps the results and the step to go on from.
// Answers { ok, failed, results, viewport }.
const KEPT = 'quorvane-advisor-walk-results';
const STEP = 'quorvane-advisor-walk-step';
keepResults(KEPT);
const done = () => {
  sessionStorage.removeItem(KEPT);
  sessionStorage.removeItem(STEP);
  return verdict({ viewport });
};

const problems = pageProblems();
const viewport = { width: window.innerWidth, height: window.innerHeight };
const statusLine = /^これまで取り込んだ UTAGE 明細：(\d+) 件 ／ 合計 ([\d,]+) 円/;

if (sessionStorage.getItem(STEP) === 'after-import') {
  // the page the import's rows started: back on the UTAGE card, the report kept, the new figures
  const want = sessionStorage.getItem(STEP + '-want');
  sessionStorage.removeItem(STEP + '-want');
  const status = $('utg-status');
  check('back_on_utage_card', await until(() => document.querySelector('.screen.active')?.dataset.screen === 'jisha' && shown($('set-card-utage'))),
    document.querySelector('.screen.active')?.dataset.screen);
  check('import_report_kept', await until(() => $('utu-msg').classList.contains('ok') && $('utu-report').textContent.includes('全 1 ファイルで')),
    $('utu-msg').textContent + ' / ' + $('utu-report').textContent);
  check('status_refreshed', await until(() => status.textContent.startsWith(want)), { want, shown: status.textContent });
  status.scrollIntoView({ block: 'center' });
  await frame();
  check('shot_utage', (await shotScreen('advisor-utage-status')) === 'ok', 'advisor-utage-status');
  check('problems_after_import', problems.length === 0, problems);
  return done();
}

check('window_1280x800', viewport.width === 1280 && viewport.height === 800, viewport);

check('no_overlay', await overlaysAway(), 'consent or setup shown');

// ---- 1. the stored agent code ----
check('stored_code_kept', localStorage.getItem('quorvane_sanbo_agent') === 'kaikei-old', localStorage.getItem('quorvane_sanbo_agent'));
window.__goto('sanbo');
check('greeting', await until(() => /経営の壁打ち相手、AI-Orin です。/.test(($('sb-log').textContent || ''))), $('sb-log').textContent);
check('tabs', await until(() => shown(document.querySelector('#sb-tabs .sb-tab.on[data-agent="orin"]'))), $('sb-tabs').innerHTML);
check('placeholder', ($('sb-input').getAttribute('placeholder') || '') !== '', $('sb-input').getAttribute('placeholder'));
check('engine_bar', shown($('sb-engines')) && $('sb-engines').children.length === 3, $('sb-engines').children.length);
await frame();
check('shot_agent', (await shotScreen('advisor-stored-agent')) === 'ok', 'advisor-stored-agent');

// ---- 2. the column at the largest text size, the band unfolded ----
await chooseSize(21);
const band = $('seigousei');
check('band_shown', await until(() => shown(band)), 'the band stays hidden');
if (!band.open) band.querySelector('summary').click();
check('band_open', await until(() => band.open), 'folded');
await frame();
await frame();
const col = document.querySelector('.sb-main');
const edge = Math.min(window.innerHeight, col.getBoundingClientRect().bottom);
for (const [name, sel] of [['input', '.sb-window'], ['engines', '#sb-engines'], ['switch', '.sb-local']]) {
  const r = document.querySelector(sel).getBoundingClientRect();
  check('in_window_' + name, r.height > 0 && r.top >= 0 && r.bottom <= edge + 0.5, { top: r.top, bottom: r.bottom, edge });
}
check('column_does_not_scroll', col.scrollHeight <= col.clientHeight, { scroll: col.scrollHeight, client: col.clientHeight });
check('log_keeps_room', $('sb-log').clientHeight >= 60, $('sb-log').clientHeight);
check('shot_layout', (await shotScreen('advisor-layout-21px-band')) === 'ok', 'advisor-layout-21px-band');
band.querySelector('summary').click();
await chooseSize(17);

// ---- 3. the UTAGE card after a real run of the sales-list import ----
window.__goto('jisha');
window.__pageNav.jisha.show('utage');
const status = $('utg-status');
check('status_shown', await until(() => shown(status) && statusLine.test(status.textContent)), status.textContent);
const before = (status.textContent.match(statusLine) || [0, '0', '0']).slice(1).map((n) => Number(n.replace(/,/g, '')));
const csv = '売上日時,名前,メールアドレス,商品,商品詳細,金額,ステータス,決済モード\n' +
  '2026-03-02 10:00:00,窓の試し 一郎,window-test-1@example.com,講座,一括,12000,決済成功,本番モード\n' +
  '2026-03-03 11:30:00,窓の試し 二郎,window-test-2@example.com,講座,分割,8000,決済成功,本番モード\n';
const files = new DataTransfer();
files.items.add(new File([csv], '売上一覧.csv', { type: 'text/csv' }));
$('utu-file').files = files.files;
check('file_chosen', $('utu-file').files.length === 1, $('utu-file').files.length);
check('problems', problems.length === 0, problems);
const want = 'これまで取り込んだ UTAGE 明細：' + (before[0] + 2) + ' 件 ／ 合計 ' + (before[1] + 20000).toLocaleString('ja-JP') + ' 円';
sessionStorage.setItem(STEP, 'after-import');
sessionStorage.setItem(STEP + '-want', want);
$('utu-run').click();
// the rows written start a new page load, where this script goes on; a page still here after
// the import ended (and some time after) never started it
check('import_done', await until(() => $('utu-msg').classList.contains('ok') || $('utu-msg').classList.contains('err')) &&
  $('utu-msg').classList.contains('ok'), $('utu-msg').textContent + ' / ' + $('utu-report').textContent);
await until(() => false, 15000);
check('import_reloaded', false, $('utu-msg').textContent);
return done();
