// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT on a home whose database file has a
// damaged page (damaged_db_test.sh; the file's path in session storage under "damaged-db"):
// the notice of the damaged file comes once, whole and inside the window; closed, the page is
// usable, and the money and customers screens show the failure. Answers { ok, failed, results }.
const problems = pageProblems();
const size = `${window.innerWidth}x${window.innerHeight}`;
const db = sessionStorage.getItem('damaged-db');
check('consent_answered', await overlaysAway(), 'the consent screen or the setup stays');

// the notice: the backend's texts with the file, inside the window, nothing of it cut
check('notice_shown', await until(() => $('dbkizu'), 60000), 'no notice');
const box = document.querySelector('.dbkizu-box');
const body = document.querySelector('.dbkizu-body');
const within = (el) => {
  const r = el.getBoundingClientRect();
  return r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
};
check('notice_texts', document.querySelector('.dbkizu-title').textContent === 'データベースのファイルが壊れています'
  && body.textContent.includes('ファイル：' + db) && body.textContent.includes(db.split('/').pop() + '-wal'),
  body.textContent);
check('notice_inside', within(box) && within(document.querySelector('.dbkizu-close')), box.getBoundingClientRect());
// the body scrolls when the window is too low for it; its lines are never cut at the side
check('notice_lines_whole', body.scrollWidth <= body.clientWidth, [body.scrollWidth, body.clientWidth]);
// no tray host on this desktop: the way out it names is Ctrl+Q, not a tray that is not there;
// the reason does not ask to wait, which mends no damaged file
check('notice_names_ctrl_q', body.textContent.includes('1. クォルヴェインの画面で Ctrl+Q を押して終わらせてから、')
  && !body.textContent.includes('トレイ'), body.textContent);
check('reason_waits_not', !body.textContent.includes('少し待って'), body.textContent);
check('shot_notice', (await shot('damaged-notice-' + size)) === 'ok', 'snapshot');
// Escape closes it, as every other layer (given to the page as the key's event: this run has no
// keyboard of its own)
document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
await frame();
check('notice_closed', !$('dbkizu'), 'still shown after Escape');

// the money screen: the failure, not the empty state
const bar = (screen) => document.querySelector(`.screen[data-screen="${screen}"] .fillin[data-fill]`);
const failedBar = (screen) => {
  const b = bar(screen);
  return !!b && shown(b) && b.classList.contains('fi-failed') && /^読めません読み込みに失敗：データベースのファイルが壊れているか/.test(b.textContent);
};
window.__goto('bunseki');
check('money_failure', await until(() => failedBar('bunseki')), bar('bunseki') && bar('bunseki').textContent);
check('money_not_empty', !bar('bunseki').textContent.includes('まだ数字が入っていません'), bar('bunseki').textContent);
check('money_bar_inside', within(bar('bunseki')), bar('bunseki').getBoundingClientRect());
check('shot_money', (await shotScreen('damaged-bunseki-' + size)) === 'ok', 'snapshot');

// the customers screen, whose loads meet the same file: the failure too, and no second notice
window.__goto('kokyaku');
check('customers_failure', await until(() => failedBar('kokyaku')), bar('kokyaku') && bar('kokyaku').textContent);
const screen = document.querySelector('.screen[data-screen="kokyaku"]');
check('customers_loaded', await until(() => screen.getAttribute('data-kk-start') === 'done' && !screen.hasAttribute('data-kk-loading'), 60000),
  'the loads of the customers screen never ended');
check('customers_bar_inside', within(bar('kokyaku')), bar('kokyaku').getBoundingClientRect());
check('notice_once', !$('dbkizu'), 'the notice came again');
check('shot_customers', (await shotScreen('damaged-kokyaku-' + size)) === 'ok', 'snapshot');
check('no_page_problems', problems.length === 0, problems);
return verdict();
