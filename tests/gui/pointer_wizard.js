// Run inside the real window by pointer_test.sh on a fresh home, after pointer_kit.js: the setup
// wizard's last page, the month given (typed key by key through the window, or, as an input
// method hands it over, put in the entry so that the page reads it only when the entry is left),
// then "これではじめる" pressed with one real click of the pointer (xdotool, outside the page).
// That one click saves the profile and the page loads again without the wizard. The window runs
// this script again on the new page; session storage keeps its place.
// Answers { ok, failed, results, viewport }.
const STEP = 'pointer-wizard.step';
keepResults('pointer-wizard.results');
const viewport = { width: window.innerWidth, height: window.innerHeight };
const tag = `${viewport.width}-${POINTER_MODE}`;

if (sessionStorage.getItem(STEP) !== 'saved') {
  const ok = $('doui-ok');
  if (ok && $('doui-back').classList.contains('on')) ok.click();
  check('wizard_shown', await until(() => !$('setup').hidden), 'no wizard');
  const wizard = $('setup');
  wizard.querySelector('.setup-p[data-p="1"] [data-next]').click();
  wizard.querySelector('.setup-p[data-p="2"] [data-next]').click();
  $('su-target').value = '1800';
  $('su-target').dispatchEvent(new Event('input', { bubbles: true }));
  wizard.querySelector('.setup-p[data-p="3"] [data-next]').click();
  await frame();
  const done = $('su-done');
  const at = () => JSON.stringify(done.getBoundingClientRect());
  const before = at();
  const by = $('su-by');
  by.focus();
  await frame();
  if (POINTER_MODE === 'typed') {
    check('keys', (await keys('２０２９/３')) === 'ok', 'keys refused');
    check('typed', await until(() => by.value === '２０２９/３', 5000), by.value);
  } else {
    by.value = '２０２９/３';
    check('not_read_yet', $('su-summary').textContent === '', $('su-summary').textContent);
  }
  await frame();
  check('button_in_place', at() === before, { before, after: at() });
  check('focus_in_month', document.activeElement === by, document.activeElement && document.activeElement.id);
  check('shot_typed', (await shot(`pointer-wizard-${tag}`)) === 'ok', 'snapshot');
  sessionStorage.setItem(STEP, 'saved');
  const landed = pointerClick(done);
  // the page loads again once the profile is saved; a wizard still open after the click lost it
  check('pressed_where_asked', await landed, 'the click came elsewhere or not at all');
  await until(() => false, 20000);
  check('one_click_finishes', false, { summary: $('su-summary').textContent, by: by.value, button: at() });
  sessionStorage.removeItem(STEP);
  return verdict({ viewport });
}

sessionStorage.removeItem(STEP);
check('wizard_gone', await until(() => $('setup').hidden), 'the wizard shows again');
const profile = await window.__QUORVANE__.core.invoke('setup_get', {});
check('saved', profile && profile.done === true && profile.target_by === '2029-03' && profile.target_atmark === 18000000, profile);
check('shot_finished', (await shotScreen(`pointer-wizard-${tag}-finished`)) === 'ok', 'snapshot');
return verdict({ viewport });
