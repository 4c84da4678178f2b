// Page-wide helpers that reach into the screens: the ask links to the advisor, the direction
// bands beside figures, Japanese file pickers and the enlarged moving-average chart.
(function () {
  'use strict';

  // ---- ask links: take this screen's question to the advisor ----
  document.addEventListener('click', function (e) {
    var btn = e.target && e.target.closest ? e.target.closest('.askbtn') : null;
    if (!btn) return;
    var genre = btn.getAttribute('data-ask');
    if (genre !== null) window.__lsSet('quorvane_sanbo_genre', genre);
    window.__goto('sanbo');
    setTimeout(function () {
      var input = document.getElementById('sb-input');
      if (input) input.focus();
    }, 80);
  });

  // ---- direction bands ----
  function span(cls, text) { return window.__el('span', cls, text); }

  function buildDirBands() {
    var secs = document.querySelectorAll('.bsec[data-dir-good][data-dir-bad]');
    for (var i = 0; i < secs.length; i++) {
      var sec = secs[i];
      var head = null;
      for (var j = 0; j < sec.children.length; j++) {
        if (sec.children[j].classList.contains('bh')) { head = sec.children[j]; break; }
      }
      if (!head) continue;
      var next = head.nextElementSibling;
      if (next && next.classList.contains('dir')) continue;
      var mark = sec.getAttribute('data-dir-mark') === 'up' ? '▲ ' : '◀ ';
      var band = document.createElement('div');
      band.className = 'dir';
      band.appendChild(span('dir-lab', '経営が良くなる向き'));
      band.appendChild(span('dir-good', mark + sec.getAttribute('data-dir-good')));
      band.appendChild(span('dir-line', ''));
      band.appendChild(span('dir-bad', sec.getAttribute('data-dir-bad')));
      if (sec.hasAttribute('data-dir-learn')) {
        var learn = document.createElement('button');
        learn.type = 'button';
        learn.className = 'dir-learn';
        learn.textContent = 'なぜ？ 学びで見る ›';
        learn.addEventListener('click', function () { window.__goto('manabi'); });
        band.appendChild(learn);
      }
      head.parentNode.insertBefore(band, head.nextSibling);
    }
  }

  // ---- file pickers in Japanese ----
  var NOTHING_CHOSEN = 'まだ選んでいません';

  function dressFileInputs() {
    var inputs = document.querySelectorAll('input[type="file"]:not(.jpfile)');
    for (var i = 0; i < inputs.length; i++) {
      (function (input) {
        input.classList.add('jpfile');
        var btn = document.createElement('span');
        btn.className = 'jpfile-btn';
        btn.setAttribute('role', 'button');
        btn.tabIndex = 0;
        btn.textContent = input.multiple ? 'ファイルを選ぶ（何枚でも）' : 'ファイルを選ぶ';
        var name = document.createElement('span');
        name.className = 'jpfile-name';
        name.textContent = NOTHING_CHOSEN;
        input.parentNode.insertBefore(name, input.nextSibling);
        input.parentNode.insertBefore(btn, name);
        btn.addEventListener('click', function () { input.click(); });
        btn.addEventListener('keydown', function (e) {
          if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); input.click(); }
        });
        input.addEventListener('change', function () {
          var files = input.files;
          var n = files ? files.length : 0;
          if (n === 0) name.textContent = NOTHING_CHOSEN;
          else if (n === 1) name.textContent = files[0].name;
          else name.textContent = n + ' 枚を選びました';
        });
      })(inputs[i]);
    }
  }

  // ---- enlarged moving-average chart ----
  function stripIds(node) {
    if (node.removeAttribute) node.removeAttribute('id');
    var all = node.querySelectorAll ? node.querySelectorAll('[id]') : [];
    for (var i = 0; i < all.length; i++) all[i].removeAttribute('id');
    return node;
  }

  function closeZoom() {
    var z = document.querySelectorAll('.mv-zoom');
    for (var i = 0; i < z.length; i++) z[i].remove();
  }

  function openZoom(wrap) {
    var chart = document.getElementById('mv-chart');
    if (!chart) return;
    closeZoom();
    var overlay = document.createElement('div');
    overlay.className = 'mv-zoom';
    var box = document.createElement('div');
    box.className = 'mv-zoom-box';
    var copy = stripIds(chart.cloneNode(true));
    copy.removeAttribute('width');
    copy.removeAttribute('height');
    copy.style.width = '100%';
    copy.style.height = 'auto';
    box.appendChild(copy);
    var legend = wrap.querySelector('.mv-legend') || document.getElementById('mv-legend');
    if (legend) box.appendChild(stripIds(legend.cloneNode(true)));
    var hint = document.createElement('p');
    hint.className = 'mv-zoom-hint';
    hint.textContent = '外側を押すか Esc で閉じます';
    box.appendChild(hint);
    overlay.appendChild(box);
    overlay.addEventListener('click', function (e) { if (e.target === overlay) closeZoom(); });
    document.body.appendChild(overlay);
    window.__layerOpen(closeZoom, { el: overlay });
  }

  document.addEventListener('click', function (e) {
    var wrap = e.target && e.target.closest ? e.target.closest('.mv-chart-wrap') : null;
    if (wrap && !wrap.closest('.mv-zoom')) openZoom(wrap);
  });

  function titleChartWraps() {
    var wraps = document.querySelectorAll('.mv-chart-wrap');
    for (var i = 0; i < wraps.length; i++) wraps[i].setAttribute('title', '押すと大きく表示します');
  }

  function ready() {
    buildDirBands();
    dressFileInputs();
    titleChartWraps();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();
