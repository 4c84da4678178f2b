// The RUREZ area chart: the whole period's sales split into variable cost and gross profit,
// and the gross profit divided once by the 4:2:2:2 guideline and once as the expenses were
// actually tagged. Every area's height is its weight against sales.
// Drawn by the money screen's __renderBunseki from the series it holds; loads nothing itself.
(function () {
  'use strict';

  var K = window.__bunsekiKit;
  var TOP = 20, H = 340;
  var COL = { sales: [8, 197], split: [217, 229], guide: [458, 153], actual: [623, 153] };

  function sum(list, n) {
    var t = 0;
    for (var i = 0; i < n; i++) t += K.num(list && list[i]);
    return t;
  }
  function hasDivisions(s) {
    return ['human', 'fixed', 'future', 'variable'].every(function (k) { return Array.isArray(s[k]); });
  }

  function totals(s) {
    var n = s.months.length;
    var t = { sales: sum(s.sales, n) };
    if (hasDivisions(s)) {
      t.cogs = sum(s.variable, n);
      t.gross = t.sales - t.cogs;
      t.human = sum(s.human, n);
      t.fixed = sum(s.fixed, n);
      t.future = sum(s.future, n);
      t.exp = t.human + t.fixed + t.future;
      t.profit = t.gross - t.exp;
      t.divisions = true;
    } else {
      t.gross = sum(s.gross, n);
      t.cogs = t.sales - t.gross;
      t.exp = sum(s.exp, n);
      t.profit = sum(s.pretax, n);
      t.human = t.fixed = t.future = 0;
      t.divisions = false;
    }
    return t;
  }

  // One block of the guideline or actual column. Its label takes two lines from a height of 22
  // where the block holds both lines clear of its edges in the page's typeface, else one line
  // from 12 where it is wide enough; otherwise it goes beside the column.
  function block(svg, col, y, h, name, amount, fill, stroke) {
    var x = col[0], w = col[1];
    K.rect(svg, x, y, w, h, { fill: fill, stroke: stroke, class: 'st-block', 'data-name': name });
    var money = K.yen(amount) + ' 円';
    var tx = K.cssVar('--tx', '#d7e1ea');
    var mid = x + w / 2;
    var room = { w: w - 4, h: h - 2 };
    var fits = function (boxes) {
      var tall = 0, wide = 0;
      boxes.forEach(function (b) { tall += b.h; wide = Math.max(wide, b.w); });
      return tall <= room.h && wide <= room.w ? tall : -1;
    };
    if (h >= 22) {
      var a = K.textBox(mid, 0, name, 10.5, 700, 'middle'), b = K.textBox(mid, 0, money, 10, 400, 'middle');
      var tall = fits([a, b]);
      if (tall >= 0) {
        var top = y + (h - tall) / 2;
        K.text(svg, mid, top + a.ascent, name, { 'text-anchor': 'middle', 'font-size': 10.5, 'font-weight': 700, fill: tx, class: 'st-label' });
        K.text(svg, mid, top + a.h + b.ascent, money, { 'text-anchor': 'middle', 'font-size': 10, fill: tx, class: 'st-label' });
        return;
      }
    }
    // one line's letters (about one size high, centred on the block) sit inside from 12 units
    if (h >= 12 && K.textBox(mid, 0, name + ' ' + money, 9.5, 400, 'middle').w <= room.w) {
      K.text(svg, mid, y + h / 2 + 3.5, name + ' ' + money, { 'text-anchor': 'middle', 'font-size': 9.5, fill: tx, class: 'st-label' });
      return;
    }
    K.text(svg, x + w + 6, y + Math.max(h / 2, 0) + 4, name + ' ' + money, { 'font-size': 10, 'font-weight': 700, fill: stroke, class: 'st-side' });
  }

  function draw(s, t) {
    var svg = document.getElementById('strac-svg');
    if (!svg) return;
    K.clear(svg);
    var tx = K.cssVar('--tx', '#d7e1ea');
    var sub = K.cssVar('--sub', '#8fa1b3');
    var card = K.cssVar('--card', '#10161d');
    var line = K.cssVar('--line2', '#5a6b7c');
    var margin = t.sales === 0 ? '—' : K.oneDecimal(t.gross / t.sales * 100) + ' %';

    // sales
    var sc = COL.sales;
    K.rect(svg, sc[0], TOP, sc[1], H, { fill: 'rgba(88,166,255,.06)', stroke: line });
    K.text(svg, sc[0] + sc[1] / 2, TOP + 22, '売上', { 'text-anchor': 'middle', 'font-size': 13, 'font-weight': 700, fill: tx });
    K.text(svg, sc[0] + sc[1] / 2, TOP + 40, K.yen(t.sales) + ' 円', { 'text-anchor': 'middle', 'font-size': 12, fill: sub });
    var ey = TOP + H - 46;
    K.svgEl(svg, 'ellipse', { cx: sc[0] + sc[1] / 2, cy: ey, rx: 60, ry: 26, fill: card, stroke: '#e8b33e' });
    K.text(svg, sc[0] + sc[1] / 2, ey - 6, '粗利率', { 'text-anchor': 'middle', 'font-size': 10, fill: sub });
    K.text(svg, sc[0] + sc[1] / 2, ey + 12, margin, { 'text-anchor': 'middle', 'font-size': 13, 'font-weight': 700, fill: '#e8b33e' });

    // variable cost and gross profit
    var vc = COL.split;
    var frac = t.sales === 0 ? 0 : Math.min(1, Math.max(0, t.cogs / t.sales));
    var cogsH = H * frac;
    var cx = vc[0] + vc[1] / 2;
    if (t.cogs === 0) {
      cogsH = 22;
      K.rect(svg, vc[0], TOP, vc[1], 22, { fill: 'rgba(232,148,102,.10)', stroke: '#e89466' });
      K.text(svg, cx, TOP + 15, '変動費 0 円（この期間は変動費なし）', { 'text-anchor': 'middle', 'font-size': 10, 'font-weight': 700, fill: '#e89466' });
    } else if (cogsH >= 6) {
      K.rect(svg, vc[0], TOP, vc[1], cogsH, { fill: 'rgba(232,148,102,.16)', stroke: '#e89466' });
      if (cogsH >= 22) {
        K.text(svg, cx, TOP + cogsH / 2 - 2, '変動費', { 'text-anchor': 'middle', 'font-size': 11, 'font-weight': 700, fill: '#e89466' });
        K.text(svg, cx, TOP + cogsH / 2 + 12, K.yen(t.cogs) + ' 円', { 'text-anchor': 'middle', 'font-size': 10, fill: '#e89466' });
      } else {
        K.text(svg, cx, TOP + cogsH / 2 + 3.5, '変動費 ' + K.yen(t.cogs) + ' 円', { 'text-anchor': 'middle', 'font-size': 10, 'font-weight': 700, fill: '#e89466' });
      }
    } else {
      // a variable cost too small (or negative) for its own height keeps a 22-unit band
      cogsH = 22;
      K.rect(svg, vc[0], TOP, vc[1], 22, { fill: 'rgba(232,148,102,.10)', stroke: '#e89466' });
      K.text(svg, cx, TOP + 15, '変動費 ' + K.yen(t.cogs) + ' 円', { 'text-anchor': 'middle', 'font-size': 10, 'font-weight': 700, fill: '#e89466' });
    }
    var grossTop = TOP + cogsH;
    var grossH = H - cogsH;
    K.rect(svg, vc[0], grossTop, vc[1], grossH, { fill: 'rgba(232,179,62,.10)', stroke: '#e8b33e' });
    K.text(svg, cx, grossTop + grossH / 2 - 4, '粗利', { 'text-anchor': 'middle', 'font-size': 13, 'font-weight': 700, fill: '#e8b33e' });
    K.text(svg, cx, grossTop + grossH / 2 + 14, K.yen(t.gross) + ' 円', { 'text-anchor': 'middle', 'font-size': 12, fill: tx });

    // guideline 4:2:2:2
    var gc = COL.guide;
    K.text(svg, gc[0] + gc[1] / 2, grossTop - 6, '目安 4：2：2：2', { 'text-anchor': 'middle', 'font-size': 10.5, 'font-weight': 700, fill: sub });
    var y = grossTop;
    [['人件費 目安 4', 0.4, 'rgba(163,113,247,.14)', '#a371f7'], ['固定費 目安 2', 0.2, 'rgba(232,179,62,.16)', '#e8b33e'],
      ['未来費 目安 2', 0.2, 'rgba(88,166,255,.14)', '#58a6ff'], ['利益 目安 2', 0.2, 'rgba(76,195,138,.16)', '#4cc38a']].forEach(function (b) {
      var h = grossH * b[1];
      block(svg, gc, y, h, b[0], t.gross * b[1], b[2], b[3]);
      y += h;
    });

    // actual division
    var ac = COL.actual;
    K.text(svg, ac[0] + ac[1] / 2, grossTop - 6, t.divisions ? '実配分（設定の振り分けそのまま）' : '実配分（経費一括のまま）',
      { 'text-anchor': 'middle', 'font-size': 10.5, 'font-weight': 700, fill: sub, class: 'st-actual-cap' });
    var parts = t.divisions
      ? [['人件費', t.human, 'rgba(163,113,247,.55)', '#a371f7'], ['固定費', t.fixed, 'rgba(232,179,62,.55)', '#e8b33e'],
        ['未来費', t.future, 'rgba(88,166,255,.55)', '#58a6ff'], ['利益', t.profit, 'rgba(76,195,138,.55)', '#4cc38a']]
      : [['経費一括', t.exp, 'rgba(232,179,62,.55)', '#e8b33e'], ['利益', t.profit, 'rgba(76,195,138,.55)', '#4cc38a']];
    y = grossTop;
    parts.forEach(function (p) {
      var h = t.gross === 0 ? 0 : grossH * Math.max(0, p[1] / t.gross);
      block(svg, ac, y, h, p[0], p[1], p[2], p[3]);
      y += h;
    });
  }

  function paint(s) {
    var t = totals(s);
    var n = s.months.length;
    K.setText('strac-period', s.months[0] + ' 〜 ' + s.months[n - 1] + ' 累計 ／ 4：2：2：2（人件費：固定費：未来費：利益）');
    K.setText('s-sales', K.yen(t.sales) + ' 円');
    K.setText('s-cogs', K.yen(t.cogs) + ' 円');
    K.setText('s-gross', K.yen(t.gross) + ' 円');
    K.setText('s-exp', K.yen(t.exp) + ' 円');
    K.setText('s-profit', K.yen(t.profit) + ' 円');
    K.setText('s-grate', t.sales === 0 ? '—' : K.oneDecimal(t.gross / t.sales * 100) + ' %');
    var mirai = document.getElementById('strac-mirai-line');
    if (mirai) {
      var show = t.divisions && t.future !== 0;
      mirai.hidden = !show;
      K.setText('strac-mirai-value', show ? K.yen(t.future) : '—');
    }
    draw(s, t);
  }

  K.painters.push(paint);
})();
