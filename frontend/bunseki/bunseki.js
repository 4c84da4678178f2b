// The money screen's data flow: the accounting metrics of 今期の実データ, the monthly series
// shared with the monthly close (__QUORVANE_MONTHLY__ and the period globals), the one
// drawing routine of every box, and the refresh every minute inside the window.
// Loads the RUREZ series when this script runs, the metrics and the series once the page has
// loaded and again every minute inside the window (a timer of its own); draws when the page is
// ready and again on quorvane:ds. No show function: the screen shows what it last read.
(function () {
  'use strict';

  var K = window.__bunsekiKit;
  var REFRESH_MS = 60000;
  var DRAWINGS = ['mv-chart', 'eq-strip', 'gn-bars', 'strac-svg', 'hy-strip'];
  var FIGURES = ['m-sales', 'm-gross-okane', 'm-expense-okane', 'm-pretax', 'm-cash-okane', 'm-yoyudo-okane',
    'm-months', 'm-cash-name', 'm-cash-breakdown'];
  var SERIES_LINE = {
    sample: '見本の会社の月ごとの数字です。',
    own: '取り込んだ自社の月ごとの数字です。',
    other: '会計を連携すると、ここがあなたの月ごとの数字に入れ替わります。'
  };

  window.__QUORVANE_MF_LABEL__ = window.__QUORVANE_MF_LABEL__ || null;

  function callIf(name) {
    var fn = window[name];
    if (typeof fn !== 'function') return;
    try { fn(); } catch (e) { if (window.console) console.error(e); }
  }

  var call = window.__call;

  window.__renderBunseki = function () {
    var s = K.series();
    for (var i = 0; i < K.painters.length; i++) K.painters[i](s);
  };

  function monthsOf(series) {
    return series && Array.isArray(series.months) ? series.months : [];
  }
  function hasAllDivisions(obj, keys) {
    return !!obj && keys.every(function (k) { return Array.isArray(obj[k]); });
  }

  // This calendar year's completed months of the series replace the metrics' period figures.
  function applySeriesSums(held) {
    var cur = K.currentMonth();
    var year = cur.slice(0, 4);
    var sums = { sales: 0, gross: 0, exp: 0 };
    var counted = 0;
    held.months.forEach(function (m, n) {
      m = String(m);
      if (m >= cur || m.slice(0, 4) !== year) return;
      counted++;
      sums.sales += K.num(held.sales[n]);
      sums.gross += K.num(held.gross[n]);
      sums.exp += K.num(held.exp[n]);
    });
    if (counted === 0) return;
    if (sums.gross > 0) window.__QUORVANE_MF_GROSS__ = sums.gross;
    if (sums.sales > 0) window.__QUORVANE_MF_SALES__ = sums.sales;
    if (sums.exp > 0) window.__QUORVANE_MF_EXPENSE__ = sums.exp;
    window.__QUORVANE_MF_MONTHS__ = counted;
  }

  window.__bunsekiRefresh = function (series) {
    if (!series || series.has_data !== true || monthsOf(series).length < 2) return false;
    var held = window.__QUORVANE_MONTHLY__;
    if (!hasAllDivisions(series, ['human', 'fixed', 'future', 'variable']) && hasAllDivisions(held, ['human', 'fixed', 'future'])) {
      return false;
    }
    var next = {
      months: series.months.slice(),
      sales: (series.sales || []).slice(),
      gross: (series.gross || []).slice(),
      exp: (series.expense || series.exp || []).slice(),
      pretax: (series.pretax || []).slice()
    };
    ['human', 'fixed', 'future', 'variable', 'unmapped'].forEach(function (k) {
      if (Array.isArray(series[k])) next[k] = series[k].slice();
    });
    window.__QUORVANE_MONTHLY__ = next;

    for (var i = 0; i < DRAWINGS.length; i++) K.clear(document.getElementById(DRAWINGS[i]));
    try {
      window.__renderBunseki();
    } catch (e) {
      if (window.console) console.error('bunseki redraw failed', e);
      return false;
    }
    var state = window.__DS ? window.__DS.state : '';
    K.setText('bk-series-line', SERIES_LINE[state] || SERIES_LINE.other);

    try {
      applySeriesSums(next);
      callIf('__mokuhyoRecalc');
    } catch (e) { /* the sums are a convenience for the goal cards */ }
    return true;
  };

  // ---- 今期の実データ ----

  function setAllSrcLabels(text) {
    var labels = document.querySelectorAll('.src-label');
    for (var i = 0; i < labels.length; i++) labels[i].textContent = text;
  }

  function paintEmpty() {
    FIGURES.forEach(function (id) { K.setText(id, '—'); });
    setAllSrcLabels('MF —');
    ['__QUORVANE_MF_GROSS__', '__QUORVANE_MF_EXPENSE__', '__QUORVANE_MF_SALES__', '__QUORVANE_MF_CASH__',
      '__QUORVANE_MF_MONTHS__', '__QUORVANE_MF_YOYUDO__'].forEach(function (g) { window[g] = null; });
    var note = document.getElementById('m-rowname-note');
    if (note) note.hidden = true;
    callIf('__mokuhyoRecalc');
  }

  function present(v) { return v !== null && v !== undefined && isFinite(Number(v)); }
  function orNull(v) { return present(v) && Number(v) !== 0 ? Number(v) : null; }

  function paintRowNames(m) {
    var note = document.getElementById('m-rowname-note');
    if (!note) return;
    var names = Array.isArray(m.pl_row_names)
      ? m.pl_row_names.filter(function (n) { return typeof n === 'string' && n.trim() !== ''; }) : [];
    if ((present(m.expense) && present(m.pretax_income)) || names.length === 0) {
      note.hidden = true;
      return;
    }
    K.clear(note);
    note.appendChild(document.createTextNode('経費合計と控除前所得が空になっています。お使いの決算書では、そこが別の名前になっているためです。'));
    note.appendChild(document.createElement('br'));
    // the names come from the accounting service: text only
    note.appendChild(document.createTextNode('いま入っている名前：' + names.slice(0, 12).join(' ／ ')));
    note.appendChild(document.createElement('br'));
    note.appendChild(document.createTextNode('この画面をそのまま写して、左下の「機能要望」から送ってください。すぐ合わせます。'));
    note.hidden = false;
  }

  function paintMetrics(m) {
    var label = m.source_label ? String(m.source_label) : '自社データ可';
    setAllSrcLabels(label);
    K.setText('m-sales', K.sampleYen(m.sales));
    K.setText('m-gross-okane', K.sampleYen(m.gross_profit));
    K.setText('m-expense-okane', K.sampleYen(m.expense));
    K.setText('m-pretax', K.sampleYen(m.pretax_income));
    K.setText('m-cash-okane', K.sampleYen(m.cash));
    K.setText('m-yoyudo-okane', K.oneDecimal(m.yoyudo_months));
    K.setText('m-months', present(m.period_months) ? String(m.period_months) : '—');
    K.setText('m-cash-name', m.cash_account_name ? String(m.cash_account_name) : '—');
    var pairs = Array.isArray(m.cash_breakdown) ? m.cash_breakdown.filter(Array.isArray) : [];
    K.setText('m-cash-breakdown', pairs.length === 0 ? '—' : pairs.map(function (p) {
      return String(p[0] == null ? '' : p[0]) + ' ' + K.sampleYen(p[1]) + '円';
    }).join(' ／ '));
    window.__QUORVANE_MF_GROSS__ = orNull(m.gross_profit);
    window.__QUORVANE_MF_EXPENSE__ = orNull(m.expense);
    window.__QUORVANE_MF_SALES__ = orNull(m.sales);
    window.__QUORVANE_MF_CASH__ = orNull(m.cash);
    window.__QUORVANE_MF_MONTHS__ = orNull(m.period_months);
    window.__QUORVANE_MF_YOYUDO__ = orNull(m.yoyudo_months);
    window.__QUORVANE_MF_LABEL__ = label;
    // a series already taken keeps its sums: the refresh repaints the metrics every minute
    var held = window.__QUORVANE_MONTHLY__;
    if (held && Array.isArray(held.months)) {
      try { applySeriesSums(held); } catch (e) { /* kept as painted */ }
    }
    paintRowNames(m);
    callIf('__mokuhyoRecalc');
  }

  // A read of the figures that failed is said at the head of 今期の実データ, "読み込みに失敗："
  // and the text, over the figures' "—": a failure must not look like a business without
  // figures. The next answer takes the line away.
  function sayFailed(e) {
    var body = document.querySelector('#bk-jitsu > .bb');
    if (!body) return;
    var line = document.getElementById('m-load-fail');
    if (!line) {
      line = window.__el('p', 'bk-load-fail');
      line.id = 'm-load-fail';
      line.setAttribute('role', 'alert');
      body.insertBefore(line, body.firstChild);
    }
    line.textContent = '読み込みに失敗：' + window.__errText(e);
  }
  function clearFailed() {
    var line = document.getElementById('m-load-fail');
    if (line) line.remove();
  }

  var lastMetrics = null;
  function paintAnswer(m) {
    lastMetrics = m && typeof m === 'object' && m.has_data === true ? m : null;
    if (lastMetrics) paintMetrics(lastMetrics);
    else paintEmpty();
  }
  function loadMetrics() {
    return call('metrics_money').then(function (m) { clearFailed(); paintAnswer(m); },
      function (e) { paintAnswer(null); sayFailed(e); });
  }

  function takeSeries(series) {
    window.__bunsekiRefresh(series);
    callIf('__renderGetsuji');
  }
  function usable(series) {
    return !!series && series.has_data === true && monthsOf(series).length >= 2;
  }

  // The RUREZ series when it holds at least 2 months, else the plain monthly series.
  function loadSeries() {
    return call('strac_series').then(function (s) {
      if (usable(s)) return s;
      return Promise.reject(new Error('short'));
    }).catch(function () {
      return call('mf_monthly_series');
    }).then(function (s) {
      if (s) takeSeries(s);
    }, function () { /* nothing new: the previous series stays */ });
  }

  function painter() {
    paintEmpty();
    loadMetrics().then(loadSeries);
    if (window.__ipc()) {
      setInterval(function () { loadMetrics().then(loadSeries); }, REFRESH_MS);
    }
  }

  // once when the script runs
  call('strac_series').then(function (s) {
    if (usable(s)) takeSeries(s);
  }, function () { /* ignored */ });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', function () { window.__renderBunseki(); });
  else window.__renderBunseki();

  if (document.readyState === 'complete') painter();
  else window.addEventListener('load', painter);

  // (a theme switch redraws through __renderBunseki, called by the preferences)
  // the sample rounding follows the data state, which may arrive after the figures
  document.addEventListener('quorvane:ds', function () {
    if (lastMetrics) paintMetrics(lastMetrics);
    var line = document.getElementById('bk-series-line');
    if (line && window.__QUORVANE_MONTHLY__) {
      var state = window.__DS ? window.__DS.state : '';
      line.textContent = SERIES_LINE[state] || SERIES_LINE.other;
    }
    try { window.__renderBunseki(); } catch (e) { if (window.console) console.error('bunseki redraw failed', e); }
  });
})();
