// The data state: does the database hold the sample, the business's own rows, or nothing yet?
// Asked once per page load; published as window.__DS, as a class on the root element and as
// the event quorvane:ds. From it follow the side-bar dots, the stamps, the colour of figures,
// the resetting of figures while empty and the rounding of sample yen amounts.
(function () {
  'use strict';

  var root = document.documentElement;
  var STATES = ['browser', 'empty', 'sample', 'own'];
  var DATA_SCREENS = ['bunseki', 'getsuji', 'kokyaku'];
  var OWN_STAMP = '自社データ可';
  var SAMPLE_STAMP = '見本';

  window.__DS = { state: 'browser', counts: {} };
  window.__SAMPLE_MODE = false;

  // ---- small readers shared with the fill-in bars and the sample box ----

  // A count as a whole number; anything that is not a number counts 0.
  function count(counts, table) {
    var n = Number(counts && counts[table]);
    return isFinite(n) ? Math.trunc(n) : 0;
  }

  // Whether a screen with data of its own has any, by the counts of data_status.
  function screenHasData(counts, key) {
    if (key === 'kokyaku') return count(counts, 'customer') > 0;
    if (key === 'bunseki' || key === 'getsuji') {
      return count(counts, 'import_accounting') > 0 || count(counts, 'strac') > 0;
    }
    return false;
  }

  // One backend call that never rejects: { ok, value } or { ok: false, error }.
  function settle(name, args) {
    return window.__call(name, args).then(
      function (v) { return { ok: true, value: v }; },
      function (e) { return { ok: false, error: e }; });
  }

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

  function whenReady(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
    else fn();
  }

  window.__dsTools = { count: count, screenHasData: screenHasData, settle: settle, whenReady: whenReady };

  // ---- root classes ----

  function setRootClasses(state, counts) {
    for (var i = 0; i < STATES.length; i++) root.classList.remove('ds-' + STATES[i]);
    root.classList.add('ds-' + state);
    for (var j = 0; j < DATA_SCREENS.length; j++) {
      var key = DATA_SCREENS[j];
      root.classList.toggle('ds-no-' + key, counts !== null && !screenHasData(counts, key));
    }
  }
  setRootClasses('browser', null);

  // ---- stamps ----

  window.markLive = function (el) {
    if (!el || !el.classList) return;
    var sample = window.__SAMPLE_MODE === true;
    el.textContent = sample ? SAMPLE_STAMP : OWN_STAMP;
    el.classList.toggle('sample', sample);
    el.classList.toggle('live', !sample);
  };

  // Own-data stamps a screen set before the state was known go back to "見本" once the sample is known.
  function turnOwnStampsToSample() {
    var stamps = document.querySelectorAll('.main .badge.live, .main .bmark.live');
    for (var i = 0; i < stamps.length; i++) {
      var s = stamps[i];
      if (s.textContent.trim() !== OWN_STAMP) continue;
      s.textContent = SAMPLE_STAMP;
      s.classList.remove('live');
      s.classList.add('sample');
    }
  }

  function setText(el, text) { if (el.textContent !== text) el.textContent = text; }

  function paintLegends() {
    var green = document.querySelectorAll('.lg-green');
    for (var i = 0; i < green.length; i++) setText(green[i], 'サンプルデータの数字');
    var brown = document.querySelectorAll('.lg-brown');
    for (var j = 0; j < brown.length; j++) {
      var own = brown[j].getAttribute('data-own');
      setText(brown[j], own !== null ? own : '設定で決めた数字');
    }
  }

  function paintSideDots(counts) {
    var entries = document.querySelectorAll('.side .sitem[data-goto]');
    for (var i = 0; i < entries.length; i++) {
      var key = entries[i].getAttribute('data-goto');
      var status = 'none';
      if (DATA_SCREENS.indexOf(key) >= 0) status = screenHasData(counts, key) ? 'live' : 'todo';
      entries[i].setAttribute('data-status', status);
    }
  }

  // ---- sample marks of inputs, rows and sections ----

  var SKIP_TYPES = ['checkbox', 'radio', 'button', 'submit', 'reset', 'hidden', 'file', 'image'];

  // Only fields a figure is typed into count; checkboxes, radio buttons and the like never do.
  function isCounted(el) {
    if (el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && SKIP_TYPES.indexOf((el.getAttribute('type') || '').toLowerCase()) < 0;
  }
  function countedInputs(scope) {
    return Array.prototype.filter.call(scope.querySelectorAll('input, textarea'), isCounted);
  }
  function isFilled(input) { return String(input.value == null ? '' : input.value).trim() !== ''; }
  function anyFilled(inputs) {
    for (var i = 0; i < inputs.length; i++) if (isFilled(inputs[i])) return true;
    return false;
  }

  // Whether the decided figures of the settings hold at least one value.
  function kimeruHoldsValue() {
    var raw = window.__lsGet('quorvane_kimeru');
    if (!raw) return false;
    var map;
    try { map = JSON.parse(raw); } catch (e) { return false; }
    if (!isObject(map)) return false;
    return Object.keys(map).some(function (k) {
      var v = map[k];
      return v !== null && v !== undefined && String(v).trim() !== '';
    });
  }

  function setMarkShown(el, shown) { el.classList.toggle('sm-off', !shown); }

  window.__paintSampleMarks = function () {
    var sampleMode = window.__SAMPLE_MODE === true;
    var sampleState = window.__DS && window.__DS.state === 'sample';

    // 1. a green input stays green only while it shows the sample or nothing typed
    var inputs = document.querySelectorAll('input.hari, input[data-hari], textarea.hari, textarea[data-hari]');
    for (var i = 0; i < inputs.length; i++) {
      var inp = inputs[i];
      inp.setAttribute('data-hari', '1');
      inp.classList.toggle('hari', sampleMode || !isCounted(inp) || !isFilled(inp));
    }

    // 2. rows with a sample tag
    var rows = document.querySelectorAll('.mrow');
    for (var r = 0; r < rows.length; r++) {
      var tags = rows[r].querySelectorAll('.sample-tag');
      if (!tags.length) continue;
      var rowInputs = countedInputs(rows[r]);
      var shown;
      if (sampleState) shown = true;
      else if (rowInputs.length) shown = !anyFilled(rowInputs);
      else continue;
      for (var t = 0; t < tags.length; t++) setMarkShown(tags[t], shown);
    }

    // 3. sections whose heading holds a sample mark
    var kimeru = null;
    var secs = document.querySelectorAll('.bsec');
    for (var s = 0; s < secs.length; s++) {
      var head = null;
      for (var c = 0; c < secs[s].children.length; c++) {
        if (secs[s].children[c].classList.contains('bh')) { head = secs[s].children[c]; break; }
      }
      if (!head) continue;
      var marks = head.querySelectorAll('.bmark.sample');
      if (!marks.length) continue;
      var secShown;
      if (sampleState) {
        secShown = true;
      } else {
        var secInputs = countedInputs(secs[s]);
        if (secInputs.length) {
          secShown = !anyFilled(secInputs);
        } else {
          if (kimeru === null) kimeru = kimeruHoldsValue();
          secShown = !kimeru;
        }
      }
      for (var m = 0; m < marks.length; m++) setMarkShown(marks[m], secShown);
    }
  };

  // ---- figures not connected yet ----

  function isBlankFigure(text) {
    var t = String(text).trim();
    return t === '' || t === '—' || t === '─';
  }
  function markNotConnected() {
    var figs = document.querySelectorAll('.bn, .bv .real');
    for (var i = 0; i < figs.length; i++) figs[i].classList.toggle('karappo', isBlankFigure(figs[i].textContent));
  }

  // ---- resetting figures while the database is empty ----

  var EMPTY_RESET_IDS = [
    // 現在位置
    'm-sales', 'm-gross-okane', 'm-expense-okane', 'm-pretax', 'm-cash-okane', 'm-yoyudo-okane', 'm-cash-name',
    'm-cash-breakdown', 'm-headcount', 'm-months', 'mk_mf_gp', 'mk_now_at', 'mk_ima_now', 'mk_ima_goal',
    'mk_ima_gap', 'mk_ima_pct', 'mk_ach_now', 'mk_ach_pct', 'mk_ach_goal', 'mk_gap', 'mk_road_now_at',
    'mk_road_now_cash',
    // RUREZ
    's-sales', 's-cogs', 's-gross', 's-grate', 's-exp', 's-profit', 'strac-period', 'strac-mirai-value',
    // 100円損益
    'hy-latest', 'hy-strip',
    // 粗利のギネス
    'gn-max', 'gn-max-when', 'gn-avg', 'gn-top10', 'gn-bars', 'gn-current', 'gn-current-rank', 'gn-next-target'
  ];

  function isFormControl(el) { return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT'; }

  function resetWhileEmpty() {
    if (!window.__DS || window.__DS.state !== 'empty') return;
    for (var i = 0; i < EMPTY_RESET_IDS.length; i++) {
      var el = document.getElementById(EMPTY_RESET_IDS[i]);
      if (!el) continue;
      var isChart = el.namespaceURI === 'http://www.w3.org/2000/svg' && el.tagName.toLowerCase() === 'svg';
      if (isChart || el.classList.contains('hyaku-strip')) {
        while (el.firstChild) el.removeChild(el.firstChild);
      } else {
        setText(el, '—');
      }
    }
    // green figures of the screens (the legend's specimen dots are not figures)
    var green = document.querySelectorAll('.main .hari');
    for (var j = 0; j < green.length; j++) {
      if (!isFormControl(green[j])) setText(green[j], '—');
    }
  }
  window.__dsResetEmpty = resetWhileEmpty;

  // From load every 300 ms, nine times, for screens that draw late.
  for (var k = 1; k <= 9; k++) setTimeout(resetWhileEmpty, 300 * k);

  // ---- rounding of sample yen amounts ----

  // A yen amount of the sample with its last three digits set to 000, the sign kept
  // (10,532,954 → 10,532,000; −147,595 → −147,000). Outside the sample state unchanged.
  window.__dsYen = function (n) {
    if (!window.__DS || window.__DS.state !== 'sample') return n;
    var v = Number(n);
    if (!isFinite(v) || Math.floor(v) !== v) return n;
    var cut = Math.trunc(Math.abs(v) / 1000) * 1000;
    return v < 0 ? -cut : cut;
  };

  // The same rule over a written figure: every whole number of four digits or more in the text,
  // except figures with decimals, rates, amounts in 万円, dates, times and counts.
  var AMOUNT = /([−\-－▲△]?)(\d{1,3}(?:,\d{3})+|\d{4,})(?![\d.,\-\/:]|\s*(?:%|％|万|億|倍|年|月|日|ヶ|ヵ|か月|人|件|回|位|行))/g;
  function roundYenText(text) {
    return String(text).replace(AMOUNT, function (all, sign, digits, offset, whole) {
      var before = offset > 0 ? whole.charAt(offset - 1) : '';
      if (/[\d.,\-\/:]/.test(before) && sign === '') return all;
      var abs = Number(digits.replace(/,/g, ''));
      var cut = String(Math.trunc(abs / 1000) * 1000);
      if (digits.indexOf(',') >= 0) cut = cut.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
      return sign + cut;
    });
  }
  window.__dsYenText = function (text) {
    return window.__DS && window.__DS.state === 'sample' ? roundYenText(text) : text;
  };

  // Yen figures of 現在位置 and 粗利のギネス; other yen figures (the sales and costs line of
  // 100円損益, the moving-average table's yen columns, the monthly close) carry data-yen.
  var SAMPLE_YEN_IDS = ['m-sales', 'm-gross-okane', 'm-expense-okane', 'm-pretax', 'm-cash-okane', 'mk_mf_gp',
    'gn-max', 'gn-avg', 'gn-top10', 'gn-current', 'gn-next-target'];

  function roundTextNodes(el) {
    var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, null);
    var node;
    while ((node = walker.nextNode())) {
      var next = roundYenText(node.nodeValue);
      if (next !== node.nodeValue) node.nodeValue = next;
    }
  }
  function roundSampleYen() {
    if (!window.__DS || window.__DS.state !== 'sample') return;
    for (var i = 0; i < SAMPLE_YEN_IDS.length; i++) {
      var el = document.getElementById(SAMPLE_YEN_IDS[i]);
      if (el) roundTextNodes(el);
    }
    var marked = document.querySelectorAll('[data-yen]');
    for (var j = 0; j < marked.length; j++) roundTextNodes(marked[j]);
  }
  window.__dsRoundSampleYen = roundSampleYen;

  // ---- passes that follow what the screens write ----

  // Screens write their figures whenever their answers come, long after the state is known
  // (a load when shown, a reload after an edit, a refresh): the passes given here run once
  // after every batch of changes to the page's elements and texts (and to a legend's data-own),
  // whatever raised them, in the order they were given.
  var afterChanges = [];
  function onPageChange(pass) {
    afterChanges.push(pass);
    if (afterChanges.length > 1 || typeof MutationObserver !== 'function' || !document.body) return;
    var pending = false;
    new MutationObserver(function () {
      if (pending) return;
      pending = true;
      Promise.resolve().then(function () {
        pending = false;
        for (var i = 0; i < afterChanges.length; i++) afterChanges[i]();
      });
    }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['data-own'] });
  }

  // ---- the state, once per load ----

  function announce() {
    var counts = window.__DS.counts;
    paintSideDots(counts);
    if (window.__SAMPLE_MODE) turnOwnStampsToSample();
    paintLegends();
    document.dispatchEvent(new CustomEvent('quorvane:ds', { detail: window.__DS }));
  }

  document.addEventListener('quorvane:ds', function () {
    window.__paintSampleMarks();
    resetWhileEmpty();
    setTimeout(resetWhileEmpty, 100);
    setTimeout(resetWhileEmpty, 500);
    setTimeout(resetWhileEmpty, 1500);
    if (window.__DS.state === 'sample') {
      roundSampleYen();
      onPageChange(roundSampleYen);
    }
  });

  whenReady(function () {
    paintLegends();
    window.__paintSampleMarks();
    markNotConnected();
    // figures a screen writes later get the grey of empty figures, and legends their texts, as they come
    onPageChange(function () { markNotConnected(); paintLegends(); });
    resetWhileEmpty();
    document.addEventListener('input', function () { window.__paintSampleMarks(); }, true);
  });

  if (!window.__ipc()) return;

  Promise.all([settle('sample_data_status'), settle('data_status')]).then(function (answers) {
    var status = answers[0].ok && isObject(answers[0].value) ? answers[0].value : {};
    var counts = answers[1].ok && isObject(answers[1].value) ? answers[1].value : {};
    var installed = status.installed === true;
    var own = status.has_data === true;
    var state = installed ? 'sample' : own ? 'own' : 'empty';
    window.__DS = { state: state, counts: counts };
    // a state that could not be read is no empty database: the screens say what failed
    var failed = !answers[0].ok ? answers[0] : !answers[1].ok ? answers[1] : null;
    if (failed) window.__DS.failed = window.__errText(failed.error);
    window.__SAMPLE_MODE = installed;
    setRootClasses(state, counts);
    whenReady(announce);
  });
})();
