// The widths the user gives the side bar and the in-screen index columns.
// Stored widths are applied before the page's structure is ready; a drag stores only on release.
(function () {
  'use strict';
  var root = document.documentElement;

  var SIDE = { key: 'quorvane_side_w', prop: '--side-w', min: 140, max: 380, def: 172 };
  var SNAV = { key: 'quorvane_snav_w', prop: '--snav-w', min: 150, max: 420, def: 196 };

  function clamp(w, spec) { return Math.max(spec.min, Math.min(spec.max, Math.round(w))); }

  function apply(spec, w) {
    var px = clamp(w, spec);
    root.style.setProperty(spec.prop, px + 'px');
    return px;
  }

  function applyStored(spec) {
    var raw = window.__lsGet(spec.key);
    if (raw === null || String(raw).trim() === '') return;
    var n = Number(raw);
    if (!isFinite(n)) return; // unreadable counts as absent
    apply(spec, n);
  }

  function appliedWidth(spec) {
    var n = parseFloat(root.style.getPropertyValue(spec.prop));
    return isFinite(n) ? Math.round(n) : spec.def;
  }

  function store(spec) { window.__lsSet(spec.key, String(appliedWidth(spec))); }

  applyStored(SIDE);
  applyStored(SNAV);

  // Drag on a grip: the width follows the pointer from the column's left edge.
  function wireGrip(grip, column, spec) {
    var dragging = false;
    grip.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      dragging = true;
      grip.classList.add('dragging');
      document.body.classList.add('side-resizing');
      try { grip.setPointerCapture(e.pointerId); } catch (err) { /* drag still follows the document */ }
    });
    grip.addEventListener('pointermove', function (e) {
      if (!dragging) return;
      var left = column().getBoundingClientRect().left;
      apply(spec, e.clientX - left);
    });
    var end = function () {
      if (!dragging) return;
      dragging = false;
      grip.classList.remove('dragging');
      document.body.classList.remove('side-resizing');
      store(spec);
    };
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
    grip.addEventListener('lostpointercapture', end);
    grip.addEventListener('dblclick', function (e) {
      e.preventDefault();
      apply(spec, spec.def);
      store(spec);
    });
  }

  var SNAV_GRIP_TITLE = 'つまんで幅を変える（2回押すと元に戻る）';

  // Index columns are built by the screens later, so new ones are looked for every 2 s.
  function addSnavGrips() {
    var cols = document.querySelectorAll('.screen.has-snav > .snav, .sb-nav');
    for (var i = 0; i < cols.length; i++) {
      var col = cols[i];
      var has = false;
      for (var j = 0; j < col.children.length; j++) {
        if (col.children[j].classList.contains('snav-grip')) { has = true; break; }
      }
      if (has) continue;
      if (getComputedStyle(col).position === 'static') col.style.position = 'relative';
      var grip = document.createElement('div');
      grip.className = 'snav-grip';
      grip.setAttribute('title', SNAV_GRIP_TITLE);
      col.appendChild(grip);
      wireGrip(grip, (function (c) { return function () { return c; }; })(col), SNAV);
    }
  }

  function ready() {
    var side = document.querySelector('.side');
    var grip = document.getElementById('side-grip');
    if (side && grip) wireGrip(grip, function () { return side; }, SIDE);
    addSnavGrips();
    setInterval(addSnavGrips, 2000);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();
