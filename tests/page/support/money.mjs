// Kit of the money-screen tests: monthly series built from a few numbers, and screenshots of
// a screen's groups (through the group opener when the page has one, else cut from the page).
import assert from 'node:assert/strict';
import path from 'node:path';
import fsp from 'node:fs/promises';
import { SHOT_DIR } from './page.mjs';

function months(start, n) {
  let [y, m] = start.split('-').map(Number);
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push(`${y}-${String(m).padStart(2, '0')}`);
    if (++m > 12) { m = 1; y++; }
  }
  return out;
}

// A value per month from a constant, a list or a function of the month's index.
function list(v, n, fallback) {
  if (v === undefined) return Array.from({ length: n }, (_, i) => fallback(i));
  if (Array.isArray(v)) return v.slice(0, n);
  if (typeof v === 'function') return Array.from({ length: n }, (_, i) => v(i));
  return Array.from({ length: n }, () => v);
}

/**
 * A series as the commands answer it, `n` months from `start` ("YYYY-MM").
 * options: sales, gross, exp, pretax (constant, list or function of the index);
 * divisions: true (a RUREZ series with divisions from the figures) or { human, fixed, future,
 * variable, unmapped } (each as above; gross, expense and pretax then follow from them).
 */
export function series(start, n, o = {}) {
  const sales = list(o.sales, n, (i) => 2000000 + 37000 * ((i * 7) % 11));
  if (o.divisions) {
    const d = o.divisions === true ? {} : o.divisions;
    const variable = list(d.variable, n, (i) => Math.round(sales[i] * 0.38));
    const human = list(d.human, n, (i) => 420000 + 9000 * (i % 5));
    const fixed = list(d.fixed, n, () => 260000);
    const future = list(d.future, n, (i) => 90000 + 15000 * (i % 3));
    const unmapped = list(d.unmapped, n, () => 12000);
    const gross = sales.map((s, i) => s - variable[i]);
    const expense = human.map((h, i) => h + fixed[i] + future[i]);
    return {
      has_data: true, months: months(start, n), sales, gross, expense, pretax: gross.map((g, i) => g - expense[i]),
      cost_of_sales: variable, source_label: 'strac', human, fixed, future, variable, unmapped,
    };
  }
  const gross = list(o.gross, n, (i) => Math.round(sales[i] * 0.6));
  const expense = list(o.exp, n, () => 900000);
  const pretax = list(o.pretax, n, (i) => gross[i] - expense[i]);
  return {
    has_data: true, months: months(start, n), sales, gross, expense, pretax,
    cost_of_sales: sales.map((s, i) => s - gross[i]), source_label: 'MF 推移表',
  };
}

/**
 * Screenshots of each group of a grouped screen, kept as SHOT_DIR/<prefix>-<group>.png.
 * Blocks carry their group in `attr`; without the group opener the picture is the part of the
 * page that holds the group's blocks.
 */
export async function shootGroups(page, screen, groups, prefix, attr = 'data-mokuhyo') {
  await fsp.mkdir(SHOT_DIR, { recursive: true });
  const files = [];
  for (const group of groups) {
    const box = await page.evaluate(({ screen, group, attr }) => {
      const opener = window.__snavShow && window.__snavShow[screen];
      if (typeof opener === 'function') opener(group);
      const blocks = [...document.querySelectorAll(`.screen[data-screen="${screen}"] [${attr}="${group}"]`)]
        .filter((b) => b.getClientRects().length > 0);
      if (!blocks.length) return null;
      const main = document.querySelector('.main');
      main.scrollTop = 0;
      const rects = blocks.map((b) => b.getBoundingClientRect());
      const top = Math.min(...rects.map((r) => r.top));
      const bottom = Math.max(...rects.map((r) => r.bottom));
      const left = Math.min(...rects.map((r) => r.left));
      const right = Math.max(...rects.map((r) => r.right));
      return { top, bottom, left, right, mainTop: main.getBoundingClientRect().top };
    }, { screen, group, attr });
    if (!box) continue;
    // the main area scrolls by itself: open it to its full height for the picture
    await page.evaluate(() => {
      const s = document.createElement('style');
      s.id = 'shot-unclip';
      s.textContent = '.page.app-shell{height:auto!important;overflow:visible!important}.appbody.shell,.win,.main{overflow:visible!important}';
      document.head.appendChild(s);
    });
    const rect = await page.evaluate(({ screen, group, attr }) => {
      const blocks = [...document.querySelectorAll(`.screen[data-screen="${screen}"] [${attr}="${group}"]`)]
        .filter((b) => b.getClientRects().length > 0);
      const rs = blocks.map((b) => b.getBoundingClientRect());
      const top = Math.min(...rs.map((r) => r.top)) + window.scrollY;
      return { x: Math.max(0, Math.min(...rs.map((r) => r.left)) - 8), y: Math.max(0, top - 8),
        width: Math.max(...rs.map((r) => r.right)) - Math.min(...rs.map((r) => r.left)) + 16,
        height: Math.max(...rs.map((r) => r.bottom)) + window.scrollY - top + 16 };
    }, { screen, group, attr });
    const file = path.join(SHOT_DIR, `${prefix}-${group}.png`);
    await page.screenshot({ path: file, fullPage: true, clip: rect });
    await page.evaluate(() => document.getElementById('shot-unclip')?.remove());
    files.push(file);
  }
  return files;
}

/**
 * The goal cards of 現在位置 agree with the setup profile's target ＠: the road marks that target
 * as the next milestone, the settings' line names it, the gap is positive and the attainment
 * short of 100 %.
 */
export async function assertTargetOnTheRoad(page, staff = 3) {
  await page.waitForFunction(() => /\d/.test(document.getElementById('mk_goal_at').textContent)
    && /\d/.test(document.getElementById('mk-setup-line')?.textContent || '')
    && [...document.querySelectorAll('.bk-road .bk-ms-tag')].some((t) => !t.hidden), null, { timeout: 60000 });
  const got = await page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    const marked = [...document.querySelectorAll('.bk-road li')].filter((li) => !li.querySelector('.bk-ms-tag').hidden);
    return { goal: t('mk_goal_at'), now: t('mk_now_at'), gap: t('mk_gap'), pct: t('mk_ach_pct'), setup: t('mk-setup-line'),
      // the milestone's words without the glossary marker's icon
      marked: marked.map((li) => {
        const name = li.querySelector('.bk-ms-name').cloneNode(true);
        for (const icon of name.querySelectorAll('.tm > i')) icon.remove();
        return name.textContent;
      }) };
  });
  const man = (text) => Number(String(text).replace('−', '-').replace(/[^\d.-]/g, ''));
  assert.deepEqual(got.marked, ['＠' + got.goal + '万'], JSON.stringify(got));
  assert.equal(got.setup, `最初の設定で決めた ＠${got.goal}万・${staff}人 が入っています`);
  assert.ok(man(got.gap) > 0 && man(got.gap) === man(got.goal) - man(got.now), JSON.stringify(got));
  assert.ok(man(got.pct) < 100, JSON.stringify(got));
}
