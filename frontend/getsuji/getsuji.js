// The monthly close: the view switch (月次決算 / 今月), the closed previous month, the
// 4:2:2:2 distribution, the accounts that moved most, the progress towards the required
// gross profit and the days to the equator day for the top bar. Its figures come from the
// monthly series the money screen loads (__QUORVANE_MONTHLY__).
// Drawn when the page is ready, each time the money screen takes a series (__renderGetsuji)
// and on quorvane:ds; the accounts that moved are asked with each drawing. No show function.
(function () {
  'use strict';

  var VIEW_KEY = 'quorvane_getsuji_bucket';
  var TARGETS = { human: 40, fixed: 20, future: 20, profit: 20 };
  var PARTS = ['human', 'fixed', 'future', 'profit'];

  function $(id) { return document.getElementById(id); }
  function setText(id, text) {
    var el = $(id);
    if (el) el.textContent = text;
    return el;
  }
  var num = window.__num;
  var isSample = window.__isSample;

  // Yen of this screen: "▲" for negatives, cut to thousands toward zero in the sample state.
  function yen(v) { return window.__yen(v, { minus: '▲', sample: true }); }
  // Ten-thousands, one decimal at most (half up on the thousands).
  function man(v) {
    if (!isFinite(Number(v))) return '—';
    var n = Math.round(Number(v) / 1000) / 10;
    return (n < 0 ? '▲' : '') + window.__jaNum(Math.abs(n), 1);
  }
  function monthLabel(ym) {
    var p = String(ym).split('-');
    return Number(p[0]) + '年' + Number(p[1]) + '月';
  }
  function daysIn(y, m) { return new Date(y, m, 0).getDate(); }
  function trend(id, text, verdict) {
    if (typeof window.__trend === 'function') window.__trend(id, text, verdict);
  }
  function callIf(name, arg) {
    if (typeof window[name] === 'function') { try { window[name](arg); } catch (e) { /* optional helper */ } }
  }

  // Month positions by the local date.
  function positions(M) {
    var now = new Date();
    var ym = window.__ymd(now).slice(0, 7);
    var iCur = M.months.indexOf(ym);
    var iPrev = null;
    for (var i = 0; i < M.months.length; i++) if (String(M.months[i]) < ym) iPrev = i;
    return { now: now, ym: ym, iCur: iCur < 0 ? null : iCur, iPrev: iPrev, day: now.getDate(), dim: daysIn(now.getFullYear(), now.getMonth() + 1) };
  }
  // The mean of `exp` over the up to 12 months ending at `base`.
  function averageExpense(M, base) {
    var from = Math.max(0, base - 11);
    var sum = 0;
    for (var i = from; i <= base; i++) sum += num(M.exp[i]);
    return { value: sum / (base - from + 1), months: base - from + 1 };
  }
  function hasDivisions(M) {
    return Array.isArray(M.human) && Array.isArray(M.fixed) && Array.isArray(M.future);
  }

  // ---- the view switch ----

  function storedView() { return window.__lsGet(VIEW_KEY) === 'ima' ? 'ima' : 'kessan'; }

  window.__getsujiView = function (key) {
    var view = key === 'ima' ? 'ima' : 'kessan';
    var screen = document.querySelector('.screen[data-screen="getsuji"]');
    if (!screen) return;
    screen.setAttribute('data-gj-view', view);
    window.__lsSet(VIEW_KEY, view);
    var main = document.querySelector('.main');
    if (main) main.scrollTop = 0;
    callIf('__fitLabels', screen);
  };

  // ---- 前月 ----

  function paintPrev(M, p) {
    var card = $('gj-prev-card');
    if (!card) return;
    if (p.iPrev === null) { card.hidden = true; return; }
    var i = p.iPrev;
    var label = monthLabel(M.months[i]);
    var sample = isSample();
    setText('gj-prev-title', sample ? '前月（' + label + '）の見本の数字' : '前月（' + label + '）は締まっています');
    var red = $('gj-prev-red');
    if (red) red.hidden = !sample;
    setText('gj-prev-sub', sample ? '見本の会社の月次まとめ' : 'マネーフォワードで確定した数字／1円まで合います');
    var sales = num(M.sales[i]);
    var pretax = num(M.pretax[i]);
    setText('gj-p-gross', yen(M.gross[i]));
    setText('gj-p-sales', yen(M.sales[i]));
    setText('gj-p-exp', yen(M.exp[i]));
    setText('gj-p-pretax', yen(M.pretax[i]));
    setText('gj-p-hyaku', sales > 0 ? ((sales - pretax) / sales * 100).toFixed(1) : '—');
    setText('gj-p-bep', yen(pretax));
    setText('gj-p-bep-memo', '（' + label + '末）');
    card.hidden = false;
  }

  // ---- 反省会 ①分配率 ----

  var instructionPut = false;
  function putInstruction(box) {
    if (instructionPut) return;
    instructionPut = true;
    var b = function (t) { return window.__el('b', '', t); };
    var t = function (s) { return document.createTextNode(s); };
    var p1 = document.createElement('p');
    [t('粗利をどう配ったか（人件費・固定費・未来費・利益）は、'), b('勘定科目をこの4つに振り分けてから'), t('出ます。まだ振り分けていません。')]
      .forEach(function (n) { p1.appendChild(n); });
    var p2 = document.createElement('p');
    [t('左のバーの'), b('「自社情報設定」→「決める」'), t('を開き、'), b('「4:2:2:2 の仕分け」'),
      t('で、いま使っている勘定科目を4つのどれかに入れてください。'), t('一度やれば、以後は毎月そのまま出ます。')]
      .forEach(function (n) { p2.appendChild(n); });
    box.appendChild(p1);
    box.appendChild(p2);
  }

  function partsAt(M, i) {
    var g = num(M.gross[i]);
    var h = num(M.human[i]), f = num(M.fixed[i]), fu = num(M.future[i]);
    return { gross: g, human: h, fixed: f, future: fu, profit: g - h - f - fu };
  }
  function distance(M, i) {
    if (i < 0 || num(M.gross[i]) <= 0 || M.human[i] === undefined || M.human[i] === null) return null;
    var pa = partsAt(M, i);
    return PARTS.reduce(function (t, k) { return t + Math.abs(pa[k] / pa.gross * 100 - TARGETS[k]); }, 0);
  }

  function paintDistribution(M, p) {
    var card = $('gj-bunpai-card');
    if (!card || p.iPrev === null) return;
    var i = p.iPrev;
    var gross = num(M.gross[i]);
    var body = $('gj-bp-body');
    var instr = $('gj-bp-instr');
    if (!hasDivisions(M)) {
      if (gross > 0) {
        card.hidden = false;
        setText('gj-bp-gross', yen(gross) + '円');
        if (instr) { putInstruction(instr); instr.hidden = false; }
        if (body) body.hidden = true;
      } else {
        card.hidden = true;
      }
      return;
    }
    if (gross <= 0) { card.hidden = true; return; }
    card.hidden = false;
    if (instr) instr.hidden = true;
    if (body) body.hidden = false;
    setText('gj-bp-gross', yen(gross) + '円');
    var pa = partsAt(M, i);
    PARTS.forEach(function (k, n) {
      var row = card.querySelector('[data-part="' + k + '"]');
      if (row) {
        row.querySelector('.gj-bp-amt').textContent = yen(pa[k]);
        row.querySelector('.gj-bp-ratio').textContent = (Math.round(pa[k] / gross * 100) / 10).toFixed(1);
      }
      var seg = card.querySelectorAll('#gj-bp-bar > i')[n];
      if (seg) seg.style.width = Math.max(0, Math.min(100, pa[k] / gross * 100)) + '%';
    });
    var unmapped = Array.isArray(M.unmapped) ? num(M.unmapped[i]) : 0;
    setText('gj-bp-note', unmapped !== 0 ? '（仕分け前の科目 ' + yen(unmapped) + '円 は入っていません）' : '');
    var now = distance(M, i);
    var before = distance(M, i - 1);
    if (now === null || before === null) { trend('gj-bp-gross', '', null); return; }
    var d = before - now;
    if (Math.abs(d) < 0.1) trend('gj-bp-gross', '先月と同じ', null);
    else trend('gj-bp-gross', '先月より ' + Math.abs(d).toFixed(1) + '点 ' + (d > 0 ? '近い' : '離れた'), d > 0);
  }

  // ---- 反省会 ②費目の差 ----

  function paintDiff(answer, month) {
    var card = $('gj-diff-card');
    if (!card) return;
    var rows = answer && Array.isArray(answer.rows) ? answer.rows : [];
    if (rows.length === 0) { card.hidden = true; return; }
    var n = String(num(answer.months_avg));
    setText('gj-diff-n', n);
    setText('gj-diff-n2', n);
    setText('gj-diff-mhead', Number(String(month).split('-')[1]) + '月');
    var body = $('gj-diff-rows');
    while (body.firstChild) body.removeChild(body.firstChild);
    rows.forEach(function (r) {
      var tr = document.createElement('tr');
      var diff = num(r.diff);
      // account names come from the accounting service: text only
      [String(r.account == null ? '' : r.account), yen(r.cur), yen(r.avg), (diff >= 0 ? '＋' : '') + yen(diff)].forEach(function (c, k) {
        var td = document.createElement('td');
        td.textContent = c;
        if (k > 0) td.className = 'gj-num';
        tr.appendChild(td);
      });
      body.appendChild(tr);
    });
    card.hidden = false;
  }

  function askDiff(M, p) {
    var card = $('gj-diff-card');
    if (!card) return;
    if (!window.__ipc() || p.iPrev === null) { card.hidden = true; return; }
    var month = String(M.months[p.iPrev]);
    // the answer that arrives last wins
    window.__call('strac_account_diff', { month: month }).then(function (a) { paintDiff(a, month); }, function () { card.hidden = true; });
  }

  // ---- this-month labels ----

  function paintThisMonth(p) {
    var now = p.now;
    setText('gj-cur-month', (now.getMonth() + 1) + '月');
    setText('gj-cur-sub', now.getFullYear() + '年' + (now.getMonth() + 1) + '月' + now.getDate() + '日まで／決済が通った分');
  }

  // ---- 必要粗利の進み ----

  function paintRequired(M, p) {
    var base = p.iPrev !== null ? p.iPrev : M.months.length - 1;
    var avg = averageExpense(M, base);
    var required = avg.value > 0 ? avg.value : 0;
    var soFar = p.iCur !== null ? num(M.gross[p.iCur]) : 0;
    var pct = required > 0 ? Math.max(0, Math.min(100, Math.round(soFar / required * 100))) : 0;
    var pctText = required > 0 ? pct + '%' : '—';
    var daysLeft = Math.max(1, p.dim - p.day);
    var rest = Math.max(0, required - soFar);
    setText('gj-h-now', man(soFar) + ' 万');
    setText('gj-h-now-memo', 'あと ' + man(rest) + ' 万（達成率 ' + pctText + '）');
    setText('gj-h-need', man(required) + ' 万');
    setText('gj-h-need-memo', '経費は直近 ' + avg.months + 'ヶ月の平均・役員報酬未設定');
    setText('gj-h-perday', yen(rest / daysLeft) + '円／日');
    setText('gj-h-pct', pctText);
    var bar = $('gj-h-bar');
    if (bar) bar.style.width = pct + '%';
    setText('gj-h-bar-label', pct >= 12 ? pct + '%' : '');
    if (p.iPrev !== null && required > 0) {
      trend('gj-h-pct', '先月の着地は ' + Math.max(0, Math.round(num(M.gross[p.iPrev]) / required * 100)) + '%', null);
    } else {
      trend('gj-h-pct', '', null);
    }
  }

  // ---- days to the equator day, for the top bar ----

  window.__sekidoDays = function (M) {
    if (!M || !Array.isArray(M.months) || M.months.length === 0) return '—';
    var p = positions(M);
    var base = p.iPrev !== null ? p.iPrev : M.months.length - 1;
    var fixed = averageExpense(M, base).value;
    var pace = 0;
    if (p.iCur !== null && num(M.gross[p.iCur]) > 0) {
      pace = num(M.gross[p.iCur]) / p.day;
    } else if (p.iPrev !== null && num(M.gross[p.iPrev]) > 0) {
      var pm = String(M.months[p.iPrev]).split('-');
      pace = num(M.gross[p.iPrev]) / daysIn(Number(pm[0]), Number(pm[1]));
    }
    if (!(fixed > 0) || !(pace > 0)) return '—';
    var n = Math.ceil(fixed / pace) - p.day;
    return n > 0 ? 'あと' + n + '日' : '越えた';
  };

  window.__renderGetsuji = function () {
    var M = window.__QUORVANE_MONTHLY__;
    if (!M || !Array.isArray(M.months) || M.months.length === 0) return;
    var p = positions(M);
    paintPrev(M, p);
    paintDistribution(M, p);
    askDiff(M, p);
    paintThisMonth(p);
    paintRequired(M, p);
    setText('m-sekido-topbar', window.__sekidoDays(M));
  };

  function start() {
    var screen = document.querySelector('.screen[data-screen="getsuji"]');
    if (screen) screen.setAttribute('data-gj-view', storedView());
    paintThisMonth({ now: new Date() });
    // a series that arrived before this script ran
    window.__renderGetsuji();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
  document.addEventListener('quorvane:ds', function () { window.__renderGetsuji(); });
})();
