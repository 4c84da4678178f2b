// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT, on a home with the sample data and a
// setup of ＠2,000万 × 3 staff, in a window of 1024×640: what the owner sees of a small window.
// 1. The advisor: the log keeps four lines at the default and the largest text size, the input
//    and its send button stay in view, whatever is under them is reached by scrolling the column;
//    the send button and the settings' note name the keys that send on this machine.
// 2. The goal pages p1, p3 and p4 in the sample state with 8-digit figures: no figure runs into
//    its unit or its badge, no row runs past its card.
// 3. The data-check screen at the largest text size: each link of "直す場所" inside its cell.
// Snapshots of each for a look. Answers { ok, failed, results, viewport }.
const problems = pageProblems();

const viewport = { width: window.innerWidth, height: window.innerHeight };
check('window_1024x640', viewport.width === 1024 && viewport.height === 640, viewport);
check('no_overlay', await overlaysAway(), 'consent or setup shown');
check('sample_state', await until(() => document.documentElement.classList.contains('ds-sample')), document.documentElement.className);

const box = (el) => el.getBoundingClientRect();

// ---- 1. the advisor ----
window.__goto('sanbo');
check('greeting', await until(() => /経営の壁打ち相手、AI-Orin です。/.test($('sb-log').textContent)), $('sb-log').textContent);
await until(() => $('sb-engines').children.length === 3);
for (const size of [17, 21]) {
  await chooseSize(size);
  await frame();
  const col = document.querySelector('.sb-main');
  col.scrollTop = 0;
  const log = $('sb-log');
  const cs = getComputedStyle(log);
  const line = parseFloat(getComputedStyle(log.querySelector('.sb-body')).lineHeight);
  const lines = (log.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)) / line;
  check('log_four_lines_' + size, lines >= 3.95, { lines, log: log.clientHeight, line });
  const edge = Math.min(window.innerHeight, box(col).bottom);
  check('input_in_view_' + size, box($('sb-input')).bottom <= edge + 0.5 && box($('sb-send')).bottom <= edge + 0.5,
    { input: box($('sb-input')).bottom, send: box($('sb-send')).bottom, edge });
  check('shot_sanbo_' + size, (await shotScreen('small-sanbo-' + size + 'px')) === 'ok', size);
  col.scrollTop = col.scrollHeight;
  await frame();
  check('foot_reached_' + size, box(document.querySelector('.sb-foot')).bottom <= Math.min(window.innerHeight, box(col).bottom) + 0.5,
    { foot: box(document.querySelector('.sb-foot')).bottom, col: box(col).bottom });
  if (col.scrollTop > 0) check('shot_sanbo_scrolled_' + size, (await shotScreen('small-sanbo-' + size + 'px-scrolled')) === 'ok', size);
  col.scrollTop = 0;
}
await chooseSize(17);
check('platform', /Linux/.test(navigator.platform), navigator.platform);
check('send_title', $('sb-send').title === '送信（Shift＋Enter）', $('sb-send').title);
check('settings_note_keys', $('pref-enter-box').textContent.includes('どちらの設定でも Ctrl＋Enter で送れます。') &&
  !$('pref-enter-box').textContent.includes('⌘'), $('pref-enter-box').textContent);

// ---- 2. the goal pages ----
const enter = (id, value) => {
  const el = $(id);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
window.__goto('settings');
window.__snavShow.settings('p1');
check('profile_in_band', await until(() => $('s-at').value === '2,000' && $('s-staff').value === '3'), [$('s-at').value, $('s-staff').value]);
enter('grate', '80');
enter('s-life', '350,000');
enter('s-biz', '420,000');
check('eight_digits', await until(() => $('k-gross').textContent === '60,000,000' && $('yo-need').textContent === '18,480,000'),
  [$('k-gross').textContent, $('yo-need').textContent]);
for (const size of [17, 21]) {
  await chooseSize(size);
  for (const [page, card] of [['p1', 'mk-need'], ['p3', 'mk-rurez'], ['p4', 'mk-zei'], ['p2', 'mk-iriguchi'], ['p6', 'mk-shiwake']]) {
    window.__snavShow.settings(page);
    await frame();
    await frame();
    const clashes = goalRowClashes(); // tests/page/support/goal_rows.js, put in front by walk_test.sh
    check(`figures_clear_${page}_${size}`, clashes.length === 0, clashes);
    // a table or diagram of the page fits its card: no figure is cut at the card's edge
    const wide = [...document.querySelectorAll('.screen[data-screen="settings"] :is(.ir-wrap, .tz-wrap, .sw-wrap, .ru-zu, .jw-zu)')]
      .filter((w) => w.getClientRects().length && w.scrollWidth > w.clientWidth + 1).map((w) => [w.className, w.scrollWidth, w.clientWidth]);
    check(`tables_fit_${page}_${size}`, wide.length === 0, wide);
    $(card).scrollIntoView({ block: 'start' });
    check(`shot_${page}_${size}`, (await shotScreen(`small-settei-${page}-${size}px`)) === 'ok', page);
  }
}
await chooseSize(17);

// ---- 3. the data-check screen at the largest size ----
await chooseSize(21);
window.__goto('tenken');
check('tenken_counts', await until(() => $('tk-n-1').textContent !== '─'), $('tk-n-1').textContent);
const links = [...document.querySelectorAll('.tk-table .tk-go')].filter((a) => {
  const cell = box(a.closest('td'));
  const r = box(a);
  return a.getClientRects().length !== 1 || r.left < cell.left - 0.5 || r.right > cell.right + 0.5;
}).map((a) => a.textContent);
check('tenken_links_inside', links.length === 0, links);
document.querySelector('.tk-table').scrollIntoView({ block: 'start' });
check('shot_tenken_21', (await shotScreen('small-tenken-21px')) === 'ok', 'tenken');
await chooseSize(17);

check('problems', problems.length === 0, problems);
return verdict({ viewport });
