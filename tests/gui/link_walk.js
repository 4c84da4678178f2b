// Run inside the real window (after prelude.js) on a home whose accounting link stands
// (link_cut_test.sh): the owner presses 今すぐ取得 after the service has come to refuse the
// refresh token. At once the card says the link is cut and how to link again, in words, not
// the service's JSON; its green frame goes; the settings' status panel says the same; the test
// outside the page reads the tray's title meanwhile. The test is asked with the console lines
// "link-test: armed" and "link-test: tray", and answers each with the key F9.
const problems = pageProblems();
const size = `${window.innerWidth}x${window.innerHeight}`;
const ask = (what) => askTest(`link-test: ${what}`, 'F9', 120000);
check('no_overlay', await overlaysAway(), 'consent or setup shown');
const card = $('set-card-mf');
// reached through the side bar, as the owner does: the own-data item's row of the card
const sideRow = (item, go) => {
  const row = document.querySelector(`${item} + .side-sub .sub-item[data-go="${go}"]`);
  if (!shown(row)) document.querySelector(item).click();
  row.click();
};
sideRow('.sitem[data-goto="jisha"]', 'mf');
check('card_linked', await until(() => shown(card) && card.classList.contains('connected'), 60000), card.className);
card.scrollIntoView({ block: 'center' });
check('armed', await ask('armed'), 'the test did not answer');

$('mf-fetch').click();
const msg = $('mf-msg');
check('fetch_answered', await until(() => msg.textContent.startsWith('取得に失敗：'), 120000), msg.textContent);
check('card_says_cut', msg.textContent.startsWith('取得に失敗：マネーフォワードとの連携が切れています')
  && msg.textContent.includes('もう一度繋いでください'), msg.textContent);
check('no_json', !/[{}"]/.test(msg.textContent), msg.textContent);
check('frame_gone', await until(() => !card.classList.contains('connected')), card.className);
card.scrollIntoView({ block: 'center' });
await frame();
check('shot_card', (await shot('link-cut-card-' + size)) === 'ok', 'snapshot');
check('tray_read', await ask('tray'), 'the test did not answer');

// the status panel of the settings, as 状態を再読込 reads it
$('mf-reload').click();
sideRow('.sitem[data-sub-key="settings"]', 'appli');
check('panel_cut', await until(() => $('mfs-conn').textContent === '未' && $('mfs-err').textContent.includes('もう一度繋いでください')),
  [$('mfs-conn').textContent, $('mfs-err').textContent]);
$('mf-jotai').scrollIntoView({ block: 'center' });
await frame();
check('shot_panel', (await shotScreen('link-cut-panel-' + size)) === 'ok', 'snapshot');
check('no_page_problems', problems.length === 0, problems);
return verdict();
