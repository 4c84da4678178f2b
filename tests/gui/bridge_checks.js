// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT after prelude.js, as the body of an
// async function. Answers { ok, results }.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const q = window.__QUORVANE__;

check('bridge', !!(q && q.core && typeof q.core.invoke === 'function' && q.event && typeof q.event.listen === 'function'), typeof q);
check('served_from_app_scheme', location.href.startsWith('quorvane://localhost/'), location.href);

let r = await settle(q.core.invoke('app_version', {}));
check('app_version', r.ok && r.v === '1.73.28', r);
check('version_line', document.getElementById('app-ver').textContent === 'v1.73.28', document.getElementById('app-ver').textContent);
// Arguments holding a lone surrogate cannot be read: refused as such, not as a foreign sender;
// a normal call goes on working.
r = await settle(q.core.invoke('setup_get', { x: '\ud800' }));
check('lone_surrogate_refused', !r.ok && r.e === '送られた引数を読み取れませんでした（文字として壊れた部分があります）', r);
check('lone_surrogate_not_sender_text', !r.ok && r.e !== 'この画面からは呼び出せません（アプリの画面だけが呼び出せます）', r);
r = await settle(q.core.invoke('setup_get', { x: '\ud83d\ude00' }));
check('after_it_a_call_works', r.ok && typeof r.v === 'object' && r.v !== null && 'done' in r.v, r);
r = await settle(q.core.invoke('nope', {}));
check('nope', !r.ok && r.e === 'Command nope not found', r);
r = await settle(q.core.invoke('plugin:autostart|enable'));
check('autostart_enable', r.ok && r.v === null, r);
r = await settle(q.core.invoke('plugin:autostart|is_enabled'));
check('autostart_is_enabled', r.ok && r.v === true, r);
r = await settle(q.core.invoke('plugin:updater|check', {}));
check('acl', !r.ok && r.e === 'Command plugin:updater|check not allowed by ACL', r);
// Events from the backend reach the page's listeners, payload parsed.
const seen = [];
const unlisten = await q.event.listen('update://phase', (e) => seen.push(e));
check('listen', typeof unlisten === 'function', typeof unlisten);
r = await settle(q.core.invoke('plugin:event|emit', { event: 'update://phase', payload: { phase: '確認', n: 1 } }));
await until(() => seen.length > 0);
check('event_delivered', r.ok && seen.length === 1 && seen[0].event === 'update://phase' &&
  seen[0].payload.phase === '確認' && seen[0].payload.n === 1, { r, seen });
unlisten();
// An event reaches every listener of its name at once: once the one still listening has it,
// the one taken off would have had it too.
const later = [];
const unlistenLater = await q.event.listen('update://phase', (e) => later.push(e));
await settle(q.core.invoke('plugin:event|emit', { event: 'update://phase', payload: 'check' }));
await until(() => later.length > 0);
check('unlisten', seen.length === 1 && later.length === 1 && later[0].payload === 'check', { seen, later });
unlistenLater();

// An async command answers later from a worker; the answer still reaches
// its own promise (here a refusal: nothing is set up in this home).
const r0 = await Promise.race([settle(q.core.invoke('mf_connect', {})), sleep(20000).then(() => ({ timeout: true }))]);
check('async_answer', !r0.timeout && !r0.ok && typeof r0.e === 'string' && r0.e.length > 0, r0);

// The embedded files are reachable from the page by their relative names.
const mihon = await fetch('mihon.js').then((res) => res.text());
check('mihon_served', mihon.includes('2026-08-29-1'), mihon.length);
check('mihon_inert_in_app', !window.__QUORVANE_MIHON__, window.__QUORVANE_MIHON__);

// A document that is not from the app scheme (a sandboxed frame with an
// opaque origin) gets no bridge, and a message it posts itself is refused.
const inner = await new Promise((resolve) => {
  const f = document.createElement('iframe');
  f.setAttribute('sandbox', 'allow-scripts');
  f.srcdoc = '<script>(async function () {' +
    'var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;' +
    'var out = { bridge: typeof window.__QUORVANE__, handler: !!h };' +
    'if (h) { try { out.reply = await h.postMessage(JSON.stringify({ t: "guess", n: "plugin:autostart|disable", a: {} })); }' +
    ' catch (e) { out.error = String(e); } }' +
    'parent.postMessage(out, "*"); })();<\/script>';
  window.addEventListener('message', (e) => resolve(e.data), { once: true });
  document.body.appendChild(f);
  setTimeout(() => resolve({ timeout: true }), 10000);
});
check('frame_has_no_bridge', inner.bridge === 'undefined', inner);
check('frame_call_refused', !inner.timeout && (!inner.handler || !!inner.error || JSON.parse(inner.reply).ok === false), inner);
r = await settle(q.core.invoke('plugin:autostart|is_enabled'));
check('frame_changed_nothing', r.ok && r.v === true, r);

// A long answer (it travels as bytes) reads as the short ones do: every character intact.
const longBody = '# 長い人物像\n' + '山田さんは「値段」より“時間”を気にする。🙂\n'.repeat(20000);
r = await settle(q.core.invoke('persona_write', { name: '長い人物', body: longBody }));
check('long_write', r.ok, r.ok ? '' : r.e);
r = await settle(q.core.invoke('persona_read', { name: '長い人物' }));
check('long_answer_intact', r.ok && r.v.body === longBody, r.ok ? r.v.body.length + ' of ' + longBody.length : r.e);

// A long answer's parts are taken by the window's own document only. A sandboxed frame (an
// opaque origin) that knows the ticket, even the bridge's key, fetches nothing in every way it
// may ask, and uses nothing up: the page's own fetches still get every part.
const keptText = '長い答え🙂'.repeat(90000) + 'end';
const kept = JSON.parse(await window.webkit.messageHandlers.quorvaneTestKeep.postMessage(keptText));
check('kept_in_parts', kept.parts === 2 && typeof kept.ticket === 'string' && typeof kept.key === 'string', kept);
const partUrl = (n) => new URL('/_answer/' + kept.ticket + '/' + n, location.href).href;
const framed = await new Promise((resolve) => {
  const f = document.createElement('iframe');
  f.setAttribute('sandbox', 'allow-scripts');
  f.srcdoc = '<script>(async function () { var url = ' + JSON.stringify(partUrl(0)) + ', out = { origin: String(self.origin) };' +
    'var ways = [["plain", {}], ["keyed", { headers: { "X-Quorvane-Answer": ' + JSON.stringify(kept.key) + ' } }],' +
    ' ["nocors", { mode: "no-cors" }], ["nocache", { cache: "no-store" }]];' +
    'for (var i = 0; i < ways.length; i++) { try { var r = await fetch(url, ways[i][1]);' +
    ' out[ways[i][0]] = r.type + " " + r.status + " " + (await r.text()).length; } catch (e) { out[ways[i][0]] = "refused"; } }' +
    'var img = new Image(); img.onload = img.onerror = function (e) { out.img = e.type;' +
    ' var x = new XMLHttpRequest(); x.open("GET", url); x.onloadend = function () { out.xhr = x.status + " " + x.responseText.length;' +
    ' parent.postMessage(out, "*"); }; x.send(); }; img.src = url; })();<\/script>';
  window.addEventListener('message', (e) => resolve(e.data), { once: true });
  document.body.appendChild(f);
  setTimeout(() => resolve({ timeout: true }), 20000);
});
check('frame_tried_every_way', !framed.timeout && framed.origin === 'null' && 'xhr' in framed, framed);
check('frame_got_no_part', !Object.values(framed).some((v) => /^(basic|cors|default) 200 [1-9]/.test(String(v)) ||
  /^200 [1-9]/.test(String(v))), framed);
// a part refused comes as a failed load
const own = (n) => fetch(partUrl(n), { cache: 'no-store', headers: { 'X-Quorvane-Answer': kept.key } })
  .then(async (res) => (res.ok ? new Uint8Array(await res.arrayBuffer()) : null), () => null);
const parts = [await own(0), await own(1)];
const whole = parts.every((p) => p) ? new TextDecoder().decode(new Uint8Array([...parts[0], ...parts[1]])) : null;
check('page_takes_the_parts_the_frame_could_not', whole === keptText, parts.map((p) => p && p.length));
check('each_part_once', (await own(0)) === null, 'part 0 again');

// The main frame's own message without the bridge's token is refused too.
const forged = await window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({ t: 'x', n: 'app_version', a: {} }));
check('forged_token_refused', JSON.parse(forged).ok === false, forged);

// Navigation away is refused; links to the web open in the system browser. A change of address
// goes to the window for its decision on the page's next turn, a click at once; the window takes
// what the page sends in order, so the answer to a bridge call sent after it comes back after
// the decision.
const decided = async () => { await frame(); await settle(q.core.invoke('app_version', {})); };
location.href = 'https://example.invalid/away';
await decided();
check('stayed_on_app_scheme', location.href.startsWith('quorvane://localhost/'), location.href);
for (const [href, target] of [['https://example.invalid/blank', '_blank'], ['mailto:a@example.invalid', '']]) {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.textContent = href;
  document.body.appendChild(a);
  a.click();
}
await decided();
check('still_on_app_scheme', location.href.startsWith('quorvane://localhost/'), location.href);

return verdict({ asyncAnswer: r0 });
