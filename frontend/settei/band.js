// The top band of the settings screen: the margin modes, the saved sample in local storage
// (save, file, reset, restore at load), the setup profile's target @ and staff at load, and
// the triggers of the goal pages' recalculation.
// Reads the setup profile when this script runs, the saved sample when the page is ready;
// recalculates twice just after the start and on every entry typed; blanks its figures on quorvane:ds while the database is
// empty and stores what it carries over the page's own reload on quorvane:reload.
(function () {
  'use strict';

  var SAMPLE_KEY = 'quorvane_mihon_20260910';
  var SAMPLE_FILE = 'quorvane_mihon_20260910.json';
  // the band's entries, in the order the sample stores them
  var ENTRIES = ['grate', 's-at', 's-staff', 'h1', 'h2', 'h3', 'h4', 's-life', 's-biz', 's-cho'];
  var MF_MARGIN = '92.2';

  var $ = function (id) { return document.getElementById(id); };
  var K = window.__mokuhyoKeisan;

  function recalc() { if (typeof window.__setteiRecalc === 'function') window.__setteiRecalc(); }

  // Whether the band holds the owner's own numbers: a saved sample restored at load, entries
  // carried over the page's own reload that were hers, or anything typed since.
  var ownBand = false;

  // While the database is empty no figure of the screen may look like data: as the goal gap
  // clears its own fields, every automatic value of the goal pages reads "—" after the
  // recalculations of the page's load (a value cell whose first part is text; an entry cell is
  // left alone), unless the band holds the owner's own numbers: the figures are then hers,
  // worked out from what was restored. The user's next entry works the figures out too.
  function blankWhileEmpty() {
    if (ownBand || !window.__DS || window.__DS.state !== 'empty') return;
    var marks = document.querySelectorAll('.screen[data-screen="settings"] .mkind.auto');
    for (var i = 0; i < marks.length; i++) {
      var cells = marks[i].parentNode.children;
      for (var j = 0; j < cells.length; j++) {
        var v = cells[j];
        if (!v.classList.contains('bv')) continue;
        if (v.firstChild && v.firstChild.nodeType !== 3) continue;
        v.textContent = '—';
      }
    }
  }
  function recalcAtLoad() {
    recalc();
    blankWhileEmpty();
  }

  // The texts the entries had when the page loaded: what "最初の見本に戻す" puts back.
  var initial = {};

  function setMode(mode, focus) {
    var mf = $('grate-mf'), te = $('grate-te'), g = $('grate');
    if (!mf || !te || !g) return;
    mf.classList.toggle('on', mode === 'mf');
    te.classList.toggle('on', mode === 'te');
    mf.setAttribute('aria-pressed', mode === 'mf' ? 'true' : 'false');
    te.setAttribute('aria-pressed', mode === 'te' ? 'true' : 'false');
    g.readOnly = mode === 'mf';
    g.classList.toggle('locked', mode === 'mf');
    if (mode === 'te' && focus) g.focus();
  }
  function mode() { var mf = $('grate-mf'); return mf && mf.classList.contains('on') ? 'mf' : 'te'; }

  function message(parts, kind) {
    var el = $('mihon-msg');
    if (!el) return;
    el.className = 'band-msg' + (kind ? ' ' + kind : '');
    var nodes = parts.map(function (p) {
      if (typeof p === 'string') return document.createTextNode(p);
      var s = document.createElement('span');
      s.className = 'hl';
      s.textContent = p.t;
      return s;
    });
    el.replaceChildren.apply(el, nodes);
  }

  function sampleObject() {
    var o = {};
    ENTRIES.forEach(function (id) { var el = $(id); o[id] = el ? el.value : ''; });
    o.__grate_mode = mode() === 'mf' ? 'mf' : 'te';
    return o;
  }

  var REFUSED = 'この置き場に保存できませんでした。';

  // Stores the band and shows its JSON (copied to the clipboard too), also when the storage
  // refuses it: the text and the file are then the only copies the user can keep.
  function save() {
    var text = JSON.stringify(sampleObject(), null, 2);
    var stored = window.__lsSet(SAMPLE_KEY, text);
    if (stored) message([{ t: '保存しました。' }, '次に開いたときもこの数字が入っています。']);
    else message([REFUSED], 'err');
    var box = $('mihon-json');
    if (box) { box.value = text; box.hidden = false; }
    try {
      var clip = navigator.clipboard && navigator.clipboard.writeText(text);
      if (clip && typeof clip.catch === 'function') clip.catch(function () {});
    } catch (e) { /* the window may refuse the clipboard */ }
    return { text: text, stored: stored };
  }

  function writeFile() {
    var saved = save();
    // a refused storage stays said beside what happened to the file
    var lead = saved.stored ? [] : [REFUSED];
    var kind = saved.stored ? '' : 'err';
    try {
      window.__download(saved.text, SAMPLE_FILE, 'application/json', function (r) {
        if (r.error) message(lead.concat([r.error]), 'err');
        else message(lead.concat(['見本ファイルを書き出しました。保存先：', { t: r.path }]), kind);
      });
    } catch (e) { /* the message below still tells what was kept */ }
    message(lead.concat(['見本ファイルを書き出しました。']), kind);
  }

  function reset() {
    try { window.localStorage.removeItem(SAMPLE_KEY); } catch (e) { /* nothing stored */ }
    ENTRIES.forEach(function (id) { var el = $(id); if (el) el.value = initial[id]; });
    setMode('mf', false);
    var box = $('mihon-json');
    if (box) box.hidden = true;
    message(['最初の見本に戻しました。']);
  }

  // Puts a saved sample back into the band's entries; anything else it names is left alone.
  function restore() {
    var raw = window.__lsGet(SAMPLE_KEY);
    if (raw === null || raw === '') return;
    var o;
    try { o = JSON.parse(raw); } catch (e) { return; }
    if (!o || typeof o !== 'object' || Array.isArray(o)) return;
    ENTRIES.forEach(function (id) {
      if (!window.__has(o, id)) return;
      var v = o[id];
      if (v === null || typeof v === 'object') return;
      var el = $(id);
      if (el) el.value = String(v);
    });
    // the margin is entered by hand again after a reload, whichever mode was saved
    setMode('te', false);
    ownBand = true;
    message(['保存してある見本を読み込みました。']);
  }

  // ---- carried over the page's own reloads ----
  // An import or the sample reloads the page; what the owner typed into the band, its mode and
  // its message line come back as they were (session storage: for this run of the application
  // only). The profile's target @ and staff are noted as they were applied, so that a profile
  // changed in between (the first setup reloads too) still prevails at the new load.
  var CARRY_KEY = 'quorvane.settei_band';
  var applied = { 's-at': null, 's-staff': null };
  var carried = null;

  function carry() {
    var msg = $('mihon-msg');
    var o = { entries: sampleObject(), applied: applied, own: ownBand, msg: msg ? { text: msg.textContent, cls: msg.className } : null };
    try { window.sessionStorage.setItem(CARRY_KEY, JSON.stringify(o)); } catch (e) { /* dropped: the band starts afresh */ }
  }

  function takeCarried() {
    var raw = null;
    try {
      raw = window.sessionStorage.getItem(CARRY_KEY);
      window.sessionStorage.removeItem(CARRY_KEY);
    } catch (e) { return null; }
    if (raw === null) return null;
    var o;
    try { o = JSON.parse(raw); } catch (e) { return null; }
    if (!o || typeof o !== 'object' || !o.entries || typeof o.entries !== 'object') return null;
    return o;
  }

  // The carried entries back by id, with the mode and the message line as they were.
  function putBackCarried(o) {
    ENTRIES.forEach(function (id) {
      var v = o.entries[id];
      var el = $(id);
      if (el && typeof v === 'string') el.value = v;
    });
    setMode(o.entries.__grate_mode === 'mf' ? 'mf' : 'te', false);
    ownBand = o.own === true;
    var msg = $('mihon-msg');
    if (msg && o.msg && typeof o.msg.text === 'string') {
      msg.textContent = o.msg.text;
      if (typeof o.msg.cls === 'string') msg.className = o.msg.cls;
    }
  }

  // Whether the profile's text for an entry still stands as the owner last saw it: then what
  // the owner typed over it is kept.
  function keepsCarried(id, text) {
    return !!carried && carried.applied && carried.applied[id] === text && typeof carried.entries[id] === 'string';
  }

  function groupInt(n) { return K.fmt(n); }

  function setupLine(profile) {
    var line = $('mk-setup-line');
    if (!line) return;
    var at = profile && typeof profile.target_atmark === 'number' ? profile.target_atmark : null;
    if (at === null) { line.textContent = '最初の設定がまだです'; return; }
    var hc = typeof profile.headcount === 'number' && profile.headcount > 0 ? profile.headcount : 1;
    line.textContent = '最初の設定で決めた ＠' + groupInt(Math.round(at / 10000)) + '万・' + String(hc) + '人 が入っています';
  }

  // The profile's target @ and staff win over the sample; both count as input.
  function applyProfile(profile) {
    if (!profile || typeof profile !== 'object') return;
    var touched = [];
    var put = function (id, text) {
      applied[id] = text;
      var el = $(id);
      if (!el || keepsCarried(id, text)) return;
      el.value = text;
      touched.push(el);
    };
    if (typeof profile.target_atmark === 'number' && isFinite(profile.target_atmark)) {
      put('s-at', groupInt(Math.round(profile.target_atmark / 10000)));
    }
    if (typeof profile.headcount === 'number' && profile.headcount > 0) put('s-staff', String(profile.headcount));
    setupLine(profile);
    touched.forEach(function (el) { el.dispatchEvent(new Event('input', { bubbles: true })); });
    recalcAtLoad();
    if (typeof window.__mokuhyoRecalc === 'function') {
      try { window.__mokuhyoRecalc(); } catch (e) { if (window.console) console.error(e); }
    }
  }

  // One read of the setup profile for the whole screen (the officer-pay card shares it).
  window.__setteiSetup = window.__call('setup_get', {});
  window.__setteiSetup.catch(function () {});

  function start() {
    if (!$('pane-common')) return;
    ENTRIES.forEach(function (id) { var el = $(id); initial[id] = el ? el.value : ''; });
    setMode('te', false);
    carried = takeCarried();
    if (carried) putBackCarried(carried);
    else restore();
    document.addEventListener('quorvane:reload', carry);

    var on = function (id, fn) { var el = $(id); if (el) el.addEventListener('click', function () { fn(); recalc(); }); };
    on('grate-mf', function () { var g = $('grate'); if (g) g.value = MF_MARGIN; setMode('mf', false); });
    on('grate-te', function () { setMode('te', true); });
    on('mihon-save', save);
    on('mihon-file', writeFile);
    on('mihon-reset', reset);

    document.addEventListener('input', function (e) {
      if (e.isTrusted && e.target && ENTRIES.indexOf(e.target.id) >= 0) ownBand = true;
      recalc();
    });
    setTimeout(recalcAtLoad, 0);
    setTimeout(recalcAtLoad, 40);
    document.addEventListener('quorvane:ds', blankWhileEmpty);

    window.__setteiSetup.then(applyProfile, function () { /* a failing call changes nothing */ });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
