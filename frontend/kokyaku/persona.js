// The persona card of the customers screen: the persona documents with their time and size,
// the archive with restore and throw-away, the hand-over to the advisor's dialogue, the import
// from a project folder and the two-step export into one. Every answer or error goes to the
// one message line. Names, paths, plan descriptions, warnings and previews come from files the
// user brought in from other tools, so they go in as text only, never as markup.
// Loads when this script runs; again whenever the card comes into view (the show of the
// customers screen, or its page of the screen opened) and on quorvane:persona-written.
(function () {
  'use strict';

  var EMPTY = 'まだペルソナはありません。下の「新しく作る」または「AI-Orin と設定する」から始めてください。';
  var ARMED = 'もう一度押すと捨てます';
  var MENU_ROOM = 230; // the row menu keeps this far from the window's right edge

  // Page state: the selection, whether the archive list is open, and which throw-away
  // buttons have had their first press (cleared whenever the rows are rebuilt).
  var selected = null;
  var arcOpen = false;
  var armed = {};
  var reloadSeq = 0;
  var menu = null;

  function byId(id) { return document.getElementById(id); }
  function str(v) { return v === null || v === undefined ? '' : String(v); }
  var el = window.__el, errText = window.__errText, call = window.__call;
  function button(cls, text, title) {
    var b = el('button', cls, text);
    b.type = 'button';
    if (title) b.title = title;
    return b;
  }
  function say(text) { byId('persona-msg').textContent = text; }

  // Size in kilobytes with at most one decimal, never below 1: 40 bytes read "1", 2,345 "2.3".
  function sizeKb(bytes) {
    var n = Number(bytes);
    var kb = isFinite(n) ? Math.round(n / 100) / 10 : 0;
    return String(kb < 1 ? 1 : kb) + ' KB';
  }

  // ---- the list ----

  function setExport() {
    byId('persona-export').disabled = selected === null;
  }

  function select(name) {
    selected = name;
    var rows = byId('persona-list').querySelectorAll('.pe-row');
    for (var i = 0; i < rows.length; i++) {
      var on = rows[i].dataset.name === name;
      rows[i].classList.toggle('on', on);
      rows[i].setAttribute('aria-selected', on ? 'true' : 'false');
    }
    setExport();
  }

  function listRow(p) {
    var name = str(p.name);
    var row = el('div', 'pe-row');
    row.dataset.name = name;
    row.setAttribute('role', 'option');
    row.tabIndex = 0;
    var on = name === selected;
    if (on) row.classList.add('on');
    row.setAttribute('aria-selected', on ? 'true' : 'false');
    row.appendChild(el('b', 'pe-name', name));
    row.appendChild(el('span', 'pe-when', str(p.updated_at)));
    row.appendChild(el('span', 'pe-size', sizeKb(p.size)));
    var more = button('btn pe-more', '⋯', 'この行を、アーカイブする／捨てる');
    more.setAttribute('aria-haspopup', 'menu');
    more.addEventListener('click', function (e) {
      e.stopPropagation();
      openMenu(more, name);
    });
    row.appendChild(more);
    row.addEventListener('click', function () { select(name); });
    row.addEventListener('keydown', function (e) {
      if (e.target === row && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); select(name); }
    });
    return row;
  }

  function paintList(items) {
    var list = byId('persona-list');
    list.replaceChildren();
    if (!items.length) {
      list.removeAttribute('role');
      list.appendChild(el('p', 'note pe-empty', EMPTY));
      selected = null;
    } else {
      list.setAttribute('role', 'listbox');
      items.forEach(function (p) { list.appendChild(listRow(p && typeof p === 'object' ? p : {})); });
    }
    setExport();
  }

  // ---- the archive ----

  var archived = [];

  function paintArchive() {
    var box = byId('persona-arc');
    var toggle = byId('persona-arc-toggle');
    var list = byId('persona-arc-list');
    box.hidden = archived.length === 0;
    toggle.textContent = 'アーカイブ（' + archived.length + '）を' + (arcOpen ? '閉じる' : '見る');
    toggle.setAttribute('aria-expanded', arcOpen ? 'true' : 'false');
    list.replaceChildren();
    list.hidden = !arcOpen;
    if (!arcOpen) return;
    archived.forEach(function (p) {
      var name = str(p && p.name);
      var row = el('div', 'pe-row pe-arc-row');
      row.appendChild(el('span', 'pe-name', name));
      row.appendChild(el('span', 'pe-when', str(p && p.updated_at)));
      var back = button('btn', '戻す');
      back.addEventListener('click', function () { restore(name); });
      row.appendChild(back);
      row.appendChild(throwButton('btn pe-danger', '捨てる', name, true));
      byId('persona-arc-list').appendChild(row);
    });
  }

  // ---- reload ----

  function reload() {
    var seq = ++reloadSeq;
    armed = {};
    closeMenu();
    if (!window.__ipc()) { say('アプリを起動すると、ここに一覧が出ます。'); return Promise.resolve(); }
    return call('persona_list').then(function (items) {
      if (seq !== reloadSeq) return null;
      paintList(Array.isArray(items) ? items : []);
      return call('persona_list_archived').then(null, function () { return []; }).then(function (arc) {
        if (seq !== reloadSeq) return;
        archived = Array.isArray(arc) ? arc : [];
        paintArchive();
      });
    }, function (e) {
      if (seq === reloadSeq) say('一覧を読めませんでした：' + errText(e));
    });
  }

  // ---- archive, restore, throw-away ----

  function forget(name) {
    if (selected === name) selected = null;
  }

  function archive(name) {
    closeMenu();
    call('persona_archive', { name: name }).then(function () {
      say(name + ' をアーカイブしました（中身は残っています）。');
    }, function (e) {
      say('アーカイブできませんでした：' + errText(e));
    }).then(function () {
      forget(name);
      return reload();
    });
  }

  function restore(name) {
    call('persona_unarchive', { name: name }).then(function () {
      say(name + ' を一覧に戻しました。');
    }, function (e) {
      say('戻せませんでした：' + errText(e));
    }).then(reload);
  }

  function throwAway(name, fromArchive) {
    closeMenu();
    var args = fromArchive ? { name: name, archived: true } : { name: name };
    call('persona_delete', args).then(function (trashPath) {
      say(name + ' を AI作業ゴミ箱へ移しました：' + str(trashPath));
    }, function (e) {
      say('捨てられませんでした：' + errText(e));
    }).then(function () {
      if (!fromArchive) forget(name);
      return reload();
    });
  }

  // A throw-away button: its first press only changes its label, which stays until the row
  // is rebuilt; the second press throws the document away.
  function throwButton(cls, label, name, fromArchive) {
    var key = (fromArchive ? 'arc:' : 'list:') + name;
    var b = button(cls, armed[key] ? ARMED : label);
    b.addEventListener('click', function (e) {
      e.stopPropagation();
      if (!armed[key]) {
        armed[key] = true;
        b.textContent = ARMED;
        window.__layerOpen(function () { armed[key] = false; b.textContent = label; }, { el: b });
        return;
      }
      throwAway(name, fromArchive);
    });
    return b;
  }

  // ---- row menu ----

  function closeMenu() {
    if (menu && menu.parentNode) menu.parentNode.removeChild(menu);
    menu = null;
  }

  function openMenu(anchor, name) {
    closeMenu();
    var m = el('div', 'pe-menu');
    m.setAttribute('role', 'menu');
    var keep = button('pe-menu-item', 'アーカイブする（一覧から外す）');
    keep.setAttribute('role', 'menuitem');
    keep.addEventListener('click', function (e) { e.stopPropagation(); archive(name); });
    var drop = throwButton('pe-menu-item pe-danger-tx', '捨てる（AI作業ゴミ箱へ）', name, false);
    drop.setAttribute('role', 'menuitem');
    m.appendChild(keep);
    m.appendChild(drop);
    m.addEventListener('click', function (e) { e.stopPropagation(); });
    var r = anchor.getBoundingClientRect();
    m.style.left = Math.max(0, Math.min(r.left, window.innerWidth - MENU_ROOM)) + 'px';
    m.style.top = (r.bottom + 4) + 'px';
    document.body.appendChild(m);
    menu = m;
    window.__layerOpen(closeMenu, { el: m, back: anchor });
  }

  document.addEventListener('click', function (e) {
    if (menu && !menu.contains(e.target)) closeMenu();
  });

  // ---- hand-over to the advisor's dialogue ----

  function handOver(enter, focus) {
    window.__TAIWA_ENTER = enter;
    if (window.__lsSet) window.__lsSet('quorvane_sanbo_genre', 'hito');
    if (typeof window.__goto !== 'function') { say('相談の画面が見つかりませんでした。'); return; }
    window.__goto('sanbo');
    if (typeof window.__taiwaConsumeEnter === 'function') {
      window.__taiwaConsumeEnter();
    } else if (enter.name !== undefined && typeof window.__taiwaEnter === 'function') {
      // a dialogue without the signal's consumer is entered directly
      window.__TAIWA_ENTER = null;
      window.__taiwaEnter(enter.name);
    }
    if (focus) {
      setTimeout(function () {
        var input = byId('sb-input');
        if (input) input.focus();
      }, 80);
    }
  }

  // ---- import ----

  function importRun() {
    var path = byId('persona-import-path').value.trim();
    if (path === '') { say('パスを入れてください。'); return; }
    if (!window.__ipc()) { say('アプリを起動すると取り込めます。'); return; }
    call('persona_import_from_dir', { projectDir: path }).then(function (r) {
      r = r && typeof r === 'object' ? r : {};
      var got = Array.isArray(r.imported) ? r.imported.length : 0;
      var left = Array.isArray(r.skipped) ? r.skipped.length : 0;
      say('取り込み：' + got + '件／見送り：' + left + '件');
      return reload();
    }, function (e) {
      say('取り込みに失敗：' + errText(e));
    });
  }

  // ---- export: a preview first, then the writing ----

  function exportArgs(noBridge) {
    var path = byId('persona-export-path').value.trim();
    if (path === '') { say('配る先のパスを入れてください。'); return null; }
    if (selected === null) { say('先に配るペルソナを選んでください。'); return null; }
    if (!window.__ipc()) { say(noBridge); return null; }
    return { name: selected, projectDir: path, targetRuleFiles: null };
  }

  function hidePlan() {
    var plan = byId('persona-export-plan');
    plan.replaceChildren();
    plan.hidden = true;
    byId('persona-export-confirm').hidden = true;
  }

  var KINDS = { create: 'pe-pill-create', append: 'pe-pill-append', skip: 'pe-pill-skip' };

  function paintPlan(p) {
    p = p && typeof p === 'object' ? p : {};
    var plan = byId('persona-export-plan');
    plan.replaceChildren();
    (Array.isArray(p.warnings) ? p.warnings : []).forEach(function (w) {
      plan.appendChild(el('p', 'pe-warn', str(w)));
    });
    var line = function (label, value) {
      var d = el('p', 'pe-plan-line', label);
      d.appendChild(el('span', 'pe-path-tx', str(value)));
      plan.appendChild(d);
    };
    line('配る先：', p.target_dir);
    if (p.backup_dir) line('控え：', p.backup_dir);
    (Array.isArray(p.actions) ? p.actions : []).forEach(function (a) {
      a = a && typeof a === 'object' ? a : {};
      var item = el('div', 'pe-act');
      var head = el('div', 'pe-act-head');
      var kind = str(a.kind);
      head.appendChild(el('span', 'pe-pill ' + (KINDS[kind] || 'pe-pill-skip'), kind));
      head.appendChild(el('b', 'pe-act-desc', str(a.description)));
      item.appendChild(head);
      item.appendChild(el('div', 'pe-path-tx', str(a.path)));
      if (a.content_preview !== null && a.content_preview !== undefined && a.content_preview !== '') {
        item.appendChild(el('pre', 'pe-act-preview', str(a.content_preview)));
      }
      plan.appendChild(item);
    });
    plan.hidden = false;
    byId('persona-export-confirm').hidden = false;
  }

  function exportPreview() {
    var args = exportArgs('アプリを起動するとプレビューできます。');
    if (!args) return;
    call('persona_export_preview', args).then(function (p) {
      paintPlan(p);
      say('この形で書きます。良ければ下の「この形で書く」を押してください。');
    }, function (e) {
      say('プレビューに失敗：' + errText(e));
    });
  }

  function exportWrite() {
    var args = exportArgs('アプリを起動すると書けます。');
    if (!args) return;
    call('persona_export_to_claude', args).then(function (r) {
      r = r && typeof r === 'object' ? r : {};
      var done = Array.isArray(r.performed_actions) ? r.performed_actions.length : 0;
      say('書きました：' + done + '件' + (r.backup_dir ? '（控え：' + str(r.backup_dir) + '）' : ''));
    }, function (e) {
      say('書けませんでした：' + errText(e));
    });
  }

  // ---- wiring ----

  function on(id, fn) { byId(id).addEventListener('click', fn); }

  function init() {
    if (!byId('persona-card')) return;
    on('persona-arc-toggle', function () { arcOpen = !arcOpen; paintArchive(); });
    on('persona-taiwa', function () {
      handOver(selected !== null ? { name: selected } : { ask_name: true }, true);
    });
    on('persona-new', function () { handOver({ ask_name: true }, false); });
    on('persona-import', function () {
      var panel = byId('persona-import-panel');
      panel.hidden = !panel.hidden;
    });
    on('persona-import-cancel', function () { byId('persona-import-panel').hidden = true; });
    on('persona-import-run', importRun);
    on('persona-export', function () {
      if (selected === null) { say('先に配るペルソナを選んでください。'); return; }
      byId('persona-export-panel').hidden = false;
    });
    on('persona-export-cancel', function () {
      byId('persona-export-panel').hidden = true;
      hidePlan();
    });
    on('persona-export-preview', exportPreview);
    on('persona-export-write', exportWrite);
    on('persona-export-back', function () { byId('persona-export-confirm').hidden = true; });
    reload();
    followStore();
  }

  // The list follows the store: the dialogue writes documents while the card is out of sight,
  // so the list is read again after each of its writes and whenever the card comes into view.
  function followStore() {
    document.addEventListener('quorvane:persona-written', function () { reload(); });
    var card = byId('persona-card');
    var scr = card.closest('.screen');
    var seen = inView(card);
    var look = function () {
      var now = inView(card);
      if (now && !seen) reload();
      seen = now;
    };
    if (typeof MutationObserver === 'function') {
      var watch = new MutationObserver(look);
      watch.observe(card, { attributes: true, attributeFilter: ['class', 'hidden', 'style'] });
      if (scr) watch.observe(scr, { attributes: true, attributeFilter: ['class', 'style'] });
    }
    window.__onShow('kokyaku', look);
  }

  function inView(node) { return node.getClientRects().length > 0; }

  init();
})();
