// Learning and help links on the page side: the learning-step links under the goal cards, the
// study rows of the learning screen, the help buttons "この画面の使い方", the openers of the request
// form, the AI course and the settings plug-in, and the two learning buttons of the monthly close.
// Every destination lives in the backend; the page only names what it wants.
// Loads the link lists once when the page is ready; nothing reloads them.
(function () {
  'use strict';

  // Page copies of the backend's tables, for the page outside the application window and for a
  // list call that fails or answers nothing.
  var MANABI = [
    { head: '目標を決める', name: '目標は＠（1人あたり粗利）から決める', decided: true },
    { head: '目標純利益', name: '目標純利益から今期の目標 1・2・3 を逆算する', decided: true },
    { head: '必要粗利', name: '必要粗利 ＝ 経費 ＋ 役員報酬 の組み立て方', decided: true },
    { head: '粗利の配分', name: '粗利を 4 : 2 : 2 : 2 に配る理由', decided: true },
    { head: '粗利のギネスの線', name: '過去最高の粗利を線として引く', decided: true },
    { head: '余裕度24', name: '余裕度24：無給でも回る期間を逆算する', decided: true },
    { head: 'RUREZ', name: 'RUREZ の逆算ワークシートの使い方', decided: true },
    { head: '3つの入口', name: '目標設定の3つの入口から考える', decided: true },
    { head: '税のつみたて', name: '毎月よけておく税の決め方', decided: true },
    { head: '人生の時間割', name: '人生の時間割を描く', decided: false }
  ];
  var MANABI_PAGE = [
    { group: '戦略', title: '商品の置き場所', sub: '商品をどこに置くか（模式図の4つの象限）', decided: true },
    { group: '戦略', title: '棚の並び', sub: '我が社は棚のどこに並ぶか', decided: true },
    { group: '戦略', title: '＠から目標を決める', sub: '1人あたり粗利で目標を立てる', decided: true },
    { group: '戦略', title: '粗利の配分', sub: '4 : 2 : 2 : 2 で人件費・固定費・未来費・利益に配る', decided: true },
    { group: '戦略', title: 'お客さまの層', sub: 'ベーシック・リーダー・アンバサダー', decided: true },
    { group: '戦略', title: 'RUREZ の読み方', sub: '売上から利益までの流れを一枚で見る', decided: true },
    { group: 'リズム', title: '年のリズム', sub: '1年の山と谷をカレンダーで見る', decided: true, yt: true },
    { group: 'リズム', title: '月のリズム', sub: '月初・月中・月末にすること', decided: true, yt: true },
    { group: 'リズム', title: '毎月5日の反省会', sub: '粗利から始める4段の反省会', decided: true, yt: true },
    { group: 'リズム', title: '締めの日の決め方', sub: '月次決算を早く締める', decided: true, yt: true },
    { group: '仕事', title: '時間の配り方', sub: '時間をどう配るか', decided: true },
    { group: '仕事', title: '休み方', sub: 'いつ休むか', decided: false }
  ];
  window.MANABI = MANABI;
  window.MANABI_PAGE = MANABI_PAGE;

  var SECTIONS = { '戦略': 'manabi-senryaku', 'リズム': 'manabi-rhythm', '仕事': 'manabi-shigoto' };

  var el = window.__el, errText = window.__errText, call = window.__call;
  function bold(text) { return el('b', '', text); }

  function listOr(name, copy) {
    if (!window.__ipc()) return Promise.resolve(copy);
    return call(name).then(function (v) {
      return Array.isArray(v) && v.length > 0 ? v : copy;
    }, function () { return copy; });
  }
  function screenEl(key) { return document.querySelector('.main .screen[data-screen="' + key + '"]'); }
  function shownKey() {
    var s = document.querySelector('.main .screen.active[data-screen]');
    return s ? s.getAttribute('data-screen') : null;
  }

  // ---- learning-step links under the goal cards ----
  // The title as written: a glossary marker's "i" is not part of it.
  function cardTitle(card) {
    var t = card.querySelector('.bh .bt') || card.querySelector('h4, h3, h5');
    if (!t) return '';
    var copy = t.cloneNode(true);
    var marks = copy.querySelectorAll('.tm > i');
    for (var i = 0; i < marks.length; i++) marks[i].remove();
    return copy.textContent.replace(/\s+/g, ' ').trim();
  }

  function stepLine(step) {
    var line = el('div', step.decided ? 'manabi' : 'manabi undecided');
    line.appendChild(document.createTextNode(step.decided
      ? 'これを決めるには、こちらで学べます →'
      : 'この項目の教材はまだ決めていません。ひとまず →'));
    var go = el('button', 'mb-go', String(step.name));
    go.type = 'button';
    go.addEventListener('click', function () {
      if (!window.__ipc()) return;
      call('open_manabi', { head: String(step.head) }).catch(function () {});
    });
    line.appendChild(go);
    if (step.decided) {
      var flow = el('span', 'manabi-flow');
      flow.appendChild(document.createTextNode('ログインは2時間で切れます。切れていると'));
      flow.appendChild(bold('ログイン画面'));
      flow.appendChild(document.createTextNode('が出ます。ログインしたあとに'));
      flow.appendChild(bold('「419 ページの有効期限が切れました」'));
      flow.appendChild(document.createTextNode('と出たら、'));
      flow.appendChild(bold('もう一度ここを押してください'));
      flow.appendChild(document.createTextNode('。今度は直接開きます。'));
      line.appendChild(flow);
    }
    return line;
  }

  function addStepLinks() {
    var screens = ['settings', 'bunseki'].map(screenEl).filter(function (s) {
      return s && s.getAttribute('data-manabi') !== 'done';
    });
    if (screens.length === 0) return Promise.resolve();
    return listOr('manabi_links', MANABI).then(function (steps) {
      screens.forEach(function (screen) {
        if (screen.getAttribute('data-manabi') === 'done') return;
        for (var i = 0; i < screen.children.length; i++) {
          var card = screen.children[i];
          if (!card.classList.contains('card') && !card.classList.contains('bsec')) continue;
          var title = cardTitle(card);
          if (title === '') continue;
          var step = null;
          for (var k = 0; k < steps.length; k++) {
            var head = steps[k] && steps[k].head != null ? String(steps[k].head) : '';
            if (head !== '' && title.indexOf(head) === 0) { step = steps[k]; break; }
          }
          if (!step || card.querySelector('.manabi')) continue;
          var bb = null;
          for (var j = 0; j < card.children.length; j++) {
            if (card.children[j].classList.contains('bb')) { bb = card.children[j]; break; }
          }
          (bb || card).appendChild(stepLine(step));
        }
        screen.setAttribute('data-manabi', 'done');
      });
    });
  }

  // ---- study rows of the learning screen ----
  function studyRow(row) {
    var yt = row.yt === true;
    var btn = el('button', row.decided === false ? 'manabi-row undecided' : 'manabi-row');
    btn.type = 'button';
    var head = el('span', 'mr-head');
    head.appendChild(el('span', 'mr-t', String(row.title)));
    if (yt) {
      var mark = el('span', 'manabi-yt');
      mark.title = 'YouTube が開きます';
      head.appendChild(mark);
    }
    btn.appendChild(head);
    var sub = el('span', 'mr-s', row.sub == null ? '' : String(row.sub));
    if (row.decided === false) sub.appendChild(el('span', 'mr-undecided', '（教材はまだ決めていません・コースの入口が開きます）'));
    btn.appendChild(sub);
    btn.addEventListener('click', function () {
      if (!window.__ipc()) {
        window.__quorvaneToast('会員サイトはアプリの中でだけ開けます', 'err');
        return;
      }
      call('open_manabi_page', { title: String(row.title) }).then(function () {
        window.__quorvaneToast(yt
          ? 'ブラウザで YouTube を開きました。'
          : 'ブラウザで会員サイトを開きました。ログイン画面が出たら、入ったあともう一度押してください。', 'ok');
      }, function (e) {
        window.__quorvaneToast((yt ? 'YouTube' : '会員サイト') + 'を開けませんでした：' + errText(e), 'err');
      });
    });
    return btn;
  }

  function fillStudyRows() {
    var lists = {};
    var keys = Object.keys(SECTIONS);
    for (var i = 0; i < keys.length; i++) {
      var sec = document.getElementById(SECTIONS[keys[i]]);
      var list = sec ? sec.querySelector('.manabi-list') : null;
      if (!list) return Promise.resolve();
      lists[keys[i]] = list;
    }
    return listOr('manabi_page_list', MANABI_PAGE).then(function (rows) {
      rows.forEach(function (row) {
        if (!row || !window.__has(lists, row.group)) return;
        lists[row.group].appendChild(studyRow(row));
      });
    });
  }

  // ---- help buttons ----
  function openHelp(key) {
    var screen = key || shownKey() || 'top';
    call('open_help', { screen: String(screen) }).catch(function () {});
  }

  function helpButton(key) {
    var btn = el('button', 'btn helpbtn');
    btn.type = 'button';
    btn.title = 'この画面の使い方をブラウザで開きます。';
    btn.setAttribute('data-help-screen', key);
    btn.appendChild(el('span', 'hb-q', '?'));
    btn.appendChild(document.createTextNode('この画面の使い方'));
    btn.addEventListener('click', function () { openHelp(key); });
    return btn;
  }

  function addHelpButtons() {
    var settingsHelp = document.getElementById('help-open');
    if (settingsHelp) {
      settingsHelp.title = '外のブラウザで、いま見ている画面の使い方を開きます。';
      settingsHelp.addEventListener('click', function (e) {
        if (e.preventDefault) e.preventDefault();
        openHelp(window.__LAST_SCREEN ? String(window.__LAST_SCREEN) : shownKey());
      });
    }
    if (!window.__ipc()) return Promise.resolve();
    return call('help_screens').then(function (keys) {
      if (!Array.isArray(keys)) return;
      keys = keys.map(String);
      var asks = document.querySelectorAll('.main .screen[data-screen] .askbtn');
      for (var i = 0; i < asks.length; i++) {
        var ask = asks[i];
        var key = ask.closest('.screen[data-screen]').getAttribute('data-screen');
        if (keys.indexOf(key) < 0 || ask.parentNode.classList.contains('scr-links')) continue;
        var wrap = el('span', 'scr-links');
        ask.parentNode.insertBefore(wrap, ask);
        wrap.appendChild(ask);
        wrap.appendChild(helpButton(key));
      }
      keys.forEach(function (k) {
        var screen = screenEl(k);
        if (!screen || screen.querySelector('.askbtn, .helpbtn')) return;
        var snav = null;
        for (var j = 0; j < screen.children.length; j++) {
          if (screen.children[j].classList.contains('snav')) { snav = screen.children[j]; break; }
        }
        if (snav && !screen.classList.contains('nav-in-side')) { snav.appendChild(helpButton(k)); return; }
        var row = screen.querySelector('.msk-main');
        if (row) { row.appendChild(helpButton(k)); return; }
        var line = el('div', 'scr-links');
        line.appendChild(helpButton(k));
        screen.insertBefore(line, screen.firstChild);
      });
      var links = document.querySelectorAll('.lnk[data-help]');
      for (var m = 0; m < links.length; m++) {
        (function (link) {
          link.addEventListener('click', function (e) {
            e.preventDefault();
            openHelp(link.getAttribute('data-help'));
          });
        })(links[m]);
      }
    }, function () { /* no help buttons without the list */ });
  }

  // ---- openers ----
  function wireOpener(id, command) {
    var btn = document.getElementById(id);
    if (!btn) return;
    btn.addEventListener('click', function () {
      if (!window.__ipc()) return;
      call(command).catch(function () {});
    });
  }

  function wireGetsujiButton(id, command, name) {
    var btn = document.getElementById(id);
    if (!btn) return;
    btn.addEventListener('click', function () {
      call(command).then(function () {
        window.__quorvaneToast('ブラウザで ' + name + ' を開きました。', 'ok');
      }, function (e) {
        window.__quorvaneToast(name + ' を開けませんでした：' + errText(e), 'err');
      });
    });
  }

  function start() {
    wireOpener('yobo-open', 'open_request_page');
    wireOpener('aikoza-open', 'open_ai_koza');
    wireOpener('stp-plugin', 'open_settei_plugin');
    if (window.__ipc()) {
      wireGetsujiButton('getsuji-kiso', 'open_getsuji_kiso', '月次決算の学び先（基礎）');
      wireGetsujiButton('getsuji-tsuika', 'open_getsuji_tsuika', '月次決算の学び先（追加）');
    }
    addHelpButtons();
    addStepLinks();
    fillStudyRows();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
