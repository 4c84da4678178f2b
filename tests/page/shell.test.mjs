// The page shell: start screen, router, side-bar width and fold, clock, foot menu.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, shot, answered } from './support/page.mjs';

const suite = pageSuite();

const helpCalls = async (calls) => (await calls()).filter((c) => c.name === 'open_help');

const activeScreens = (page) =>
  page.$$eval('.main .screen.active', (els) => els.map((e) => e.getAttribute('data-screen')));

test('the address fragment picks the start screen; anything else starts on bunseki', async () => {
  const cases = [
    { fragment: 'kokyaku', screen: 'kokyaku', title: 'AI-Orin＆経営アプリ ─ 顧客の計器' },
    { fragment: 'src', screen: 'src', title: 'AI-Orin＆経営アプリ ─ この画面はどこから来たか', last: undefined },
    { fragment: 'nosuchscreen', screen: 'bunseki', title: 'AI-Orin＆経営アプリ ─ お金・分析' },
    { fragment: '', screen: 'bunseki', title: 'AI-Orin＆経営アプリ ─ お金・分析' },
  ];
  for (const c of cases) {
    const { page, errors } = await suite.open({ fragment: c.fragment });
    assert.deepEqual(await activeScreens(page), [c.screen], c.fragment);
    assert.equal(await page.textContent('#shell-title'), c.title, c.fragment);
    const last = 'last' in c ? c.last : c.screen;
    assert.equal(await page.evaluate(() => window.__LAST_SCREEN), last, c.fragment);
    assert.equal(await page.isVisible('#shell-title'), false, 'the title slot stays hidden');
    const on = await page.$$eval('.side .sitem.on', (els) => els.map((e) => e.getAttribute('data-goto')));
    assert.deepEqual(on, [c.screen === 'src' ? null : c.screen].filter(Boolean), c.fragment);
    assert.deepEqual(errors, []);
  }
});

test('__goto records the last screen, marks the entry and sends quorvane:screen once per call', async () => {
  const { page } = await suite.open();
  await page.evaluate(() => {
    window.__seen = [];
    document.addEventListener('quorvane:screen', (e) => window.__seen.push(e.detail));
  });

  await page.evaluate(() => window.__goto('getsuji'));
  await page.evaluate(() => window.__goto('settings'));
  assert.equal(await page.evaluate(() => window.__LAST_SCREEN), 'getsuji');
  assert.deepEqual(await activeScreens(page), ['settings']);
  // both settings entries carry a group, so the router marks neither; the groups mark the open one's
  assert.deepEqual(await page.$$eval('.side .sitem.on', (els) => els.map((e) => e.getAttribute('data-snav'))), ['sosa']);

  // the same screen again still scrolls to the top and still announces itself
  await page.evaluate(() => {
    const main = document.querySelector('.main');
    const filler = document.createElement('div');
    filler.style.height = '4000px';
    document.querySelector('.screen[data-screen="settings"]').appendChild(filler);
    main.scrollTop = 900;
  });
  assert.ok(await page.evaluate(() => document.querySelector('.main').scrollTop) > 0);
  await page.evaluate(() => window.__goto('settings'));
  assert.equal(await page.evaluate(() => document.querySelector('.main').scrollTop), 0);

  await page.evaluate(() => window.__goto('src'));
  assert.equal(await page.evaluate(() => window.__LAST_SCREEN), 'getsuji');
  assert.deepEqual(await page.evaluate(() => window.__seen), ['getsuji', 'settings', 'settings', 'src']);

  // a key without a title leaves the plain application title
  await page.evaluate(() => window.__goto('nothing-here'));
  assert.equal(await page.textContent('#shell-title'), 'AI-Orin＆経営アプリ');
  assert.deepEqual(await activeScreens(page), []);
});

test('__goto calls the screens\' helpers when present, each once per call, and survives one that throws', async () => {
  // a paused clock: the deferred passes run exactly when the test moves time on, and the
  // passes of the start-up switch run the helpers the page had then, never the ones set here
  const { page, context, errors } = await suite.open({ clock: new Date('2026-09-06T09:00:00+09:00') });
  await page.evaluate(() => {
    window.__log = [];
    const log = window.__log;
    window.__snavFit = { bunseki: () => { log.push('fit'); throw new Error('boom'); } };
    window.__pageNav = { kokyaku: { reset: () => log.push('reset') } };
    window.__tmClose = () => log.push('tmClose');
    window.__fitLabelsAll = () => log.push('labels');
    window.markTerms = (root) => log.push('terms:' + root.getAttribute('data-screen'));
    document.addEventListener('quorvane:screen', (e) => log.push('event:' + e.detail));
    window.__goto('bunseki');
    window.__goto('kokyaku');
  });
  const log = () => page.evaluate(() => window.__log.slice());
  const now = ['fit', 'tmClose', 'event:bunseki', 'reset', 'tmClose', 'event:kokyaku'];
  assert.deepEqual(await log(), now, 'what runs at once, in order');
  await context.clock.runFor(39);
  assert.deepEqual(await log(), now, 'nothing deferred before 40 ms');
  await context.clock.runFor(1);
  assert.deepEqual(await log(), [...now, 'labels', 'labels'], 'the label columns at 40 ms, once per call');
  await context.clock.runFor(20);
  const all = [...now, 'labels', 'labels', 'terms:bunseki', 'terms:kokyaku'];
  assert.deepEqual(await log(), all, 'the term markers at 60 ms, each call for its own screen');
  await context.clock.runFor(5000);
  assert.deepEqual(await log(), all, 'and nothing after');

  // a helper defined after the switch belongs to the next one
  await page.evaluate(() => {
    window.__fitLabelsAll = undefined;
    window.__goto('getsuji');
    window.__fitLabelsAll = () => window.__log.push('late labels');
  });
  await context.clock.runFor(100);
  assert.deepEqual((await log()).slice(all.length), ['tmClose', 'event:getsuji', 'terms:getsuji']);
  assert.equal(errors.length, 0, String(errors));
});

test('a screen\'s show: called on each quorvane:screen of its key, in the order given, before other listeners; one that throws stops nothing', async () => {
  const { page, errors } = await suite.open({ fragment: 'bunseki' });
  const log = await page.evaluate(() => {
    const log = [];
    document.addEventListener('quorvane:screen', (e) => log.push('listener:' + e.detail));
    window.__onShow('getsuji', () => log.push('first'));
    window.__onShow('getsuji', () => { log.push('throws'); throw new Error('boom'); });
    window.__onShow('getsuji', () => log.push('third'));
    window.__onShow('kokyaku', () => log.push('kokyaku'));
    window.__onShow('getsuji', 'no function');
    window.__goto('getsuji');
    window.__goto('bunseki');
    // a switch announced by other code than __goto is one too
    document.dispatchEvent(new CustomEvent('quorvane:screen', { detail: 'getsuji' }));
    // keys of an object's prototype are no screens
    window.__goto('toString');
    window.__goto('constructor');
    return log;
  });
  assert.deepEqual(log, ['first', 'throws', 'third', 'listener:getsuji', 'listener:bunseki', 'first', 'throws', 'third', 'listener:getsuji',
    'listener:toString', 'listener:constructor']);
  assert.deepEqual(await activeScreens(page), []);
  await page.evaluate(() => window.__goto('getsuji'));
  assert.deepEqual(await activeScreens(page), ['getsuji'], 'the switch goes on after a show that threw');
  assert.deepEqual(errors, []);
});

test('side entries and in-screen links navigate and set the fragment; a sub-list entry does not', async () => {
  const { page } = await suite.open({ fragment: 'bunseki' });
  await page.click('.side .sitem[data-goto="aikoza"]');
  assert.deepEqual(await activeScreens(page), ['aikoza']);
  assert.equal(await page.evaluate(() => location.hash), '#aikoza');

  // an entry with a group (and no sub-list) opens that group through the screen's opener
  await page.evaluate(() => {
    window.__snavShow = { settings: (g) => { window.__group = g; } };
    document.querySelector('.sitem[data-snav="sosa"]').classList.remove('has-sub');
  });
  await page.click('.side .sitem[data-snav="sosa"]');
  assert.deepEqual(await activeScreens(page), ['settings']);
  assert.equal(await page.evaluate(() => window.__group), 'sosa');

  // an entry that owns a sub-list only opens or closes it
  await page.evaluate(() => document.querySelector('.sitem[data-goto="getsuji"]').classList.add('has-sub'));
  await page.click('.side .sitem[data-goto="getsuji"]');
  assert.deepEqual(await activeScreens(page), ['settings']);
  assert.equal(await page.evaluate(() => location.hash), '#settings');

  // a link a screen writes after load works like any other
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.id = 'late-link';
    a.href = '#';
    a.setAttribute('data-goto', 'tenken');
    a.textContent = '点検へ';
    document.querySelector('.screen[data-screen="settings"]').appendChild(a);
  });
  await page.click('#late-link');
  assert.deepEqual(await activeScreens(page), ['tenken']);
  assert.equal(await page.evaluate(() => location.hash), '#tenken');

  // changing the fragment while the page runs does not change the screen (once the change is announced)
  await page.evaluate(() => new Promise((resolve) => {
    window.addEventListener('hashchange', () => setTimeout(resolve, 0), { once: true });
    location.hash = '#yobo';
  }));
  assert.deepEqual(await activeScreens(page), ['tenken']);
});

test('side-bar grip: 140 to 380, stored on release only, double click gives 172', async () => {
  const { page } = await suite.open();
  const width = () => page.$eval('.side', (e) => Math.round(e.getBoundingClientRect().width));
  const stored = () => page.evaluate(() => localStorage.getItem('quorvane_side_w'));
  assert.equal(await width(), 172);

  const box = await page.$eval('#side-grip', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + 200 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(600, box.y, { steps: 4 });
  assert.equal(await width(), 380);
  assert.equal(await page.evaluate(() => document.body.classList.contains('side-resizing')), true);
  await page.mouse.move(20, box.y, { steps: 4 });
  assert.equal(await width(), 140);
  await page.mouse.move(250, box.y, { steps: 2 });
  assert.equal(await width(), 250);
  assert.equal(await stored(), null, 'nothing is stored while dragging');
  await page.mouse.up();
  assert.equal(await stored(), '250');
  assert.equal(await page.evaluate(() => document.body.classList.contains('side-resizing')), false);
  assert.equal(await page.$eval('#side-grip', (e) => e.classList.contains('dragging')), false);

  await page.dblclick('#side-grip');
  assert.equal(await width(), 172);
  assert.equal(await stored(), '172');
});

test('side entries read whole at every text size: the bar keeps 172 px, a long label is set smaller', async () => {
  const { page, errors } = await suite.open({ fragment: 'jisha' });
  // the current entry is in bold and has a sub-menu marker: the tightest case
  assert.deepEqual(await page.$eval('.sitem[data-goto="jisha"]', (e) => [e.classList.contains('on'), e.classList.contains('has-sub')]), [true, true]);
  const look = () => page.evaluate(() => ({
    side: Math.round(document.querySelector('.side').getBoundingClientRect().width),
    cut: [...document.querySelectorAll('.side .sitem .slabel')].filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent),
    note: parseFloat(getComputedStyle(document.querySelector('.sitem')).fontSize),
    jisha: parseFloat(getComputedStyle(document.querySelector('.sitem[data-goto="jisha"] .slabel')).fontSize),
    short: parseFloat(getComputedStyle(document.querySelector('.sitem[data-goto="getsuji"] .slabel')).fontSize),
  }));
  const sizes = {};
  for (const size of [15, 17, 19, 21]) {
    await page.$eval(`[data-moji-size="${size}"]`, (b) => b.click());
    await page.waitForFunction((s) => getComputedStyle(document.documentElement).getPropertyValue('--app-size').trim() === s + 'px', size);
    const got = await look();
    sizes[size] = got;
    assert.equal(got.side, 172, String(size));
    assert.deepEqual(got.cut, [], String(size));
    assert.equal(got.short, got.note, size + ': a label that fits keeps the text size');
    assert.ok(got.jisha <= got.note && got.jisha >= 10, size + ' ' + JSON.stringify(got));
    if (size === 21) await shot(page, 'shell-side-21px');
  }
  assert.equal(sizes[15].jisha, sizes[15].note, 'at a small size nothing shrinks');
  assert.ok(sizes[21].jisha < sizes[21].note, 'at the largest size the long label is set smaller');
  assert.ok(sizes[21].jisha >= sizes[17].jisha, 'and never smaller than at a smaller text size');

  // a wider bar gives the label its full size back
  const box = await page.$eval('#side-grip', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + 200 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(300, box.y, { steps: 3 });
  await page.mouse.up();
  await page.waitForFunction(() => {
    const l = document.querySelector('.sitem[data-goto="jisha"] .slabel');
    return getComputedStyle(l).fontSize === getComputedStyle(l.parentElement).fontSize;
  });
  assert.deepEqual((await look()).cut, []);
  assert.deepEqual(errors, []);
});

test('a stored side-bar width is clamped at start; an unreadable one counts as absent', async () => {
  const cases = [
    { stored: '999', width: 380 },
    { stored: '12', width: 140 },
    { stored: '200.6', width: 201 },
    { stored: 'wide', width: 172 },
  ];
  for (const c of cases) {
    const { page } = await suite.open({ storage: { quorvane_side_w: c.stored } });
    const w = await page.$eval('.side', (e) => Math.round(e.getBoundingClientRect().width));
    assert.equal(w, c.width, c.stored);
  }
});

test('the index-column width is one for every column, the advisor list included', async () => {
  const { page } = await suite.open();
  await page.evaluate(() => {
    // the grouped screens' menus, shown in the screen rather than in the side bar
    for (const key of ['settings', 'bunseki']) {
      const scr = document.querySelector(`.screen[data-screen="${key}"]`);
      scr.classList.add('has-snav');
      scr.classList.remove('nav-in-side');
      if (scr.querySelector(':scope > .snav')) continue;
      const nav = document.createElement('div');
      nav.className = 'snav';
      nav.textContent = '目次';
      scr.prepend(nav);
    }
    // the advisor's own list column, or a stand-in where the screen has none
    if (!document.querySelector('.screen[data-screen="sanbo"] .sb-nav')) {
      const list = document.createElement('div');
      list.className = 'sb-nav';
      list.textContent = '相談の一覧';
      document.querySelector('.screen[data-screen="sanbo"]').appendChild(list);
    }
    window.__goto('settings');
  });
  // the shell looks for new columns every 2 s
  await page.waitForFunction(() => document.querySelectorAll('.snav-grip').length === 3, null, { timeout: 5000 });
  assert.equal(await page.$eval('.snav-grip', (e) => e.getAttribute('title')), 'つまんで幅を変える（2回押すと元に戻る）');

  const grip = await page.$eval('.screen[data-screen="settings"] .snav-grip', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + 10, left: e.parentElement.getBoundingClientRect().left };
  });
  await page.mouse.move(grip.x, grip.y);
  await page.mouse.down();
  await page.mouse.move(grip.left + 300, grip.y, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_snav_w')), '300');
  await page.evaluate(() => window.__goto('bunseki'));
  assert.equal(await page.$eval('.screen[data-screen="bunseki"] > .snav', (e) => Math.round(e.getBoundingClientRect().width)), 300);
  assert.equal(await page.$eval('.sb-nav', (e) => getComputedStyle(e).width), '300px');

  // dragging the advisor's list grip moves the same width
  const sbGrip = await page.evaluate(() => {
    window.__goto('sanbo');
    const r = document.querySelector('.sb-nav .snav-grip').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + 5, left: document.querySelector('.sb-nav').getBoundingClientRect().left };
  });
  await page.mouse.move(sbGrip.x, sbGrip.y);
  await page.mouse.down();
  await page.mouse.move(sbGrip.left + 900, sbGrip.y, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_snav_w')), '420');
  // the list stays inside its column: the column takes the width too
  assert.deepEqual(await page.$eval('.sb-nav', (e) => {
    const col = e.parentElement.getBoundingClientRect();
    const r = e.getBoundingClientRect();
    return { list: Math.round(r.width), inside: r.right <= col.right + 0.5 };
  }), { list: 420, inside: true });
  await page.evaluate(() => window.__goto('settings'));
  assert.equal(await page.$eval('.screen[data-screen="settings"] > .snav', (e) => Math.round(e.getBoundingClientRect().width)), 420);
});

test('folding the side bar holds across a reload', async () => {
  const { page } = await suite.open();
  const folded = () => page.evaluate(() => document.body.classList.contains('side-off'));
  assert.equal(await folded(), false);
  assert.equal(await page.getAttribute('#side-toggle', 'title'), 'メニューを畳む');
  await page.click('#side-toggle');
  assert.equal(await folded(), true);
  assert.equal(await page.isVisible('.side'), false);
  assert.equal(await page.getAttribute('#side-toggle', 'aria-expanded'), 'false');
  assert.equal(await page.getAttribute('#side-toggle', 'title'), 'メニューを開く');
  await shot(page, 'shell-folded');

  await page.reload();
  assert.equal(await folded(), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane.sideOff')), '1');
  await page.click('#side-toggle');
  await page.reload();
  assert.equal(await folded(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane.sideOff')), '0');
});

test('with a fixed clock the header reads the local date and time and ticks every 30 s', async () => {
  const { page, context } = await suite.open({ clock: new Date('2026-09-06T09:05:10+09:00') });
  assert.equal(await page.textContent('#shell-date'), '2026年9月6日（日）');
  assert.equal(await page.textContent('#shell-clock'), '09:05');
  await context.clock.runFor(60_000);
  assert.equal(await page.textContent('#shell-clock'), '09:06');
  // Hours later, as after the lid was closed: running every timer of the page through
  // fifteen hours (the data marks' and the side bar's every second or two) took most of a minute.
  await context.clock.fastForward(14 * 3600_000);
  assert.equal(await page.textContent('#shell-date'), '2026年9月6日（日）');
  await context.clock.fastForward(3600_000);
  assert.equal(await page.textContent('#shell-date'), '2026年9月7日（月）');
  assert.equal(await page.textContent('#shell-clock'), '00:06');
});

test('foot menu: help asks the backend for the last screen; rows navigate; outside clicks close it', async () => {
  const { page, calls } = await suite.open({ fragment: 'getsuji', backend: { open_help: null } });
  const open = () => page.isVisible('#app-menu');
  await page.click('#app-menu-btn');
  assert.equal(await open(), true);
  await page.click('#ap-legend');
  assert.equal(await page.isVisible('#ap-legend-body'), true, 'the legend opens in place');
  assert.equal(await open(), true, 'and leaves the menu open');
  assert.match(await page.textContent('#ap-legend'), /▼ 閉じる（もう一度押すと畳みます）/);
  await shot(page, 'shell-menu');

  await page.evaluate(() => window.__goto('settings'));
  await page.click('#ap-help');
  assert.equal(await open(), false);
  assert.deepEqual(await helpCalls(calls), [{ name: 'open_help', args: { screen: 'getsuji' } }]);

  await page.click('#app-menu-btn');
  await page.click('#ap-yobo');
  assert.deepEqual(await activeScreens(page), ['yobo']);
  await page.click('#app-menu-btn');
  await page.click('#ap-manabi');
  assert.deepEqual(await activeScreens(page), ['manabi']);

  await page.click('#app-menu-btn');
  await page.click('.main');
  assert.equal(await open(), false);
});

test('foot menu: Escape closes it, from the page or from a row inside it, but not while an input method converts', async () => {
  const { page, errors } = await suite.open({ fragment: 'getsuji' });
  const open = () => page.isVisible('#app-menu');
  const expanded = () => page.getAttribute('#app-menu-btn', 'aria-expanded');

  await page.click('#app-menu-btn');
  assert.equal(await open(), true);
  await page.keyboard.press('Escape');
  assert.equal(await open(), false, 'Escape with the focus in the page');
  assert.equal(await expanded(), 'false');
  assert.deepEqual(await activeScreens(page), ['getsuji'], 'nothing else happens');

  // the legend opened inside it holds the focus: Escape closes the whole pop-up, the button takes the focus
  await page.click('#app-menu-btn');
  await page.click('#ap-legend');
  await page.focus('#ap-legend');
  await page.keyboard.press('Escape');
  assert.equal(await open(), false, 'Escape with the focus on a row');
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'app-menu-btn');

  // Escape that takes back a conversion of the input method leaves the pop-up open
  await page.click('#app-menu-btn');
  await page.evaluate(() => document.body.dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Escape', isComposing: true, bubbles: true })));
  assert.equal(await open(), true, 'an input method\'s Escape');
  await page.keyboard.press('Escape');
  assert.equal(await open(), false);
  assert.deepEqual(errors, []);
});

test('help with no backend does nothing; with no screen recorded it asks for "top"', async () => {
  const bare = await suite.open({ fragment: 'src' });
  await bare.page.click('#app-menu-btn');
  await bare.page.click('#ap-help');
  assert.deepEqual(bare.errors, []);

  const { page, calls, errors } = await suite.open({ fragment: 'src', backend: { open_help: { $reject: 'ブラウザを開けませんでした' } } });
  await page.click('#app-menu-btn');
  await page.click('#ap-help');
  await answered(page);
  assert.deepEqual(await helpCalls(calls), [{ name: 'open_help', args: { screen: 'top' } }]);
  assert.deepEqual(errors, [], 'the refusal is taken quietly');
});

test('a window 700px wide: the side bar becomes a wrapping band and the page scrolls', async () => {
  const { page } = await suite.open({ viewport: { width: 700, height: 600 }, storage: { quorvane_moji: '{"font":"sys","size":21}' } });
  const side = await page.$eval('.side', (e) => e.getBoundingClientRect());
  const main = await page.$eval('.main', (e) => e.getBoundingClientRect());
  assert.ok(side.width >= 690, 'full width');
  assert.ok(main.top >= side.bottom - 1, 'the content sits under the band');
  assert.equal(await page.isVisible('#side-grip'), false);
  assert.equal(await page.$eval('body', (e) => getComputedStyle(e).fontSize), '17px');
  assert.equal(await page.$eval('body', (e) => getComputedStyle(e).overflowY), 'auto', 'the whole page scrolls');
  assert.equal(await page.$eval('.main', (e) => getComputedStyle(e).overflowY), 'visible', 'the main area no longer scrolls by itself');
  await shot(page, 'shell-narrow');
});
