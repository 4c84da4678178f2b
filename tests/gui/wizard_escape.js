// Run inside the real window (after prelude.js, whose pressKey asks the test for a key) on a
// fresh home (keys_test.sh): the first-setup wizard is a layer like every other. Escape, pressed
// through the X server with the focus in its head-count field, puts it off as "あとで入れる"
// does; the consent screen before it keeps the key. Answers { ok, failed, results }.
const size = `${window.innerWidth}x${window.innerHeight}`;
const consent = $('doui-back');
const wizard = $('setup');
check('consent_shown', await until(() => consent.classList.contains('on'), 30000), 'no consent screen');
check('consent_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('consent_stays', consent.classList.contains('on'), 'the consent screen went on Escape');
$('doui-ok').click();
check('wizard_shown', await until(() => !wizard.hidden, 60000), 'no wizard');
wizard.querySelector('[data-next="2"]').click();
$('su-hc').focus();
check('shot_wizard', (await shot('keys-wizard-' + size)) === 'ok', 'snapshot');
check('wizard_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('wizard_put_off', await until(() => wizard.hidden), 'the wizard stays');
check('put_off_as_later', localStorage.getItem('quorvane_setup_skipped') === '1', localStorage.getItem('quorvane_setup_skipped'));
check('shot_after', (await shotScreen('keys-wizard-after-' + size)) === 'ok', 'snapshot');
return verdict();
