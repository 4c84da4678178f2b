// The one Escape rule of the page, with canned answers: Escape closes the top layer in sight (a
// dialog, a notice, an armed two-press confirmation), one per press, whatever has the focus; a
// screen that must be answered first keeps it; an input method's Escape closes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';

const suite = pageSuite();
const SKIP_KEY = 'quorvane_setup_skipped';
const NOT_SET_UP = {
  setup_get: { done: false, headcount: null, target_atmark: null, target_by: null, since: null, katachi: null,
    yakuin_hoshu_monthly: null, decided_at: null },
  metrics_money: { has_data: true, gross_profit: 36000000 },
};
const DAMAGED = { path: '/tmp/q/quorvane.db', title: 'データベースのファイルが壊れています',
  heading: 'データベースのファイルが壊れていて、読み書きできないところがあります。', body: '理由：テスト' };

const wizardShown = (page) => page.evaluate(() => !document.getElementById('setup').hidden);
const noticeShown = (page) => page.evaluate(() => document.getElementById('dbkizu') !== null);
const composingEscape = (page) => page.evaluate(() => document.activeElement.dispatchEvent(
  new KeyboardEvent('keydown', { key: 'Escape', isComposing: true, bubbles: true })));
const imeEscape = (page) => page.evaluate(() => document.activeElement.dispatchEvent(
  new KeyboardEvent('keydown', { key: 'Escape', keyCode: 229, bubbles: true })));

test('the first-setup wizard with the damaged-file notice over it: one Escape each, the top first; an input method\'s Escape closes nothing', async () => {
  const { page, errors } = await suite.open({ fragment: 'bunseki', backend: NOT_SET_UP });
  await page.waitForFunction(() => !document.getElementById('setup').hidden);
  await page.click('#setup [data-next="2"]');
  await page.focus('#su-hc');
  await page.evaluate((n) => window.__QUORVANE_EMIT__('database://damaged', n), DAMAGED);
  await page.waitForSelector('#dbkizu');
  await shot(page, 'layers-notice-over-wizard');
  await page.setViewportSize({ width: 1024, height: 640 });
  await shot(page, 'layers-notice-over-wizard-1024x640');

  await composingEscape(page);
  await imeEscape(page);
  assert.equal(await noticeShown(page), true, 'converting text keeps the notice');
  await page.keyboard.press('Escape');
  assert.equal(await noticeShown(page), false, 'the notice, the top layer, went');
  assert.equal(await wizardShown(page), true, 'the wizard under it stays');

  await page.focus('#su-hc');
  await composingEscape(page);
  assert.equal(await wizardShown(page), true);
  await page.keyboard.press('Escape');
  assert.equal(await wizardShown(page), false, 'Escape is "あとで入れる"');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SKIP_KEY), '1', 'put off as the button does');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.setup_later')), '1');
  assert.equal(await page.evaluate(() => window.__layerCount()), 0);
  assert.deepEqual(errors, []);
});

// Holds the profile's answer until the test lets it go: the wizard then comes up after the
// consent screen, under it.
const HOLD_PROFILE = `
  (() => {
    const core = window.__QUORVANE__.core;
    const invoke = core.invoke.bind(core);
    let release;
    const released = new Promise((r) => { release = r; });
    window.__releaseProfile = release;
    core.invoke = (name, args) => (name === 'setup_get' ? released.then(() => invoke(name, args)) : invoke(name, args));
  })();
`;

test('the consent screen over the wizard keeps Escape, also where the wizard came up after it; its documents close', async () => {
  const { page, errors } = await suite.open({ onboarding: true, backend: NOT_SET_UP, initScript: HOLD_PROFILE });
  await page.waitForFunction(() => document.getElementById('doui-back').classList.contains('on'));
  await page.evaluate(() => window.__releaseProfile());
  await page.waitForFunction(() => !document.getElementById('setup').hidden);
  assert.equal(await page.evaluate(() => document.getElementById('doui-back').classList.contains('on')), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('doui-back').classList.contains('on')), true);
  assert.equal(await wizardShown(page), true, 'the wizard under the consent screen is not put off');
  await page.click('#doui-back .kiyaku-open[data-doc="terms"]');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('doc-back').classList.contains('on')), false);
  assert.equal(await page.evaluate(() => document.getElementById('doui-back').classList.contains('on')), true);
  assert.equal(await wizardShown(page), true);
  assert.deepEqual(errors, []);
});

test('an armed "もう一度押すと消します" is disarmed by Escape, and the next press arms it again', async () => {
  const { page, errors, calls } = await suite.open({ fragment: 'jisha',
    backend: { ...NOT_SET_UP, setup_get: { ...NOT_SET_UP.setup_get, done: true },
      sample_data_status: { installed: true, has_data: true, installed_at: '2026-01-01 00:00:00' }, sample_data_remove: null } });
  await page.waitForSelector('#sample-data-remove:not([hidden])');
  const label = await page.textContent('#sample-data-remove');
  await page.click('#sample-data-remove');
  assert.equal(await page.textContent('#sample-data-remove'), 'もう一度押すと消します');
  await composingEscape(page);
  assert.equal(await page.textContent('#sample-data-remove'), 'もう一度押すと消します', 'an input method\'s Escape leaves it armed');
  await page.keyboard.press('Escape');
  assert.equal(await page.textContent('#sample-data-remove'), label);
  assert.equal(await page.$eval('#sample-data-remove', (b) => b.classList.contains('kakunin-armed')), false);
  // disarmed: the next press only arms it again, nothing is removed
  await page.click('#sample-data-remove');
  await answered(page);
  assert.equal(await page.textContent('#sample-data-remove'), 'もう一度押すと消します');
  assert.equal((await calls()).filter((c) => c.name === 'sample_data_remove').length, 0);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__layerCount()), 0);
  assert.deepEqual(errors, []);
});
