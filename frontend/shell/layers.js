// The one keyboard rule for everything that lies over the page: a pop-up, a menu, a dialog, a
// notice or an armed two-press confirmation is a layer while it is open, and Escape closes the
// top layer in sight (the one that lies over the others; of those at the same depth the latest
// opened), one per press, wherever the focus is. Not while an input method is
// converting: there Escape takes the conversion back.
//
// A screen opens a layer with __layerOpen(close, options) when it shows the thing and calls the
// returned function when it goes away by other means (its buttons, a click outside). `close` is
// what Escape does; it may answer false to stay (a screen that must be answered first takes the
// key so that nothing under it closes). Options: `el`, the layer's element: a layer whose
// element has left the page or is hidden is gone; one whose element is not in sight (another
// screen is shown) is passed over. `back`, where the focus goes after Escape when it was inside
// the layer.
(function () {
  'use strict';

  var stack = [];

  function gone(layer) {
    var el = layer.el;
    return !!el && (!el.isConnected || el.hidden);
  }

  function inSight(layer) {
    return !layer.el || layer.el.getClientRects().length > 0;
  }

  function drop(layer) {
    var at = stack.indexOf(layer);
    if (at >= 0) stack.splice(at, 1);
  }

  window.__layerOpen = function (close, options) {
    var o = options || {};
    var layer = { close: close, el: o.el || null, back: o.back || null };
    stack.push(layer);
    return function () { drop(layer); };
  };

  // The layers open now, top last (for the tests and for screens that ask whether one is up).
  window.__layerCount = function () {
    stack = stack.filter(function (l) { return !gone(l); });
    return stack.length;
  };

  // Where the layer lies among the others: the z-index of its outermost positioned ancestor (or
  // itself) that has one, 0 for a layer in the page's flow. A layer opened later may lie under
  // an earlier one (the first-setup wizard comes up under the consent screen shown before it).
  function height(layer) {
    var z = 0;
    for (var n = layer.el; n && n.nodeType === 1 && n !== document.body; n = n.parentElement) {
      var cs = getComputedStyle(n);
      if (cs.position !== 'static' && cs.zIndex !== 'auto' && isFinite(Number(cs.zIndex))) z = Number(cs.zIndex);
    }
    return z;
  }

  // The top layer in sight: the one lying highest, of those the latest opened.
  function topInSight() {
    stack = stack.filter(function (l) { return !gone(l); });
    var top = null, topHeight = -Infinity;
    for (var i = 0; i < stack.length; i++) {
      if (!inSight(stack[i])) continue;
      var d = height(stack[i]);
      if (d >= topHeight) { top = stack[i]; topHeight = d; }
    }
    return top;
  }

  window.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape' && e.key !== 'Esc') return;
    if (e.isComposing || e.keyCode === 229) return;
    var top = topInSight();
    if (!top) return;
    // the key is the top layer's and no one else's
    e.preventDefault();
    e.stopPropagation();
    var inside = !!top.el && top.el.contains(document.activeElement);
    var stays = top.close() === false;
    if (stays) return;
    drop(top);
    if (inside && top.back && top.back.isConnected) top.back.focus();
  }, true);
})();
