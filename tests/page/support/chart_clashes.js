// A check shared by the page tests and the real window's walk (a plain script, run in the page):
// the labels of the money screen's charts (the RUREZ blocks' words, the moving averages' end
// value, the best months' tags and reference-line labels) clear of boxes' edges, lines and the
// drawing's edge. Each chart's group is opened first, so that its drawing is laid out. Answers
// "chart: label — what it runs into" lines, none when all are clear.
function chartClashes() {
  var meets = function (b, s) { // segment s = [x1, y1, x2, y2] through box b (clipped against it)
    var t0 = 0, t1 = 1, dx = s[2] - s[0], dy = s[3] - s[1];
    var p = [-dx, dx, -dy, dy], q = [s[0] - b.x, b.x + b.width - s[0], s[1] - b.y, b.y + b.height - s[1]];
    for (var i = 0; i < 4; i++) {
      if (p[i] === 0) { if (q[i] < 0) return false; continue; }
      var r = q[i] / p[i];
      if (p[i] < 0) { if (r > t1) return false; t0 = Math.max(t0, r); } else { if (r < t0) return false; t1 = Math.min(t1, r); }
    }
    return true;
  };
  var num = function (el, a) { return Number(el.getAttribute(a)); };
  var segmentsOf = function (el) {
    if (el.tagName === 'line') return [[num(el, 'x1'), num(el, 'y1'), num(el, 'x2'), num(el, 'y2')]];
    if (el.tagName === 'polyline') {
      var pts = el.getAttribute('points').trim().split(/\s+/).map(function (p) { return p.split(',').map(Number); });
      return pts.slice(1).map(function (p, i) { return pts[i].concat(p); });
    }
    if (el.tagName === 'rect') {
      var x = num(el, 'x'), y = num(el, 'y'), w = num(el, 'width'), h = num(el, 'height');
      return [[x, y, x + w, y], [x + w, y, x + w, y + h], [x, y + h, x + w, y + h], [x, y, x, y + h]];
    }
    return [];
  };
  var out = [];
  var check = function (group, svgId, labelSel, obstacleSel) {
    window.__snavShow.bunseki(group);
    var svg = document.getElementById(svgId);
    var vb = svg.viewBox.baseVal;
    var labels = svg.querySelectorAll(labelSel);
    if (!labels.length) out.push(svgId + ': no label');
    labels.forEach(function (t) {
      var bb = t.getBBox();
      var b = { x: bb.x + 0.5, y: bb.y + 0.5, width: bb.width - 1, height: bb.height - 1 };
      if (!(b.width > 0)) out.push(svgId + ': ' + t.textContent + ' — not laid out');
      if (b.x < vb.x - 0.5 || b.y < vb.y - 0.5 || b.x + b.width > vb.x + vb.width + 0.5 || b.y + b.height > vb.y + vb.height + 0.5) {
        out.push(svgId + ': ' + t.textContent + " — the drawing's edge");
      }
      svg.querySelectorAll(obstacleSel).forEach(function (o) {
        if (segmentsOf(o).some(function (s) { return meets(b, s); })) {
          out.push(svgId + ': ' + t.textContent + ' — ' + o.tagName + ' ' + (o.getAttribute('class') || o.getAttribute('data-name') || ''));
        }
      });
    });
  };
  check('strac', 'strac-svg', 'text', 'rect');
  check('idou', 'mv-chart', 'text:last-of-type', 'line, polyline'); // the 12-month line's end value
  check('guinness', 'gn-bars', 'text[font-weight="700"], text[text-anchor="end"]', 'rect, line'); // tags, reference lines' labels
  return out;
}
