// Put in front of each page script of the real-window tests (window_kit.sh's run_page): the
// window runs the two as the body of one async function. What every script uses: the checks
// and the verdict, waiting for a state of the page, the page's elements, snapshots.
const results = {};
const failed = [];
let resultsKey = null;
const check = (name, cond, detail) => {
  results[name] = cond ? 'ok' : 'FAIL ' + JSON.stringify(detail);
  if (!cond) failed.push(name);
  if (resultsKey) sessionStorage.setItem(resultsKey, JSON.stringify(results));
};
// keepResults(KEY): the results kept in session storage under KEY, for a script that follows
// the page over the page loads it starts itself; those of the earlier pages are taken in.
const keepResults = (key) => {
  resultsKey = key;
  const kept = JSON.parse(sessionStorage.getItem(key) || '{}');
  Object.assign(results, kept);
  failed.push(...Object.keys(kept).filter((k) => kept[k] !== 'ok'));
};
// the verdict the window prints: { ok, failed, results } and what else the script reports
const verdict = (more = {}) => ({ ok: failed.length === 0, failed, results, ...more });
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));

const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
// Waits for a state of the page; the bound only turns a state that never comes into a failure.
async function until(cond, bound = 20000) {
  const end = performance.now() + bound;
  for (;;) {
    let ok = false;
    try { ok = !!cond(); } catch (e) { ok = false; }
    if (ok) return true;
    if (performance.now() > end) return false;
    await frame();
  }
}
const $ = (id) => document.getElementById(id);
// Asks the test outside the page for what only the X server gives, with the console line `line`;
// the test answers by pressing `key` into the window. Resolves whether the key reached the page
// within `bound` ms.
const askTest = (line, key, bound = 15000) => {
  const came = new Promise((resolve) => {
    const on = (e) => {
      if (e.key !== key) return;
      window.removeEventListener('keydown', on, true);
      resolve(true);
    };
    window.addEventListener('keydown', on, true);
  });
  console.log(line);
  return Promise.race([came, until(() => false, bound).then(() => false)]);
};
// A key pressed through the X server as a keyboard gives it (the test answers "keys-test: key NAME").
const pressKey = (key) => askTest(`keys-test: key ${key}`, key);
const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const shot = (name) => window.webkit.messageHandlers.quorvaneTestShot.postMessage(name);
// The text size chosen the way the settings' buttons do it.
const chooseSize = async (size) => {
  const b = document.createElement('button');
  b.setAttribute('data-moji-size', String(size));
  b.hidden = true;
  document.body.appendChild(b);
  b.click();
  b.remove();
  await frame();
  await frame();
};

// The advisor's chat: the text of its last message, and words typed into the input, then 送る
// pressed as with the mouse (the press focuses the button).
const lastAi = () => {
  const all = document.querySelectorAll('#sb-log .sb-ai .sb-body');
  return all.length ? all[all.length - 1].textContent : '';
};
const sendTyped = (text) => {
  const input = $('sb-input');
  input.focus();
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  $('sb-send').focus();
  $('sb-send').click();
};

// From the call on, the page's uncaught errors and unhandled rejections, collected in the list answered.
const pageProblems = () => {
  const list = [];
  window.addEventListener('error', (e) => list.push('uncaught: ' + (e.error && e.error.stack || e.message)));
  window.addEventListener('unhandledrejection', (e) => list.push('unhandled rejection: ' + String(e.reason)));
  return list;
};
// The consent screen answered as its button does; resolves whether neither it nor the setup shows.
const overlaysAway = async () => {
  const ok = $('doui-ok');
  if (ok && $('doui-back').classList.contains('on')) ok.click();
  return until(() => !$('doui-back').classList.contains('on') && $('setup').hidden);
};
// A snapshot once the shown screen has come in (its fade-in has run).
const shotScreen = async (name) => {
  await until(() => {
    const scr = document.querySelector('.main .screen.active');
    return !scr || scr.getAnimations().every((a) => a.playState === 'finished' || a.playState === 'idle');
  });
  await frame();
  await frame();
  return shot(name);
};
// Text typed through the window's keyboard (the test hook): resolves 'ok', or why not.
const keys = (text) => window.webkit.messageHandlers.quorvaneTestKeys.postMessage(text);
// Types into an entry through the window's keyboard as a person does: the entry takes the focus,
// what it held is selected and typed over (`keep: true` types after it instead), and it is left
// again (`leave: false` stays in it). Resolves with what the entry held once the typing was in.
const typeInto = async (input, text, { keep = false, leave = true } = {}) => {
  input.focus();
  if (!keep) input.select();
  await frame();
  check('keys_' + input.id, (await keys(text)) === 'ok', 'keys refused');
  const typed = text.replace(/\{\w+\}/g, '');
  await until(() => (keep ? input.value.length >= typed.length : input.value === typed), 5000);
  const value = input.value;
  if (leave) {
    input.blur();
    await frame();
  }
  return value;
};
// The customer CSV of the CSV card's own sample, chosen in the card's file picker on the own-data
// screen and tried (the dry run): resolves whether the import button came free.
const chooseCustomerSample = async () => {
  window.__goto('jisha');
  window.__pageNav.jisha.show('csv');
  const csv = await window.__QUORVANE__.core.invoke('csv_sample_get', { kind: 'customer' });
  const input = $('csv-customer-file');
  const dt = new DataTransfer();
  dt.items.add(new File([csv], 'customers.csv', { type: 'text/csv' }));
  input.files = dt.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  $('csv-customer-dry').click();
  return until(() => !$('csv-customer-run').disabled);
};
