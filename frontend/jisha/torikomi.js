// The own-data screen's list of what the advisor reads: twelve context sources in four groups,
// one lamp per source, lit from the `alive` flags of torikomi_ichiran_status.
// Loads when the page is ready, and by a short timer (100 ms) after a press on a settings or
// own-data entry; each show of the advisor screen empties that screen's import invitation.
(function () {
  'use strict';

  var T = window.__dsTools;
  var REFRESH_AFTER_MS = 100;
  var ALWAYS = '常に（設定は要りません）';
  // The check is sent to AI-Orin as soon as there is anything to count: customers, payments or
  // products (the monthly purchases come with the customers), so its lamp lights then.
  // Its place and its condition name the same sources.
  var CHECK_FROM = 'お客さま・決済・商品';
  var CHECK_WHEN = CHECK_FROM + 'のどれかが1件でも入ったら';
  var CHECK_WHERE = CHECK_FROM + 'のどれかが入ると自動で作ります';

  // Rows in the order the sources are best filled in; k is the index into `alive`.
  var GROUPS = [
    { title: 'はじめから入っている', sub: '設定は要りません。相談のたびに必ず読み込みます', mark: '', rows: [
      { no: '', k: 1, name: 'ヴァルネルメソッドの心得（4つ）',
        desc: '渡された数字はそのまま使う・渡していない数字は語らない・食い違いは先に言う・ヴァルネルオリンとして答える',
        where: 'AI-Orin＆経営アプリが持っています', when: ALWAYS },
      { no: '', k: 2, name: '相談の入り口（何の話か）', desc: 'お金・お客さま・商品・自分のこと ── どの話かを添えます',
        where: '相談の画面で選びます', when: ALWAYS },
      { no: '', k: 8, name: 'まだ入っていないもの',
        desc: '下の項目のうち、まだ空のものを AI-Orin に伝えます（憶測で答えさせないため）',
        where: '下の一覧から自動で作ります', when: '下に空があるとき' }
    ] },
    { title: '必要不可欠', sub: 'これが無いと、AI-Orin＆経営アプリは我が社の数字を1つも語れません', mark: 'まず、この3つ', rows: [
      { no: '1', k: 3, name: '会計の要点', desc: '＠i（1人当たり粗利）・粗利・経費・現預金・余裕度',
        where: '自社データにする → マネーフォワード', when: '会計の数字が1期でも入ったら' },
      { no: '2', k: 4, name: '月ごとの売上の並び', desc: '今期の12ヶ月ぶん。上がっているのか下がっているのかが分かります',
        where: '同上（会計をつなぐと一緒に入ります）', when: '売上が1ヶ月でも入ったら' },
      { no: '3', k: 10, name: '目標との差', desc: '今期いくら残すと決めたか、いまいくら足りないか',
        where: '設定 → 決める（①〜⑦）', when: '最初の設定を終えたら' }
    ] },
    { title: '必要', sub: 'お客さまの話・打ち手の話をするのに要ります', mark: '次に、この4つ', rows: [
      { no: '4', k: 7, name: '戦略の決定', desc: 'TALVO（どの軸で戦うか）と、打ち手の向き（横移動・縦移動・勝ちにいく）',
        where: '自社情報設定 → 戦略の決定', when: 'TALVO を選んだら' },
      { no: '5', k: 9, name: 'お客さまの名簿', desc: '何人いるか・滞在の長さ・累計いくら払っているか（10ステータス）',
        where: '自社データにする → CSV／UTAGE', when: 'お客さまが1人でも入ったら' },
      { no: '6', k: 6, name: '入金の明細', desc: 'Stripe と UTAGE の決済。どの商品がいくら売れたかが分かります',
        where: '自社データにする → Stripe／UTAGE', when: '決済が1件でも入ったら' },
      { no: '7', k: 5, name: '数字の食い違いの点検', desc: '会計の売上と、決済の合計が合っているか。ずれていれば先に言います',
        where: CHECK_WHERE, when: CHECK_WHEN, check: true }
    ] },
    { title: 'ネクストレベルにいくために', sub: '数字の話から、誰に何をどう売るかの話へ進みます', mark: 'ここから先', rows: [
      { no: '8', k: 11, name: 'ペルソナ（お客さま像）', desc: '誰に向けて売っているか。文章の相談で効きます',
        where: '顧客の計器 → ペルソナ設定', when: '本文を書いたら' },
      { no: '9', k: 12, name: 'お使いの AI の相談の題目', desc: 'ふだん別の AI と何を話しているか。題目だけで、中身は渡しません',
        where: 'AI-Orin → お使いの AI をつなぐ', when: '作業フォルダを登録したら' }
    ] }
  ];
  var HEADS = ['順', '渡るもの', '入れる場所', '信号', '緑に点く条件'];
  var WIDTHS = ['6%', '', '25%', '9%', '22%'];
  var CHECK_LINK = '▶ 現状を、正しく写せていますか（顧客と一緒に見る1枚）';
  var CHECK_NOTE = '直す順に上から並べています。上から片づけると、下の数字が正しくなります';

  // Drawn when there is no backend or it failed: only the standing principles are lit.
  function fallback() {
    var alive = [];
    for (var i = 0; i < 13; i++) alive.push(i === 1);
    return { alive: alive };
  }

  function esc(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  function isLit(alive, k) { return Array.isArray(alive) && k < alive.length && alive[k] === true; }

  function rowHtml(r, alive) {
    var on = isLit(alive, r.k);
    return '<tr class="ti-row' + (on ? ' on' : '') + '" data-k="' + r.k + '">' +
      '<td class="ti-no">' + esc(r.no || '─') + '</td>' +
      '<td><b class="ti-name">' + esc(r.name) + '</b><div class="ti-desc">' + esc(r.desc) + '</div></td>' +
      '<td class="ti-where">' + esc(r.where) + '</td>' +
      '<td class="ti-lamp-cell"><span class="ti-lamp' + (on ? ' on' : '') + '" role="img" aria-label="' +
        esc(on ? '点灯' : '消灯') + '"></span></td>' +
      '<td class="ti-when' + (on ? ' on' : '') + '">' + esc(r.when) + '</td></tr>';
  }

  function checkRowHtml() {
    return '<tr class="ti-row ti-check"><td class="ti-no">─</td><td colspan="4">' +
      '<a class="lnk ti-check-link" href="#" data-goto="tenken">' + esc(CHECK_LINK) + '</a>' +
      '<div class="ti-desc">' + esc(CHECK_NOTE) + '</div></td></tr>';
  }

  function groupHtml(g, alive) {
    var cols = WIDTHS.map(function (w) { return w ? '<col style="width:' + w + '">' : '<col>'; }).join('');
    var head = HEADS.map(function (h) { return '<th>' + esc(h) + '</th>'; }).join('');
    var body = g.rows.map(function (r) { return rowHtml(r, alive) + (r.check ? checkRowHtml() : ''); }).join('');
    return '<div class="ti-group"><div class="ti-ghead"><span class="ti-gtitle">' + esc(g.title) + '</span>' +
      (g.mark ? '<span class="ti-mark">' + esc(g.mark) + '</span>' : '') +
      '<span class="ti-gsub">' + esc(g.sub) + '</span></div>' +
      '<table class="ti-table"><colgroup>' + cols + '</colgroup><thead><tr>' + head + '</tr></thead><tbody>' +
      body + '</tbody></table></div>';
  }

  function draw(answer) {
    var alive = answer && Array.isArray(answer.alive) ? answer.alive : [];
    var n = 0;
    for (var i = 1; i <= 12; i++) if (isLit(alive, i)) n++;
    var count = document.getElementById('ti-n');
    if (count) count.textContent = String(n);
    var box = document.getElementById('ti-groups');
    if (box) box.innerHTML = GROUPS.map(function (g) { return groupHtml(g, alive); }).join('');
  }

  function refresh() {
    if (!document.getElementById('ti-groups')) return Promise.resolve();
    var canned = window.__QUORVANE_TEST_TORIKOMI__;
    if (canned) { draw(canned); return Promise.resolve(); }
    if (!window.__ipc()) { draw(fallback()); return Promise.resolve(); }
    return T.settle('torikomi_ichiran_status').then(function (r) {
      if (r.ok) { draw(r.value); return; }
      if (window.console) console.error('torikomi_ichiran_status:', window.__errText(r.error));
      draw(fallback());
    });
  }
  window.__torikomi_ichiran_refresh__ = refresh;

  // Caught before the router's own handlers, so the redraw follows every move there.
  document.addEventListener('click', function (e) {
    var link = e.target && e.target.closest ? e.target.closest('[data-goto]') : null;
    if (!link) return;
    var key = link.getAttribute('data-goto');
    if (key === 'settings' || key === 'jisha') setTimeout(refresh, REFRESH_AFTER_MS);
  }, true);

  // The advisor screen's import invitation stays empty: this list took its place.
  window.__onShow('sanbo', function () {
    var invite = document.getElementById('sb-import');
    if (!invite) return;
    invite.textContent = '';
    invite.hidden = true;
  });

  T.whenReady(refresh);
})();
