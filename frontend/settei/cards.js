// Cards the settings screen hosts: the business information with its fiscal calendar, the
// officer-equivalent pay of the setup profile, and the expense tagging of the accounts.
// Names and error texts from outside are written as plain text.
// Loads the three cards once when the page is ready; a save keeps what was typed. No show
// function, no event.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  var errorText = window.__errText, call = window.__call;

  // ---- 事業者の情報 ----
  var JG_KEY = 'quorvane_jigyosha';
  var JG_EMPTY = { katachi: 'kojin', name: '', code: '', startMonth: 1, since: '' };
  var JG_SAMPLE = { katachi: 'hojin', name: 'ABC商会', code: '1234-5678', startMonth: 4, since: '2024-04-01' };
  var STEP_LABELS = { 6: '数字・妄想', 5: '検証・現実', 4: '熟成・確定', 3: '儲けの設計図', 2: '仕掛ける', 1: '行動開始' };

  function readRecord() {
    var raw = window.__lsGet(JG_KEY);
    if (!raw) return null;
    try {
      var o = JSON.parse(raw);
      return o && typeof o === 'object' && !Array.isArray(o) ? o : null;
    } catch (e) { return null; }
  }
  function monthOf(v) { var n = Math.round(Number(v)); return n >= 1 && n <= 12 ? n : 1; }

  function showRecord(r) {
    r = r || JG_EMPTY;
    var k = r.katachi === 'hojin' ? 'hojin' : 'kojin';
    document.querySelectorAll('input[name="jg-katachi"]').forEach(function (el) { el.checked = el.value === k; });
    $('jg-name').value = r.name == null ? '' : String(r.name);
    $('jg-code').value = r.code == null ? '' : String(r.code);
    $('jg-start').value = String(monthOf(r.startMonth));
    $('jg-since').value = typeof r.since === 'string' ? r.since : '';
  }
  // The day typed into "使い始めた日"; while it is not yet a day, the one kept before stays.
  function sinceDay() {
    var v = window.__readDate($('jg-since').value, 'date');
    if (v !== undefined) return v || '';
    var kept = readRecord();
    return kept && typeof kept.since === 'string' ? kept.since : '';
  }
  function currentRecord() {
    var checked = document.querySelector('input[name="jg-katachi"]:checked');
    return {
      katachi: checked && checked.value === 'hojin' ? 'hojin' : 'kojin',
      name: $('jg-name').value, code: $('jg-code').value,
      startMonth: monthOf($('jg-start').value), since: sinceDay(),
    };
  }

  function recompute() {
    var s = monthOf($('jg-start').value);
    var now = new Date();
    var y = now.getFullYear(), m = now.getMonth() + 1;
    $('jg-end').textContent = String(s === 1 ? 12 : s - 1);
    var n = ((m - s + 12) % 12) + 1;
    var r = 12 - n;
    $('jg-n').textContent = String(n);
    $('jg-r').textContent = String(r);
    var since = /^(\d{4})-(\d{2})-(\d{2})$/.exec(sinceDay());
    if (since) $('jg-u').textContent = String(Math.max(1, (y - Number(since[1])) * 12 + (m - Number(since[2])) + 1));
    else $('jg-u').textContent = '—';
    document.querySelectorAll('#jg-steps li').forEach(function (li) {
      var k = Number(li.getAttribute('data-k'));
      li.classList.toggle('passed', k > r);
      li.classList.toggle('current', k === r);
    });
    var note = $('jg-cal-note');
    if (r >= 1 && r <= 6) {
      var b = document.createElement('b');
      b.textContent = '残り' + r + 'ヶ月「' + STEP_LABELS[r] + '」';
      note.replaceChildren(document.createTextNode('いまは '), b, document.createTextNode(' の時期です。'));
    } else if (r > 6) {
      note.textContent = '期首から間がありません。残り6ヶ月「数字・妄想」に入ってから切り替わります（あと ' + (r - 6) + ' ヶ月）。';
    } else {
      note.textContent = '最終月です。行動開始の後半に入っています。';
    }
  }
  function store() { window.__lsSet(JG_KEY, JSON.stringify(currentRecord())); recompute(); }

  function chooseFill(which) {
    document.querySelectorAll('#jg-fill [data-jg-fill]').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-jg-fill') === which); });
    $('jg-grid').setAttribute('data-frame', which);
  }
  function fillNote(text) { var n = $('jg-fill-note'); n.hidden = false; n.textContent = text; }

  function jigyosha() {
    if (!$('set-card-jigyosha')) return;
    var sel = $('jg-start');
    for (var i = 1; i <= 12; i++) {
      var o = document.createElement('option');
      o.value = String(i);
      o.textContent = i + ' 月';
      sel.appendChild(o);
    }
    showRecord(readRecord());
    recompute();
    ['jg-name', 'jg-code', 'jg-start', 'jg-since'].forEach(function (id) {
      $(id).addEventListener('input', store);
      $(id).addEventListener('change', store);
    });
    document.querySelectorAll('input[name="jg-katachi"]').forEach(function (el) { el.addEventListener('change', store); });
    document.querySelectorAll('#jg-fill [data-jg-fill]').forEach(function (btn) {
      btn.addEventListener('click', function () {
        var which = btn.getAttribute('data-jg-fill');
        chooseFill(which);
        if (which === 'self') { showRecord(readRecord()); store(); return; }
        if (which === 'sample') { showRecord(JG_SAMPLE); store(); return; }
        if (!window.__ipc()) { fillNote('アプリの中でだけ使えます（ブラウザでは取れません）。'); return; }
        fillNote('マネーフォワードに聞いています…');
        call('mf_office_info').then(function (info) {
          info = info || {};
          var month = monthOf(info.start_month);
          showRecord({ katachi: info.katachi || 'kojin', name: info.name || '', code: info.code || '', startMonth: month, since: info.since || '' });
          store();
          fillNote('入れました：' + (info.name == null ? '' : info.name) + '（会計年度の始まり ' + month + ' 月）');
        }, function (e) {
          fillNote('取れませんでした：' + errorText(e) + '　── 先に「自社データにする → マネーフォワードとの連携」で鍵を保存して連携してください。');
        });
      });
    });
  }

  // ---- 役員相当額（管理会計上） ----
  // The entry's digits alone (full-width ones as typed), every other character dropped; 0 without any.
  function digits(text) { var d = window.__figureText(text).replace(/[^0-9]/g, ''); return d === '' ? 0 : Number(d); }
  function grouped(n) { return window.__yen(n, { minus: '-' }); }
  function orNull(v) { return v === null || v === undefined || v === 0 || v === '' ? null : v; }

  function yakuin() {
    var input = $('yk-monthly'), msg = $('yk-msg'), btn = $('yk-save');
    if (!input) return;
    var clearTimer = null;
    var say = function (text, err) {
      if (clearTimer !== null) { clearTimeout(clearTimer); clearTimer = null; }
      msg.textContent = text;
      msg.classList.toggle('err', !!err);
    };
    var shared = window.__setteiSetup || call('setup_get');
    shared.then(function (p) {
      if (p && p.yakuin_hoshu_monthly !== null && p.yakuin_hoshu_monthly !== undefined) input.value = grouped(p.yakuin_hoshu_monthly);
    }, function () { /* a failing read changes nothing */ });

    btn.addEventListener('click', function () {
      if (!window.__ipc()) { say('アプリの外では保存できません', true); return; }
      var value = digits(input.value);
      say('保存中…');
      call('setup_get').then(function (p) {
        p = p || {};
        return call('setup_set', {
          headcount: orNull(p.headcount), targetAtmark: orNull(p.target_atmark), targetBy: orNull(p.target_by),
          since: orNull(p.since), katachi: orNull(p.katachi), yakuinHoshuMonthly: value,
        });
      }).then(function () {
        say('保存しました');
        if (value !== 0) input.value = grouped(value);
        clearTimer = setTimeout(function () { clearTimer = null; msg.textContent = ''; }, 3000);
      }, function (e) {
        say('保存できませんでした：' + errorText(e).slice(0, 120), true);
      });
    });
  }

  // ---- 経費のタグ付け ----
  var KINDS = ['human', 'fixed', 'future', 'variable'];
  var DEFAULT_KIND = {
    '図書研究費': 'future', '研修費用': 'future', '給料賃金': 'human', '専従者給与': 'human',
    '仕入高': 'variable', '仕入値引・返品': 'variable', '決済手数料': 'variable', '業務外注エグゼ': 'variable',
    '外注（コ）費': 'variable', '期首商品棚卸高': 'variable', '期末商品棚卸高': 'variable', '広告宣伝費': 'variable', '荷造運賃': 'variable',
  };
  var DEFAULT_SUBS = { '支払手数料|決済代行': 'variable', '図書研究費|月額課金': 'future', '図書研究費|ソフト購入': 'future', '通信費|月額課金': 'future' };
  var SAMPLE_ACCOUNTS = [
    ['給料賃金', ['住宅手当', '残業手当', '通勤手当']], ['荷造運賃', []], ['通信費', ['携帯電話', 'インターネット', '月額課金']],
    ['広告宣伝費', ['ネット広告', 'チラシ・印刷']], ['旅費交通費', ['電車・バス', 'タクシー', '駐車場', '高速道路']], ['接待交際費', ['会食', '手土産']],
    ['消耗品費', []], ['外注費', []], ['地代家賃', ['事務所', '駐車場']], ['水道光熱費', ['電気', 'ガス', '水道']], ['研修費用', ['講座受講']],
    ['図書研究費', ['書籍購入', 'セミナー参加', '月額課金', 'ソフト購入']], ['会議費', []], ['租税公課', []],
    ['支払手数料', ['決済代行', '振込手数料', '利息等']], ['車両費', ['ガソリン', '税・保険']], ['雑費', ['小口買物']], ['専従者給与', []],
    ['期首商品棚卸高', []], ['仕入高', ['商品仕入', '材料仕入']], ['仕入値引・返品', []], ['決済手数料', ['決済代行']], ['業務外注エグゼ', []],
    ['外注（コ）費', []], ['期末商品棚卸高', []],
  ].map(function (a) { return { name: a[0], id: null, sub_accounts: a[1].map(function (s) { return { name: s, id: null }; }) }; });

  var kh = { accounts: SAMPLE_ACCOUNTS, mapping: {}, open: {} };

  function defaultKind(name) { return window.__has(DEFAULT_KIND, name) ? DEFAULT_KIND[name] : 'fixed'; }
  function own(key) { return window.__has(kh.mapping, key) ? kh.mapping[key] : null; }
  function accountKind(a) { return own(a.name) || defaultKind(a.name); }
  function applyDefaults() {
    kh.mapping = {};
    kh.accounts.forEach(function (a) { kh.mapping[a.name] = defaultKind(a.name); });
    Object.keys(DEFAULT_SUBS).forEach(function (k) { kh.mapping[k] = DEFAULT_SUBS[k]; });
  }
  function khSay(text, kind) {
    var m = $('kh-msg');
    m.textContent = text;
    m.className = 'kh-msg' + (kind ? ' ' + kind : '');
  }

  var rowSeq = 0;
  function radios(tr, key, kind) {
    var group = 'kh-r' + (rowSeq++);
    KINDS.forEach(function (k) {
      var td = document.createElement('td');
      td.className = 'kh-c';
      var r = document.createElement('input');
      r.type = 'radio';
      r.name = group;
      r.value = k;
      r.checked = k === kind;
      r.setAttribute('data-key', key);
      r.setAttribute('aria-label', key + '：' + k);
      td.appendChild(r);
      tr.appendChild(td);
    });
  }

  function draw() {
    var body = $('kh-body');
    if (!body) return;
    rowSeq = 0;
    var rows = [];
    kh.accounts.forEach(function (a, i) {
      var subs = Array.isArray(a.sub_accounts) ? a.sub_accounts : [];
      var tr = document.createElement('tr');
      tr.className = 'kh-acc';
      var t = document.createElement('td');
      t.className = 'kh-tg';
      if (subs.length) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'kh-toggle';
        b.setAttribute('data-acc', String(i));
        b.textContent = kh.open[i] ? '▾' : '▸';
        t.appendChild(b);
      } else {
        t.textContent = '・';
      }
      tr.appendChild(t);
      var n = document.createElement('td');
      n.textContent = a.name;
      tr.appendChild(n);
      var kind = accountKind(a);
      radios(tr, a.name, kind);
      rows.push(tr);
      subs.forEach(function (s) {
        var key = a.name + '|' + s.name;
        var str = document.createElement('tr');
        str.className = 'kh-sub';
        str.setAttribute('data-acc', String(i));
        str.hidden = !kh.open[i];
        str.appendChild(document.createElement('td'));
        var sn = document.createElement('td');
        sn.textContent = '└ ' + s.name;
        if (own(key) === null) {
          var inh = document.createElement('span');
          inh.className = 'kh-inh';
          inh.textContent = '（親を継承）';
          sn.appendChild(inh);
        }
        str.appendChild(sn);
        radios(str, key, own(key) || kind);
        rows.push(str);
      });
    });
    body.replaceChildren.apply(body, rows);
    summary();
  }

  function summary() {
    var body = $('kh-body');
    var n = function (k) { return body.querySelectorAll('input[type="radio"][value="' + k + '"]:checked').length; };
    $('kh-n-future').textContent = n('future') + ' 件';
    $('kh-n-variable').textContent = n('variable') + ' 件';
  }

  function loadAccounts() {
    if (!window.__ipc()) {
      kh.accounts = SAMPLE_ACCOUNTS;
      khSay('見本の一覧を表示中（AI-Orin＆経営アプリの中で開くと自分の科目が出ます）');
      return Promise.resolve();
    }
    khSay('科目一覧を取得中…');
    return call('mf_accounts').then(function (list) {
      if (Array.isArray(list) && list.length) {
        kh.accounts = list.filter(function (a) { return a && typeof a.name === 'string' && a.name !== ''; });
        khSay('科目一覧を取り直しました（' + list.length + ' 件）', 'ok');
      } else {
        kh.accounts = SAMPLE_ACCOUNTS;
        khSay('科目一覧が空でした。見本を表示中');
      }
    }, function (e) {
      kh.accounts = SAMPLE_ACCOUNTS;
      khSay('科目一覧の取得に失敗（見本を表示中）：' + errorText(e), 'err');
    });
  }

  function loadMapping() {
    if (!window.__ipc()) { applyDefaults(); return Promise.resolve(); }
    return call('mapping_get').then(function (rows) {
      if (!Array.isArray(rows) || !rows.length) { applyDefaults(); return; }
      kh.mapping = {};
      rows.forEach(function (r) {
        if (!r || typeof r.account_name !== 'string') return;
        var key = r.sub_account_name != null && r.sub_account_name !== '' ? r.account_name + '|' + r.sub_account_name : r.account_name;
        kh.mapping[key] = r.kind;
      });
    }, function () { applyDefaults(); });
  }

  function loadGross() {
    if (!window.__ipc()) return;
    call('metrics_money').then(function (m) {
      var g = m && typeof m.gross_profit === 'number' && isFinite(m.gross_profit) ? m.gross_profit : null;
      $('kh-gross').textContent = g === null ? '─' : window.__jaNum(g) + ' 円';
      $('kh-gross20').textContent = g === null ? '─' : window.__jaNum(Math.round(g * 0.2)) + ' 円';
    }, function () { /* both stay "─" */ });
  }

  function saveItems() {
    var items = [];
    kh.accounts.forEach(function (a) {
      items.push({ account_id: a.id == null ? null : a.id, account_name: a.name, sub_account_id: null, sub_account_name: null, kind: accountKind(a) });
    });
    kh.accounts.forEach(function (a) {
      (Array.isArray(a.sub_accounts) ? a.sub_accounts : []).forEach(function (s) {
        var k = own(a.name + '|' + s.name);
        if (k === null) return;
        items.push({ account_id: a.id == null ? null : a.id, account_name: a.name, sub_account_id: s.id == null ? null : s.id, sub_account_name: s.name, kind: k });
      });
    });
    return items;
  }

  function keihi() {
    var body = $('kh-body');
    if (!body) return;
    body.addEventListener('change', function (e) {
      var r = e.target;
      if (!r || r.type !== 'radio' || !r.checked) return;
      kh.mapping[r.getAttribute('data-key')] = r.value;
      kh.open = {};
      draw();
    });
    body.addEventListener('click', function (e) {
      var t = e.target.closest ? e.target.closest('.kh-toggle') : null;
      if (!t) return;
      var i = t.getAttribute('data-acc');
      kh.open[i] = !kh.open[i];
      t.textContent = kh.open[i] ? '▾' : '▸';
      body.querySelectorAll('tr.kh-sub[data-acc="' + i + '"]').forEach(function (tr) { tr.hidden = !kh.open[i]; });
    });
    $('kh-reload').addEventListener('click', function () { loadAccounts().then(draw); });
    $('kh-defaults').addEventListener('click', function () {
      applyDefaults();
      khSay('はじめの設定に戻しました（まだ保存されていません）');
      draw();
    });
    $('kh-save').addEventListener('click', function () {
      if (!window.__ipc()) { khSay('AI-Orin＆経営アプリの中で開くと保存できます', 'err'); return; }
      call('mapping_set', { items: saveItems() }).then(function (n) {
        khSay('保存しました（' + n + ' 行）', 'ok');
      }, function (e) { khSay('保存に失敗：' + errorText(e), 'err'); });
    });
    loadAccounts().then(loadMapping).then(draw);
    loadGross();
  }

  function start() {
    jigyosha();
    yakuin();
    keihi();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
