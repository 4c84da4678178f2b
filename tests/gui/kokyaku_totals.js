// Run inside the real window (after prelude.js and kokyaku_look.js) on a home whose customer
// list carries lifetime totals beside purchase lines (kokyaku_test.sh): 村上 千尋 with a total of
// 120,000 and one purchase of 5,500 since, 田中 次郎 with 10,000 passed by purchases of 8,000
// and 7,000. The status table says what kokyaku_status10 says, the X-ray of 村上 shows the
// list's total in two purchases from the list's first day, the series sums 135,000. Snapshots:
// kokyaku-totals-status, kokyaku-totals-xray, kokyaku-totals-trend.
const murakamiFirst = sessionStorage.getItem('kk-first') || '';
check('own_state', await until(() => document.documentElement.classList.contains('ds-own')), document.documentElement.className);
check('no_overlay', await noOverlay(), 'consent or setup still shown');
check('start_over', await idle(), 'the start passes');

document.querySelector('.side .sitem[data-goto="kokyaku"]').click();
check('status_painted', await until(() => $('kk-status-sub').textContent.startsWith('5つの区分 ×') && !screenEl().hasAttribute('data-kk-loading')),
  $('kk-status-sub').textContent);
const status = await invoke('kokyaku_status10');
// a count reads as it is, 0 too; only the gross per person reads "─" at 0
const count = (n) => n.toLocaleString('ja-JP');
const dash = (n) => (n > 0 ? n.toLocaleString('ja-JP') : '─');
const cells = [...$('kk-status-body').rows].slice(0, 5).map((tr) => [...tr.cells].map((td) => td.textContent));
const want = status.rows.map((r) => [r.class_label, count(r.active), count(r.lapsed), count(r.total), dash(r.active_gross_per_person)]);
check('status_as_answered', JSON.stringify(cells) === JSON.stringify(want), [cells, want]);
check('murakami_class_1', status.rows[0].total === 1, status.rows);
check('shot_status', (await shot('kokyaku-totals-status')) === 'ok', 'snapshot');

document.querySelector('.side [data-go="xray"]').click();
check('list_loaded', await until(() => shown($('kk-xray-select')) && !screenEl().hasAttribute('data-kk-loading')), 'no selector');
// the list comes one array per field: as one object per customer
const listed = await invoke('kokyaku_xray_list');
const list = { customers: listed.customers.id.map((id, k) => ({ id, name: listed.customers.name[k] })) };
const murakami = list.customers.find((c) => c.name === '村上 千尋');
check('murakami_listed', !!murakami, list.customers);
$('kk-xray-select').value = String(murakami.id);
$('kk-xray-select').dispatchEvent(new Event('change', { bubbles: true }));
check('murakami_shown', await until(() => ($('kk-xray-pane').querySelector('.kk-xr-name') || {}).textContent === '村上 千尋'), 'pane');
// a row by its label's words (the glossary's marks after a word are left out)
const paneRows = [...$('kk-xray-pane').querySelectorAll(':scope > .mrow')].map((r) =>
  [r.querySelector('.blab').textContent, r.querySelector('.bv').textContent]);
const pane = Object.fromEntries(['累計粗利', '購入回数', '初回購入日', 'お付き合いの長さ'].map((k) =>
  [k, (paneRows.find((r) => r[0].startsWith(k)) || [])[1]]));
check('xray_total', pane['累計粗利'] === '120,000 円', pane);
check('xray_purchases', pane['購入回数'] === '2 回', pane);
check('xray_first_day', pane['初回購入日'] === murakamiFirst, [pane['初回購入日'], murakamiFirst]);
check('xray_stay', pane['お付き合いの長さ'] === '854 日', pane);
check('xray_tag', $('kk-xray-pane').querySelector('.kk-tag').textContent === '1 優良・現役', $('kk-xray-pane').querySelector('.kk-tag').textContent);
check('xray_whole', cutInside($('kokyaku-xray')).length === 0, cutInside($('kokyaku-xray')));
check('shot_xray', (await shot('kokyaku-totals-xray')) === 'ok', 'snapshot');

document.querySelector('.side [data-go="trend"]').click();
check('trend_painted', await until(() => !$('kk-trend-live').hidden && !screenEl().hasAttribute('data-kk-loading')), 'no series');
check('trend_total', $('kk-trend-note').textContent === '合計 135,000 円（表示中の月）', $('kk-trend-note').textContent);
check('trend_from_list_month', $('kk-trend-body').rows[0].cells[0].textContent === murakamiFirst.slice(0, 7),
  $('kk-trend-body').rows[0].cells[0].textContent);
check('shot_trend', (await shot('kokyaku-totals-trend')) === 'ok', 'snapshot');

check('no_refusals', refusals.length === 0, refusals);
return verdict();
