// The customers screen "顧客の計器": the ten-cell status table, the customer X-ray with its
// selector, detail pane and edit form, the monthly customer series and the bubble chart.
// Each card shows its sample picture until its command answers with data; the backend does
// the counting, this file lays the answers out (the bubble chart's scaling and the series
// total are worked out here). Every outside text goes in as text, never as markup.
(function () {
  'use strict';

  var SVG_NS = 'http://www.w3.org/2000/svg';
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
  function has(obj, key) { return Object.prototype.hasOwnProperty.call(obj, key); }
  function num(v) {
    var n = typeof v === 'number' ? v : Number(v);
    return v !== null && v !== '' && isFinite(n) ? n : 0;
  }
  function jp(v) { return num(v).toLocaleString('ja-JP'); }
  function str(v) { return v === null || v === undefined ? '' : String(v); }
  function classColour(c) { return has(CLASS_COLOURS, c) ? CLASS_COLOURS[c] : OTHER_COLOUR; }
  function className(c) { return has(CLASS_NAMES, c) ? CLASS_NAMES[c] : ''; }
  function errText(e) { return window.__dsTools ? window.__dsTools.errorText(e) : str(e); }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function svg(tag, attrs, text) {
    var e = document.createElementNS(SVG_NS, tag);
    for (var k in attrs) if (has(attrs, k)) e.setAttribute(k, String(attrs[k]));
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function markLive(id) { if (typeof window.markLive === 'function') window.markLive(byId(id)); }

  // One backend call, or null outside the window (no bridge: the cards keep their samples).
  function call(name, args) {
    var ipc = window.__ipc ? window.__ipc() : null;
    if (!ipc) return null;
    try { return Promise.resolve(ipc.invoke(name, args || {})); } catch (e) { return Promise.reject(e); }
  }
  function warn(name) {
    return function (e) { if (window.console) console.warn(name + ' failed:', e); };
  }

  function screenEl() { return document.querySelector('.screen[data-screen="kokyaku"]'); }
  function shown() {
    var s = screenEl();
    return !!(s && s.offsetParent !== null);
  }

  // ---- status table ----

  // A count or amount of the table: grouped, or "─" when it is not above 0.
  function cellText(v) { return num(v) > 0 ? jp(v) : DASH; }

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
        var td = el('td', '', cellText(r[key]));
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
    var p = call('kokyaku_status10');
    if (p) p.then(paintStatus, warn('kokyaku_status10'));
  }

  // ---- X-ray: the selector, the detail pane and the edit form ----

  var current = null; // id of the customer whose detail is shown
  var msgTimer = null;

  function say(text, clearAfterMs) {
    var line = byId('kk-xray-msg');
    if (msgTimer !== null) { clearTimeout(msgTimer); msgTimer = null; }
    line.textContent = text;
    if (clearAfterMs) {
      msgTimer = setTimeout(function () { msgTimer = null; line.textContent = ''; }, clearAfterMs);
    }
  }

  function paintList(a) {
    if (!a || a.has_data !== true || !Array.isArray(a.customers) || a.customers.length === 0) return;
    byId('kk-xray-sample').hidden = true;
    byId('kk-xray-live').hidden = false;
    markLive('kk-xray-badge');
    var select = byId('kk-xray-select');
    var options = a.customers.map(function (c) {
      c = c && typeof c === 'object' ? c : {};
      var o = el('option', '', str(c.name) + GAP + className(c.class) + (c.active === false ? '（離脱）' : ''));
      o.value = str(c.id);
      return o;
    });
    select.replaceChildren.apply(select, options);
    select.selectedIndex = 0;
    loadDetail(num(a.customers[0] && a.customers[0].id));
  }

  function loadList() {
    var p = call('kokyaku_xray_list');
    if (p) p.then(paintList, warn('kokyaku_xray_list'));
  }

  function loadDetail(id) {
    var p = call('kokyaku_xray_get', { customerId: id });
    if (!p) return;
    current = id;
    p.then(paintRecord, function (e) {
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

    FORM.forEach(function (f) { byId(f[0]).value = str(r[f[1]]); });
  }

  function save() {
    if (current === null) return;
    say('保存中…');
    var value = function (id) { return byId(id).value; };
    var p = call('kokyaku_xray_update', {
      customerId: current,
      layer: value('kk-xr-layer'),
      type: value('kk-xr-type'),
      strengthSlot: value('kk-xr-strength'),
      kuchiguse: value('kk-xr-kuchiguse'),
      assignee: value('kk-xr-assignee')
    });
    if (!p) return;
    p.then(function (rec) {
      paintRecord(rec);
      say('保存しました', 3500);
      byId('kk-xray-form').hidden = true;
      loadList();
    }, function (e) {
      say('保存に失敗：' + errText(e));
    });
  }

  function wireXray() {
    byId('kk-xray-select').addEventListener('change', function (e) { loadDetail(num(e.target.value)); });
    byId('kk-xray-edit').addEventListener('click', function () {
      var form = byId('kk-xray-form');
      form.hidden = !form.hidden;
    });
    byId('kk-xray-cancel').addEventListener('click', function () {
      byId('kk-xray-form').hidden = true;
      say('');
    });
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
    var p = call('kokyaku_monthly_series', {});
    if (p) p.then(paintSeries, warn('kokyaku_monthly_series'));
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
    parts.push(svg('text', { x: 50, y: 374, fill: '#5c6b7a', 'font-size': 10, 'class': 'kk-tick-t' }, '0'));
    parts.push(svg('text', { x: 14, y: 30, transform: 'rotate(-90 14 30)', 'text-anchor': 'end', fill: '#8fa1b3', 'font-size': 11, 'class': 'kk-axis-t' }, '1人あたり累計粗利（円）→'));

    var tick = { fill: '#5c6b7a', 'font-size': 10, 'class': 'kk-tick-t' };
    [0, yMax / 2, yMax].forEach(function (v) {
      parts.push(svg('text', Object.assign({ x: 46, y: y(v) + 3, 'text-anchor': 'end' }, tick), tickYen(v)));
    });
    [0, xMax / 2, xMax].forEach(function (v) {
      var t = Math.round(v);
      parts.push(svg('text', Object.assign({ x: x(t), y: 350, 'text-anchor': 'middle' }, tick), String(t)));
    });

    var largest = 1;
    groups.forEach(function (g) { largest = Math.max(largest, num(g.count)); });
    groups.forEach(function (g) {
      var count = num(g.count);
      if (!(count > 0)) return;
      var active = g.active === true;
      var colour = classColour(g.class);
      var cx = x(stayOf(g)), cy = y(num(g.avg_total));
      var r = 6 + 30 * Math.sqrt(count / largest);
      var circle = {
        cx: cx, cy: cy, r: r, fill: colour, 'fill-opacity': active ? 0.28 : 0.14,
        stroke: colour, 'stroke-width': 1.2, 'stroke-opacity': active ? 0.9 : 0.7,
        'class': 'kk-dot ' + (active ? 'kk-dot-active' : 'kk-dot-lapsed')
      };
      if (!active) circle['stroke-dasharray'] = '4 3';
      parts.push(svg('circle', circle));
      parts.push(svg('text', { x: cx, y: cy + 3, 'text-anchor': 'middle', fill: '#fff', 'font-size': 12, 'font-weight': 'bold', 'class': 'kk-count' }, String(count)));
      parts.push(svg('text', { x: cx, y: cy + r + 12, 'text-anchor': 'middle', fill: colour, 'font-size': 9, 'class': 'kk-dot-t' },
        className(g.class) + '・' + (active ? '現役' : '離脱')));
    });
    chart.replaceChildren.apply(chart, parts);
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
    markLive('kk-bubble-badge');
    var people = Array.isArray(a.customers) ? a.customers.length
      : (Array.isArray(a.groups) ? a.groups : []).reduce(function (s, g) { return s + num(g && g.count); }, 0);
    var text = str(a.as_of) + ' 時点' + GAP + '顧客 ' + jp(people) + ' 人を円にしています';
    if (num(a.unfilled) > 0) text += ' ／ 未取込 ' + jp(a.unfilled) + ' 人（購入額または初回日が入っていない方）は含みません';
    note.textContent = text;
    note.hidden = false;
  }

  // The bubble and the thresholds are asked together; the chart is drawn once both have
  // answered. A failing threshold read leaves the bubble's own lines.
  function loadBubble() {
    var p = call('kokyaku_bubble');
    if (!p) return;
    var th = call('settings_get_thresholds');
    var lines = th ? th.then(null, function (e) { warn('settings_get_thresholds')(e); return null; }) : Promise.resolve(null);
    p.then(function (a) {
      return lines.then(function (settings) { paintBubble(a, settings); });
    }, warn('kokyaku_bubble'));
  }

  // ---- when the cards load ----
  // Every trigger loads again: answers are painted as they arrive, a later one repaints its card.

  function loadCards() {
    loadStatus();
    loadList();
    loadSeries();
  }

  function onDocumentLoaded() {
    setTimeout(function () { if (shown()) loadBubble(); }, 300);
    setTimeout(function () { if (shown()) loadCards(); }, 400);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onDocumentLoaded);
  else onDocumentLoaded();
  setTimeout(function () { if (shown()) loadBubble(); }, 1200);
  setTimeout(function () { if (shown()) loadCards(); }, 1400);

  document.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.closest || !t.closest(RELOAD_ON)) return;
    setTimeout(loadBubble, 200);
    setTimeout(loadCards, 250);
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wireXray);
  else wireXray();
})();
