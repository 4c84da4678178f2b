// Sample mode: lets the page run in an ordinary browser, outside the
// application window, with invented numbers. It takes effect only when the
// address carries "mihon=1" in its query and the application's bridge
// (window.__QUORVANE__) is absent; in every other case it changes nothing.
(function () {
  'use strict';
  var query = (location.search || '').replace(/^\?/, '');
  if (query.indexOf('mihon=1') < 0) return;
  if (window.__QUORVANE__) return;

  var VERSION = '2026-08-29-1';

  // ---- the banner ---------------------------------------------------------
  function addBanner() {
    if (document.getElementById('mihon-banner')) return;
    var bar = document.createElement('div');
    bar.id = 'mihon-banner';
    bar.setAttribute('role', 'status');
    bar.style.cssText = 'position:fixed;top:0;left:0;right:0;height:34px;z-index:2147483647;' +
      'background:#8b6620;color:#fff;display:flex;align-items:center;justify-content:center;gap:10px;' +
      'font:600 14px/1 "Noto Sans CJK JP","Hiragino Sans",sans-serif;box-sizing:border-box;' +
      'padding:0 10px;white-space:nowrap;overflow:hidden;';
    var main = document.createElement('span');
    main.textContent = 'いまは見本の数字です。';
    var sub = document.createElement('small');
    sub.textContent = 'スマホ確認用・実データではありません（?mihon=1）';
    main.style.cssText = 'flex:none;';
    // on a narrow window the small line gives way (cut with an ellipsis), never wraps over the page
    sub.style.cssText = 'font-weight:400;font-size:11px;opacity:.85;min-width:0;overflow:hidden;text-overflow:ellipsis;';
    bar.appendChild(main);
    bar.appendChild(sub);
    document.body.insertBefore(bar, document.body.firstChild);
    document.body.style.paddingTop = '34px';
    document.body.style.boxSizing = 'border-box';
  }

  // ---- dates --------------------------------------------------------------
  function pad(n) { return (n < 10 ? '0' : '') + n; }
  function ymd(d) { return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); }
  function ym(d) { return d.getFullYear() + '-' + pad(d.getMonth() + 1); }
  function stamp(d) {
    return ymd(d) + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }
  function daysAgo(n) { var d = new Date(); d.setDate(d.getDate() - n); return d; }
  var today = new Date();

  // Twenty months up to the current one, oldest first.
  var MONTHS = [];
  for (var i = 19; i >= 0; i--) MONTHS.push(ym(new Date(today.getFullYear(), today.getMonth() - i, 1)));
  var THIS_MONTH = MONTHS[MONTHS.length - 1];

  // ---- the invented business: three people, obviously artificial amounts ---
  var HEADCOUNT = 3;
  var sales = MONTHS.map(function (_, k) { return 1111000 + k * 11000; });
  var variable = MONTHS.map(function (_, k) { return 222000 + k * 1000; });
  var human = MONTHS.map(function () { return 333000; });
  var fixed = MONTHS.map(function () { return 111000; });
  var future = MONTHS.map(function () { return 55000; });
  var gross = sales.map(function (s, k) { return s - variable[k]; });
  var expense = MONTHS.map(function (_, k) { return human[k] + fixed[k] + future[k]; });
  var pretax = gross.map(function (g, k) { return g - expense[k]; });
  function sum(list) { return list.reduce(function (a, b) { return a + b; }, 0); }
  var last12 = function (list) { return list.slice(-12); };

  var THRESHOLDS = { amount: 70000, lapse: 240, stay_low: 90, stay_hi: 210 };
  var CLASS_LABELS = ['1 優良', '2 コツコツ', '3 流行', '4 ヨチヨチ', '5 初回'];

  // The sample's 25 customers: name, class, active, total paid, purchases, days since the first and
  // the last purchase, then the X-ray's customer words (layer, type, Rhombix quadrant).
  var PEOPLE = [
    ['見本 一郎', 1, true, 480000, 12, 600, 8, 'エスコートコンサルタント', '素直', '右上'],
    ['見本 二郎', 1, true, 360000, 9, 420, 20, 'アンバサダー', '頑固', '右上'],
    ['見本 三郎', 1, false, 300000, 8, 560, 290, 'アンバサダー', 'エセ素直', '右下'],
    ['見本 花子', 2, true, 120000, 6, 300, 30, 'リーダー', '素直', '右下'],
    ['見本 四郎', 2, false, 90000, 4, 500, 260, 'サポーター', 'エセ素直', '左上'],
    ['見本 桜', 2, true, 99000, 9, 270, 12, 'リーダー', '素直', '右下'],
    ['見本 五郎', 2, true, 88000, 8, 240, 25, 'サポーター', '頑固', '左上'],
    ['見本 梅', 3, true, 150000, 3, 60, 5, 'リーダー', 'エセ素直', '右上'],
    ['見本 六郎', 3, false, 140000, 3, 400, 330, 'リーダー', '素直', '右下'],
    ['見本 桃', 3, true, 130000, 2, 45, 9, 'サポーター', '素直', '左上'],
    ['見本 七郎', 4, true, 40000, 2, 70, 15, 'ベーシック', '頑固', '左上'],
    ['見本 菊', 4, false, 30000, 2, 400, 300, 'ベーシック', 'エセ素直', '左下'],
    ['見本 八郎', 4, true, 33000, 3, 110, 40, 'リーダー', '素直', '右下'],
    ['見本 藤', 4, true, 22000, 2, 50, 20, 'サポーター', '頑固', '左上'],
    ['見本 九郎', 4, false, 44000, 3, 520, 270, 'ベーシック', '素直', '左下'],
    ['見本 萩', 5, true, 11000, 1, 10, 10, 'ベーシック', '素直', '左下'],
    ['見本 十郎', 5, false, 11000, 1, 380, 380, 'ベーシック', 'エセ素直', '左下'],
    ['見本 椿', 5, true, 22000, 1, 3, 3, 'ベーシック', '頑固', '左下'],
    ['見本 楓', 5, true, 11000, 1, 30, 30, 'ベーシック', '素直', '左上'],
    ['見本 百合', 5, false, 11000, 1, 450, 450, 'ベーシック', '素直', '左下'],
    ['見本 葵', 5, true, 22000, 1, 60, 60, 'ベーシック', 'エセ素直', '左下'],
    ['見本 蘭', 5, false, 11000, 1, 300, 300, 'ベーシック', '頑固', '左下'],
    ['見本 杏', 5, true, 11000, 1, 120, 120, 'ベーシック', '素直', '左上'],
    ['見本 柚', 5, false, 22000, 1, 600, 600, 'ベーシック', 'エセ素直', '左下'],
    ['見本 蓮', 5, true, 11000, 1, 1, 1, 'ベーシック', '素直', '左下'],
  ];
  var CUSTOMERS = PEOPLE.map(function (p, k) {
    return {
      id: k + 1, name: p[0], email: 'mihon' + (k + 1) + '@example.invalid',
      first_paid_at: ymd(daysAgo(p[5])), last_paid_at: ymd(daysAgo(p[6])),
      total_paid: p[3], purchases: p[4], days_since_first: p[5], days_since_last: p[6],
      stay_days: p[5] - p[6], class: p[1], active: p[2],
    };
  });
  function words(id) { var p = PEOPLE[id - 1]; return { layer: p[7], type: p[8], rhombix_position: p[9] }; }

  function groups() {
    var out = [];
    for (var c = 1; c <= 5; c++) {
      [true, false].forEach(function (act) {
        var list = CUSTOMERS.filter(function (x) { return x.class === c && x.active === act; });
        if (!list.length) return;
        var avg = function (key) { return Math.round(sum(list.map(function (x) { return x[key]; })) / list.length); };
        out.push({ class: c, active: act, count: list.length, avg_total: avg('total_paid'),
          avg_stay_days: avg('stay_days'), avg_days_since_first: avg('days_since_first') });
      });
    }
    return out;
  }

  function status10() {
    var rows = [];
    for (var c = 1; c <= 5; c++) {
      var list = CUSTOMERS.filter(function (x) { return x.class === c; });
      var act = list.filter(function (x) { return x.active; });
      rows.push({ class: c, class_label: CLASS_LABELS[c - 1], active: act.length, lapsed: list.length - act.length,
        total: list.length,
        active_gross_per_person: act.length ? Math.round(sum(act.map(function (x) { return x.total_paid; })) / act.length) : 0 });
    }
    return { as_of: ymd(today), has_data: true, rows: rows, unfilled: 0 };
  }

  function xray(id) {
    var c = CUSTOMERS.filter(function (x) { return x.id === id; })[0] || CUSTOMERS[0];
    var w = words(c.id);
    return {
      active: c.active, as_of: ymd(today), assignee: null, class: c.class, days_since_first: c.days_since_first,
      days_since_last: c.days_since_last, email: c.email, first_paid_at: c.first_paid_at, id: c.id,
      inflow_source: '見本の入口', kuchiguse: null, labels: [], last_paid_at: c.last_paid_at, layer: w.layer,
      name: c.name, name_kana: null, purchases: c.purchases, rhombix_position: w.rhombix_position, stay_days: c.stay_days,
      strength_slot: null, suggest: { from_labels: [], layer: null, strength_slot: null, type: null },
      thresholds: THRESHOLDS, total_paid: c.total_paid, type: w.type,
    };
  }

  var TEMPLATES = [
    { key: 'default_devadi', label: '標準', amount: 70000, lapse: 240, stay_low: 90, stay_hi: 210 },
    { key: 'shokuhin', label: '食品', amount: 30000, lapse: 120, stay_low: 60, stay_hi: 180 },
    { key: 'service', label: 'サービス', amount: 50000, lapse: 180, stay_low: 90, stay_hi: 210 },
    { key: 'kyoiku', label: '教育', amount: 100000, lapse: 365, stay_low: 120, stay_hi: 300 },
    { key: 'shigyo', label: '士業', amount: 150000, lapse: 365, stay_low: 180, stay_hi: 365 },
    { key: 'hardware', label: 'ものづくり', amount: 200000, lapse: 540, stay_low: 180, stay_hi: 400 },
  ];
  function thresholds() {
    return { fiscal_month: 12, industry_template: 'default_devadi', templates: TEMPLATES,
      threshold_amount: 70000, threshold_lapse: 240, threshold_stay_hi: 210, threshold_stay_low: 90 };
  }

  function moneyMetrics() {
    var s = sum(last12(sales)), g = sum(last12(gross)), e = sum(last12(expense)), p = sum(last12(pretax));
    var breakdown = [['人件費', sum(last12(human))], ['固定費', sum(last12(fixed))], ['未来費', sum(last12(future))]];
    return {
      has_data: true, headcount: HEADCOUNT, period_start: MONTHS[8] + '-01', period_end: ymd(today),
      period_months: 12, source_label: '見本', pl_row_names: ['売上高', '売上原価', '売上総利益', '販売費及び一般管理費'],
      sales: s, gross_profit: g, expense: e, pretax_income: p, cost_of_sales: sum(last12(variable)),
      gross_margin_pct: Math.round(g / s * 1000) / 10, expense_ratio_pct: Math.round(e / s * 1000) / 10,
      pretax_ratio_pct: Math.round(p / s * 1000) / 10, cash: 3333000, cash_account_name: '普通預金',
      cash_breakdown: [['普通預金', 3000000], ['現金', 333000]], bs_snapshot: [['現金及び預金', 3333000]],
      expense_breakdown: breakdown,
      expense_breakdown_pct: breakdown.map(function (b) { return [b[0], b[1], Math.round(b[1] / e * 1000) / 10]; }),
      atmark: Math.round(g / 12 / HEADCOUNT), monthly_expense: Math.round(e / 12),
      yoyudo_months: Math.round(3333000 / (e / 12) * 10) / 10,
    };
  }

  function series(label) {
    return { cost_of_sales: variable, expense: expense, gross: gross, has_data: true, months: MONTHS,
      pretax: pretax, sales: sales, source_label: label };
  }

  function stracSeries() {
    var s = series('strac');
    s.human = human; s.fixed = fixed; s.future = future; s.variable = variable;
    s.unmapped = MONTHS.map(function () { return 0; });
    return s;
  }

  function uriageDaily() {
    var days = [];
    for (var d = 1; d <= today.getDate(); d++) {
      var v = (d % 3) * 11000;
      days.push({ CSV: 0, Stripe: v, UTAGE: v * 2, date: THIS_MONTH + '-' + pad(d), total: v * 3 });
    }
    var total = sum(days.map(function (x) { return x.total; }));
    return { by_source: { CSV: 0, Stripe: total / 3, UTAGE: total * 2 / 3 }, days: days, fx_rate: null,
      last_import_at: stamp(daysAgo(1)), month: THIS_MONTH, pending_fx_amount: 0, pending_fx_count: 0, total: total };
  }

  function incidents() {
    return [
      { id: 2, happened_at: stamp(daysAgo(2)), finished_at: null, next_topic: '見本：値上げの相談', msg_count: 4,
        first_line: '来月の値上げ、どう伝えるか', title: '値上げの伝え方', archived_at: null, deleted_at: null },
      { id: 1, happened_at: stamp(daysAgo(9)), finished_at: stamp(daysAgo(9)), next_topic: null, msg_count: 6,
        first_line: '広告費を増やすべきか', title: null, archived_at: null, deleted_at: null },
    ];
  }

  function history(id) {
    return [
      { id: id * 10 + 1, role: 'me', body: '見本の相談です。', sent_at: stamp(daysAgo(2)), dify_message_id: null },
      { id: id * 10 + 2, role: 'ai', body: '見本の答えです。数字はすべて作り物です。', sent_at: stamp(daysAgo(2)),
        dify_message_id: null },
    ];
  }

  function stance() {
    return { atmark: moneyMetrics().atmark, move_at: ymd(daysAgo(30)), move_effective: 'yoko', move_label: '横に広げる',
      move_mode: 'auto', move_reason: '見本：＠が目安を超えています', talvo: 'C', talvo_at: ymd(daysAgo(30)),
      talvo_label: 'C' };
  }

  function persona(name) {
    return { name: name || '見本のお客さま', body: '# 見本のお客さま\n\n見本の人物像です。', updated_at: stamp(daysAgo(3)),
      path: '/mihon/persona/' + (name || '見本のお客さま') + '.md' };
  }

  var TORIKOMI = {
    alive: [false, true, true, true, false, true, false, false, true, false, false, false, false],
    counts: { customer: CUSTOMERS.length, customer_month: 60, import_payment: 120, strac: MONTHS.length * 5 },
    rows: [],
  };

  function importReport(args, table) {
    return { table: table, dry_run: !!(args && args.dryRun), encoding: 'utf-8',
      source: 'csv:' + ((args && args.filename) || 'mihon.csv'), total_rows: 3, inserted: 3, skipped_existing: 0,
      skipped_error: 0, errors: [] };
  }

  // ---- canned answers, by command name --------------------------------------
  var ANSWERS = {
    app_version: function () { return '0.44.0-mihon'; },
    app_kind: function () { return 'dev'; },
    build_stamp: function () { return '見本・' + stamp(new Date()); },
    update_check: function () { return { available: false, version: '0.44.0-mihon', notes: '', current: '0.44.0-mihon', error: '' }; },
    update_install: function () { return null; },

    manabi_links: function () {
      return ['お金の流れを知る', '顧客を分ける', '月次を締める'].map(function (h, k) {
        return { head: h, name: '見本の学び ' + (k + 1), decided: k < 2 };
      });
    },
    // the learning screen's own rows, so that every list of the screen shows its groups
    manabi_page_list: function () {
      var own = Array.isArray(window.MANABI_PAGE) ? window.MANABI_PAGE : [];
      if (own.length === 0) {
        own = [
          { group: '戦略', title: '粗利の配分', sub: '見本の説明', decided: true },
          { group: 'リズム', title: '月のリズム', sub: '見本の説明', decided: true, yt: true },
          { group: '仕事', title: '休み方', sub: '見本の説明', decided: false }
        ];
      }
      return own.map(function (r) {
        return { decided: r.decided === true, group: r.group, sub: r.sub, title: r.title, yt: r.yt === true };
      });
    },
    help_screens: function () {
      return ['bunseki', 'kokyaku', 'sanbo', 'getsuji', 'manabi', 'settings', 'jisha', 'src', 'aikoza', 'tenken'];
    },

    kokyaku_bubble: function () {
      return { as_of: ymd(today), customers: CUSTOMERS, groups: groups(), has_data: true, thresholds: THRESHOLDS, unfilled: 0 };
    },
    kokyaku_status10: status10,
    kokyaku_xray_list: function () {
      return { customers: CUSTOMERS.map(function (c) {
        return { active: c.active, class: c.class, email: c.email, id: c.id, name: c.name, purchases: c.purchases,
          total_paid: c.total_paid };
      }), has_data: true, unfilled: 0 };
    },
    kokyaku_xray_get: function (a) { return xray(a && a.customerId); },
    kokyaku_xray_update: function (a) { return xray(a && a.customerId); },
    kokyaku_monthly_series: function (a) {
      return { customer_id: (a && a.customerId) || null, has_data: true, months: MONTHS.map(function (m, k) {
        return { amount: sales[k], customers: 3 + (k % 4), month: m, purchases: 5 + (k % 5) };
      }) };
    },
    label_map_list: function () { return { count: 0, items: [] }; },
    label_map_upsert: function () { return { count: 0, items: [] }; },
    label_map_delete: function () { return { deleted: 0 }; },
    label_map_apply: function () { return { already_filled_layer_customers: 0, applied_customers: 0, labels_without_map: 0 }; },
    data_status: function () {
      return { customer: CUSTOMERS.length, customer_month: 60, import_accounting: 6, import_marketing: 0,
        import_payment: 120, pocket: 0, product: 4, strac: MONTHS.length * 5 };
    },
    uriage_daily: uriageDaily,

    csv_import_atmark_bytes: function (a) { return importReport(a, 'atmark'); },
    csv_import_product_bytes: function (a) { return importReport(a, 'product'); },
    csv_import_customer_bytes: function (a) { return importReport(a, 'customer'); },
    csv_import_customer_month_bytes: function (a) { return importReport(a, 'customer_month'); },
    csv_import_utage_uriage_bytes: function (a) { return importReport(a, 'import_payment'); },
    csv_sample_get: function () { return '名前,メール\n見本 一郎,mihon1@example.invalid\n'; },
    utage_save_key: function () { return null; },
    utage_delete_key: function () { return null; },
    utage_status: function () {
      return { customer_rows_in_db: CUSTOMERS.length, customer_uniq_in_db: CUSTOMERS.length, has_key: true,
        masked_key: 'mihon…1111', payment_rows_in_db: 80, payment_sum_in_db: 2222000 };
    },
    utage_verify: function () {
      return { funnels_count: 3, events_count: 11, paid_events_count: 7, members_count: 111, accounts_count: 1 };
    },
    utage_fetch: function (a) {
      return { source: 'utage', period_from: (a && a.fromYmd) || ymd(daysAgo(30)), period_to: (a && a.toYmd) || ymd(today),
        customers_found: 3, customers_inserted: 0, customers_skipped_existing: 3, customers_skipped_error: 0,
        payments_found: 3, payments_inserted: 0, payments_skipped_existing: 3, payments_skipped_error: 0,
        payments_total_amount: 33000, funnel_daily_rows: 0, event_paid_rows: 0, customer_month_inserted: 0,
        api_calls: 3, dropped_rate_limit: 0, dropped_server_error: 0, dropped_network: 0, dropped_other: 0,
        sample_customers: [], sample_payments: [], errors: [], coverage_note: '見本の取り込みです' };
    },
    utage_reconcile: function () {
      return { as_of: ymd(today), rows: [], total_origin_count: 0, total_origin_amount: 0, total_imported_count: 0,
        total_imported_amount: 0, total_diff_count: 0, total_diff_amount: 0, verdict: '見本', imported_source_note: '' };
    },
    stripe_save_key: function () { return null; },
    stripe_delete_key: function () { return null; },
    stripe_status: function () { return { has_key: true, masked_key: 'sk_test_…1111', rows_in_db: 40, sum_in_db: 1111000 }; },
    stripe_verify: function () {
      return { id: 'acct_mihon', display_name: '見本の店', email: 'mihon@example.invalid', country: 'JP',
        default_currency: 'jpy', livemode: false };
    },
    stripe_fetch: function (a) {
      return { source: 'stripe', period_from: (a && a.fromYmd) || ymd(daysAgo(30)), period_to: (a && a.toYmd) || ymd(today),
        found: 2, inserted: 0, skipped_existing: 2, skipped_error: 0, refunds_netted: 0 };
    },
    stripe_subs_this_month: function () {
      return { month_end: THIS_MONTH + '-28', month_start: THIS_MONTH + '-01', mikomi_jpy: 111000, paid_jpy: 222000,
        paused_count: 0, rows: [], senmatsu_same_day_end: ymd(daysAgo(30)), senmatsu_same_day_jpy: 200000,
        senmatsu_total_jpy: 330000, senmatsu_ym: MONTHS[MONTHS.length - 2], subs_error: null, this_month: THIS_MONTH,
        tsuki_gokei_jpy: 333000, yotei_jpy: 111000 };
    },

    settings_get_thresholds: thresholds,
    settings_set_thresholds: thresholds,
    setup_get: function () {
      return { done: true, headcount: HEADCOUNT, target_atmark: 20000000, target_by: MONTHS[MONTHS.length - 1],
        since: MONTHS[0], katachi: 'kojin', yakuin_hoshu_monthly: null, decided_at: ymd(daysAgo(60)) };
    },
    setup_set: function () { return ANSWERS.setup_get(); },
    sample_data_status: function () { return { has_data: true, installed: true, installed_at: stamp(daysAgo(7)), rows: 333 }; },
    sample_data_install: function () { return { copied: { customer: CUSTOMERS.length }, ok: true }; },
    sample_data_install_bytes: function () { return { copied: { customer: CUSTOMERS.length }, ok: true }; },
    sample_data_remove: function () { return { ok: true }; },

    mf_save_credentials: function () { return null; },
    mf_status: function () {
      return { has_credentials: true, connected: true, last_sync_at: stamp(daysAgo(1)), last_sync_error: null,
        redirect_uri: 'http://127.0.0.1:27851/callback', key_unreadable: false };
    },
    mf_connect: function () { return null; },
    mf_fetch_now: function () { return { last_error: null, last_http: 200, rows_written: 3 }; },
    mf_office_info: function () {
      return { name: '見本の事業所', code: 'MIHON-0001', katachi: 'kojin', start_month: 1, since: MONTHS[0] };
    },
    mf_accounts: function () {
      return [{ id: 'a1', name: '給料手当', category: '販売費及び一般管理費', sub_accounts: [] },
        { id: 'a2', name: '地代家賃', category: '販売費及び一般管理費', sub_accounts: [] }];
    },
    metrics_money: moneyMetrics,
    mf_monthly_series: function () { return series('見本'); },
    mapping_get: function () {
      return [{ account_id: 'a1', account_name: '給料手当', sub_account_id: null, sub_account_name: null, kind: 'human' },
        { account_id: 'a2', account_name: '地代家賃', sub_account_id: null, sub_account_name: null, kind: 'fixed' }];
    },
    mapping_set: function (a) { return (a && a.items && a.items.length) || 0; },
    strac_series: stracSeries,
    strac_account_diff: function (a) { return { month: (a && a.month) || THIS_MONTH, months_avg: 12, rows: [] }; },

    persona_list: function () {
      var p = persona();
      return [{ name: p.name, size: 64, updated_at: p.updated_at, path: p.path }];
    },
    persona_list_archived: function () { return []; },
    persona_read: function (a) { return persona(a && a.name); },
    persona_delete: function () { return '/mihon/trash/見本のお客さま.md'; },
    persona_archive: function () { return '/mihon/persona/アーカイブ/見本のお客さま.md'; },
    persona_unarchive: function () { return '/mihon/persona/見本のお客さま.md'; },
    persona_export_preview: function (a) {
      return { source_persona: (a && a.name) || '見本のお客さま', target_dir: (a && a.projectDir) || '/mihon/project',
        actions: [{ kind: 'create', path: 'context/persona.md', description: '見本：人物像を置きます', content_preview: null }],
        backup_dir: null, warnings: [] };
    },
    persona_export_to_claude: function (a) {
      return { source_persona: (a && a.name) || '見本のお客さま', target_dir: (a && a.projectDir) || '/mihon/project',
        performed_actions: [], backup_dir: null };
    },
    persona_import_from_dir: function (a) { return { imported: [], skipped: [], scanned_dir: (a && a.projectDir) || '' }; },
    taiwa_questions: function () {
      return [{ no: 1, kata: 1, kata_label: '見本の型', prompt: '見本の問いです。', why: '見本です。', followup: '',
        section: '見本', subsection: '', main_field: 'q1', fu_field: 'q1_fu', ai_generated: false, is_kata_start: true,
        is_kata_end: true }];
    },
    taiwa_nige_michi: function () { return ['見本のヒントです。']; },
    taiwa_create_blank: function (a) { return persona(a && a.name); },
    taiwa_write_answer: function (a) { return persona(a && a.name); },
    aidoku_folders_get: function () { return []; },
    aidoku_folders_set: function () { return null; },
    aidoku_default_candidates: function () { return []; },
    aidoku_scan: function (a) {
      return { engine: 'claude', folder: (a && a.path) || '', readable: false, reason: '見本モードでは読みません',
        sessions: [], total_count: 0, oldest_jst: null, newest_jst: null };
    },
    aidoku_prefix: function () { return null; },
    kiroku_search: function () { return { deep_dig_hint: '見本モードでは記録を探しません。', hits: [] }; },

    sanbo_send: function (a) {
      return { agent: (a && a.agent) || 'orin', answer: '見本の答えです。実際の相談はアプリの中で行えます。',
        conversation_id: 'mihon', incident_id: (a && a.incidentId) || 2, message_id: 'mihon-1',
        metrics_prefix_added: false };
    },
    sanbo_agents: function () {
      return [{ code: 'orin', name: 'オリン', role: '見本の相談役', lead: '見本です。', placeholder: '相談を書いてください',
        ready: true }];
    },
    sanbo_engines: function () {
      return [{ code: 'A', name: '見本 A', note: '見本', ready: true, is_default: true },
        { code: 'B', name: '見本 B', note: '見本', ready: true, is_default: false }];
    },
    sanbo_history: function (a) { return history((a && a.incidentId) || 2); },
    sanbo_incidents: function () { return incidents(); },
    sanbo_incident_counts: function () { return { active: 2, archived: 0, deleted: 0 }; },
    sanbo_finish_incident: function (a) { return { decision_ids: [], incident_id: (a && a.incidentId) || 2 }; },
    sanbo_incident_rename: function () { return null; },
    sanbo_incident_archive: function () { return null; },
    sanbo_incident_unarchive: function () { return null; },
    sanbo_incident_delete: function () { return null; },
    sanbo_incident_restore: function () { return null; },
    sanbo_mark_decision: function () { return null; },
    sanbo_previous_brief: function () {
      return { incident_id: 1, happened_at: stamp(daysAgo(9)), finished_at: stamp(daysAgo(9)), next_topic: null,
        open_decisions: [{ id: 1, what: '見本：広告を一つ試す', deadline: ymd(daysAgo(-7)), status: 'open',
          decided_at: ymd(daysAgo(9)) }] };
    },
    sanbo_seigousei_snapshot: function () {
      return { n_customer: CUSTOMERS.length, n_email: CUSTOMERS.length, n_layer: CUSTOMERS.length, n_type: CUSTOMERS.length,
        n_rhombix: CUSTOMERS.length,
        n_strength: 0, n_inflow: CUSTOMERS.length, n_pay: 120, sum_pay: 3333000, n_pay_matched: 110,
        sum_pay_matched: 3000000, n_pay_unmatched: 10, sum_pay_unmatched: 333000, latest_pay: ymd(daysAgo(1)),
        n_customer_month: 60, sum_customer_month: 3000000, min_customer_month: MONTHS[0] + '-01',
        max_customer_month: ymd(daysAgo(2)), n_product: 4, gap_days_pay_vs_month: 1 };
    },
    bansou_tenken_snapshot: function () {
      return { mf_last_ok_at: stamp(daysAgo(1)), strac_max_at: stamp(daysAgo(1)), import_payment_max_at: stamp(daysAgo(1)),
        stale_days: 0, n_unmapped_accounts: 0, n_pay: 120, n_pay_matched: 110, n_pay_unmatched: 10,
        sum_pay_unmatched: 333000, diff_month: THIS_MONTH, diff_sales_yen: sales[sales.length - 1],
        diff_payment_yen: sales[sales.length - 1] - 11000, diff_abs_yen: 11000, gap_days_pay_vs_month: 1,
        n_customer: CUSTOMERS.length, n_email_missing: 0, n_layer_missing: 0,
        n_type_missing: 0, n_rhombix_missing: 0, n_strength_missing: CUSTOMERS.length,
        n_inflow_missing: 0, total_missing: CUSTOMERS.length, n_product: 4 };
    },
    stance_get: stance,
    stance_set: stance,
    torikomi_ichiran_status: function () { return TORIKOMI; },
  };

  // The answer for a name the table does not know, by the shape of the name.
  function bySuffix(name) {
    var lists = ['_list', '_history', '_folders_get', '_candidates'];
    var objects = ['_status', '_get', '_counts', '_check', '_stamp'];
    var ends = function (s) { return name.length >= s.length && name.slice(-s.length) === s; };
    if (lists.some(ends)) return [];
    if (objects.some(ends)) return {};
    return null;
  }

  function invoke(name, args) {
    return new Promise(function (resolve) {
      var key = String(name);
      try {
        resolve(Object.prototype.hasOwnProperty.call(ANSWERS, key) ? ANSWERS[key](args || {}) : bySuffix(key));
      } catch (e) {
        console.error('mihon invoke failed:', key, e);
        resolve(null);
      }
    });
  }

  var bridge = {
    core: { invoke: invoke },
    event: { listen: function () { return Promise.resolve(function () {}); } },
  };
  window.__QUORVANE__ = bridge;
  if (!bridge.invoke) bridge.invoke = invoke;

  try { localStorage.setItem('quorvane_doui_20260827', String(Date.now())); } catch (e) { /* storage refused */ }

  function whenReady() {
    addBanner();
    var doui = document.getElementById('doui-back');
    if (doui) doui.classList.remove('on');
    window.__QUORVANE_TEST_TORIKOMI__ = TORIKOMI;
    if (typeof window.__torikomi_ichiran_refresh__ === 'function') {
      try { window.__torikomi_ichiran_refresh__(); } catch (e) { console.error('mihon:', e); }
    }
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', whenReady);
  else whenReady();

  window.__QUORVANE_MIHON__ = { on: true, version: VERSION };
  console.log('[mihon] 見本モードで動いています。');
})();
