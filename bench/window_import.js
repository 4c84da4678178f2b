// Run inside the real window by its test hook (QUORVANE_TEST_PAGE_SCRIPT), as
// the body of an async function: imports 1,000 customers, then times a
// purchase CSV of 100,000 rows sent as the page sends a file (its bytes as an
// array of numbers) through window.__QUORVANE__.core.invoke. The window
// prints the answer as "page-test: {...}".
//
//   QUORVANE_TEST_PAGE_SCRIPT=bench/window_import.js \
//     xvfb-run -a dbus-run-session -- build/quorvane
const core = window.__QUORVANE__.core;
const rows = 100000;
const enc = new TextEncoder();
let customers = 'name,email\n';
for (let c = 0; c < 1000; c++) customers += '顧客' + c + ' 様,c' + c + '@example.com\n';
await core.invoke('csv_import_customer_bytes',
  { filename: 'customers.csv', bytes: Array.from(enc.encode(customers)), source: null, dryRun: false });
const two = (n) => String(n).padStart(2, '0');
const lines = ['name,email,transacted_at,amount_incl,memo'];
for (let i = 0; i < rows; i++) {
  const c = i % 1000;
  lines.push('顧客' + c + ' 様,c' + c + '@example.com,2026-' + two(1 + i % 12) + '-' + two(1 + i % 28) + ',' +
             (1000 + i % 9000) + ',注文' + i);
}
const file = enc.encode(lines.join('\n') + '\n');
const t0 = performance.now();
const bytes = Array.from(file);
const t1 = performance.now();
const report = await core.invoke('csv_import_customer_month_bytes',
  { filename: 'purchases.csv', bytes: bytes, source: null, dryRun: false });
const t2 = performance.now();
return {
  ok: report.inserted === rows,
  file_bytes: file.length,
  array_from_ms: Math.round(t1 - t0),
  invoke_ms: Math.round(t2 - t1),
  inserted: report.inserted,
  skipped_error: report.skipped_error,
};
