// The data-check screen "現状を、正しく写せていますか": six kinds of gap between the data brought in
// and what the screens show, in the order to fix them. The backend measures; this file only words
// the figures and picks the text colour. Only measured counts and amounts, never a percentage.
// Loads each time the screen is shown (its show function), and once after the page has loaded
// when it was shown before that.
(function () {
  'use strict';

  var DASH = '─';
  var COLOURS = ['tk-bad', 'tk-warn', 'tk-good'];

  var isNum = window.__isNum;
  var num = window.__num;
  function jp(v) { return isNum(v) ? window.__jaNum(v) : DASH; }
  var two = window.__two;

  // A UTC time as SQLite writes it ("YYYY-MM-DD HH:MM:SS") or in ISO 8601, shown as Japan time
  // "YYYY-MM-DD HH:MM". The machine's own time zone never enters.
  function japanTime(v) {
    if (v === null || v === undefined || v === '') return DASH;
    var raw = String(v);
    var s = raw.replace(' ', 'T');
    if (!/[Zz]/.test(s) && !/[+-]\d\d:?\d\d$/.test(s)) s += 'Z';
    var t = Date.parse(s);
    if (isNaN(t)) return raw;
    var d = new Date(t + 9 * 3600 * 1000);
    return d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate()) + ' ' +
      two(d.getUTCHours()) + ':' + two(d.getUTCMinutes());
  }

  function setText(id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = text;
    return el;
  }
  function paint(el, colour) {
    if (!el) return;
    COLOURS.forEach(function (c) { el.classList.remove(c); });
    if (colour) el.classList.add(colour);
  }
  // A count made of parts (a number of payments and their amount) may take a line per part
  // where its column is narrow; a part itself is never broken.
  function row(n, count, colour, why) {
    var cell = setText('tk-n-' + n, '');
    if (cell) {
      (Array.isArray(count) ? count : [count]).forEach(function (part) {
        cell.appendChild(window.__el('span', 'tk-part', part));
      });
    }
    paint(cell, colour);
    if (why !== undefined) setText('tk-why-' + n, why);
  }
  var done = function (n, why) { row(n, '済み', 'tk-good', why); };
  var blank = function (n, why) { row(n, DASH, null, why); };

  function draw(s) {
    var stale = isNum(s.stale_days) && s.stale_days >= 1;

    setText('tk-mf-at', japanTime(s.mf_last_ok_at));
    paint(setText('tk-strac-at', japanTime(s.strac_max_at)), stale ? 'tk-bad' : null);
    setText('tk-pay-at', japanTime(s.import_payment_max_at));

    if (stale) row(1, s.stale_days + '日ぶん古い', 'tk-bad', '会計を入れた日と、画面の日にひらきがあります');
    else done(1, '会計を入れた日と画面の日はそろっています');

    var unmapped = num(s.n_unmapped_accounts);
    if (unmapped > 0) row(2, unmapped + '科目', 'tk-bad');
    else done(2);

    var np = num(s.n_pay);
    var nm = num(s.n_pay_matched);
    var nu = num(s.n_pay_unmatched);
    if (nu > 0) {
      row(3, [jp(nu) + '件・', jp(num(s.sum_pay_unmatched)) + '円'], 'tk-bad',
        jp(np) + '件のうち' + jp(nm) + '件は、お客さまの名前まで分かっています。残りは分かりません');
    } else if (np > 0) {
      done(3, jp(np) + '件すべてお客さまに結びついています');
    } else {
      blank(3, '入金の明細がまだ入っていません');
    }

    var month = s.diff_month;
    if (isNum(s.diff_abs_yen) && month !== null && month !== undefined && month !== '') {
      var diff = Math.abs(s.diff_abs_yen);
      if (diff === 0) done(4, month + ' 月で、会計と決済の合計はそろっています');
      else row(4, jp(diff) + '円', 'tk-bad', month + ' 月で比べています。会計の売上 ' + jp(num(s.diff_sales_yen)) +
        ' 円／決済の合計 ' + jp(num(s.diff_payment_yen)) + ' 円');
    } else {
      blank(4, '同じ月で比べる材料がまだ揃っていません');
    }

    if (isNum(s.gap_days_pay_vs_month)) {
      var g = Math.abs(s.gap_days_pay_vs_month);
      var why5 = '入金の明細と、お客さま別の月の表で、最後の日を比べています';
      if (g >= 1) row(5, g + '日ちがい', 'tk-warn', why5);
      else done(5, why5);
    } else {
      blank(5, 'まだ比べる材料が揃っていません');
    }

    var nc = num(s.n_customer);
    var total = num(s.total_missing);
    // A count the database could not give is null: unknown, never "nothing missing".
    if (s.total_missing === null || s.n_customer === null) {
      blank(6, '名簿の一部が読めず、空の数を数えられませんでした');
    } else if (nc > 0 && total > 0) {
      var parts = [
        ['階層', s.n_layer_missing], ['種別', s.n_type_missing], ['入ってきた経路', s.n_inflow_missing],
        ['メール', s.n_email_missing], ['Rhombix位置', s.n_rhombix_missing], ['強み枠', s.n_strength_missing]
      ].filter(function (p) { return num(p[1]) !== 0; }).slice(0, 3).map(function (p) {
        return p[0] + ' ' + jp(num(p[1])) + '人';
      });
      row(6, 'のべ' + jp(total) + 'か所', total >= 20 ? 'tk-warn' : 'tk-good',
        parts.join(' / ') + 'が空です（名簿は' + jp(nc) + '人）');
    } else if (nc > 0) {
      done(6, jp(nc) + '人ぶん、6項目すべてに数字が入っています');
    } else {
      blank(6, 'お客さまの名簿がまだ入っていません');
    }

    var npr = num(s.n_product);
    if (npr > 0) done(7, jp(npr) + '件。直すところはありません');
    else blank(7, '商品の一覧がまだ入っていません');
  }

  function shown() {
    var s = document.querySelector('.main .screen[data-screen="tenken"]');
    return !!s && s.classList.contains('active');
  }

  var refreshed = false;
  function refresh() {
    if (!shown()) return;
    if (!window.__ipc()) return;
    refreshed = true;
    window.__call('bansou_tenken_snapshot').then(function (s) {
      if (!s || typeof s !== 'object') throw new Error('not a snapshot: ' + String(s));
      failed(null);
      draw(s);
    }).catch(function (e) {
      if (window.console) console.warn('bansou_tenken_snapshot failed', e);
      failed(e);
    });
  }

  // A measure that failed is said under the screen's first heading, "読み込みに失敗：" and the
  // text, so that the dashes below do not read as a clean bill; the next answer takes it away.
  function failed(e) {
    var line = document.getElementById('tk-load-fail');
    if (e === null) { if (line) line.remove(); return; }
    var head = document.querySelector('.screen[data-screen="tenken"] .tk-sec');
    if (!head) return;
    if (!line) {
      line = window.__el('p', 'tk-load-fail');
      line.id = 'tk-load-fail';
      line.setAttribute('role', 'alert');
      head.appendChild(line);
    }
    line.textContent = '読み込みに失敗：' + window.__errText(e);
  }

  window.__onShow('tenken', refresh);
  function afterLoad() { if (!refreshed) refresh(); }
  if (document.readyState === 'complete') afterLoad();
  else window.addEventListener('load', afterLoad);
})();
