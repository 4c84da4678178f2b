// The money screen's moving averages of gross profit: the main line by months of use,
// its movement since last month, the chart with its range tabs and the six-month table.
// Drawn by the money screen's __renderBunseki from the series it holds; loads nothing itself.
(function () {
  'use strict';

  var K = window.__bunsekiKit;
  var W = 800, H = 270, ML = 54, MR = 14, MT = 14, MB = 34;
  var LINES = [
    { k: 3, stroke: '#58a6ff', width: 1.5, dash: '3 3' },
    { k: 6, stroke: '#a371f7', width: 1.8 },
    { k: 12, stroke: '#e8b33e', width: 3.2 }
  ];

  if (window.__mvRangeKey === undefined) window.__mvRangeKey = '24';

  function mainK(nDone) { return nDone <= 6 ? 3 : nDone <= 12 ? 6 : 12; }

  // The averages of the completed months: { ma3, ma6, ma12 } lists of nDone entries.
  function averages(s, nDone) {
    var out = {};
    [3, 6, 12].forEach(function (k) {
      var list = [];
      for (var i = 0; i < nDone; i++) list.push(K.movingAverage(s.gross, k, i));
      out['ma' + k] = list;
    });
    return out;
  }

  function slotCount(s) {
    var key = String(window.__mvRangeKey);
    if (key === 'max') return Math.max(24, s.months.length);
    var k = parseInt(key, 10);
    return k > 0 ? k : 24;
  }
  function labelStep(k) {
    if (k <= 6) return 1;
    if (k <= 12) return 2;
    if (k <= 24) return 3;
    if (k <= 36) return 4;
    return Math.ceil(k / 8);
  }

  function drawChart(s, nDone, ma) {
    var svg = document.getElementById('mv-chart');
    if (!svg) return;
    K.clear(svg);
    var k = slotCount(s);
    var slotW = (W - ML - MR) / k;
    var first = nDone - k; // month index of slot 0
    var idx = function (slot) { return first + slot; };
    var cx = function (slot) { return ML + slotW * (slot + 0.5); };

    var lo = Infinity, hi = -Infinity;
    for (var j = 0; j < k; j++) {
      var i = idx(j);
      if (i < 0) continue;
      var vals = [K.num(s.gross[i]), ma.ma3[i], ma.ma6[i], ma.ma12[i]];
      for (var v = 0; v < vals.length; v++) {
        if (vals[v] === null) continue;
        lo = Math.min(lo, vals[v]);
        hi = Math.max(hi, vals[v]);
      }
    }
    if (lo === Infinity) { lo = 0; hi = 1; }
    var pad = Math.max(10000, (hi - lo) * 0.08);
    lo -= pad;
    hi += pad;
    var plotH = H - MT - MB;
    var y = function (val) { return MT + plotH * (hi - val) / (hi - lo); };
    var dim = K.cssVar('--dim', '#a0a9b2');
    var segs = []; // every line drawn, for the end label to keep clear of

    var empty = Math.min(k, Math.max(0, -first));
    if (empty > 0) {
      K.rect(svg, ML, MT, slotW * empty, plotH, { fill: 'rgba(120,130,140,.10)' });
      // a band too narrow for the words carries them upright
      var bx = ML + slotW * empty / 2, by = MT + plotH / 2;
      var words = 'データがまだ無い期間（' + empty + 'ヶ月ぶん）';
      var upright = slotW * empty < words.length * 11 + 8;
      K.text(svg, bx, by, words, { 'text-anchor': 'middle', 'dominant-baseline': 'middle', 'font-size': upright ? 9 : 11, fill: dim,
        transform: upright ? 'rotate(-90 ' + bx + ' ' + by + ')' : null });
    }
    [0, 0.33, 0.66, 1].forEach(function (f) {
      var val = lo + (hi - lo) * f;
      var yy = y(val);
      K.svgEl(svg, 'line', { x1: ML, x2: W - MR, y1: yy, y2: yy, stroke: '#1c2732', 'stroke-dasharray': '3 4', 'stroke-width': 1, class: 'mv-grid' });
      segs.push([ML, yy, W - MR, yy]);
      K.text(svg, ML - 6, yy + 4, K.man(val, 0), { 'text-anchor': 'end', 'font-size': 10, fill: dim, class: 'mv-tick' });
    });
    if (lo < 0 && hi > 0) {
      K.svgEl(svg, 'line', { x1: ML, x2: W - MR, y1: y(0), y2: y(0), stroke: '#5c6b7a', 'stroke-width': 1 });
      segs.push([ML, y(0), W - MR, y(0)]);
    }
    var step = labelStep(k);
    var base = lo <= 0 && hi >= 0 ? y(0) : MT + plotH;
    for (var s2 = 0; s2 < k; s2++) {
      var mi = idx(s2);
      if (mi < 0) continue;
      if ((k - 1 - s2) % step === 0) {
        K.text(svg, cx(s2), H - MB + 16, K.shortMonth(s.months[mi]), { 'text-anchor': 'middle', 'font-size': 10, fill: dim, class: 'mv-tick' });
      }
      var gy = y(K.num(s.gross[mi]));
      K.svgEl(svg, 'line', { x1: cx(s2), x2: cx(s2), y1: base, y2: gy, stroke: '#3a4a5c', 'stroke-width': 2, class: 'mv-bar' });
      segs.push([cx(s2), base, cx(s2), gy]);
    }
    LINES.forEach(function (ln) {
      var list = ma['ma' + ln.k];
      var pts = [];
      for (var s3 = 0; s3 < k; s3++) {
        var ii = idx(s3);
        if (ii < 0 || list[ii] === null) continue;
        pts.push(cx(s3).toFixed(1) + ',' + y(list[ii]).toFixed(1));
      }
      if (pts.length < 2) return;
      for (var p = 1; p < pts.length; p++) segs.push(pts[p - 1].split(',').concat(pts[p].split(',')).map(Number));
      K.svgEl(svg, 'polyline', { points: pts.join(' '), fill: 'none', stroke: ln.stroke, 'stroke-width': ln.width,
        'stroke-dasharray': ln.dash, 'data-ma': ln.k });
    });
    var last = nDone - 1;
    if (last >= 0 && ma.ma12[last] !== null) {
      var ly = y(ma.ma12[last]);
      var lx = cx(k - 1);
      K.svgEl(svg, 'circle', { cx: lx, cy: ly, r: 4, fill: '#e8b33e', class: 'mv-dot' });
      // beside the dot, above it where the lines leave room, else a little further off
      var endValue = K.man(ma.ma12[last], 1);
      var ascent = K.textBox(lx - 6, 0, endValue, 11, 700, 'end').ascent;
      var spots = [];
      [0, 6, 12, 18, 24, 32, 40, 50, 60].forEach(function (off) {
        [ly - 8 - off, ly + 8 + off + ascent].forEach(function (at) {
          spots.push({ y: at, box: K.textBox(lx - 6, at, endValue, 11, 700, 'end') });
        });
      });
      var dot = { x: lx - 5, y: ly - 5, w: 10, h: 10 };
      var spot = K.place(spots, { segments: segs, boxes: [dot], within: { x: ML, y: 0, w: W - MR - ML, h: H - MB } });
      K.text(svg, lx - 6, spot.y, endValue, { 'text-anchor': 'end', 'font-size': 11, 'font-weight': 700, fill: K.cssVar('--amber', '#e8b33e'), class: 'mv-end' });
    }
  }

  function fillTable(s, nDone, ma) {
    var table = document.getElementById('mv-table');
    if (!table) return;
    var body = table.tBodies[0] || table.appendChild(document.createElement('tbody'));
    K.clear(body);
    for (var i = Math.max(0, nDone - 6); i < nDone; i++) {
      var tr = document.createElement('tr');
      var cells = [s.months[i], K.sampleYen(s.gross[i]), K.sampleYen(ma.ma3[i]), K.sampleYen(ma.ma6[i]), K.sampleYen(ma.ma12[i])];
      cells.forEach(function (c, n) {
        var td = document.createElement('td');
        td.textContent = c;
        if (n === 4) td.className = 'bk-em';
        if (n > 0) td.classList.add('bk-num');
        tr.appendChild(td);
      });
      body.appendChild(tr);
    }
  }

  function paint() {
    var s = K.series();
    var nDone = K.doneCount(s);
    var ma = averages(s, nDone);
    var mk = mainK(nDone);
    K.setText('mv-months', String(nDone));
    K.setText('mv-main', mk + 'ヶ月移動平均');
    var list = ma['ma' + mk];
    var now = nDone >= 1 ? list[nDone - 1] : null;
    var prev = nDone >= 2 ? list[nDone - 2] : null;
    if (now !== null && prev !== null && prev !== 0) {
      var pct = (now - prev) / Math.abs(prev) * 100;
      if (Math.abs(pct) < 0.05) K.trend('mv-main', '先月と同じ', null);
      else K.trend('mv-main', '先月より ' + K.oneDecimal(Math.abs(pct)) + '% ' + (pct > 0 ? '上' : '下'), pct > 0);
    } else {
      K.trend('mv-main', '', null);
    }
    drawChart(s, nDone, ma);
    fillTable(s, nDone, ma);
  }

  window.__drawMvChart = function () {
    var s = K.series();
    var nDone = K.doneCount(s);
    drawChart(s, nDone, averages(s, nDone));
  };

  // The tabs are bound once per page.
  function bindTabs() {
    var tabs = document.querySelectorAll('#mv-tabs [data-mv-range]');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function (e) {
        var key = e.currentTarget.getAttribute('data-mv-range');
        window.__mvRangeKey = key;
        for (var j = 0; j < tabs.length; j++) tabs[j].classList.toggle('on', tabs[j] === e.currentTarget);
        window.__drawMvChart();
      });
    }
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindTabs);
  else bindTabs();

  K.painters.push(paint);
})();
