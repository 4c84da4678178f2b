// Onboarding: the consent screen, the document viewer and the first-setup wizard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';
import { KEEP_CALLS, keptCalls } from './support/kept_calls.mjs';

const suite = pageSuite();
const DOUI_KEY = 'quorvane_doui_20260827';
const SKIP_KEY = 'quorvane_setup_skipped';

const NOT_SET_UP = {
  setup_get: { done: false, headcount: null, target_atmark: null, target_by: null, since: null, katachi: null,
    yakuin_hoshu_monthly: null, decided_at: null },
  metrics_money: { has_data: true, gross_profit: 36000000 },
};

const TERMS_ARTICLES = ['第1条（本アプリの定義）', '第2条（データの置き場所）', '第3条（外部に送信される情報の範囲）',
  '第4条（AI基盤における学習の不使用）', '第5条（AIの出力の性質と免責）', '第6条（入力する情報についての考え方）',
  '第7条（禁止事項）', '第8条（違反行為への対応）', '第9条（公開許可の仕組み）', '第10条（データの削除）',
  '第11条（規約の変更）', '第12条（準拠法・管轄）'];
const PRIVACY_SECTIONS = ['1. 当方が取得しない情報', '2. 当方が取得する情報', '3. 会計ソフトとの連携について',
  '4. 外部処理基盤', '5. 第三者提供の原則', '6. 保存期間', '7. 開示・訂正・削除の窓口', '8. 事業者情報'];

const consentShown = (page) => page.evaluate(() => document.getElementById('doui-back').classList.contains('on'));
const viewer = (page) => page.evaluate(() => ({
  on: document.getElementById('doc-back').classList.contains('on'),
  title: document.getElementById('doc-title').textContent,
  h1: document.querySelector('#doc-body h1')?.textContent ?? null,
  h2: [...document.querySelectorAll('#doc-body h2')].map((h) => h.textContent),
  points: document.querySelectorAll('#doc-body li').length,
  scroll: document.getElementById('doc-body').scrollTop,
}));
// Marks the start of every load in the kept calls (after KEEP_CALLS, before the page's scripts).
const MARK_LOAD = `
  (() => {
    const kept = JSON.parse(sessionStorage.getItem('test.calls') || '[]');
    kept.push({ name: '#load', args: null });
    sessionStorage.setItem('test.calls', JSON.stringify(kept));
  })();
`;
// The setup_get calls of each load, oldest load first.
const setupReadsPerLoad = async (page) => {
  const kept = await page.evaluate(() => JSON.parse(sessionStorage.getItem('test.calls') || '[]'));
  const loads = [];
  for (const c of kept) {
    if (c.name === '#load') loads.push(0);
    else if (c.name === 'setup_get' && loads.length > 0) loads[loads.length - 1] += 1;
  }
  return loads;
};

// Holds the answers to setup_get until the test lets them through with __releaseSetupGet().
const HOLD_SETUP_GET = `
  (() => {
    const core = window.__QUORVANE__ && window.__QUORVANE__.core;
    if (!core) return;
    const invoke = core.invoke.bind(core);
    const held = [];
    window.__releaseSetupGet = () => held.splice(0).forEach((go) => go());
    core.invoke = (name, args) => {
      const answer = invoke(name, args);
      if (name !== 'setup_get') return answer;
      answer.catch(() => {});
      return new Promise((resolve) => held.push(() => resolve(answer)));
    };
  })();
`;

const wizardShown = (page) => page.evaluate(() => !document.getElementById('setup').hidden);

test('fresh storage: the consent screen, its documents over it, Escape closes the viewer only, consent holds', async () => {
  const { page, errors } = await suite.open({ onboarding: true });
  assert.equal(await consentShown(page), true);
  assert.equal(await page.textContent('#doui-back .doui-h'), 'はじめる前に');
  assert.deepEqual(await page.$$eval('#doui-back .doui-points > li', (l) => l.map((x) => x.querySelector('b')?.textContent ?? '')),
    ['このアプリのデータは、あなたのパソコンの中だけにあります。', '相談の文章', '相談の文章に', '', '']);
  await shot(page, 'onboarding-consent');

  await page.click('#doui-back .kiyaku-open[data-doc="terms"]');
  const terms = await viewer(page);
  assert.deepEqual({ ...terms, h2: terms.h2.length }, {
    on: true, title: '利用規約', h1: '経営のAI-Orin＆経営アプリ 利用規約（デスクトップアプリ版）', h2: 12, points: 7, scroll: 0,
  });
  assert.deepEqual(terms.h2, TERMS_ARTICLES);
  assert.match(await page.textContent('#doc-body'), /本アプリは、利用者のデータを当方が預からない設計です。[\s\S]*制定日：2026年8月27日（デスクトップアプリ版）/);
  await shot(page, 'onboarding-terms');
  // the viewer lies above the consent screen
  assert.equal(await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('#doc-back') !== null), true);
  await page.keyboard.press('Escape');
  assert.equal((await viewer(page)).on, false);
  assert.equal(await consentShown(page), true);

  await page.click('#doui-back .kiyaku-open[data-doc="privacy"]');
  const privacy = await viewer(page);
  assert.equal(privacy.title, 'プライバシーポリシー');
  assert.equal(privacy.h1, '経営のAI-Orin＆経営アプリ プライバシーポリシー（デスクトップアプリ版）');
  assert.deepEqual(privacy.h2, PRIVACY_SECTIONS);
  assert.deepEqual(await page.$$eval('#doc-body table:first-of-type th', (t) => t.map((x) => x.textContent)), ['情報', 'いつ', '目的']);
  await page.mouse.click(5, 5); // the backdrop itself
  assert.equal((await viewer(page)).on, false);

  await page.evaluate(() => window.openDoc('consent'));
  const five = await viewer(page);
  assert.deepEqual([five.title, five.h1, five.points], ['はじめる前に', 'はじめる前に（5点）', 5]);
  assert.match(await page.textContent('#doc-body'), /この5点は、設定 → アカウント → 規約とプライバシー から、いつでも読み直せます。/);
  await page.click('#doc-close');
  assert.equal((await viewer(page)).on, false);
  await page.evaluate(() => window.openDoc('nothing'));
  assert.equal((await viewer(page)).on, false, 'an unknown document opens nothing');

  await page.click('#doui-ok');
  assert.equal(await consentShown(page), false);
  assert.match(await page.evaluate((k) => localStorage.getItem(k), DOUI_KEY), /^\d{13}$/);
  await page.reload();
  assert.equal(await consentShown(page), false);
  assert.deepEqual(errors, []);
});

test('noagreement=1 asks nothing and stores nothing; outside the window the sample button only consents', async () => {
  const skipped = await suite.open({ query: 'noagreement=1', onboarding: true });
  assert.equal(await consentShown(skipped.page), false);
  assert.equal(await skipped.page.evaluate((k) => localStorage.getItem(k), DOUI_KEY), null);

  const { page, errors } = await suite.open({ onboarding: true });
  await page.click('#doui-sample');
  assert.equal(await consentShown(page), false);
  assert.match(await page.evaluate((k) => localStorage.getItem(k), DOUI_KEY), /^\d{13}$/);
  assert.equal(await wizardShown(page), false);
  assert.deepEqual(errors, []);
});

test('the consent screen\'s sample button: a refusal is told in red, consent stays, the screen closes', async () => {
  const { page, errors } = await suite.open({
    onboarding: true, backend: { sample_data_install: { $reject: 'サンプルデータはもう入っています' } },
  });
  await page.click('#doui-sample');
  await page.waitForFunction(() => !document.getElementById('shirase-obi')?.hidden);
  assert.equal(await page.textContent('#shirase-obi'), 'サンプルデータを入れられませんでした：サンプルデータはもう入っています');
  assert.equal(await consentShown(page), false);
  assert.deepEqual(await page.$eval('#doui-sample', (b) => [b.disabled, b.textContent]), [false, 'サンプルデータを入れてはじめる']);
  assert.match(await page.evaluate((k) => localStorage.getItem(k), DOUI_KEY), /^\d{13}$/);
  assert.deepEqual(errors, []);
});

test('wizard: hint, summary and the exact setup_set call; the step bar follows the page', async () => {
  const { page, errors } = await suite.open({ backend: { ...NOT_SET_UP, setup_set: NOT_SET_UP.setup_get }, initScript: KEEP_CALLS });
  await page.waitForFunction(() => !document.getElementById('setup').hidden);
  const lit = () => page.$$eval('#setup .setup-steps i.on', (m) => m.length);
  const shownPage = () => page.$$eval('#setup .setup-p', (p) => p.filter((x) => !x.hidden).map((x) => x.dataset.p));
  assert.deepEqual([await shownPage(), await lit()], [['1'], 1]);
  // the box keeps its place from step to step, whatever each step's height
  const boxTop = () => page.$eval('#setup .setup-box', (b) => Math.round(b.getBoundingClientRect().top));
  const firstTop = await boxTop();
  await page.click('#setup .setup-p[data-p="1"] [data-next="2"]');
  assert.deepEqual([await shownPage(), await lit()], [['2'], 2]);
  assert.equal(await boxTop(), firstTop, 'step 2');

  await page.fill('#su-hc', '1.5');
  assert.equal(await page.textContent('#su-hc-hint'), 'いまの粗利で計算すると、＠は 2,400 万円になります。');
  assert.equal(await page.textContent('#su-hc-hint b'), '2,400 万円');
  await page.fill('#su-hc', '0.05');
  assert.equal(await page.textContent('#su-hc-hint'), '');
  await page.fill('#su-hc', '1.5');
  await shot(page, 'onboarding-wizard');

  await page.click('#setup .setup-p[data-p="2"] [data-next="3"]');
  await page.click('#setup [data-target="3000"]');
  assert.equal(await page.inputValue('#su-target'), '3000');
  await page.fill('#su-target', '2000');
  await page.click('#setup .setup-p[data-p="3"] [data-next="4"]');
  assert.deepEqual([await shownPage(), await lit()], [['4'], 4]);
  assert.equal(await boxTop(), firstTop, 'step 4');
  assert.equal(await page.textContent('#su-summary'), '', 'no month yet');
  // an empty month field says so (its placeholder "未定"), and draws no month of its own
  const monthLooks = () => page.evaluate(() => {
    const by = document.getElementById('su-by');
    return { empty: by.matches(':placeholder-shown') && by.placeholder.startsWith('未定'), drawn: by.value !== '' };
  });
  assert.deepEqual(await monthLooks(), { empty: true, drawn: false });
  await shot(page, 'onboarding-wizard-month');

  // a deadline button: the month 3 years on, from today's UTC date
  await page.click('#setup [data-years="3"]');
  const want = await page.evaluate(() => { const d = new Date(); d.setUTCFullYear(d.getUTCFullYear() + 3); return d.toISOString().slice(0, 7); });
  assert.equal(await page.inputValue('#su-by'), want);
  assert.deepEqual(await monthLooks(), { empty: false, drawn: true });
  // emptied by hand it says so again
  await page.fill('#su-by', '');
  await page.locator('#su-by').blur();
  assert.deepEqual(await monthLooks(), { empty: true, drawn: false });

  await page.fill('#su-by', '2027-09');
  assert.equal(await page.textContent('#su-summary'), '2027年09月までに ＠2,000万円。1.5人なら、会社全体で粗利 3,000万円が要ります。');
  assert.deepEqual(await page.$$eval('#su-summary b', (b) => b.map((x) => x.textContent)), ['2027年09月', '＠2,000万円', '3,000万円']);
  await page.evaluate((k) => localStorage.setItem(k, '2'), SKIP_KEY);

  await Promise.all([page.waitForEvent('load'), page.click('#su-done')]);
  const sent = await keptCalls(page, 'setup_set');
  assert.equal(JSON.stringify(sent.map((c) => c.args)),
    JSON.stringify([{ headcount: 1.5, targetAtmark: 20000000, targetBy: '2027-09', since: null, katachi: null }]));
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), null, 'completing removes the put-off mark');
  assert.deepEqual(errors, []);
});

test('wizard: put off, a reload of the same run keeps it away; it shows at two starts at most; empty head count and target; a refusal stays on page 4', async () => {
  const backend = { ...NOT_SET_UP, setup_set: { $reject: 'スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：-1）' } };
  const loads = (page, n) => page.waitForFunction((count) => JSON.parse(sessionStorage.getItem('test.calls') || '[]')
    .filter((c) => c.name === '#load').length === count, n);
  // the first start; a reload before anything was put off (the sample installed from the consent
  // screen) shows it again
  const first = await suite.open({ backend, initScript: KEEP_CALLS + MARK_LOAD });
  await first.page.waitForFunction(() => !document.getElementById('setup').hidden);
  await Promise.all([first.page.waitForEvent('load'), first.page.evaluate(() => window.__pageReload())]);
  await loads(first.page, 2);
  await first.page.waitForFunction(() => !document.getElementById('setup').hidden);
  assert.equal(await first.page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), null);
  // put off
  await first.page.click('#setup .setup-later');
  assert.equal(await wizardShown(first.page), false);
  assert.equal(await first.page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), '1');

  // the page's own reload of the same run (after an import, the sample installed or removed):
  // no new start, so the wizard stays away and the mark stays "1" for the next start
  await Promise.all([first.page.waitForEvent('load'), first.page.evaluate(() => window.__pageReload())]);
  await loads(first.page, 3);
  await first.page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'setup_get'));
  await answered(first.page);
  assert.equal(await wizardShown(first.page), false, 'a reload of the same run brings the wizard back');
  assert.equal(await first.page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), '1');
  // every load asked for the profile as often: the last did not pass the wizard by for want of it
  const perLoad = await setupReadsPerLoad(first.page);
  assert.equal(perLoad.length, 3, JSON.stringify(perLoad));
  assert.ok(perLoad[0] >= 1, JSON.stringify(perLoad));
  assert.deepEqual(perLoad, [perLoad[0], perLoad[0], perLoad[0]]);
  assert.deepEqual(first.errors, []);

  // the next start (local storage kept, session storage new): it shows once more
  const { page, errors } = await suite.open({ backend, initScript: KEEP_CALLS, storage: { [SKIP_KEY]: '1' } });
  await page.waitForFunction(() => !document.getElementById('setup').hidden);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), '2');

  // the second showing: head count −1 goes to the backend as typed, and its refusal is shown
  await page.click('#setup .setup-p[data-p="1"] [data-next="2"]');
  await page.fill('#su-hc', '-1');
  await page.click('#setup .setup-p[data-p="2"] [data-next="3"]');
  await page.fill('#su-target', '');
  await page.click('#setup .setup-p[data-p="3"] [data-next="4"]');
  await page.click('#su-done');
  await page.waitForFunction(() => document.getElementById('su-summary').textContent.startsWith('保存できませんでした。'));
  assert.equal(await page.textContent('#su-summary'), '保存できませんでした。スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：-1）');
  assert.equal(await page.textContent('#su-summary b'), '保存できませんでした。');
  assert.equal(await page.$eval('#su-done', (b) => b.disabled), false);
  assert.equal(await wizardShown(page), true);
  // emptied head count: 1
  await page.click('#setup .setup-p[data-p="4"] [data-next="3"]');
  await page.click('#setup .setup-p[data-p="3"] [data-next="2"]');
  await page.fill('#su-hc', '');
  await page.click('#setup .setup-p[data-p="2"] [data-next="3"]');
  await page.click('#setup .setup-p[data-p="3"] [data-next="4"]');
  await page.evaluate(() => { document.getElementById('su-summary').textContent = ''; });
  await page.click('#su-done');
  await page.waitForFunction(() => document.getElementById('su-summary').textContent.startsWith('保存できませんでした。'));
  assert.equal(JSON.stringify((await keptCalls(page, 'setup_set')).map((c) => c.args)), JSON.stringify([
    { headcount: -1, targetAtmark: null, targetBy: null, since: null, katachi: null },
    { headcount: 1, targetAtmark: null, targetBy: null, since: null, katachi: null },
  ]));

  // put off a second time ("2" stays)
  await page.evaluate(() => window.__setup.show(1));
  await page.click('#setup .setup-later');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), '2');
  assert.deepEqual(errors, []);

  // a third start: it no longer shows, though the profile was asked for
  const third = await suite.open({ backend, storage: { [SKIP_KEY]: '2' } });
  await third.page.waitForFunction(() => window.__QUORVANE_CALLS__.some((c) => c.name === 'setup_get'));
  await answered(third.page);
  assert.equal(await wizardShown(third.page), false);
  assert.equal(await third.page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), '2');
  assert.deepEqual(third.errors, []);
});

test('wizard stays away: set up already, setup_get failing, or outside the window', async () => {
  const cases = [
    { name: 'done', backend: { ...NOT_SET_UP, setup_get: { ...NOT_SET_UP.setup_get, done: true } } },
    { name: 'failing', backend: { ...NOT_SET_UP, setup_get: { $reject: 'DB エラー: disk I/O error' } } },
    { name: 'browser', backend: undefined },
  ];
  for (const c of cases) {
    const { page, errors, calls } = await suite.open({ backend: c.backend, initScript: HOLD_SETUP_GET });
    const moneyReads = async () => (await calls()).filter((x) => x.name === 'metrics_money').length;
    // the money figures other screens read at start are counted first; the wizard would ask
    // for them only once it has the profile
    if (c.backend) await page.waitForFunction(() => window.__QUORVANE_CALLS__.some((x) => x.name === 'setup_get'));
    await answered(page);
    const before = await moneyReads();
    if (c.backend) await page.evaluate(() => window.__releaseSetupGet());
    await answered(page);
    assert.equal(await wizardShown(page), false, c.name);
    assert.equal(await moneyReads(), before, `${c.name}: no money figures asked for the wizard`);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), null, c.name);
    assert.deepEqual(errors, [], c.name);
  }
});

test('wizard: the month typed, then one real mouse click on "これではじめる" finishes; the summary moves no button', async () => {
  const cases = [];
  for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 640 }]) {
    for (const size of [15, 17, 21]) cases.push({ viewport, size });
  }
  for (const { viewport, size } of cases) {
    const label = `${viewport.width}×${viewport.height} at ${size}px`;
    const { page, errors } = await suite.open({ backend: { ...NOT_SET_UP, setup_set: NOT_SET_UP.setup_get }, initScript: KEEP_CALLS,
      viewport, storage: { quorvane_moji: JSON.stringify({ font: 'sys', size }) } });
    await page.waitForFunction(() => !document.getElementById('setup').hidden);
    await page.click('#setup .setup-p[data-p="1"] [data-next="2"]');
    await page.click('#setup .setup-p[data-p="2"] [data-next="3"]');
    await page.fill('#su-target', '1800');
    await page.click('#setup .setup-p[data-p="3"] [data-next="4"]');
    const button = () => page.$eval('#su-done', (b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    const empty = await button();

    // typed key by key: the summary comes, the button stays where it was
    await page.click('#su-by');
    await page.keyboard.type('２０２９/３');
    assert.equal(await page.textContent('#su-summary'), '2029年03月までに ＠1,800万円。1人なら、会社全体で粗利 1,800万円が要ります。', label);
    assert.deepEqual(await button(), empty, `${label}: typed`);
    if (size !== 17) await shot(page, `onboarding-wizard-summary-${viewport.width}-${size}px`);
    // the widest summary of a plausible profile (earlier pages' fields) keeps to its room too
    const profile = (target, hc) => page.evaluate(([t, h]) => {
      document.getElementById('su-target').value = t;
      document.getElementById('su-hc').value = h;
      window.__setup.paintSummary();
    }, [target, hc]);
    await profile('12500', '12.5');
    assert.match(await page.textContent('#su-summary'), /＠12,500万円。12.5人なら、会社全体で粗利 156,250万円/, label);
    assert.deepEqual(await button(), empty, `${label}: the widest summary`);
    await profile('1800', '1');

    // the month the page hears of only as the field is left (an input method commits its text
    // then): the summary comes between the press and the release of one real click
    await page.fill('#su-by', '');
    await page.evaluate(() => window.__setup.paintSummary());
    await page.focus('#su-by');
    await page.evaluate(() => { document.getElementById('su-by').value = '２０２９/３'; });
    assert.equal(await page.textContent('#su-summary'), '', label);
    await page.mouse.move(empty.x, empty.y);
    await Promise.all([page.waitForEvent('load'), page.mouse.down().then(() => page.mouse.up())]);
    const sent = await keptCalls(page, 'setup_set');
    assert.equal(JSON.stringify(sent.map((c) => c.args)),
      JSON.stringify([{ headcount: 1, targetAtmark: 18000000, targetBy: '2029-03', since: null, katachi: null }]), label);
    assert.deepEqual(errors, [], label);
  }
});
