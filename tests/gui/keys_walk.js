// Run inside the real window (after prelude.js and kokyaku_look.js) on a home with the sample
// data (keys_test.sh): Escape, pressed through the X server as a keyboard gives it, closes the
// foot menu's pop-up, and the X-ray edit panel of the customers screen with the focus in one of
// its fields; one layer per press (the menu over the panel first, then the panel; the
// consultation list's "⋯" menu, then the list); an armed two-press confirmation is disarmed.
// Each key is asked of the test outside the page (pressKey, prelude.js).

check('no_overlay', await noOverlay(), 'consent or setup still shown');

const menu = $('app-menu');
const menuButton = $('app-menu-btn');
menuButton.click();
menuButton.focus();
check('menu_open', await until(() => shown(menu)), 'the menu did not open');
check('menu_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('menu_closed', await until(() => menu.hidden && menuButton.getAttribute('aria-expanded') === 'false'),
  { hidden: menu.hidden, expanded: menuButton.getAttribute('aria-expanded') });

document.querySelector('.side .sitem[data-goto="kokyaku"]').click();
const toXray = document.querySelector('.side [data-go="xray"]');
if (toXray) toXray.click();
check('xray_live', await until(() => shown($('kk-xray-edit')) && !screenEl().hasAttribute('data-kk-loading')),
  'no live X-ray');
$('kk-xray-edit').click();
check('panel_open', await until(() => shown($('kk-xray-form'))), 'the edit panel did not open');
$('kk-xr-type').focus();
check('panel_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('panel_closed', await until(() => $('kk-xray-form').hidden), 'the edit panel stays');
check('focus_on_edit', document.activeElement === $('kk-xray-edit'), document.activeElement && document.activeElement.id);
check('shot_xray', (await shot('keys-xray-after-escape')) === 'ok', 'snapshot');

// One layer per press: the foot menu opened over the X-ray edit panel goes first, the panel next.
$('kk-xray-edit').click();
check('panel_again', await until(() => shown($('kk-xray-form'))), 'the edit panel did not open');
menuButton.click();
check('menu_over_panel', await until(() => shown(menu)), 'the menu did not open');
check('first_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('menu_first', await until(() => menu.hidden) && shown($('kk-xray-form')), { menu: menu.hidden });
check('second_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('panel_next', await until(() => $('kk-xray-form').hidden), 'the edit panel stays');

// The consultation list with its "⋯" menu open: the menu on the first press, the list on the next.
window.__goto('sanbo');
check('list_button', await until(() => shown($('sb-all')), 60000), 'no full-list button');
$('sb-all').click();
check('list_open', await until(() => document.querySelector('#sb-list .sb-list-item .sb-more')), 'the list did not open');
document.querySelector('#sb-list .sb-list-item .sb-more').click();
check('list_menu_open', await until(() => document.querySelector('.sb-menu')), 'the menu did not open');
check('shot_layers', (await shot('keys-list-menu')) === 'ok', 'snapshot');
check('list_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('list_menu_first', await until(() => !document.querySelector('.sb-menu')) && !!$('sb-list'),
  { menu: !!document.querySelector('.sb-menu'), list: !!$('sb-list') });
check('list_key2_came', await pressKey('Escape'), 'no Escape reached the page');
check('list_next', await until(() => !$('sb-list')), 'the list stays');

// An armed two-press confirmation: Escape disarms it, nothing is removed.
window.__goto('jisha');
const remove = $('sample-data-remove');
check('remove_shown', await until(() => shown(remove), 30000), 'no sample remove button');
const label = remove.textContent;
remove.click();
check('armed', remove.textContent === 'もう一度押すと消します', remove.textContent);
check('shot_armed', (await shot('keys-armed')) === 'ok', 'snapshot');
check('armed_key_came', await pressKey('Escape'), 'no Escape reached the page');
check('disarmed', await until(() => remove.textContent === label && !remove.classList.contains('kakunin-armed')), remove.textContent);
check('no_layer_left', window.__layerCount() === 0, window.__layerCount());

return verdict();
