// The first-setup wizard: how many people run the business, the ＠ target and by when,
// stored as the setup profile. Shown at the first start, and once more at the next start after
// being put off. Putting it off also leaves a mark in session storage, which lives as long as
// this run of the application: the page's own reloads of the same run (after an import,
// installing or removing the sample) find it and keep the wizard away.
(function () {
  'use strict';

  var SKIP_KEY = 'quorvane_setup_skipped';
  var LATER_THIS_RUN_KEY = 'quorvane.setup_later';
  var $ = function (id) { return document.getElementById(id); };
  var wizard = $('setup');
  if (!wizard) return;

  var hcInput = $('su-hc');
  var targetInput = $('su-target');
  var byInput = $('su-by');
  var summary = $('su-summary');
  var hint = $('su-hc-hint');
  var doneBtn = $('su-done');
  var grossProfit = null;

  function figure(n) { return window.__jaNum(Number(n), 6); }
  function bold(text) { return window.__el('b', '', text); }
  function fill(el, parts) {
    if (!el) return;
    el.replaceChildren.apply(el, parts.map(function (p) { return typeof p === 'string' ? document.createTextNode(p) : p; }));
  }

  // The two figures are text entries read as every figure field of the page is (a number entry
  // of the web view holds nothing for figures typed full-width with the input method on).
  function decimal(input) { return input ? window.__num(input.value, NaN) : NaN; }

  // The head count as the summary and the saving read it: 1 when empty, 0 or not a number.
  function headcount() {
    var hc = decimal(hcInput);
    return !hc ? 1 : hc;
  }
  // The target as a whole number (a fraction cut off), 0 when empty or not a number.
  function target() {
    var t = decimal(targetInput);
    return isNaN(t) ? 0 : Math.trunc(t);
  }

  function show(n) {
    var pages = wizard.querySelectorAll('.setup-p');
    for (var i = 0; i < pages.length; i++) pages[i].hidden = pages[i].getAttribute('data-p') !== String(n);
    var marks = wizard.querySelectorAll('.setup-steps i');
    for (var j = 0; j < marks.length; j++) marks[j].classList.toggle('on', j < n);
  }

  function paintHeadcountHint() {
    var hc = decimal(hcInput);
    if (grossProfit === null || !(hc >= 0.1)) { fill(hint, []); return; }
    var m = Math.round(grossProfit / hc / 10000);
    fill(hint, ['いまの粗利で計算すると、＠は ', bold(figure(m) + ' 万円'), 'になります。']);
  }

  // The month as written in the entry: "YYYY-MM", null when empty, undefined when unreadable.
  function month() { return byInput ? window.__readDate(byInput.value, 'month') : null; }

  function paintSummary() {
    var hc = headcount();
    var t = target();
    var by = month();
    if (!t || !by) { fill(summary, []); return; }
    var need = Math.round(t * 10000 * hc / 10000);
    fill(summary, [
      bold(by.replace('-', '年') + '月'), 'までに ', bold('＠' + figure(t) + '万円'), '。',
      figure(hc) + '人なら、会社全体で粗利 ', bold(figure(need) + '万円'), 'が要ります。'
    ]);
  }

  window.__setup = { show: show, paintHeadcountHint: paintHeadcountHint, paintSummary: paintSummary };

  function refresh() { paintSummary(); paintHeadcountHint(); }

  wizard.addEventListener('click', function (e) {
    var btn = e.target && e.target.closest ? e.target.closest('button') : null;
    if (!btn || !wizard.contains(btn)) return;
    if (btn.hasAttribute('data-next')) {
      show(Number(btn.getAttribute('data-next')));
      refresh();
    } else if (btn.hasAttribute('data-target')) {
      if (targetInput) targetInput.value = btn.getAttribute('data-target');
      paintSummary();
    } else if (btn.hasAttribute('data-years')) {
      var d = new Date();
      d.setUTCFullYear(d.getUTCFullYear() + Number(btn.getAttribute('data-years')));
      if (byInput) {
        byInput.value = d.toISOString().slice(0, 7);
        byInput.dispatchEvent(new Event('change'));
      }
      paintSummary();
    } else if (btn.classList.contains('setup-later')) {
      later();
    }
  });

  // "あとで入れる", which Escape is too while the wizard is up.
  function later() {
    var skipped = window.__lsGet(SKIP_KEY);
    if (skipped === null || skipped === '') window.__lsSet(SKIP_KEY, '1');
    window.__ssSet(LATER_THIS_RUN_KEY, '1');
    wizard.hidden = true;
  }

  if (hcInput) hcInput.addEventListener('input', refresh);
  if (targetInput) targetInput.addEventListener('input', paintSummary);
  if (byInput) {
    byInput.addEventListener('input', paintSummary);
    byInput.addEventListener('change', paintSummary);
    byInput.addEventListener('blur', paintSummary);
  }

  if (doneBtn) {
    doneBtn.addEventListener('click', function () {
      var hc = headcount();
      var t = target();
      var by = month();
      if (by === undefined) {
        fill(summary, [bold('「いつまでに」を読めませんでした。'), '2029-03 のように年と月で入れるか、空にしてください。']);
        if (byInput) byInput.focus();
        return;
      }
      if (!window.__ipc()) { wizard.hidden = true; return; }
      doneBtn.disabled = true;
      var args = { headcount: hc, targetAtmark: t ? t * 10000 : null, targetBy: by, since: null, katachi: null };
      var failed = function (e) {
        doneBtn.disabled = false;
        var text = window.__errText(e);
        fill(summary, [bold('保存できませんでした。'), Array.from(text).slice(0, 160).join('')]);
      };
      window.__call('setup_set', args).then(function () {
        window.__lsRemove(SKIP_KEY);
        wizard.hidden = true;
        window.__pageReload();
      }, failed);
    });
  }

  // ---- whether to show it ----

  if (!window.__ipc()) return;
  window.__call('setup_get').then(function (profile) {
    // an answer that is not a profile record counts as a failure
    if (!profile || typeof profile !== 'object' || profile.done === true) return;
    // put off earlier in this run: a reload is no new start
    if (window.__ssGet(LATER_THIS_RUN_KEY) === '1') return;
    var skipped = window.__lsGet(SKIP_KEY);
    if (skipped === '2') return;
    if (skipped === '1') window.__lsSet(SKIP_KEY, '2');
    return window.__call('metrics_money').then(function (m) {
      var gp = m && typeof m === 'object' ? Number(m.gross_profit) : NaN;
      if (m && m.gross_profit !== null && isFinite(gp) && gp !== 0) grossProfit = gp;
    }, function () { /* the hint stays empty */ }).then(function () {
      show(1);
      refresh();
      wizard.hidden = false;
      window.__layerOpen(later, { el: wizard });
    });
  }, function () { /* not shown this time */ });
})();
