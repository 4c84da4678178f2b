// Run inside the real window by pointer_test.sh, after pointer_kit.js, on a home with the sample
// data and a fake relay: the persona dialogue left for a new consultation with one real click of
// the pointer on "＋ 新しい相談". At 1280×800 the dialogue is under way (the name 鈴木 一郎
// answered, its panel open); at 1024×640, where the dialogue's panel takes the agent column's
// place, the name is still being asked. Either way the panel is closed and the name no longer
// asked after the click, and the question typed next goes to the advisor (the relay) and into
// no persona. Answers { ok, failed, results, viewport }.
const problems = pageProblems();
const viewport = { width: window.innerWidth, height: window.innerHeight };
const QUESTION = '今月の売上を伸ばすには何から手をつけるべきですか？';
const NAME = '鈴木 一郎';
check('no_overlay', await overlaysAway(), 'consent or setup shown');

const read = (name) => window.__QUORVANE__.core.invoke('persona_read', { name }).then((c) => c.body, () => null);
const panelShown = () => !!$('taiwa-panel') && !$('taiwa-panel').hidden;

// 顧客の計器 › ペルソナ設定 › "AI-Orin とペルソナ設定をする" with nothing selected: the name first
window.__goto('kokyaku');
window.__pageNav.kokyaku.show('persona');
check('card', await until(() => shown($('persona-taiwa'))), 'no persona card');
$('persona-taiwa').click();
check('name_asked', await until(() => window.__TAIWA_ASKING_NAME === true && /^ペルソナの名前を教えてください/.test(lastAi())), lastAi());
let doc = null;
if (POINTER_MODE === 'dialogue') {
  sendTyped(NAME);
  check('dialogue_on', await until(() => window.__TAIWA_STATE && /^Q1／33/.test(lastAi()) && panelShown()), lastAi());
  doc = await read(NAME);
  check('document_made', typeof doc === 'string', doc);
}
check('shot_before', (await shotScreen(`pointer-persona-${viewport.width}-before`)) === 'ok', 'snapshot');

check('new_shown', shown($('sb-new')), 'no "＋ 新しい相談" in view');
check('pressed_where_asked', await pointerClick($('sb-new')), 'the click came elsewhere or not at all');
check('greeting', await until(() => /^あたらしい相談です。/.test(lastAi())), lastAi());
check('panel_closed', !panelShown() && !document.querySelector('.screen[data-screen="sanbo"]').classList.contains('taiwa-on'), 'the panel stays');
check('dialogue_ended', window.__TAIWA_STATE === null && window.__TAIWA_ASKING_NAME === false,
  { state: !!window.__TAIWA_STATE, asking: window.__TAIWA_ASKING_NAME });
check('shot_ended', (await shotScreen(`pointer-persona-${viewport.width}-ended`)) === 'ok', 'snapshot');

sendTyped(QUESTION);
check('answered', await until(() => lastAi() === 'まず常連の方の数を見ましょう。', 60000), lastAi());
if (doc !== null) check('document_unchanged', (await read(NAME)) === doc, await read(NAME));
check('no_persona_of_the_question', (await read(QUESTION)) === null, 'a persona was made of the question');
check('shot_answered', (await shotScreen(`pointer-persona-${viewport.width}-answered`)) === 'ok', 'snapshot');
check('problems', problems.length === 0, problems);
return verdict({ viewport });
