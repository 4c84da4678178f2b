// The user's look-and-feel preferences: colour scheme, typeface and size, and the send key.
// Applied while the page loads, before any screen is shown; the settings boxes change them.
(function () {
  'use strict';
  var root = document.documentElement;

  function whenReady(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
    else fn();
  }

  // ---- colour scheme ----
  var HAISHOKU_KEY = 'quorvane_haishoku';
  var darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  function readHaishoku() {
    var v = window.__lsGet(HAISHOKU_KEY);
    return v === 'dark' || v === 'auto' || v === 'light' ? v : 'light';
  }
  var haishoku = readHaishoku();

  function applyHaishoku(pref) {
    var theme = pref === 'auto' ? (darkQuery && darkQuery.matches ? 'dark' : 'light') : pref;
    root.dataset.theme = theme;
    root.dataset.themePref = pref;
    // The money screen's charts take their colours when drawn.
    if (typeof window.__renderBunseki === 'function') {
      try { window.__renderBunseki(); } catch (e) { /* the switch goes on */ }
    }
  }

  function paintHaishokuTiles() {
    var radios = document.querySelectorAll('input[name="haishoku"]');
    for (var i = 0; i < radios.length; i++) {
      var r = radios[i];
      r.checked = r.value === haishoku;
      var tile = r.closest('.hs-tile');
      if (!tile) continue;
      tile.classList.toggle('on', r.checked);
      var now = tile.querySelector('.hs-now');
      if (now) now.textContent = r.checked ? '\u3000いまこれ' : '';
    }
  }

  applyHaishoku(haishoku);
  if (darkQuery) {
    var onSystemChange = function () { if (haishoku === 'auto') applyHaishoku('auto'); };
    if (darkQuery.addEventListener) darkQuery.addEventListener('change', onSystemChange);
    else if (darkQuery.addListener) darkQuery.addListener(onSystemChange);
  }

  whenReady(function () {
    paintHaishokuTiles();
    document.addEventListener('change', function (e) {
      var t = e.target;
      if (!t || t.name !== 'haishoku' || !t.checked) return;
      if (t.value !== 'dark' && t.value !== 'light' && t.value !== 'auto') return;
      haishoku = t.value;
      window.__lsSet(HAISHOKU_KEY, haishoku);
      applyHaishoku(haishoku);
      paintHaishokuTiles();
    });
  });

  // ---- typeface and size ----
  var MOJI_KEY = 'quorvane_moji';
  // Each named face is followed by the one that stands in for it where it is missing (Linux: the
  // Debian packages the set-up scripts install), so that every button shows a face of its own.
  // The standard is the system's own sans-serif.
  var FONTS = {
    sys: '-apple-system,"Hiragino Sans","Yu Gothic UI",sans-serif',
    hira: '"Hiragino Sans","Hiragino Kaku Gothic ProN","IPAexGothic",sans-serif',
    yu: '"Yu Gothic UI","Yu Gothic","YuGothic","BIZ UDPGothic",sans-serif',
    noto: '"Noto Sans JP","Noto Sans CJK JP","Hiragino Kaku Gothic ProN",sans-serif',
    mincho: '"Hiragino Mincho ProN","Yu Mincho","YuMincho","Noto Serif CJK JP",serif'
  };

  function readMoji() {
    var moji = { font: 'sys', size: 17 };
    var raw = window.__lsGet(MOJI_KEY);
    if (raw === null) return moji;
    try {
      var v = JSON.parse(raw);
      if (!v || typeof v !== 'object') return moji;
      if (typeof v.font === 'string') moji.font = v.font;
      var size = Number(v.size);
      if (isFinite(size) && size > 0) moji.size = size;
    } catch (e) { /* unreadable: the defaults */ }
    return moji;
  }
  var moji = readMoji();

  function applyMoji() {
    var font = window.__has(FONTS, moji.font) ? moji.font : 'sys';
    root.style.setProperty('--app-font', FONTS[font]);
    root.style.setProperty('--app-size', moji.size + 'px');
    var fb = document.querySelectorAll('[data-moji-font]');
    for (var i = 0; i < fb.length; i++) fb[i].classList.toggle('on', fb[i].getAttribute('data-moji-font') === font);
    var sb = document.querySelectorAll('[data-moji-size]');
    for (var j = 0; j < sb.length; j++) sb[j].classList.toggle('on', Number(sb[j].getAttribute('data-moji-size')) === moji.size);
    var now = document.getElementById('moji-size-now');
    if (now) now.textContent = moji.size + 'px';
    var sample = document.getElementById('moji-sample');
    if (sample) sample.style.fontSize = moji.size + 'px';
  }

  applyMoji();
  whenReady(function () {
    applyMoji();
    document.addEventListener('click', function (e) {
      var t = e.target && e.target.closest ? e.target.closest('[data-moji-font],[data-moji-size]') : null;
      if (!t) return;
      if (t.hasAttribute('data-moji-font')) moji.font = t.getAttribute('data-moji-font');
      else moji.size = Number(t.getAttribute('data-moji-size'));
      window.__lsSet(MOJI_KEY, JSON.stringify({ font: moji.font, size: moji.size }));
      applyMoji();
      // labels measured at the old size are fitted again
      if (typeof window.__fitLabelsAll === 'function') window.__fitLabelsAll();
    });
  });

  // ---- send key of the advisor ----
  var ENTER_KEY = 'quorvane_enter_sends';
  var enterSends = window.__lsGet(ENTER_KEY) === '1';
  window.__ENTER_SENDS = function () { return enterSends; };

  // The advisor's input sends with Command or Control held; the key a user of this machine
  // knows by that name is the one the texts name: ⌘ on a Mac, Ctrl everywhere else.
  // (The platform, not the user agent: WebKitGTK may name a Mac in its user agent.)
  var onMac = /^Mac/.test(String(navigator.platform || ''));
  // The keys named in the texts: the one that sends with the current setting, and the one
  // that always sends.
  window.__SEND_KEYS = function () {
    return { send: enterSends ? 'Enter' : 'Shift＋Enter', always: onMac ? '⌘＋Enter' : 'Ctrl＋Enter' };
  };

  function paintEnterSends() {
    var sw = document.getElementById('enter-sends');
    if (sw) sw.checked = enterSends;
    var line = document.getElementById('enter-sends-line');
    if (line) {
      line.textContent = enterSends
        ? 'Enter で送信 ／ 改行は Shift＋Enter'
        : 'Shift＋Enter で送信 ／ 改行は Enter';
    }
    var always = document.getElementById('enter-always-key');
    if (always) always.textContent = window.__SEND_KEYS().always;
  }

  whenReady(function () {
    paintEnterSends();
    var sw = document.getElementById('enter-sends');
    if (!sw) return;
    sw.addEventListener('change', function () {
      enterSends = sw.checked;
      window.__lsSet(ENTER_KEY, enterSends ? '1' : '0');
      paintEnterSends();
      document.dispatchEvent(new CustomEvent('quorvane:enter-sends', { detail: enterSends }));
    });
  });
})();
