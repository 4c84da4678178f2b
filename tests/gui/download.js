// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT (as the body of an async function):
// the page's downloads and its typefaces. The "見本" CSV button for customers is pressed twice
// and "見本ファイルを書き出す" once; each notice must name the file the window saved (the calling
// script then looks at the files). Each typeface button is chosen in turn and the same text, drawn
// in the chosen face over the whole window, is kept as a snapshot "font-<key>" for the calling
// script to compare; "📂 全部を見る" is kept as "font-emoji". Answers { ok, failed, results, saved }.
const text = (id) => { const el = document.getElementById(id); return el ? el.textContent : ''; };
const SAVED_CSV = '見本 CSV を保存しました：';
const SAVED_FILE = '見本ファイルを書き出しました。保存先：';
const saved = { csv: [], file: null };

const ok = document.getElementById('doui-ok');
if (ok && document.getElementById('doui-back').classList.contains('on')) ok.click();
check('no_overlay', await until(() => !document.getElementById('doui-back').classList.contains('on') &&
  document.getElementById('setup').hidden), 'consent or setup still shown');

// ---- the sample CSV, twice: two files, neither over the other ----
window.__goto('jisha');
const csvRow = document.querySelector('.sitem[data-goto="jisha"] + .side-sub .sub-item[data-go="csv"]');
if (csvRow) csvRow.click();
const sample = document.querySelector('#set-card-csv [data-sample="customer"]');
check('sample_button', !!sample, 'no customer sample button');
for (let press = 1; press <= 2 && sample; press++) {
  const notice = document.getElementById('shirase-obi');
  if (notice) notice.textContent = '';
  sample.click();
  const told = await until(() => text('shirase-obi').startsWith(SAVED_CSV));
  check('csv_saved_' + press, told, text('shirase-obi'));
  if (told) saved.csv.push(text('shirase-obi').slice(SAVED_CSV.length));
  if (press === 1) check('shot_csv', (await shot('download-csv-notice')) === 'ok', 'snapshot');
}

// ---- the settings band's sample file ----
// a page of the side bar's sub-rows, opened as the owner does
const openRow = (item, row) => {
  const el = document.querySelector(`.side .sitem[data-sub-key="${item}"] + .side-sub .sub-item[data-go="${row}"]`);
  if (el) el.click();
  return !!el;
};
window.__goto('settings');
check('goal_page', openRow('jisha-joho', 'p1'), 'no row p1');  // the goal band's page
const band = document.getElementById('shirase-obi');
if (band) band.hidden = true;
const fileBtn = document.getElementById('mihon-file');
check('file_button', !!fileBtn, 'no mihon-file button');
if (fileBtn) {
  fileBtn.click();
  const told = await until(() => text('mihon-msg').startsWith(SAVED_FILE));
  check('file_saved', told, text('mihon-msg'));
  if (told) saved.file = text('mihon-msg').slice(SAVED_FILE.length);
  fileBtn.scrollIntoView({ block: 'center' });
  await frame();
  check('shot_file', (await shot('download-file-notice')) === 'ok', 'snapshot');
}

// ---- the typefaces: the same text in each ----
const fontButtons = [...document.querySelectorAll('[data-moji-font]')];
check('five_font_buttons', fontButtons.length === 5, fontButtons.map((b) => b.textContent));
const board = document.createElement('div');
board.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff;color:#000;' +
  'padding:24px;font-family:var(--app-font);font-size:28px;line-height:1.6;';
board.textContent = '今月の粗利は 1,234,000 円です。見出しも数字も、この書体で変わります。Quorvane 経営の数字';
const sampleLine = document.getElementById('moji-sample');
for (const b of fontButtons) {
  const key = b.getAttribute('data-moji-font');
  openRow('settings', 'sosa');
  b.click();
  await frame();
  check('font_on_' + key, b.classList.contains('on'), b.className);
  if (sampleLine) sampleLine.scrollIntoView({ block: 'center' });
  await frame();
  check('shot_settings_' + key, (await shot('font-settings-' + key)) === 'ok', 'snapshot');
  document.body.appendChild(board);
  await document.fonts.ready;
  await frame();
  await frame();
  check('shot_font_' + key, (await shot('font-' + key)) === 'ok', 'snapshot');
  board.remove();
}
const sys = document.querySelector('[data-moji-font="sys"]');
if (sys) sys.click();

// the advisor's "📂 全部を見る": the emoji in colour, kept for a look
board.textContent = '📂 全部を見る';
board.style.fontSize = '64px';
document.body.appendChild(board);
await frame();
await frame();
check('shot_emoji', (await shot('font-emoji')) === 'ok', 'snapshot');
board.remove();

return verdict({ saved });
