// The router: one screen shown at a time, chosen by key. Also the header's date and clock
// and the menu at the foot of the side bar.
//
// How a screen loads: the rule every screen's file keeps, and says in its first lines.
// - A screen file provides its show function, registered with window.__onShow(key, show):
//   the router calls it on every "quorvane:screen" of that key, the event each switch raises
//   (__goto, the side bar, links, the screen the page opens on). Registered when the file
//   runs, it is also called for the screen the page opens on, before the screens' own work at
//   DOMContentLoaded; registered there, it is not.
// - What a screen shows from the start, and what the top bars and other screens read of it,
//   it reads once when the page is ready.
// - It reads again on the page events that change its data, listened to on the document:
//     quorvane:ds               the data state is known (once a page load: sample, own, empty);
//     quorvane:persona-written  the persona dialogue wrote a document (detail: its name);
//     quorvane:sanbo-incident   the advisor's consultation changed (detail: its id, or null);
//     quorvane:sanbo-agent      another advisor was chosen (detail: its code);
//     quorvane:enter-sends      the send-key preference changed (detail: true or false).
//   After an import, installing or removing the sample and the first setup the page reloads
//   itself (__pageReload): every screen then loads anew, and what one carries over the reload
//   it stores on "quorvane:reload". A command a screen runs itself (a save, an import's dry
//   run) it follows with its own answer.
// - The data state's marks of empty figures follow what the screens write, whenever they
//   write it: a screen raises nothing for them.
// - A screen sets no timers of its own to load. The ones that still do say so in their first
//   lines: the customers screen (its two passes at the start, and after a press on its items),
//   the money screen (every minute), this month's view (a second ask after the start), the
//   advisor's consistency band and the own-data screen's list of what the advisor reads (a
//   short wait after a switch or a press).
(function () {
  'use strict';

  var APP_TITLE = 'AI-Orin＆経営アプリ';
  var TITLES = {
    bunseki: 'お金・分析',
    kokyaku: '顧客の計器',
    sanbo: 'AI-Orin',
    getsuji: '月次決算',
    manabi: '学び',
    settings: '設定',
    jisha: '自社データにする',
    src: 'この画面はどこから来たか',
    aikoza: 'AI講座',
    yobo: '機能要望',
    tenken: '現状を、正しく写せていますか'
  };

  var has = window.__has;

  // Screens' own helpers are optional; one that is missing or throws never stops the switch.
  function callSafe(fn) {
    if (typeof fn !== 'function') return;
    try { fn(); } catch (e) { if (window.console) console.error(e); }
  }
  function entryOf(table, key) {
    var t = window[table];
    return t && typeof t === 'object' ? t[key] : undefined;
  }

  // The screens' show functions by key, called in the order they were registered.
  var shows = {};
  window.__onShow = function (key, show) {
    if (typeof show !== 'function') return;
    key = String(key);
    (shows[key] = has(shows, key) ? shows[key] : []).push(show);
  };
  // The first listener of the event: the screens' shows run before the shell's own passes.
  document.addEventListener('quorvane:screen', function (e) {
    var key = String(e ? e.detail : '');
    var list = has(shows, key) ? shows[key].slice() : [];
    for (var i = 0; i < list.length; i++) callSafe(list[i]);
  });

  window.__goto = function (key) {
    key = String(key);
    if (key !== 'settings' && key !== 'src') window.__LAST_SCREEN = key;

    var screens = document.querySelectorAll('.main .screen[data-screen]');
    var shown = null;
    for (var i = 0; i < screens.length; i++) {
      var on = screens[i].getAttribute('data-screen') === key;
      screens[i].classList.toggle('active', on);
      if (on) shown = screens[i];
    }

    var entries = document.querySelectorAll('.side .sitem[data-goto]');
    for (var j = 0; j < entries.length; j++) {
      var en = entries[j];
      en.classList.toggle('on', en.getAttribute('data-goto') === key && !en.hasAttribute('data-snav'));
    }

    var slot = document.getElementById('shell-title');
    if (slot) slot.textContent = has(TITLES, key) ? APP_TITLE + ' ─ ' + TITLES[key] : APP_TITLE;

    var main = document.querySelector('.main');
    if (main) main.scrollTop = 0;

    // The deferred passes belong to this call: they run the helpers that are present now,
    // once each, so a later switch or a helper defined afterwards never adds a pass.
    var mark = window.markTerms;
    var fitLabels = window.__fitLabelsAll;
    setTimeout(function () {
      if (shown && typeof mark === 'function') callSafe(function () { mark(shown); });
    }, 60);

    callSafe(entryOf('__snavFit', key));
    var nav = entryOf('__pageNav', key);
    if (nav) callSafe(function () { if (typeof nav.reset === 'function') nav.reset(); });

    callSafe(window.__tmClose);

    setTimeout(function () { callSafe(fitLabels); }, 40);

    document.dispatchEvent(new CustomEvent('quorvane:screen', { detail: key }));
  };

  function setFragment(key) {
    try { history.replaceState(history.state, '', '#' + key); } catch (e) {
      try { location.hash = key; } catch (e2) { /* the screen still changes */ }
    }
  }

  // Runs the router for a link or an entry, the way every data-goto element works.
  function follow(el) {
    var key = el.getAttribute('data-goto');
    if (!key) return;
    window.__goto(key);
    setFragment(key);
    var group = el.getAttribute('data-snav');
    if (group) {
      var show = entryOf('__snavShow', key);
      callSafe(function () { if (typeof show === 'function') show(group); });
    }
  }

  // ---- date and clock ----
  var WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'];
  var two = window.__two;
  function tick() {
    var d = new Date();
    var date = document.getElementById('shell-date');
    var clock = document.getElementById('shell-clock');
    if (date) date.textContent = d.getFullYear() + '年' + (d.getMonth() + 1) + '月' + d.getDate() + '日（' + WEEKDAYS[d.getDay()] + '）';
    if (clock) clock.textContent = two(d.getHours()) + ':' + two(d.getMinutes());
  }

  // ---- menu at the foot of the side bar ----
  function wireMenu() {
    var foot = document.querySelector('.side-foot');
    var btn = document.getElementById('app-menu-btn');
    var pop = document.getElementById('app-menu');
    if (!foot || !btn || !pop) return;

    // Open, it is a layer: Escape closes it (a focus inside it goes back to the button).
    var dropLayer = null;
    function setOpen(open) {
      pop.hidden = !open;
      btn.setAttribute('aria-expanded', open ? 'true' : 'false');
      if (dropLayer) { dropLayer(); dropLayer = null; }
      if (open) dropLayer = window.__layerOpen(function () { setOpen(false); }, { el: pop, back: btn });
    }
    btn.addEventListener('click', function () { setOpen(pop.hidden); });
    document.addEventListener('click', function (e) {
      if (!pop.hidden && !foot.contains(e.target)) setOpen(false);
    });

    var legendHead = document.getElementById('ap-legend');
    var legendBody = document.getElementById('ap-legend-body');
    if (legendHead && legendBody) {
      legendHead.addEventListener('click', function () {
        var open = legendBody.hidden;
        legendBody.hidden = !open;
        legendHead.setAttribute('aria-expanded', open ? 'true' : 'false');
        var hint = legendHead.querySelector('.fold-hint');
        if (hint) hint.textContent = open ? '▼ 閉じる（もう一度押すと畳みます）' : '▶ 開く（押すと広がります）';
      });
    }

    var actions = {
      'ap-help': function () {
        if (!window.__ipc()) return;
        var screen = window.__LAST_SCREEN ? String(window.__LAST_SCREEN) : 'top';
        window.__call('open_help', { screen: screen }).catch(function () { /* a failure is ignored */ });
      },
      'ap-manabi': function () { window.__goto('manabi'); },
      'ap-yobo': function () { window.__goto('yobo'); },
      'ap-upd': function () {
        var install = document.getElementById('app-upd');
        if (install) install.click();
      }
    };
    Object.keys(actions).forEach(function (id) {
      var row = document.getElementById(id);
      if (!row) return;
      row.addEventListener('click', function () {
        setOpen(false);
        actions[id]();
      });
    });
  }

  function start() {
    var side = document.querySelector('.side');
    if (side) {
      side.addEventListener('click', function (e) {
        var item = e.target.closest ? e.target.closest('.sitem[data-goto]') : null;
        if (!item || !side.contains(item)) return;
        if (item.classList.contains('has-sub')) return; // its sub-list opens or closes it
        follow(item);
      });
      side.addEventListener('keydown', function (e) {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        var item = e.target.closest ? e.target.closest('.sitem[data-goto]') : null;
        if (!item) return;
        e.preventDefault();
        item.click();
      });
    }

    // Links inside screens, also those a screen writes after the page has loaded.
    var main = document.querySelector('.main');
    if (main) {
      main.addEventListener('click', function (e) {
        var link = e.target.closest ? e.target.closest('.screen [data-goto]') : null;
        if (!link || !main.contains(link)) return;
        e.preventDefault();
        follow(link);
      });
    }

    var frag = (location.hash || '').replace(/^#/, '');
    try { frag = decodeURIComponent(frag); } catch (e) { /* kept as written */ }
    window.__goto(has(TITLES, frag) ? frag : 'bunseki');

    tick();
    setInterval(tick, 30000);

    wireMenu();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
