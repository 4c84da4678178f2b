// Put in front of the customers-screen walks (kokyaku_test.sh): what both use to read the
// screen as the owner sees it.

// Every call the page makes from here on, by name, and the refused ones.
const calls = [];
const refusals = [];
const core = window.__QUORVANE__.core;
const pageInvoke = core.invoke;
core.invoke = (name, args) => {
  calls.push(name);
  const p = Promise.resolve(pageInvoke(name, args));
  p.then(null, (e) => refusals.push(name + ': ' + String(e)));
  return p;
};
const invoke = (name, args = {}) => pageInvoke(name, args);

const screenEl = () => document.querySelector('.screen[data-screen="kokyaku"]');
// The start's passes are over and no load of the screen is under way.
const idle = () => until(() => screenEl().getAttribute('data-kk-start') === 'done' && !screenEl().hasAttribute('data-kk-loading'));

// The consent and the set-up wizard out of the way.
async function noOverlay() {
  const ok = $('doui-ok');
  if (ok && $('doui-back').classList.contains('on')) ok.click();
  return until(() => !$('doui-back').classList.contains('on') && $('setup').hidden);
}

// The bubble chart's words that meet another text of the chart or leave its view box, measured
// by the engine itself: [] when every count and class name can be read.
function bubbleClashes() {
  const texts = [...$('kk-bubble-chart').querySelectorAll('text')].map((t) => {
    const b = t.getBBox();
    return { text: t.textContent, cls: t.getAttribute('class'), x: b.x, y: b.y, w: b.width, h: b.height };
  });
  const meets = (a, b) => Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x) > 0.5 &&
    Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y) > 0.5;
  const out = [];
  for (const w of texts.filter((t) => t.cls === 'kk-count' || t.cls === 'kk-dot-t')) {
    if (w.x < 0 || w.y < 0 || w.x + w.w > 800 || w.y + w.h > 380) out.push(w.text + ' leaves the chart');
    for (const o of texts) if (o !== w && meets(w, o)) out.push(w.text + ' meets ' + o.text);
  }
  return out;
}

// Elements under `root` that are shown but reach past its right edge or are cut inside
// themselves (their text wider than their box): [] when nothing is cut.
function cutInside(root) {
  const edge = root.getBoundingClientRect().right + 0.5;
  const out = [];
  for (const el of root.querySelectorAll('h3, p, .blab, .bv, select, input, button, .kk-msg, text')) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.right > edge) out.push((el.id || el.tagName) + ' past the edge');
    if (el.tagName !== 'text' && el.tagName !== 'SELECT' && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible') {
      out.push((el.id || el.tagName) + ' cut inside');
    }
    if (el.tagName === 'SELECT' && el.selectedIndex >= 0 && textWidthIn(el, el.options[el.selectedIndex].text) > el.clientWidth - 24) {
      out.push((el.id || 'select') + ' shows its choice cut');
    }
  }
  return out;
}

// The width of a text in an element's font.
function textWidthIn(el, text) {
  const cs = getComputedStyle(el);
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
  return ctx.measureText(text).width;
}
