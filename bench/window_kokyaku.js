// Run inside the real window by its test hook (QUORVANE_TEST_PAGE_SCRIPT), as the body of an
// async function after tests/gui/prelude.js (its `frame`, `until` and `$`), by
// bench/window_kokyaku_bench.mjs on a home with a large business: opens the
// customers screen from its side-bar item as a person does, waits until its status table is
// painted, then until the screen's calls are all answered and its bubble chart drawn, and reports the wall-clock times
// (milliseconds since the epoch, the clock the bench reads at process start), the longest
// gap between animation frames while the screen loaded and the calls of the visit.
const frames = [];
let recording = true;
const tick = (t) => {
  frames.push(t);
  if (recording) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
const wall = () => performance.timeOrigin + performance.now();

// Every call from here on: how many are waiting, and the names of the visit's calls.
const core = window.__QUORVANE__.core;
const invoke = core.invoke;
let waiting = 0;
const visit = {};
let inVisit = false;
const answered = [];  // [page time, name] of each answer of the visit
const refused = [];   // the visit's calls that were rejected
core.invoke = (name, args) => {
  waiting++;
  const mine = inVisit;
  if (mine) visit[name] = (visit[name] || 0) + 1;
  const p = Promise.resolve(invoke(name, args));
  const done = () => {
    waiting--;
    if (mine) answered.push([performance.now(), name]);
  };
  p.then(done, (e) => {
    if (mine) refused.push(name + ': ' + String(e).slice(0, 200));
    done();
  });
  return p;
};

// Nothing in front of the screens: the consent accepted, no setup wizard.
await until(() => $('doui-back'), 60000);
if ($('doui-back').classList.contains('on') && $('doui-ok')) $('doui-ok').click();
const clear = await until(() => !$('doui-back').classList.contains('on') && $('setup').hidden, 60000);

const loadedAt = wall();
const item = document.querySelector('.side .sitem[data-goto="kokyaku"]');
await frame();
const clickT = performance.now();
const clickAt = wall();
inVisit = true;
// The bubble chart is drawn once its note counts the people it shows (empty before the first visit).
const bubbleNote = $('kk-bubble-note');
const bubbleBefore = bubbleNote ? bubbleNote.textContent : '';
const bubbleDrawn = until(() => bubbleNote.textContent !== bubbleBefore && bubbleNote.textContent.includes('人を円に'), 900000)
  .then((ok) => (ok ? performance.now() : null));
item.click();
// The status table is painted from its answer once its heading line names the head count.
const painted = await until(() => $('kk-status-sub').textContent.includes('人数'), 600000);
await frame();
await frame();
const paintedT = performance.now();
const paintedAt = wall();

// The screen has loaded once no call has been waiting for a run of frames (its timers and
// the answers' own follow-up calls have had their turn).
let quiet = 0;
const settled = await until(() => {
  quiet = waiting === 0 ? quiet + 1 : 0;
  return quiet >= 30;
}, 600000);
const bubbleT = await bubbleDrawn;
const settledT = Math.max(performance.now(), bubbleT || 0);
// The machine's own share of the gaps: three seconds of the page doing nothing after it.
await until(() => performance.now() - settledT >= 3000, 60000);
const idleT = performance.now();
recording = false;

let idleLongest = 0;
for (let i = 1; i < frames.length; i++) {
  if (frames[i - 1] >= settledT && frames[i] <= idleT) idleLongest = Math.max(idleLongest, frames[i] - frames[i - 1]);
}

let longest = 0;
let longestAt = clickT;
let longestUntilPainted = 0;
const longGaps = [];  // [ms after the click, length] of every gap over 50 ms
for (let i = 1; i < frames.length; i++) {
  if (frames[i] < clickT) continue;
  const gap = frames[i] - Math.max(frames[i - 1], clickT);
  if (gap > 50 && frames[i] <= settledT) longGaps.push([Math.round(Math.max(frames[i - 1], clickT) - clickT), Math.round(gap)]);
  if (frames[i] <= settledT && gap > longest) {
    longest = gap;
    longestAt = frames[i - 1];
  }
  if (frames[i] <= paintedT + 1) longestUntilPainted = Math.max(longestUntilPainted, gap);
}

return {
  ok: !!item && clear && painted && settled && bubbleT !== null,
  loaded_at: Math.round(loadedAt),
  click_at: Math.round(clickAt),
  painted_at: Math.round(paintedAt),
  click_to_painted_ms: Math.round(paintedT - clickT),
  click_to_settled_ms: Math.round(settledT - clickT),
  click_to_bubble_ms: bubbleT === null ? null : Math.round(bubbleT - clickT),
  longest_frame_gap_ms: Math.round(longest),
  longest_frame_gap_until_painted_ms: Math.round(longestUntilPainted),
  frames: frames.filter((t) => t >= clickT && t <= settledT).length,
  visit_calls: visit,
  refused,
  longest_gap_from_ms: Math.round(longestAt - clickT),
  idle_longest_frame_gap_ms: Math.round(idleLongest),
  long_gaps: longGaps,
  answers_ms_after_click: answered.map(([t, n]) => n + ' ' + Math.round(t - clickT)),
};
