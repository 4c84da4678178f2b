// The goal pages of the settings screen: one recalculation writes the band memo and every
// figure of the pages from the top band and the pages' own entries, with the goal and tax model.
// An invalid band (margin outside (0, 100 %], shares summing to 0) writes only the memo's
// warning; every figure then keeps what it showed before.
// Recalculated by the top band (__setteiRecalc); asks nothing itself.
(function () {
  'use strict';

  var K = window.__mokuhyoKeisan;
  var num = K.num, fmt = K.fmt, pct = K.pct;
  var $ = function (id) { return document.getElementById(id); };

  function val(id) { var el = $(id); return el ? num(el.value) : null; }
  function put(id, text) { var el = $(id); if (el && el.textContent !== text) el.textContent = text; }
  function group(n) { return fmt(n); }

  // Writes a line of text pieces: a string, or { t, b } (bold), { t, cls } (a marked span), { br }.
  function rich(el, parts) {
    if (typeof el === 'string') el = $(el);
    if (!el) return;
    var nodes = [];
    parts.forEach(function (p) {
      if (p === null || p === undefined) return;
      if (typeof p === 'string') { nodes.push(document.createTextNode(p)); return; }
      if (p.br) { nodes.push(document.createElement('br')); return; }
      var s = document.createElement(p.b ? 'b' : 'span');
      if (p.cls) s.className = p.cls;
      s.textContent = p.t;
      nodes.push(s);
    });
    el.replaceChildren.apply(el, nodes);
  }

  function oneDecimal(x) { return (Math.round(x * 10) / 10).toFixed(1); }
  function plain(n) { return n === null || n === undefined ? '' : String(n); }

  // The settings of the band, as the model takes them.
  function bandSettings() {
    var g = val('grate');
    var staff = val('s-staff');
    return {
      grate: g === null ? NaN : g / 100,
      staff: staff !== null && staff > 0 ? staff : 1,
      hai: ['h1', 'h2', 'h3', 'h4'].map(function (id) { var v = val(id); return v === null ? 0 : v; }),
      cho: (val('s-cho') || 0) / 100,
      at: val('s-at') || 0,
      life: val('s-life') || 0,
      biz: val('s-biz') || 0,
    };
  }

  function writeMemo(s, ok) {
    var memo = $('band-memo');
    if (!memo) return;
    memo.classList.toggle('warn', !ok);
    if (!ok) { rich(memo, ['粗利率と配分を入れてください。']); return; }
    var hl = function (t) { return { t: t, cls: 'hl' }; };
    rich(memo, [
      'すべての面が、この粗利率 ', hl(oneDecimal(s.grate * 100) + '%'),
      '・目標＠ ', hl(group(s.at) + '万'),
      '・スタッフ ', hl(plain(s.staff) + '人'),
      '・配分 ', hl(s.hai.join(':')),
      '・個人の生活費 ', hl(group(s.life) + '円／月'),
      '・無収入時支出 ', hl(group(s.biz) + '円／月'),
      '・個人の貯蓄率 ', hl(Math.round(s.cho * 100) + '%'),
      ' を使います。',
    ]);
  }

  // ---- page p1 ----
  function pageP1(s, A, NEED) {
    put('k-at', group(s.at));
    put('k-staff', group(s.staff));
    put('k-gross', fmt(A.gross));
    put('k-grate', oneDecimal(s.grate * 100));
    put('k-sales', fmt(A.sales));

    var sum = K.shareSum(s.hai);
    var d = (s.hai[3] / sum) * s.grate;
    var a = val('mk-a'), b = val('mk-b'), c = val('mk-c');
    put('mk-a-v', a !== null && d > 0 ? fmt(a / d) : '—');
    put('mk-b-v', b !== null && d > 0 ? fmt(b / d) : '—');
    put('mk-c-v', c !== null ? fmt(c * d) : '—');

    var keihi = val('nk-keihi'), yaku = val('nk-yaku');
    var both = keihi !== null && yaku !== null;
    var need = both ? keihi + yaku : null;
    put('nk-need', fmt(need));
    put('nk-sales', both ? fmt(need / s.grate) : '—');
    rich('nk-hint', both ? ['出ていくお金から積むと、要る粗利は ', { t: fmt(need) + '円', b: true },
      '。目標＠から出した粗利 ', { t: fmt(A.gross) + '円', b: true }, ' との差は ',
      { t: fmt(A.gross - need) + '円', b: true }, ' です。'] : []);

    put('hai-yakuin', fmt(A.yakuin));
    put('hai-kotei', fmt(A.kotei));
    put('hai-mirai', fmt(A.mirai));
    put('hai-zeimae', fmt(A.zeimae));

    var best = val('gi-best');
    put('gi-diff', best !== null ? fmt(A.gross - best) : '—');
    if (best === null) rich('gi-hint', []);
    else if (A.gross > best) {
      rich('gi-hint', ['いまの目標 ' + fmt(A.gross) + '円 は、これまでの最高 ' + fmt(best) + '円 を ' +
        fmt(A.gross - best) + '円 超えます。', { t: '記録を塗り替える年になります。', cls: 'good' }]);
    } else {
      rich('gi-hint', ['いまの目標 ' + fmt(A.gross) + '円 は、これまでの最高 ' + fmt(best) + '円 の中に収まっています。']);
    }

    put('yo-life', fmt(s.life));
    put('yo-biz', fmt(s.biz));
    put('yo-sum', fmt(s.life + s.biz));
    put('yo-need', fmt(NEED));
    put('yo-cho', fmt(A.chochiku));
    rich('yo-hint', ['個人 ' + fmt(s.life) + '円 ＋ ビジネス ' + fmt(s.biz) + '円 ＝ 月 ' + fmt(s.life + s.biz) +
      '円。その24ヶ月分 ' + fmt(NEED) + '円 が、無給でも2年もつために手元に置く額です。' +
      'これを何年かけてためるかが、これを24ヶ月で貯めるのが、目標設定の思考ツールの3つめの入口です。']);
  }

  // ---- page p3 ----
  function pageP3(s) {
    var J = val('junri');
    var rate = val('zeiritsu');
    var t = rate !== null && rate > 0 && rate < 100 ? rate / 100 : 0;
    var sum = K.shareSum(s.hai);
    var share = s.hai[3] / sum;
    var r = null;
    if (J !== null) {
      var P = J / (1 - t);
      var G = P / share;
      var S = G / s.grate;
      r = { J: J, P: P, G: G, S: S, tax: P - J, cogs: S - G, share: share, sum: sum };
    }
    put('ru-p', r ? fmt(r.P) : '—');
    put('ru-g', r ? fmt(r.G) : '—');
    put('ru-s', r ? fmt(r.S) : '—');
    put('ru-m', r ? fmt(r.S / 12) : '—');

    var B = function (v) { return { t: v, b: true }; };
    var blank = function (v) { return r ? B(v) : '□'; };
    rich('ru-step1', ['繰越利益剰余金 ＝ ', blank(r && fmt(r.J)), ' 円']);
    rich('ru-step2', ['税引前の利益 ＝ ', blank(r && fmt(r.J)), ' ÷（1 − ', rate === null ? '□' : B(plain(rate)),
      '%）＝ ', blank(r && fmt(r.P)), ' 円　／　▲税金 ', blank(r && fmt(r.tax)), ' 円']);
    rich('ru-step3', ['要る売上総利益 ＝ ', blank(r && fmt(r.P)), ' ÷ ', B(Math.round(share * 100) + '%'),
      '（利益の取り分 ' + plain(s.hai[3]) + ' ÷ ' + plain(sum) + '）＝ ', blank(r && fmt(r.G)), ' 円']);
    rich('ru-step4', ['要る売上 ＝ ', blank(r && fmt(r.G)), ' ÷ ', B(oneDecimal(s.grate * 100) + '%'), ' ＝ ',
      blank(r && fmt(r.S)), ' 円　／　変動費 ', blank(r && fmt(r.cogs)), ' 円']);

    var hasS = r && isFinite(r.S);
    rich('ru-hint', hasS ? ['繰越利益剰余金 ' + fmt(r.J) + ' 円 から逆に上って、要る売上総利益 ' + fmt(r.G) +
      ' 円 → 要る売上 ' + fmt(r.S) + ' 円 まで出ました。'] : ['繰越利益剰余金を入れると、この図が埋まります。']);
    drawRurez(hasS ? r : null, s);
  }

  var svgEl = window.__svg;

  // The area diagram of the worksheet: sales, variable costs and gross profit, the four shares.
  function drawRurez(r, s) {
    var box = $('ru-zu');
    if (!box) return;
    if (!r) { box.replaceChildren(); return; }
    var W = 800, H = 448, TOP = 22, BOTTOM = 70, CH = H - TOP - BOTTOM;
    var svg = svgEl('svg', { viewBox: '0 0 ' + W + ' ' + H, width: W, height: H, role: 'img', class: 'ru-svg' });
    var colW = 150, x1 = 30, x2 = 215, x3 = 400, x4 = 585;
    var label = function (x, y, t, cls) { svg.appendChild(svgEl('text', { x: x, y: y, class: cls || 'zl', 'text-anchor': 'middle' }, t)); };

    // column 1: sales
    svg.appendChild(svgEl('rect', { x: x1, y: TOP, width: colW, height: CH, class: 'z-sales' }));
    label(x1 + colW / 2, TOP + 28, '売上');
    label(x1 + colW / 2, TOP + 50, fmt(r.S) + ' 円', 'zv');
    svg.appendChild(svgEl('ellipse', { cx: x1 + colW / 2, cy: TOP + CH - 40, rx: 52, ry: 26, class: 'z-oval' }));
    label(x1 + colW / 2, TOP + CH - 44, '粗利率', 'zs');
    label(x1 + colW / 2, TOP + CH - 26, oneDecimal(s.grate * 100) + ' %', 'zs');

    // column 2: variable costs on top, gross profit below
    var frac = r.S === 0 ? 0.10 : Math.min(0.90, Math.max(0.06, r.cogs / r.S));
    var vh = CH * frac, gh = CH - vh, gy = TOP + vh;
    svg.appendChild(svgEl('rect', { x: x2, y: TOP, width: colW, height: vh, class: 'z-var' }));
    label(x2 + colW / 2, TOP + Math.min(vh / 2, 30) + 4, '変動費');
    if (vh > 44) label(x2 + colW / 2, TOP + Math.min(vh / 2, 30) + 22, fmt(r.cogs) + ' 円', 'zv');
    svg.appendChild(svgEl('rect', { x: x2, y: gy, width: colW, height: gh, class: 'z-gross' }));
    label(x2 + colW / 2, gy + 28, '粗利');
    label(x2 + colW / 2, gy + 50, fmt(r.G) + ' 円', 'zv');

    // columns 3 and 4: the four shares of the gross profit, each with its badge, and the tax
    var names = ['人件費', '固定費', '未来費', '利益'];
    var kinds = ['z-jin', 'z-kotei', 'z-mirai', 'z-rieki'];
    var y = gy;
    for (var i = 0; i < 4; i++) {
      var part = r.sum > 0 ? s.hai[i] / r.sum : 0;
      var h = gh * part;
      svg.appendChild(svgEl('rect', { x: x3, y: y, width: colW, height: h, class: kinds[i] }));
      var amount = i === 3 ? r.P : r.G * part;
      if (h >= 34) {
        label(x3 + colW / 2, y + h / 2 - 3, names[i]);
        label(x3 + colW / 2, y + h / 2 + 15, fmt(amount) + ' 円', 'zv');
      } else if (h >= 14) {
        label(x3 + colW / 2, y + h / 2 + 5, names[i] + ' ' + fmt(amount), 'zs');
      }
      if (h > 0) {
        svg.appendChild(svgEl('circle', { cx: x4 + 24, cy: y + h / 2, r: 18, class: 'z-badge' }));
        label(x4 + 24, y + h / 2 + 5, Math.round(part * 100) + '%', 'zb');
      }
      y += h;
    }
    svg.appendChild(svgEl('rect', { x: x4 + 56, y: TOP + CH - 56, width: colW, height: 56, class: 'z-tax' }));
    label(x4 + 56 + colW / 2, TOP + CH - 32, '▲税金');
    label(x4 + 56 + colW / 2, TOP + CH - 12, fmt(r.tax) + ' 円', 'zv');

    // the way back, from right to left
    var ay = TOP + CH + 24;
    svg.appendChild(svgEl('text', { x: W / 2, y: H - 8, class: 'zs', 'text-anchor': 'middle' }, '逆算の道（右から左へ上っていく）'));
    var arrow = function (from, to, text) {
      svg.appendChild(svgEl('line', { x1: from, y1: ay, x2: to + 10, y2: ay, class: 'z-arrow' }));
      svg.appendChild(svgEl('path', { d: 'M' + to + ' ' + ay + ' l10 -6 l0 12 z', class: 'z-head' }));
      svg.appendChild(svgEl('text', { x: (from + to) / 2, y: ay - 6, class: 'zs', 'text-anchor': 'middle' }, text));
    };
    arrow(x3 + colW / 2, x2 + colW / 2, '÷ 利益の取り分');
    arrow(x2 + colW / 2, x1 + colW / 2, '÷ 粗利率');
    label(x1 + colW / 2, ay + 20, '売上', 'zs');
    label(x2 + colW / 2, ay + 20, '粗利', 'zs');
    label(x3 + colW / 2, ay + 20, '利益', 'zs');
    box.replaceChildren(svg);
  }

  // ---- page p2: the three entrances ----
  var IR_ROWS = [
    ['売上（年）', function (r) { return fmt(r.sales); }],
    ['売上原価（変動費）', function (r) { return fmt(r.cogs); }],
    ['売上総利益', function (r) { return fmt(r.gross); }],
    ['月商', function (r) { return fmt(r.sales / 12); }],
    ['目標＠', function (r) { return fmt(r.at) + ' 万円'; }],
    { sec: '売上総利益の分け方' },
    ['人件費（役員報酬）', function (r) { return fmt(r.yakuin); }],
    ['固定費', function (r) { return fmt(r.kotei); }],
    ['未来費', function (r) { return fmt(r.mirai); }],
    ['税引前利益', function (r) { return fmt(r.zeimae); }],
    { sec: '税（毎月よけておく分）' },
    ['消費税', function (r) { return fmt(r.shohi); }],
    ['所得税（役員報酬にかかる）', function (r) { return fmt(r.shoto); }],
    ['法人税等', function (r) { return fmt(r.houjin); }],
    ['納税額 合計（月）', function (r) { return fmt(r.zei / 12) + '\u3000（' + pct(r.zei / r.sales) + '）'; }],
    ['納税額 合計（年）', function (r) { return fmt(r.zei); }],
    { sec: '手残り' },
    ['個人の手残り（役員報酬 − 所得税）', function (r) { return fmt(r.kojin); }],
    ['うち個人の貯蓄（手残り × 貯蓄率）', function (r) { return fmt(r.chochiku); }],
    ['繰越利益剰余金', function (r) { return fmt(r.kaisha); }, 'kaisha'],
    ['手残り 合計（年）', function (r) { return fmt(r.tenokori); }],
    { sec: '余裕度24 の積み立て' },
    ['必要な現預金', function (r, need) { return fmt(need); }],
    ['1年に貯まる額', function (r) { return fmt(r.tenokori); }],
    ['何年で貯まるか', function (r, need) {
      if (!(r.tenokori > 0)) return '—';
      var years = need / r.tenokori;
      return oneDecimal(years) + ' 年（' + Math.round(years * 12) + ' ヶ月）';
    }],
    { sec: '見どころ' },
    ['納税額 ÷ 売上', function (r) { return pct(r.zei / r.sales); }],
    ['手残り ÷ 売上', function (r) { return pct(r.tenokori / r.sales); }],
    ['繰越利益剰余金 ÷ 売上', function (r) { return pct(r.kaisha / r.sales); }],
    ['固定費に本当に使える額', function (r) { return fmt(r.jissitsu); }, 'jissitsu'],
  ];
  var COLS = ['a', 'c', 'd'];

  // The table is built once; the entry of the second column sits in its retained-earnings row.
  function buildIriguchi() {
    var body = $('ir-body');
    if (!body || body.firstChild) return;
    IR_ROWS.forEach(function (row, i) {
      var tr = document.createElement('tr');
      if (row.sec) {
        tr.className = 'ir-sec';
        var th = document.createElement('th');
        th.colSpan = 4;
        th.textContent = row.sec;
        tr.appendChild(th);
        body.appendChild(tr);
        return;
      }
      var head = document.createElement('td');
      head.className = 'ir-lab';
      head.textContent = row[0];
      tr.appendChild(head);
      COLS.forEach(function (c) {
        var td = document.createElement('td');
        td.className = 'n';
        td.id = 'ir-' + i + '-' + c;
        if (row[2] === 'kaisha' && c === 'c') {
          td.className = 'n ir-window';
          td.removeAttribute('id');
          var input = document.createElement('input');
          input.id = 'in-c';
          input.className = 'edit';
          input.type = 'text';
          input.setAttribute('inputmode', 'numeric');
          input.setAttribute('autocomplete', 'off');
          input.value = '6,000,000';
          input.setAttribute('aria-label', '繰越利益剰余金');
          td.appendChild(input);
        } else {
          td.textContent = '—';
        }
        if (row[0] === '目標＠' && c === 'a') td.classList.add('ir-window');
        tr.appendChild(td);
      });
      body.appendChild(tr);
    });
  }

  function pageP2(s, A, NEED) {
    buildIriguchi();
    var inC = val('in-c');
    var C = K.sugata(K.saguru(inC === null ? 0 : inC, 'kaisha', s), s);
    var D = K.sugata(K.saguru(NEED / 2, 'tenokori', s), s);
    var figs = { a: A, c: C, d: D };
    IR_ROWS.forEach(function (row, i) {
      if (row.sec) return;
      COLS.forEach(function (c) {
        var cell = $('ir-' + i + '-' + c);
        if (!cell) return;
        var text = row[1](figs[c], NEED);
        if (cell.textContent !== text) cell.textContent = text;
        if (row[2] === 'jissitsu') cell.classList.toggle('warn', figs[c].jissitsu < 0);
      });
    });
    var B = function (t) { return { t: t, b: true }; };
    rich('ir-sum-a', [B('目標＠から'), '　＠ ' + fmt(s.at) + '万 × ' + plain(s.staff) + '人 ＝ 売上総利益 ' + fmt(A.gross) +
      ' → ', B('売上 ' + fmt(A.sales)), ' → 納税 ' + fmt(A.zei)]);
    rich('ir-sum-c', [B('繰越利益剰余金から'), '　' + fmt(inC) + ' になる売上総利益は ' + fmt(C.gross) + ' → ',
      B('売上 ' + fmt(C.sales)), '　＠ ' + fmt(C.at) + '万']);
    rich('ir-sum-d', [B('余裕度24 をためるから'), '　必要な現預金 ' + fmt(NEED) + ' を24ヶ月で貯めるには（個人の年貯蓄 ＋ 繰越利益剰余金 ＝ ' +
      fmt(D.tenokori) + '）売上総利益 ' + fmt(D.gross) + ' → ', B('売上 ' + fmt(D.sales)), '　＠ ' + fmt(D.at) + '万']);
  }

  // ---- page p4 ----
  function pageP4(A) {
    var rows = [['shohi', A.sales, A.shohi], ['shoto', A.yakuin, A.shoto], ['houjin', A.zeimae, A.houjin]];
    rows.forEach(function (r) {
      put('tz-' + r[0] + '-base', fmt(r[1]));
      put('tz-' + r[0] + '-y', fmt(r[2]));
      put('tz-' + r[0] + '-p', pct(r[2] / A.sales));
      put('tz-' + r[0] + '-m', fmt(r[2] / 12));
    });
    put('tz-shoto-r', pct(A.shoto / A.yakuin) + '（累進）');
    put('tz-houjin-r', pct(A.houjin / A.zeimae) + '（累進＋均等割）');
    put('tz-zei-y', fmt(A.zei));
    put('tz-zei-p', pct(A.zei / A.sales));
    put('tz-zei-m', fmt(A.zei / 12));
    put('tz-month', fmt(A.zei / 12));
    put('tz-year', fmt(A.zei));
    put('tz-months', A.sales > 0 ? (Math.round(A.zei / (A.sales / 12) * 100) / 100).toFixed(2) : '—');

    put('js-kotei', fmt(A.kotei) + ' 円');
    put('js-zei', fmt(A.zei) + ' 円');
    put('js-net', fmt(A.jissitsu) + ' 円');
    var net = $('js-net');
    if (net) {
      net.classList.toggle('warn', A.jissitsu < 0);
      net.classList.toggle('good', !(A.jissitsu < 0));
    }
    if (A.jissitsu < 0) {
      rich('js-hint', ['固定費の枠より税のつみたてが ', { t: fmt(-A.jissitsu) + ' 円', cls: 'warn' },
        ' 多いので、このままだと固定費を1円も使えません。']);
    } else {
      rich('js-hint', ['予定していた固定費から税のつみたてを引いた残りが、実際に使えるお金です。',
        { t: fmt(A.jissitsu / 12) + ' 円／月', cls: 'good' }, '。']);
    }
  }

  // ---- page p5 ----
  function pageP5(s) {
    put('q-life', fmt(s.life));
    var now = val('q-now'), hot = val('q-hot'), end = val('q-end'), die = val('q-die');
    if (now === null || hot === null || end === null || die === null) return;
    var LIFE = s.life;
    var toHot = hot - now, toEnd = end - now, mukyu = die - end;
    put('jw-hot', fmt(toHot));
    put('jw-end', fmt(toEnd));
    put('jw-mukyu', fmt(mukyu));
    var hint = [];
    if (hot > end) hint.push({ t: '賞味期限が現役の終わりより後ろにあります。', cls: 'warn' }, { br: true }, '売る前に現役が終わる形です。', { br: true });
    if (mukyu < 0) hint.push({ t: '寿命の想定が現役の終わりより手前にあります。', cls: 'warn' }, { br: true });
    hint.push('いま ' + fmt(now) + '歳。売り時まで ', { t: fmt(toHot) + '年', b: true }, '、現役でいられるのが ',
      { t: fmt(toEnd) + '年', b: true }, '、そのあと ', { t: fmt(mukyu) + '年', b: true }, ' を無給で暮らす想定です。');
    rich('jw-hint', hint);

    var total = LIFE * 12 * Math.max(0, mukyu);
    var perY = toEnd > 0 ? total / toEnd : null;
    put('jw-total', fmt(total));
    put('jw-pery', fmt(perY));
    put('jw-perm', perY === null ? '—' : fmt(perY / 12));
    put('jw-y24', fmt(LIFE * 24));
    rich('jw-hint2', ['無給の ' + fmt(mukyu) + '年 を月 ' + fmt(LIFE) + '円 で暮らすと ' + fmt(total) + '円。現役の ' +
      fmt(toEnd) + '年 で割ると 毎年 ' + fmt(perY) + '円（毎月 ' + (perY === null ? '—' : fmt(perY / 12)) + '円）。余裕度24 の ' +
      fmt(LIFE * 24) + '円 は、これとは別に手元へ置く分です。']);
    drawLife(now, hot, end, die);
  }

  // The life band: now at the left end, the assumed end of life at the right.
  function drawLife(now, hot, end, die) {
    var box = $('jw-zu');
    if (!box) return;
    if (!(die > now)) { box.replaceChildren(); return; }
    var svg = svgEl('svg', { viewBox: '0 0 900 150', width: 900, height: 150, role: 'img', class: 'jw-svg' });
    var X = function (a) { return 40 + (a - now) / (die - now) * 820; };
    var BY = 58, BH = 34;
    var seg = function (from, to, cls, text, always) {
      var a = X(from), b = X(to);
      if (!(b > a)) return;
      svg.appendChild(svgEl('rect', { x: a, y: BY, width: b - a, height: BH, class: cls }));
      if (always || b - a > 60) svg.appendChild(svgEl('text', { x: (a + b) / 2, y: BY + BH / 2 + 5, class: 'jw-seg', 'text-anchor': 'middle' }, text));
    };
    var sold = Math.min(hot, end);
    seg(now, sold, 'jw-green', '売り時まで', true);
    seg(sold, end, 'jw-brown', '売ったあとの現役', false);
    seg(end, die, 'jw-blue', '無給で暮らす', false);
    [['いま', now], ['賞味期限', hot], ['現役の終わり', end], ['寿命の想定', die]].forEach(function (m, i) {
      var x = X(m[1]);
      svg.appendChild(svgEl('line', { x1: x, y1: BY - 10, x2: x, y2: BY + BH + 10, class: 'jw-mark' }));
      svg.appendChild(svgEl('text', { x: x, y: BY - 16 - (i % 2) * 16, class: 'jw-cap', 'text-anchor': 'middle' }, m[0]));
      svg.appendChild(svgEl('text', { x: x, y: BY + BH + 28, class: 'jw-age', 'text-anchor': 'middle' }, fmt(m[1]) + '歳'));
    });
    box.replaceChildren(svg);
  }

  // ---- page p6 ----
  function pageP6(s, A) {
    var sum = K.shareSum(s.hai);
    [['yakuin', 0], ['kotei', 1], ['mirai', 2], ['zeimae', 3]].forEach(function (r) {
      put('sw-h-' + r[0], plain(s.hai[r[1]]) + ' / ' + plain(sum));
      put('sw-y-' + r[0], fmt(A[r[0]]));
      put('sw-m-' + r[0], fmt(A[r[0]] / 12));
    });
    put('sw-y-gross', fmt(A.gross));
    put('sw-m-gross', fmt(A.gross / 12));
  }

  window.__setteiRecalc = function () {
    if (!$('band-memo')) return;
    var s = bandSettings();
    var ok = K.kanou(s);
    writeMemo(s, ok);
    if (!ok) return;
    var A = K.sugata(s.at * 10000 * s.staff, s);
    var NEED = (s.life + s.biz) * 24;
    pageP1(s, A, NEED);
    pageP3(s);
    pageP2(s, A, NEED);
    pageP4(A);
    pageP5(s);
    pageP6(s, A);
  };
})();
