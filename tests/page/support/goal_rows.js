// A check shared by the page tests and the real window's walk (a plain script, run in the page):
// every shown row of the goal pages has its figure inside its own cell, clear of its badge and
// of its unit, and the row inside its card. Answers the rows that are not, as text.
function goalRowClashes() {
  var out = [];
  var box = function (el) { return el.getBoundingClientRect(); };
  var rows = document.querySelectorAll('.screen[data-screen="settings"] .mk-sec .brow');
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (!row.getClientRects().length) continue;
    var v = row.querySelector(':scope > .bv');
    var u = row.querySelector(':scope > .bu');
    var k = row.querySelector(':scope > .mkind');
    var range = document.createRange();
    range.selectNodeContents(v);
    var t = range.getBoundingClientRect();
    var name = (v.id || (v.querySelector('input') || {}).id || '?') + ' ' + v.textContent;
    if (t.right > box(v).right + 0.5 || t.left < box(v).left - 0.5) out.push(name + ': runs out of its cell');
    if (u && u.getClientRects().length && t.right > box(u).left - 2) out.push(name + ': over its unit');
    if (k && k.getClientRects().length && box(k).right > t.left) out.push(name + ': over its badge');
    if (box(row).right > box(row.closest('.mk-sec')).right + 0.5) out.push(name + ': row past its card');
  }
  return out;
}
