// Three instruments of the money screen: the equator day (the day the month's gross profit
// has covered its expenses; its box sits on the monthly close), the best months of gross
// profit, and the 100-yen cost ratio.
// Drawn by the money screen's __renderBunseki from the series it holds; loads nothing itself.
(function () {
  'use strict';

  var K = window.__bunsekiKit;

  function setTone(el, good) {
    if (!el) return;
    el.classList.toggle('bk-good', good === true);
    el.classList.toggle('bk-bad', good === false);
  }

  // ---- equator day ----

  function equator(s) {
    var n = s.months.length;
    var i = n - 1;
    var k = n <= 6 ? 3 : n <= 12 ? 6 : 12;
    var gMA = K.movingAverage(s.gross, k, i);
    var eMA = K.movingAverage(s.exp, k, i);
    var useMA = gMA !== null && eMA !== null && gMA > 0;
    var g = useMA ? gMA : K.num(s.gross[i]);
    var e = useMA ? eMA : K.num(s.exp[i]);
    var days = K.daysInMonth(s.months[i]);
    window.__eqNeed = e;
    window.__eqGross = g;

    K.setText('eq-period', K.monthLabel(s.months[i]) + (useMA ? 'まで ' + k + 'ヶ月移動平均' : '（単月・移動平均を出せる月数がまだありません）'));
    K.setText('eq-gross', K.yen(g));
    K.setText('eq-exp', K.yen(e));
    K.setText('eq-perday', K.yen(e / days));

    // Without a positive gross profit no day of the month recovers the expenses.
    var recDay = null;
    if (g > 0) {
      var rate = e / g;
      recDay = Math.max(1, Math.ceil(e * days / g)); // e × days first: 500,000 × 30 ÷ 750,000 is exactly 20
      K.setText('eq-day', String(recDay));
      K.setText('eq-rate', K.oneDecimal(rate * 100));
      var d = 20 - recDay;
      K.setText('eq-diff', String(Math.abs(d)));
      var dir = K.setText('eq-diff-dir', d === 0 ? 'ちょうど' : d > 0 ? '早い' : '遅い');
      if (dir) setTone(dir.parentNode, d >= 0);
    } else {
      ['eq-day', 'eq-rate', 'eq-diff'].forEach(function (id) { K.setText(id, '—'); });
      var dir2 = K.setText('eq-diff-dir', '');
      if (dir2) setTone(dir2.parentNode, null);
    }

    var note = '';
    var verdict = null;
    if (i > 0 && recDay !== null) {
      var pg = useMA ? K.movingAverage(s.gross, k, i - 1) : K.num(s.gross[i - 1]);
      var pe = useMA ? K.movingAverage(s.exp, k, i - 1) : K.num(s.exp[i - 1]);
      if (pg !== null && pe !== null && pg > 0 && pe > 0) {
        var prevRate = pe / pg;
        if (prevRate >= 1) {
          note = '先月は回収し切れていません';
          verdict = true;
        } else {
          var dd = Math.max(1, Math.ceil(pe * days / pg)) - recDay;
          if (dd === 0) note = '先月と同じ';
          else { note = '先月より ' + Math.abs(dd) + '日 ' + (dd > 0 ? '早い' : '遅い'); verdict = dd > 0; }
        }
      }
    }
    K.trend('eq-day', note, verdict);
    drawStrip(days, recDay);
  }

  function drawStrip(days, recDay) {
    var svg = document.getElementById('eq-strip');
    if (!svg) return;
    K.clear(svg);
    var w = 784 / days, top = 22, h = 86 - 22 - 22;
    for (var d = 1; d <= days; d++) {
      var x = 8 + (d - 1) * w;
      var look = recDay === null || d < recDay
        ? { fill: 'rgba(88,166,255,.18)', stroke: 'rgba(88,166,255,.35)' }
        : d === recDay ? { fill: 'rgba(232,179,62,.35)', stroke: '#e8b33e', 'stroke-width': 1.5 }
          : { fill: 'rgba(76,195,138,.13)', stroke: 'rgba(76,195,138,.3)' };
      look.rx = 3;
      look['data-day'] = d;
      K.rect(svg, x + 1, top, w - 2, h, look);
      if (d === 1 || d % 5 === 0 || d === days) {
        K.text(svg, x + w / 2, top - 6, String(d), { 'text-anchor': 'middle', 'font-size': 10, fill: K.cssVar('--dim', '#a0a9b2') });
      }
    }
    if (recDay !== null && recDay <= days) {
      var cx = 8 + (recDay - 0.5) * w;
      K.svgEl(svg, 'circle', { cx: cx, cy: top + h / 2, r: 8, fill: '#e8b33e', stroke: '#0e141b', 'stroke-width': 2, class: 'eq-mark' });
      var lx = Math.min(Math.max(cx, 50), 750);
      K.text(svg, lx, 86 - 6, '赤道日 ' + recDay + '日目', { 'text-anchor': 'middle', 'font-size': 10.5, 'font-weight': 700, fill: '#e8b33e' });
    }
  }

  // ---- best months of gross profit ----

  function guinness(s) {
    var nDone = K.doneCount(s);
    var idx = [];
    if (nDone === 0) idx.push(s.months.length - 1);
    else for (var i = 0; i < nDone; i++) idx.push(i);
    var g = idx.map(function (j) { return K.num(s.gross[j]); });

    var max = -Infinity, maxAt = idx[0];
    for (var a = 0; a < g.length; a++) if (g[a] > max) { max = g[a]; maxAt = idx[a]; }
    var avg = g.reduce(function (t, v) { return t + v; }, 0) / g.length;
    // ranks: descending, equal values in month order
    var order = idx.map(function (j, n) { return { i: j, v: g[n] }; });
    order.sort(function (p, q) { return q.v - p.v || p.i - q.i; });
    var top = order.slice(0, 10);
    var topAvg = top.reduce(function (t, o) { return t + o.v; }, 0) / top.length;

    K.setText('gn-max', K.sampleYen(max) + ' 円');
    K.setText('gn-max-when', s.months[maxAt] + ' が最高月');
    K.setText('gn-avg', K.sampleYen(avg) + ' 円');
    K.setText('gn-top10', K.sampleYen(topAvg) + ' 円');
    K.setText('gn-avg-label', g.length + 'ヶ月の平均');

    var curAt = idx[idx.length - 1];
    var cur = g[g.length - 1];
    var rank = 1;
    for (var r = 0; r < order.length; r++) if (order[r].v === cur) { rank = r + 1; break; }
    K.setText('gn-current-month', s.months[curAt]);
    K.setText('gn-current', K.sampleYen(cur));
    K.setText('gn-current-rank', String(rank));
    K.setText('gn-next-target', cur < avg ? '平均 ' + K.sampleYen(avg)
      : cur < topAvg ? 'ベスト10平均 ' + K.sampleYen(topAvg) : 'ギネス ' + K.sampleYen(max));

    var note = '', verdict = null;
    if (g.length >= 2 && g[g.length - 2] !== 0) {
      var dg = cur - g[g.length - 2];
      if (dg === 0) note = '先月と同じ';
      else { note = '先月より ' + K.sampleYen(Math.abs(dg)) + '円 ' + (dg > 0 ? '多い' : '少ない'); verdict = dg > 0; }
    }
    K.trend('gn-current', note, verdict);
    drawBars(s, top, max, maxAt, curAt, avg, topAvg);
  }

  // A bar's tag goes above it; a bar too tall to leave room above (the record's always is) takes
  // its tag inside its top, in the ink that reads on the bar's colour.
  function drawBars(s, top, max, maxAt, curAt, avg, topAvg) {
    var svg = document.getElementById('gn-bars');
    if (!svg) return;
    K.clear(svg);
    var ML = 54, MT = 10, PH = 104, SW = 73.6, base = MT + PH;
    var sub = K.cssVar('--sub', '#8fa1b3'), dim = K.cssVar('--dim', '#a0a9b2');
    var amber = K.cssVar('--amber', '#e8b33e'), info = K.cssVar('--info', '#58a6ff');
    var taken = [], barEdges = []; // for the reference lines' labels to keep clear of
    // With a record of 0 or less there is nothing to scale by: the bars stay flat.
    var scale = max > 0 ? PH / max : 0;
    var refs = scale <= 0 ? [] : [{ v: topAvg, c: '#4cc38a', tx: K.cssVar('--good', '#4cc38a'), l: 'ベスト10平均 ' },
      { v: avg, c: '#58a6ff', tx: info, l: '平均 ' }].filter(function (ref) { return ref.v >= 0; });
    var lines = refs.map(function (ref) { return [ML, base - ref.v * scale, 790, base - ref.v * scale]; });
    top.forEach(function (o, n) {
      var x = ML + n * SW + 4;
      var h = Math.max(0, o.v * scale);
      var kind = o.i === maxAt ? 'record' : o.i === curAt ? 'latest' : 'other';
      var look = kind === 'record' ? { fill: 'rgba(232,179,62,.7)', stroke: '#e8b33e', tx: amber, tag: 'ギネス' }
        : kind === 'latest' ? { fill: 'rgba(88,166,255,.6)', stroke: '#58a6ff', tx: info, tag: '直近月' }
          : { fill: 'rgba(120,130,140,.35)', stroke: '#2c3d52', tx: dim, tag: '' };
      K.rect(svg, x, base - h, 65.6, h, { rx: 3, fill: look.fill, stroke: look.stroke, 'data-month': s.months[o.i], class: 'gn-bar gn-' + kind });
      barEdges = barEdges.concat(K.edges(x, base - h, 65.6, h));
      if (look.tag) {
        var above = K.textBox(x + 32.8, base - h - 4, look.tag, 10, 700, 'middle');
        var attrs = { 'text-anchor': 'middle', 'font-size': 10, 'font-weight': 700, fill: look.tx, class: 'gn-tag' };
        var at = base - h - 4;
        if (above.y < 0 && h >= above.h + 6) {
          // inside, below the reference lines that cross the bar's top
          at = base - h + 3 + above.ascent;
          while (at + above.descent + 3 < base && lines.some(function (l) {
            return K.segmentMeets(l, K.textBox(x + 32.8, at, look.tag, 10, 700, 'middle'));
          })) at += 2;
          attrs.fill = inkOn(look.fill);
          attrs.class = 'gn-tag gn-tag-in';
        }
        taken.push(K.textBox(x + 32.8, at, look.tag, 10, 700, 'middle'));
        K.text(svg, x + 32.8, at, look.tag, attrs);
      }
      K.text(svg, x + 32.8, base + 14, K.shortMonth(s.months[o.i]), { 'text-anchor': 'middle', 'font-size': 10, fill: sub, class: 'gn-lab' });
      K.text(svg, x + 32.8, base + 28, K.man(o.v, 0), { 'text-anchor': 'middle', 'font-size': 9.5, fill: look.tx, class: 'gn-lab' });
    });
    refs.forEach(function (ref, n) {
      var yy = lines[n][1];
      K.svgEl(svg, 'line', { x1: ML, x2: 790, y1: yy, y2: yy, stroke: ref.c, 'stroke-dasharray': '4 3', 'stroke-width': 1 });
    });
    refs.forEach(function (ref, n) {
      var yy = lines[n][1];
      var words = ref.l + K.man(ref.v, 0);
      // at its line's right end, above or below it, or a little further off, or inside the last
      // bar: never across a bar's edge, the other line or the other label
      var spots = [];
      for (var off = 0; off <= 40; off += 2) {
        [790, 782].forEach(function (right) {
          var line = K.textBox(right, 0, words, 10, 400, 'end');
          // its box's foot 3 units above the line, or its head 3 units below
          [yy - 3 - off - line.descent, yy + 3 + off + line.ascent].forEach(function (at) {
            spots.push({ x: right, y: at, box: K.textBox(right, at, words, 10, 400, 'end') });
          });
        });
      }
      var spot = K.place(spots, { boxes: taken, segments: lines.concat(barEdges), within: { x: 0, y: 0, w: 800, h: base } });
      taken.push(spot.box);
      K.text(svg, spot.x, spot.y, words, { 'text-anchor': 'end', 'font-size': 10, fill: ref.tx, class: 'gn-ref' });
    });
  }

  // Dark or light ink, whichever reads better on a bar's fill laid over the card.
  function inkOn(fill) {
    var card = rgb(K.cssVar('--card', '#161e27')) || [22, 30, 39];
    var f = rgb(fill) || [128, 128, 128, 1];
    var a = f.length > 3 ? f[3] : 1;
    var mix = [0, 1, 2].map(function (i) { return f[i] * a + card[i] * (1 - a); });
    var dark = [11, 15, 20], light = [255, 255, 255];
    return contrast(mix, dark) >= contrast(mix, light) ? '#0b0f14' : '#ffffff';
  }
  function rgb(c) {
    var m = /^#([0-9a-f]{6})$/i.exec(String(c).trim());
    if (m) return [0, 2, 4].map(function (i) { return parseInt(m[1].substr(i, 2), 16); });
    m = /^rgba?\(([^)]*)\)$/i.exec(String(c).trim());
    if (!m) return null;
    return m[1].split(',').map(function (v) { return parseFloat(v); });
  }
  function luminance(c) {
    var l = c.map(function (v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  }
  function contrast(a, b) {
    var la = luminance(a), lb = luminance(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  }

  // ---- 100-yen cost ratio ----

  function ratioOf(s, i) {
    var sales = K.num(s.sales[i]);
    var cost = sales - K.num(s.pretax[i]);
    return { sales: sales, cost: cost, ratio: sales === 0 ? 0 : cost / sales * 100 };
  }
  // above 100 yen of cost per 100 of sales is a loss, also where the text rounds it to 100.0
  function isGood(ratio) { return ratio <= 100; }

  function hyakuen(s) {
    var nDone = K.doneCount(s);
    var at = nDone > 0 ? nDone - 1 : 0;
    var r = ratioOf(s, at);
    var latest = K.setText('hy-latest', K.oneDecimal(r.ratio) + '円');
    setTone(latest, isGood(r.ratio) ? null : false);
    K.setText('hy-month', K.monthLabel(s.months[at]));
    var line = document.getElementById('hy-line');
    if (line) {
      K.clear(line);
      line.appendChild(document.createTextNode('売上 ' + K.sampleYen(r.sales) + ' 円 に対し、費用は '));
      var b = document.createElement('b');
      b.textContent = K.sampleYen(r.cost) + ' 円';
      line.appendChild(b);
    }
    var note = '', verdict = null;
    if (at > 0) {
      var dh = ratioOf(s, at - 1).ratio - r.ratio;
      if (Math.abs(dh) < 0.05) note = '先月と同じ';
      else { note = '先月より ' + K.oneDecimal(Math.abs(dh)) + '円 ' + (dh > 0 ? '少ない' : '多い'); verdict = dh > 0; }
    }
    K.trend('hy-latest', note, verdict);

    var strip = document.getElementById('hy-strip');
    if (!strip) return;
    K.clear(strip);
    for (var i = Math.max(0, at - 5); i <= at; i++) {
      var ri = ratioOf(s, i).ratio;
      var cell = document.createElement('div');
      cell.className = 'hy-cell ' + (isGood(ri) ? 'good' : 'bad');
      var m = document.createElement('span');
      m.className = 'hy-m';
      m.textContent = K.shortMonth(s.months[i]);
      var v = document.createElement('b');
      v.textContent = K.oneDecimal(ri);
      cell.appendChild(m);
      cell.appendChild(v);
      strip.appendChild(cell);
    }
  }

  K.painters.push(function (s) { equator(s); });
  K.painters.push(function (s) { guinness(s); });
  K.painters.push(function (s) { hyakuen(s); });
})();
