// The glossary: every term of the table is marked with a small "i" in the text of the shown
// screen, and pressing a marked term opens its explanation right beside it. The marking only
// wraps text in markers; it never changes the text itself.
(function () {
  'use strict';

  // key (the text looked for), display name (the pop-up's heading), explanation (fixed HTML: <b> stresses)
  var TERMS = [
    ['延べ', '延べ（のべ）', '<b>同じ人を、出てきた回数だけ数えた数</b>。名簿の行数、決済の件数がこれです。UTAGE の読者は<b>登録した経路ごとに行ができる</b>ので、1人が何行にもなります。<b>延べを「人数」と呼ぶと、実際より多く見えます。</b>'],
    ['個体', '個体（ユニーク）', '<b>同じ人を1と数えた、実際の人数</b>。メールアドレスで重複を除いて数えます。「お客さまは何人か」「リストは何人か」は、こちらで答えるのが正しい数え方です。<b>延べと個体は、必ず名前を付けて呼び分けます。</b>'],
    ['ユニーク', '個体（ユニーク）', '<b>同じ人を1と数えた、実際の人数</b>。メールアドレスで重複を除いて数えます。反対は<b>延べ</b>（出てきた回数だけ数えたもの）。'],
    ['選択権を持つ線', '選択権を持つ線', '<b>現預金 5,000万</b>。ここを越えると、仕事を<b>選べる側</b>に回れるという線です。嫌な取引を断る・値段を自分で決める・休みを取る ── どれもお金が続く見通しがあって初めてできます。売上の大きさではなく、<b>手元に残っているお金</b>で見ます。'],
    ['上場企業平均', '上場企業平均', '<b>＠3,000万</b>。上場している会社の「1人あたりが稼ぐ粗利」のおよその平均です。一里塚の＠2,000万の<b>次に置く目印</b>で、ここまで来ると人数を増やさずに会社が回ります。数字の出どころはヴァルネルの実測ではなく世間の平均なので、超えること自体が目的ではありません。'],
    ['＠', '＠（アットマーク）', '<b>売上総利益（粗利）を、働く人の数で割った額</b>。売上ではなく手元に残る額で見る。人数×＠＝粗利なので、＠が上がれば少ない人数で同じ粗利になる。一里塚は＠2,000万。'],
    ['RUREZ', 'RUREZ（ストラック）', '変形損益計算書。売上から変動費を引いて粗利を出し、その粗利を<b>人件費・固定費・未来費・利益</b>に配る。<b>面積で並べる</b>ので、どこが厚くてどこが薄いかが一目で分かる。目安は 4:2:2:2。'],
    ['TALVO', 'TALVO', '戦略の軸・お客様の軸。<b>C＝コンビニ</b>（便利・薄利多売／それなり・手軽・安さ）／<b>P＝プロ</b>（職人・商品／こだわり・最新・最高）／<b>F＝フレンドリー</b>（顧客志向・密着／いたわり・密着・フォロー）。得意が違う ── <b>C は新規獲得、P は単価アップ、F は顧客維持</b>が一番。<b>まずは一つに絞る。PとCは水と油</b>で、中小企業はF軸がポイント。'],
    ['PPM', 'PPM', '商品を4つに分ける見方。縦が<b>伸びているか</b>、横が<b>自分の中での大きさ</b>（粗利の占める割合）。<b>スター</b>（伸び・大）＝寄せる／<b>問題児</b>（伸び・小）＝育てるか捨てるか決める（放置がいちばん悪い）／<b>金のなる木</b>（伸びない・大）＝手をかけず回す／<b>負け犬</b>（伸びない・小）＝やめる。'],
    ['Rhombix', 'Rhombix（ロンビクス）', '「できる／できない」×「売れる／売れない」の4象限で、戦略の決定を置く図。狙うのは<b>できる×売れる</b>の右上。'],
    ['赤道日', '赤道日（せきどうび）', '<b>その月の固定費を回収し切る日</b>（損益分岐）。ここを越えた分が利益になる。赤道をまたぐ船乗りが、赤道を越えたことを「もうすぐ故郷だ」と祝う通過点から。20日・10日・5日と、<b>毎月、自分のギネスとして早めていく</b>。'],
    ['100円損益', '100円損益', '<b>100円稼ぐのに、いくら使ったか</b>。売上100円あたりの費用で見る。<b>100円が損も得もしない線</b>で、100より少なければ残り、100を超えたら売るほど減る。鉄道の営業係数（＝営業費用 ÷ 営業収入 × 100）と同じ見方。金額の大小に惑わされず、体質だけを見るための物差し。'],
    ['未来費', '未来費', '4:2:2:2 の1つで、<b>いまではなく先のために使うお金</b>。どの勘定科目を未来費と見なすかは、設定の「お金の分け方」で自分で選ぶ。削ると今月は楽になるが、来年が細る。'],
    ['余裕度', '余裕度', '<b>現預金が、いまの月々の経費の何ヶ月分あるか</b>。売上が止まっても何ヶ月もつかの目安。'],
    ['移動平均', '移動平均', '数ヶ月をならした線。<b>単月では判断しない</b>ための見方 ── 1ヶ月の良し悪しは季節や偶然で動く。AI-Orin＆経営アプリは使った月数で太い線が変わり、<b>1〜6ヶ月目は3ヶ月・7〜12ヶ月目は6ヶ月・13ヶ月目からは12ヶ月</b>の平均が主軸になる。'],
    ['ギネス', '粗利のギネス', '<b>過去に一度でも出せた最大を、これからの平均にしていく</b>考え方。一度出せた数字は、再現できる。赤道日も同じで、毎月それを早める挑戦をする。'],
    ['やずや', 'やずやチャート（バブルチャート）', '顧客ポートフォリオの図。<b>横＝お付き合いの長さ／縦＝1人あたりの累計粗利／円の大きさ＝人数</b>。アンケートの「お客様の声」ではなく、<b>顧客から見た自社の本当の評価</b>が出る。'],
    ['売上総利益', '売上総利益（＝粗利）', '<b>売上高から、仕入や外注などの変動費を引いた残り</b>。売った額ではなく、<b>手元に残る額</b>。AI-Orin＆経営アプリの数字はほとんどがこの粗利を土台にしている。'],
    ['控除前所得金額', '控除前所得金額', '<b>役員報酬や税を引く前の、事業が生んだもうけ</b>。会社の力そのものを見るための数字で、役員報酬をいくらにしたかで揺れない。'],
    ['一里塚', '一里塚（いちりづか）', '<b>途中の目印になる数字</b>。AI-Orin＆経営アプリでは ＠2,000万（1人あたり粗利2,000万円）を最初の一里塚に置いている。街道に一里ごとに置かれた塚から。'],
    ['4:2:2:2', '4:2:2:2（よん・に・に・に）', '粗利の配り方の目安。<b>人件費4・固定費2・未来費2・利益2</b>。人件費が粗利の4割を超えると他が痩せ、利益2割を切ると次の手が打てなくなる。まずこの形に近づける。'],
    ['変動費', '変動費', '<b>売れた分だけ増える費用</b>（仕入・材料・外注・決済手数料など）。売上から変動費を引いた残りが粗利。'],
    ['固定費', '固定費', '<b>売れても売れなくても毎月出ていく費用</b>（家賃・人件費・通信費など）。これを回収し切る日が赤道日。'],
    ['反省会', '反省会', '月次決算を<b>4つの段で見直す手順</b>の呼び名（①分配率 ②費目の差 ③赤道日 ④必要粗利）。叱るための場ではなく、<b>翌月どこを動かすかを1つ決めるための場</b>。'],
    ['粗利', '粗利（あらり）', '<b>売上から変動費を引いた残り</b>＝売上総利益。売上が大きくても粗利が薄ければ手元には残らない。AI-Orin＆経営アプリはここを起点に全部を組み立てている。'],
    ['模式図', '模式図（もしきず）', '儲けの設計図（vu）の元の名前。経営を<b>経営戦略・会計・マーケティング・業務</b>の4つの面で同時に見る図。会員サイトでは「儲けの設計図」という名前で解説している。'],
    ['vu', 'vu（よつば）', '経営を4つの面で同時に見る画面。<b>経営戦略・会計・マーケティング・業務</b>（AI-Orin＆経営アプリでは戦略・お金・顧客・仕事の計器）。1つだけ良くても他が沈めば会社は傾く。']
  ].map(function (r) { return { key: r[0], name: r[1], html: r[2] }; });

  var BY_KEY = {};
  TERMS.forEach(function (t) { BY_KEY[t.key] = t; });

  // Longest key first; keys of equal length keep the table's order.
  var TERM_KEYS = TERMS.map(function (t, i) { return { key: t.key, i: i }; })
    .sort(function (a, b) { return (b.key.length - a.key.length) || (a.i - b.i); })
    .map(function (x) { return x.key; });

  // Elements whose text is never marked (HTML names upper-case, SVG names as written).
  var TERM_SKIP = {
    SCRIPT: 1, STYLE: 1, TEXTAREA: 1, INPUT: 1, BUTTON: 1, CODE: 1, OPTION: 1, SELECT: 1,
    svg: 1, text: 1, tspan: 1
  };
  var MAX_PASSES = 12;

  window.TERMS = TERMS;
  window.TERM_KEYS = TERM_KEYS;

  function skipped(node, root) {
    for (var el = node.parentNode; el && el !== root; el = el.parentNode) {
      if (el.nodeType !== 1) continue;
      if (TERM_SKIP[el.tagName] === 1) return true;
      if (el.classList && (el.classList.contains('tm') || el.classList.contains('tmpop'))) return true;
    }
    return false;
  }

  function marker(key, text) {
    var t = BY_KEY[key];
    var span = document.createElement('span');
    span.className = 'tm';
    span.setAttribute('data-t', key);
    span.appendChild(document.createTextNode(text));
    var i = document.createElement('i');
    i.textContent = 'i';
    i.title = t.name + ' — 押すと説明が出ます';
    span.appendChild(i);
    return span;
  }

  // One pass: at most one term per text node, the earliest one (the longer key at a tie).
  function markTermsOnce(root) {
    var nodes = [];
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!/\S/.test(n.nodeValue) || skipped(n, root)) continue;
      nodes.push(n);
    }
    var marked = false;
    nodes.forEach(function (node) {
      var text = node.nodeValue;
      var best = null;
      var at = -1;
      for (var k = 0; k < TERM_KEYS.length; k++) {
        var idx = text.indexOf(TERM_KEYS[k]);
        if (idx >= 0 && (at < 0 || idx < at)) { at = idx; best = TERM_KEYS[k]; }
      }
      if (best === null) return;
      var parent = node.parentNode;
      var after = text.slice(at + best.length);
      // a term that begins a word of Latin letters ("＠i") is marked with the whole word, so
      // that the "i" never stands inside it
      var rest = /^[A-Za-z]+/.exec(after);
      var word = rest ? best + rest[0] : best;
      if (rest) after = after.slice(rest[0].length);
      node.nodeValue = text.slice(0, at);
      var m = marker(best, word);
      parent.insertBefore(m, node.nextSibling);
      if (after !== '') parent.insertBefore(document.createTextNode(after), m.nextSibling);
      marked = true;
    });
    return marked;
  }

  window.markTerms = function (root) {
    if (!root || typeof root.nodeType !== 'number') return;
    for (var pass = 0; pass < MAX_PASSES; pass++) {
      if (!markTermsOnce(root)) return;
    }
  };

  // ---- the pop-up ----
  function closeAll() {
    var open = document.querySelectorAll('.tmpop');
    for (var i = 0; i < open.length; i++) open[i].remove();
  }
  window.__tmClose = closeAll;

  function viewport() {
    return { w: window.innerWidth || 1200, h: window.innerHeight || 800 };
  }

  function openFor(mark) {
    var t = BY_KEY[mark.getAttribute('data-t')];
    if (!t) return;
    var pop = document.createElement('div');
    pop.className = 'tmpop';
    pop.setAttribute('role', 'dialog');
    var head = document.createElement('b');
    head.className = 'tmh';
    head.textContent = t.name;
    pop.appendChild(head);
    var body = document.createElement('div');
    body.className = 'tmb';
    body.innerHTML = t.html; // the table's own fixed text, never outside data
    pop.appendChild(body);
    var go = document.createElement('button');
    go.type = 'button';
    go.className = 'tmgo';
    go.textContent = '学びでちゃんと知る ›';
    pop.appendChild(go);

    var vp = viewport();
    var r = mark.getBoundingClientRect();
    var w = Math.max(240, Math.min(340, vp.w - 24));
    var left = r.left;
    if (left + w > vp.w - 12) left = vp.w - w - 12;
    if (left < 12) left = 12;
    pop.style.width = w + 'px';
    pop.style.left = left + 'px';
    if (vp.h - r.bottom < 130 && r.top > 150) pop.style.bottom = (vp.h - r.top + 7) + 'px';
    else pop.style.top = (r.bottom + 7) + 'px';
    document.body.appendChild(pop);
    window.__layerOpen(closeAll, { el: pop });
  }

  // Every click is seen here first: open pop-ups close, and a press on a marker opens its own.
  document.addEventListener('click', function (e) {
    var target = e.target && e.target.nodeType === 1 ? e.target : (e.target && e.target.parentElement);
    var go = target && target.closest ? target.closest('.tmpop .tmgo') : null;
    closeAll();
    if (go) {
      e.stopPropagation();
      window.__goto('manabi');
      return;
    }
    var mark = target && target.closest ? target.closest('.tm') : null;
    if (!mark) return;
    e.stopPropagation();
    e.preventDefault();
    openFor(mark);
  }, true);

  document.addEventListener('scroll', closeAll, true);
  window.addEventListener('resize', closeAll);
})();
