// Shared pieces of the money screen's instruments: the built-in sample series, the series
// every drawing uses, month positions, moving averages, number formats and SVG helpers.
// The instruments register their painters here; __renderBunseki runs them in order.
(function () {
  'use strict';

  // A small business over 20 months. 2025-08 lost gross profit to a large refund and
  // 2025-10 carries a reversed accrual, so its expenses are negative.
  var SAMPLE = (function () {
    var months = [];
    for (var i = 0; i < 20; i++) {
      var y = 2025 + Math.floor(i / 12);
      var m = (i % 12) + 1;
      months.push(y + '-' + window.__two(m));
    }
    var sales = [1820000, 1650000, 2100000, 1980000, 2240000, 2050000, 2380000, 1720000, 2460000, 2610000,
      2530000, 3020000, 2150000, 1940000, 2720000, 2580000, 2890000, 2660000, 3050000, 2470000];
    var gross = [1090000, 960000, 1280000, 1190000, 1350000, 1210000, 1440000, -85000, 1500000, 1590000,
      1530000, 1860000, 1300000, 1160000, 1660000, 1570000, 1770000, 1620000, 1880000, 1490000];
    var exp = [1020000, 980000, 1050000, 1010000, 1080000, 1040000, 1100000, 990000, 1120000, -60000,
      1150000, 1260000, 1110000, 1070000, 1160000, 1130000, 1190000, 1150000, 1220000, 1140000];
    var pretax = gross.map(function (g, k) { return g - exp[k]; });
    return { months: months, sales: sales, gross: gross, exp: exp, pretax: pretax };
  })();

  var num = window.__num;

  // The series every drawing uses: the published one when it holds at least 2 months.
  function series() {
    var m = window.__QUORVANE_MONTHLY__;
    if (m && Array.isArray(m.months) && m.months.length >= 2) return m;
    return SAMPLE;
  }

  // The local current month "YYYY-MM".
  function currentMonth() { return window.__ymd(new Date()).slice(0, 7); }

  // The number of months up to the last completed one (months sort before the current month).
  function doneCount(s) {
    var cur = currentMonth();
    var n = 0;
    for (var i = 0; i < s.months.length; i++) if (String(s.months[i]) < cur) n = i + 1;
    return n;
  }

  // The plain mean of the k values ending at index i; null while fewer than k exist.
  function movingAverage(list, k, i) {
    if (!list || i < 0 || i + 1 < k) return null;
    var sum = 0;
    for (var j = i - k + 1; j <= i; j++) sum += num(list[j]);
    return sum / k;
  }

  function daysInMonth(ym) {
    var p = String(ym).split('-');
    return new Date(Number(p[0]), Number(p[1]), 0).getDate();
  }

  // "2026年8月"
  function monthLabel(ym) {
    var p = String(ym).split('-');
    return Number(p[0]) + '年' + Number(p[1]) + '月';
  }
  // "26/08"
  function shortMonth(ym) {
    var p = String(ym).split('-');
    return String(p[0]).slice(2) + '/' + p[1];
  }

  // Negative amounts carry the minus sign (−), as the figures are read.
  function signed(text) { return text.charAt(0) === '-' ? '−' + text.slice(1) : text; }

  var isNum = window.__isNum;

  // Plain yen: a whole number with commas; nothing shows "—".
  function yen(v) { return window.__yen(v); }
  // Sample yen: in the sample state cut to whole thousands first (toward zero, the sign kept).
  function sampleYen(v) { return window.__yen(v, { sample: true }); }
  function oneDecimal(v) {
    if (!isNum(v)) return '—';
    return (Math.round(Number(v) * 10) / 10).toFixed(1);
  }
  // Ten-thousands with the given decimals, followed by 万.
  function man(v, decimals) {
    if (!isNum(v)) return '—';
    return signed(window.__jaNum(Number(v) / 10000, decimals, decimals)) + '万';
  }

  function setText(id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = text;
    return el;
  }

  // ---- SVG ----

  function svgEl(parent, tag, attrs, text) {
    var e = window.__svg(tag, attrs, text);
    if (parent) parent.appendChild(e);
    return e;
  }
  // A rectangle never takes a negative width or height.
  function rect(parent, x, y, w, h, attrs) {
    var a = { x: x, y: y, width: Math.max(0, w), height: Math.max(0, h) };
    for (var k in attrs) if (window.__has(attrs, k)) a[k] = attrs[k];
    return svgEl(parent, 'rect', a);
  }
  function text(parent, x, y, s, attrs) {
    var a = { x: x, y: y };
    for (var k in attrs) if (window.__has(attrs, k)) a[k] = attrs[k];
    return svgEl(parent, 'text', a, s);
  }

  // A colour from the page's style variables, or the fallback when the variable is empty.
  function cssVar(name, fallback) {
    var v = '';
    try { v = getComputedStyle(document.documentElement).getPropertyValue(name).trim(); } catch (e) { v = ''; }
    return v || fallback;
  }

  // ---- where a label goes ----
  // A label's box is the face's whole line (its ascent above the baseline, its descent below, as
  // the drawing lays it out) and its advance, in the page's own typeface, so that a label set
  // clear of a line in one face stays clear in every other. The line's height is taken once per
  // face and weight from a probe drawing, the advance from a canvas; without either, both are estimated.
  var meter = null;
  var lineOf = {};
  function fontFamily() {
    try { return getComputedStyle(document.body || document.documentElement).fontFamily || 'sans-serif'; } catch (e) { return 'sans-serif'; }
  }
  function faceLine(family, weight) {
    var key = weight + ' ' + family;
    if (lineOf[key]) return lineOf[key];
    var probe = null;
    try {
      probe = window.__svg('svg', { width: 10, height: 10, 'aria-hidden': 'true',
        style: 'position:absolute;left:-10000px;top:0;visibility:hidden;pointer-events:none' });
      var t = window.__svg('text', { x: 0, y: 0, 'font-size': 100, 'font-weight': weight }, '国Ag0');
      probe.appendChild(t);
      (document.body || document.documentElement).appendChild(probe);
      var b = t.getBBox();
      if (b.height > 0) lineOf[key] = { ascent: -b.y / 100, descent: (b.y + b.height) / 100 };
    } catch (e) { /* estimated below */ }
    if (probe && probe.parentNode) probe.parentNode.removeChild(probe);
    return lineOf[key] || { ascent: 1.16, descent: 0.29 };
  }
  function textBox(x, y, s, size, weight, anchor) {
    var family = fontFamily();
    var line = faceLine(family, weight || 400);
    var w = String(s).length * size;
    try {
      if (!meter) meter = document.createElement('canvas').getContext('2d');
      meter.font = (weight || 400) + ' ' + size + 'px ' + family;
      w = meter.measureText(String(s)).width;
    } catch (e) { /* estimated */ }
    // the drawing rounds a face's line to whole pixels of the screen: a unit's margin holds it
    var asc = line.ascent * size + 1, desc = line.descent * size + 1;
    var left = anchor === 'end' ? x - w : anchor === 'middle' ? x - w / 2 : x;
    return { x: left, y: y - asc, w: w, h: asc + desc, ascent: asc, descent: desc };
  }

  function boxesMeet(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }
  function inside(a, b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
  }
  // Whether the segment (x1,y1)–(x2,y2) passes through the box (clipped against it).
  function segmentMeets(seg, b) {
    var t0 = 0, t1 = 1, dx = seg[2] - seg[0], dy = seg[3] - seg[1];
    var p = [-dx, dx, -dy, dy], q = [seg[0] - b.x, b.x + b.w - seg[0], seg[1] - b.y, b.y + b.h - seg[1]];
    for (var i = 0; i < 4; i++) {
      if (p[i] === 0) { if (q[i] < 0) return false; continue; }
      var r = q[i] / p[i];
      if (p[i] < 0) { if (r > t1) return false; if (r > t0) t0 = r; } else { if (r < t0) return false; if (r < t1) t1 = r; }
    }
    return true;
  }
  // What a box runs into: `boxes` and `segments` to stay clear of, `within` the room it must keep to.
  function hits(box, o) {
    var n = 0;
    (o.boxes || []).forEach(function (b) { if (boxesMeet(box, b)) n++; });
    (o.segments || []).forEach(function (s) { if (segmentMeets(s, box)) n++; });
    if (o.within && !inside(box, o.within)) n += 10;
    return n;
  }
  // The first place that runs into nothing, else the one that runs into least.
  function place(candidates, o) {
    var best = null, bestHits = Infinity;
    for (var i = 0; i < candidates.length; i++) {
      var h = hits(candidates[i].box, o);
      if (h === 0) return candidates[i];
      if (h < bestHits) { best = candidates[i]; bestHits = h; }
    }
    return best;
  }
  // The four edges of a rectangle, as segments.
  function edges(x, y, w, h) {
    return [[x, y, x + w, y], [x + w, y, x + w, y + h], [x, y + h, x + w, y + h], [x, y, x, y + h]];
  }

  function trend(id, textValue, verdict) {
    if (typeof window.__trend === 'function') window.__trend(id, textValue, verdict);
  }

  window.__bunsekiKit = {
    SAMPLE: SAMPLE,
    painters: [],
    num: num,
    series: series,
    currentMonth: currentMonth,
    doneCount: doneCount,
    movingAverage: movingAverage,
    daysInMonth: daysInMonth,
    monthLabel: monthLabel,
    shortMonth: shortMonth,
    yen: yen,
    sampleYen: sampleYen,
    oneDecimal: oneDecimal,
    man: man,
    setText: setText,
    clear: window.__clear,
    svgEl: svgEl,
    rect: rect,
    text: text,
    cssVar: cssVar,
    textBox: textBox,
    boxesMeet: boxesMeet,
    inside: inside,
    segmentMeets: segmentMeets,
    hits: hits,
    place: place,
    edges: edges,
    trend: trend
  };
})();
