// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT on a fresh home. The window runs it
// again on every page the page reloads itself into; session storage keeps its place.
//   1. the wizard's deadline, typed key by key through the window, is saved exactly as typed;
//   2. the closing's deadline typed, the second left untouched: saved as typed and as null;
//      the office's first day typed and kept as typed; the menu pop-up inside the side bar;
//      then the card's own customer CSV imported: the page loads again by itself;
//   3. back on the CSV card with its report, and the customers screen shows the customers.
// Answers { ok, failed, results } once the last step is done.
const STEP = 'fields-test.step';
const KEPT = 'fields-test.results';
keepResults(KEPT);
const invoke = (name, args = {}) => window.__QUORVANE__.core.invoke(name, args);
const done = () => verdict();
// A reload the page starts itself: the run on the next page goes on from `next`.
function expectReload(next) { sessionStorage.setItem(STEP, next); }

const step = sessionStorage.getItem(STEP) || 'wizard';

if (step === 'wizard') {
  const ok = $('doui-ok');
  if (ok && $('doui-back').classList.contains('on')) ok.click();
  check('wizard_shown', await until(() => !$('setup').hidden), 'no wizard');
  const wizard = $('setup');
  for (const s of ['1', '2']) wizard.querySelector(`.setup-p[data-p="${s}"] [data-next]`).click();
  $('su-target').value = '2500';
  wizard.querySelector('.setup-p[data-p="3"] [data-next]').click();
  await frame();
  const by = $('su-by');
  // empty: nothing but the placeholder; the arrow keys write no month of their own
  by.focus();
  await keys('{Up}{Down}');
  await frame();
  check('month_arrows_add_nothing', by.value === '' && by.matches(':placeholder-shown'), by.value);
  by.blur();
  check('shot_month_empty', (await shot('fields-wizard-empty')) === 'ok', 'snapshot');
  const typed = await typeInto(by, '2029/3', { keep: true });
  check('month_takes_typed_digits', typed === '2029/3', typed);
  check('month_written_in_one_form', by.value === '2029-03', by.value);
  check('month_summary', $('su-summary').textContent.startsWith('2029年03月までに ＠2,500万円。'), $('su-summary').textContent);
  check('shot_month_typed', (await shot('fields-wizard-typed')) === 'ok', 'snapshot');
  expectReload('closing');
  $('su-done').click();
  // the page reloads once the profile is saved; a wizard that stays open did not save
  await until(() => false, 15000);
  check('wizard_saved_and_reloaded', false, $('su-summary').textContent);
  sessionStorage.removeItem(STEP);
  return done();
}

if (step === 'closing') {
  const setup = await invoke('setup_get');
  check('month_saved_exactly', setup && setup.target_by === '2029-03' && setup.done === true, setup);

  // the closing dialog: one deadline typed, the other left as it came
  const id = await invoke('sanbo_start_incident', { nextTopic: '値上げ' });
  const incident = typeof id === 'object' && id !== null ? (id.id ?? id.incident_id) : id;
  window.__goto('sanbo');
  await until(() => typeof window.__sbState === 'object');
  window.__sbState.setIncident(Number(incident));
  $('sb-close').click();
  check('closing_open', await until(() => !!$('sb-closing')), 'no closing');
  const w1 = $('sb-c-w1');
  w1.value = '値段を見直す';
  w1.dispatchEvent(new Event('input', { bubbles: true }));
  const w2 = $('sb-c-w2');
  w2.value = '10人に電話する';
  w2.dispatchEvent(new Event('input', { bubbles: true }));
  const d1 = $('sb-c-d1');
  const typedDay = await typeInto(d1, '2029-03-31', { keep: true });
  check('date_takes_typed_digits', typedDay === '2029-03-31', typedDay);
  check('date_untouched_looks_empty', $('sb-c-d2').value === '' && $('sb-c-d2').matches(':placeholder-shown'), $('sb-c-d2').value);
  check('shot_closing', (await shot('fields-closing')) === 'ok', 'snapshot');
  [...$('sb-closing').querySelectorAll('button')].find((b) => b.textContent === 'やることを決めて終える').click();
  check('closing_closed', await until(() => !$('sb-closing')), $('sb-close-msg') && $('sb-close-msg').textContent);
  const brief = await invoke('sanbo_previous_brief');
  const saved = (brief && brief.open_decisions || []).map((d) => [d.what, d.deadline]);
  check('dates_saved_exactly', JSON.stringify(saved) === JSON.stringify([['値段を見直す', '2029-03-31'], ['10人に電話する', null]]), saved);

  // the office's first day
  window.__goto('settings');
  window.__snavShow.settings('appli');
  await frame();
  const since = $('jg-since');
  since.value = '';
  since.dispatchEvent(new Event('input', { bubbles: true }));
  const typedSince = await typeInto(since, '2025-07-01', { keep: true });
  const kept = JSON.parse(localStorage.getItem('quorvane_jigyosha') || '{}');
  check('office_day_saved_exactly', typedSince === '2025-07-01' && kept.since === '2025-07-01', [typedSince, kept]);
  check('shot_office', (await shot('fields-office')) === 'ok', 'snapshot');

  // the menu pop-up, with every sub-list open so that the side list scrolls
  document.querySelectorAll('.side .side-sub').forEach((s) => { s.hidden = false; s.style.display = 'block'; });
  $('app-menu-btn').click();
  $('ap-legend').click();
  await frame();
  const side = $('side');
  const sr = side.getBoundingClientRect();
  const pop = $('app-menu').getBoundingClientRect();
  const list = document.querySelector('.side-list');
  const gaps = [Math.round(pop.left - sr.left - side.clientLeft), Math.round(sr.left + side.clientLeft + side.clientWidth - pop.right)];
  check('menu_inside_side_bar', gaps[0] === 6 && gaps[1] === 6, gaps);
  check('menu_over_scrolling_list', list.scrollHeight > list.clientHeight && pop.top < list.getBoundingClientRect().bottom,
    [list.scrollHeight, list.clientHeight]);
  check('shot_menu', (await shot('fields-menu')) === 'ok', 'snapshot');
  $('app-menu-btn').click();

  // the customer CSV of the card's own sample, imported through the card
  check('csv_dry_run', await chooseCustomerSample(), $('csv-customer-msg').textContent);
  check('customers_empty_before', document.documentElement.classList.contains('ds-no-kokyaku'), document.documentElement.className);
  expectReload('customers');
  $('csv-customer-run').click();
  await until(() => false, 15000);
  check('import_reloaded', false, $('csv-customer-msg').textContent);
  sessionStorage.removeItem(STEP);
  return done();
}

// step 'customers': the page after the import's reload
sessionStorage.removeItem(STEP);
check('back_on_csv_card', await until(() => document.querySelector('.screen.active')?.dataset.screen === 'jisha' && shown($('set-card-csv'))),
  document.querySelector('.screen.active')?.dataset.screen);
check('import_report_kept', $('csv-customer-msg').textContent.startsWith('取り込み完了：3件を入れました'), $('csv-customer-msg').textContent);
check('shot_csv_kept', (await shot('fields-csv-kept')) === 'ok', 'snapshot');
document.querySelector('.side .sitem[data-goto="kokyaku"]').click();
const rows = document.querySelectorAll('.sitem[data-goto="kokyaku"] + .side-sub .sub-item');
if (rows.length) rows[0].click();
const screen = document.querySelector('.screen[data-screen="kokyaku"]');
check('customers_screen_shown', await until(() => screen.classList.contains('active')), 'not shown');
check('customers_state_own', await until(() => document.documentElement.classList.contains('ds-own') &&
  !document.documentElement.classList.contains('ds-no-kokyaku')), document.documentElement.className);
const bar = screen.querySelector('.fillin[data-fill="customer"]');
check('no_empty_bar', await until(() => !bar || bar.hidden), bar && bar.textContent);
check('customers_counted', await until(() => screen.innerText.includes('人数 3・')), screen.innerText.slice(0, 200));
check('shot_customers', (await shot('fields-customers')) === 'ok', 'snapshot');
const xray = document.querySelector('.sitem[data-goto="kokyaku"] + .side-sub .sub-item[data-go="xray"]');
if (xray) xray.click();
const xrayBox = $('kokyaku-xray');
const names = () => [...xrayBox.querySelectorAll('option')].map((o) => o.textContent);
const listed = () => ['山田 花子', '佐藤 一郎', '鈴木 美咲'].every((n) => names().some((t) => t.startsWith(n)));
check('customers_listed', await until(() => shown(xrayBox) && listed()), names());
check('shot_customers_xray', (await shot('fields-customers-xray')) === 'ok', 'snapshot');
return done();
