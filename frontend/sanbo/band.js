// The advisor screen's consistency band: the machine-counted figures the advisor is given,
// worded here from the raw snapshot, with a short "更新あり" when they changed since the last draw.
// Loads when the page is ready, and by a short timer after each show of the advisor screen or
// press on a link to it (120 ms) and after the address turns to #sanbo (80 ms).
(function () {
  'use strict';

  var STORE_KEY = 'quorvane_seigousei_snapshot_v1';
  var COMPARED = ['n_customer', 'n_email', 'n_layer', 'n_type', 'n_rhombix', 'n_strength', 'n_inflow', 'n_pay', 'sum_pay',
    'n_pay_matched', 'sum_pay_matched', 'n_pay_unmatched', 'sum_pay_unmatched', 'n_customer_month', 'sum_customer_month', 'n_product',
    'n_pay_no_yen'];
  var flagTimer = null;

  function $(id) { return document.getElementById(id); }
  function grouped(v) { return window.__yen(v, { trunc: true, minus: '-', none: '' }); }
  function zero(v) { return v === null || v === undefined ? 0 : Number(v) || 0; }
  function given(v) { return v !== null && v !== undefined && v !== ''; }
  var two = window.__two;

  function changed(a, b) {
    for (var i = 0; i < COMPARED.length; i++) if (zero(a[COMPARED[i]]) !== zero(b[COMPARED[i]])) return true;
    return false;
  }

  function rowsOf(s) {
    var rows = [];
    var add = function (label, value, sub) { rows.push({ label: label, value: value, sub: !!sub }); };
    if (zero(s.n_customer) > 0) {
      add('顧客の名簿にいる方', grouped(s.n_customer) + ' 人');
      [['└ メールが分かる方', 'n_email'], ['└ 層が入っている方', 'n_layer'], ['└ タイプが入っている方', 'n_type'],
        ['└ Rhombix位置が入っている方', 'n_rhombix'], ['└ 強み枠が入っている方', 'n_strength'], ['└ 流入経路が入っている方', 'n_inflow']]
        .forEach(function (r) { add(r[0], grouped(s[r[1]]) + ' 人', true); });
    }
    if (zero(s.n_pay) > 0) {
      add('決済の台帳', grouped(s.n_pay) + ' 件 ／ ' + grouped(s.sum_pay) + ' 円' + (given(s.latest_pay) ? '（最新 ' + s.latest_pay + '）' : ''));
      add('└ 誰が買ったか分かっているもの', grouped(s.n_pay_matched) + ' 件 ／ ' + grouped(s.sum_pay_matched) + ' 円', true);
      add('└ 誰が買ったか未確定のもの', grouped(s.n_pay_unmatched) + ' 件 ／ ' + grouped(s.sum_pay_unmatched) + ' 円', true);
      if (zero(s.n_pay_no_yen) > 0) add('└ 円に直せていないもの（合計に入っていません）', grouped(s.n_pay_no_yen) + ' 件', true);
    }
    if (zero(s.n_customer_month) > 0) {
      var range = '';
      if (given(s.min_customer_month) && given(s.max_customer_month)) {
        range = s.min_customer_month === s.max_customer_month ? '（' + s.min_customer_month + '）'
          : '（' + s.min_customer_month + '〜' + s.max_customer_month + '）';
      }
      add('顧客月別購入の記録', grouped(s.n_customer_month) + ' 件 ／ ' + grouped(s.sum_customer_month) + ' 円' + range);
    }
    add('商品マスターに登録されている商品', grouped(s.n_product) + ' 件');
    return rows;
  }

  function gapText(s) {
    var g = s.gap_days_pay_vs_month;
    if (g === null || g === undefined || typeof g !== 'number' || !isFinite(g) || Math.abs(g) < 1) return '';
    return '（' + g + '日ぶんの差）';
  }

  function mismatches(s) {
    var out = [];
    if (zero(s.n_pay) > 0 && zero(s.n_pay_unmatched) > 0) {
      out.push('決済台帳は ' + grouped(s.n_pay) + ' 件ありますが、顧客と紐づいているのは ' + grouped(s.n_pay_matched) + ' 件です。差の '
        + grouped(s.n_pay_unmatched) + ' 件（' + grouped(s.sum_pay_unmatched) + ' 円）は、誰が買ったかが未確定です。');
    }
    var gap = gapText(s);
    if (given(s.latest_pay) && given(s.max_customer_month) && gap) {
      out.push('決済の最新は ' + s.latest_pay + ' ですが、顧客月別購入の記録は ' + s.max_customer_month + ' で止まっています ' + gap + '。');
    }
    // a figure that could not be read (null) is unknown, not 0: it tells no mismatch
    var read = ['n_layer', 'n_type', 'n_rhombix', 'n_strength'].every(function (k) { return given(s[k]); });
    if (read && zero(s.n_customer) > 0 && !zero(s.n_layer) && !zero(s.n_type) && !zero(s.n_rhombix) && !zero(s.n_strength)) {
      out.push(grouped(s.n_customer) + ' 人の名簿のうち、層・タイプ・Rhombix位置・強み枠がひとつも入っていません。'
        + 'この4つを使う話（誰にどの言葉で届けるか）は、いまはお答えできません。');
    }
    if (zero(s.n_pay) > 0 && zero(s.n_product) === 0) {
      out.push('決済台帳は入っていますが、商品マスターが 0 件です。商品別の話はお答えできません。');
    }
    return out;
  }

  function hide() {
    var band = $('seigousei');
    if (band) band.hidden = true;
  }

  function render(s) {
    var band = $('seigousei');
    if (!band) return;
    if (!s || typeof s !== 'object'
      || (!zero(s.n_customer) && !zero(s.n_pay) && !zero(s.n_customer_month) && !zero(s.n_product))) {
      hide();
      return;
    }
    band.hidden = false;
    var grid = $('seigousei-rows');
    grid.textContent = '';
    rowsOf(s).forEach(function (r) {
      var l = document.createElement('span');
      l.className = 'sb-band-label' + (r.sub ? ' sub' : '');
      l.textContent = r.label;
      var v = document.createElement('span');
      v.className = 'sb-band-value';
      v.textContent = r.value;
      grid.appendChild(l);
      grid.appendChild(v);
    });
    var list = mismatches(s);
    var ul = $('seigousei-kui-ul');
    ul.textContent = '';
    list.forEach(function (t) {
      var li = document.createElement('li');
      li.textContent = t;
      ul.appendChild(li);
    });
    $('seigousei-kui').hidden = list.length === 0;
    var d = new Date(Date.now());
    $('seigousei-foot').textContent = '更新 ' + window.__ymd(d) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes())
      + '　※ この数字はAI-Orin＆経営アプリのデータベースを機械が数えたものです。割合（◯%）は出していません。';

    var before = null;
    try { before = JSON.parse(window.__lsGet(STORE_KEY) || 'null'); } catch (e) { before = null; }
    var flag = $('seigousei-flag');
    if (flagTimer) { clearTimeout(flagTimer); flagTimer = null; }
    if (before && typeof before === 'object' && changed(before, s)) {
      band.classList.add('updated');
      flag.hidden = false;
      flagTimer = setTimeout(function () {
        flagTimer = null;
        band.classList.remove('updated');
        flag.hidden = true;
      }, 3000);
    } else {
      band.classList.remove('updated');
      flag.hidden = true;
    }
    window.__lsSet(STORE_KEY, JSON.stringify(s));
  }

  function refresh() {
    if (!window.__ipc()) { hide(); return Promise.resolve(); }
    return window.__call('sanbo_seigousei_snapshot', {}).then(render, function (e) {
      if (window.console) console.warn('seigousei:', e);
      hide();
    });
  }

  window.__seigousei_render__ = render;
  window.__seigousei_refresh__ = refresh;

  function later(ms) { setTimeout(refresh, ms); }

  function start() {
    var band = $('seigousei');
    if (!band) return;
    band.addEventListener('toggle', function () {
      var hint = band.querySelector('.fold-hint');
      if (hint) hint.textContent = band.open ? '▼ 閉じる（もう一度押すと畳みます）' : '▶ 開く（押すと広がります）';
    });
    document.addEventListener('click', function (e) {
      var t = e.target && e.target.closest ? e.target.closest('[data-goto="sanbo"]') : null;
      if (t) later(120);
    }, true);
    window.__onShow('sanbo', function () { later(120); });
    window.addEventListener('hashchange', function () { if (location.hash === '#sanbo') later(80); });
    refresh();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
