-- The sample database: the figures of an invented company, 株式会社こもれび学舎
-- (an online school with three staff, fiscal year April to March). Every
-- name and number here is made up. The build turns this text into
-- resources/sample.db; installing the sample copies these nine tables into
-- the application database by column name.
--
-- Twenty-five customers and their purchases, and twenty months of accounting
-- figures, all from January 2025 to August 2026: the reports cover the short
-- first fiscal year 2024 (January to March 2025) and the years 2025 and 2026
-- (to August), in the report shape of the accounting service, and the RUREZ
-- rows are what the rebuild makes of those reports with the expense mapping
-- below.

CREATE TABLE customer (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL, genre TEXT NOT NULL DEFAULT 'customer', name TEXT NOT NULL,
    name_kana TEXT, email TEXT, inflow_source TEXT, assignee TEXT, rhombix_position TEXT, layer TEXT, type TEXT,
    strength_slot TEXT, kuchiguse TEXT, first_paid_at TEXT, created_at TEXT NOT NULL
);
CREATE TABLE product (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL, genre TEXT NOT NULL DEFAULT 'product', name TEXT NOT NULL,
    price INTEGER, ppm_quadrant TEXT, layer TEXT, created_at TEXT NOT NULL
);
CREATE TABLE customer_month (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL, genre TEXT NOT NULL DEFAULT 'customer', customer_id INTEGER NOT NULL,
    transacted_at TEXT NOT NULL, amount_incl INTEGER NOT NULL, product_id INTEGER, memo TEXT, txn_id TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE import_accounting (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL, genre TEXT NOT NULL DEFAULT 'money', imported_at TEXT NOT NULL,
    row_type TEXT NOT NULL, txn_date TEXT, account TEXT, sub_account TEXT, amount INTEGER, memo TEXT, raw TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE strac (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL, genre TEXT NOT NULL DEFAULT 'money', month TEXT NOT NULL,
    account TEXT NOT NULL, sub_account TEXT, bumon TEXT NOT NULL, amount INTEGER NOT NULL, memo TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE expense_mapping (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL DEFAULT 'quorvane', genre TEXT NOT NULL DEFAULT 'money',
    account_id TEXT, account_name TEXT NOT NULL, sub_account_id TEXT, sub_account_name TEXT, kind TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE atmark (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL, genre TEXT NOT NULL DEFAULT 'money', month TEXT NOT NULL,
    gross_profit INTEGER NOT NULL, headcount REAL NOT NULL, created_at TEXT NOT NULL
);
CREATE TABLE axis (
    id INTEGER PRIMARY KEY, source TEXT NOT NULL, genre TEXT NOT NULL DEFAULT 'operation', axis_type TEXT NOT NULL,
    decided_at TEXT NOT NULL, content TEXT NOT NULL, memo TEXT, created_at TEXT NOT NULL
);
CREATE TABLE customer_settings (
    id INTEGER PRIMARY KEY, industry_template TEXT NOT NULL, threshold_amount INTEGER NOT NULL,
    threshold_lapse INTEGER NOT NULL, threshold_stay_low INTEGER NOT NULL, threshold_stay_hi INTEGER NOT NULL,
    fiscal_month INTEGER NOT NULL DEFAULT 12, updated_at TEXT NOT NULL, decided_at TEXT
);

-- ---- products ----------------------------------------------------------------

INSERT INTO product (id, source, name, price, ppm_quadrant, layer, created_at) VALUES
    (1, 'sample', '入門講座（単発）', 19800, 'problem_child', 'front', '2025-01-05 09:00:00'),
    (2, 'sample', '実践講座（3か月）', 148000, 'star', 'middle', '2025-01-05 09:00:00'),
    (3, 'sample', '個別相談（60分）', 33000, 'cash_cow', 'middle', '2025-01-05 09:00:00'),
    (4, 'sample', '年間伴走プログラム', 480000, 'star', 'back', '2025-01-05 09:00:00'),
    (5, 'sample', '教材セット', 9800, 'dog', 'front', '2025-01-05 09:00:00'),
    (6, 'sample', 'オンライン会員（月額）', 5500, 'cash_cow', 'middle', '2025-01-05 09:00:00');

-- ---- customers and purchases ----------------------------------------------------

-- The 25 customers, in the customer words of the X-ray: layer (ベーシック,
-- リーダー, アンバサダー, サポーター, エスコートコンサルタント), type (素直, エセ素直,
-- 頑固) and the Rhombix quadrant (左下, 右上, 右下, 左上).
CREATE TEMP TABLE person (id INTEGER PRIMARY KEY, name TEXT, kana TEXT, inflow TEXT, layer TEXT, type TEXT, rhombix TEXT);
INSERT INTO person VALUES
    (1, '青木 真理子', 'アオキ マリコ', '紹介', 'アンバサダー', '素直', '右上'),
    (2, '石田 健太', 'イシダ ケンタ', 'セミナー', 'エスコートコンサルタント', '頑固', '右上'),
    (3, '上野 由美', 'ウエノ ユミ', '検索', 'リーダー', '素直', '右下'),
    (4, '遠藤 翔', 'エンドウ ショウ', '紹介', 'リーダー', 'エセ素直', '右下'),
    (5, '大西 さくら', 'オオニシ サクラ', 'Instagram', 'サポーター', '素直', '左上'),
    (6, '加藤 大輔', 'カトウ ダイスケ', '検索', 'ベーシック', 'エセ素直', '左下'),
    (7, '木村 彩', 'キムラ アヤ', 'YouTube', 'リーダー', '頑固', '右下'),
    (8, '小林 美咲', 'コバヤシ ミサキ', 'Instagram', 'サポーター', '素直', '左上'),
    (9, '斉藤 拓海', 'サイトウ タクミ', '検索', 'ベーシック', '頑固', '左下'),
    (10, '杉山 浩二', 'スギヤマ コウジ', 'セミナー', 'リーダー', '素直', '右下'),
    (11, '田村 直樹', 'タムラ ナオキ', 'セミナー', 'エスコートコンサルタント', '素直', '右上'),
    (12, '千葉 麻衣', 'チバ マイ', 'Instagram', 'ベーシック', 'エセ素直', '左下'),
    (13, '西村 千尋', 'ニシムラ チヒロ', 'YouTube', 'サポーター', 'エセ素直', '左上'),
    (14, '野口 亮', 'ノグチ リョウ', '検索', 'ベーシック', '素直', '左下'),
    (15, '橋本 香織', 'ハシモト カオリ', 'Instagram', 'ベーシック', '頑固', '左上'),
    (16, '平野 俊', 'ヒラノ シュン', 'セミナー', 'リーダー', 'エセ素直', '右下'),
    (17, '藤井 悠斗', 'フジイ ユウト', '紹介', 'サポーター', '素直', '左上'),
    (18, '松本 優子', 'マツモト ユウコ', '検索', 'リーダー', '頑固', '右下'),
    (19, '村上 奈々', 'ムラカミ ナナ', 'セミナー', 'リーダー', '素直', '右上'),
    (20, '安田 智子', 'ヤスダ トモコ', '検索', 'ベーシック', 'エセ素直', '左下'),
    (21, '吉田 明美', 'ヨシダ アケミ', 'セミナー', 'アンバサダー', '素直', '右上'),
    (22, '岡本 菜摘', 'オカモト ナツミ', 'YouTube', 'サポーター', '頑固', '左上'),
    (23, '佐野 瞳', 'サノ ヒトミ', '紹介', 'リーダー', '素直', '右下'),
    (24, '原田 彩花', 'ハラダ アヤカ', 'YouTube', 'ベーシック', 'エセ素直', '左下'),
    (25, '宮本 聡', 'ミヤモト サトシ', '検索', 'ベーシック', '素直', '左下');

-- What each customer bought: from the first day, `times` purchases of the
-- product, `every` days apart (purchases after 2026-08-31 are not made).
CREATE TEMP TABLE plan (person INTEGER, first_day TEXT, times INTEGER, every INTEGER, product INTEGER, amount INTEGER);
INSERT INTO plan VALUES
    (1, '2025-01-12', 1, 0, 1, 19800), (1, '2025-02-05', 19, 30, 6, 5500),
    (2, '2025-01-20', 1, 0, 1, 19800), (2, '2025-03-01', 1, 0, 4, 480000), (2, '2025-06-10', 5, 60, 3, 33000),
    (3, '2025-02-03', 1, 0, 1, 19800), (3, '2025-03-15', 3, 180, 2, 148000),
    (4, '2025-02-18', 8, 60, 3, 33000),
    (5, '2025-03-02', 1, 0, 5, 9800), (5, '2025-04-01', 17, 30, 6, 5500),
    (6, '2025-03-10', 1, 0, 1, 19800),
    (7, '2025-03-25', 1, 0, 1, 19800), (7, '2025-05-01', 2, 180, 2, 148000),
    (8, '2025-04-20', 16, 30, 6, 5500),
    (9, '2025-05-05', 1, 0, 1, 19800),
    (10, '2025-06-01', 1, 0, 1, 19800), (10, '2025-07-01', 4, 90, 3, 33000),
    (11, '2025-07-02', 1, 0, 1, 19800), (11, '2025-08-01', 1, 0, 4, 480000),
    (12, '2025-07-20', 1, 0, 1, 19800),
    (13, '2025-08-22', 12, 30, 6, 5500),
    (14, '2025-09-09', 1, 0, 1, 19800),
    (15, '2025-09-25', 2, 120, 5, 9800),
    (16, '2025-10-03', 1, 0, 1, 19800), (16, '2025-11-01', 1, 0, 2, 148000),
    (17, '2025-11-04', 9, 30, 6, 5500),
    (18, '2025-11-20', 1, 0, 1, 19800), (18, '2026-01-10', 3, 60, 3, 33000),
    (19, '2025-12-21', 1, 0, 1, 19800), (19, '2026-02-01', 1, 0, 2, 148000),
    (20, '2026-01-26', 1, 0, 1, 19800),
    (21, '2026-02-27', 1, 0, 1, 19800), (21, '2026-04-01', 1, 0, 4, 480000),
    (22, '2026-04-02', 5, 30, 6, 5500),
    (23, '2026-05-16', 1, 0, 1, 19800), (23, '2026-06-20', 2, 45, 3, 33000),
    (24, '2026-07-12', 1, 0, 5, 9800),
    (25, '2026-08-03', 1, 0, 1, 19800);

CREATE TEMP TABLE bought AS
WITH RECURSIVE each_time (person, k, times, every, first_day, product, amount) AS (
    SELECT person, 0, times, every, first_day, product, amount FROM plan
    UNION ALL
    SELECT person, k + 1, times, every, first_day, product, amount FROM each_time WHERE k + 1 < times
)
SELECT person, date(first_day, '+' || (k * every) || ' days') AS day, product, amount
FROM each_time
WHERE date(first_day, '+' || (k * every) || ' days') <= '2026-08-31';

INSERT INTO customer (id, source, name, name_kana, email, inflow_source, rhombix_position, layer, type, first_paid_at,
                      created_at)
SELECT p.id, 'sample', p.name, p.kana, printf('member%02d@example.com', p.id), p.inflow, p.rhombix, p.layer, p.type,
       (SELECT MIN(day) FROM bought WHERE person = p.id), (SELECT MIN(day) FROM bought WHERE person = p.id) || ' 10:00:00'
FROM person AS p ORDER BY p.id;

INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, product_id, txn_id, created_at)
SELECT 'sample', person, day, amount, product, printf('sample-%02d-%s-%d', person, day, product), day || ' 10:00:00'
FROM bought ORDER BY day, person, product;

-- ---- accounting: monthly figures ------------------------------------------------

-- The company opened in January 2025: its first, short fiscal year 2024 runs
-- from January to March 2025, then the years run April to March.
CREATE TEMP TABLE fiscal_year (fy INTEGER PRIMARY KEY, start_date TEXT, months INTEGER);
INSERT INTO fiscal_year VALUES (2024, '2025-01-01', 3), (2025, '2025-04-01', 12), (2026, '2026-04-01', 12);

-- Month n (0 = 2025-01 … 19 = 2026-08), twenty months, and its fiscal year.
CREATE TEMP TABLE month_of AS
WITH RECURSIVE m (n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM m WHERE n < 19)
SELECT n, strftime('%Y-%m', date('2025-01-01', '+' || n || ' months')) AS month,
       CASE WHEN n < 3 THEN 2024 WHEN n < 15 THEN 2025 ELSE 2026 END AS fy
FROM m;

-- Sales rise slowly with a seasonal swing; costs follow the sales or stay put.
CREATE TEMP TABLE sales_of AS
SELECT n, 1225000 + 25000 * n + 90000 * ((n * 7) % 5) AS sales FROM month_of;

-- One line per account and month: `ord` is the account's place in the
-- report, `grp` its group (sales, cost of sales or selling and general
-- expenses), `kind` its expense kind in the mapping.
CREATE TEMP TABLE line (ord INTEGER, account TEXT, grp TEXT, kind TEXT, n INTEGER, amount INTEGER);
INSERT INTO line SELECT 1, '売上高', 'sales', NULL, n, sales FROM sales_of;
INSERT INTO line SELECT 2, '外注費', 'cost', 'variable', n, sales * 12 / 100000 * 1000 FROM sales_of;
INSERT INTO line SELECT 3, '役員報酬', 'sga', 'human', n, 400000 FROM sales_of;
INSERT INTO line SELECT 4, '給料手当', 'sga', 'human', n, CASE WHEN n >= 9 THEN 420000 ELSE 380000 END FROM sales_of;
INSERT INTO line SELECT 5, '法定福利費', 'sga', 'human', n, CASE WHEN n >= 9 THEN 121000 ELSE 115000 END FROM sales_of;
INSERT INTO line SELECT 6, '地代家賃', 'sga', 'fixed', n, 88000 FROM sales_of;
INSERT INTO line SELECT 7, '通信費', 'sga', 'fixed', n, 21000 + 1000 * (n % 3) FROM sales_of;
INSERT INTO line SELECT 8, '旅費交通費', 'sga', 'fixed', n, 12000 + 6000 * ((n * 5) % 3) FROM sales_of;
INSERT INTO line SELECT 9, '消耗品費', 'sga', 'fixed', n, 9000 + 2000 * ((n * 2) % 3) FROM sales_of;
INSERT INTO line SELECT 10, '支払手数料', 'sga', 'variable', n, sales * 36 / 1000 FROM sales_of;
INSERT INTO line SELECT 11, '広告宣伝費', 'sga', 'future', n, 60000 + 20000 * ((n * 3) % 4) FROM sales_of;
INSERT INTO line SELECT 12, '研修費', 'sga', 'future', n, CASE WHEN n % 4 = 1 THEN 30000 ELSE 0 END FROM sales_of;
INSERT INTO line SELECT 13, '新聞図書費', 'sga', 'future', n, 8000 + 1000 * (n % 4) FROM sales_of;

-- The report's total rows, per month.
CREATE TEMP TABLE total (name TEXT, n INTEGER, amount INTEGER);
INSERT INTO total SELECT '売上高合計', n, SUM(amount) FROM line WHERE grp = 'sales' GROUP BY n;
INSERT INTO total SELECT '売上原価', n, SUM(amount) FROM line WHERE grp = 'cost' GROUP BY n;
INSERT INTO total SELECT '販売費及び一般管理費', n, SUM(amount) FROM line WHERE grp = 'sga' GROUP BY n;
INSERT INTO total
SELECT '売上総利益', n, SUM(CASE grp WHEN 'sales' THEN amount WHEN 'cost' THEN -amount ELSE 0 END) FROM line GROUP BY n;
INSERT INTO total SELECT '営業利益', n, SUM(CASE grp WHEN 'sales' THEN amount ELSE -amount END) FROM line GROUP BY n;
INSERT INTO total SELECT '税引前当期純利益', n, amount FROM total WHERE name = '営業利益';

-- ---- accounting: the monthly transition reports ----------------------------------

-- A fiscal year's month columns ("1" … "3" for the first year, "4" … "3"
-- after it); `n` is null for months that have not come yet.
CREATE TEMP TABLE fy_col AS
WITH RECURSIVE p (pos) AS (SELECT 0 UNION ALL SELECT pos + 1 FROM p WHERE pos < 11)
SELECT fy.fy, p.pos, CAST(strftime('%m', date(fy.start_date, '+' || p.pos || ' months')) AS INTEGER) AS col,
       (SELECT n FROM month_of AS m WHERE m.month = strftime('%Y-%m', date(fy.start_date, '+' || p.pos || ' months'))) AS n
FROM fiscal_year AS fy, p WHERE p.pos < fy.months;

-- The report's column heads of each fiscal year.
CREATE TEMP TABLE fy_head AS
SELECT fy, '[' || group_concat('"' || col || '"', ',') || ',"決算整理","合計"]' AS cols
FROM (SELECT fy, col FROM fy_col ORDER BY fy, pos) GROUP BY fy;

CREATE TEMP VIEW all_rows AS
SELECT account AS name, n, amount FROM line UNION ALL SELECT name, n, amount FROM total;

-- The cells of one row: twelve months, the closing adjustment (0) and the total.
CREATE TEMP TABLE cells (fy INTEGER, name TEXT, vals TEXT);
INSERT INTO cells
SELECT fy, name, '[' || group_concat(amount, ',') || ',0,' || SUM(amount) || ']'
FROM (SELECT c.fy, a.name, c.pos, COALESCE((SELECT amount FROM all_rows AS r WHERE r.name = a.name AND r.n = c.n), 0) AS amount
      FROM fy_col AS c,
           (SELECT DISTINCT name FROM all_rows) AS a
      ORDER BY c.fy, a.name, c.pos)
GROUP BY fy, name;

INSERT INTO import_accounting (id, source, genre, imported_at, row_type, raw, created_at)
SELECT y.fy - 2023, 'moneyforward', 'money', '2026-09-01T00:10:00Z', 'transition_pl', json_object(
    'fiscal_year', y.fy,
    'start_date', y.start_date,
    'end_date', (y.fy + 1) || '-03-31',
    'columns', json((SELECT cols FROM fy_head WHERE fy = y.fy)),
    'rows', json_array(
        json_object('name', '売上高合計', 'type', 'total',
                    'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '売上高合計')),
                    'rows', json_array(json_object('name', '売上高', 'type', 'account',
                                                   'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '売上高'))))),
        json_object('name', '売上原価', 'type', 'total',
                    'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '売上原価')),
                    'rows', json_array(json_object('name', '外注費', 'type', 'account',
                                                   'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '外注費'))))),
        json_object('name', '売上総利益', 'type', 'total',
                    'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '売上総利益'))),
        json_object('name', '販売費及び一般管理費', 'type', 'total',
                    'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '販売費及び一般管理費')),
                    'rows', (SELECT json_group_array(json(o)) FROM (
                        SELECT json_object('name', l.account, 'type', 'account', 'values', json(c.vals)) AS o
                        FROM (SELECT DISTINCT ord, account FROM line WHERE grp = 'sga') AS l
                        JOIN cells AS c ON c.fy = y.fy AND c.name = l.account ORDER BY l.ord))),
        json_object('name', '営業利益', 'type', 'total',
                    'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '営業利益'))),
        json_object('name', '税引前当期純利益', 'type', 'total',
                    'values', json((SELECT vals FROM cells WHERE fy = y.fy AND name = '税引前当期純利益')))
    )), '2026-09-01 00:10:00'
FROM fiscal_year AS y;

-- ---- accounting: the trial balances of fiscal year 2026 to August ------------------

-- Closing balance and ratio to sales of each row, April to August 2026.
CREATE TEMP TABLE ytd AS
SELECT name, SUM(amount) AS closing,
       round(SUM(amount) * 100.0 / (SELECT SUM(amount) FROM total WHERE name = '売上高合計' AND n >= 15), 1) AS ratio
FROM all_rows WHERE n >= 15 GROUP BY name;

-- Cells: opening, debit, credit, closing, ratio.
CREATE TEMP VIEW tb_cells AS
SELECT name, json_array(0, CASE WHEN name IN ('売上高', '売上高合計') THEN 0 ELSE closing END,
                        CASE WHEN name IN ('売上高', '売上高合計') THEN closing ELSE 0 END, closing, ratio) AS vals
FROM ytd;

INSERT INTO import_accounting (id, source, genre, imported_at, row_type, raw, created_at)
SELECT 4, 'moneyforward', 'money', '2026-09-01T00:10:00Z', 'trial_balance_pl', json_object(
    'start_date', '2026-04-01',
    'end_date', '2026-08-31',
    'columns', json('["opening_balance","debit_amount","credit_amount","closing_balance","ratio"]'),
    'rows', json_array(
        json_object('name', '売上高合計', 'type', 'total', 'values', json((SELECT vals FROM tb_cells WHERE name = '売上高合計')),
                    'rows', json_array(json_object('name', '売上高', 'type', 'account',
                                                   'values', json((SELECT vals FROM tb_cells WHERE name = '売上高'))))),
        json_object('name', '売上原価', 'type', 'total', 'values', json((SELECT vals FROM tb_cells WHERE name = '売上原価')),
                    'rows', json_array(json_object('name', '外注費', 'type', 'account',
                                                   'values', json((SELECT vals FROM tb_cells WHERE name = '外注費'))))),
        json_object('name', '売上総利益', 'type', 'total', 'values', json((SELECT vals FROM tb_cells WHERE name = '売上総利益'))),
        json_object('name', '販売費及び一般管理費', 'type', 'total',
                    'values', json((SELECT vals FROM tb_cells WHERE name = '販売費及び一般管理費')),
                    'rows', (SELECT json_group_array(json(o)) FROM (
                        SELECT json_object('name', l.account, 'type', 'account', 'values', json(t.vals)) AS o
                        FROM (SELECT DISTINCT ord, account FROM line WHERE grp = 'sga') AS l
                        JOIN tb_cells AS t ON t.name = l.account WHERE json_extract(t.vals, '$[3]') <> 0 ORDER BY l.ord))),
        json_object('name', '営業利益', 'type', 'total', 'values', json((SELECT vals FROM tb_cells WHERE name = '営業利益'))),
        json_object('name', '税引前当期純利益', 'type', 'total',
                    'values', json((SELECT vals FROM tb_cells WHERE name = '税引前当期純利益')))
    )), '2026-09-01 00:10:00';

INSERT INTO import_accounting (id, source, genre, imported_at, row_type, raw, created_at) VALUES
    (5, 'moneyforward', 'money', '2026-09-01T00:10:00Z', 'trial_balance_bs', json('{
        "start_date": "2026-04-01", "end_date": "2026-08-31",
        "columns": ["opening_balance", "debit_amount", "credit_amount", "closing_balance", "ratio"],
        "rows": [
            {"name": "資産の部", "type": "group", "values": [9120000, 0, 0, 9356300, 100.0], "rows": [
                {"name": "現金及び預金合計", "type": "total", "values": [6310000, 0, 0, 6532300, 69.8], "rows": [
                    {"name": "現金", "type": "account", "values": [48000, 0, 0, 52300, 0.6]},
                    {"name": "普通預金", "type": "account", "values": [6262000, 0, 0, 6480000, 69.3]}
                ]},
                {"name": "売掛金", "type": "account", "values": [395000, 0, 0, 410000, 4.4]},
                {"name": "敷金", "type": "account", "values": [528000, 0, 0, 528000, 5.6]},
                {"name": "工具器具備品", "type": "account", "values": [1887000, 0, 0, 1886000, 20.2]}
            ]},
            {"name": "負債の部", "type": "group", "values": [1484000, 0, 0, 1372000, 14.7], "rows": [
                {"name": "未払金", "type": "account", "values": [248000, 0, 0, 236000, 2.5]},
                {"name": "前受金", "type": "account", "values": [960000, 0, 0, 880000, 9.4]},
                {"name": "預り金", "type": "account", "values": [276000, 0, 0, 256000, 2.7]}
            ]},
            {"name": "純資産の部", "type": "group", "values": [7636000, 0, 0, 7984300, 85.3], "rows": [
                {"name": "資本金", "type": "account", "values": [3000000, 0, 0, 3000000, 32.1]},
                {"name": "繰越利益剰余金", "type": "account", "values": [4636000, 0, 0, 4984300, 53.3]}
            ]}
        ]}'), '2026-09-01 00:10:00');

-- ---- RUREZ rows and the expense mapping ---------------------------------------------

INSERT INTO expense_mapping (id, source, genre, account_name, kind, created_at)
SELECT ord - 1, 'quorvane', 'money', account, kind, '2026-09-01 00:05:00'
FROM (SELECT DISTINCT ord, account, kind FROM line WHERE kind IS NOT NULL) ORDER BY ord;

-- As the rebuild makes them from the transition reports: per fiscal year
-- the sales of every month, then each account's non-zero months.
INSERT INTO strac (source, genre, month, account, sub_account, bumon, amount, memo, created_at)
SELECT 'moneyforward', 'money', month, account, NULL, bumon, amount, 'fy=' || fy, '2026-09-01 00:10:05'
FROM (SELECT m.fy, m.month, m.n, 0 AS ord, '売上高合計' AS account, 'sales' AS bumon, t.amount
      FROM total AS t JOIN month_of AS m ON m.n = t.n WHERE t.name = '売上高合計'
      UNION ALL
      SELECT m.fy, m.month, m.n, l.ord, l.account, l.kind, l.amount
      FROM line AS l JOIN month_of AS m ON m.n = l.n WHERE l.kind IS NOT NULL)
WHERE amount <> 0
ORDER BY fy, ord, n;

-- ---- "@" figures: gross profit of each month over the three staff -------------------

INSERT INTO atmark (source, genre, month, gross_profit, headcount, created_at)
SELECT 'sample', 'money', m.month, t.amount, 3.0, '2026-09-01 00:10:00'
FROM total AS t JOIN month_of AS m ON m.n = t.n WHERE t.name = '売上総利益' ORDER BY m.n;

-- ---- setup profile, stance and classification lines ------------------------------------

INSERT INTO axis (id, source, genre, axis_type, decided_at, content, memo, created_at) VALUES
    (1, 'quorvane_setup', 'operation', 'setup', '2025-04-01',
     '{"done":true,"headcount":3.0,"target_atmark":20000000,"target_by":"2027-03","since":"2025-01-06","katachi":"hojin","yakuin_hoshu_monthly":null,"decided_at":null}',
     '最初の設定（スタッフ数・目標の＠）', '2025-04-01 09:00:00'),
    (2, 'quorvane_settings', 'operation', 'talvo', '2025-04-01', 'F', NULL, '2025-04-01 09:05:00'),
    (3, 'quorvane_settings', 'operation', 'rhombix', '2025-04-01', 'auto', NULL, '2025-04-01 09:05:00');

INSERT INTO customer_settings (id, industry_template, threshold_amount, threshold_lapse, threshold_stay_low,
                               threshold_stay_hi, fiscal_month, updated_at, decided_at)
VALUES (1, 'kyoiku', 100000, 365, 180, 365, 3, '2025-04-01 09:00:00', '2025-04-01');
