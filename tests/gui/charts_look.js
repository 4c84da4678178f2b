// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT (with tests/page/support/chart_clashes.js
// in front), on a home with the sample data, in a window of 1024×640: what the owner sees of the
// charts and the side bar. In both palettes: the money screen's chart labels clear of boxes, lines
// and the drawing's edge (chartClashes), the bubble chart's origin named once and no axis number
// under a bubble, a snapshot of each; then the side bar marks only the shown screen's row, with
// the money list left open by hand, and its rows carry no native tooltip. Answers { ok, failed, results }.
const problems = pageProblems();
check('no_overlay', await overlaysAway(), 'consent or setup shown');
check('sample_state', await until(() => document.documentElement.classList.contains('ds-sample')), document.documentElement.className);
check('series', await until(() => Array.isArray(window.__QUORVANE_MONTHLY__ && window.__QUORVANE_MONTHLY__.human), 60000), 'no RUREZ series');
const row = (key, id) => document.querySelector(`.sitem[data-goto="${key}"] + .side-sub .sub-item[data-go="${id}"]`);

for (const theme of ['light', 'dark']) {
  document.documentElement.dataset.theme = theme;
  window.__goto('bunseki');
  window.__renderBunseki();
  const clashes = chartClashes();
  check('charts_clear_' + theme, clashes.length === 0, clashes);
  for (const g of ['idou', 'strac', 'guinness']) {
    window.__snavShow.bunseki(g);
    check(`shot_${theme}_${g}`, (await shotScreen(`small-charts-${theme}-${g}`)) === 'ok', g);
  }
  window.__goto('kokyaku');
  row('kokyaku', 'bubble').click();
  await until(() => document.querySelectorAll('#kk-bubble-chart circle').length > 0, 30000);
  const svg = $('kk-bubble-chart');
  const circles = [...svg.querySelectorAll('circle')].map((c) => ({ cx: +c.getAttribute('cx'), cy: +c.getAttribute('cy'), r: +c.getAttribute('r') }));
  const under = [...svg.querySelectorAll('.kk-tick-t')].filter((t) => {
    const b = t.getBBox();
    return circles.some((c) => {
      const nx = Math.min(Math.max(c.cx, b.x), b.x + b.width), ny = Math.min(Math.max(c.cy, b.y), b.y + b.height);
      return (nx - c.cx) ** 2 + (ny - c.cy) ** 2 < c.r ** 2;
    });
  }).map((t) => t.textContent);
  const zeros = [...svg.querySelectorAll('text')].filter((t) => t.textContent === '0').length;
  check('bubble_origin_' + theme, zeros === 1 && under.length === 0, { zeros, under });
  check('shot_bubble_' + theme, (await shotScreen(`small-charts-${theme}-bubble`)) === 'ok', theme);
}

// the money list opened by hand stays open on the monthly close; only 月次決算 is marked there
window.__goto('bunseki');
const money = document.querySelector('.sitem[data-goto="bunseki"]');
money.click();
money.click();
row('bunseki', 'strac').click();
document.querySelector('.sitem[data-goto="getsuji"]').click();
row('getsuji', 'kessan').click();
await frame();
const marked = [...document.querySelectorAll('.side .sub-item')].filter((e) => shown(e) && e.classList.contains('on')).map((e) => e.textContent);
check('one_row_marked', marked.length === 1 && marked[0] === '月次決算' && shown(row('bunseki', 'strac')), marked);
check('no_native_tooltips', document.querySelectorAll('.side .sub-item[title]').length === 0, 'rows with a title');
check('shot_side', (await shotScreen('small-charts-side')) === 'ok', 'side');
check('no_page_problems', problems.length === 0, problems);
return verdict();
