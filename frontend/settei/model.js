// The goal and tax model of the settings screen: pure functions, no page state, no backend.
// Every goal page takes its figures from here so that all pages agree. Amounts are yen per
// year; nothing is rounded inside the model, only when a page shows a value.
// Loaded by the page as window.__mokuhyoKeisan, after the shell's common tools (the unit tests
// load both the same way).
(function (root) {
  'use strict';

  // Employment income deduction of a yearly pay.
  function kyuyoKojo(y) {
    if (y <= 1625000) return 550000;
    if (y <= 1800000) return y * 0.40 - 100000;
    if (y <= 3600000) return y * 0.30 + 80000;
    if (y <= 6600000) return y * 0.20 + 440000;
    if (y <= 8500000) return y * 0.10 + 1100000;
    return 1950000;
  }

  // Basic deduction of a total income (the schedule of the income years 2025 to 2027).
  var KISO = [
    [1320000, 950000], [3360000, 880000], [4890000, 680000], [6550000, 630000],
    [23500000, 580000], [24000000, 480000], [24500000, 320000], [25000000, 160000],
  ];
  function kisoKojo(s) {
    for (var i = 0; i < KISO.length; i++) if (s <= KISO[i][0]) return KISO[i][1];
    return 0;
  }

  // National income tax before the reconstruction surtax: the quick-calculation table.
  var SHOTOKU = [
    [1950000, 0.05, 0], [3300000, 0.10, 97500], [6950000, 0.20, 427500], [9000000, 0.23, 636000],
    [18000000, 0.33, 1536000], [40000000, 0.40, 2796000], [Infinity, 0.45, 4796000],
  ];
  function shotokuzei(k) {
    for (var i = 0; i < SHOTOKU.length; i++) {
      var row = SHOTOKU[i];
      if (k <= row[0]) return Math.max(0, k * row[1] - row[2]);
    }
    return 0; // not a number
  }

  var KINTOU = 70000; // per-capita levy, whatever the profit

  // The corporate taxes of a pre-tax profit.
  function houjinKuwashiku(p) {
    if (!(p > 0)) {
      return { houjin: 0, chihou: 0, juumin: 0, jigyou: 0, tokubetsu: 0, bouei: 0, kintou: KINTOU, total: KINTOU };
    }
    var houjin = Math.min(p, 8000000) * 0.15 + Math.max(0, p - 8000000) * 0.232;
    var chihou = houjin * 0.103;
    var juumin = houjin * 0.070;
    var jigyou = Math.min(p, 4000000) * 0.035 +
      Math.min(Math.max(0, p - 4000000), 4000000) * 0.053 +
      Math.max(0, p - 8000000) * 0.070;
    var tokubetsu = jigyou * 0.37;
    var bouei = Math.max(0, houjin - 5000000) * 0.04;
    return {
      houjin: houjin, chihou: chihou, juumin: juumin, jigyou: jigyou, tokubetsu: tokubetsu,
      bouei: bouei, kintou: KINTOU,
      total: houjin + chihou + juumin + jigyou + tokubetsu + bouei + KINTOU,
    };
  }

  function shareSum(hai) { return hai[0] + hai[1] + hai[2] + hai[3]; }

  // Whether the settings allow a calculation at all.
  function kanou(s) {
    return !!s && s.grate > 0 && s.grate <= 1 && shareSum(s.hai) > 0;
  }

  // The whole figure of a yearly gross profit under the settings {grate, staff, hai, cho}.
  function sugata(gross, s) {
    var staff = s.staff > 0 ? s.staff : 1;
    var sum = shareSum(s.hai);
    var sales = gross / s.grate;
    var yakuin = gross * s.hai[0] / sum;
    var kotei = gross * s.hai[1] / sum;
    var mirai = gross * s.hai[2] / sum;
    var zeimae = gross * s.hai[3] / sum;
    var shohi = sales * 0.10 * 0.50;
    var payIncome = yakuin - kyuyoKojo(yakuin);
    var taxable = Math.max(0, payIncome - kisoKojo(payIncome));
    var shoto = shotokuzei(taxable) * 1.021;
    var H = houjinKuwashiku(zeimae);
    var houjin = H.total;
    var zei = shohi + shoto + houjin;
    var kojin = yakuin - shoto;
    var kaisha = zeimae - houjin;
    var cho = s.cho || 0;
    return {
      gross: gross, sales: sales, cogs: sales - gross, at: gross / staff / 10000,
      yakuin: yakuin, kotei: kotei, mirai: mirai, zeimae: zeimae,
      shohi: shohi, shoto: shoto, H: H, houjin: houjin, zei: zei,
      kojin: kojin, kaisha: kaisha, chochiku: kojin * cho, tenokori: kojin * cho + kaisha,
      jissitsu: kotei - zei,
    };
  }

  // The gross profit whose figure reaches `target` in `field` (a field that grows with it):
  // 200 halvings of [0, 1e11].
  function saguru(target, field, s) {
    var lo = 0;
    var hi = 1e11;
    for (var i = 0; i < 200; i++) {
      var m = (lo + hi) / 2;
      if (sugata(m, s)[field] < target) lo = m; else hi = m;
    }
    return (lo + hi) / 2;
  }

  // Entry text → number, or null: grouping commas and half- and full-width spaces go.
  function num(text) { return root.__num(text, null); }

  // Whole yen, half up, with comma grouping; "—" for nothing.
  function fmt(n) { return typeof n === 'number' ? root.__yen(n, { minus: '-' }) : '—'; }

  // A fraction as a percentage with one decimal, half up; "—" for nothing.
  function pct(f) {
    if (f === null || f === undefined || typeof f !== 'number' || !isFinite(f)) return '—';
    var tenths = Math.round(f * 1000);
    if (tenths === 0) return '0.0%';
    return (tenths / 10).toFixed(1) + '%';
  }

  var api = {
    kyuyoKojo: kyuyoKojo, kisoKojo: kisoKojo, shotokuzei: shotokuzei, houjinKuwashiku: houjinKuwashiku,
    sugata: sugata, saguru: saguru, kanou: kanou, shareSum: shareSum, num: num, fmt: fmt, pct: pct,
  };
  root.__mokuhyoKeisan = api;
})(this);
