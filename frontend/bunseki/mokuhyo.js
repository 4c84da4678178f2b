// The goal gap of the money screen: where the business stands against the target @ of the
// settings band (current @, gap, attainment) and the road of three milestones.
// Recalculated when the page is ready, on quorvane:ds, as the band's target and staff are typed
// and by the money screen and the settings band after their answers (__mokuhyoRecalc); it asks
// nothing itself.
(function () {
  'use strict';

  var SAMPLE_GROSS = 5000000;
  var SAMPLE_CASH = 3000000;
  var CASH_GOAL = 50000000;
  var NO_TARGET = '目標＠ をまだ決めていません（設定 › 決める で入れると、ここに差が出ます）';
  var VALUE_IDS = ['mk_mf_gp', 'mk_now_at', 'mk_goal_at', 'mk_gap', 'mk_ach_now', 'mk_ach_goal', 'mk_ach_pct',
    'mk_ima_now', 'mk_ima_goal', 'mk_ima_gap', 'mk_ima_pct', 'mk_road_now_at', 'mk_road_now_cash'];
  var NOTE_IDS = ['mk_gp_src', 'mk_now_formula', 'mk_gap_formula', 'mk_road_formula', 'mk_road_cash_src'];

  // Half up to a whole number, with commas.
  function fmt(v) { return window.__yen(v); }

  // A band figure: its full-width forms as typed, then every character other than digits and
  // the decimal point removed.
  function bandNumber(id) {
    var el = document.getElementById(id);
    if (!el) return NaN;
    var raw = /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) ? el.value : el.textContent;
    var cleaned = window.__figureText(raw == null ? '' : raw).replace(/[^0-9.]/g, '');
    return cleaned === '' ? NaN : parseFloat(cleaned);
  }

  function published(name) {
    var v = window[name];
    if (v === null || v === undefined || v === '') return null;
    var n = Number(v);
    return isFinite(n) ? n : null;
  }

  function set(id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = text;
  }
  function setBar(pct) {
    var bar = document.getElementById('mk_ach_bar');
    if (bar) bar.style.width = Math.max(0, Math.min(100, pct)) + '%';
  }
  function clearMarks() {
    var items = document.querySelectorAll('.bk-road [data-ms]');
    for (var i = 0; i < items.length; i++) {
      items[i].classList.remove('bk-ms-now');
      var tag = items[i].querySelector('.bk-ms-tag');
      if (tag) tag.hidden = true;
    }
  }
  function mark(ms) {
    var li = document.querySelector('.bk-road [data-ms="' + ms + '"]');
    if (!li) return;
    li.classList.add('bk-ms-now');
    var tag = li.querySelector('.bk-ms-tag');
    if (tag) tag.hidden = false;
  }

  window.__mokuhyoRecalc = function () {
    var state = window.__DS && window.__DS.state ? window.__DS.state : 'browser';
    if (state === 'empty') {
      VALUE_IDS.forEach(function (id) { set(id, '—'); });
      NOTE_IDS.forEach(function (id) { set(id, ''); });
      setBar(0);
      clearMarks();
      return;
    }

    var target = bandNumber('s-at');
    if (!isFinite(target)) target = 0;
    var staff = bandNumber('s-staff');
    if (!isFinite(staff) || staff === 0) staff = 1;
    var staffText = String(staff);

    var G = published('__QUORVANE_MF_GROSS__');
    var label = window.__QUORVANE_MF_LABEL__;
    var g, shown, src;
    if (G === null) {
      g = state === 'own' ? 0 : SAMPLE_GROSS;
      shown = state === 'own' ? '—' : fmt(Math.trunc(g / 1000) * 1000);
      src = state === 'own' ? 'まだ繋がっていない（自社データにする で会計を取り込む）' : '見本（連携すると実績に入れ替わります）';
    } else {
      g = G;
      shown = state === 'sample' ? fmt((g < 0 ? -1 : 1) * Math.trunc(Math.abs(g) / 1000) * 1000) : fmt(g);
      src = label ? String(label) : 'MF —';
    }
    set('mk_mf_gp', shown);
    set('mk_gp_src', src);

    var cur = g / 10000 / staff;
    set('mk_now_at', fmt(cur));
    set('mk_now_formula', '＝ 粗利実績 ' + fmt(g / 10000) + '万 ÷ スタッフ ' + staffText + '人');

    if (target > 0) {
      var gap = target - cur;
      var att = Math.min(100, Math.round(cur / target * 100));
      set('mk_goal_at', fmt(target));
      set('mk_gap', fmt(gap));
      set('mk_gap_formula', '＝ 目標＠ ' + fmt(target) + '万 − 今の＠ ' + fmt(cur) + '万');
      set('mk_ach_now', fmt(cur) + '万');
      set('mk_ach_goal', fmt(target) + '万');
      set('mk_ach_pct', att + '%');
      setBar(att);
      set('mk_ima_now', fmt(cur));
      set('mk_ima_goal', fmt(target));
      set('mk_ima_gap', fmt(gap));
      set('mk_ima_pct', att + '%');
    } else {
      ['mk_goal_at', 'mk_gap', 'mk_ach_now', 'mk_ach_goal', 'mk_ach_pct', 'mk_ima_now', 'mk_ima_goal', 'mk_ima_gap', 'mk_ima_pct']
        .forEach(function (id) { set(id, '—'); });
      set('mk_gap_formula', NO_TARGET);
      setBar(0);
    }

    // the road: the published figures, else the sample ones (also in the own state)
    var R = G === null ? SAMPLE_GROSS : G;
    var C = published('__QUORVANE_MF_CASH__');
    var cash = C === null ? SAMPLE_CASH : C;
    var roadAt = R / 10000 / staff;
    set('mk_road_now_at', fmt(roadAt));
    set('mk_road_formula', (G === null ? '＝ 見本 ' : '＝ 粗利実績 ') + fmt(R / 10000) + '万 ÷ スタッフ ' + staffText + '人');
    set('mk_road_now_cash', fmt(cash));
    set('mk_road_cash_src', C === null ? '見本 ' + fmt(cash) + '円' : '自社データ可');
    clearMarks();
    mark(cash >= CASH_GOAL ? 'cash' : roadAt >= 2000 ? 'at3000' : 'at2000');
  };

  function recalc() { window.__mokuhyoRecalc(); }
  document.addEventListener('quorvane:ds', recalc);
  // the band's target and staff
  ['input', 'change'].forEach(function (type) {
    document.addEventListener(type, function (e) {
      var id = e.target && e.target.id;
      if (id === 's-at' || id === 's-staff') recalc();
    }, true);
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', recalc);
  else recalc();
})();
