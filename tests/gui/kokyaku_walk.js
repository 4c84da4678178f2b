// Run inside the real window (after prelude.js and kokyaku_look.js) on a home with the sample
// data: the customers screen opened as the owner does it, its side item and then
// "お客さまを5つに分ける" at once, loads each command once; the classification lines under it
// are the stored ones, a template chosen and figures typed through the window's keyboard are
// stored and re-sort the customers; the bubble chart's words can all be read. Snapshots:
// kokyaku-lines, kokyaku-lines-saved, kokyaku-bubble (plus the window's size in the name when
// it is not the default). Answers { ok, failed, results }.
const small = window.innerWidth < 1200;
const suffix = small ? '-' + window.innerWidth + 'x' + window.innerHeight : '';

check('sample_state', await until(() => document.documentElement.classList.contains('ds-sample')),
  document.documentElement.className);
check('no_overlay', await noOverlay(), 'consent or setup still shown');
check('start_over', await idle(), 'the start passes');

// ---- one load per visit ----
const LOADED = ['settings_get_thresholds', 'kokyaku_status10', 'kokyaku_xray_list', 'kokyaku_monthly_series',
  'kokyaku_xray_get', 'kokyaku_bubble'];
const from = calls.length;
document.querySelector('.side .sitem[data-goto="kokyaku"]').click();
document.querySelector('.side [data-go="status10"]').click();
check('visit_loaded', await until(() => calls.slice(from).includes('kokyaku_bubble') && !screenEl().hasAttribute('data-kk-loading')),
  calls.slice(from));
const counts = Object.fromEntries(LOADED.map((n) => [n, calls.slice(from).filter((c) => c === n).length]));
check('each_command_once', LOADED.every((n) => counts[n] === 1), counts);
const order = calls.slice(from).filter((n) => LOADED.includes(n));
check('bubble_last', order[order.length - 1] === 'kokyaku_bubble', order);

// ---- the lines, as stored ----
const stored = await invoke('settings_get_thresholds');
check('form_filled', await until(() => !$('thresholdForm').hidden && $('thresholdSampleBlock').hidden), 'form hidden');
const fields = () => ['thAmount', 'thLapse', 'thStayLow', 'thStayHi'].map((id) => $(id).value);
check('form_stored_values', JSON.stringify(fields()) === JSON.stringify([stored.threshold_amount, stored.threshold_lapse,
  stored.threshold_stay_low, stored.threshold_stay_hi].map(String)), [fields(), stored]);
// lines saved by hand (an earlier walk typed its own) head the menu as themselves, chosen
const template = (stored.templates || []).find((t) => t.key === stored.industry_template);
const byHand = !!template && [['amount', 'threshold_amount'], ['lapse', 'threshold_lapse'], ['stay_low', 'threshold_stay_low'],
  ['stay_hi', 'threshold_stay_hi']].some(([k, f]) => Number(template[k]) !== Number(stored[f]));
check('form_template', byHand
  ? $('thTemplate').value === '' && $('thTemplate').options.length === 7 && $('thTemplate').options[0].text.startsWith('手で決めた線')
  : $('thTemplate').value === stored.industry_template && $('thTemplate').options.length === 6,
  [$('thTemplate').value, stored.industry_template, $('thTemplate').options.length, byHand]);
const lapseText = (n) => '実線＝現役／破線＝離脱（最終購入から ' + n.toLocaleString('ja-JP') + ' 日以上）';
check('legend_stored_lapse', $('kk-bubble-legend-lapse').textContent === lapseText(stored.threshold_lapse),
  $('kk-bubble-legend-lapse').textContent);
$('kokyaku-hantei').scrollIntoView({ block: 'start' });
await frame();
await frame();
check('lines_whole', cutInside($('kokyaku-hantei')).length === 0, cutInside($('kokyaku-hantei')));
// every template reads whole in the selector, whichever is chosen
const cutOptions = [...$('thTemplate').options].filter((o) => textWidthIn($('thTemplate'), o.text) > $('thTemplate').clientWidth - 24)
  .map((o) => [o.text, Math.round(textWidthIn($('thTemplate'), o.text)), $('thTemplate').clientWidth]);
check('templates_whole', cutOptions.length === 0, cutOptions);
check('shot_lines', (await shot('kokyaku-lines' + suffix)) === 'ok', 'snapshot');
if (small) {
  // the largest text size the settings offer, at the smallest window
  await chooseSize(21);
  $('kokyaku-hantei').scrollIntoView({ block: 'start' });
  await frame();
  check('lines_whole_21', cutInside($('kokyaku-hantei')).length === 0, cutInside($('kokyaku-hantei')));
  check('templates_whole_21', [...$('thTemplate').options].every((o) => textWidthIn($('thTemplate'), o.text) <= $('thTemplate').clientWidth - 24),
    [$('thTemplate').clientWidth, [...$('thTemplate').options].map((o) => Math.round(textWidthIn($('thTemplate'), o.text)))]);
  check('shot_lines_21', (await shot('kokyaku-lines' + suffix + '-21px')) === 'ok', 'snapshot');
  await chooseSize(17);
}

if (!small) {
  // a template chosen: stored at once, the customers sorted again by its lines
  const statusBefore = calls.filter((c) => c === 'kokyaku_status10').length;
  $('thTemplate').value = 'shokuhin';
  $('thTemplate').dispatchEvent(new Event('change', { bubbles: true }));
  check('template_message', await until(() => $('thSaveMsg').textContent === '業種テンプレを反映しました：shokuhin'),
    $('thSaveMsg').textContent);
  const afterTemplate = await invoke('settings_get_thresholds');
  check('template_stored', afterTemplate.industry_template === 'shokuhin' && afterTemplate.threshold_lapse === 120,
    afterTemplate);
  check('template_reloads', await until(() => calls.filter((c) => c === 'kokyaku_status10').length > statusBefore &&
    !screenEl().hasAttribute('data-kk-loading')), calls.slice(-8));
  check('template_legend', await until(() => $('kk-bubble-legend-lapse').textContent === lapseText(120)),
    $('kk-bubble-legend-lapse').textContent);

  // figures typed through the window's keyboard, then 保存
  check('typed_amount', (await typeInto($('thAmount'), '80,000', { leave: false })) === '80,000', $('thAmount').value);
  check('typed_lapse', (await typeInto($('thLapse'), '200', { leave: false })) === '200', $('thLapse').value);
  $('thSaveBtn').click();
  check('save_message', await until(() => $('thSaveMsg').textContent === '保存しました。判定の線を新しくします'),
    $('thSaveMsg').textContent);
  const saved = await invoke('settings_get_thresholds');
  check('saved_stored', saved.threshold_amount === 80000 && saved.threshold_lapse === 200 &&
    saved.threshold_stay_low === 60 && saved.threshold_stay_hi === 180, saved);
  check('saved_fields', JSON.stringify(fields()) === '["80000","200","60","180"]', fields());
  check('saved_legend', await until(() => $('kk-bubble-legend-lapse').textContent === lapseText(200) &&
    !screenEl().hasAttribute('data-kk-loading')), $('kk-bubble-legend-lapse').textContent);
  // the status table follows the new lines: the same count as the command answers now
  const status = await invoke('kokyaku_status10');
  const firstRow = $('kk-status-body').rows[0];
  check('status_follows', firstRow && firstRow.cells[3].textContent === (status.rows[0].total > 0 ? status.rows[0].total.toLocaleString('ja-JP') : '─'),
    [firstRow && firstRow.cells[3].textContent, status.rows[0]]);
  await frame();
  check('shot_lines_saved', (await shot('kokyaku-lines-saved')) === 'ok', 'snapshot');
}

// ---- the bubble chart ----
document.querySelector('.side [data-go="bubble"]').click();
check('bubble_drawn', await until(() => shown($('kk-bubble-chart')) && $('kk-bubble-chart').querySelectorAll('circle').length > 0 &&
  !screenEl().hasAttribute('data-kk-loading')), 'no circles');
await frame();
check('bubble_words_apart', bubbleClashes().length === 0, bubbleClashes());
check('bubble_whole', cutInside($('kokyaku-bubble')).length === 0, cutInside($('kokyaku-bubble')));
const chartBox = $('kk-bubble-chart').getBoundingClientRect();
check('bubble_in_window', chartBox.right <= window.innerWidth && chartBox.left >= 0, [chartBox.left, chartBox.right, window.innerWidth]);
$('kokyaku-bubble').scrollIntoView({ block: 'start' });
await frame();
await frame();
check('shot_bubble', (await shot('kokyaku-bubble' + suffix)) === 'ok', 'snapshot');

check('no_refusals', refusals.length === 0, refusals);
return verdict();
