// The goal and tax model of the settings screen, loaded as Node loads it: tables of amounts
// worked out by hand from the deduction and tax schedules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, '..', '..', 'frontend');
// the shell's common tools first, as in the page: the model reads entry texts with them
const page = vm.createContext({});
page.window = page;
for (const file of ['shell/common.js', 'settei/model.js']) {
  vm.runInContext(fs.readFileSync(path.join(frontend, file), 'utf8'), page, { filename: file });
}
const m = page.__mokuhyoKeisan;

const S = (over = {}) => ({ grate: 0.8, staff: 1, hai: [4, 2, 2, 2], cho: 0, ...over });
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-6, `${what}: ${actual} ≠ ${expected}`);

test('deduction and tax schedules at and around their bounds', () => {
  const rows = [
    // [function, input, answer]
    ['kyuyoKojo', 0, 550000], ['kyuyoKojo', 1625000, 550000], ['kyuyoKojo', 1625001, 1625001 * 0.4 - 100000],
    ['kyuyoKojo', 1800000, 620000], ['kyuyoKojo', 3600000, 1160000], ['kyuyoKojo', 6600000, 1760000],
    ['kyuyoKojo', 8000000, 1900000], ['kyuyoKojo', 8500000, 1950000], ['kyuyoKojo', 20000000, 1950000],
    ['kisoKojo', -550000, 950000], ['kisoKojo', 1320000, 950000], ['kisoKojo', 1320001, 880000],
    ['kisoKojo', 6100000, 630000], ['kisoKojo', 23500000, 580000], ['kisoKojo', 24000000, 480000],
    ['kisoKojo', 24500000, 320000], ['kisoKojo', 25000000, 160000], ['kisoKojo', 25000001, 0],
    ['shotokuzei', 0, 0], ['shotokuzei', 1000000, 50000], ['shotokuzei', 1950000, 97500],
    ['shotokuzei', 3300000, 232500], ['shotokuzei', 5470000, 666500], ['shotokuzei', 9000000, 1434000],
    ['shotokuzei', 18000000, 4404000], ['shotokuzei', 40000000, 13204000], ['shotokuzei', 50000000, 17704000],
  ];
  for (const [fn, x, want] of rows) near(m[fn](x), want, `${fn}(${x})`);
});

test('corporate taxes: the levy alone without profit, the bands of the rates above it', () => {
  const cases = [
    [0, { houjin: 0, chihou: 0, juumin: 0, jigyou: 0, tokubetsu: 0, bouei: 0, kintou: 70000, total: 70000 }],
    [-500000, { houjin: 0, jigyou: 0, kintou: 70000, total: 70000 }],
    [4000000, { houjin: 600000, chihou: 61800, juumin: 42000, jigyou: 140000, tokubetsu: 51800, bouei: 0, kintou: 70000, total: 965600 }],
    [10000000, { houjin: 1664000, jigyou: 492000, bouei: 0 }],
    // corporate tax above 5,000,000 brings in the defence tax
    [30000000, { houjin: 1200000 + 22000000 * 0.232, bouei: (1200000 + 22000000 * 0.232 - 5000000) * 0.04 }],
  ];
  for (const [p, want] of cases) {
    const h = m.houjinKuwashiku(p);
    for (const [k, v] of Object.entries(want)) near(h[k], v, `${k} of ${p}`);
  }
});

test('the figure of a gross profit', () => {
  const zero = m.sugata(0, S());
  for (const [k, v] of Object.entries({ sales: 0, yakuin: 0, kotei: 0, mirai: 0, zeimae: 0, shoto: 0, houjin: 70000, kaisha: -70000, tenokori: -70000, jissitsu: -70000 })) {
    near(zero[k], v, `gross 0: ${k}`);
  }

  const f = m.sugata(20000000, S({ cho: 0.1 }));
  const want = {
    sales: 25000000, cogs: 5000000, at: 2000, yakuin: 8000000, kotei: 4000000, mirai: 4000000, zeimae: 4000000,
    shohi: 1250000, shoto: 680496.5, houjin: 965600, zei: 1250000 + 680496.5 + 965600,
    kojin: 8000000 - 680496.5, kaisha: 4000000 - 965600, chochiku: (8000000 - 680496.5) * 0.1,
    tenokori: (8000000 - 680496.5) * 0.1 + 4000000 - 965600, jissitsu: 4000000 - (1250000 + 680496.5 + 965600),
  };
  for (const [k, v] of Object.entries(want)) near(f[k], v, `gross 20,000,000: ${k}`);
  near(f.H.jigyou, 140000, 'the breakdown travels with the figure');

  // the @ divides by the staff; an empty or zero staff counts as one
  near(m.sugata(20000000, S({ staff: 2 })).at, 1000, 'two staff');
  near(m.sugata(20000000, S({ staff: 0 })).at, 2000, 'zero staff');
  near(m.sugata(20000000, S({ staff: null })).at, 2000, 'no staff');
  // only the proportions of the shares matter
  near(m.sugata(20000000, S({ hai: [2, 1, 1, 1] })).yakuin, 8000000, 'halved shares');
});

test('a calculation needs a margin in (0, 1] and shares above 0', () => {
  const cases = [
    [S(), true], [S({ grate: 1 }), true], [S({ grate: 0 }), false], [S({ grate: 1.01 }), false],
    [S({ grate: NaN }), false], [S({ hai: [0, 0, 0, 0] }), false], [S({ hai: [0, 0, 0, 1] }), true],
  ];
  for (const [s, ok] of cases) assert.equal(m.kanou(s), ok, JSON.stringify(s));
});

test('the search finds the gross profit of a target, and holds at the ends of its range', () => {
  const s = S({ cho: 0.2 });
  for (const [target, field] of [[6000000, 'kaisha'], [2000000, 'tenokori'], [0, 'tenokori']]) {
    const g = m.saguru(target, field, s);
    assert.ok(Math.abs(m.sugata(g, s)[field] - target) < 1e-3, `${field} ${target}: ${g}`);
  }
  assert.ok(m.saguru(-1e9, 'kaisha', s) < 1e-3, 'below the value at 0');
  assert.ok(m.saguru(1e15, 'kaisha', s) > 1e11 - 1e-3, 'beyond the range');
});

test('entry texts and shown numbers', () => {
  const nums = [
    ['12,000,000', 12000000], [' 1 234 ', 1234], ['\u30003,000\u3000', 3000], ['21.4', 21.4], ['-5', -5],
    ['', null], ['   ', null], [null, null], [undefined, null], ['abc', null], ['1e999', null], ['１２', 12],
  ];
  for (const [t, want] of nums) assert.equal(m.num(t), want, `num(${JSON.stringify(t)})`);

  const fmts = [
    [1234.5, '1,235'], [-1234.5, '-1,234'], [0, '0'], [-0.4, '0'], [999.49, '999'], [1234567.8, '1,234,568'],
    [-7633587.8, '-7,633,588'], [null, '—'], [undefined, '—'], [NaN, '—'], [Infinity, '—'], ['12', '—'],
  ];
  for (const [n, want] of fmts) assert.equal(m.fmt(n), want, `fmt(${n})`);

  const pcts = [
    [0.12345, '12.3%'], [0.214, '21.4%'], [0.0005, '0.1%'], [0, '0.0%'], [1, '100.0%'], [-0.05, '-5.0%'],
    [null, '—'], [NaN, '—'], [Infinity, '—'],
  ];
  for (const [f, want] of pcts) assert.equal(m.pct(f), want, `pct(${f})`);
});
