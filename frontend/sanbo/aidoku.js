// The advisor screen's AI-work box: the registered folders of the user's AI coding tools, the
// tool folders found on this machine, what one folder holds, the recent-topics text the advisor
// reads before every question, and the button that asks the advisor about the current workload.
// Paths, labels, session names and the preview are outside text and go in as text only.
// Loads each time the advisor screen comes into view (its class turns active), the first time
// when the page is ready and the screen is shown.
(function () {
  'use strict';

  var GENRE_KEY = 'quorvane_sanbo_genre';
  var SCAN_LIMIT = 8;
  var PREFIX_DAYS = 7;
  var PREFIX_TOP = 8;
  var WORK_QUESTION = '直近のセッションの題目を見て、いまの忙しさを教えてください。どこに時間が寄っていますか。' +
    'QUINTOR（フロント／バック × アタック／サポート）で薄いところはどこですか。分からないものは、何をしていたか私に聞いてください。';
  var NO_TOPICS = '（渡す題目がありません。フォルダを登録して「読んでみる」を押してみてください。）';
  var ENGINE_LABELS = { claude_code: 'Claude Code', codex: 'Codex CLI', cursor: 'Cursor', gemini: 'Gemini' };

  var invoke = window.__call, el = window.__el, errText = window.__errText, btn = window.__sbKit.btn;
  function $(id) { return document.getElementById(id); }
  var has = window.__has;
  function engineLabel(key) { return has(ENGINE_LABELS, key) ? ENGINE_LABELS[key] : 'その他'; }
  function say(text) { var m = $('ai-msg'); if (m) m.textContent = text; }
  function folders() { return invoke('aidoku_folders_get', {}).then(function (r) { return Array.isArray(r) ? r : []; }); }

  // A draw belongs to the latest reload; an answer of an older one that comes late is dropped.
  var drawn = { list: 0, cands: 0 };

  // ---- the registered folders ----

  function renderList(list) {
    var box = $('ai-list');
    box.textContent = '';
    if (!list.length) {
      box.appendChild(el('p', 'ai-empty', '登録されているフォルダはありません。'));
      return;
    }
    list.forEach(function (f) {
      var card = el('div', 'ai-folder');
      var head = el('div', 'ai-folder-head');
      var who = el('div', 'ai-folder-who');
      who.appendChild(el('b', 'ai-folder-label', f.label ? f.label : engineLabel(f.engine)));
      who.appendChild(el('div', 'ai-folder-path', f.path));
      head.appendChild(who);
      var read = btn('btn', '読んでみる');
      var drop = btn('btn', '外す');
      var btns = el('div', 'ai-folder-btns');
      btns.appendChild(read);
      btns.appendChild(drop);
      head.appendChild(btns);
      card.appendChild(head);
      var out = el('div', 'ai-scan');
      card.appendChild(out);
      card.setAttribute('data-path', f.path);
      read.addEventListener('click', function () { scanOne(f.path, out); });
      drop.addEventListener('click', function () {
        window.__kakunin(drop, 'もう一度押すと外します', function () { removeFolder(f.path); });
      });
      box.appendChild(card);
    });
  }

  // ---- the tool folders found on this machine ----

  function loadDefaults() {
    var mine = ++drawn.cands;
    return Promise.all([invoke('aidoku_default_candidates', {}), folders()]).then(function (got) {
      if (mine !== drawn.cands) return;
      var cands = Array.isArray(got[0]) ? got[0] : [];
      var registered = got[1].map(function (f) { return f.path; });
      var box = $('ai-cands');
      box.textContent = '';
      if (!cands.length) {
        box.appendChild(el('p', 'ai-note', 'この Mac には、よく使う AI のフォルダが見つかりませんでした。下の窓で絶対パスを入れて登録してください。'));
        return;
      }
      box.appendChild(el('p', 'ai-note', 'この Mac にあった候補（押すと登録・✓ が付いたものをもう一度押すと外れます）：'));
      var chips = el('div', 'ai-chips');
      cands.forEach(function (c) {
        var marked = registered.indexOf(c.path) >= 0;
        var chip = btn('ai-chip' + (marked ? ' on' : ''), String(c.label) + (marked ? ' ✓' : ''));
        chip.setAttribute('title', c.path);
        chip.setAttribute('data-path', c.path);
        chip.addEventListener('click', function () {
          if (marked) removeFolder(c.path);
          else addFolder(c.path, c.engine, c.label);
        });
        chips.appendChild(chip);
      });
      box.appendChild(chips);
    }, function (e) {
      if (mine === drawn.cands) say('候補の取得に失敗しました：' + errText(e));
    });
  }

  // ---- reload ----

  function refresh() {
    var mine = ++drawn.list;
    return folders().then(function (list) {
      if (mine === drawn.list) renderList(list);
      return loadDefaults();
    }, function (e) {
      if (mine === drawn.list) say('読み込みに失敗しました：' + errText(e));
    });
  }
  window.__aidokuRefresh = refresh;

  // ---- registering and removing: one change of the stored list at a time ----

  var changes = Promise.resolve();
  function change(step) {
    var run = changes.then(step);
    changes = run.catch(function () {});
    return run;
  }

  function addFolder(path, engine, label) {
    return change(function () {
      return folders().then(function (list) {
        for (var i = 0; i < list.length; i++) {
          if (list[i].path === path) { say('もう登録されています：' + path); return null; }
        }
        var next = list.concat([{ path: path, engine: engine, label: label }]);
        return invoke('aidoku_folders_set', { folders: next }).then(function () {
          say('登録しました：' + path);
          return refresh();
        });
      }).catch(function (e) { say('登録に失敗しました：' + errText(e)); });
    });
  }

  function removeFolder(path) {
    return change(function () {
      return folders().then(function (list) {
        var next = list.filter(function (f) { return f.path !== path; });
        return invoke('aidoku_folders_set', { folders: next }).then(function () {
          say('外しました：' + path);
          return refresh();
        });
      }).catch(function (e) { say('外すのに失敗しました：' + errText(e)); });
    });
  }

  function addTyped() {
    var field = $('ai-path');
    var path = field.value.trim();
    if (!path) { say('絶対パスを入れてください。'); return; }
    var tail = path.slice(path.lastIndexOf('/') + 1);
    field.value = '';
    addFolder(path, 'unknown', tail === '' ? path : tail);
  }

  // ---- what one folder holds ----

  function renderScan(out, r) {
    out.textContent = '';
    if (!r || !r.readable) {
      out.appendChild(el('p', 'ai-scan-none', '読める相談はありません。'));
      out.appendChild(el('p', 'ai-scan-why', r && r.reason ? r.reason : ''));
      return;
    }
    out.appendChild(el('p', 'ai-scan-head', engineLabel(r.engine) + '　全 ' + r.total_count + ' 件　' +
      '（いちばん古い：' + (r.oldest_jst || '─') + '　' + 'いちばん新しい：' + (r.newest_jst || '─') + '）'));
    var sessions = Array.isArray(r.sessions) ? r.sessions : [];
    if (!sessions.length) {
      out.appendChild(el('p', 'ai-scan-none', '相談は見つかりませんでした。'));
      return;
    }
    var rows = el('div', 'ai-sessions');
    sessions.forEach(function (s) {
      var row = el('div', 'ai-session');
      row.appendChild(el('div', 'ai-session-name', s.name));
      row.appendChild(el('div', 'ai-session-when', (s.modified_at_jst || '') + (s.project_hint ? '　／ 作業場：' + s.project_hint : '')));
      rows.appendChild(row);
    });
    out.appendChild(rows);
  }

  function scanOne(path, out) {
    out.textContent = '';
    out.appendChild(el('p', 'ai-note', '読んでいます…'));
    return invoke('aidoku_scan', { path: path, limit: SCAN_LIMIT }).then(function (r) {
      renderScan(out, r);
    }, function (e) {
      out.textContent = '';
      out.appendChild(el('p', 'ai-scan-none', '読み取りに失敗しました：' + errText(e)));
    });
  }

  // ---- the text the advisor reads ----

  function preview() {
    var pre = $('ai-prev-text');
    pre.textContent = '取り出しています…';
    return invoke('aidoku_prefix', { sinceDays: PREFIX_DAYS, topN: PREFIX_TOP, since_days: PREFIX_DAYS, top_n: PREFIX_TOP })
      .then(function (text) {
        pre.textContent = text === null || text === undefined || text === '' ? NO_TOPICS : String(text);
      }, function (e) {
        pre.textContent = 'エラー：' + errText(e);
      });
  }

  // ---- the workload question ----

  function askWorkload(e) {
    e.stopPropagation();
    return folders().catch(function () { return []; }).then(function (list) {
      if (!list.length) {
        say('先に、お使いの AI の作業フォルダを登録してください（下の候補を押すか、絶対パスを入れて登録する）。');
        return;
      }
      window.__lsSet(GENRE_KEY, 'seisan');
      window.__goto('sanbo');
      setTimeout(function () {
        var input = $('sb-input');
        if (!input) return;
        input.value = WORK_QUESTION;
        input.focus();
        input.setSelectionRange(input.value.length, input.value.length);
        setTimeout(function () { if (typeof window.__sbSend === 'function') window.__sbSend(); }, 60);
      }, 80);
    });
  }

  // ---- start ----

  function start() {
    var box = $('aitsunagu');
    if (!box) return;
    var screen = box.closest('.screen');
    $('ai-add-btn').addEventListener('click', addTyped);
    $('ai-prev-btn').addEventListener('click', preview);
    $('ai-work-btn').addEventListener('click', askWorkload);
    var fold = $('ai-fold');
    fold.addEventListener('toggle', function () {
      var hint = fold.querySelector('.fold-hint');
      if (hint) hint.textContent = fold.open ? '▼ 閉じる（もう一度押すと畳みます）' : '▶ 開く（押すと広がります）';
    });
    // the box reloads each time the advisor screen comes into view
    if (screen) {
      new MutationObserver(function (records) {
        var gained = records.some(function (r) {
          return !/(^|\s)active(\s|$)/.test(r.oldValue || '') && screen.classList.contains('active');
        });
        if (gained) refresh();
      }).observe(screen, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
      if (screen.classList.contains('active')) refresh();
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
