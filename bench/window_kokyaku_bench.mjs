// The customers screen of a large business in the real window, beside the same calls through
// `quorvane-invoke --serve`. Makes a home with 50,000 customers and 200,000 purchase lines
// (quorvane_bench_kokyaku's business), starts the window on it with bench/window_kokyaku.js
// as its test page script and the window's call log on, and times process start → the
// customers screen's status table painted. Then every call the window made until then
// (names and arguments from its call log, in the order they came) is sent to one
// `quorvane-invoke --serve` on the same home and timed from its start to its last answer.
// Window runs and driver runs alternate; one unmeasured window run first (the window's first
// start sets up its files). Prints the medians, their ratio, the longest gap between
// animation frames while the screen loaded (and in three seconds of the page idle after it:
// the share of a busy machine), and how often each command was called.
// Each run also reports the click → bubble chart drawn, the peak resident memory of the window's
// process tree (sampled every 250 ms) and whether the window or one of its processes crashed; a
// run that crashed or never settled is counted and the others go on. --window-only leaves out
// the driver runs, --busy N (or half) keeps N cores busy meanwhile, --db FILE copies a business
// filled before instead of filling one, --bound S ends a window that has not answered in S s.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
//     node bench/window_kokyaku_bench.mjs [--build build] [--runs 3] [--customers N] [--lines N] [--keep]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync, writeFileSync, readdirSync, copyFileSync } from 'node:fs';
import { tmpdir, cpus } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const opt = {
  build: resolve(here, '..', 'build'), runs: 3, customers: 50000, lines: 200000, keep: false,
  windowOnly: false, warmUp: true, busy: 0, db: null, bound: 900,
};
const usage = 'usage: window_kokyaku_bench.mjs [--build DIR] [--runs N] [--customers N] [--lines N] [--keep]\n' +
  '  [--window-only] [--no-warm-up] [--busy N|half] [--db FILE] [--bound SECONDS]';
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--keep') opt.keep = true;
  else if (a === '--window-only') opt.windowOnly = true;
  else if (a === '--no-warm-up') opt.warmUp = false;
  else if (a === '--busy' && i + 1 < process.argv.length) {
    const v = process.argv[++i];
    opt.busy = v === 'half' ? Math.max(1, Math.floor(cpus().length / 2)) : Number(v);
  } else if (['--build', '--runs', '--customers', '--lines', '--db', '--bound'].includes(a) && i + 1 < process.argv.length) {
    const v = process.argv[++i];
    opt[a.slice(2)] = a === '--build' || a === '--db' ? resolve(v) : Number(v);
  } else {
    console.error(usage);
    process.exit(2);
  }
}
if (!(opt.runs >= 1) || !(opt.busy >= 0) || !(opt.bound >= 10)) {
  console.error(usage);
  process.exit(2);
}
const app = join(opt.build, 'quorvane');
const driver = join(opt.build, 'quorvane-invoke');
const filler = join(opt.build, 'quorvane_bench_kokyaku');
for (const p of [app, driver, filler]) {
  if (!existsSync(p)) { console.error('missing ' + p + ' (build it first)'); process.exit(2); }
}

const root = mkdtempSync(join(tmpdir(), 'quorvane-bench-window-'));
const env = {
  ...process.env,
  HOME: join(root, 'home'),
  XDG_CONFIG_HOME: join(root, 'config'),
  XDG_DATA_HOME: join(root, 'data'),
};
for (const d of [env.HOME, env.XDG_CONFIG_HOME, env.XDG_DATA_HOME]) mkdirSync(d, { recursive: true });
const dbPath = join(env.XDG_CONFIG_HOME, 'com.orin.quorvane', 'quorvane.db');
// The page script after the window tests' prelude, as their runs put them together.
const pageScript = join(root, 'window_kokyaku.page.js');
writeFileSync(pageScript, readFileSync(join(here, '..', 'tests', 'gui', 'prelude.js'), 'utf8') +
  readFileSync(join(here, 'window_kokyaku.js'), 'utf8'));

const must = (r, what) => {
  if (r.status !== 0) {
    console.error(what + ' failed: ' + (r.stderr || '') + (r.stdout || ''));
    process.exit(1);
  }
  return r;
};
mkdirSync(dirname(dbPath), { recursive: true });
if (opt.db) {
  // A business filled before (by quorvane_bench_kokyaku --keep, or a home kept by --keep).
  console.log(`copying ${opt.db} …`);
  copyFileSync(opt.db, dbPath);
} else {
  console.log(`filling ${opt.customers} customers, ${opt.lines} purchase lines …`);
  must(spawnSync(filler, ['--db', dbPath, '--runs', '1', '--customers', String(opt.customers), '--lines',
    String(opt.lines)], { env, encoding: 'utf8', maxBuffer: 1 << 26 }), 'quorvane_bench_kokyaku');
}
must(spawnSync(driver, ['setup_set',
  '{"headcount":3,"targetAtmark":20000000,"targetBy":"2028-03","since":null,"katachi":null}'],
{ env, encoding: 'utf8' }), 'setup_set');

// The async commands of the registry (src/app/registry.cpp): they talk to outside services.
const kAsync = new Set(['update_check', 'update_install', 'uriage_refresh', 'utage_verify', 'utage_fetch',
  'stripe_verify', 'stripe_fetch', 'stripe_subs_this_month', 'mf_connect', 'mf_fetch_now', 'mf_office_info',
  'mf_accounts', 'sanbo_send']);

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// The resident memory of a process and all its descendants (the window, its web and network
// processes and whatever sandbox stands between them), in MB, and how many processes.
function treeRss(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'latin1');
      const after = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(after[1]));
    } catch (e) { /* ended meanwhile */ }
  }
  const inTree = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = parent.get(p), hops++) if (p === root) return true;
    return false;
  };
  let kb = 0;
  let processes = 0;
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'));
      if (m) { kb += Number(m[1]); processes++; }
    } catch (e) { /* ended meanwhile */ }
  }
  return { mb: kb / 1024, processes };
}

// Half the cores (or --busy N) kept busy while the windows run: shell loops, each ended by
// `timeout` after an hour at the latest, and by this bench when it is done.
const busy = [];
if (opt.busy > 0) {
  console.log(`keeping ${opt.busy} cores busy …`);
  for (let i = 0; i < opt.busy; i++) {
    busy.push(spawn('timeout', ['3600', 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
  }
}
const stopBusy = () => { for (const b of busy) if (b.exitCode === null) b.kill('SIGTERM'); };
process.on('exit', stopBusy);

// One window: resolves with the page's report, the call log and the process start time.
function windowRun() {
  return new Promise((done) => {
    const out = [];
    const err = [];
    const startedAt = Date.now();
    const child = spawn(app, [], {
      env: {
        ...env,
        QUORVANE_TEST_PAGE_SCRIPT: pageScript,
        QUORVANE_TEST_PAGE_TIMEOUT: String(opt.bound),
        QUORVANE_TEST_CALL_LOG: '1',
      },
    });
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    let peak = { mb: 0, processes: 0 };
    const sampler = setInterval(() => {
      const now = treeRss(child.pid);
      if (now.mb > peak.mb) peak = now;
    }, 250);
    child.on('close', (code, signal) => {
      clearInterval(sampler);
      const stdout = Buffer.concat(out).toString('utf8');
      const stderr = Buffer.concat(err).toString('utf8');
      const line = stdout.split('\n').filter((l) => l.startsWith('page-test: {')).pop();
      let report = null;
      try { report = line ? JSON.parse(line.slice('page-test: '.length)) : null; } catch (e) { report = null; }
      const calls = [];
      const stalls = [];  // [wall ms at its end, ms] of the main thread
      const slowReplies = [];  // answers whose hand-over to the page held the main thread
      for (const l of stderr.split('\n')) {
        const m = /^page-test: call (\d+) (.*)$/.exec(l);
        if (m) calls.push({ at: Number(m[1]), request: JSON.parse(m[2]) });
        const st = /^page-test: stall (\d+) (\d+)$/.exec(l);
        if (st) stalls.push([Number(st[1]), Number(st[2])]);
        const sr = /^page-test: slow reply (\d+) bytes (\d+) ms$/.exec(l);
        if (sr) slowReplies.push(`${(Number(sr[1]) / 1e6).toFixed(1)} MB ${sr[2]} ms`);
      }
      // A web process that ended on its own (WebKit says so on stderr) is a crash as much as the window's.
      const webCrash = stderr.split('\n').filter((l) => /crash|terminated|segfault/i.test(l) && !l.startsWith('page-test: call'))
        .slice(0, 3);
      done({ code, signal, startedAt, endedAt: Date.now(), report, calls, stalls, slowReplies, peak, webCrash,
        tail: stdout.slice(-2000) + stderr.slice(-2000) });
    });
  });
}

// The calls through one driver: seconds from its start to its last answer.
function serveRun(requests) {
  return new Promise((done) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(driver, ['--serve'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
    let answers = 0;
    let failed = 0;
    let head = '';  // the start of the answer being read (answers can be megabytes: only it is kept)
    let lastAt = t0;
    const steps = [];  // [seconds since the answer before, name]
    child.stdout.on('data', (d) => {
      const now = process.hrtime.bigint();
      for (let from = 0; from < d.length;) {
        const nl = d.indexOf(10, from);
        const end = nl < 0 ? d.length : nl;
        if (head.length < 64) head += d.subarray(from, Math.min(end, from + 64)).toString('latin1');
        if (nl < 0) break;
        const m = /^\{"id":(\d+),"ok":(true|false)/.exec(head);
        if (m) steps.push([Number(now - lastAt) / 1e9, requests[Number(m[1])].name]);
        if (!m || m[2] !== 'true') failed++;
        lastAt = now;
        answers++;
        head = '';
        from = nl + 1;
      }
    });
    child.on('close', () => done({ seconds: Number(process.hrtime.bigint() - t0) / 1e9, answers, failed, steps }));
    child.stdin.end(requests.map((r, i) => JSON.stringify({ id: i, ...r })).join('\n') + '\n');
  });
}

const count = (names) => names.reduce((m, n) => ((m[n] = (m[n] || 0) + 1), m), {});

// How a window run ended, in a few words: '' when it ended well.
const failure = (w) => {
  if (w.signal) return `the window ended by ${w.signal}`;
  if (w.webCrash.length) return 'a process of the window ended: ' + w.webCrash.join(' / ');
  if (!w.report) return `no report from the page (exit ${w.code})`;
  if (!w.report.ok) return `the page did not settle (exit ${w.code})`;
  return '';
};

if (opt.warmUp) {
  console.log('warm-up window run …');
  const warm = await windowRun();
  if (failure(warm)) {
    console.error('the window run failed: ' + failure(warm) + '\n' + warm.tail);
    process.exit(1);
  }
}

const windowSeconds = [];
const serveSeconds = [];
const gaps = [];
const idleGaps = [];
const gapsPainted = [];
const stalls = [];
const toSettled = [];
const toBubble = [];
const peaks = [];
const failures = [];
let last = null;
for (let r = 0; r < opt.runs; r++) {
  const w = await windowRun();
  if (w.peak.mb > 0) peaks.push(w.peak.mb);
  const why = failure(w);
  if (why) {
    // A run that crashed or never settled is counted and shown, and the others go on.
    failures.push(why);
    console.log(`run ${r + 1}: FAILED after ${((w.endedAt - w.startedAt) / 1000).toFixed(1)} s: ${why}; ` +
      `peak of the process tree ${w.peak.mb.toFixed(0)} MB (${w.peak.processes} processes)`);
    console.log('  ' + w.tail.split('\n').slice(-12).join('\n  '));
    continue;
  }
  toSettled.push(w.report.click_to_settled_ms);
  toBubble.push(w.report.click_to_bubble_ms);
  // The window's calls until the table was painted, without the plugin calls (the window's own
  // layer answers them) and the async commands (they wait on outside services, beside the rest).
  const until = w.calls.filter((c) => c.at <= w.report.painted_at && !c.request.name.startsWith('plugin:') &&
    !kAsync.has(c.request.name));
  const s = opt.windowOnly ? null : await serveRun(until.map((c) => c.request));
  if (s && s.answers !== until.length) {
    console.error(`the driver answered ${s.answers} of ${until.length} calls`);
    process.exit(1);
  }
  windowSeconds.push((w.report.painted_at - w.startedAt) / 1000);
  if (s) serveSeconds.push(s.seconds);
  gaps.push(w.report.longest_frame_gap_ms);
  idleGaps.push(w.report.idle_longest_frame_gap_ms);
  const settledAt = w.report.click_at + w.report.click_to_settled_ms;
  const stall = Math.max(0, ...w.stalls.filter(([end, ms]) => end >= w.report.click_at && end - ms <= settledAt)
    .map(([, ms]) => ms));
  stalls.push(stall);
  gapsPainted.push(w.report.longest_frame_gap_until_painted_ms);
  console.log(`run ${r + 1}: window ${((w.report.painted_at - w.startedAt) / 1000).toFixed(3)} s ` +
    `(click → painted ${w.report.click_to_painted_ms} ms, → bubble drawn ${w.report.click_to_bubble_ms} ms, ` +
    `→ settled ${w.report.click_to_settled_ms} ms), ` +
    (s ? `${until.length} calls through --serve ${s.seconds.toFixed(3)} s (${s.failed} rejected), ` : '') +
    `peak of the process tree ${w.peak.mb.toFixed(0)} MB (${w.peak.processes} processes), ` +
    `longest frame gap ${w.report.longest_frame_gap_ms} ms (from ${w.report.longest_gap_from_ms} ms after the click; ` +
    `${w.report.idle_longest_frame_gap_ms} ms in 3 s of the page idle after it), ` +
    `longest stall of the window's main thread ${stall} ms`);
  const slow = s ? [...s.steps].sort((a, b) => b[0] - a[0]).slice(0, 5) : [];
  if (w.report.refused.length) console.log('  rejected in the window: ' + w.report.refused.join('; '));
  if (w.report.long_gaps.length) {
    console.log('  gaps between frames over 50 ms (ms after the click, length): ' +
      w.report.long_gaps.map(([at, ms]) => `${at}+${ms}`).join(', '));
  }
  const stallsAfter = w.stalls.filter(([end, ms]) => end >= w.report.click_at && end - ms <= settledAt)
    .map(([end, ms]) => `${end - ms - w.report.click_at}+${ms}`);
  if (stallsAfter.length) console.log('  stalls of the window\'s main thread (ms after the click, length): ' + stallsAfter.join(', '));
  if (w.slowReplies.length) console.log('  answers whose hand-over held the window\'s thread: ' + w.slowReplies.join(', '));
  if (s) console.log('  slowest through --serve: ' + slow.map(([t, n]) => n + ' ' + t.toFixed(3) + ' s').join(', '));
  last = { w, until };
}

stopBusy();
console.log('');
console.log(`runs that crashed or did not settle: ${failures.length} of ${opt.runs}` +
  (failures.length ? ' (' + failures.join('; ') + ')' : ''));
console.log(`peak of the process tree: median ${peaks.length ? median(peaks).toFixed(0) : '-'} MB, ` +
  `max ${peaks.length ? Math.max(...peaks).toFixed(0) : '-'} MB`);
if (!windowSeconds.length) process.exit(1);
const win = median(windowSeconds);
const srv = serveSeconds.length ? median(serveSeconds) : null;
const held = (v, bound) => `${v.filter((x) => x <= bound).length} of ${opt.runs}`;
console.log('');
console.log('| figure | median | target | |');
console.log('|---|---:|---|---|');
console.log(`| process start → customers table painted | ${win.toFixed(3)} s (max ${Math.max(...windowSeconds).toFixed(3)}) | | |`);
if (srv !== null) {
  console.log(`| the same calls through --serve | ${srv.toFixed(3)} s | | |`);
  console.log(`| ratio | ${(win / srv).toFixed(2)}× | ≤ 1.5× | ${win / srv <= 1.5 ? 'met' : 'NOT met'} |`);
}
console.log(`| click → bubble chart drawn | ${(median(toBubble) / 1000).toFixed(3)} s (max ${(Math.max(...toBubble) / 1000).toFixed(3)}) | | |`);
console.log(`| click → settled | ${(median(toSettled) / 1000).toFixed(3)} s (max ${(Math.max(...toSettled) / 1000).toFixed(3)}) | ≤ 30 s at ten times | ` +
  `${held(toSettled, 30000)} |`);
console.log(`| longest gap between frames, click → settled | ${median(gaps)} ms (max ${Math.max(...gaps)}) | ≤ 100 ms | ` +
  `${held(gaps, 100)} |`);
console.log(`| longest gap between frames, 3 s of the page idle after it settled | ${median(idleGaps)} ms (max ${Math.max(...idleGaps)}) | | |`);
console.log(`| longest stall of the window's main thread, click → settled | ${median(stalls)} ms (max ${Math.max(...stalls)}) | | |`);
console.log(`| longest gap between frames, click → painted | ${median(gapsPainted)} ms (max ${Math.max(...gapsPainted)}) | | |`);

console.log('');
console.log('answers of the visit, ms after the click (last run): ' + last.w.report.answers_ms_after_click.join(', '));
const visit = last.w.report.visit_calls;
const startup = count(last.w.calls.filter((c) => c.at < last.w.report.click_at).map((c) => c.request.name));
console.log('');
console.log('calls of the visit (side-bar item → settled), last run:');
for (const [n, k] of Object.entries(visit).sort()) console.log(`  ${n} × ${k}${k > 1 ? '  (more than one per visit)' : ''}`);
console.log(`calls before the visit (start-up), last run: ${Object.values(startup).reduce((a, b) => a + b, 0)}`);
for (const [n, k] of Object.entries(startup).sort()) console.log(`  ${n} × ${k}`);

if (opt.keep) console.log('kept: ' + root);
else rmSync(root, { recursive: true, force: true });
if (failures.length) process.exitCode = 1;
