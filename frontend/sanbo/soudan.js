// The advisor screen's consultations: the tabs and the full list by state, the menu to rename,
// archive, delete and restore, opening one to continue it, the closing with one or two decisions
// and the previous homework.
// Loads the consultations and the homework when the page is ready; the consultations again on
// quorvane:sanbo-incident and after each of its own changes.
(function () {
  'use strict';

  var NEW_TEXT = 'あたらしい相談です。今、ビジネスでひとりで考えると堂々巡りになるあれやこれ、ここで切り分けましょう。ぼんやりとしたことからでいいです。';
  var nav = { view: 'active', active: [], shown: 8, counts: { active: 0, archived: 0, deleted: 0 }, list: null, menu: null };

  function $(id) { return document.getElementById(id); }
  var invoke = window.__call, el = window.__el, errText = window.__errText;
  function btn(cls, text) { var b = el('button', cls, text); b.type = 'button'; return b; }
  // a window's button row: [class, text] pairs, answered as the buttons in the same order
  function buttonRow(box, specs) {
    var row = el('div', 'sb-modal-btns');
    var out = specs.map(function (x) { var b = btn(x[0], x[1]); row.appendChild(b); return b; });
    box.appendChild(row);
    return out;
  }
  // headings are cut short without a mark: the tab and the list show as much as fits
  function cut(t, n) { return Array.from(String(t)).slice(0, n).join(''); }
  // the screen's other boxes build their buttons the same way
  window.__sbKit = { btn: btn };
  function heading(it) {
    var c = [it.title, it.first_line, it.next_topic];
    for (var i = 0; i < c.length; i++) if (c[i] !== null && c[i] !== undefined && String(c[i]) !== '') return String(c[i]);
    return '（まだ何も書いていません）';
  }
  // msg_count counts the stored turns of both sides; one exchange is a question
  // with its answer, and a question still waiting for one counts as begun
  function exchanges(msgCount) {
    var n = Number(msgCount);
    return Number.isFinite(n) && n > 0 ? Math.ceil(n / 2) : 0;
  }
  function current() { return window.__sbState ? window.__sbState.incident() : null; }
  function setCurrent(id) { if (window.__sbState) window.__sbState.setIncident(id); }
  function closeMsg(text) { $('sb-close-msg').textContent = text; }

  // the full list window, forgotten once it has been closed in any way
  function listOpen() {
    if (nav.list && !nav.list.el.isConnected) nav.list = null;
    return !!nav.list;
  }

  // ---- lists ----
  // The counts are read again after every list load, whatever it answered: a list that
  // changed under the screen changes them too.
  function paintViews() {
    var views = $('sb-views').querySelectorAll('.sb-view');
    for (var i = 0; i < views.length; i++) {
      views[i].querySelector('.sb-count').textContent = String(nav.counts[views[i].getAttribute('data-view')]);
      views[i].classList.toggle('on', views[i].getAttribute('data-view') === nav.view);
    }
  }
  function loadCounts() {
    return invoke('sanbo_incident_counts', {}).then(function (c) {
      nav.counts = { active: (c && c.active) || 0, archived: (c && c.archived) || 0, deleted: (c && c.deleted) || 0 };
      var any = nav.counts.active + nav.counts.archived + nav.counts.deleted > 0;
      $('sb-views').hidden = !any;
      $('sb-all').hidden = !any;
      paintViews();
    }, function () {});
  }

  function loadActive() {
    return invoke('sanbo_incidents', { limit: 60, filter: 'active' }).then(function (r) {
      nav.active = Array.isArray(r) ? r : [];
      paintTabs();
    }, function () {}).then(loadCounts);
  }

  // the open list reloads the tabs as well (by itself in the active view, or through loadActive)
  function reload() {
    return listOpen() ? loadList() : loadActive();
  }
  window.__sbReloadIncidents = reload;

  function paintTabs() {
    var box = $('sb-itabs');
    box.textContent = '';
    if (!nav.active.length) { box.appendChild(el('p', 'sb-empty', 'まだ相談がありません')); return; }
    nav.active.slice(0, nav.shown).forEach(function (it) {
      var tab = el('div', 'sb-itab' + (it.id === current() ? ' on' : ''));
      tab.setAttribute('data-id', String(it.id));
      var open = btn('sb-itab-open');
      if (!it.finished_at) open.appendChild(el('span', 'sb-dot', '●'));
      open.appendChild(el('span', 'sb-itab-name', cut(heading(it), 22)));
      open.addEventListener('click', function () { openIncident(it.id); });
      var more = btn('sb-more', '⋯');
      more.setAttribute('title', 'アーカイブ・削除・名前を変える');
      more.addEventListener('click', function (e) { e.stopPropagation(); openMenu(more, it, 'active'); });
      tab.appendChild(open);
      tab.appendChild(more);
      box.appendChild(tab);
    });
    var left = nav.active.length - nav.shown;
    if (left > 0) {
      var b = btn('sb-nav-btn sb-showmore', 'さらに' + Math.min(left, 20) + '件を表示');
      b.addEventListener('click', function () { nav.shown += 20; paintTabs(); });
      box.appendChild(b);
    }
  }

  // ---- the full list window ----
  function openList() {
    nav.list = window.__sbModal(function (box, close) {
      box.id = 'sb-list';
      box.appendChild(el('p', 'sb-modal-kicker', 'AI-Orin ／ これまでの相談'));
      box.appendChild(el('h3', 'sb-modal-title', '開くとタブになります'));
      box.appendChild(el('p', 'sb-modal-sub', '選ぶと、その相談の続きから話せます。'));
      var views = el('div', 'sb-views');
      [['active', '相談中'], ['archived', 'アーカイブ'], ['deleted', 'ゴミ箱']].forEach(function (v) {
        var b = btn('sb-view' + (nav.view === v[0] ? ' on' : ''), v[1]);
        b.setAttribute('data-view', v[0]);
        b.addEventListener('click', function () { switchView(v[0]); });
        views.appendChild(b);
      });
      box.appendChild(views);
      box.appendChild(el('div', 'sb-list-items'));
      var foot = btn('sb-btn', '閉じる');
      foot.addEventListener('click', close);
      box.appendChild(foot);
    });
    return loadList();
  }

  function switchView(view) {
    nav.view = view;
    paintViews();
    if (listOpen()) {
      var vs = nav.list.el.querySelectorAll('.sb-view');
      for (var i = 0; i < vs.length; i++) vs[i].classList.toggle('on', vs[i].getAttribute('data-view') === view);
      return loadList();
    }
    return openList();
  }

  function loadList() {
    var view = nav.view;
    var list = nav.list;
    return invoke('sanbo_incidents', { limit: 60, filter: view }).then(function (r) {
      if (!list || nav.list !== list) return loadCounts();
      var items = Array.isArray(r) ? r : [];
      var after;
      if (view === 'active') { nav.active = items; paintTabs(); after = loadCounts(); } else after = loadActive();
      var title = list.el.querySelector('.sb-modal-title');
      title.textContent = '開くとタブになります' + (items.length ? '（' + items.length + '件）' : '');
      var box = list.el.querySelector('.sb-list-items');
      box.textContent = '';
      if (!items.length) {
        box.appendChild(el('p', 'sb-empty', view === 'active' ? 'まだありません。下に一言書くと、ここに残ります。'
          : view === 'archived' ? 'アーカイブに入れた相談はまだありません。' : 'ゴミ箱は空です。'));
      }
      items.forEach(function (it) {
        var row = el('div', 'sb-list-item' + (it.id === current() ? ' on' : ''));
        row.setAttribute('data-id', String(it.id));
        var main = el('div', 'sb-list-main');
        main.appendChild(el('b', null, cut(heading(it), 48)));
        var when = String(it.happened_at || '').slice(5, 16).replace('-', '/');
        var st = view === 'deleted' ? 'ゴミ箱' : view === 'archived' ? 'アーカイブ' : (it.finished_at ? '締めた' : '続きから話せます');
        main.appendChild(el('small', 'sb-small', when + '　' + exchanges(it.msg_count) + '往復　' + st));
        main.addEventListener('click', function () { openIncident(it.id); });
        var more = btn('sb-more', '⋯');
        more.setAttribute('title', 'アーカイブ・削除・名前を変える');
        more.addEventListener('click', function (e) { e.stopPropagation(); openMenu(more, it, view); });
        row.appendChild(main);
        row.appendChild(more);
        box.appendChild(row);
      });
      if (view === 'active') {
        var b = btn('sb-btn', '＋ 新しい相談をはじめる');
        b.addEventListener('click', function () { newIncident(); });
        box.appendChild(b);
      }
      return after;
    }, function () {
      if (list && nav.list === list) {
        var box = list.el.querySelector('.sb-list-items');
        box.textContent = '';
        box.appendChild(el('p', 'sb-empty', '読み込めませんでした。'));
      }
      return loadCounts();
    });
  }

  // ---- opening and starting ----
  function openIncident(id) {
    return invoke('sanbo_history', { incidentId: id }).then(function (msgs) {
      window.__sbEndPersona();
      setCurrent(id);
      $('sb-log').textContent = '';
      var list = Array.isArray(msgs) ? msgs : [];
      if (!list.length) window.addMsg('ai', ['この相談にはまだ何も書かれていません。下に一言書いてみてください。']);
      list.forEach(function (m) { window.addMsg(m.role === 'ai' ? 'ai' : 'user', m.body); });
      paintTabs();
      if (listOpen()) nav.list.close();
      $('sb-input').focus();
    }, function () {});
  }
  window.__sbOpenIncident = openIncident;

  function newIncident() {
    window.__sbEndPersona();
    setCurrent(null);
    $('sb-log').textContent = '';
    window.addMsg('ai', [NEW_TEXT]);
    paintTabs();
    if (listOpen()) nav.list.close();
    $('sb-input').focus();
  }

  // ---- the menu ----
  function closeMenu() {
    if (nav.menu) { nav.menu.remove(); nav.menu = null; }
  }
  function openMenu(anchor, it, view) {
    closeMenu();
    var m = el('div', 'sb-menu');
    m.setAttribute('role', 'menu');
    var archived = !!it.archived_at || view === 'archived';
    var deleted = !!it.deleted_at || view === 'deleted';
    var add = function (text, fn) {
      var b = btn('sb-menu-item', text);
      b.addEventListener('click', function (e) { e.stopPropagation(); closeMenu(); fn(); });
      m.appendChild(b);
    };
    var act = function (cmd) {
      return function () {
        invoke(cmd, { incidentId: it.id }).then(function () {
          if ((cmd === 'sanbo_incident_archive' || cmd === 'sanbo_incident_delete') && it.id === current()) newIncident();
          reload();
        }, function (e) { window.__shirase('操作に失敗しました：' + errText(e), 'err'); });
      };
    };
    if (!deleted) add('名前を変える…', function () { rename(it); });
    if (!archived && !deleted) add('アーカイブに移す', act('sanbo_incident_archive'));
    if (archived && !deleted) add('相談中に戻す', act('sanbo_incident_unarchive'));
    if (!deleted) add('削除する（ゴミ箱に入れる）', act('sanbo_incident_delete'));
    if (deleted) add('ゴミ箱から戻す', act('sanbo_incident_restore'));
    document.body.appendChild(m);
    var r = anchor.getBoundingClientRect();
    m.style.top = Math.round(r.bottom + 4) + 'px';
    m.style.left = Math.max(8, Math.round(r.right - 200)) + 'px';
    nav.menu = m;
    // above the full list it may lie on: Escape closes the menu first, the list on the next press
    window.__layerOpen(closeMenu, { el: m, back: anchor });
  }
  document.addEventListener('click', function (e) { if (nav.menu && !nav.menu.contains(e.target)) closeMenu(); });

  function rename(it) {
    window.__sbModal(function (box, close) {
      box.id = 'sb-rename';
      box.appendChild(el('h3', 'sb-modal-title', '名前を付ける'));
      box.appendChild(el('p', 'sb-modal-sub', 'この相談に名前を付けます。空にすると、既定の見出し（最初の発言）に戻ります。'));
      var input = el('input', 'sb-field');
      input.type = 'text';
      input.maxLength = 80;
      input.setAttribute('placeholder', '例：値上げの相談');
      input.value = it.title || '';
      box.appendChild(input);
      var pair = buttonRow(box, [['sb-btn', 'やめる'], ['sb-btn sb-primary', 'この名前にする']]);
      var no = pair[0];
      var yes = pair[1];
      var go = function () {
        var t = input.value.trim();
        invoke('sanbo_incident_rename', { incidentId: it.id, title: t === '' ? null : t }).then(function () { close(); reload(); },
          function (e) { window.__shirase('名前を変えられませんでした：' + errText(e), 'err'); });
      };
      no.addEventListener('click', close);
      yes.addEventListener('click', go);
      input.addEventListener('keydown', function (e) { if (e.key === 'Enter' && !e.isComposing && e.keyCode !== 229) { e.preventDefault(); go(); } });
      setTimeout(function () { input.focus(); input.select(); }, 0);
    });
  }

  // ---- closing ----
  var fields = { w1: '', d1: '', w2: '', d2: '' };
  function openClosing() {
    window.__sbModal(function (box, close) {
      box.id = 'sb-closing';
      box.appendChild(el('p', 'sb-modal-kicker', 'AI-Orin ／ 今日の締め'));
      box.appendChild(el('h3', 'sb-modal-title', 'やることを、1つか2つだけ決めます'));
      box.appendChild(el('p', 'sb-modal-sub', '期限まで添えてください。次に開いたとき「前回の宿題」に出ます。'));
      var mk = function (key, label, type, ph) {
        var l = el('label', 'sb-fl');
        l.appendChild(el('span', null, label));
        var i = el('input', 'sb-field');
        i.type = 'text';
        i.id = 'sb-c-' + key;
        if (ph) i.setAttribute('placeholder', ph);
        if (type === 'date') window.__dateEntry(i, 'date');
        i.value = fields[key];
        i.addEventListener('input', function () { fields[key] = i.value; });
        l.appendChild(i);
        box.appendChild(l);
      };
      mk('w1', 'やること（1つめ）', 'text', '例：優良61人のうち値段を触らない人を10人 名指しする');
      mk('d1', 'いつまでに', 'date');
      mk('w2', 'やること（2つめ・空でよい）', 'text', '空でよい');
      mk('d2', 'いつまでに', 'date');
      box.appendChild(window.__sbRich(el('p', 'sb-modal-note'), ['終わったら', { b: 'ここに戻って1行だけ' }, '報告してください。', 'br',
        '分からなくなったら', { b: '期限前でも戻ってよい' }, 'です。']));
      var pair = buttonRow(box, [['sb-btn sb-primary', 'やることを決めて終える'], ['sb-btn', 'まだ続ける']]);
      var yes = pair[0];
      var no = pair[1];
      no.addEventListener('click', close);
      yes.addEventListener('click', function () {
        var decisions = [];
        var unreadable = false;
        [['w1', 'd1'], ['w2', 'd2']].forEach(function (k) {
          var w = fields[k[0]].trim();
          if (!w) return;
          var deadline = window.__readDate(fields[k[1]], 'date');
          if (deadline === undefined) unreadable = true;
          decisions.push({ what: w, deadline: deadline === undefined ? null : deadline });
        });
        if (!decisions.length) { closeMsg('やることを1つは書いてください。'); return; }
        if (unreadable) { closeMsg('「いつまでに」は 2029-03-31 のように日付で入れるか、空にしてください。'); return; }
        var id = current();
        if (id === null) { closeMsg('先に相談を1往復してから締めてください。'); return; }
        invoke('sanbo_finish_incident', { incidentId: id, decisions: decisions }).then(function () {
          close();
          closeMsg('記録しました。決めたことは上の「⚑ 前回の宿題」に出ます。');
          fields = { w1: '', d1: '', w2: '', d2: '' };
          setCurrent(null);
          loadHomework();
          reload();
        }, function () { closeMsg('保存できませんでした。'); });
      });
    });
  }

  // ---- previous homework ----
  var homework = { items: [], failed: false };
  function loadHomework() {
    return invoke('sanbo_previous_brief', {}).then(function (b) {
      homework = { items: (b && Array.isArray(b.open_decisions)) ? b.open_decisions : [], failed: false };
      paintHomework();
    }, function () { homework = { items: [], failed: true }; paintHomework(); });
  }
  function paintHomework() {
    var b = $('sb-homework');
    b.hidden = homework.items.length === 0;
    b.textContent = '⚑ 前回の宿題（' + homework.items.length + '）';
  }
  function today() {
    return window.__ymd(new Date(Date.now()));
  }
  function openHomework() {
    window.__sbModal(function (box, close) {
      box.id = 'sb-hw';
      box.appendChild(el('p', 'sb-modal-kicker', 'AI-Orin ／ 前回の宿題'));
      box.appendChild(el('h3', 'sb-modal-title', 'まずここから'));
      box.appendChild(el('p', 'sb-modal-sub', '終わったら1行だけ報告してください。分からなくなったら期限前でも戻ってよいです。'));
      if (homework.failed) box.appendChild(el('p', 'sb-empty', '読み込めませんでした。'));
      else if (!homework.items.length) {
        box.appendChild(window.__sbRich(el('p', 'sb-empty'), ['まだ宿題はありません。', 'br', '今日の相談を締めると、ここに「やること」と期限が並びます。']));
      }
      var now = today();
      homework.items.forEach(function (d) {
        var row = el('div', 'sb-hw-item' + (d.status === 'done' ? ' done' : ''));
        row.appendChild(el('div', 'sb-hw-what', d.what));
        var over = d.deadline && String(d.deadline).slice(0, 10) < now;
        var line = el('div', 'sb-hw-when' + (over ? ' over' : ''), d.deadline ? d.deadline + ' まで' + (over ? '（過ぎています）' : '') : '期限なし');
        row.appendChild(line);
        var btns = el('div', 'sb-hw-btns');
        [['終わった', 'done', '報告しました'], ['まだ', 'carry_over', '続けます']].forEach(function (x) {
          var b = btn('sb-btn', x[0]);
          b.addEventListener('click', function () {
            invoke('sanbo_mark_decision', { decisionId: d.id, status: x[1] }).then(function () {
              btns.textContent = x[2];
              d.status = x[1];
              if (x[1] === 'done') row.classList.add('done');
            }, function () {});
          });
          btns.appendChild(b);
        });
        row.appendChild(btns);
        box.appendChild(row);
      });
      var c = btn('sb-btn', '閉じる');
      c.addEventListener('click', close);
      box.appendChild(c);
    });
  }

  function start() {
    if (!$('sb-nav')) return;
    $('sb-new').addEventListener('click', newIncident);
    $('sb-all').addEventListener('click', function () { openList(); });
    $('sb-homework').addEventListener('click', openHomework);
    $('sb-close').addEventListener('click', openClosing);
    var views = $('sb-views').querySelectorAll('.sb-view');
    for (var i = 0; i < views.length; i++) {
      (function (v) { v.addEventListener('click', function () { switchView(v.getAttribute('data-view')); }); })(views[i]);
    }
    document.addEventListener('quorvane:sanbo-incident', function () { reload(); });
    reload();
    loadHomework();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
