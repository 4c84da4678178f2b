// Screen groups and side-bar sub-menus.
// The settings and money screens show one group of their sections at a time, picked from
// rows under their side-bar items; the own-data, customers, advisor and monthly-close screens
// show one page per sub-row. Also fits the label column of every visible section.
//
// Shared with the screens:
//   __snavShow[screen](id)        open a group (or page, or monthly-close bucket)
//   __snavFit[screen]()           re-measure the rows the in-screen menu spans
//   __sideSub(screen, rows, opts) build the sub-rows under a side-bar item
//   __pageNav[screen].show(id) / .reset()
//   __fitLabels(root), __fitLabelsAll()
// Sections: direct child cards / sections of a screen, or any block with data-mokuhyo
// (its group) and data-mokuhyo-order (its order). Blocks with data-mokuhyo-skip are left out.
// Label cells are the elements of class "blab" inside a section.
(function () {
  'use strict';

  var PREFIX_SETTINGS = {
    tachii: ['戦略の決定', 'ペルソナ'],
    sosa: ['パソコンを点けたら自動で立ち上げる', '送信のキー', '文字の設定', '配色の切り替え'],
    appli: ['事業者の情報', '規約とプライバシー', 'ヘルプを表示']
  };

  var GROUPED = {
    settings: {
      title: '設定',
      key: 'quorvane_settei_group',
      fallback: 'appli',
      groups: [
        { id: 'kimeru', name: '決める', side: false },
        { id: 'mokuhyo', name: '目標の逆算', side: true },
        // no row of its own: reached from the pages headed 戦略の決定, under whose item it opens
        { id: 'tachii', name: '戦略の決定', side: false, under: 'pages' },
        { id: 'sosa', name: 'パソコンの設定', side: true },
        { id: 'appli', name: 'アカウント', side: true }
      ],
      prefixes: PREFIX_SETTINGS,
      band: 'pane-common',
      pages: [
        { id: 'p1', name: '目標を決める', head: '戦略の決定', orders: [0, 11, 12, 13, 14, 15, 16] },
        { id: 'p3', name: 'RUREZ 逆算ワークシート', head: '戦略の決定', orders: [21] },
        { id: 'p2', name: '目標設定の思考ツール', head: '戦略の決定', orders: [22] },
        { id: 'p4', name: '税のつみたて（毎月よけておく分）', head: '戦略の決定', orders: [23] },
        { id: 'p5', name: '人生の時間割', head: '戦略の決定', orders: [24] },
        { id: 'p6', name: '4 : 2 : 2 : 2 の仕分け', head: '仕分け', orders: [17, 18] }
      ],
      paged: ['kimeru', 'mokuhyo'],
      sideItems: { pages: 'jisha-joho', groups: 'settings' }
    },
    bunseki: {
      title: 'お金・分析',
      key: 'quorvane_bunseki_group',
      fallback: 'ima',
      groups: [
        { id: 'ima', name: '現在位置', side: true },
        { id: 'idou', name: '移動平均', side: true },
        { id: 'strac', name: 'RUREZ', side: true },
        { id: 'hyakuen', name: '100円損益', side: true },
        { id: 'guinness', name: '粗利のギネス', side: true }
      ],
      prefixes: {}
    }
  };

  // One-row-one-page screens. A row's blocks are the sections matching its selector;
  // without one, blocks carrying data-page naming the row, or the element with the row's id.
  var PAGED = {
    jisha: {
      rows: [
        { id: 'sample', name: 'サンプルデータについて', sel: '#sample-data-card, #torikomi-ichiran' },
        { id: 'mf', name: 'マネーフォワードとの連携', sel: '#set-card-mf' },
        { id: 'freee', name: 'freee との連携（準備中）', off: true },
        { id: 'stripe', name: 'Stripe との連携', sel: '#set-card-stripe' },
        { id: 'utage', name: 'UTAGE との連携', sel: '#set-card-utage, #set-card-utage-uriage, #set-card-utage-reconcile' },
        { id: 'csv', name: 'CSV取り込み', sel: '#set-card-csv' }
      ]
    },
    kokyaku: {
      rows: [
        { id: 'status10', name: 'お客さまを5つに分ける' },
        { id: 'xray', name: '顧客レントゲン' },
        { id: 'trend', name: '顧客の推移' },
        { id: 'bubble', name: 'バブルチャート' },
        { id: 'persona', name: 'ペルソナ設定' }
      ]
    },
    sanbo: {
      rows: [
        { id: 'sanbo-main', name: '相談する' },
        { id: 'aitsunagu', name: 'お使いのAI' }
      ],
      pane: true
    }
  };

  var BUCKET_KEY = 'quorvane_getsuji_bucket';
  var BUCKETS = [
    { id: 'kessan', name: '月次決算' },
    { id: 'ima', name: '今月' }
  ];

  var OFF = 'grp-off'; // hidden by the grouping, whatever the block's own hidden state

  window.__snavShow = window.__snavShow || {};
  window.__snavFit = window.__snavFit || {};
  window.__pageNav = window.__pageNav || {};

  var current = {};   // screen -> current group, page row or bucket
  var subs = [];      // sub-menus built by __sideSub
  var built = {};     // screen -> state of a built grouped screen

  var has = window.__has;
  function screenEl(key) { return document.querySelector('.main .screen[data-screen="' + key + '"]'); }
  function isShown(key) {
    var s = screenEl(key);
    return !!(s && s.classList.contains('active'));
  }
  var el = window.__el;
  function safe(fn) {
    try { fn(); } catch (e) { if (window.console) console.error(e); }
  }
  function scrollTop() {
    var main = document.querySelector('.main');
    if (main) main.scrollTop = 0;
  }
  function collapse(s) { return String(s || '').replace(/\s+/g, ' ').trim(); }

  // ---- sections ----

  function isSection(node) {
    if (!node || node.nodeType !== 1) return false;
    if (node.hasAttribute('data-mokuhyo-skip') || node.id === GROUPED.settings.band) return false;
    if (node.hasAttribute('data-mokuhyo')) return true;
    if (node.classList.contains('snav') || node.classList.contains('snav-head')) return false;
    return node.tagName === 'SECTION' || node.classList.contains('card') || node.classList.contains('bsec');
  }

  function sectionsOf(screen) {
    var out = [];
    for (var i = 0; i < screen.children.length; i++) {
      if (isSection(screen.children[i])) out.push(screen.children[i]);
    }
    return out;
  }

  function titleOf(sec) {
    var h = sec.querySelector('h1, h2, h3, h4, h5, .bh, .card-title');
    return collapse(h ? h.textContent : '');
  }

  function groupOf(sec, spec) {
    var g = sec.getAttribute('data-mokuhyo');
    if (g !== null && g.trim() !== '') return g.trim();
    var title = titleOf(sec);
    for (var i = 0; i < spec.groups.length; i++) {
      var list = spec.prefixes[spec.groups[i].id] || [];
      for (var j = 0; j < list.length; j++) {
        if (title.indexOf(list[j]) === 0) return spec.groups[i].id;
      }
    }
    return spec.fallback;
  }

  function orderOf(sec, pos) {
    var raw = sec.getAttribute('data-mokuhyo-order');
    var n = raw === null || raw.trim() === '' ? NaN : Number(raw);
    return isFinite(n) ? n : 1000 + pos;
  }

  function pageOfOrder(spec, order) {
    for (var i = 0; i < spec.pages.length; i++) {
      if (spec.pages[i].orders.indexOf(order) >= 0) return spec.pages[i].id;
    }
    return null;
  }

  // ---- grouped screens ----

  function buildGrouped(key) {
    if (built[key]) return built[key];
    var spec = GROUPED[key];
    var screen = screenEl(key);
    if (!spec || !screen) return null;
    if (screen.classList.contains('snav-grouped')) return null;

    var secs = sectionsOf(screen);
    var items = secs.map(function (sec, pos) {
      var group = groupOf(sec, spec);
      var order = orderOf(sec, pos);
      if (spec.pages && spec.paged.indexOf(group) >= 0) {
        // a decided-figure section without a known order still shows, on the first page
        group = pageOfOrder(spec, order) || spec.pages[0].id;
      }
      return { sec: sec, group: group, order: order, pos: pos };
    });

    // Sections take their order within the screen; other blocks keep their places.
    var sorted = items.slice().sort(function (a, b) { return a.order - b.order || a.pos - b.pos; });
    var marks = secs.map(function (sec) {
      var m = document.createComment('section');
      sec.parentNode.replaceChild(m, sec);
      return m;
    });
    marks.forEach(function (m, i) { m.parentNode.replaceChild(sorted[i].sec, m); });

    var members = {};
    sorted.forEach(function (it) {
      it.sec.setAttribute('data-snav-group', it.group);
      (members[it.group] = members[it.group] || []).push(it.sec);
    });

    // entries of the in-screen menu, in menu order
    var entries = [];
    (spec.pages || []).forEach(function (p) { entries.push({ id: p.id, name: p.name, head: p.head, page: true }); });
    spec.groups.forEach(function (g) {
      if (spec.paged && spec.paged.indexOf(g.id) >= 0) return;
      entries.push({ id: g.id, name: g.name, side: g.side });
    });
    entries = entries.filter(function (e) { return (members[e.id] || []).length > 0; });

    var menu = el('nav', 'snav');
    menu.setAttribute('aria-label', spec.title);
    menu.appendChild(el('div', 'snav-title', spec.title));
    var menuRows = {};
    entries.forEach(function (e) {
      var row = el('button', 'snav-row', e.name);
      row.type = 'button';
      row.setAttribute('data-snav-id', e.id);
      row.addEventListener('click', function () { openGroup(key, e.id); });
      menu.appendChild(row);
      menuRows[e.id] = row;
    });

    var heading = null;
    for (var i = 0; i < screen.children.length; i++) {
      if (screen.children[i].classList.contains('scr-h')) { heading = screen.children[i]; break; }
    }
    if (!heading) heading = el('h2', 'scr-h');
    heading.classList.add('snav-head');
    screen.insertBefore(menu, screen.firstChild);
    screen.insertBefore(heading, menu.nextSibling);
    var band = spec.band ? document.getElementById(spec.band) : null;
    if (band && band.parentNode === screen) screen.insertBefore(band, heading.nextSibling);
    screen.classList.add('snav-grouped', 'has-snav', 'nav-in-side');

    var state = { spec: spec, screen: screen, members: members, entries: entries, menu: menu, menuRows: menuRows, heading: heading };
    built[key] = state;

    // side rows
    if (key === 'settings') {
      var pageRows = entries.filter(function (e) { return e.page; });
      var underPages = function (g) { return g.under === 'pages'; };
      var pageIds = spec.pages.map(function (p) { return p.id; })
        .concat(spec.groups.filter(underPages).map(function (g) { return g.id; }));
      window.__sideSub(key, pageRows.map(function (e) { return sideRow(key, e); }),
        { item: '.side .sitem[data-sub-key="' + spec.sideItems.pages + '"]', ids: pageIds });
      var groupRows = entries.filter(function (e) { return !e.page && e.side; });
      var groupIds = spec.groups.filter(function (g) { return !underPages(g); }).map(function (g) { return g.id; });
      window.__sideSub(key, groupRows.map(function (e) { return sideRow(key, e); }),
        { item: '.side .sitem[data-sub-key="' + spec.sideItems.groups + '"]', ids: groupIds });
    } else {
      window.__sideSub(key, entries.map(function (e) { return sideRow(key, e); }), {});
    }

    openGroup(key, window.__lsGet(spec.key), true);
    return state;
  }

  function sideRow(key, e) {
    return { id: e.id, name: e.name, head: e.head, action: function () { openGroup(key, e.id); } };
  }

  function nonEmpty(state, id) {
    return id !== null && id !== undefined && (state.members[id] || []).length > 0 &&
      state.entries.some(function (e) { return e.id === id; });
  }

  // The id to open for a wish: itself when it has sections, else the first non-empty group
  // with a side row, else the fallback.
  function resolve(state, id) {
    var spec = state.spec;
    if (id === 'kimeru' && spec.pages) id = spec.pages[0].id;
    if (nonEmpty(state, id)) return id;
    if (id && has(state.members, id) && !spec.groups.some(function (g) { return g.id === id; }) &&
        !(spec.pages || []).some(function (p) { return p.id === id; })) {
      return id; // a group a screen named itself
    }
    for (var i = 0; i < spec.groups.length; i++) {
      var g = spec.groups[i];
      if (g.side && nonEmpty(state, g.id)) return g.id;
    }
    return spec.fallback;
  }

  function groupName(spec, id) {
    for (var i = 0; i < spec.groups.length; i++) if (spec.groups[i].id === id) return spec.groups[i].name;
    return null;
  }

  function openGroup(key, wish, quiet) {
    var state = buildGrouped(key);
    if (!state) return;
    var id = resolve(state, wish);
    var spec = state.spec;

    var secs = sectionsOf(state.screen);
    for (var i = 0; i < secs.length; i++) {
      secs[i].classList.toggle(OFF, secs[i].getAttribute('data-snav-group') !== id);
    }
    if (spec.band) {
      var band = document.getElementById(spec.band);
      if (band) band.classList.toggle(OFF, !(spec.pages || []).some(function (p) { return p.id === id; }));
    }

    Object.keys(state.menuRows).forEach(function (rid) { state.menuRows[rid].classList.toggle('on', rid === id); });
    var name = groupName(spec, id);
    state.heading.textContent = name ? spec.title + '　─　' + name : spec.title;

    current[key] = id;
    window.__lsSet(spec.key, id);
    refreshSubs();
    if (!quiet) {
      fitMenu(key);
      window.__fitLabels(state.screen);
    }
  }

  // The menu spans as many grid rows as the visible blocks need beside it.
  function fitMenu(key) {
    var state = built[key];
    if (!state || !isShown(key)) return;
    var screen = state.screen;
    var tracks = String(getComputedStyle(screen).gridTemplateColumns || '').trim();
    var cols = tracks === '' || tracks === 'none' ? 1 : tracks.split(/\s+/).length;
    var shown = 0;
    for (var i = 0; i < screen.children.length; i++) {
      var c = screen.children[i];
      if (c !== state.menu && getComputedStyle(c).display !== 'none') shown++;
    }
    var span = cols > 1 ? Math.max(1, Math.ceil(shown / (cols - 1))) : 1;
    state.menu.style.gridRow = '1 / span ' + span;
  }

  Object.keys(GROUPED).forEach(function (key) {
    window.__snavShow[key] = function (id) { openGroup(key, id); };
    window.__snavFit[key] = function () { fitMenu(key); };
  });

  // ---- side-bar sub-menus ----

  function findItem(screen, opts) {
    var item = opts && opts.item;
    if (item && typeof item === 'string') return document.querySelector(item);
    if (item && item.nodeType === 1) return item;
    var list = document.querySelectorAll('.side .sitem[data-goto="' + screen + '"]');
    for (var i = 0; i < list.length; i++) if (!list[i].hasAttribute('data-snav')) return list[i];
    return null;
  }

  function showScreen(screen) {
    if (isShown(screen)) return;
    window.__goto(screen);
    try { history.replaceState(history.state, '', '#' + screen); } catch (e) { /* the screen still changes */ }
  }

  window.__sideSub = function (screen, rows, opts) {
    opts = opts || {};
    var side = document.querySelector('.side');
    var item = findItem(screen, opts);
    if (!side || !item || !screenEl(screen) || !rows || !rows.length) return null;

    // an earlier sub-menu of the same item is replaced
    subs = subs.filter(function (s) {
      if (s.item !== item) return true;
      if (s.box.parentNode) s.box.parentNode.removeChild(s.box);
      return false;
    });

    var box = el('div', 'side-sub');
    var rowEls = [];
    var lastHead = null;
    rows.forEach(function (r, i) {
      if (r.head && r.head !== lastHead) {
        lastHead = r.head;
        var head = el('div', 'sub-head', r.head);
        head.setAttribute('role', 'button');
        head.addEventListener('click', function () {
          for (var j = i; j < rows.length; j++) {
            if (!rows[j].off) { runRow(screen, rows[j]); return; }
          }
        });
        box.appendChild(head);
      }
      var row = el('div', 'sub-item' + (r.off ? ' off' : ''), r.name);
      row.setAttribute('role', 'button');
      row.setAttribute('data-go', r.id == null ? '' : String(r.id));
      if (r.off) row.setAttribute('aria-disabled', 'true');
      else row.tabIndex = 0;
      row.addEventListener('click', function () { if (!r.off) runRow(screen, r); });
      row.addEventListener('keydown', function (e) {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        row.click();
      });
      box.appendChild(row);
      rowEls.push(row);
    });
    item.parentNode.insertBefore(box, item.nextSibling);
    item.classList.add('has-sub');
    fitSideLabels();

    var sub = { screen: screen, item: item, box: box, rows: rowEls, ids: Array.isArray(opts.ids) ? opts.ids.map(String) : null, manual: null };
    if (!item.__snavWired) {
      item.__snavWired = true;
      item.addEventListener('click', function () {
        var mine = subs.filter(function (s) { return s.item === item; })[0];
        if (!mine) return;
        mine.manual = !openNow(mine);
        paintSub(mine);
      });
    }
    subs.push(sub);
    paintSub(sub);
    return box;
  };

  function runRow(screen, r) {
    showScreen(screen);
    if (typeof r.action === 'function') safe(r.action);
  }

  function openNow(sub) {
    if (sub.manual !== null) return sub.manual;
    if (!isShown(sub.screen)) return false;
    return !sub.ids || sub.ids.indexOf(String(current[sub.screen])) >= 0;
  }

  function paintSub(sub) {
    var open = openNow(sub);
    sub.box.hidden = !open;
    sub.item.classList.toggle('open', open);
    sub.item.setAttribute('aria-expanded', open ? 'true' : 'false');
    // a row is current only while its screen is shown, also where its list was left open by hand
    var cur = isShown(sub.screen) ? String(current[sub.screen]) : null;
    sub.rows.forEach(function (r) { r.classList.toggle('on', r.getAttribute('data-go') === cur); });
    if (sub.ids) {
      sub.item.classList.toggle('on', isShown(sub.screen) && sub.ids.indexOf(String(cur)) >= 0);
    }
  }

  // Side items that name a group of the shown screen are current while it is open.
  function markGroupItems() {
    var items = document.querySelectorAll('.side .sitem[data-goto][data-snav]');
    for (var i = 0; i < items.length; i++) {
      var it = items[i];
      var key = it.getAttribute('data-goto');
      if (subs.some(function (s) { return s.item === it && s.ids; })) continue;
      it.classList.toggle('on', isShown(key) && String(current[key]) === it.getAttribute('data-snav'));
    }
  }

  function refreshSubs() {
    subs.forEach(paintSub);
    markGroupItems();
    fitSideLabels(); // the current entry is set in bold
  }

  // ---- one row, one page ----

  function rowSelector(r) {
    if (r.sel) return r.sel;
    return '[data-page~="' + r.id + '"], #' + (window.CSS && CSS.escape ? CSS.escape(r.id) : r.id);
  }

  function pageNav(key, spec) {
    var first = null;
    for (var i = 0; i < spec.rows.length; i++) if (!spec.rows[i].off) { first = spec.rows[i].id; break; }

    function show(id) {
      var screen = screenEl(key);
      if (!screen) return;
      var row = null;
      for (var i = 0; i < spec.rows.length; i++) if (spec.rows[i].id === id && !spec.rows[i].off) row = spec.rows[i];
      if (!row) row = spec.rows.filter(function (r) { return r.id === first; })[0];
      // A screen none of whose blocks names a row yet shows them all rather than none.
      var blocks = sectionsOf(screen);
      var any = spec.rows.some(function (r) {
        return !r.off && blocks.some(function (blk) { return blk.matches(rowSelector(r)); });
      });
      for (var b = 0; b < blocks.length; b++) {
        var blk = blocks[b];
        var mine = !any || (row && blk.matches(rowSelector(row)));
        blk.classList.toggle(OFF, !mine);
      }
      current[key] = row ? row.id : null;
      if (spec.pane) {
        var pane = row ? row.id : '';
        screen.setAttribute('data-ai-pane', pane);
        var main = document.querySelector('.main');
        if (main) main.setAttribute('data-ai-pane', isShown(key) ? pane : '');
        if (pane === 'aitsunagu' && typeof window.__aidokuRefresh === 'function') {
          try { window.__aidokuRefresh(); } catch (e) { /* the list stays as it was */ }
        }
      }
      refreshSubs();
      scrollTop();
      window.__fitLabels(screen);
    }

    window.__pageNav[key] = { show: show, reset: function () { show(first); } };
    return function () {
      window.__sideSub(key, spec.rows.map(function (r) {
        return { id: r.id, name: r.name, off: !!r.off, action: function () { show(r.id); } };
      }), {});
      show(first);
    };
  }

  var pagedBuilders = Object.keys(PAGED).map(function (key) { return pageNav(key, PAGED[key]); });

  // ---- the monthly close: two buckets ----

  function storedBucket() { return window.__lsGet(BUCKET_KEY) === 'ima' ? 'ima' : 'kessan'; }

  function showBucket(id) {
    var b = id === 'ima' ? 'ima' : 'kessan';
    var screen = screenEl('getsuji');
    if (screen) screen.setAttribute('data-bucket', b);
    // The monthly close's own switch shows its blocks of the view.
    if (typeof window.__getsujiView === 'function') window.__getsujiView(b);
    current.getsuji = b;
    window.__lsSet(BUCKET_KEY, b);
    refreshSubs();
    scrollTop();
    if (screen) window.__fitLabels(screen);
  }
  window.__snavShow.getsuji = showBucket;
  window.__pageNav.getsuji = { show: showBucket, reset: function () { showBucket(storedBucket()); } };

  function buildBuckets() {
    window.__sideSub('getsuji', BUCKETS.map(function (b) {
      return { id: b.id, name: b.name, action: function () { showBucket(b.id); } };
    }), { item: '.side .sitem[data-sub-key="getsuji"]' });
    showBucket(storedBucket());
  }

  // ---- label fitting ----

  var MIN_LAB = 280;

  function visible(node) { return !!(node.offsetWidth || node.offsetHeight || node.getClientRects().length); }

  window.__fitLabels = function (root) {
    root = root || document;
    var list = [];
    if (root.nodeType === 1 && root.classList.contains('screen')) list = sectionsOf(root);
    else {
      var screens = root.querySelectorAll ? root.querySelectorAll('.main .screen') : [];
      for (var s = 0; s < screens.length; s++) list = list.concat(sectionsOf(screens[s]));
    }
    list.forEach(function (sec) {
      if (!visible(sec)) return;
      var cells = sec.querySelectorAll('.blab');
      if (!cells.length) return;
      sec.classList.add('blab-measure');
      var w = 0;
      for (var i = 0; i < cells.length; i++) {
        if (!visible(cells[i])) continue;
        w = Math.max(w, cells[i].getBoundingClientRect().width);
      }
      sec.classList.remove('blab-measure');
      var need = Math.max(MIN_LAB, Math.ceil(w) + 20);
      var cap = Math.max(MIN_LAB, Math.floor(sec.getBoundingClientRect().width * 0.7));
      sec.classList.toggle('blab-wrap', need > cap);
      sec.style.setProperty('--blab', Math.min(need, cap) + 'px');
    });
  };
  // Side entries keep to one line at every text size and side-bar width: a label wider than
  // its room is set in a smaller size (not below SIDE_MIN_PX) rather than cut.
  var SIDE_MIN_PX = 10;

  function sideOverflow(l) {
    var pad = parseFloat(getComputedStyle(l).paddingRight) || 0;
    return { room: l.clientWidth - pad, text: l.scrollWidth - pad };
  }

  function fitSideLabels() {
    var labels = document.querySelectorAll('.side .sitem .slabel');
    var i;
    for (i = 0; i < labels.length; i++) labels[i].style.fontSize = '';
    var over = [];
    for (i = 0; i < labels.length; i++) {
      var l = labels[i];
      if (!l.getClientRects().length || l.scrollWidth <= l.clientWidth) continue;
      over.push({ l: l, size: parseFloat(getComputedStyle(l).fontSize), m: sideOverflow(l) });
    }
    over.forEach(function (o) {
      if (!(o.m.room > 0 && o.m.text > 0 && o.size > 0)) return;
      var size = Math.max(SIDE_MIN_PX, Math.floor(o.size * o.m.room / o.m.text * 2) / 2);
      o.l.style.fontSize = size + 'px';
      // glyphs do not scale quite linearly: step down until the label fits
      while (size > SIDE_MIN_PX && o.l.scrollWidth > o.l.clientWidth) {
        size = Math.max(SIDE_MIN_PX, size - 0.5);
        o.l.style.fontSize = size + 'px';
      }
    });
  }
  window.__fitSideLabels = fitSideLabels;

  window.__fitLabelsAll = function () {
    var active = document.querySelector('.main .screen.active');
    if (active) window.__fitLabels(active);
    fitSideLabels();
  };

  // ---- start ----

  function start() {
    Object.keys(GROUPED).forEach(function (key) { safe(function () { buildGrouped(key); }); });
    pagedBuilders.forEach(function (b) { safe(b); });
    safe(buildBuckets);
    var active = document.querySelector('.main .screen.active');
    if (active) safe(function () { fitMenu(active.getAttribute('data-screen')); });
    setTimeout(window.__fitLabelsAll, 250);
    fitSideLabels();
    // the side bar's width (its grip, a stored width) and late fonts change the room
    var side = document.querySelector('.side');
    // a press of the pointer does not leave an entry or row holding the focus (and its ring),
    // so that the current one is the only one marked; what the keyboard presses keeps it
    if (side) side.addEventListener('click', function (e) {
      var hit = e.detail > 0 && e.target && e.target.closest ? e.target.closest('.sitem, .sub-item, .sub-head') : null;
      if (hit && document.activeElement === hit) hit.blur();
    });
    if (side && typeof ResizeObserver === 'function') new ResizeObserver(function () { fitSideLabels(); }).observe(side);
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(fitSideLabels, function () {});
  }

  document.addEventListener('quorvane:screen', function (e) {
    var key = e && e.detail;
    var main = document.querySelector('.main');
    if (main) main.setAttribute('data-ai-pane', key === 'sanbo' && current.sanbo ? current.sanbo : '');
    refreshSubs();
    if (has(GROUPED, key)) fitMenu(key);
  });

  window.addEventListener('resize', function () {
    var active = document.querySelector('.main .screen.active');
    if (!active) return;
    var key = active.getAttribute('data-screen');
    if (has(GROUPED, key)) fitMenu(key);
    window.__fitLabelsAll();
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
