// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT on a fresh home, in two runs of the
// application on the same home. The first run puts the setup wizard off ("あとで入れる") and
// imports the customer CSV of its card: the page loads again by itself, and the wizard stays
// away, a reload being no new start. The second run is the next start: the wizard shows once
// more, marked as shown twice. Answers { ok, failed, results, run }.
const STEP = 'wizard-later.step';
const KEPT = 'wizard-later.results';
const SKIP_KEY = 'quorvane_setup_skipped';
keepResults(KEPT);
const invoke = (name, args = {}) => window.__QUORVANE__.core.invoke(name, args);
const skipped = () => localStorage.getItem(SKIP_KEY);
// The wizard has made up its mind: the sync commands answer in the order they came, so a
// profile asked for now is answered after the wizard's, and money figures asked for after
// that after the wizard's own (which it asks for only on its way to showing itself).
const decided = async () => {
  await settle(invoke('setup_get'));
  await settle(invoke('metrics_money'));
  await frame();
};

if (sessionStorage.getItem(STEP) === 'after-import') {
  // the page the import's rows started, in the same run
  sessionStorage.removeItem(STEP);
  check('import_done', $('csv-customer-msg').textContent.startsWith('取り込み完了：'), $('csv-customer-msg').textContent);
  await decided();
  check('wizard_stays_away_after_reload', $('setup').hidden, 'shown again');
  check('still_put_off_once', skipped() === '1', skipped());
  check('shot_after_import', (await shot('wizard-later-after-import')) === 'ok', 'snapshot');
  sessionStorage.removeItem(KEPT);
  return verdict({ run: 1 });
}

if (skipped() !== null) {
  // the next start of the application
  check('wizard_shown_at_next_start', await until(() => !$('setup').hidden), 'no wizard');
  check('marked_shown_twice', skipped() === '2', skipped());
  check('shot_next_start', (await shot('wizard-later-next-start')) === 'ok', 'snapshot');
  return verdict({ run: 2 });
}

// the first start: consent, the wizard, put off
const ok = $('doui-ok');
if (ok && $('doui-back').classList.contains('on')) ok.click();
check('wizard_shown', await until(() => !$('setup').hidden), 'no wizard');
$('setup').querySelector('.setup-later').click();
check('put_off', $('setup').hidden && skipped() === '1', skipped());

// the customer CSV of the card's own sample, imported through the card
check('csv_dry_run', await chooseCustomerSample(), $('csv-customer-msg').textContent);
sessionStorage.setItem(STEP, 'after-import');
$('csv-customer-run').click();
// the rows written start a new page load, where this script goes on
await until(() => false, 15000);
check('import_reloaded', false, $('csv-customer-msg').textContent);
sessionStorage.removeItem(STEP);
return verdict({ run: 1 });
