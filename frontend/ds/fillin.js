// Fill-in bars: at the top of a screen whose data is missing, a bar says so and offers to
// import the business's own data or to try the sample. Also the return to the screen the
// user came from once the page has reloaded after installing the sample.
(function () {
  'use strict';

  var T = window.__dsTools;
  var AFTER_GOTO = 'quorvane.after_sample_goto';
  var AFTER_SNAV = 'quorvane.after_sample_snav';
  var AFTER_SHOWN = 'quorvane.after_import_shown';
  var SAMPLE_LEAD = 'サンプルデータを入れると';
  var SAMPLE_LABEL = 'サンプルデータを入れて試す';

  // The bar of each data screen, and what its table brings.
  var BARS = [
    { screen: 'bunseki', table: 'import_accounting' },
    { screen: 'getsuji', table: 'import_accounting' },
    { screen: 'kokyaku', table: 'customer' }
  ];
  var TABLE_TEXT = {
    customer: 'UTAGE や CSV で顧客名簿を取り込むと、お客さまの5つの区分・顧客レントゲン・バブルチャートがここに出ます。サンプルデータを入れると、架空の会社の 25 人で全部の箱を試せます。',
    import_accounting: 'マネーフォワードを繋ぐか、会計の CSV を取り込むと、移動平均・赤道日・RUREZ 面積図・月次決算がここに出ます。サンプルデータを入れると、架空の会社の 20 ヶ月分で全部の箱を試せます。'
  };
  var LOOKS = {
    sample: { badge: '見本', title: 'この画面は、見本の数字に入っていません', sampleButton: false },
    own: { badge: '未接続', title: 'この画面の数字は、まだ繋がっていません', sampleButton: false },
    empty: { badge: '空', title: 'まだ数字が入っていません', sampleButton: true }
  };

  var el = window.__el;


  function setFragment(key) {
    try { history.replaceState(history.state, '', '#' + key); } catch (e) {
      try { location.hash = key; } catch (e2) { /* the screen still changes */ }
    }
  }

  // A screen's markup may bring its own bar; one is added under the heading when it does not.
  function ensureBars() {
    for (var i = 0; i < BARS.length; i++) {
      var screen = document.querySelector('.screen[data-screen="' + BARS[i].screen + '"]');
      if (!screen || screen.querySelector('.fillin[data-fill]')) continue;
      var bar = el('div', 'fillin');
      bar.setAttribute('data-fill', BARS[i].table);
      bar.hidden = true;
      var head = screen.querySelector(':scope > .scr-h');
      screen.insertBefore(bar, head ? head.nextSibling : screen.firstChild);
    }
  }

  function noteFor(table, state) {
    var text = TABLE_TEXT[table] || '';
    var cut = text.indexOf(SAMPLE_LEAD);
    var note = el('p', 'fi-note');
    if (state === 'empty' || cut < 0) {
      note.textContent = text;
      return note;
    }
    note.appendChild(document.createTextNode(text.slice(0, cut)));
    if (state === 'sample') {
      note.appendChild(el('b', '', 'この下に出ている数字は、見え方を確かめてもらうための見本です。'));
      note.appendChild(document.createTextNode('あなたの数字ではありません。'));
    }
    return note;
  }

  function installSample(btn) {
    if (!window.__ipc()) return;
    btn.disabled = true;
    btn.textContent = '入れています…';
    var current = document.querySelector('.side .sitem.on[data-goto]');
    if (current) {
      window.__ssSet(AFTER_GOTO, current.getAttribute('data-goto'));
      var group = current.getAttribute('data-snav');
      if (group) window.__ssSet(AFTER_SNAV, group);
    }
    T.settle('sample_data_install').then(function (r) {
      if (r.ok) { window.__pageReload(); return; }
      window.__shirase('サンプルデータを入れられませんでした：' + window.__errText(r.error), 'err');
      btn.disabled = false;
      btn.textContent = SAMPLE_LABEL;
    });
  }

  // When the data state could not be read the bar says so, with the backend's text, instead
  // of calling the screen empty; importing or trying the sample would meet the same failure.
  function failedBar(bar, text) {
    var title = el('div', 'fi-title');
    title.appendChild(el('span', 'fi-badge', '読めません'));
    title.appendChild(document.createTextNode('読み込みに失敗：' + text));
    bar.replaceChildren(title);
    bar.classList.add('fi-failed');
    bar.hidden = false;
  }

  function fillBar(bar, table, state) {
    var failed = window.__DS && typeof window.__DS.failed === 'string' ? window.__DS.failed : null;
    if (failed !== null) { failedBar(bar, failed); return; }
    bar.classList.remove('fi-failed');
    var look = LOOKS[state] || LOOKS.empty;
    var title = el('div', 'fi-title');
    title.appendChild(el('span', 'fi-badge', look.badge));
    title.appendChild(document.createTextNode(look.title));

    var buttons = el('div', 'fi-btns');
    var importBtn = el('button', 'fi-btn fi-import', '自社のデータを取り込む');
    importBtn.type = 'button';
    importBtn.addEventListener('click', function () {
      window.__goto('jisha');
      setFragment('jisha');
    });
    buttons.appendChild(importBtn);
    if (look.sampleButton) {
      var sampleBtn = el('button', 'fi-btn fi-sample', SAMPLE_LABEL);
      sampleBtn.type = 'button';
      sampleBtn.addEventListener('click', function () { installSample(sampleBtn); });
      buttons.appendChild(sampleBtn);
    }

    bar.replaceChildren(title, buttons, noteFor(table, state === 'sample' || state === 'own' ? state : 'empty'));
    bar.hidden = false;
  }

  // Once the data state is known its event carries the counts; before it they are asked for.
  function paintBars(e) {
    var told = e && e.detail && e.detail.counts && typeof e.detail.counts === 'object';
    var counted = told ? Promise.resolve({ ok: true, value: e.detail.counts }) : T.settle('data_status');
    counted.then(function (r) {
      var counts = r.ok && r.value && typeof r.value === 'object' ? r.value : {};
      var state = window.__DS && window.__DS.state ? window.__DS.state : 'empty';
      var bars = document.querySelectorAll('.fillin[data-fill]');
      for (var i = 0; i < bars.length; i++) {
        var table = bars[i].getAttribute('data-fill');
        var n = T.count(counts, table);
        if (table === 'import_accounting') n = Math.max(n, T.count(counts, 'strac'));
        if (n > 0) {
          bars[i].hidden = true;
          bars[i].replaceChildren();
        } else {
          fillBar(bars[i], table, state);
        }
      }
    });
  }

  // An import that wrote rows changes the data state, which is decided once per page load:
  // a new load decides it again. The user comes back to the screen and part of it they were
  // on, and the import's message lines (element ids) read as they did before the reload.
  window.__dsReloadAfterImport = function (screen, part, ids) {
    var shown = [];
    (ids || []).forEach(function (id) {
      var node = document.getElementById(id);
      if (node) shown.push({ id: id, text: node.textContent, cls: node.className, hidden: node.hidden });
    });
    window.__ssSet(AFTER_GOTO, screen);
    if (part) window.__ssSet(AFTER_SNAV, part); else window.__ssRemove(AFTER_SNAV);
    window.__ssSet(AFTER_SHOWN, JSON.stringify(shown));
    setFragment(screen);
    window.__pageReload();
  };

  // The message lines carried over a reload, put back as plain text.
  function restoreShown() {
    var raw = window.__ssGet(AFTER_SHOWN);
    if (raw === null) return;
    window.__ssRemove(AFTER_SHOWN);
    var shown;
    try { shown = JSON.parse(raw); } catch (e) { return; }
    if (!Array.isArray(shown)) return;
    shown.forEach(function (s) {
      var node = s && typeof s.id === 'string' ? document.getElementById(s.id) : null;
      if (!node) return;
      node.textContent = typeof s.text === 'string' ? s.text : '';
      if (typeof s.cls === 'string') node.className = s.cls;
      node.hidden = s.hidden === true;
    });
  }

  // Opens a part of a screen: a group of a grouped screen, or a page of a paged one.
  function openPart(key, part) {
    var open = window.__snavShow && window.__snavShow[key];
    var nav = window.__pageNav && window.__pageNav[key];
    try {
      if (typeof open === 'function') open(part);
      else if (nav && typeof nav.show === 'function') nav.show(part);
    } catch (e) { if (window.console) console.error(e); }
  }

  // After the reload that installing the sample or an import ends in: back to the screen the
  // user was on.
  function returnAfterReload() {
    restoreShown();
    var key = window.__ssGet(AFTER_GOTO);
    if (!key) return;
    var group = window.__ssGet(AFTER_SNAV);
    window.__ssRemove(AFTER_GOTO);
    window.__ssRemove(AFTER_SNAV);
    // A screen chosen after the start (a press, a link) wins: the return never takes it away.
    var moved = false;
    function onScreen() { moved = true; }
    setTimeout(function () { document.addEventListener('quorvane:screen', onScreen); }, 0);
    setTimeout(function () {
      document.removeEventListener('quorvane:screen', onScreen);
      if (moved) return;
      window.__goto(key);
      if (group) openPart(key, group);
    }, 400);
  }

  document.addEventListener('quorvane:ds', paintBars);
  T.whenReady(function () {
    ensureBars();
    paintBars();
    returnAfterReload();
  });
})();
