// The update notice: a silent check 6 s after start and one retry a minute
// later, then every 30 minutes and whenever the window comes back; the card at
// the foot of the side bar and the menu's update entry announce a newer
// version, "×" puts that version aside, and the install button runs the
// install with a progress text fed by the backend's events.
(function () {
  'use strict';

  var LATER_KEY = 'quorvane_upd_later';
  var SAFE_GAP_MS = 60000;
  var FIRST_MS = 6000;
  var RETRY_MS = 60000;
  var EVERY_MS = 1800000;
  var SLOT_MS = 4000;
  var INSTALL_TIP = '押すと落として入れ替え、いったん閉じて開き直します。書きかけがあれば先に済ませてください。';

  function $(id) { return document.getElementById(id); }

  window.__updLast = 0;
  var downloaded = 0;
  var total = 0;
  var slotTimer = null;

  // ---- the message slot of the header band ----
  function hideSlot() {
    var slot = $('app-updmsg');
    if (slotTimer) { clearTimeout(slotTimer); slotTimer = null; }
    if (slot) { slot.hidden = true; slot.textContent = ''; }
  }
  function showSlot(text, forMs) {
    var slot = $('app-updmsg');
    if (!slot) return;
    if (slotTimer) { clearTimeout(slotTimer); slotTimer = null; }
    slot.textContent = text;
    slot.hidden = false;
    if (forMs) slotTimer = setTimeout(hideSlot, forMs);
  }

  // ---- the put-aside version ----
  function putAside() {
    var v = window.__lsGet ? window.__lsGet(LATER_KEY) : null;
    return v == null ? null : String(v);
  }

  // ---- the card, the install button and the menu entry ----
  function hideNotice() {
    var btn = $('app-upd');
    var card = $('app-updtoast');
    var entry = $('ap-upd');
    var menuBtn = $('app-menu-btn');
    if (btn) btn.hidden = true;
    if (card) card.hidden = true;
    if (entry) entry.hidden = true;
    if (menuBtn) menuBtn.classList.remove('has-upd');
  }

  function announce(version, notes) {
    var btn = $('app-upd');
    var card = $('app-updtoast');
    if (card) {
      card.hidden = false;
      var title = card.querySelector('.ut-t');
      if (title) title.textContent = '新しい版 v' + version + ' があります';
    }
    btn.hidden = false;
    btn.textContent = 'v' + version + ' に入れ替える';
    btn.dataset.ver = version;
    btn.title = INSTALL_TIP + (notes ? '\n\n' + notes : '');
    var entry = $('ap-upd');
    if (entry) {
      entry.hidden = false;
      entry.dataset.ver = version;
      var label = $('ap-upd-t');
      if (label) label.textContent = '新しい版 v' + version + ' に入れ替える';
    }
    var menuBtn = $('app-menu-btn');
    if (menuBtn) menuBtn.classList.add('has-upd');
  }

  function checkUpdate(silent) {
    if (!window.__ipc() || !$('app-upd')) return;
    hideSlot();
    if (!silent) showSlot('確かめています…');
    return window.__call('update_check').then(function (info) {
      if (info && info.available === true) {
        hideSlot();
        var version = info.version == null ? '' : String(info.version);
        if (silent && putAside() === version) {
          var card = $('app-updtoast');
          if (card) card.hidden = true;
          return;
        }
        announce(version, info.notes ? String(info.notes) : '');
        return;
      }
      hideNotice();
      if (!silent) showSlot('今の版が最新です。', SLOT_MS);
    }, function () {
      hideNotice();
      if (!silent) showSlot('置き場に届きませんでした。', SLOT_MS);
    });
  }

  function checkUpdateSafe() {
    var now = Date.now();
    if (now - window.__updLast < SAFE_GAP_MS) return;
    window.__updLast = now;
    try { checkUpdate(true); } catch (e) { /* a check that cannot start is skipped */ }
  }

  // ---- the progress text ----
  function ensureUpdProgressBox() {
    var box = $('app-updprogress');
    if (box) return box;
    var card = $('app-updtoast');
    if (!card) return null;
    box = document.createElement('div');
    box.id = 'app-updprogress';
    box.hidden = true;
    card.appendChild(box);
    return box;
  }

  function setUpdProgress(text) {
    var box = ensureUpdProgressBox();
    if (!box) return;
    box.textContent = text;
    box.hidden = false;
  }

  function fmtMB(n) { return (n / 1048576).toFixed(1); }

  function onPhase(payload) {
    var phase = payload == null ? '' : String(payload);
    if (phase === 'check') {
      setUpdProgress('新しい版を確かめています…');
    } else if (phase === 'download') {
      downloaded = 0;
      total = 0;
      setUpdProgress('落としています…');
    } else if (phase === 'restart') {
      setUpdProgress('入れ替わりました。立ち上げ直します…');
    } else if (phase.indexOf('error:') === 0) {
      setUpdProgress('入れ替えられませんでした：' + phase.slice(6));
    }
  }

  function onProgress(payload) {
    var p = payload && typeof payload === 'object' ? payload : {};
    downloaded = Number(p.downloaded) || 0;
    total = p.total == null ? 0 : (Number(p.total) || 0);
    if (total > 0) {
      var pct = Math.min(100, Math.round(downloaded / total * 100));
      setUpdProgress('落としています…　' + pct + '%（' + fmtMB(downloaded) + ' / ' + fmtMB(total) + ' MB）');
    } else {
      setUpdProgress('落としています…　' + fmtMB(downloaded) + ' MB');
    }
  }

  // ---- the install ----
  function install() {
    var btn = $('app-upd');
    if (!window.__ipc() || !btn || btn.getAttribute('aria-busy') === 'true') return;
    btn.setAttribute('aria-busy', 'true');
    btn.textContent = '入れ替えています…';
    setUpdProgress('取りかかっています…');
    var failed = function (e) {
      var text = window.__errText(e);
      btn.removeAttribute('aria-busy');
      btn.textContent = '入れ替えられませんでした　もう一度';
      btn.title = text;
      setUpdProgress('入れ替えられませんでした：' + text);
    };
    window.__call('update_install').then(function () {
      setUpdProgress('入れ替え自体は終わりました。立ち上げ直しに時間がかかっています。');
    }, failed);
  }

  window.checkUpdate = checkUpdate;
  window.checkUpdateSafe = checkUpdateSafe;
  window.ensureUpdProgressBox = ensureUpdProgressBox;
  window.setUpdProgress = setUpdProgress;
  window.fmtMB = fmtMB;

  var btn = $('app-upd');
  if (btn) btn.addEventListener('click', install);
  var later = $('app-updx');
  if (later) {
    later.addEventListener('click', function () {
      var b = $('app-upd');
      if (window.__lsSet) window.__lsSet(LATER_KEY, b && b.dataset.ver ? b.dataset.ver : '');
      var card = $('app-updtoast');
      if (card) card.hidden = true;
    });
  }

  var q = window.__QUORVANE__;
  if (q && q.event && typeof q.event.listen === 'function' && !window.__quorvaneUpdWired) {
    window.__quorvaneUpdWired = true;
    try {
      Promise.resolve(q.event.listen('update://phase', function (e) { onPhase(e ? e.payload : null); })).catch(function () {});
      Promise.resolve(q.event.listen('update://progress', function (e) { onProgress(e ? e.payload : null); })).catch(function () {});
    } catch (e) { /* without the events the install still runs */ }
  }

  if (!btn) return;
  setTimeout(function () {
    checkUpdateSafe();
    setTimeout(function () {
      var card = $('app-updtoast');
      var entry = $('ap-upd');
      if ((!card || card.hidden) && (!entry || entry.hidden)) {
        window.__updLast = 0;
        checkUpdateSafe();
      }
    }, RETRY_MS);
  }, FIRST_MS);
  setInterval(function () {
    window.__updLast = 0;
    checkUpdateSafe();
  }, EVERY_MS);
  window.addEventListener('focus', checkUpdateSafe);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') checkUpdateSafe();
  });
})();
