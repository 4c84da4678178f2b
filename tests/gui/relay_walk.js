// Run inside the real window (after prelude.js) on a home with the sample data, with the relay
// set to a fake that answers every question with HTTP 500 and an HTML error page
// (advisor_test.sh; whether the fake is still up comes in session storage under "relay-step").
// A failed send leaves the question in the input; the failure reads as the page's title, never
// as markup, and its lead says that the service answered an error, or that it could not be
// reached once the fake is gone. Answers { ok, failed, results }.
const problems = pageProblems();
const size = `${window.innerWidth}x${window.innerHeight}`;
const down = sessionStorage.getItem('relay-step') === 'down';
check('no_overlay', await overlaysAway(), 'consent or setup shown');
window.__goto('sanbo');
check('advisor_ready', await until(() => shown($('sb-input')) && window.__sbReady && window.__sbReady.orin === true, 60000),
  'the advisor screen did not come in');

const question = 'パーマの値段を上げるか迷っています';
sendTyped(question);
check('send_settled', await until(() => !$('sb-send').disabled && !document.querySelector('#sb-log .sb-dots'), 150000),
  'the send never ended');
const body = [...document.querySelectorAll('#sb-log .sb-ai .sb-body')].pop();
const lead = body.querySelector('b') ? body.querySelector('b').textContent : '';
const said = body.querySelector('small') ? body.querySelector('small').textContent : '';
check('question_kept', $('sb-input').value === question, $('sb-input').value);
check('no_stumble', !body.textContent.includes('アプリの中でつまずいています') && !body.textContent.includes('MF'), body.textContent);
check('no_markup', !/[<>]/.test(said), said);
if (down) {
  check('lead_unreachable', lead === '相談先につながりませんでした。', lead);
  check('said_unreachable', said.startsWith('出たことば：AI-Orin の中継サーバーにつながりませんでした: '), said);
} else {
  check('lead_answered_error', lead === '相談先がエラーを返しました。', lead);
  check('said_title', said === '出たことば：AI-Orin の中継サーバーがエラーを返しました: HTTP 500 502 Bad Gateway & retry', said);
}
check('input_inside', (() => { const r = $('sb-input').getBoundingClientRect(); return r.bottom <= window.innerHeight && r.top >= 0; })(),
  $('sb-input').getBoundingClientRect());
check('shot', (await shot(`advisor-relay-${down ? 'down' : 'error'}-${size}`)) === 'ok', 'snapshot');
check('no_page_problems', problems.length === 0, problems);
return verdict();
