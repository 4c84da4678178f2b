// The update notice and the version line: the schedule of silent checks, the
// put-aside version, the install button's states and the progress texts fed
// by the backend's events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot } from './support/page.mjs';

const suite = pageSuite();

const NEWER = { available: true, version: '1.74.0', notes: '速くなりました', current: '1.73.28', error: '' };
const LATEST = { available: false, version: '1.73.28', notes: '', current: '1.73.28', error: '' };
const START = '2026-03-02T09:00:00+09:00';

const checks = async (calls) => (await calls()).filter((c) => c.name === 'update_check').length;

const notice = (page) => page.evaluate(() => {
  const card = document.getElementById('app-updtoast');
  const btn = document.getElementById('app-upd');
  const entry = document.getElementById('ap-upd');
  const box = document.getElementById('app-updprogress');
  return {
    card: !card.hidden,
    title: card.querySelector('.ut-t').textContent,
    button: btn.textContent,
    ver: btn.dataset.ver || '',
    busy: btn.getAttribute('aria-busy'),
    tip: btn.title,
    entry: !entry.hidden,
    entryLabel: document.getElementById('ap-upd-t').textContent,
    dot: document.getElementById('app-menu-btn').classList.contains('has-upd'),
    slot: document.getElementById('app-updmsg').hidden ? null : document.getElementById('app-updmsg').textContent,
    progress: box && !box.hidden ? box.textContent : null,
  };
});

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__QUORVANE_EMIT__(e, p), [event, payload]);

test('progress texts follow the phase and progress events', async () => {
  const { page, errors } = await suite.open({ backend: { update_check: NEWER } });
  const cases = [
    ['update://phase', 'check', '新しい版を確かめています…'],
    ['update://phase', 'download', '落としています…'],
    ['update://progress', { downloaded: 10485760, total: 20971520 }, '落としています…　50%（10.0 / 20.0 MB）'],
    ['update://progress', { downloaded: 3670016, total: null }, '落としています…　3.5 MB'],
    ['update://progress', { downloaded: 1048576 }, '落としています…　1.0 MB'],
    ['update://progress', { downloaded: 30000000, total: 20971520 }, '落としています…　100%（28.6 / 20.0 MB）'],
    ['update://phase', 'error:署名が合いません', '入れ替えられませんでした：署名が合いません'],
    ['update://phase', 'phase error: later on', '入れ替えられませんでした：署名が合いません'],
    ['update://phase', 'restart', '入れ替わりました。立ち上げ直します…'],
  ];
  for (const [event, payload, text] of cases) {
    await emit(page, event, payload);
    assert.equal((await notice(page)).progress, text, JSON.stringify(payload));
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#app-updprogress').length), 1);
  assert.equal(await page.evaluate(() => document.getElementById('app-updprogress').parentElement.id), 'app-updtoast');
  assert.equal(await page.evaluate(() => window.fmtMB(3670016)), '3.5');
  assert.deepEqual(errors, []);
});

test('a version put aside stays hidden on silent checks and shows after pressing the version text', async () => {
  const { page, context, calls } = await suite.open({
    backend: { update_check: NEWER, update_install: null },
    clock: START,
    storage: { quorvane_upd_later: '1.74.0' },
  });
  await context.clock.runFor(5900);
  assert.equal(await checks(calls), 0, 'nothing before 6 s');
  await context.clock.runFor(200);
  assert.equal(await checks(calls), 1);
  let n = await notice(page);
  assert.equal(n.card, false);
  assert.equal(n.entry, false);
  // the retry at 66 s runs, since nothing was announced, and again hides the version
  await context.clock.runFor(60000);
  assert.equal(await checks(calls), 2);
  assert.equal((await notice(page)).card, false);

  await page.click('#app-menu-btn');
  await page.click('#app-ver');
  await page.click('#app-menu-btn');
  n = await notice(page);
  assert.equal(await checks(calls), 3);
  assert.deepEqual(
    [n.card, n.title, n.button, n.ver, n.entry, n.entryLabel, n.dot, n.slot],
    [true, '新しい版 v1.74.0 があります', 'v1.74.0 に入れ替える', '1.74.0', true, '新しい版 v1.74.0 に入れ替える', true, null],
  );
  assert.equal(n.tip, '押すと落として入れ替え、いったん閉じて開き直します。書きかけがあれば先に済ませてください。\n\n速くなりました');
  await shot(page, 'update-announced');

  // "×" puts it aside again: the card goes, the menu entry and the dot stay
  await page.evaluate(() => localStorage.removeItem('quorvane_upd_later'));
  await page.click('#app-updx');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_upd_later')), '1.74.0');
  n = await notice(page);
  assert.deepEqual([n.card, n.entry, n.dot], [false, true, true]);

  // the 30-minute check hides it; a later version is announced again
  await context.clock.runFor(1800000);
  assert.equal(await checks(calls), 4);
  assert.equal((await notice(page)).card, false);
  await page.evaluate(() => {
    const core = window.__QUORVANE__.core;
    const invoke = core.invoke;
    core.invoke = (name, args) => (name === 'update_check'
      ? Promise.resolve({ available: true, version: '1.75.0', notes: '', current: '1.73.28', error: '' })
      : invoke(name, args));
  });
  await context.clock.runFor(1800000);
  n = await notice(page);
  assert.deepEqual([n.card, n.button, n.tip], [true, 'v1.75.0 に入れ替える', '押すと落として入れ替え、いったん閉じて開き直します。書きかけがあれば先に済ませてください。']);

  // the menu entry starts the install, whose text goes into the card
  await page.click('#app-updx');
  await page.click('#app-menu-btn');
  await page.click('#ap-upd');
  assert.equal((await calls()).filter((c) => c.name === 'update_install').length, 1);
  n = await notice(page);
  assert.equal(n.busy, 'true');
  assert.equal(n.button, '入れ替えています…');
  assert.equal(n.card, false, 'the card stays hidden, the text is set inside it');
  assert.equal(n.progress, '入れ替え自体は終わりました。立ち上げ直しに時間がかかっています。');
});

test('the schedule: 60 s between silent checks, the retry, the 30-minute timer and the manual check', async () => {
  const { page, context, calls } = await suite.open({ backend: { update_check: LATEST }, clock: START });
  await context.clock.runFor(6000);
  assert.equal(await checks(calls), 1);
  await context.clock.runFor(30000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await checks(calls), 1, 'a focus 30 s after the scheduled check does nothing');
  await context.clock.runFor(30000);
  assert.equal(await checks(calls), 2, 'the retry at 66 s');
  await context.clock.runFor(61000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await checks(calls), 3, 'a focus more than 60 s later checks');
  await context.clock.runFor(1000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await checks(calls), 3);

  // pressing the version text is not limited and tells its outcome for 4 s
  await page.click('#app-menu-btn');
  await page.click('#app-ver');
  assert.equal(await checks(calls), 4);
  assert.equal((await notice(page)).slot, '今の版が最新です。');
  await context.clock.runFor(3900);
  assert.equal((await notice(page)).slot, '今の版が最新です。');
  await context.clock.runFor(200);
  assert.equal((await notice(page)).slot, null);

  // the 30-minute timer clears the limit first
  await context.clock.runFor(1800000 - 6000 - 30000 - 30000 - 61000 - 1000 - 4100 - 1000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  const before = await checks(calls);
  await context.clock.runFor(1000);
  assert.equal(await checks(calls), before + 1, 'the 30-minute timer checks although a focus check just ran');
});

test('install button: busy while running, a failure names its reason and can be pressed again', async () => {
  const reason = '署名が合いません。落とした中身は署名されたものと違います。';
  const { page, calls, errors } = await suite.open({
    backend: { update_check: NEWER, update_install: { $reject: reason } },
    clock: START,
  });
  await page.click('#app-menu-btn');
  await page.click('#app-ver');
  await page.click('#app-menu-btn');
  await page.click('#app-upd');
  let n = await notice(page);
  assert.deepEqual([n.busy, n.button, n.tip, n.progress],
    [null, '入れ替えられませんでした　もう一度', reason, '入れ替えられませんでした：' + reason]);
  await shot(page, 'update-failed');
  await page.click('#app-upd');
  assert.equal((await calls()).filter((c) => c.name === 'update_install').length, 2);

  // while a call is under way a press does nothing
  await page.evaluate(() => {
    const core = window.__QUORVANE__.core;
    const invoke = core.invoke;
    core.invoke = (name, args) => (name === 'update_install'
      ? (invoke(name, args).catch(() => {}), new Promise(() => {}))
      : invoke(name, args));
  });
  await page.click('#app-upd');
  // a busy button takes no pointer; a key press reaches it and still starts nothing
  await page.evaluate(() => document.getElementById('app-upd').click());
  n = await notice(page);
  assert.deepEqual([n.busy, n.button, n.progress], ['true', '入れ替えています…', '取りかかっています…']);
  assert.equal((await calls()).filter((c) => c.name === 'update_install').length, 3);
  assert.deepEqual(errors, []);
});

test('version line: version, development mark and build time; outside the window only the browser mark', async () => {
  const { page, calls } = await suite.open({
    backend: { app_version: '1.73.28', app_kind: '開発版', build_stamp: '9/25 16:24', update_check: LATEST },
  });
  const line = () => page.evaluate(() => ({
    ver: document.getElementById('app-ver').textContent,
    verTip: document.getElementById('app-ver').title,
    kind: document.getElementById('app-kind').textContent,
    kindColor: getComputedStyle(document.getElementById('app-kind')).color,
    stamp: document.getElementById('build-stamp').textContent,
    stampTip: document.getElementById('build-stamp').title,
    root: document.documentElement.getAttribute('data-app-kind'),
  }));
  let v = await line();
  assert.deepEqual([v.ver, v.verTip, v.kind, v.stamp, v.root],
    ['v1.73.28', '押すと、新しい版が出ていないか確かめます。', '（開発版）', '組み立て 9/25 16:24', 'dev']);
  assert.equal(v.stampTip, 'この実行ファイルを組み立てた時刻です。アプリを開き直しても変わりません。変わるのは組み立て直したときだけです。');
  assert.notEqual(v.kindColor, await page.evaluate(() => getComputedStyle(document.getElementById('app-ver')).color));
  await page.click('#app-menu-btn');
  await shot(page, 'update-version-line');
  const names = (await calls()).map((c) => c.name);
  for (const name of ['app_version', 'app_kind', 'build_stamp']) assert.ok(names.includes(name), name);

  for (const [query, root] of [['', 'prod'], ['dev=1', 'dev']]) {
    const plain = await suite.open({ query, clock: START });
    await plain.context.clock.runFor(7000);
    const w = await plain.page.evaluate(() => ({
      ver: document.getElementById('app-ver').textContent,
      stamp: document.getElementById('build-stamp').textContent,
      root: document.documentElement.getAttribute('data-app-kind'),
      card: !document.getElementById('app-updtoast').hidden,
    }));
    assert.deepEqual(w, { ver: 'v1.73.28', stamp: '（ブラウザ）', root, card: false }, query);
  }
});
