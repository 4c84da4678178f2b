// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT (as the body of an async function),
// on a home with the sample data installed: visits every screen of the router, waits for the
// screen's first answers, checks that its cards show what the sample holds, and keeps one
// snapshot per screen. Answers { ok, failed, results }.

// ---- the screens ----------------------------------------------------------------------------
// One line per screen key of the router. `figures`: selectors whose text must show a number
// once the screen's first answers are in (no empty instrument where the sample has data);
// `filled`: selectors whose text must be more than a dash (a word like "済み" counts);
// `present`: selectors that must be there and shown. A screen rebuilt on another branch adds
// its own checks on its line when it lands, e.g.
//   { key: 'kokyaku', figures: ['#ky-total'], present: ['.ky-bubble svg circle'] },
// A screen container of the page that this table does not name fails the walk, so a new
// screen key cannot be left out.
const SCREENS = [
  { key: 'bunseki', figures: ['#m-sales', '#m-gross-okane', '#mk_mf_gp'] },
  { key: 'kokyaku', figures: ['#kk-status-body'] },
  { key: 'sanbo', present: ['#seigousei', '#sb-input', '#sb-log > *'] },
  { key: 'sanbo', pane: 'aitsunagu', present: ['#ai-list > *', '#ai-cands > *'] }, // its AI-work box
  { key: 'getsuji', figures: ['#gj-p-gross', '#gj-p-sales'] },
  { key: 'manabi', present: ['#manabi-senryaku .manabi-row', '#manabi-rhythm .manabi-row', '#manabi-shigoto .manabi-row'] },
  { key: 'settings', present: ['[data-moji-size]'] },
  { key: 'jisha', figures: ['#sample-data-state'] },
  { key: 'src', present: ['.src-table tr'] },
  { key: 'aikoza', present: ['#aikoza-open'] },
  { key: 'yobo', present: ['#yobo-open'] },
  { key: 'tenken', figures: ['#tk-n-6', '#tk-strac-at'], filled: ['#tk-n-1', '#tk-n-7'] },
];
// --------------------------------------------------------------------------------------------

// Errors of the page while the walk runs (those of the load itself are on the window's
// console output, which the calling script reads).
const problems = [];
const origError = console.error.bind(console);
console.error = (...args) => {
  problems.push('console.error: ' + args.map((a) => (a && a.stack) || String(a)).join(' '));
  origError(...args);
};
window.addEventListener('error', (e) => problems.push('uncaught: ' + (e.error && e.error.stack || e.message)));
window.addEventListener('unhandledrejection', (e) => problems.push('unhandled rejection: ' + String(e.reason)));

// Every call the page makes from here on: how many are still waiting, and the refused ones.
const core = window.__QUORVANE__.core;
const invoke = core.invoke;
let waiting = 0;
core.invoke = (name, args) => {
  waiting++;
  const p = Promise.resolve(invoke(name, args));
  p.then(() => { waiting--; }, (e) => { waiting--; problems.push('refused: ' + name + ': ' + String(e)); });
  return p;
};

// The screen's first answers are in once no call has been waiting for a run of frames
// (the router's deferred passes and the answers' own follow-up calls have had their turn).
async function settled() {
  let quiet = 0;
  return until(() => {
    quiet = waiting === 0 ? quiet + 1 : 0;
    return quiet >= 12;
  });
}
const isFilled = (el) => shown(el) && !/^[\s─—-]*$/.test(el.textContent);
const hasFigure = (el) => isFilled(el) && /\d/.test(el.textContent);

// The sample state, and nothing in front of the screens.
check('sample_state', await until(() => document.documentElement.classList.contains('ds-sample')),
  document.documentElement.className);
const ok = document.getElementById('doui-ok');
if (ok && document.getElementById('doui-back').classList.contains('on')) ok.click();
check('no_overlay', await until(() => !document.getElementById('doui-back').classList.contains('on') &&
  document.getElementById('setup').hidden), 'consent or setup still shown');

const inPage = [...document.querySelectorAll('.main .screen[data-screen]')].map((s) => s.dataset.screen);
const listed = SCREENS.map((s) => s.key);
check('every_screen_listed', inPage.every((k) => listed.includes(k)), inPage.filter((k) => !listed.includes(k)));

for (const s of SCREENS) {
  const before = problems.length;
  window.__goto(s.key);
  if (s.pane) window.__pageNav[s.key].show(s.pane);
  const name = s.pane ? s.key + '-' + s.pane : s.key;
  const active = document.querySelector('.main .screen.active');
  check(name + ':shown', active && active.dataset.screen === s.key, active && active.dataset.screen);
  await settled();
  for (const sel of s.present || []) {
    check(name + ':present ' + sel, await until(() => shown(document.querySelector(sel))), sel);
  }
  for (const sel of s.filled || []) {
    check(name + ':filled ' + sel, await until(() => isFilled(document.querySelector(sel))),
      document.querySelector(sel) ? document.querySelector(sel).textContent : 'missing');
  }
  for (const sel of s.figures || []) {
    check(name + ':figure ' + sel, await until(() => hasFigure(document.querySelector(sel))),
      document.querySelector(sel) ? document.querySelector(sel).textContent : 'missing');
  }
  await frame();
  await frame();
  const saved = await shot('walk-' + name);
  check(name + ':shot', saved === 'ok', saved);
  check(name + ':no_errors', problems.length === before, problems.slice(before));
}

// At every text size the settings offer: the side entries read whole, and a few screens of
// long labels are kept for a look.
for (const size of [15, 17, 19, 21]) {
  await chooseSize(size);
  const cut = [...document.querySelectorAll('.side .sitem .slabel')]
    .filter((l) => l.getClientRects().length && l.scrollWidth > l.clientWidth + 1).map((l) => l.textContent);
  check('side_labels_whole_at_' + size, cut.length === 0, cut);
  if (size === 21) {
    for (const key of ['yobo', 'tenken', 'manabi']) {
      window.__goto(key);
      await settled();
      await frame();
      check('shot_21_' + key, (await shot('walk-21px-' + key)) === 'ok', key);
    }
  }
}
await chooseSize(17);

check('problems', problems.length === 0, problems);
return verdict();
