// The customers screen "顧客の計器": the ten-cell status table, the customer X-ray with its
// selector, detail pane and edit form, the monthly customer series and the bubble chart.
// Each card shows its sample picture until its command answers with data; the backend does
// the counting, this file lays the answers out (the bubble chart's scaling and the series
// total are worked out here). Every outside text goes in as text, never as markup.
// Loads by timers and presses of its own, not by a show function: 300 ms after the page is
// ready and 1.2 s after this script ran, each while the screen is shown, and 200 ms after a
// press on its side item, its card rows or a link to it (see "when the cards load"); a save
// of the lines or of a customer loads what it changed. No page event reloads it.
(function () {
  'use strict';

  var DASH = '─';
  var GAP = '　';
  var CLASS_COLOURS = { 1: '#4cc38a', 2: '#9fb2c4', 3: '#a371f7', 4: '#e8b33e', 5: '#58a6ff' };
  var OTHER_COLOUR = '#8fa1b3';
  var CLASS_NAMES = { 1: '1 優良', 2: '2 コツコツ', 3: '3 流行', 4: '4 ヨチヨチ', 5: '5 初回' };
  var NO_BUBBLE = 'お客さまの取引がまだ入っていません。自社データにする › UTAGE との連携 か、サンプルデータを入れると描かれます';

  // Clicks that bring the screen's cards up to date: its side item and sub-rows, and links to it.
  var RELOAD_ON = '[data-go="bubble"], [data-go="status10"], [data-go="xray"], [data-go="trend"], [data-goto="kokyaku"]';

  // ---- small helpers ----

  function byId(id) { return document.getElementById(id); }
  var has = window.__has, num = window.__num, el = window.__el, errText = window.__errText, call = window.__call;
  function jp(v) { return window.__jaNum(num(v)); }
  function str(v) { return v === null || v === undefined ? '' : String(v); }
  function classColour(c) { return has(CLASS_COLOURS, c) ? CLASS_COLOURS[c] : OTHER_COLOUR; }
  function className(c) { return has(CLASS_NAMES, c) ? CLASS_NAMES[c] : ''; }
  var svg = window.__svg;
  function markLive(id) { if (typeof window.markLive === 'function') window.markLive(byId(id)); }

  // Outside the window nothing is asked: the cards keep their samples.
  function inApp() { return !!window.__ipc(); }
  function warn(name) {
    return function (e) { if (window.console) console.warn(name + ' failed:', e); };
  }

  // A card whose answer failed says so in place of what it showed, "読み込みに失敗：" and the
  // text (the console keeps its warning); the card's next answer takes the line away again.
  function failedIn(cardId, name) {
    return function (e) {
      warn(name)(e);
      var card = byId(cardId);
      var body = card && card.querySelector(':scope > .bb');
      if (!body) return;
      var line = body.querySelector(':scope > .kk-load-fail');
      if (!line) {
        line = el('p', 'kk-load-fail');
        line.setAttribute('role', 'alert');
        body.insertBefore(line, body.firstChild);
      }
      line.textContent = '読み込みに失敗：' + errText(e);
      card.classList.add('kk-failed');
    };
  }
  function loadedIn(cardId, paint) {
    return function (a) {
      var card = byId(cardId);
      if (card) {
        card.classList.remove('kk-failed');
        var line = card.querySelector(':scope > .bb > .kk-load-fail');
        if (line) line.remove();
      }
      return paint(a);
    };
  }

  function screenEl() { return document.querySelector('.screen[data-screen="kokyaku"]'); }
  function shown() {
    var s = screenEl();
    return !!(s && s.offsetParent !== null);
  }

  // ---- status table ----

  // A cell of the table: a count is grouped and reads 0 when there is nobody; the gross per
  // person has no meaning without a person, so it alone reads "─" when it is not above 0.
  function cellText(key, v) {
    if (key === 'active_gross_per_person') return num(v) > 0 ? jp(v) : DASH;
    return jp(Math.max(0, num(v)));
  }

  function paintStatus(a) {
    if (!a || a.has_data !== true) return;
    var rows = Array.isArray(a.rows) ? a.rows : [];
    var body = byId('kk-status-body');
    var trs = [];
    var firstLapsed = 0;
    rows.forEach(function (r) {
      r = r && typeof r === 'object' ? r : {};
      var tr = el('tr');
      tr.appendChild(el('td', '', str(r.class_label)));
      ['active', 'lapsed', 'total', 'active_gross_per_person'].forEach(function (key) {
        var td = el('td', '', cellText(key, r[key]));
        if (key === 'lapsed' && num(r.class) === 5 && num(r.lapsed) > 0) td.className = 'kk-warn';
        tr.appendChild(td);
      });
      if (num(r.class) === 5) firstLapsed = num(r.lapsed);
      trs.push(tr);
    });
    var t = a.totals && typeof a.totals === 'object' ? a.totals : {};
    var sum = el('tr', 'kk-sum');
    sum.appendChild(el('td', '', '合計'));
    sum.appendChild(el('td', '', jp(t.active)));
    sum.appendChild(el('td', '', jp(t.lapsed)));
    var total = el('td');
    total.appendChild(el('b', '', jp(t.total)));
    sum.appendChild(total);
    sum.appendChild(el('td'));
    trs.push(sum);
    body.replaceChildren.apply(body, trs);

    byId('kk-status-sub').textContent = '5つの区分 × 現役／離脱 ＝ 10 とおり（人数 ' + jp(t.total) + '・' + str(a.as_of) + ' 時点）';
    markLive('kk-status-badge');

    var parts = [];
    if (firstLapsed > 0) {
      parts.push('「1 回買って離脱の線を越えた方」が ' + jp(firstLapsed) + ' 人（5 初回・離脱）。AI-Orin＆経営アプリが最初に名指しする塊はここ。');
    }
    if (num(a.unfilled) > 0) parts.push('未取込 ' + jp(a.unfilled) + ' 人は含みません（初回日や購入額が入っていない方）。');
    byId('kk-status-note').textContent = parts.join(GAP);
  }

  function loadStatus() {
    return call('kokyaku_status10').then(loadedIn('kokyaku-status10', paintStatus), failedIn('kokyaku-status10', 'kokyaku_status10'));
  }

  // ---- X-ray: the selector, the detail pane and the edit form ----

  var current = null; // id of the customer whose detail is shown
  var painted = null; // the record painted last: what the edit form opens with
  var msgTimer = null;

  function say(text, clearAfterMs) {
    var line = byId('kk-xray-msg');
    if (msgTimer !== null) { clearTimeout(msgTimer); msgTimer = null; }
    line.textContent = text;
    if (clearAfterMs) {
      msgTimer = setTimeout(function () { msgTimer = null; line.textContent = ''; }, clearAfterMs);
    }
  }

  function option(c) {
    c = c && typeof c === 'object' ? c : {};
    var o = el('option', '', str(c.name) + GAP + className(c.class) + (c.active === false ? '（離脱）' : ''));
    o.value = str(c.id);
    return o;
  }

  // A list of many thousands is put in a slice at a time, each of a few milliseconds and one
  // a frame, so that the window keeps painting and taking clicks meanwhile; a short list in
  // one go.
  var SLICE_MS = 8;
  var listRun = 0; // the list being put in; a newer answer stops an older one's slices

  // Runs fn after the page's next frame (timers alone would run ahead of the frames), or in
  // a while when none comes: a hidden window paints none.
  function afterFrame(fn) {
    var done = false;
    var go = function () {
      if (done) return;
      done = true;
      setTimeout(fn, 0);
    };
    requestAnimationFrame(go);
    setTimeout(go, 100);
  }

  // The list's customers as the backend answers them, one array per field (active, class,
  // email, id, name, purchases, total_paid: a list of hundreds of thousands without its keys
  // over and over), or one object per customer: how many, and the fields of the nth.
  function listed(customers) {
    if (Array.isArray(customers)) {
      return { length: customers.length, at: function (i) { return customers[i]; } };
    }
    var fields = customers && typeof customers === 'object' ? customers : {};
    var field = function (k) { return Array.isArray(fields[k]) ? fields[k] : []; };
    var ids = field('id'), names = field('name'), classes = field('class'), actives = field('active');
    return {
      length: ids.length,
      at: function (i) { return { id: ids[i], name: names[i], class: classes[i], active: actives[i] }; },
    };
  }

  function paintList(a) {
    var customers = listed(a && a.customers);
    if (!a || a.has_data !== true || customers.length === 0) return;
    byId('kk-xray-sample').hidden = true;
    byId('kk-xray-live').hidden = false;
    markLive('kk-xray-badge');
    var select = byId('kk-xray-select');
    var run = ++listRun;
    var at = 0;
    var slice = function () {
      if (run !== listRun) return;
      var from = Date.now();
      var part = document.createDocumentFragment();
      do {
        for (var end = Math.min(customers.length, at + 200); at < end; at++) part.appendChild(option(customers.at(at)));
      } while (at < customers.length && Date.now() - from < SLICE_MS);
      select.appendChild(part);
      if (at < customers.length) afterFrame(slice);
    };
    select.replaceChildren();
    slice();
    select.selectedIndex = 0;
    var first = customers.at(0);
    loadDetail(num(first && first.id));
  }

  function loadList() {
    return call('kokyaku_xray_list').then(loadedIn('kokyaku-xray', paintList), failedIn('kokyaku-xray', 'kokyaku_xray_list'));
  }

  function loadDetail(id) {
    if (!inApp()) return;
    current = id;
    call('kokyaku_xray_get', { customerId: id }).then(paintRecord, function (e) {
      byId('kk-xray-pane').replaceChildren(el('p', 'kk-xr-fail', '読み込みに失敗：' + errText(e)));
    });
  }

  function row(label, value) {
    var r = el('div', 'mrow');
    r.appendChild(el('span', 'blab', label));
    var v = el('span', 'bv');
    if (value instanceof Node) v.appendChild(value);
    else v.textContent = value;
    r.appendChild(v);
    return r;
  }
  function none() { return el('span', 'kk-none', '未取込'); }
  function dateOrNone(v) { return str(v) !== '' ? str(v) : none(); }

  // The tag after the name: green for an active class 1, red for a lapsed class 5, amber for other lapsed.
  function tagFor(r) {
    var c = num(r.class);
    var kind = 'kk-tag-plain';
    if (r.active === true) { if (c === 1) kind = 'kk-tag-good'; } else kind = c === 5 ? 'kk-tag-bad' : 'kk-tag-amber';
    return el('span', 'kk-tag ' + kind, className(r.class) + '・' + (r.active === true ? '現役' : '離脱'));
  }

  var PROFILE = [
    ['層', 'layer', '手入力／対応表'],
    ['タイプ', 'type', '手入力／対応表'],
    ['強み枠', 'strength_slot', '手入力／対応表'],
    ['口ぐせ', 'kuchiguse', '対話'],
    ['担当', 'assignee', '手入力'],
    ['Rhombix位置', 'rhombix_position', '手入力'],
    ['流入源泉', 'inflow_source', '取込']
  ];
  var FORM = [['kk-xr-layer', 'layer'], ['kk-xr-type', 'type'], ['kk-xr-strength', 'strength_slot'],
    ['kk-xr-kuchiguse', 'kuchiguse'], ['kk-xr-assignee', 'assignee']];

  function paintRecord(r) {
    if (!r || typeof r !== 'object') return;
    var rows = [];

    var who = document.createDocumentFragment();
    who.appendChild(el('span', 'kk-xr-name', str(r.name) !== '' ? str(r.name) : DASH));
    if (r.class !== null && r.class !== undefined) who.appendChild(tagFor(r));
    rows.push(row('お客さま', who));
    if (str(r.email) !== '') rows.push(row('メール', str(r.email)));
    rows.push(row('累計粗利', jp(r.total_paid) + ' 円'));
    rows.push(row('初回購入日', dateOrNone(r.first_paid_at)));
    rows.push(row('最終購入日', dateOrNone(r.last_paid_at)));
    rows.push(row('購入回数', jp(r.purchases) + ' 回'));
    if (r.stay_days !== null && r.stay_days !== undefined) rows.push(row('お付き合いの長さ（初回〜最終）', jp(r.stay_days) + ' 日'));
    if (r.days_since_last !== null && r.days_since_last !== undefined) {
      var since = el('span', r.active === true ? '' : 'kk-warn', jp(r.days_since_last) + ' 日');
      rows.push(row('最終購入からの経過（離脱の物差し）', since));
    }
    rows.push(el('hr', 'kk-dash'));
    PROFILE.forEach(function (p) {
      var v = str(r[p[1]]);
      if (v === '') { rows.push(row(p[0], none())); return; }
      var f = document.createDocumentFragment();
      f.appendChild(document.createTextNode(v));
      f.appendChild(el('span', 'kk-origin', '（' + p[2] + '）'));
      rows.push(row(p[0], f));
    });
    var pane = byId('kk-xray-pane');
    pane.replaceChildren.apply(pane, rows);

    painted = r;
    fillForm();
  }

  // The form holds what is stored: it is filled from the record shown each time it opens or is
  // left, so that words typed and abandoned are never saved with a later save.
  function fillForm() {
    FORM.forEach(function (f) { byId(f[0]).value = painted ? str(painted[f[1]]) : ''; });
  }

  function closeForm() {
    byId('kk-xray-form').hidden = true;
    fillForm();
    say('');
  }

  function save() {
    if (current === null || !inApp()) return;
    say('保存中…');
    var value = function (id) { return byId(id).value; };
    call('kokyaku_xray_update', {
      customerId: current,
      layer: value('kk-xr-layer'),
      type: value('kk-xr-type'),
      strengthSlot: value('kk-xr-strength'),
      kuchiguse: value('kk-xr-kuchiguse'),
      assignee: value('kk-xr-assignee')
    }).then(function (rec) {
      paintRecord(rec);
      say('保存しました', 3500);
      byId('kk-xray-form').hidden = true;
      load(['list'], true);
    }, function (e) {
      say('保存に失敗：' + errText(e));
    });
  }

  function wireXray() {
    byId('kk-xray-select').addEventListener('change', function (e) { loadDetail(num(e.target.value)); });
    byId('kk-xray-edit').addEventListener('click', function () {
      var form = byId('kk-xray-form');
      if (!form.hidden) { closeForm(); return; }
      fillForm();
      form.hidden = false;
      // the form opens under the pane, often below the window's edge: it is brought into sight
      form.scrollIntoView({ block: 'nearest' });
      byId(FORM[0][0]).focus({ preventScroll: true });
      // Escape is "やめる" while the panel is open; a focus inside it goes back to the edit button
      window.__layerOpen(function () { byId('kk-xray-cancel').click(); }, { el: form, back: byId('kk-xray-edit') });
    });
    byId('kk-xray-cancel').addEventListener('click', closeForm);
    byId('kk-xray-save').addEventListener('click', save);
    byId('kk-xray-taiwa').addEventListener('click', function () {
      say('対話は左メニュー「AI-Orin に相談」から開いてください（対話後、その方の口ぐせが自動で反映されます）', 8000);
    });
  }

  // ---- monthly series ----

  function paintSeries(a) {
    if (!a || a.has_data !== true || !Array.isArray(a.months) || a.months.length === 0) return;
    var body = byId('kk-trend-body');
    var total = 0;
    var trs = a.months.map(function (m) {
      m = m && typeof m === 'object' ? m : {};
      total += num(m.amount);
      var tr = el('tr');
      tr.appendChild(el('td', '', str(m.month)));
      tr.appendChild(el('td', '', jp(m.amount)));
      tr.appendChild(el('td', '', jp(m.purchases)));
      tr.appendChild(el('td', '', jp(m.customers)));
      return tr;
    });
    body.replaceChildren.apply(body, trs);
    byId('kk-trend-sample').hidden = true;
    byId('kk-trend-live').hidden = false;
    markLive('kk-trend-badge');
    byId('kk-trend-sub').textContent = '月ごとの合計（' + a.months.length + ' か月分）';
    byId('kk-trend-note').textContent = '合計 ' + jp(total) + ' 円（表示中の月）';
  }

  function loadSeries() {
    return call('kokyaku_monthly_series', {}).then(loadedIn('kokyaku-trend', paintSeries),
      failedIn('kokyaku-trend', 'kokyaku_monthly_series'));
  }

  // ---- bubble chart ----

  var W = 800, H = 380, LEFT = 50, RIGHT = 20, TOP = 20, BOTTOM = 50;
  var PW = W - LEFT - RIGHT, PH = H - TOP - BOTTOM; // 730 × 310

  function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }

  // The value at the 95 % place of the sorted values (0 without values).
  function p95(values) {
    if (!values.length) return 0;
    var s = values.slice().sort(function (a, b) { return a - b; });
    return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))];
  }

  function stayOf(g) {
    return g.avg_stay_days !== undefined && g.avg_stay_days !== null ? num(g.avg_stay_days) : num(g.avg_days_since_first);
  }

  function tickYen(v) { return v >= 10000 ? Math.round(v / 10000) + '万' : String(Math.round(v)); }

  // The judgement lines: the stored thresholds as settings_get_thresholds answers them, else
  // the ones the bubble answer was classified with.
  function linesOf(a, settings) {
    if (settings && typeof settings === 'object' && typeof settings.threshold_amount === 'number') {
      return { amount: settings.threshold_amount, lapse: settings.threshold_lapse,
        stay_low: settings.threshold_stay_low, stay_hi: settings.threshold_stay_hi };
    }
    return a.thresholds && typeof a.thresholds === 'object' ? a.thresholds : {};
  }

  // ---- where the counts and class names of the bubbles go ----
  // Each bubble's count sits in its centre and its class name below it, unless that would
  // print over another bubble's words or the chart's own texts: bubbles of one class often
  // meet (the first-timers, current and lapsed, both at stay 0). Then the two go together
  // beside, above or below the bubble, wherever they print over the least, with a short line
  // to their bubble. The texts' widths are estimated from their characters, since a card not
  // on view has no layout to measure.

  function textWidth(text, size, bold) {
    var w = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      w += c >= 0x2e80 ? 1 : (c === 32 ? 0.32 : (bold ? 0.64 : 0.6));
    }
    return w * size;
  }

  // The box a text takes: x and y as given to the text element, its anchor, its size. Its
  // height is the face's whole line (the Japanese faces reach about 1.2 em above the baseline
  // and 0.3 em below), so that no two boxes that stay apart can touch.
  function textBox(x, y, anchor, text, size, bold) {
    var w = textWidth(text, size, bold);
    var left = anchor === 'end' ? x - w : (anchor === 'middle' ? x - w / 2 : x);
    return { x: left, y: y - size * 1.2, w: w, h: size * 1.5 };
  }

  // The boxes of the texts already drawn (ticks, axis titles, the judgement lines' words).
  function fixedTexts(parts) {
    var boxes = [];
    parts.forEach(function (p) {
      if (p.tagName !== 'text') return;
      var size = num(p.getAttribute('font-size')) || 10;
      var x = num(p.getAttribute('x')), y = num(p.getAttribute('y'));
      var t = p.textContent;
      if (p.getAttribute('transform')) {
        // the vertical axis title, turned a quarter about its end point: it runs down from there
        var w = textWidth(t, size, false);
        boxes.push({ x: x - size, y: y, w: size * 1.05, h: w });
        return;
      }
      boxes.push(textBox(x, y, p.getAttribute('text-anchor') || 'start', t, size, false));
    });
    return boxes;
  }

  function overlap(a, b) {
    var w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
    var h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
  }
  function outside(a) {
    var inside = overlap(a, { x: 0, y: 0, w: W, h: H });
    return a.w * a.h - inside;
  }

  // The places tried for one bubble's two texts, the chart's own first; then the two
  // together (the count, and the name a line below it) on rings round the bubble, nearer
  // rings first, so that crowded bubbles find room a little further out.
  var LINE = 15;
  var NEAR = 4; // the places before this one keep the count in its bubble and need no line
  var RINGS = [5, 20, 40, 70, 110];
  var ANGLES = [0, -30, 30, -60, 60, -90, 90, -120, 120, -150, 150, 180];

  function candidates(b) {
    var count = String(b.count);
    var out = [];
    var two = function (cx, cy, canchor, nx, ny, nanchor) {
      out.push({
        count: { x: cx, y: cy, anchor: canchor, box: textBox(cx, cy, canchor, count, 12, true) },
        name: { x: nx, y: ny, anchor: nanchor, box: textBox(nx, ny, nanchor, b.name, 9, false) }
      });
    };
    two(b.cx, b.cy + 3, 'middle', b.cx, b.cy + b.r + 12, 'middle');
    two(b.cx, b.cy + 3, 'middle', b.cx, b.cy - b.r - 5, 'middle');
    two(b.cx, b.cy + 3, 'middle', b.cx - b.r - 4, b.cy + 3, 'end');
    two(b.cx, b.cy + 3, 'middle', b.cx + b.r + 4, b.cy + 3, 'start');
    RINGS.forEach(function (gap) {
      ANGLES.forEach(function (deg) {
        var a = deg * Math.PI / 180, d = b.r + gap;
        var px = b.cx + d * Math.cos(a), py = b.cy + d * Math.sin(a);
        var anchor = Math.cos(a) > 0.35 ? 'start' : (Math.cos(a) < -0.35 ? 'end' : 'middle');
        var top = py - 2;                                  // beside: the pair's middle at the point
        if (Math.sin(a) < -0.35) top = py - 3 - LINE;      // above: the pair ends at the point
        else if (Math.sin(a) > 0.35) top = py + 14;        // below: the pair starts at the point
        two(px, top, anchor, px, top + LINE, anchor);
      });
    });
    return out;
  }

  // How much a place prints over: other words and the chart's edge weigh most, other
  // bubbles little (their fill is faint), and a later place a little more than an earlier one.
  function cost(c, index, b, placed, fixed, bubbles) {
    var boxes = [c.count.box, c.name.box];
    var score = index * 0.5;
    boxes.forEach(function (box) {
      placed.concat(fixed).forEach(function (o) { score += 100 * overlap(box, o); });
      score += 100 * outside(box);
      bubbles.forEach(function (o) {
        if (o === b) return;
        score += overlap(box, { x: o.cx - o.r, y: o.cy - o.r, w: 2 * o.r, h: 2 * o.r });
      });
    });
    return score;
  }

  // From the bubble's edge to the nearer side of its moved words.
  function leader(b, c) {
    var box = {
      x: Math.min(c.count.box.x, c.name.box.x), y: c.count.box.y,
      w: Math.max(c.count.box.x + c.count.box.w, c.name.box.x + c.name.box.w) - Math.min(c.count.box.x, c.name.box.x),
      h: c.name.box.y + c.name.box.h - c.count.box.y
    };
    var px = clamp(b.cx, box.x, box.x + box.w), py = clamp(b.cy, box.y, box.y + box.h);
    var dx = px - b.cx, dy = py - b.cy, d = Math.sqrt(dx * dx + dy * dy);
    if (!(d > b.r + 3)) return null;
    return [b.cx + dx * b.r / d, b.cy + dy * b.r / d, b.cx + dx * (d - 2) / d, b.cy + dy * (d - 2) / d];
  }

  // The larger bubbles choose first, so that they keep the chart's own places.
  function placeLabels(bubbles, fixed) {
    var order = bubbles.slice().sort(function (p, q) { return q.count - p.count || bubbles.indexOf(p) - bubbles.indexOf(q); });
    var placed = [];
    var chosen = [];
    order.forEach(function (b) {
      var best = null, bestCost = Infinity, bestIndex = 0;
      candidates(b).forEach(function (c, i) {
        var v = cost(c, i, b, placed, fixed, bubbles);
        if (v < bestCost) { best = c; bestCost = v; bestIndex = i; }
      });
      placed.push(best.count.box, best.name.box);
      chosen.push({ bubble: b, count: best.count, name: best.name, leader: bestIndex >= NEAR ? leader(b, best) : null });
    });
    // drawn in the groups' order, like the bubbles
    return chosen.sort(function (p, q) { return bubbles.indexOf(p.bubble) - bubbles.indexOf(q.bubble); });
  }

  function drawBubble(chart, a, settings) {
    var th = linesOf(a, settings);
    var amount = num(th.amount), stayLow = num(th.stay_low), stayHi = num(th.stay_hi);
    var groups = (Array.isArray(a.groups) ? a.groups : []).filter(function (g) { return g && typeof g === 'object'; });

    var xMax = Math.max(p95(groups.map(stayOf)), stayHi + 60, 300);
    var yMax = Math.max(p95(groups.map(function (g) { return num(g.avg_total); })), amount * 3, 100000);
    var x = function (v) { return LEFT + clamp(PW * v / xMax, 0, PW); };
    var y = function (v) { return TOP + PH - clamp(PH * v / yMax, 0, PH); };

    var parts = [];
    parts.push(svg('line', { x1: LEFT, y1: TOP, x2: LEFT, y2: TOP + PH, stroke: '#223041' }));
    parts.push(svg('line', { x1: LEFT, y1: TOP + PH, x2: LEFT + PW, y2: TOP + PH, stroke: '#223041' }));

    var judge = { stroke: '#e8b33e', 'stroke-dasharray': '4 4' };
    var line = function (attrs, opacity) {
      var all = { 'stroke-opacity': opacity, 'class': 'kk-judge' };
      for (var k in judge) all[k] = judge[k];
      for (var j in attrs) all[j] = attrs[j];
      return svg('line', all);
    };
    parts.push(line({ x1: x(stayLow), y1: TOP, x2: x(stayLow), y2: TOP + PH }, 0.5));
    parts.push(line({ x1: x(stayHi), y1: TOP, x2: x(stayHi), y2: TOP + PH }, 0.7));
    parts.push(line({ x1: LEFT, y1: y(amount), x2: LEFT + PW, y2: y(amount) }, 0.5));
    var judgeText = { fill: '#e8b33e', 'font-size': 9.5, opacity: 0.85, 'class': 'kk-judge-t' };
    parts.push(svg('text', Object.assign({ x: x(stayHi) + 4, y: 34 }, judgeText), '優良の日数 ' + str(th.stay_hi) + '日'));
    parts.push(svg('text', Object.assign({ x: 776, y: y(amount) - 4, 'text-anchor': 'end' }, judgeText), '累計 ' + jp(amount) + '円'));

    parts.push(svg('text', { x: 780, y: 374, 'text-anchor': 'end', fill: '#8fa1b3', 'font-size': 11, 'class': 'kk-axis-t' }, 'お付き合いの長さ（日）→'));
    parts.push(svg('text', { x: 14, y: 30, transform: 'rotate(-90 14 30)', 'text-anchor': 'end', fill: '#8fa1b3', 'font-size': 11, 'class': 'kk-axis-t' }, '1人あたり累計粗利（円）→'));

    var largest = 1;
    groups.forEach(function (g) { largest = Math.max(largest, num(g.count)); });
    var bubbles = [];
    groups.forEach(function (g) {
      var count = num(g.count);
      if (!(count > 0)) return;
      var active = g.active === true;
      var r = 6 + 30 * Math.sqrt(count / largest);
      // a value at a maximum sits on the plot's edge, and its circle stays whole inside the
      // drawing: the top and right edges hold it in by its radius
      bubbles.push({
        g: g, count: count, active: active, colour: classColour(g.class),
        cx: Math.min(x(stayOf(g)), W - r - 1), cy: Math.max(y(num(g.avg_total)), r + 1), r: r,
        name: className(g.class) + '・' + (active ? '現役' : '離脱')
      });
    });

    // The ticks keep clear of the bubbles: a tick the bubbles cover moves out along its axis
    // (a value tick to the left, a day tick downward). The origin is named once, by the day
    // axis's "0": the value axis's "0" gives way to it when a bubble sits there.
    var covered = function (box) {
      return bubbles.some(function (b) {
        var nx = clamp(b.cx, box.x, box.x + box.w), ny = clamp(b.cy, box.y, box.y + box.h);
        return (nx - b.cx) * (nx - b.cx) + (ny - b.cy) * (ny - b.cy) < b.r * b.r;
      });
    };
    var tick = { fill: '#5c6b7a', 'font-size': 10, 'class': 'kk-tick-t' };
    [0, yMax / 2, yMax].forEach(function (v) {
      var t = tickYen(v), ty = y(v) + 3, tx = 46;
      while (tx > 4 + textWidth(t, 10, false) && covered(textBox(tx, ty, 'end', t, 10, false))) tx -= 2;
      if (tx < 46 && v === 0) return;
      if (covered(textBox(tx, ty, 'end', t, 10, false))) tx = 46;
      parts.push(svg('text', Object.assign({ x: tx, y: ty, 'text-anchor': 'end' }, tick), t));
    });
    [0, xMax / 2, xMax].forEach(function (v) {
      var t = Math.round(v), ty = 350;
      while (ty < 377 && covered(textBox(x(t), ty, 'middle', String(t), 10, false))) ty += 2;
      parts.push(svg('text', Object.assign({ x: x(t), y: ty, 'text-anchor': 'middle' }, tick), String(t)));
    });

    // the larger circles are painted first, so that a smaller one where two meet lies on top,
    // its outline and fill never under the other's
    bubbles.slice().sort(function (p, q) { return q.r - p.r || bubbles.indexOf(p) - bubbles.indexOf(q); }).forEach(function (b) {
      var circle = {
        cx: b.cx, cy: b.cy, r: b.r, fill: b.colour, 'fill-opacity': b.active ? 0.28 : 0.14,
        stroke: b.colour, 'stroke-width': 1.2, 'stroke-opacity': b.active ? 0.9 : 0.7,
        'class': 'kk-dot ' + (b.active ? 'kk-dot-active' : 'kk-dot-lapsed')
      };
      if (!b.active) circle['stroke-dasharray'] = '4 3';
      parts.push(svg('circle', circle));
    });
    placeLabels(bubbles, fixedTexts(parts)).forEach(function (l) {
      var b = l.bubble;
      if (l.leader) {
        parts.push(svg('line', { x1: l.leader[0], y1: l.leader[1], x2: l.leader[2], y2: l.leader[3], stroke: b.colour,
          'stroke-width': 1, 'stroke-opacity': 0.8, 'class': 'kk-leader' }));
      }
      parts.push(svg('text', { x: l.count.x, y: l.count.y, 'text-anchor': l.count.anchor, fill: '#fff', 'font-size': 12, 'font-weight': 'bold', 'class': 'kk-count' }, String(b.count)));
      parts.push(svg('text', { x: l.name.x, y: l.name.y, 'text-anchor': l.name.anchor, fill: b.colour, 'font-size': 9, 'class': 'kk-dot-t' }, b.name));
    });
    chart.replaceChildren.apply(chart, parts);
  }

  // The legend's lapse: the line the chart was drawn with.
  function paintLegend(a, settings) {
    var lapse = linesOf(a, settings).lapse;
    if (typeof lapse !== 'number' || !isFinite(lapse)) return;
    byId('kk-bubble-legend-lapse').textContent = '実線＝現役／破線＝離脱（最終購入から ' + jp(lapse) + ' 日以上）';
  }

  function paintBubble(a, settings) {
    var chart = byId('kk-bubble-chart');
    var note = byId('kk-bubble-note');
    if (!a || typeof a !== 'object' || a.has_data !== true) {
      chart.replaceChildren();
      note.textContent = NO_BUBBLE;
      note.hidden = false;
      return;
    }
    drawBubble(chart, a, settings);
    paintLegend(a, settings);
    markLive('kk-bubble-badge');
    var people = Array.isArray(a.customers) ? a.customers.length
      : (Array.isArray(a.groups) ? a.groups : []).reduce(function (s, g) { return s + num(g && g.count); }, 0);
    var text = str(a.as_of) + ' 時点' + GAP + '顧客 ' + jp(people) + ' 人を円にしています';
    if (num(a.unfilled) > 0) text += ' ／ 未取込 ' + jp(a.unfilled) + ' 人（購入額または初回日が入っていない方）は含みません';
    note.textContent = text;
    note.hidden = false;
  }

  // The bubble, drawn with the stored lines once they have answered (`lines`: their promise,
  // null on failure). A failing threshold read leaves the bubble's own lines.
  function loadBubble(lines) {
    return call('kokyaku_bubble').then(loadedIn('kokyaku-bubble', function (a) {
      return lines.then(function (settings) { paintBubble(a, settings); });
    }), failedIn('kokyaku-bubble', 'kokyaku_bubble'));
  }

  // ---- the classification lines form ----

  var thMsgTimer = null;
  var thEdited = false; // the owner has typed since the fields were last filled

  function thSay(text, clearAfterMs) {
    var line = byId('thSaveMsg');
    if (thMsgTimer !== null) { clearTimeout(thMsgTimer); thMsgTimer = null; }
    line.textContent = text;
    if (clearAfterMs) thMsgTimer = setTimeout(function () { thMsgTimer = null; line.textContent = ''; }, clearAfterMs);
  }

  var TH_FIELDS = [['thAmount', 'threshold_amount', 'thresholdAmount'], ['thLapse', 'threshold_lapse', 'thresholdLapse'],
    ['thStayLow', 'threshold_stay_low', 'thresholdStayLow'], ['thStayHi', 'threshold_stay_hi', 'thresholdStayHi']];

  // Fills the form from a settings answer. A load's refill leaves fields the owner is typing in
  // alone; after a change of the owner's own (`written`) every field shows what was stored.
  function paintLines(s, written) {
    if (!s || typeof s !== 'object' || typeof s.threshold_amount !== 'number') return;
    var select = byId('thTemplate');
    var lineText = function (amount, lapse, low, hi) {
      return '（' + jp(amount) + '円 / 離脱' + str(lapse) + '日 / 滞在' + str(low) + '〜' + str(hi) + '日）';
    };
    var stored = null;
    var options = (Array.isArray(s.templates) ? s.templates : []).map(function (t) {
      t = t && typeof t === 'object' ? t : {};
      var o = el('option', '', str(t.label) + lineText(t.amount, t.lapse, t.stay_low, t.stay_hi));
      o.value = str(t.key);
      o.selected = str(t.key) === str(s.industry_template);
      if (o.selected) stored = t;
      return o;
    });
    // Lines saved by hand differ from the template they started from: the menu shows the lines
    // that stand, not the template's, until another template is chosen.
    var byHand = stored && [['amount', 'threshold_amount'], ['lapse', 'threshold_lapse'], ['stay_low', 'threshold_stay_low'],
      ['stay_hi', 'threshold_stay_hi']].some(function (k) { return num(stored[k[0]]) !== num(s[k[1]]); });
    if (byHand) {
      var own = el('option', '', '手で決めた線' + lineText(s.threshold_amount, s.threshold_lapse, s.threshold_stay_low, s.threshold_stay_hi));
      own.value = '';
      own.selected = true;
      options.forEach(function (o) { o.selected = false; });
      options.unshift(own);
    }
    select.replaceChildren.apply(select, options);
    if (written || !thEdited) {
      TH_FIELDS.forEach(function (f) { byId(f[0]).value = str(s[f[1]]); });
      thEdited = false;
    }
    byId('thresholdSampleBlock').hidden = true;
    byId('thresholdForm').hidden = false;
  }

  function loadLines() {
    return call('settings_get_thresholds').then(loadedIn('kokyaku-hantei', function (s) { paintLines(s, false); return s; }),
      function (e) { failedIn('kokyaku-hantei', 'settings_get_thresholds')(e); return null; });
  }

  // A field as the whole number it holds, read as every figure field is (full-width forms and
  // grouping commas as typed), a fraction cut to its whole part, anything else 0.
  function lineValue(id) { return Math.trunc(num(byId(id).value, 0)); }

  // A change of the lines re-sorts every customer: the chart and the cards that show the classes.
  function afterLinesChanged() { load(['lines', 'status', 'list', 'bubble'], true); }

  function chooseTemplate() {
    if (!inApp()) return;
    var key = byId('thTemplate').value;
    if (key === '') return; // the lines that stand: nothing to choose
    call('settings_set_thresholds', { industryTemplate: key }).then(function (s) {
      paintLines(s, true);
      thSay('業種テンプレを反映しました：' + key, 4000);
      afterLinesChanged();
    }, function (e) { thSay('テンプレ切替に失敗：' + errText(e)); });
  }

  function saveLines() {
    if (!inApp()) return;
    var args = {};
    TH_FIELDS.forEach(function (f) { args[f[2]] = lineValue(f[0]); });
    call('settings_set_thresholds', args).then(function (s) {
      paintLines(s, true);
      thSay('保存しました。判定の線を新しくします', 4000);
      afterLinesChanged();
    }, function (e) { thSay('保存に失敗：' + errText(e)); });
  }

  function wireLines() {
    byId('thTemplate').addEventListener('change', chooseTemplate);
    byId('thSaveBtn').addEventListener('click', saveLines);
    TH_FIELDS.forEach(function (f) { byId(f[0]).addEventListener('input', function () { thEdited = true; }); });
  }

  // ---- when the cards load ----
  // One load per visit: the side item and then a sub-row, or the start's two passes, find a
  // load already under way and start none. The small answers are asked first; the bubble,
  // the largest by far, once they are in, so that the cards fill while it is worked out.
  // A change the owner made (a save) asks again after the load under way.

  var VISIT = ['lines', 'status', 'list', 'series', 'bubble'];
  var loading = false;
  var again = null; // parts asked for while a load was under way

  function settled(p) {
    return Promise.resolve(p).then(null, function (e) { if (window.console) console.error(e); });
  }

  function run(parts) {
    if (!inApp()) return Promise.resolve();
    var want = function (k) { return parts.indexOf(k) >= 0; };
    var lines = want('lines') ? loadLines() : null;
    var small = [lines];
    if (want('status')) small.push(loadStatus());
    if (want('list')) small.push(loadList());
    if (want('series')) small.push(loadSeries());
    return Promise.all(small.map(settled)).then(function () {
      if (want('bubble')) return settled(loadBubble(lines ? settled(lines) : Promise.resolve(null)));
    });
  }

  // The screen carries data-kk-loading while a load is under way, and data-kk-start="done"
  // once the start's passes have run (states a test of the page can wait for).
  function mark(name, on) {
    var screen = screenEl();
    if (!screen) return;
    if (on) screen.setAttribute(name, on);
    else screen.removeAttribute(name);
  }

  function load(parts, fresh) {
    if (loading) {
      if (fresh) again = (again || []).concat(parts.filter(function (k) { return !again || again.indexOf(k) < 0; }));
      return;
    }
    loading = true;
    mark('data-kk-loading', '1');
    run(parts).then(function () {
      loading = false;
      mark('data-kk-loading', null);
      var next = again;
      again = null;
      if (next) load(next, true);
    });
  }

  function visit() { load(VISIT, false); }

  function onDocumentLoaded() {
    setTimeout(function () { if (shown()) visit(); }, 300);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onDocumentLoaded);
  else onDocumentLoaded();
  setTimeout(function () {
    if (shown()) visit();
    mark('data-kk-start', 'done');
  }, 1200);

  // Clicks close together (the side item, then a sub-row) make one visit: the timer already
  // set takes them all, even when the page is slow enough for a load to end between two timers.
  var visitTimer = null;
  document.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.closest || !t.closest(RELOAD_ON)) return;
    if (visitTimer !== null) return;
    visitTimer = setTimeout(function () {
      visitTimer = null;
      visit();
    }, 200);
  });

  function wire() {
    wireXray();
    wireLines();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();
