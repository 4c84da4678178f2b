// The own-data screen's import cards: the four CSV rows with their sample files, the UTAGE
// sales lists, and the month-by-month reconciliation against UTAGE's own totals.
// Every file name, report line and error comes from outside: all of it goes in as text.
// Loads nothing at the start: each card answers its own presses; an import that wrote rows
// reloads the page, a run of the UTAGE sales lists that wrote none asks the UTAGE card and this
// month's view to read again.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  var NO_APP = 'アプリを起動して開いてください';

  var el = window.__el, num = window.__num, errText = window.__errText, call = window.__call;

  // A message line: plain, ok (green), warn (amber) or err (red).
  function say(node, text, kind) {
    if (!node) return;
    node.textContent = text == null ? '' : String(text);
    node.classList.remove('ok', 'warn', 'err');
    if (kind) node.classList.add(kind);
  }

  // Whole yen with a comma before every group of three digits, minus kept.
  function fmtYen(v) { return window.__yen(v, { trunc: true, minus: '-' }); }
  function signed(v, fmt) {
    var n = num(v);
    return (n > 0 ? '+' : '') + fmt(n);
  }

  function readBytes(file) {
    return file.arrayBuffer().then(function (buf) { return Array.from(new Uint8Array(buf)); });
  }


  function readError(e) {
    var t = errText(e);
    return t === '' ? 'ファイル読み込み失敗' : t;
  }

  // Rows written change the data state: a new page load shows them everywhere, this card's
  // message lines kept.
  function reloadIfWritten(inserted, part, ids) {
    if (!(num(inserted) > 0) || typeof window.__dsReloadAfterImport !== 'function') return false;
    window.__dsReloadAfterImport('jisha', part, ids);
    return true;
  }

  function busy(nodes, on) {
    nodes.forEach(function (n) {
      if (!n) return;
      if (on) n.setAttribute('aria-busy', 'true');
      else n.removeAttribute('aria-busy');
    });
  }

  // The report's warnings about how the file was read (a quote left open to its end).
  function warnings(r) {
    var list = r && Array.isArray(r.warnings) ? r.warnings : [];
    return list.filter(function (w) { return typeof w === 'string' && w !== ''; });
  }

  // The lines of one import report. The UTAGE card writes its numbers with spaces around
  // them and names the left-out rows differently.
  function reportText(r, dry, utage) {
    r = r && typeof r === 'object' ? r : {};
    var sp = utage ? ' ' : '';
    var lines = [];
    lines.push(dry
      ? '下見：' + num(r.total_rows) + sp + '行のうち、' + num(r.inserted) + sp + '件が新しく入ります'
      : '取り込み完了：' + num(r.inserted) + sp + '件を入れました');
    // A customer list's newer total or earlier first day, on a customer already there. The
    // customer list's dry run counts these too, as what the import will do.
    if (num(r.updated) !== 0) lines.push((dry ? '  既に居て更新されます：' : '  既に居て更新した：') + num(r.updated) + sp + '件');
    if (num(r.skipped_existing) !== 0) {
      lines.push('  ' + (utage ? '取り込み対象外／既存：' : dry ? '既に入っていて変わりません：' : '既に入っていた：') +
        num(r.skipped_existing) + sp + '件');
    }
    if (num(r.skipped_error) !== 0) lines.push('  読めなかった行：' + num(r.skipped_error) + sp + '件');
    if (r.encoding) lines.push('  文字コード：' + r.encoding);
    warnings(r).forEach(function (w) { lines.push('  注意：' + w); });
    var errors = Array.isArray(r.errors) ? r.errors : [];
    if (errors.length) {
      lines.push('  エラー例：');
      errors.slice(0, 3).forEach(function (e) {
        e = e && typeof e === 'object' ? e : {};
        lines.push('    L' + (e.line == null ? '' : e.line) + ' ' + (e.reason == null ? '' : e.reason));
      });
      // The answer lists only the first failed rows; skipped_error counts them all.
      var failed = Math.max(errors.length, num(r.skipped_error));
      if (failed > 3) lines.push('    …他 ' + (failed - 3) + ' 件');
    }
    var preview = Array.isArray(r.preview) ? r.preview : [];
    if (preview.length) {
      lines.push('  中身（先頭 ' + preview.length + ' 件）：');
      preview.forEach(function (p, i) { lines.push('    ' + previewRow(p, i)); });
    }
    return lines.join('\n');
  }

  // The cells an importer shows of a row it took, in the order the sample files have their
  // columns, with the names the files give them.
  var CELLS = [
    ['txn_id', '決済ID'], ['date', '日付'], ['name', '名前'], ['email', 'メール'], ['layer', '層'],
    ['first_paid_at', '初回購入日'], ['total_paid_amount', '累計購入額'], ['amount', '金額'],
    ['product', '商品'], ['status', 'ステータス'], ['mode', '決済モード']
  ];
  var NAMED = CELLS.reduce(function (m, c) { m[c[0]] = true; return m; }, { line: true });

  // One row of a preview as the owner wrote it: its line in the file ("L2", or its place in
  // the preview where the importer names no line) and its cells, an empty one as "（空）".
  function previewRow(p, i) {
    p = p && typeof p === 'object' ? p : {};
    var cell = function (v) {
      if (v === null || v === undefined || v === '') return '（空）';
      return typeof v === 'object' ? JSON.stringify(v) : String(v);
    };
    var cells = CELLS.filter(function (c) { return window.__has(p, c[0]); }).map(function (c) { return c[1] + '：' + cell(p[c[0]]); });
    Object.keys(p).forEach(function (k) { if (!NAMED[k]) cells.push(k + '：' + cell(p[k])); });
    var where = p.line === null || p.line === undefined ? (i + 1) + '.' : 'L' + p.line;
    return [where].concat(cells).join('\u3000');
  }

  // ---- the CSV card ----

  var KINDS = {
    customer: { label: '顧客', note: '（customer 表）', command: 'csv_import_customer_bytes' },
    product: { label: '商品', note: '（product 表）', command: 'csv_import_product_bytes' },
    atmark: { label: '@', note: '（atmark 表・月次）', command: 'csv_import_atmark_bytes' },
    customer_month: { label: '顧客の取引', note: '（1購入1行）', command: 'csv_import_customer_month_bytes' }
  };

  function wireCsvRow(row) {
    var kind = row.getAttribute('data-kind');
    var spec = KINDS[kind];
    if (!spec) return;
    var lab = el('span', 'blab csv-lab', spec.label);
    lab.appendChild(el('small', 'csv-note', spec.note));
    var input = el('input');
    input.type = 'file';
    input.accept = '.csv,text/csv';
    input.id = 'csv-' + kind + '-file';
    var dry = el('button', 'btn', '下見');
    dry.type = 'button';
    dry.id = 'csv-' + kind + '-dry';
    var run = el('button', 'btn go', '取り込む');
    run.type = 'button';
    run.id = 'csv-' + kind + '-run';
    run.disabled = true;
    var msg = el('div', 'jmsg csv-msg');
    msg.id = 'csv-' + kind + '-msg';
    var pick = el('span', 'csv-pick');
    pick.appendChild(input);
    row.appendChild(lab);
    row.appendChild(pick);
    row.appendChild(dry);
    row.appendChild(run);
    row.appendChild(msg);

    var choice = 0; // counts file choices, so an answer about an earlier file enables nothing
    input.addEventListener('change', function () {
      choice++;
      run.disabled = true;
      var file = input.files && input.files[0];
      say(msg, file ? '選んだファイル：' + file.name + '（下見を押してください）' : '');
    });

    function go(dryRun) {
      if (!window.__ipc()) { say(msg, 'アプリを起動して開いてください（開発サーバーからは呼べません）', 'err'); return; }
      var file = input.files && input.files[0];
      if (!file) { say(msg, '先にファイルを選んでください', 'warn'); return; }
      var mine = choice;
      say(msg, dryRun ? '下見中…' : '取り込み中…');
      busy([dry, run], true);
      readBytes(file).then(function (bytes) {
        return call(spec.command, { filename: file.name, bytes: bytes, source: null, dryRun: dryRun }).then(function (r) {
          say(msg, reportText(r, dryRun, false), num(r && r.skipped_error) !== 0 || warnings(r).length ? 'warn' : 'ok');
          if (dryRun && mine === choice) run.disabled = !(num(r && r.total_rows) > 0);
          if (!dryRun) reloadIfWritten(num(r && r.inserted) + num(r && r.updated), 'csv', [msg.id]);
        }, function (e) {
          say(msg, spec.label + 'の取り込みに失敗：' + errText(e), 'err');
        });
      }, function (e) {
        say(msg, spec.label + 'の取り込みに失敗：' + readError(e), 'err');
      }).then(function () { busy([dry, run], false); });
    }
    dry.addEventListener('click', function () { go(true); });
    run.addEventListener('click', function () { go(false); });
  }

  function wireSample(btn) {
    var kind = btn.getAttribute('data-sample');
    btn.addEventListener('click', function () {
      if (!window.__ipc()) { window.__shirase(NO_APP, 'err'); return; }
      call('csv_sample_get', { kind: kind }).then(function (text) {
        var csv = typeof text === 'string' ? text : JSON.stringify(text);
        window.__download(csv, kind + '.csv', 'text/csv;charset=utf-8', function (r) {
          if (r.error) window.__shirase(r.error, 'err');
          else window.__shirase('見本 CSV を保存しました：' + r.path);
        });
      }, function (e) {
        window.__shirase('見本 CSV を取り出せませんでした：' + errText(e), 'err');
      });
    });
  }

  // ---- the UTAGE sales lists ----

  function wireUtageLists() {
    var input = $('utu-file');
    var dry = $('utu-dry');
    var run = $('utu-run');
    var msg = $('utu-msg');
    var report = $('utu-report');
    if (!input || !dry || !run) return;

    function showReport(text) {
      report.textContent = text;
      report.hidden = text === '';
    }

    function after() {
      var hooks = [window.__utageRefreshStatus, window.__kongetsuHakobu];
      hooks.forEach(function (fn) {
        if (typeof fn !== 'function') return;
        try { Promise.resolve(fn()).catch(function () {}); } catch (e) { /* the card or panel redraws later */ }
      });
    }

    function go(dryRun) {
      say(msg, '');
      showReport('');
      if (!window.__ipc()) { say(msg, NO_APP, 'err'); return; }
      var files = Array.prototype.slice.call(input.files || []);
      if (!files.length) { say(msg, '先に CSV ファイルを選んでください（複数可）', 'err'); return; }
      say(msg, (dryRun ? '下見中（' : '取り込み中（') + files.length + ' ファイル）…');
      busy([dry, run], true);
      var sum = { total: 0, inserted: 0, existing: 0, error: 0 };
      var lines = [];
      var chain = Promise.resolve();
      files.forEach(function (file) {
        chain = chain.then(function () {
          return readBytes(file).then(function (bytes) {
            return call('csv_import_utage_uriage_bytes', { filename: file.name, bytes: bytes, dryRun: dryRun });
          }, function (e) { throw readError(e); }).then(function (r) {
            sum.total += num(r && r.total_rows);
            sum.inserted += num(r && r.inserted);
            sum.existing += num(r && r.skipped_existing);
            sum.error += num(r && r.skipped_error);
            lines.push('■ ' + file.name);
            lines.push(reportText(r, dryRun, true));
          });
        });
      });
      chain.then(function () {
        lines.push('');
        lines.push('─── 合計 ───');
        lines.push('全 ' + files.length + ' ファイルで ' + sum.total + ' 行を読み、' + sum.inserted + ' 件が' +
          (dryRun ? '入る予定' : '入りました') + '（対象外／既存 ' + sum.existing + ' 件・読めなかった行 ' + sum.error + ' 件）');
        showReport(lines.join('\n'));
        say(msg, dryRun
          ? '下見が終わりました。数字を確認して「取り込む」を押してください。'
          : '取り込みが終わりました。原典との突き合わせをこの下でご確認ください。', 'ok');
        if (!dryRun && !reloadIfWritten(sum.inserted, 'utage', ['utu-msg', 'utu-report'])) after();
      }, function (e) {
        showReport('');
        say(msg, (dryRun ? '下見に失敗：' : '取り込みに失敗：') + errText(e), 'err');
        // the files before the failing one stay imported
        if (!dryRun && !reloadIfWritten(sum.inserted, 'utage', ['utu-msg', 'utu-report'])) after();
      }).then(function () { busy([dry, run], false); });
    }
    dry.addEventListener('click', function () { go(true); });
    run.addEventListener('click', function () { go(false); });
  }

  // ---- reconciliation with UTAGE's monthly totals ----

  // An integer from an optional sign and the leading digits ("12円" reads 12), else null.
  function leadingInt(s) {
    var m = /^([+-]?)(\d+)/.exec(s);
    if (!m) return null;
    var n = Number(m[2]);
    return m[1] === '-' ? -n : n;
  }

  // One month per line: month, count, amount. Only ASCII commas separate parts; each part is
  // then read in ASCII (the page's figure forms: full-width digits, minus and point), so that
  // the full-width and ideographic commas left inside the numbers, and yen marks, are dropped.
  // Unreadable lines are skipped.
  function parseOrigin(text) {
    var out = [];
    String(text == null ? '' : text).split(/\r?\n/).forEach(function (raw) {
      var line = raw.trim();
      if (line === '') return;
      var parts = line.split(/[\s,]+/).filter(function (p) { return p !== ''; });
      if (parts.length < 3) return;
      var ascii = parts.map(window.__figureText);
      var ym = ascii[0].replace('/', '-');
      if (ym.length > 7) ym = ym.slice(0, 7);
      var count = leadingInt(ascii[1].replace(/,/g, ''));
      var amount = leadingInt(ascii[2].replace(/[,¥￥]/g, ''));
      if (count === null || amount === null || !/^\d{4}-\d{2}$/.test(ym)) return;
      out.push({ ym: ym, count: count, amount: amount });
    });
    return out;
  }

  var STATUS_LABEL = {
    match: '一致',
    short: '差あり（不足）',
    over: '差あり（過剰）',
    zero: '1件も入っていない',
    only_imported: '原典に無いのに取り込んでいる'
  };

  function paintReconcile(r) {
    r = r && typeof r === 'object' ? r : {};
    var verdict = $('rec-verdict');
    var even = num(r.total_diff_count) === 0 && num(r.total_diff_amount) === 0;
    verdict.textContent = r.verdict == null ? '' : String(r.verdict);
    verdict.classList.toggle('ok', even);
    verdict.classList.toggle('ng', !even);
    verdict.hidden = false;

    var table = el('table', 'rec-tbl');
    var head = el('tr');
    ['月', '原典 件数', '取り込み 件数', '差 件数', '原典 金額', '取り込み 金額', '差 金額'].forEach(function (h) {
      head.appendChild(el('th', '', h));
    });
    var thead = el('thead');
    thead.appendChild(head);
    table.appendChild(thead);
    var body = el('tbody');
    function line(first, cells, cls) {
      var tr = el('tr', cls);
      tr.appendChild(first);
      cells.forEach(function (c) { tr.appendChild(el('td', 'num', c)); });
      body.appendChild(tr);
    }
    (Array.isArray(r.rows) ? r.rows : []).forEach(function (row) {
      row = row && typeof row === 'object' ? row : {};
      var status = String(row.status == null ? '' : row.status);
      var month = el('td', 'rec-ym', row.ym == null ? '' : row.ym);
      month.appendChild(el('small', 'rec-st', STATUS_LABEL[status] || status));
      line(month, [String(num(row.origin_count)), String(num(row.imported_count)), signed(row.diff_count, String),
        fmtYen(num(row.origin_amount)), fmtYen(num(row.imported_amount)), signed(row.diff_amount, fmtYen)],
      'st-' + status.replace(/[^a-z_]/g, ''));
    });
    line(el('td', 'rec-ym', '計'), [String(num(r.total_origin_count)), String(num(r.total_imported_count)),
      signed(r.total_diff_count, String), fmtYen(num(r.total_origin_amount)), fmtYen(num(r.total_imported_amount)),
      signed(r.total_diff_amount, fmtYen)], 'rec-sum');
    table.appendChild(body);
    $('rec-table').replaceChildren(table);
    $('rec-note').textContent = r.imported_source_note == null ? '' : String(r.imported_source_note);
  }

  function wireReconcile() {
    var btn = $('rec-go');
    var msg = $('rec-msg');
    if (!btn) return;
    btn.addEventListener('click', function () {
      if (!window.__ipc()) { say(msg, NO_APP, 'err'); return; }
      var origin = parseOrigin($('rec-paste').value);
      if (!origin.length) { say(msg, '原典の月別データが1行も読めませんでした（例：2026-01 21 470600）', 'err'); return; }
      say(msg, '突き合わせています…');
      busy([btn], true);
      call('utage_reconcile', { origin: origin }).then(function (r) {
        paintReconcile(r);
        say(msg, origin.length + ' か月を突き合わせました。');
      }, function (e) {
        say(msg, '突き合わせに失敗：' + errText(e), 'err');
      }).then(function () { busy([btn], false); });
    });
  }

  var rows = document.querySelectorAll('#set-card-csv .csv-row[data-kind]');
  for (var i = 0; i < rows.length; i++) wireCsvRow(rows[i]);
  var samples = document.querySelectorAll('#set-card-csv [data-sample]');
  for (var j = 0; j < samples.length; j++) wireSample(samples[j]);
  wireUtageLists();
  wireReconcile();
})();
