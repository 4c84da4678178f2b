// The monthly close's 今月 view: this month so far from the payments that went through, the
// subscriptions still due, and whether both together recover the month's running cost
// (the expense moving average of the equator day, __eqNeed). One command feeds it:
// stripe_subs_this_month, asked at load, 2.5 s later, on "更新する" and by the own-data cards.
// Loads once the page has loaded and again by a timer 2.5 s later; then on "更新する" and when
// the link cards or the UTAGE sales lists call __kongetsuHakobu. No show function, no event.
(function () {
  'use strict';

  var SECOND_RUN_MS = 2500;

  function $(id) { return document.getElementById(id); }
  function setText(id, text) {
    var el = $(id);
    if (el) el.textContent = text;
    return el;
  }
  var finite = window.__isNum;
  var num = window.__num;

  // Yen as the monthly close writes them.
  function yen(v) { return window.__yen(v, { minus: '▲', sample: true }); }
  var el = window.__el;
  var clear = window.__clear;
  function fill(node, parts) {
    clear(node);
    parts.forEach(function (p) { node.appendChild(typeof p === 'string' ? document.createTextNode(p) : p); });
  }
  var two = window.__two;

  // ---- placeholder strips, drawn once while empty ----

  function drawPlaceholders() {
    var s30 = $('gj-ph-strip30');
    if (s30 && !s30.firstChild) {
      for (var d = 1; d <= 30; d++) {
        var kind = [2, 8, 14, 20, 26].indexOf(d) >= 0 ? 'paid' : [5, 17, 29].indexOf(d) >= 0 ? 'sub' : 'none';
        var cell = el('div', 'ph-day ph-' + kind);
        cell.appendChild(el('i'));
        cell.appendChild(el('span', '', String(d)));
        s30.appendChild(cell);
      }
    }
    var s10 = $('gj-ph-strip10');
    if (s10 && !s10.firstChild) {
      for (var k = 1; k <= 10; k++) {
        var col = el('div', 'ph-col');
        var bar = el('i');
        bar.style.height = (k === 3 ? 30 : k === 7 ? 54 : 2) + 'px';
        col.appendChild(bar);
        col.appendChild(el('span', '', String(k)));
        s10.appendChild(col);
      }
    }
  }

  // ---- the cards from one answer ----

  function lastMonthSpan(a) {
    var end = String(a.senmatsu_same_day_end || '');
    var p = end.split('-');
    if (p.length !== 3) return '';
    var m = Number(p[1]);
    return m + '月1日〜' + m + '月' + Number(p[2]) + '日';
  }

  function paintProgress(a, paid, yotei) {
    var err = a.subs_error ? String(a.subs_error) : '';
    var same = num(a.senmatsu_same_day_jpy);
    setText('gj-c-paid', yen(paid));
    // foreign payments still without a rate are in no yen figure: say how many there are
    var waiting = num(a.pending_fx_count);
    var fx = setText('gj-c-paid-fx', waiting > 0 ? 'ほかに、円に直すレートがまだ無い入金が ' + waiting + '件 あります（この売上には入っていません）' : '');
    if (fx) fx.hidden = !(waiting > 0);
    setText('gj-c-same', yen(a.senmatsu_same_day_jpy));
    var memo = $('gj-c-same-memo');
    if (memo) {
      var parts = [lastMonthSpan(a)];
      if (same > 0) {
        var diff = paid - same;
        if (diff === 0) parts.push('／同じ');
        else parts.push('／いまは ', el('b', '', yen(Math.abs(diff)) + '円 ' + (diff < 0 ? '少ない' : '多い')));
      }
      fill(memo, parts);
    }
    var rows = Array.isArray(a.rows) ? a.rows : [];
    var due = rows.filter(function (r) { return r && r.this_month === true; }).length;
    setText('gj-c-yotei', err ? '—' : yen(yotei));
    setText('gj-c-yotei-memo', err ? err
      : due > 0 ? 'Stripe のサブスクで、今月まだ請求日が来ていない' + due + '件' : '今月これから請求されるサブスクはありません');
    setText('gj-c-mikomi', yen(paid + yotei));
    setText('gj-c-mikomi-memo', err ? '予定が読めない分は入っていません' : yen(paid) + ' ＋ ' + yen(yotei));
    setText('gj-c-total', yen(a.senmatsu_total_jpy));
  }

  function foreignAmount(row) {
    var cur = String(row.currency || '').toUpperCase();
    try {
      return new Intl.NumberFormat('en-US', { style: 'currency', currency: cur }).format(num(row.amount) / 100);
    } catch (e) {
      return (num(row.amount) / 100).toFixed(2) + ' ' + cur;
    }
  }

  function subLine(label, value, memo) {
    var row = el('div', 'brow gj-sub-row');
    row.appendChild(el('span', 'bl', label));
    var v = el('span', 'bv');
    var fig = el('span', 'gj-v');
    fig.appendChild(el('b', 'bn', value));
    fig.appendChild(el('span', 'gj-u', '円'));
    v.appendChild(fig);
    if (memo) v.appendChild(el('span', 'gj-memo', memo));
    row.appendChild(v);
    return row;
  }

  function paintSubscriptions(a, yotei, need) {
    var card = $('gj-sub-card');
    var list = $('gj-sub-list');
    if (!card || !list) return;
    var err = a.subs_error ? String(a.subs_error) : '';
    var due = (Array.isArray(a.rows) ? a.rows : []).filter(function (r) { return r && r.this_month === true; });
    due.sort(function (p, q) { return num(p.next_unix) - num(q.next_unix); });
    clear(list);
    due.forEach(function (r) {
      var d = new Date(num(r.next_unix) * 1000);
      // product names come from Stripe: text only
      var label = (d.getMonth() + 1) + '月' + d.getDate() + '日' + '　' + (r.product ? String(r.product) : 'サブスク');
      var cur = String(r.currency || '').toLowerCase();
      list.appendChild(subLine(label, yen(r.jpy), '予定' + (cur !== 'jpy' ? '／' + foreignAmount(r) : '')));
    });
    if (due.length === 0) {
      list.appendChild(err ? subLine(err, '—') : subLine('今月これから入るサブスクはありません', '0'));
    }
    setText('gj-s-yotei', yen(yotei));
    var tsuki = num(a.tsuki_gokei_jpy);
    var count = num(a.count);
    setText('gj-s-tsuki', yen(tsuki));
    setText('gj-s-tsuki-memo', need !== null && need !== 0 && tsuki !== 0
      ? count + '件／回収する額 ' + yen(need) + '円 の ' + Math.round(tsuki / need * 100) + '%' : count + '件');
    var note = $('gj-s-note');
    if (note) {
      clear(note);
      var lines = [];
      if (num(a.paused_count) > 0) lines.push('回収を止めているものが ' + num(a.paused_count) + '件 あります。入る見込みが立たないので、予定には入れていません。');
      if (finite(a.rate)) lines.push('ドル建ては 1ドル＝' + Number(a.rate).toFixed(2) + '円 で円に直しています（Stripe が実際に換金したレート）。');
      lines.push('次の請求日は Stripe が持っている日付です。作成日から毎月同じ日と決めつけていません。');
      lines.forEach(function (t) { note.appendChild(el('p', '', t)); });
    }
    card.hidden = false;
  }

  function paintAlert(a, paid, yotei, need) {
    var card = $('gj-sub-alert-card');
    if (!card) return;
    if (a.subs_error) { card.hidden = true; return; }
    if (need === null) return;
    var mikomi = paid + yotei;
    var reached = mikomi >= need;
    var gap = Math.abs(need - mikomi);
    card.classList.toggle('good', reached);
    setText('gj-al-title', reached ? '今月の入金で、経費を回収できます。' : '今月の入金では、経費を回収し切れません。');
    var line = $('gj-al-line');
    if (line) {
      if (reached) {
        fill(line, ['入っている分に、解約が無ければ入るサブスクを足すと ', el('b', '', yen(mikomi) + '円'),
          '。回収する額を ', el('b', '', yen(gap) + '円'), ' 上回ります。']);
      } else {
        fill(line, ['入っている分に、解約が無ければ入るサブスクを足しても ', el('b', '', yen(gap) + '円 足りません'), '。']);
      }
    }
    setText('gj-al-need', yen(need));
    setText('gj-al-paid', yen(paid));
    setText('gj-al-yotei', yen(yotei));
    setText('gj-al-gap-lab', reached ? '上回る額' : '足りない額');
    setText('gj-al-gap', yen(gap));
    var note = $('gj-al-note');
    if (note) {
      var tail;
      if (reached) {
        tail = 'このまま解約が出なければ、今月は回収し切れます。';
      } else {
        var now = new Date();
        var left = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate() - now.getDate();
        tail = '足りない ' + yen(gap) + '円 は、サブスク以外で今月中に作る分です。'
          + (left > 0 ? '残り ' + left + '日で1日あたり ' + yen(gap / left) + '円。' : '');
      }
      fill(note, ['回収する額は経費の移動平均です（赤道日と同じ数字）。', el('br'), tail]);
    }
    card.hidden = false;
  }

  function paint(a) {
    var paid = num(a.paid_jpy);
    var yotei = num(a.yotei_jpy);
    var need = finite(window.__eqNeed) ? Number(window.__eqNeed) : null;
    var now = new Date();
    setText('gj-kousin-when', a.subs_error ? 'サブスクが読めませんでした' : now.getHours() + ':' + two(now.getMinutes()) + ' に更新');
    paintProgress(a, paid, yotei);
    paintSubscriptions(a, yotei, need);
    paintAlert(a, paid, yotei, need);
  }

  window.__kongetsuHakobu = function () {
    if (!window.__ipc()) return Promise.resolve(false);
    var btn = $('gj-kousin');
    var when = $('gj-kousin-when');
    var before = when ? when.textContent : '';
    if (btn) btn.disabled = true;
    if (when) when.textContent = '読み直しています…';
    return window.__call('stripe_subs_this_month', {}).then(function (a) {
      if (!a || typeof a !== 'object' || !Array.isArray(a.rows)) {
        if (when) when.textContent = before;
        return false;
      }
      paint(a);
      return true;
    }, function () {
      if (when) when.textContent = '読み直せませんでした';
      return false;
    }).then(function (ok) {
      if (btn) btn.disabled = false;
      return ok;
    });
  };

  function start() {
    drawPlaceholders();
    var btn = $('gj-kousin');
    if (btn) btn.addEventListener('click', function () { window.__kongetsuHakobu(); });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();

  function firstRuns() {
    window.__kongetsuHakobu();
    setTimeout(window.__kongetsuHakobu, SECOND_RUN_MS);
  }
  if (document.readyState === 'complete') firstRuns();
  else window.addEventListener('load', firstRuns);
})();
