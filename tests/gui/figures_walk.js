// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT on a set-up home (figures_test.sh):
// figures typed full-width through the window's keyboard, as the input method commits them,
// are read as typed half-width: the settings' band asks for nothing more and uses the living
// cost, and the officer pay is saved as its number. Answers { ok, failed, results }.
const size = `${window.innerWidth}x${window.innerHeight}`;
check('overlays_away', await overlaysAway(), 'the consent screen or the setup stays');

// a page of 自社情報設定, opened from the side bar as the owner does
const openGoalPage = async (id) => {
  const item = document.querySelector('.side .sitem[data-sub-key="jisha-joho"]');
  if (item.getAttribute('aria-expanded') !== 'true') item.click();
  await frame();
  document.querySelector(`.side .sitem[data-sub-key="jisha-joho"] + .side-sub .sub-item[data-go="${id}"]`).click();
  await frame();
};

// the band over the goal pages: a margin of ７２ and a living cost of ３６０００
await openGoalPage('p1');
check('band_shown', await until(() => shown($('grate'))), 'no band');
check('typed_margin', (await typeInto($('grate'), '７２')) === '７２', $('grate').value);
check('typed_life', (await typeInto($('s-life'), '３６０００')) === '３６０００', $('s-life').value);
check('margin_read', await until(() => $('band-memo').textContent !== '粗利率と配分を入れてください。'), $('band-memo').textContent);
check('life_read', await until(() => /^個人 36,000円 ＋ /.test($('yo-hint').textContent)), $('yo-hint').textContent);
check('goal_worked_out', /^[\d,]+$/.test($('k-sales').textContent), $('k-sales').textContent);
check('shot_band', (await shotScreen('figures-band-' + size)) === 'ok', 'snapshot');

// the officer pay on its page of 自社情報設定
await openGoalPage('p6');
check('yakuin_shown', await until(() => shown($('yk-monthly'))), 'no officer-pay card');
check('typed_yakuin', (await typeInto($('yk-monthly'), '５００，０００')) === '５００，０００', $('yk-monthly').value);
$('yk-save').click();
check('yakuin_saved', await until(() => $('yk-msg').textContent === '保存しました'), $('yk-msg').textContent);
check('yakuin_shown_grouped', $('yk-monthly').value === '500,000', $('yk-monthly').value);
$('yk-monthly').scrollIntoView({ block: 'center' });
check('shot_yakuin', (await shotScreen('figures-yakuin-' + size)) === 'ok', 'snapshot');
return verdict();
