// Answers of a large business's size through the real window (large_answers_test.sh): the
// window builds three of about 120 MB each off its thread and hands them over by ticket at
// once, while the page goes on calling; each is read back whole from its parts, as the
// bridge reads a long answer, and the window answers a call after them.
const MB = 1024 * 1024;
const ask = (bytes) => window.webkit.messageHandlers.quorvaneTestAnswer.postMessage(String(bytes));
const core = window.__QUORVANE__.core;
// the key the bridge sends with its fetches of a part, as the keep hook tells it
const key = JSON.parse(await window.webkit.messageHandlers.quorvaneTestKeep.postMessage('key')).key;

// The answer under the reply's ticket: its parts fetched in order, decoded across their
// bounds, and its lines applied as the bridge applies them.
async function read(replyText) {
  const reply = JSON.parse(replyText);
  if (typeof reply.ticket !== 'string') return { refused: replyText };
  const decoder = new TextDecoder();
  let text = '';
  for (let n = 0; n < reply.parts; n++) {
    const r = await fetch('/_answer/' + encodeURIComponent(reply.ticket) + '/' + n,
      { cache: 'no-store', headers: { 'X-Quorvane-Answer': key } });
    if (!r.ok) return { missing: n };
    text += decoder.decode(new Uint8Array(await r.arrayBuffer()), { stream: true });
  }
  text += decoder.decode();
  const lines = text.split('\n');
  const answer = JSON.parse(lines[0]);
  for (let i = 1; i < lines.length; i++) {
    const [where, items] = JSON.parse(lines[i]);
    let into = answer;
    for (const step of where) into = into[step];
    for (const item of items) into.push(item);
  }
  return { bytes: text.length, parts: reply.parts, answer };
}

// each answer whole: as many names as ids, every id in its place, the last name the last id's
function whole(got) {
  const c = got.answer && got.answer.ok && got.answer.value.customers;
  if (!c || c.id.length < 1000000 || c.id.length !== c.name.length) return false;
  for (let k = 0; k < c.id.length; k += 9973) if (c.id[k] !== k || c.name[k] !== '顧客' + k + '様') return false;
  return c.name[c.name.length - 1] === '顧客' + (c.id.length - 1) + '様';
}

const asked = [ask(120 * MB), ask(120 * MB), ask(120 * MB)];
// the window takes calls while the answers are built and kept
let calls = 0;
let failedCalls = 0;
let built = false;
Promise.all(asked).then(() => { built = true; });
while (!built) {
  const r = await settle(core.invoke('plugin:app|version'));
  calls++;
  if (!r.ok) failedCalls++;
  await frame();
}
check('calls_while_built', calls > 0 && failedCalls === 0, { calls, failedCalls });
const replies = await Promise.all(asked);
check('replies_name_tickets', replies.every((r) => typeof JSON.parse(r).ticket === 'string'), replies);
for (const [k, reply] of replies.entries()) {
  const got = await read(reply);
  check('answer_' + k + '_whole', whole(got), { parts: got.parts, bytes: got.bytes, missing: got.missing, refused: got.refused });
}
check('refused_beyond_the_bound', JSON.parse(await ask(4 * 1024 * MB)).ok === false, 'a size beyond the bound');
const after = await settle(core.invoke('plugin:app|version'));
check('window_answers_after', after.ok && typeof after.v === 'string', after);
return verdict();
