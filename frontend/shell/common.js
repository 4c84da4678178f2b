// Tools every screen uses: storage that never throws, the backend bridge and the one call
// over it, the text of a rejection, new elements, figures read from answers and entries, the
// writers of days and figures, file downloads, the two-press confirmation, the notice band,
// the toast and the movement word.
// The window's web view shows nothing for confirm/alert/prompt, so the page never calls them.
(function () {
  'use strict';

  // Local storage that cannot be read or written gives nothing and stores nothing.
  window.__lsGet = function (key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  };
  window.__lsSet = function (key, value) {
    try { window.localStorage.setItem(key, String(value)); return true; } catch (e) { return false; }
  };
  window.__lsRemove = function (key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* nothing stored */ }
  };
  // Session storage the same way: it lives only as long as the window's page does.
  window.__ssGet = function (key) {
    try { return window.sessionStorage.getItem(key); } catch (e) { return null; }
  };
  window.__ssSet = function (key, value) {
    try { window.sessionStorage.setItem(key, value); } catch (e) { /* dropped */ }
  };
  window.__ssRemove = function (key) {
    try { window.sessionStorage.removeItem(key); } catch (e) { /* dropped */ }
  };

  // The page's own reloads (after an import, installing or removing the sample, the first
  // setup) go through here: a screen that carries something over them stores it on the event
  // "quorvane:reload", in session storage, which lives only as long as the window's page does,
  // so nothing of it outlasts this run of the application.
  window.__pageReload = function () {
    document.dispatchEvent(new CustomEvent('quorvane:reload'));
    location.reload();
  };

  // The bridge object of the window, or null when the page runs in an ordinary browser.
  window.__ipc = function () {
    var q = window.__QUORVANE__;
    if (q && q.core && typeof q.core.invoke === 'function') return q.core;
    return null;
  };

  // What a backend call answers when the page is not in the application's window.
  var OUTSIDE_APP = 'アプリの外で開かれているため、この操作はできません（AI-Orin＆経営アプリの中で開いてください）';

  // One backend call: a promise of its answer. Outside the window it rejects with OUTSIDE_APP;
  // a bridge that throws rejects with what it threw.
  window.__call = function (name, args) {
    var ipc = window.__ipc();
    if (!ipc) return Promise.reject(OUTSIDE_APP);
    try { return Promise.resolve(ipc.invoke(name, args || {})); } catch (e) { return Promise.reject(e); }
  };

  // The text of a rejection: its message when it has one, else the rejection itself
  // (nothing for null or undefined, JSON for any other value).
  window.__errText = function (e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    if (e === undefined || e === null) return '';
    if (typeof e === 'string') return e;
    try {
      var json = JSON.stringify(e);
      return json === undefined ? String(e) : json;
    } catch (x) { return String(e); }
  };

  // Whether an object holds a key of its own (a key of its prototype, such as "toString", is none).
  window.__has = function (obj, key) { return Object.prototype.hasOwnProperty.call(obj, key); };

  // A new element with a class and a text (the text goes in as text only; none when undefined or null).
  window.__el = function (tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  };

  // Empties a node; none: nothing.
  window.__clear = function (node) { while (node && node.firstChild) node.removeChild(node.firstChild); };

  // An SVG element with its attributes (one left out when its value is null or undefined) and
  // its text, as every drawing of the page builds them.
  window.__svg = function (tag, attrs, text) {
    var e = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (var k in attrs) {
      if (window.__has(attrs, k) && attrs[k] !== undefined && attrs[k] !== null) {
        e.setAttribute(k, String(attrs[k]));
      }
    }
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  };

  // A figure as the owner types it, in ASCII. With a Japanese input method on, digits, the
  // comma, the point and the minus arrive in their full-width forms (０–９ ， ． －) or, for the
  // comma and the point, in their ideographic ones (、 。): each reads as its ASCII form. The
  // minus is also the mathematical minus sign − (U+2212), which copied figures carry. Nothing
  // else changes: the long-vowel mark ー and the dashes (‐ – — ―) stay letters and punctuation,
  // since "—" is how the page writes "no figure" and a field holding a dash is no figure, not a
  // negative one; full-width letters, signs and units (ｅ ｘ ＋ ％ 円) stay what they are, too.
  var FIGURE_ASCII = { '，': ',', '、': ',', '．': '.', '。': '.', '－': '-', '−': '-' };
  window.__figureText = function (text) {
    return String(text).replace(/[０-９，、．。－−]/g, function (c) {
      return FIGURE_ASCII[c] || String.fromCharCode(c.charCodeAt(0) - 0xfee0);
    });
  };

  // A figure from an answer or an entry: a finite number, or a text of one (read through
  // __figureText, grouping commas and half- and full-width spaces dropped); anything else is
  // `otherwise`, 0 when not given. Every figure field of the page is read here, or, where its
  // screen keeps a reading of its own, through __figureText first.
  window.__num = function (v, otherwise) {
    var none = arguments.length > 1 ? otherwise : 0;
    if (typeof v === 'number') return isFinite(v) ? v : none;
    if (typeof v !== 'string') return none;
    var t = window.__figureText(v).replace(/[,\s\u3000]/g, '');
    if (t === '') return none;
    var n = Number(t);
    return isFinite(n) ? n : none;
  };

  // ---- writers of days and figures ----

  // A part of a date or time in two digits: 7 → "07", 12 → "12".
  window.__two = function (n) { return (n < 10 ? '0' : '') + n; };

  // A day of the local calendar as "YYYY-MM-DD" (its first seven letters are its month "YYYY-MM").
  window.__ymd = function (d) {
    return d.getFullYear() + '-' + window.__two(d.getMonth() + 1) + '-' + window.__two(d.getDate());
  };

  // A number as the page writes figures, grouped by threes with commas ("1,234,567.5"): with
  // at most `most` decimals (rounded half away from zero) and at least `least` (zeros added);
  // without them as the locale writes it, at most three decimals and no zeros added.
  var jaFormats = {};
  window.__jaNum = function (n, most, least) {
    var key = most === undefined && least === undefined ? '' : most + ',' + (least || 0);
    var f = jaFormats[key];
    if (!f) {
      f = jaFormats[key] = key === '' ? new Intl.NumberFormat('ja-JP')
        : new Intl.NumberFormat('ja-JP', { minimumFractionDigits: least || 0, maximumFractionDigits: most });
    }
    return f.format(n);
  };

  // Whether a value is a finite number or the text of one (null, undefined and '' are not).
  window.__isNum = function (v) { return v !== null && v !== undefined && v !== '' && isFinite(Number(v)); };

  // Whether the page shows the invented sample.
  window.__isSample = function () { return !!window.__DS && window.__DS.state === 'sample'; };

  // The page's one writer of yen (and of the counts written beside them): a whole number grouped
  // by threes ("1,234,567"). Options as the screens write their figures:
  //   none   the text for a value that is no number (__isNum): "—" unless given;
  //   minus  the mark of a negative amount: "−" unless given ("▲" on the monthly close, "-" where
  //          a figure is written as an entry or a list reads it so);
  //   trunc  cut toward zero instead of rounding half up;
  //   sample in the sample state, cut to whole thousands toward zero (the sign kept).
  window.__yen = function (v, opts) {
    var o = opts || {};
    if (!window.__isNum(v)) return o.none === undefined ? '—' : o.none;
    var n = o.trunc ? Math.trunc(Number(v)) : Math.round(Number(v));
    if (o.sample && window.__isSample()) n = Math.trunc(n / 1000) * 1000;
    return (n < 0 ? (o.minus || '−') : '') + window.__jaNum(Math.abs(n), 0);
  };

  // A file the page offers: a hidden link with `download` to a blob of the text, clicked.
  // In the window the file goes to the user's download folder under a name of its own, and the
  // window tells where ("download://saved") or why not ("download://failed"): `told` is then called
  // with { path } or { error }. An ordinary browser saves the file its own way and `told` is not called.
  var downloadsWaiting = [];
  var downloadsWired = false;

  function wireDownloads() {
    var q = window.__QUORVANE__;
    if (downloadsWired || !q || !q.event || typeof q.event.listen !== 'function') return;
    downloadsWired = true;
    function tell(payload, answer) {
      var name = payload && typeof payload.name === 'string' ? payload.name : null;
      var at = 0;
      for (var i = 0; i < downloadsWaiting.length; i++) {
        if (downloadsWaiting[i].name === name) { at = i; break; }
      }
      var waiting = downloadsWaiting.splice(at, 1)[0];
      if (waiting) waiting.told(answer);
    }
    Promise.resolve(q.event.listen('download://saved', function (e) {
      var p = e ? e.payload : null;
      tell(p, { path: p && typeof p.path === 'string' ? p.path : '' });
    })).catch(function () {});
    Promise.resolve(q.event.listen('download://failed', function (e) {
      var p = e ? e.payload : null;
      tell(p, { error: p && typeof p.error === 'string' ? p.error : '保存できませんでした。' });
    })).catch(function () {});
  }

  window.__download = function (text, name, type, told) {
    wireDownloads();
    var url = URL.createObjectURL(new Blob([text], { type: type }));
    if (downloadsWired && typeof told === 'function') downloadsWaiting.push({ name: name, told: told });
    var a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  };

  // Two-press confirmation: the first press arms the button for 5 s, a press while armed runs the
  // action. An armed button is a layer: Escape disarms it.
  var ARM_MS = 5000;
  var armTimers = new WeakMap();
  var armLayers = new WeakMap();

  function disarm(btn) {
    var t = armTimers.get(btn);
    if (t !== undefined) { clearTimeout(t); armTimers.delete(btn); }
    var layer = armLayers.get(btn);
    if (layer !== undefined) { layer(); armLayers.delete(btn); }
    if (btn.dataset.kakuninArmed !== '1') return;
    delete btn.dataset.kakuninArmed;
    if (btn.dataset.kakuninOrig !== undefined) btn.textContent = btn.dataset.kakuninOrig;
    delete btn.dataset.kakuninOrig;
    btn.classList.remove('kakunin-armed');
  }

  window.__kakunin = function (btn, armedText, action) {
    if (!btn) { if (typeof action === 'function') action(); return; }
    if (btn.dataset.kakuninArmed === '1') {
      disarm(btn);
      if (typeof action === 'function') action();
      return;
    }
    // A caller may have disarmed the button by hand; its old timer must not cut this arming short.
    var old = armTimers.get(btn);
    if (old !== undefined) clearTimeout(old);
    btn.dataset.kakuninOrig = btn.textContent;
    btn.dataset.kakuninArmed = '1';
    btn.textContent = armedText == null ? '' : String(armedText);
    btn.classList.add('kakunin-armed');
    var layer = armLayers.get(btn);
    if (layer !== undefined) layer();
    if (typeof window.__layerOpen === 'function') {
      armLayers.set(btn, window.__layerOpen(function () { disarm(btn); }, { el: btn }));
    }
    armTimers.set(btn, setTimeout(function () {
      armTimers.delete(btn);
      disarm(btn);
    }, ARM_MS));
  };

  // The one element of a notice or toast, made when missing.
  function statusBox(id) {
    var el = document.getElementById(id);
    if (el) return el;
    el = document.createElement('div');
    el.id = id;
    el.setAttribute('role', 'status');
    (document.body || document.documentElement).appendChild(el);
    return el;
  }

  // Notice band at the bottom right: one element, the latest message, 4 s (8 s for errors).
  var shiraseTimer = null;
  window.__shirase = function (message, kind) {
    var band = statusBox('shirase-obi');
    var err = kind === 'err';
    band.textContent = message == null ? '' : String(message);
    band.classList.toggle('err', err);
    band.hidden = false;
    if (shiraseTimer !== null) clearTimeout(shiraseTimer);
    shiraseTimer = setTimeout(function () {
      shiraseTimer = null;
      band.hidden = true;
    }, err ? 8000 : 4000);
  };

  // A damaged database file: once any answer says so, the window tells the owner what the
  // start-up tells of such a file (what happened, the reason, the file, what to do), over the
  // page, which stays usable once it is closed. The texts and the file's path are the
  // backend's. Shown once per page: every later answer of the same file says the same.
  var damagedTold = false;
  function tellDamaged(notice) {
    if (damagedTold || !notice || typeof notice !== 'object') return;
    damagedTold = true;
    var text = function (v) { return typeof v === 'string' ? v : ''; };
    var back = window.__el('div', 'dbkizu-back');
    back.id = 'dbkizu';
    var box = window.__el('div', 'dbkizu-box');
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-labelledby', 'dbkizu-title');
    var title = window.__el('h2', 'dbkizu-title', text(notice.title));
    title.id = 'dbkizu-title';
    var close = window.__el('button', 'dbkizu-close', '閉じる');
    close.type = 'button';
    var dropLayer = window.__layerOpen(function () { back.remove(); }, { el: back });
    close.addEventListener('click', function () { dropLayer(); back.remove(); });
    box.append(title, window.__el('p', 'dbkizu-head', text(notice.heading)), window.__el('p', 'dbkizu-body', text(notice.body)),
      window.__el('div', 'dbkizu-foot'));
    box.lastChild.appendChild(close);
    back.appendChild(box);
    (document.body || document.documentElement).appendChild(back);
    close.focus();
  }
  (function listenDamaged() {
    var q = window.__QUORVANE__;
    if (!q || !q.event || typeof q.event.listen !== 'function') return;
    Promise.resolve(q.event.listen('database://damaged', function (e) { tellDamaged(e ? e.payload : null); }))
      .catch(function () {});
  })();

  // Toast at the bottom centre: removed 4.2 s after the latest message.
  if (typeof window.__quorvaneToast !== 'function') {
    var toastTimer = null;
    window.__quorvaneToast = function (message, kind) {
      var el = statusBox('__quorvane_toast');
      el.textContent = message == null ? '' : String(message);
      el.classList.toggle('ok', kind === 'ok');
      if (toastTimer !== null) clearTimeout(toastTimer);
      toastTimer = setTimeout(function () {
        toastTimer = null;
        var cur = document.getElementById('__quorvane_toast');
        if (cur) cur.remove();
      }, 4200);
    };
  }

  // Movement word after a figure: ok (good), ng (bad) or flat; hidden when empty.
  window.__trend = function (id, text, ok) {
    var fig = document.getElementById(id);
    if (!fig || !fig.parentNode) return;
    var parent = fig.parentNode;
    var span = null;
    for (var i = 0; i < parent.children.length; i++) {
      var c = parent.children[i];
      if (c.tagName === 'SPAN' && c.classList.contains('trend')) { span = c; break; }
    }
    if (!span) {
      span = document.createElement('span');
      parent.insertBefore(span, fig.nextSibling);
    }
    span.className = 'trend ' + (ok === true ? 'ok' : ok === false ? 'ng' : 'flat');
    var s = text == null ? '' : String(text);
    span.textContent = s;
    span.hidden = s === '';
  };
})();
