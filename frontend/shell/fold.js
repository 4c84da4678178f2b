// Folding the side bar away; the state survives restarts. Runs at the end of the page.
(function () {
  'use strict';
  var KEY = 'quorvane.sideOff';
  var btn = document.getElementById('side-toggle');
  var off = window.__lsGet(KEY) === '1';

  function apply(folded) {
    off = folded;
    document.body.classList.toggle('side-off', folded);
    if (btn) {
      btn.setAttribute('aria-expanded', folded ? 'false' : 'true');
      btn.setAttribute('title', folded ? 'メニューを開く' : 'メニューを畳む');
    }
    window.__lsSet(KEY, folded ? '1' : '0');
  }

  apply(off);
  if (btn) btn.addEventListener('click', function () { apply(!off); });
})();
