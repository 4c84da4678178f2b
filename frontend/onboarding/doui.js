// Consent before first use, and the viewer of the terms, the privacy policy and the five points.
(function () {
  'use strict';

  var DOUI_KEY = 'quorvane_doui_20260827';
  var SAMPLE_LABEL = 'サンプルデータを入れてはじめる';
  var DOC_TITLES = { terms: '利用規約', privacy: 'プライバシーポリシー', consent: 'はじめる前に' };
  var $ = function (id) { return document.getElementById(id); };

  var errorText = window.__errText;

  // The five points are written once, on the consent screen; the document of them repeats that list.
  (function copyPoints() {
    var from = document.querySelector('#doui-back .doui-points');
    var to = document.querySelector('#doc-src-consent .doui-points');
    if (from && to) to.replaceWith(from.cloneNode(true));
  })();

  // ---- document viewer ----

  window.openDoc = function (name) {
    var src = $('doc-src-' + name);
    var back = $('doc-back');
    var body = $('doc-body');
    if (!src || !back || !body) return;
    var title = $('doc-title');
    if (title) title.textContent = window.__has(DOC_TITLES, name) ? DOC_TITLES[name] : '';
    var copies = [];
    for (var n = src.firstChild; n; n = n.nextSibling) copies.push(n.cloneNode(true));
    body.replaceChildren.apply(body, copies);
    body.scrollTop = 0;
    back.classList.add('on');
    if (docLayer) docLayer();
    docLayer = window.__layerOpen(window.closeDoc, { el: back });
  };

  var docLayer = null;
  window.closeDoc = function () {
    var back = $('doc-back');
    if (back) back.classList.remove('on');
    if (docLayer) { docLayer(); docLayer = null; }
  };

  document.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    var opener = t.closest('.kiyaku-open');
    if (opener) {
      e.preventDefault();
      window.openDoc(opener.getAttribute('data-doc') || '');
      return;
    }
    if (t.id === 'doc-close' || t.closest('#doc-close')) { window.closeDoc(); return; }
    if (t.id === 'doc-back') window.closeDoc();
  });


  // ---- consent screen ----

  function stamp() { window.__lsSet(DOUI_KEY, String(Date.now())); }
  // Up, the consent screen takes Escape and stays: it is answered with its buttons, and nothing
  // under it closes meanwhile.
  var consentLayer = null;
  function hide() {
    var back = $('doui-back');
    if (back) back.classList.remove('on');
    if (consentLayer) { consentLayer(); consentLayer = null; }
  }

  window.bootDoui = function () {
    var back = $('doui-back');
    var ok = $('doui-ok');
    var sample = $('doui-sample');

    if (ok) ok.addEventListener('click', function () { stamp(); hide(); });
    if (sample) {
      sample.addEventListener('click', function () {
        stamp();
        if (!window.__ipc()) { hide(); return; }
        sample.disabled = true;
        sample.textContent = '入れています…';
        var fail = function (err) {
          window.__shirase('サンプルデータを入れられませんでした：' + errorText(err), 'err');
          sample.disabled = false;
          sample.textContent = SAMPLE_LABEL;
          hide();
        };
        window.__call('sample_data_install', {}).then(function () { window.__pageReload(); }, fail);
      });
    }

    if ((location.search || '').indexOf('noagreement=1') >= 0) return;
    var given = window.__lsGet(DOUI_KEY);
    if (given !== null && given !== '') return;
    if (!back) return;
    back.classList.add('on');
    consentLayer = window.__layerOpen(function () { return false; }, { el: back });
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', window.bootDoui);
  else window.bootDoui();
})();
