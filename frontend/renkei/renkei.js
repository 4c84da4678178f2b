// The link cards of the own-data screen (UTAGE, Stripe, the accounting service) and what the
// accounting card's status refresh drives on the settings screen: the link-status panel and
// the start-at-login switch. Every text that comes from outside (names, error texts, report
// lines) is written as plain text.
// Loads each card's status when the page is ready; a card reads it again after each of its own
// presses, the UTAGE card also after a run of the UTAGE sales lists. No show function, no event.
(function () {
  'use strict';

  var OUTSIDE = 'AI-Orin＆経営アプリの中で開いてください';
  var MASK = '**************';
  var ARMED = 'もう一度押すと鍵を消します';
  var $ = function (id) { return document.getElementById(id); };

  var errorText = window.__errText, call = window.__call;
  function ja(n) { var v = Number(n); return isFinite(v) ? window.__jaNum(v) : String(n); }
  function count(n) { return n === null || n === undefined ? '0' : String(n); }

  // The message line: busy (a turning mark before the text), err, ok or plain.
  function say(el, kind, text) {
    if (!el) return;
    el.className = 'rk-msg ' + kind;
    var nodes = [];
    if (kind === 'busy') {
      var ring = document.createElement('span');
      ring.className = 'ring';
      nodes.push(ring);
    }
    nodes.push(document.createTextNode(text));
    el.replaceChildren.apply(el, nodes);
  }

  function setBusy(btn, on) {
    if (!btn) return;
    btn.disabled = on;
    if (on) btn.setAttribute('aria-busy', 'true'); else btn.removeAttribute('aria-busy');
  }

  var ymd = window.__ymd;
  function defaultDates(fromId, toId) {
    var now = new Date();
    var from = $(fromId), to = $(toId);
    if (from) from.value = now.getFullYear() + '-01-01';
    if (to) to.value = ymd(now);
  }

  // The connected look: the card marked, the key inputs masked and read-only. The accounting
  // card marks only a link that stands (`framed`), its keys being stored is not one. Every
  // masked input is a password field while it holds the mask, so that the keys of a card read
  // alike (a text field would show the mask's own characters beside another's dots).
  function connectedLook(card, inputs, connected, framed) {
    if (card) card.classList.toggle('connected', framed === undefined ? connected : framed);
    inputs.forEach(function (input) {
      if (!input) return;
      if (!input.hasAttribute('data-type')) input.setAttribute('data-type', input.type);
      input.type = connected ? 'password' : input.getAttribute('data-type');
      input.value = connected ? MASK : '';
      input.readOnly = connected;
      input.classList.toggle('key-masked', connected);
    });
  }

  function hook() {
    if (typeof window.__kongetsuHakobu !== 'function') return;
    try {
      var r = window.__kongetsuHakobu();
      if (r && typeof r.catch === 'function') r.catch(function () {});
    } catch (e) { /* the monthly view repaints itself later */ }
  }

  // The wiring every key card shares: save, check, fetch and the two-press delete.
  function keyCard(c) {
    var card = $(c.card);
    if (!card) return null;
    var msg = $(c.prefix + '-msg');
    var key = $(c.prefix + '-key');
    var status = $(c.prefix + '-status');
    var report = $(c.prefix + '-report');
    var outside = function () { if (window.__ipc()) return false; say(msg, 'err', OUTSIDE); return true; };

    function refresh() {
      if (!window.__ipc()) return Promise.resolve();
      return call(c.statusCmd).then(function (s) {
        s = s || {};
        var masked = typeof s.masked_key === 'string' && s.masked_key !== '' ? s.masked_key : null;
        $(c.prefix + '-masked').textContent = masked || '（まだ入っていません）';
        status.textContent = c.statusText(s);
        connectedLook(card, [key], masked !== null);
      }, function (e) {
        status.textContent = '状態の取得に失敗：' + errorText(e);
      });
    }

    $(c.prefix + '-save').addEventListener('click', function () {
      if (outside()) return;
      var text = key.value.trim();
      if (text === '') { say(msg, 'err', c.emptyKey); return; }
      var args = {};
      args[c.keyArg] = text;
      call(c.saveCmd, args).then(function () {
        key.value = '';
        say(msg, 'ok', '鍵を保存しました');
        return refresh();
      }, function (e) { say(msg, 'err', '保存に失敗：' + errorText(e)); });
    });

    var verify = $(c.prefix + '-verify');
    verify.addEventListener('click', function () {
      if (outside()) return;
      setBusy(verify, true);
      say(msg, 'busy', c.verifyBusy);
      call(c.verifyCmd).then(function (a) { say(msg, 'ok', c.verifyText(a || {})); },
        function (e) { say(msg, 'err', 'つながりませんでした：' + errorText(e)); })
        .then(function () { setBusy(verify, false); });
    });

    var fetchBtn = $(c.prefix + '-fetch');
    fetchBtn.addEventListener('click', function () {
      if (outside()) return;
      var from = window.__dateValue($(c.prefix + '-from'));
      var to = window.__dateValue($(c.prefix + '-to'));
      if (from === undefined || to === undefined) { say(msg, 'err', '「いつから」「いつまで」は 2026-01-31 のように日付で入れてください'); return; }
      if (from === null || to === null) { say(msg, 'err', '「いつから」「いつまで」を両方入れてください'); return; }
      setBusy(fetchBtn, true);
      report.textContent = '';
      say(msg, 'busy', c.fetchBusy);
      call(c.fetchCmd, { fromYmd: from, toYmd: to }).then(function (r) {
        r = r || {};
        var done = c.fetchDone(r);
        say(msg, done.bad ? 'err' : 'ok', done.text);
        report.textContent = c.reportText(r);
        // rows written change the data state: a new page load shows them, this card's lines kept
        if (c.written(r) > 0 && typeof window.__dsReloadAfterImport === 'function') {
          window.__dsReloadAfterImport('jisha', c.part, [msg.id, report.id]);
          return;
        }
        refresh();
        hook();
      }, function (e) { say(msg, 'err', '取り込みに失敗：' + errorText(e)); })
        .then(function () { setBusy(fetchBtn, false); });
    });

    var del = $(c.prefix + '-delete');
    del.addEventListener('click', function () {
      if (!window.__ipc()) return;
      window.__kakunin(del, ARMED, function () {
        call(c.deleteCmd).then(function () {
          say(msg, 'ok', '鍵を消しました');
          return refresh();
        }, function (e) { say(msg, 'err', '削除に失敗：' + errorText(e)); });
      });
    });

    defaultDates(c.prefix + '-from', c.prefix + '-to');
    return refresh;
  }

  // ---- UTAGE ----
  function utageDropped(r) {
    return (r.dropped_rate_limit || 0) + (r.dropped_server_error || 0) + (r.dropped_network || 0) + (r.dropped_other || 0);
  }
  var UTAGE = {
    card: 'set-card-utage', part: 'utage', prefix: 'utg', keyArg: 'apiKey', emptyKey: 'API キーを貼ってから押してください',
    statusCmd: 'utage_status', saveCmd: 'utage_save_key', verifyCmd: 'utage_verify', fetchCmd: 'utage_fetch', deleteCmd: 'utage_delete_key',
    statusText: function (s) {
      var text = 'これまで取り込んだ UTAGE 明細：' + count(s.payment_rows_in_db) + ' 件 ／ 合計 ' + ja(s.payment_sum_in_db || 0) + ' 円\n' +
        'UTAGE から入っている名簿：' + count(s.customer_rows_in_db) + ' 行（延べ）';
      if (s.customer_uniq_in_db) text += ' ／ 重複を除くと ' + count(s.customer_uniq_in_db) + ' 人（個体）';
      return text;
    },
    verifyBusy: 'UTAGE に軽く問い合わせています…',
    verifyText: function (a) {
      return 'つながりました。ファネル ' + count(a.funnels_count) + ' 個・イベント ' + count(a.events_count) + ' 個（うち有料 ' +
        count(a.paid_events_count) + ' 個）・会員サイト ' + count(a.members_count) + ' 個・配信アカウント ' + count(a.accounts_count) + ' 個 が見えています。';
    },
    fetchBusy: 'UTAGE から取ってきています（1〜3分かかります。取り過ぎで断られないよう間を空けています）…',
    written: function (r) { return (Number(r.customers_inserted) || 0) + (Number(r.payments_inserted) || 0); },
    fetchDone: function (r) {
      var dropped = utageDropped(r);
      var text = '取り込み完了：顧客 ' + count(r.customers_inserted) + ' 人 新規（' + count(r.customers_skipped_existing) + ' 人は既存）／売上 ' +
        count(r.payments_inserted) + ' 件 新規（' + count(r.payments_skipped_existing) + ' 件は既存）／合計 ' + ja(r.payments_total_amount || 0) + ' 円';
      if (dropped > 0) text += ' ／ こぼれ ' + dropped + ' 件（もう一度「取ってくる」を押すと入り直ります）';
      return { text: text, bad: (r.customers_skipped_error || 0) + (r.payments_skipped_error || 0) + dropped > 0 };
    },
    reportText: function (r) {
      var L = [
        '期間：' + r.period_from + ' 〜 ' + r.period_to,
        'API を叩いた回数（読み取りのみ）：' + count(r.api_calls) + ' 回',
        '', '── 顧客 ──',
        '見つかった：' + count(r.customers_found) + ' 人', '新しく入った：' + count(r.customers_inserted) + ' 人',
        '既に居て上書きしなかった：' + count(r.customers_skipped_existing) + ' 人', '入れられなかった：' + count(r.customers_skipped_error) + ' 人',
        '', '── 売上 ──',
        '見つかった：' + count(r.payments_found) + ' 件', '新しく入った：' + count(r.payments_inserted) + ' 件（合計 ' + ja(r.payments_total_amount || 0) + ' 円）',
        '  うち ファネル経由（日別集約）：' + count(r.funnel_daily_rows) + ' 件', '  うち 有料イベントの決済：' + count(r.event_paid_rows) + ' 件',
        '既に入っていて飛ばした：' + count(r.payments_skipped_existing) + ' 件', '入れられなかった：' + count(r.payments_skipped_error) + ' 件',
        '', '── 取れる経路 ──', r.coverage_note == null ? '' : String(r.coverage_note),
      ];
      var dropped = utageDropped(r);
      if (dropped > 0) {
        L.push('', '── こぼれ（もう一度「取ってくる」を押すと入り直ります）──', '全部で ' + dropped + ' 件');
        [['dropped_rate_limit', 'UTAGE の分間上限（60回/分）に当たって諦めた'], ['dropped_server_error', 'UTAGE 側の障害（5xx）で諦めた'],
          ['dropped_network', 'インターネットの断で諦めた'], ['dropped_other', 'その他の理由で諦めた']].forEach(function (d) {
          if (r[d[0]]) L.push('  うち ' + d[1] + '：' + r[d[0]] + ' 件');
        });
      }
      var samples = Array.isArray(r.sample_customers) ? r.sample_customers : [];
      if (samples.length) {
        L.push('', '顧客の見本（先頭3人）：');
        samples.slice(0, 3).forEach(function (s) {
          L.push('・' + (s && s.name != null ? s.name : '') + ' ' + (s && s.email ? '(' + s.email + ')' : ''));
        });
      }
      var errs = Array.isArray(r.errors) ? r.errors : [];
      if (errs.length) {
        L.push('', '入れられなかった／取れなかった理由（先頭5件）：');
        errs.slice(0, 5).forEach(function (e) { L.push('・' + e); });
      }
      return L.join('\n');
    },
  };

  // ---- Stripe ----
  var STRIPE = {
    card: 'set-card-stripe', part: 'stripe', prefix: 'stp', keyArg: 'secretKey', emptyKey: '秘密鍵を貼ってから押してください',
    statusCmd: 'stripe_status', saveCmd: 'stripe_save_key', verifyCmd: 'stripe_verify', fetchCmd: 'stripe_fetch', deleteCmd: 'stripe_delete_key',
    statusText: function (s) {
      // the total adds yen amounts; a foreign charge without a rate yet is counted, not added
      var waiting = Number(s.pending_fx_in_db) > 0 ? '（うち ' + count(s.pending_fx_in_db) + ' 件は円に直すレートがまだ無く、合計に入っていません）' : '';
      return 'これまで取り込んだ Stripe 明細：' + count(s.rows_in_db) + ' 件 ／ 合計 ' + ja(s.sum_in_db || 0) + ' 円' + waiting;
    },
    verifyBusy: 'Stripe に軽く問い合わせています…',
    verifyText: function (a) {
      var name = a.display_name || a.email || a.id || '';
      var cur = a.default_currency ? String(a.default_currency).toUpperCase() : '';
      var mode = a.livemode === true ? '・本番' : '・テスト';
      if (name !== '') return 'つながりました。事業者：' + name + '（通貨：' + cur + mode + '）';
      return 'つながりました。決済を読めています' + (cur !== '' ? '（通貨：' + cur + mode + '）' : '');
    },
    fetchBusy: 'Stripe から取ってきています（件数が多いと1分ほどかかります）…',
    written: function (r) { return Number(r.inserted) || 0; },
    // A customer link the database refused is a failure as much as a charge it refused: both
    // are counted, and either one makes the summary a warning.
    fetchDone: function (r) {
      var failed = (Number(r.skipped_error) || 0) + (Number(r.links_failed) || 0);
      var lowered = Number(r.refunds_lowered) > 0 ? '・返金で減った ' + count(r.refunds_lowered) + ' 件' : '';
      return {
        text: '取り込み完了：新しく ' + count(r.inserted) + ' 件（既に ' + count(r.skipped_existing) + ' 件' + lowered + '・返金 ' +
          count(r.refunds_netted) + ' 件・失敗 ' + failed + ' 件）',
        bad: failed > 0 || (Array.isArray(r.errors) && r.errors.length > 0),
      };
    },
    reportText: function (r) {
      var cur = Array.isArray(r.currencies) ? r.currencies : [];
      // Each entry is [currency, net, smallest units per unit, yen or null]: amounts come in the
      // currency's smallest units (cents for USD) and are written in its own units.
      var perUnit = {};
      cur.forEach(function (p) { perUnit[p[0]] = Number(p[2]); });
      function units(amount, c) {
        var per = perUnit[c];
        if (!(per >= 1)) return ja(amount);
        var digits = Math.round(Math.log10(per));
        return window.__jaNum(Number(amount) / per, digits, digits);
      }
      function inYen(yen) { return yen === null || yen === undefined ? '' : '（' + ja(yen) + ' 円）'; }
      var L = [
        '期間：' + r.period_from + ' 〜 ' + r.period_to,
        'Stripe から見つかった件数：' + count(r.found) + ' 件',
        '新しく入った件数：' + count(r.inserted) + ' 件',
        '既に入っていて飛ばした件数：' + count(r.skipped_existing) + ' 件',
        '返金で減った件数（入っていた額を直した）：' + count(r.refunds_lowered) + ' 件',
        '返金で 0 円になった件数：' + count(r.refunds_netted) + ' 件',
        '入れられなかった件数：' + count(r.skipped_error) + ' 件',
      ];
      if (Number(r.links_failed) > 0) L.push('顧客につなげなかった件数：' + count(r.links_failed) + ' 件');
      L.push(
        '通貨別の合計：' + (cur.length ? cur.map(function (p) {
          return String(p[0]).toUpperCase() + ' ' + units(p[1], p[0]) + (p[0] === 'jpy' ? '' : inYen(p[3]));
        }).join('、') : '（無し）'));
      var samples = Array.isArray(r.sample) ? r.sample : [];
      if (samples.length) {
        L.push('', '見本（先頭3件）：');
        samples.slice(0, 3).forEach(function (s) {
          var money = !s.currency || s.currency === 'jpy' ? ja(s.amount) + ' 円'
            : units(s.amount, s.currency) + ' ' + String(s.currency).toUpperCase() + inYen(s.amount_jpy);
          L.push('・' + s.date + ' ' + money + ' ' + (s.email == null ? '(メール無し)' : s.email));
        });
      }
      var errs = Array.isArray(r.errors) ? r.errors : [];
      if (errs.length) {
        L.push('', (Number(r.links_failed) > 0 ? '入れられなかった／つなげなかった理由' : '入れられなかった理由') + '（先頭5件）：');
        errs.slice(0, 5).forEach(function (e) { L.push('・' + e); });
      }
      return L.join('\n');
    },
  };

  // ---- the accounting service: card, status panel and start-at-login switch ----
  function mfCard() {
    var card = $('set-card-mf');
    var msg = $('mf-msg');
    var cid = $('mf-cid'), secret = $('mf-secret');
    var sw = $('jido-kido');
    var outside = function () { if (window.__ipc()) return false; say(msg, 'err', OUTSIDE); return true; };

    function row(id, text, cls) {
      var el = $(id);
      if (!el) return;
      el.className = cls || '';
      el.textContent = text;
    }

    function syncSwitch() {
      if (!sw || !window.__ipc()) return;
      call('plugin:autostart|is_enabled').then(function (on) { sw.checked = on === true; }, function () { /* left alone */ });
    }

    function refresh() {
      if (!window.__ipc()) {
        row('mfs-key', '（ブラウザ表示中：状態取得はAI-Orin＆経営アプリ内でのみ動きます）');
        return Promise.resolve();
      }
      return call('mf_status').then(function (s) {
        s = s || {};
        var panel = $('mf-jotai');
        if (panel) panel.hidden = !(s.has_credentials === true || s.connected === true);
        var noteEl = $('mfs-note');
        if (noteEl) noteEl.remove();
        if (s.key_unreadable === true) {
          row('mfs-key', 'この機械では鍵が読めません', 'mfs-warn');
          row('mfs-conn', '読めません', 'mfs-warn');
          var conn = $('mfs-conn');
          if (conn) {
            var note = document.createElement('small');
            note.id = 'mfs-note';
            note.className = 'mfs-note';
            note.textContent = '鍵はこのパソコンに結びつけて保管しています。別のパソコンに移した／パソコンの名前やユーザー名を変えた場合、読めなくなります。下の「鍵を登録する」からもう一度入れてください。数字は消えていません。';
            conn.appendChild(note);
          }
        } else {
          row('mfs-key', s.has_credentials === true ? '済み' : '未');
          row('mfs-conn', s.connected === true ? '済み' : '未');
        }
        row('mfs-at', s.last_sync_at ? String(s.last_sync_at) : '─');
        if (s.last_sync_error) row('mfs-err', String(s.last_sync_error), 'mfs-bad');
        else row('mfs-err', 'なし', 'mfs-dim');
        row('mfs-uri', s.redirect_uri ? String(s.redirect_uri) : '─');
        var readable = s.key_unreadable !== true;
        connectedLook(card, [cid, secret], s.has_credentials === true && readable, s.connected === true && readable);
      }, function (e) {
        say(msg, 'err', '状態の取得に失敗：' + errorText(e));
      }).then(syncSwitch);
    }

    if (card) {
      $('mf-save').addEventListener('click', function () {
        if (outside()) return;
        // the mask stands for stored keys; it is never sent as one
        if (cid.value === MASK && secret.value === MASK) {
          connectedLook(null, [cid, secret], false);
          say(msg, 'err', '鍵①と鍵②を両方入れてください');
          return;
        }
        var id = cid.value.trim(), sec = secret.value.trim();
        if (id === '' || sec === '') { say(msg, 'err', '鍵①と鍵②を両方入れてください'); return; }
        call('mf_save_credentials', { clientId: id, clientSecret: sec }).then(function () {
          say(msg, 'ok', '鍵を保存しました');
          secret.value = '';
          return refresh();
        }, function (e) { say(msg, 'err', '保存に失敗：' + errorText(e)); });
      });

      var connect = $('mf-connect');
      connect.addEventListener('click', function () {
        if (outside()) return;
        connect.disabled = true;
        say(msg, 'busy', 'ブラウザが開きます。マネーフォワードで許可を押してください（最大5分待機）…');
        call('mf_connect').then(function () {
          say(msg, 'ok', '連携が済みました');
          return refresh();
        }, function (e) { say(msg, 'err', '連携に失敗：' + errorText(e)); })
          .then(function () { connect.disabled = false; });
      });

      var fetchBtn = $('mf-fetch');
      fetchBtn.addEventListener('click', function () {
        if (outside()) return;
        fetchBtn.disabled = true;
        say(msg, 'busy', 'マネーフォワードから今すぐ取得しています…');
        call('mf_fetch_now').then(function (r) {
          r = r || {};
          var warn = r.last_error != null && r.last_error !== '';
          say(msg, warn ? 'err' : 'ok', '取得完了：書き込み ' + count(r.rows_written) + ' 件' + (warn ? ' ／ 警告: ' + r.last_error : ''));
          return refresh();
        }, function (e) {
          say(msg, 'err', '取得に失敗：' + errorText(e));
          // a refused link is stored as cut by now: the frame and the status panel follow
          return refresh();
        }).then(function () { fetchBtn.disabled = false; });
      });

      $('mf-reload').addEventListener('click', function () {
        if (outside()) return;
        refresh();
      });
    }

    if (sw) {
      sw.addEventListener('change', function () {
        if (!window.__ipc()) { sw.checked = !sw.checked; return; }
        var on = sw.checked;
        call(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable').then(function () {
          say(msg, 'ok', on ? '次回パソコン起動時から自動で立ち上がります' : '自動起動を止めました');
        }, function (e) {
          say(msg, 'err', '自動起動の切り替えに失敗：' + errorText(e));
          return refresh();
        });
      });
    }
    return refresh;
  }

  function start() {
    var utage = keyCard(UTAGE);
    var refreshers = [utage, keyCard(STRIPE), mfCard()];
    // outside the window the key cards' buttons answer with the notice; nothing is asked at load
    window.__renkeiRefresh = function () {
      refreshers.forEach(function (r) { if (r) r(); });
    };
    // the UTAGE sales-list import asks the card to read its figures again after a real run
    if (utage) window.__utageRefreshStatus = utage;
    window.__renkeiRefresh();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
