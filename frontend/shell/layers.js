// The one keyboard rule for everything that lies over the page: a pop-up, a menu, a dialog, a
// notice or an armed two-press confirmation is a layer while it is open, and Escape closes the
// top layer in sight, one per press, wherever the focus is. Not while an input method is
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

  function topInSight() {
    stack = stack.filter(function (l) { return !gone(l); });
    for (var i = stack.length - 1; i >= 0; i--) if (inSight(stack[i])) return stack[i];
    return null;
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
