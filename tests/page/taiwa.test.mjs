// The persona dialogue inside the advisor screen with canned answers: a new name gets a blank
// sheet and starts at Q1, a half-filled document resumes at its first open line, skipping,
// block headings, the block hints, a failed write, the finish, the hand-over of the advisor's
// input (nothing goes to the chat relay), the name asked first, failures on entering, outside
// text in the panel, screenshots of the dialogue with its panel in both palettes, and the end of
// the dialogue when another consultation or agent is taken up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, screenSettled } from './support/page.mjs';
import { OWN, bridge, callsOf, setAnswers, QUESTIONS, HINTS, sheet, filledUpTo, PLACEHOLDER } from './support/persona_kit.mjs';

const suite = pageSuite();

const BOOK = { ...OWN, taiwa_questions: QUESTIONS, taiwa_nige_michi: HINTS, sanbo_send: { incident_id: 1, answer: 'relay' } };

// The persona store of the page's bridge: one document per name, kept in the page. A write
// replaces the line of the label under the question's own heading, as the backend does.
function installStore(docs) {
  window.__DOCS__ = docs;
  const A = window.__PE_ANSWERS__;
  const content = (name) => ({ name, body: window.__DOCS__[name], updated_at: '2026-12-16 10:00:00', path: '/p/' + name + '.md' });
  A.persona_read = (a) => {
    if (!(a.name in window.__DOCS__)) throw new Error('見つかりません：' + a.name);
    return content(a.name);
  };
  A.taiwa_create_blank = (a) => { window.__DOCS__[a.name] = window.__BLANK__(a.name); return content(a.name); };
  A.taiwa_write_answer = (a) => {
    if (window.__WRITE_FAILS__) throw new Error(window.__WRITE_FAILS__);
    const q = window.__PE_ANSWERS__.taiwa_questions[a.qNo - 1];
    const label = a.kind === 'main' ? q.main_field : q.fu_field;
    const lines = window.__DOCS__[a.name].split('\n');
    let at = lines.findIndex((l) => l.trim() === (q.subsection ? '### ' + q.subsection : '## ' + q.section));
    while (!lines[at].startsWith('- ' + label + '：')) at++;
    lines[at] = '- ' + label + '：' + a.answer.trim().split('\n').map((l) => l.trim()).filter(Boolean).join(' / ');
    window.__DOCS__[a.name] = lines.join('\n');
    return content(a.name);
  };
}

async function openDialogue(docs = {}, options = {}) {
  const p = await suite.open({ fragment: 'sanbo', initScript: bridge({ ...BOOK, ...(options.answers || {}) }), ...options });
  const { page } = p;
  await page.waitForSelector('#sb-log .sb-ai');
  await page.evaluate(installStore, docs);
  await page.evaluate(`window.__BLANK__ = ${blankSource}`);
  return p;
}
const blankSource = `(name) => ${JSON.stringify(sheet('@@'))}.split('@@').join(name)`;

async function enter(page, name) {
  await page.evaluate((n) => window.__taiwaEnter(n), name);
  await page.waitForFunction(() => document.querySelector('#sb-log .tw-btns'));
}

const texts = (page) => page.$$eval('#sb-log .sb-body', (bs) => bs.map((b) => b.textContent));
const lastAi = (page) => page.$eval('#sb-log', (log) => [...log.querySelectorAll('.sb-ai .sb-body')].pop().textContent);
const position = (page) => page.evaluate(() => window.__TAIWA_STATE && [window.__TAIWA_STATE.q_idx, window.__TAIWA_STATE.phase]);
const writes = (page) => callsOf(page, 'taiwa_write_answer');

async function send(page, text) {
  const before = await page.$$eval('#sb-log .sb-msg', (m) => m.length);
  await page.fill('#sb-input', text);
  await page.click('#sb-send');
  // the user's message and at least one answer of the advisor after it
  await page.waitForFunction((n) => {
    const msgs = [...document.querySelectorAll('#sb-log .sb-msg')];
    return msgs.length >= n + 2 && msgs[msgs.length - 1].classList.contains('sb-ai');
  }, before);
}

const pressInLast = (page, label) => page.evaluate((l) => {
  const rows = [...document.querySelectorAll('#sb-log .tw-btns')];
  const b = [...rows[rows.length - 1].querySelectorAll('button')].find((x) => x.textContent === l);
  b.click();
}, label);

test('a name without a document gets the blank sheet and starts at Q1 with the opening for an empty sheet', async () => {
  const { page, errors } = await openDialogue({});
  await enter(page, '田中 真理');
  assert.deepEqual(await callsOf(page, 'taiwa_create_blank'), [{ name: '田中 真理' }]);
  assert.deepEqual(await position(page), [0, 'main']);
  const shown = await texts(page);
  assert.deepEqual(shown.slice(0, 3), [
    'ここから 33問、あなたのペルソナ「田中 真理」を組み立てていきます。一度に全部は出しません。1問ずつ答えてください。答えた言葉はそのまま .md に入ります（要約しません）。塊の切れ目でやめても、そこまでで使える .md が残ります。やめる',
    '■ 塊 1｜好きなお客さんを1人 捕まえる',
    'Q1／33　問い1の本文わからない（塊ごとの逃げ道を出す）この項目は後回し',
  ]);
  assert.equal(await page.$eval('#sb-log .sb-ai:nth-child(3) .sb-body b', (b) => b.textContent), 'Q1／33');
  // the panel: name, progress, block, the document
  assert.equal(await page.isVisible('#taiwa-panel'), true);
  assert.equal(await page.textContent('#taiwa-title'), 'ペルソナ｜田中 真理');
  assert.equal(await page.textContent('#taiwa-progress'), '1／33');
  assert.equal(await page.textContent('#taiwa-block'), '塊 1｜好きなお客さんを1人 捕まえる');
  assert.match(await page.textContent('#taiwa-doc'), /^# ペルソナ｜田中 真理\n/);
  assert.match(await page.textContent('#taiwa-panel .tw-foot'), /答えた文字はそのまま \.md に入ります（要約しません）。育っていく先：戦略の決定＞ペルソナ/);
  assert.deepEqual(errors, []);
});

test('resuming at the first open line, with the count of filled fields', async () => {
  const cases = [
    { answers: { ...filledUpTo(1), '2:main': '呼び捨て' }, at: [1, 'followup'], filled: 3, resume: 2, last: '裏を1枚めくる問い　問い2の裏この項目は後回し' },
    // Q1's 名前 is answered but Q25's, under its own subsection, is not
    { answers: filledUpTo(24), at: [24, 'main'], filled: 48, resume: 25, last: 'Q25／33　問い25の本文わからない（塊ごとの逃げ道を出す）この項目は後回し' },
    // a value of blanks counts as open
    { answers: { ...filledUpTo(3), '4:main': '   ' }, at: [3, 'main'], filled: 6, resume: 4, last: 'Q4／33　問い4の本文わからない（塊ごとの逃げ道を出す）この項目は後回し' },
  ];
  const { page, errors } = await openDialogue({});
  for (const c of cases) {
    await page.evaluate((d) => { window.__DOCS__['続き'] = d; }, sheet('続き', c.answers));
    await enter(page, '続き');
    assert.deepEqual(await position(page), c.at);
    const shown = await texts(page);
    assert.equal(shown[0], `ペルソナ「続き」は、${c.filled} 個の欄まで答えが入っています。続きの Q${c.resume} から始めます。答えた言葉はそのまま .md に入ります（要約しません）。頭からやり直すやめる`);
    assert.equal(shown[shown.length - 1], c.last);
    assert.equal(await page.textContent('#taiwa-progress'), (c.at[0] + 1) + '／33');
  }
  assert.deepEqual(await callsOf(page, 'taiwa_create_blank'), []);

  // every line answered: no question, the panel shows; "頭からやり直す" asks Q1 again
  await page.evaluate((d) => { window.__DOCS__['全部'] = d; }, sheet('全部', filledUpTo(33)));
  await enter(page, '全部');
  assert.deepEqual(await texts(page), ['ペルソナ「全部」は 33問すべて答えが入っています。直したいところがあれば、頭からやり直せます（答えは上書きされます）。頭からやり直すやめる']);
  assert.equal(await page.isVisible('#taiwa-panel'), true);
  assert.equal(await page.textContent('#taiwa-block'), '塊 7｜今作っているのはどちらか＋核心1行');
  await pressInLast(page, '頭からやり直す');
  assert.deepEqual(await position(page), [0, 'main']);
  assert.deepEqual((await texts(page)).slice(1), ['では、Q1 から聞き直します。答えた内容はそのまま上書きされます。', '■ 塊 1｜好きなお客さんを1人 捕まえる',
    'Q1／33　問い1の本文わからない（塊ごとの逃げ道を出す）この項目は後回し']);
  assert.deepEqual(await writes(page), []);
  assert.deepEqual(errors, []);
});

test('skipping Q3 writes nothing; Q6 shows its block heading in both phases; answers go in as typed', async () => {
  const { page, errors } = await openDialogue({ '森': sheet('森', filledUpTo(2)) });
  await enter(page, '森');
  assert.deepEqual(await position(page), [2, 'main']);
  await pressInLast(page, 'この項目は後回し');
  assert.deepEqual(await position(page), [2, 'followup']);
  assert.equal(await lastAi(page), '裏を1枚めくる問い　問い3の裏この項目は後回し');
  assert.deepEqual(await writes(page), []);
  // the button of the question already passed does nothing more
  await page.evaluate(() => [...document.querySelectorAll('#sb-log .tw-btns')][1].querySelector('button:last-child').click());
  assert.deepEqual(await position(page), [2, 'followup']);
  // the skipped line stays the resume point
  await enter(page, '森');
  assert.deepEqual(await position(page), [2, 'main']);

  await page.evaluate((d) => { window.__DOCS__['森'] = d; }, sheet('森', filledUpTo(5)));
  await enter(page, '森');
  const opening = await texts(page);
  assert.deepEqual(opening.slice(1), ['■ 塊 2｜その人のかたち', 'Q6／33　問い6の本文わからない（塊ごとの逃げ道を出す）この項目は後回し']);
  await send(page, '  42歳\n\n  たぶん  ');
  assert.deepEqual(await writes(page), [{ name: '森', qNo: 6, kind: 'main', answer: '42歳\n\n  たぶん' }]);
  const after = await texts(page);
  assert.deepEqual(after.slice(-3), ['42歳\n\n  たぶん'.replace(/\n/g, ''), '■ 塊 2｜その人のかたち', '裏を1枚めくる問い　問い6の裏この項目は後回し']);
  // the panel shows the written line, highlighted
  assert.equal(await page.textContent('#taiwa-doc .tw-last'), '- 主6：42歳 / たぶん\n');
  assert.equal(await page.textContent('#taiwa-progress'), '6／33');
  await send(page, '上');
  assert.deepEqual((await writes(page))[1], { name: '森', qNo: 6, kind: 'followup', answer: '上' });
  assert.equal(await lastAi(page), 'Q7／33　問い7の本文わからない（塊ごとの逃げ道を出す）この項目は後回し');
  assert.equal(await page.textContent('#taiwa-progress'), '7／33');
  assert.equal(await page.textContent('#taiwa-doc .tw-last'), '- 裏6：上\n');
  assert.deepEqual(await callsOf(page, 'sanbo_send'), []);
  assert.deepEqual(errors, []);
});

test('"わからない" shows the hint of the question\'s block and keeps the question open', async () => {
  const { page, errors } = await openDialogue({ '林': sheet('林', filledUpTo(15)) });
  await enter(page, '林');
  assert.deepEqual(await position(page), [15, 'main']);
  await pressInLast(page, 'わからない（塊ごとの逃げ道を出す）');
  assert.equal(await lastAi(page), '（逃げ道）' + HINTS[3]);
  assert.equal(HINTS[3], HINTS[2]);
  assert.deepEqual(await position(page), [15, 'main']);
  // an AI-thought question carries its hint box
  await page.evaluate((d) => { window.__DOCS__['林'] = d; }, sheet('林', filledUpTo(26)));
  await enter(page, '林');
  assert.equal(await page.$eval('#sb-log .sb-ai:last-child .tw-hint', (h) => h.innerHTML),
    'この問いは <b>AI-Orin の考えどころ</b>です。一緒に考える場面なので、思ったことを短く書いてください。書けなければ「わからない」と入れれば構いません。');
  assert.deepEqual(errors, []);
});

test('a failed write says so and stays on the question; sending again retries it', async () => {
  const { page, errors } = await openDialogue({ '石井': sheet('石井') });
  await enter(page, '石井');
  // blanks alone are not sent at all
  await page.fill('#sb-input', ' \n  ');
  await page.click('#sb-send');
  assert.equal(await page.inputValue('#sb-input'), ' \n  ');
  await page.evaluate(() => { window.__WRITE_FAILS__ = '書き込めません：ディスクがいっぱいです'; });
  await send(page, '佐藤さん');
  assert.equal(await lastAi(page), '.md に落とせませんでした：書き込めません：ディスクがいっぱいです');
  assert.deepEqual(await position(page), [0, 'main']);
  await page.evaluate(() => { window.__WRITE_FAILS__ = null; });
  await send(page, '佐藤さん');
  assert.deepEqual(await writes(page), [{ name: '石井', qNo: 1, kind: 'main', answer: '佐藤さん' }, { name: '石井', qNo: 1, kind: 'main', answer: '佐藤さん' }]);
  assert.deepEqual(await position(page), [0, 'followup']);
  assert.deepEqual(errors, []);
});

test('after Q33\'s follow-up the finish shows, a further send repeats it and writes nothing; "やめる" ends the mode', async () => {
  const FINISH = '33問、走り切りました。この .md は「戦略の決定＞ペルソナ」の中にあります。このまま AI-Orin の相談に使えます。ここで対話モードを閉じます。';
  const { page, errors } = await openDialogue({ '終': sheet('終', { ...filledUpTo(32), '33:main': 'この人は迷わない人だ' }) });
  await enter(page, '終');
  assert.deepEqual(await position(page), [32, 'followup']);
  await send(page, 'そうです');
  assert.equal(await lastAi(page), FINISH);
  assert.deepEqual(await position(page), [33, 'main']);
  // the document is read once more and the panel refreshed
  await page.waitForFunction(() => document.getElementById('taiwa-progress').textContent === '33／33');
  assert.equal((await callsOf(page, 'persona_read')).length, 2);
  await send(page, 'もう一つ');
  assert.deepEqual((await texts(page)).slice(-2), ['もう一つ', FINISH]);
  assert.equal((await writes(page)).length, 1);
  assert.equal(await page.isVisible('#taiwa-panel'), true);
  assert.match(await page.textContent('#taiwa-doc'), /- 裏33：そうです/);

  await page.click('#taiwa-stop');
  assert.equal(await page.isHidden('#taiwa-panel'), true);
  assert.equal(await page.$eval('.screen[data-screen="sanbo"]', (s) => s.classList.contains('taiwa-on')), false);
  assert.equal(await page.evaluate(() => window.__TAIWA_STATE), null);
  // the advisor's input goes to the chat again
  await page.fill('#sb-input', 'ふつうの相談');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'sanbo_send'));
  assert.equal((await writes(page)).length, 1);
  assert.deepEqual(errors, []);
});

test('the name asked first: an entry signal without a name, the name sent, the sheet created', async () => {
  const { page, errors } = await openDialogue({});
  await page.evaluate(() => { window.__TAIWA_ENTER = { ask_name: true }; window.__taiwaConsumeEnter(); });
  await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true);
  assert.equal(await page.evaluate(() => window.__TAIWA_ENTER), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sb-input');
  assert.match(await lastAi(page), /^ペルソナの名前を教えてください（例：/);
  await page.fill('#sb-input', '  小川 陽子  ');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__TAIWA_STATE && document.querySelector('#sb-log .tw-btns'));
  assert.deepEqual(await callsOf(page, 'taiwa_create_blank'), [{ name: '小川 陽子' }]);
  assert.equal(await page.evaluate(() => window.__TAIWA_ASKING_NAME), false);
  assert.equal(await page.textContent('#taiwa-title'), 'ペルソナ｜小川 陽子');
  assert.deepEqual(await callsOf(page, 'sanbo_send'), []);

  // an entry signal with a name is taken when the advisor screen is shown
  await page.evaluate((d) => { window.__DOCS__['既存'] = d; window.__TAIWA_ENTER = { name: '既存' }; window.__goto('kokyaku'); window.__goto('sanbo'); },
    sheet('既存', filledUpTo(1)));
  await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '既存' && document.querySelector('#sb-log .tw-btns'));
  assert.deepEqual(await position(page), [1, 'main']);
  assert.deepEqual(errors, []);
});

test('failures on entering: the question bank, then the document that can neither be read nor made', async () => {
  const { page, errors } = await openDialogue({}, { answers: { taiwa_questions: { $reject: '台帳が壊れています' } } });
  await page.evaluate(() => window.__taiwaEnter('誰か'));
  assert.equal(await lastAi(page), '対話の台帳が読めません：台帳が壊れています');
  assert.equal(await page.evaluate(() => window.__TAIWA_STATE), null);
  await setAnswers(page, { taiwa_questions: QUESTIONS });
  await page.evaluate(() => { window.__PE_ANSWERS__.taiwa_create_blank = { $reject: '名前に使えない文字があります：/' }; });
  await page.evaluate(() => window.__taiwaEnter('a/b'));
  assert.equal(await lastAi(page), 'ペルソナ .md を作れません：名前に使えない文字があります：/');
  assert.equal(await page.evaluate(() => window.__TAIWA_STATE), null);
  assert.equal(await page.isHidden('#taiwa-panel'), true);
  assert.deepEqual(errors, []);
});

test('outside the window entering does nothing', async () => {
  const { page, errors } = await suite.open({ fragment: 'sanbo' });
  await page.waitForSelector('#sb-log .sb-ai');
  await page.evaluate(() => window.__taiwaEnter('誰か'));
  assert.equal(await page.evaluate(() => window.__TAIWA_STATE), null);
  assert.equal(await page.$('#taiwa-panel.tw-panel:not([hidden])'), null);
  assert.deepEqual(errors, []);
});

test('the preview outside the window: a stand-in bridge, the consent set aside, a sample dialogue', async () => {
  const { page, errors } = await suite.open({ fragment: 'bunseki', query: 'taiwa_demo=1', onboarding: true });
  await page.waitForFunction(() => window.__TAIWA_STATE && document.querySelector('#sb-log .tw-btns'));
  assert.equal(await page.$eval('.screen[data-screen="sanbo"]', (s) => s.classList.contains('active') && s.classList.contains('taiwa-on')), true);
  assert.equal(await page.$eval('#doui-back', (b) => b.classList.contains('on')), false);
  assert.match(await lastAi(page), /^Q1／33　/);
  await send(page, '見本の答え');
  assert.match(await lastAi(page), /^裏を1枚めくる問い/);
  assert.match(await page.textContent('#taiwa-doc .tw-last'), /：見本の答え/);
  assert.deepEqual(errors, []);
});

test('outside text stays text: the name, the questions and the document in the panel', async () => {
  const hostile = '<img src=x onerror="window.__owned=1">';
  const { page, errors } = await openDialogue({});
  await page.evaluate((h) => {
    window.__PE_ANSWERS__.taiwa_questions[0].prompt = h + '誰ですか';
  }, hostile);
  await page.evaluate((d) => { window.__DOCS__['<b>x</b>'] = d; }, sheet('<b>x</b>').replace('> 対話', '> ' + hostile));
  await enter(page, '<b>x</b>');
  assert.match(await page.textContent('#sb-log'), /ペルソナ「<b>x<\/b>」/);
  assert.match(await page.textContent('#sb-log'), /Q1／33　<img src=x/);
  assert.match(await page.textContent('#taiwa-doc'), /> <img src=x/);
  assert.equal(await page.textContent('#taiwa-title'), 'ペルソナ｜<b>x</b>');
  assert.equal(await page.$$eval('#sb-log .sb-body img, #taiwa-panel img, #taiwa-panel .tw-title b', (x) => x.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.deepEqual(errors, []);
});

test('screenshots of the dialogue with its panel in the light and the dark palette', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openDialogue({ '山田 花子': sheet('山田 花子', { ...filledUpTo(26), '27:main': PLACEHOLDER }) },
      { colorScheme: theme, storage: { quorvane_haishoku: theme } });
    await page.evaluate(() => {
      const q = window.__PE_ANSWERS__.taiwa_questions;
      q[26].prompt = 'この3人を1人に合成すると、どんな1人になりますか。名前を付けてください。';
      q[26].followup = 'その1人は、3人のうちどの人にいちばん顔が近いですか。';
    });
    await enter(page, '山田 花子');
    await send(page, '佐々木 恵。40代で、小さな整体院をひとりで回している人。');
    await pressInLast(page, 'この項目は後回し');
    await screenSettled(page);
    await shot(page, `taiwa-${theme}`);
    assert.deepEqual(errors, []);
  }
});

test('a press of "AI-Orin とペルソナ設定をする" while a dialogue is under way ends it, says so and asks the name; the name is never an answer', async () => {
  const { page, errors } = await openDialogue({ '森 陽介': sheet('森 陽介', filledUpTo(2)) });
  await enter(page, '森 陽介');
  assert.deepEqual(await position(page), [2, 'main']);
  // the owner goes to the persona card and presses the button with nothing selected
  await page.evaluate(() => { window.__goto('kokyaku'); window.__pageNav.kokyaku.show('persona'); });
  await page.click('#persona-taiwa');
  await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true && document.querySelector('.screen[data-screen="sanbo"]').classList.contains('active'));
  assert.equal(await page.evaluate(() => window.__TAIWA_STATE), null);
  assert.equal(await page.isHidden('#taiwa-panel'), true);
  assert.equal(await page.$eval('.screen[data-screen="sanbo"]', (s) => s.classList.contains('taiwa-on')), false);
  const shown = await texts(page);
  assert.equal(shown.length, 2);
  assert.equal(shown[0], 'ペルソナ「森 陽介」との対話は、ここでいったん止めました。答えた分は .md に残っています。一覧でこのペルソナを選んで開き直すと、続きから始まります。');
  assert.match(shown[1], /^ペルソナの名前を教えてください（例：/);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'sb-input');

  // the name typed starts the other persona; the open question of the first one is not written
  await page.keyboard.type('陽子');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '陽子' && document.querySelector('#sb-log .tw-btns'));
  assert.deepEqual(await writes(page), []);
  assert.deepEqual(await callsOf(page, 'taiwa_create_blank'), [{ name: '陽子' }]);
  assert.equal(await page.evaluate(() => window.__DOCS__['森 陽介']), sheet('森 陽介', filledUpTo(2)));
  assert.equal(await page.evaluate(() => window.__TAIWA_ASKING_NAME), false);

  // "新しく作る（空欄で）" in the middle of a dialogue does the same
  await page.evaluate(() => { window.__goto('kokyaku'); window.__pageNav.kokyaku.show('persona'); });
  await page.click('#persona-new');
  await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true && window.__TAIWA_STATE === null);
  assert.match((await texts(page))[0], /^ペルソナ「陽子」との対話は、ここでいったん止めました。/);
  await page.fill('#sb-input', '小林 花');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.name === '小林 花' && document.querySelector('#sb-log .tw-btns'));
  assert.deepEqual(await writes(page), []);
  assert.equal(await page.evaluate(() => window.__TAIWA_STATE.name), '小林 花');
  assert.deepEqual(errors, []);
});

test('a name asked for and then an entry for a persona: the flag is cleared, so a later chat message is not taken as a name', async () => {
  const { page, errors } = await openDialogue({ '既存': sheet('既存') });
  await page.evaluate(() => { window.__TAIWA_ENTER = { ask_name: true }; window.__taiwaConsumeEnter(); });
  await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true);
  await enter(page, '既存');
  assert.equal(await page.evaluate(() => window.__TAIWA_ASKING_NAME), false);
  await page.click('#taiwa-stop');
  await page.fill('#sb-input', 'ふつうの相談');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'sanbo_send'));
  assert.deepEqual(await callsOf(page, 'taiwa_create_blank'), []);
  assert.deepEqual(errors, []);
});

test('after 送る is pressed with the mouse the cursor is back in the input: the next answer typed goes in', async () => {
  const { page, errors } = await openDialogue({ '石田': sheet('石田') });
  await enter(page, '石田');
  await page.click('#sb-input');
  await page.keyboard.type('佐藤さん');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.phase === 'followup');
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'sb-input');
  // typed straight away, without a click into the field
  await page.keyboard.type('「こんにちは」');
  await page.click('#sb-send');
  await page.waitForFunction(() => window.__TAIWA_STATE && window.__TAIWA_STATE.q_idx === 1);
  assert.deepEqual(await writes(page), [
    { name: '石田', qNo: 1, kind: 'main', answer: '佐藤さん' },
    { name: '石田', qNo: 1, kind: 'followup', answer: '「こんにちは」' },
  ]);
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'sb-input');
  assert.deepEqual(errors, []);
});

test('the dialogue in a window of 1024×640: the conversation keeps a readable width beside the panel, its buttons whole', async () => {
  const { page, errors } = await openDialogue({ '狭い': sheet('狭い') }, { viewport: { width: 1024, height: 640 } });
  await enter(page, '狭い');
  await screenSettled(page);
  const g = await page.evaluate(() => {
    const r = (el) => el.getBoundingClientRect();
    const panel = r(document.getElementById('taiwa-panel'));
    const log = r(document.getElementById('sb-log'));
    const cut = [...document.querySelectorAll('#sb-log .tw-btn')].filter((b) => r(b).right > log.right + 0.5).map((b) => b.textContent);
    return { width: log.width, clear: log.right <= panel.left, cut, left: getComputedStyle(document.querySelector('.sb-left')).display };
  });
  assert.ok(g.width >= 360, `the conversation is ${g.width}px wide`);
  assert.deepEqual([g.clear, g.cut, g.left], [true, [], 'none']);
  await shot(page, 'taiwa-1024x640-light');
  // back in the ordinary chat the agent column is there again
  await page.click('#taiwa-stop');
  assert.notEqual(await page.$eval('.sb-left', (l) => getComputedStyle(l).display), 'none');
  assert.deepEqual(errors, []);
});

// Where the log stands: whether the message asking the current question shows its first line
// in the log's visible part, the send button's box, and the log's and the panel's boxes.
const layout = (page) => page.evaluate(() => {
  const r = (el) => el.getBoundingClientRect();
  const log = document.getElementById('sb-log');
  const asks = [...log.querySelectorAll('.sb-ai .sb-body')].filter((b) => /^(Q\d+／33|裏を1枚めくる問い)/.test(b.textContent)).pop();
  const box = (el) => { const b = r(el); return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)]; };
  const first = asks ? r(asks).top : NaN;
  const panel = document.getElementById('taiwa-panel');
  return {
    asked: asks ? asks.textContent.split('　')[0] : null,
    inSight: first >= r(log).top - 0.5 && first + 10 <= r(log).bottom,
    send: box(document.getElementById('sb-send')), input: box(document.getElementById('sb-input')),
    apart: !panel || panel.hidden || r(log).right <= r(panel).left, panelTall: panel && !panel.hidden ? r(panel).height : 0,
  };
});

test('a long question after the name in a small window: it is in sight and pinned in the panel, the answer goes to it and is counted; the panel never moves the send button', async () => {
  const long = (no) => `問い${no}の本文。` + 'いちばん相手をしていて楽だった人を思い浮かべてください。'.repeat(6);
  const questions = QUESTIONS.map((q) => ({ ...q, prompt: long(q.no), followup: long(q.no) + '（裏）' }));
  for (const viewport of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
    const size = `${viewport.width}×${viewport.height}`;
    const { page, errors } = await openDialogue({}, { viewport, answers: { taiwa_questions: questions } });
    await screenSettled(page);
    const chat = await layout(page);
    await page.evaluate(() => { window.__TAIWA_ENTER = { ask_name: true }; window.__taiwaConsumeEnter(); });
    await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true);
    await page.fill('#sb-input', '山田 花子');
    await page.click('#sb-send');
    await page.waitForFunction(() => window.__TAIWA_STATE && document.querySelector('#sb-log .tw-btns'));
    let g = await layout(page);
    assert.deepEqual([g.asked, g.inSight, g.apart], ['Q1／33', true, true], `${size}: Q1 ${JSON.stringify(g)}`);
    // the panel stands beside the log, never over or beside the input: where the agent column
    // stays (a wide window) nothing of the input moves; where it steps aside (1024 wide) the
    // input only grows to the left, the send button keeps its right edge
    if (viewport.width >= 1200) assert.deepEqual([g.send, g.input[0], g.input[2]], [chat.send, chat.input[0], chat.input[2]], `${size}: the panel moved the input or the send button`);
    else assert.equal(g.send[0] + g.send[2], chat.send[0] + chat.send[2], `${size}: the send button's right edge`);
    const opened = g;
    assert.ok(g.panelTall >= 200, `${size}: the panel is ${g.panelTall}px tall`);
    assert.equal(await page.textContent('#taiwa-progress'), '1／33');
    assert.equal(await page.textContent('#taiwa-now'), `いま答える問い：Q1${long(1)}　→「名前」へ`);
    await shot(page, `taiwa-long-q1-${viewport.width}`);

    // the log scrolled back to its top: the answer still goes to the question asked
    await page.$eval('#sb-log', (l) => { l.scrollTop = 0; });
    await send(page, '佐藤さん');
    assert.deepEqual(await writes(page), [{ name: '山田 花子', qNo: 1, kind: 'main', answer: '佐藤さん' }]);
    g = await layout(page);
    assert.deepEqual([g.asked, g.inSight], ['裏を1枚めくる問い', true], `${size}: the follow-up ${JSON.stringify(g)}`);
    assert.equal(await page.textContent('#taiwa-now'), `いま答える問い：Q1（裏）${long(1)}（裏）　→「裏1」へ`);
    await send(page, '「こんにちは」');
    g = await layout(page);
    assert.deepEqual([g.asked, g.inSight], ['Q2／33', true], `${size}: Q2 ${JSON.stringify(g)}`);
    assert.equal(await page.textContent('#taiwa-progress'), '2／33');
    // the document grown in the panel leaves the input where it was
    assert.deepEqual([g.send, g.input[0], g.input[2]], [opened.send, opened.input[0], opened.input[2]], `${size}: after two answers`);
    await shot(page, `taiwa-long-q2-${viewport.width}`);
    assert.deepEqual(errors, []);
  }
});

test('a new consultation, another consultation opened or another agent ends the dialogue (or the name asked for); the question typed then goes to the advisor', async () => {
  const QUESTION = '今月の売上を伸ばすには何から手をつけるべきですか？';
  const PAST = { id: 7, happened_at: '2026-12-01 10:00:00', finished_at: null, next_topic: '値上げ', msg_count: 2,
    first_line: '値上げの相談', title: null, archived_at: null, deleted_at: null };
  const answers = {
    sanbo_incidents: [PAST], sanbo_incident_counts: { active: 1, archived: 0, deleted: 0 },
    sanbo_history: [{ role: 'me', body: '値上げの相談' }, { role: 'ai', body: 'まず常連の方から。' }],
    sanbo_previous_brief: { open_decisions: [] },
  };
  const actions = {
    new: async (page) => page.click('#sb-new'),
    open: async (page) => page.click('#sb-itabs .sb-itab-open'),
    agent: async (page) => { await page.click('#sb-later-btn'); await page.click('#sb-later-tabs [data-agent="sensei"]'); },
  };
  for (const [what, act] of Object.entries(actions)) {
    for (const from of ['dialogue', 'name asked']) {
      const label = `${what} from the ${from}`;
      const doc = sheet('鈴木 一郎', filledUpTo(1));
      const { page, errors } = await openDialogue({ '鈴木 一郎': doc }, { answers });
      await page.waitForSelector('#sb-itabs .sb-itab-open');
      if (from === 'dialogue') {
        await enter(page, '鈴木 一郎');
        assert.equal(await page.isVisible('#taiwa-panel'), true, label);
      } else {
        await page.evaluate(() => { window.__TAIWA_ENTER = { ask_name: true }; window.__taiwaConsumeEnter(); });
        await page.waitForFunction(() => window.__TAIWA_ASKING_NAME === true);
      }
      await act(page);
      await page.waitForFunction(() => window.__TAIWA_STATE === null && window.__TAIWA_ASKING_NAME === false);
      assert.equal(await page.isHidden('#taiwa-panel'), true, label);
      assert.equal(await page.$eval('.screen[data-screen="sanbo"]', (s) => s.classList.contains('taiwa-on')), false, label);

      await page.fill('#sb-input', QUESTION);
      await page.click('#sb-send');
      await page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'sanbo_send'));
      const sent = await callsOf(page, 'sanbo_send');
      assert.deepEqual(sent.map((a) => [a.message, a.incidentId, a.agent]),
        [[QUESTION, what === 'open' ? PAST.id : null, what === 'agent' ? 'sensei' : 'orin']], label);
      assert.deepEqual(await writes(page), [], label);
      assert.deepEqual(await callsOf(page, 'taiwa_create_blank'), [], label);
      assert.equal(await page.evaluate(() => window.__DOCS__['鈴木 一郎']), doc, label);
      assert.deepEqual(errors, [], label);
    }
  }
});

test('an entry still reading its document when a new consultation is started opens nothing over it', async () => {
  const { page, errors } = await openDialogue({ '遅い': sheet('遅い') });
  // the document's read is held until the test lets it through
  await page.evaluate(() => {
    const core = window.__QUORVANE__.core;
    const invoke = core.invoke.bind(core);
    core.invoke = (name, args) => {
      const answer = invoke(name, args);
      if (name !== 'persona_read') return answer;
      return new Promise((resolve) => { window.__letRead = () => { resolve(answer); return answer.then(() => null, () => null); }; });
    };
  });
  await page.evaluate(() => { window.__taiwaEnter('遅い'); });
  await page.waitForFunction(() => typeof window.__letRead === 'function');
  await page.click('#sb-new');
  // the read answered, and the entry's steps after it run before the page's next task
  await page.evaluate(() => window.__letRead().then(() => new Promise((r) => setTimeout(r, 0))));
  assert.equal(await page.evaluate(() => window.__TAIWA_STATE), null);
  assert.equal(await page.isHidden('#taiwa-panel'), true);
  assert.match(await lastAi(page), /^あたらしい相談です。/);
  assert.deepEqual(errors, []);
});
