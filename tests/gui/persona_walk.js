// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT, on a home with the sample data and no
// persona yet, in a window of 1024×640: the persona dialogue as the owner goes through it.
// 1. "新しく作る（空欄で）", a name, and two answers sent with 送る: after each press the cursor
//    is back in the input, the answers are in the .md.
// 2. Back on the card "ペルソナ設定": the new persona is listed without a restart.
// 3. "AI-Orin とペルソナ設定をする" pressed again with nothing selected: the dialogue under way
//    ends (said so), the name question comes, and the name typed starts another persona; the
//    first document keeps its open question open.
// Snapshots of each step. Answers { ok, failed, results, viewport }.
const problems = pageProblems();

const viewport = { width: window.innerWidth, height: window.innerHeight };
check('window_1024x640', viewport.width === 1024 && viewport.height === 640, viewport);
check('no_overlay', await overlaysAway(), 'consent or setup shown');

const logText = () => $('sb-log').textContent;
const toCard = () => {
  window.__goto('kokyaku');
  window.__pageNav.kokyaku.show('persona');
};
const listed = () => [...document.querySelectorAll('#persona-list .pe-name')].map((n) => n.textContent);
const read = (name) => window.__QUORVANE__.core.invoke('persona_read', { name }).then((c) => c.body, () => null);

// ---- 1. a new persona through the dialogue ----
toCard();
check('card_empty', await until(() => $('persona-list').textContent.startsWith('まだペルソナはありません。')), $('persona-list').textContent);
$('persona-new').click();
check('name_asked', await until(() => window.__TAIWA_ASKING_NAME === true && /^ペルソナの名前を教えてください/.test(lastAi())), logText());
sendTyped('小川 陽子');
check('dialogue_on', await until(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '小川 陽子' && /^Q1／33/.test(lastAi())), lastAi());
sendTyped('花屋の店主');
check('followup_asked', await until(() => window.__TAIWA_STATE && window.__TAIWA_STATE.phase === 'followup'), window.__TAIWA_STATE);
check('cursor_back_1', document.activeElement === $('sb-input'), document.activeElement && document.activeElement.id);
sendTyped('「週末だけ来られますか」');
check('q2_asked', await until(() => window.__TAIWA_STATE && window.__TAIWA_STATE.q_idx === 1), window.__TAIWA_STATE);
check('cursor_back_2', document.activeElement === $('sb-input'), document.activeElement && document.activeElement.id);
const first = await read('小川 陽子');
check('answers_in_md', /\n- 名前：花屋の店主\n- 初めての一言（原文）：「週末だけ来られますか」\n/.test(first || ''), first);
check('shot_dialogue', (await shotScreen('persona-walk-dialogue')) === 'ok', 'dialogue');

// ---- 2. the card lists it ----
toCard();
check('card_lists_new', await until(() => listed().includes('小川 陽子')), listed());
check('shot_card', (await shotScreen('persona-walk-card')) === 'ok', 'card');

// ---- 3. pressed again with nothing selected ----
check('nothing_selected', !document.querySelector('#persona-list .pe-row.on'), 'a row is selected');
$('persona-taiwa').click();
check('dialogue_ended', await until(() => window.__TAIWA_ASKING_NAME === true && window.__TAIWA_STATE === null &&
  document.querySelector('.screen[data-screen="sanbo"]').classList.contains('active')), window.__TAIWA_STATE);
check('said_so', /^ペルソナ「小川 陽子」との対話は、ここでいったん止めました。/.test(logText()), logText());
check('panel_hidden', $('taiwa-panel').hidden, 'the panel stays');
check('cursor_in_input', await until(() => document.activeElement === $('sb-input')), document.activeElement && document.activeElement.id);
check('shot_stopped', (await shotScreen('persona-walk-stopped')) === 'ok', 'stopped');
sendTyped('陽子');
check('other_persona', await until(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '陽子' && /^Q1／33/.test(lastAi())), lastAi());
check('first_left_as_it_was', (await read('小川 陽子')) === first, await read('小川 陽子'));
check('second_made', typeof (await read('陽子')) === 'string', 'no 陽子.md');
toCard();
check('card_lists_both', await until(() => listed().length === 2 && listed().includes('陽子')), listed());

check('problems', problems.length === 0, problems);
return verdict({ viewport });
