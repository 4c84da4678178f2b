// Shared pieces of the persona page tests: a bridge whose answers the test may change (a value,
// { $reject: text }, or a function of the arguments defined in the page; a command without one is
// refused as the window refuses a name it does not know), a question bank of the
// sheet's shape, and documents laid out as the sheet with chosen lines answered.
import { unknownCommandText } from './page.mjs';

export const PLACEHOLDER = '（まだ答えていません）';

/** The data state of a business with customers, so the customers screen shows its cards. */
export const OWN = {
  sample_data_status: { installed: false, has_data: true, rows: 12 },
  data_status: { customer: 12, customer_month: 40, import_accounting: 0, strac: 0 },
};

export const bridge = (answers) => `(() => {
  window.__PE_ANSWERS__ = ${JSON.stringify(answers)};
  const unknown = ${unknownCommandText.toString()};
  const calls = window.__QUORVANE_CALLS__ = [];
  window.__QUORVANE__ = {
    core: {
      invoke(name, args) {
        calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        if (!Object.prototype.hasOwnProperty.call(window.__PE_ANSWERS__, name)) return Promise.reject(unknown(String(name)));
        let v = window.__PE_ANSWERS__[name];
        if (typeof v === 'function') {
          try { v = v(args); } catch (e) { return Promise.reject(String(e && e.message || e)); }
        }
        if (v === undefined) return Promise.resolve(null);
        if (v && typeof v === 'object' && '$reject' in v) return Promise.reject(v.$reject);
        return Promise.resolve(JSON.parse(JSON.stringify(v)));
      },
    },
    event: { listen() { return Promise.resolve(() => {}); } },
  };
})();`;

export const callsOf = (page, name) => page.evaluate((n) => window.__QUORVANE_CALLS__.filter((c) => c.name === n).map((c) => c.args), name);
export const setAnswers = (page, answers) => page.evaluate((a) => Object.assign(window.__PE_ANSWERS__, a), answers);

// Blocks as the sheet has them: first question of each block and its label.
const BLOCKS = [
  [1, '好きなお客さんを1人 捕まえる'], [6, 'その人のかたち'], [12, 'その人の暮らし'], [16, 'その人の中身'],
  [23, '離れていった人との対比'], [25, '実在の3人を1人に合成する'], [29, '今作っているのはどちらか＋核心1行'],
];
export const HINTS = ['逃げ道1', '逃げ道2', '逃げ道3と4', '逃げ道3と4', '逃げ道5', '逃げ道6', '逃げ道7'];

// 33 questions: one section per block, one subsection per question but the last; the label 名前
// stands under Q1, Q25 and Q26, as in the sheet, so a line is only found with its subsection.
export const QUESTIONS = Array.from({ length: 33 }, (_, i) => {
  const no = i + 1;
  let kata = 0;
  for (let b = 0; b < BLOCKS.length; b++) if (no >= BLOCKS[b][0]) kata = b + 1;
  const next = no + 1;
  return {
    no, kata, kata_label: BLOCKS[kata - 1][1],
    prompt: `問い${no}の本文`, why: `理由${no}`, followup: `問い${no}の裏`,
    section: no === 33 ? '核心（1行）' : `章${kata}`, subsection: no === 33 ? '' : `小節${no}`,
    main_field: [1, 25, 26].includes(no) ? '名前' : `主${no}`, fu_field: `裏${no}`,
    ai_generated: no >= 27,
    is_kata_start: BLOCKS.some(([first]) => first === no),
    is_kata_end: no === 33 || BLOCKS.some(([first]) => first === next),
  };
});

/** A document of the sheet's layout; `answers` maps "no:main" / "no:followup" to a value. */
export function sheet(name, answers = {}) {
  const out = [`# ペルソナ｜${name}`, '', '> 対話で埋まっていきます。', ''];
  let section = null;
  let sub = null;
  for (const q of QUESTIONS) {
    if (q.section !== section) { out.push(`## ${q.section}`, ''); section = q.section; sub = null; }
    if (q.subsection !== sub && q.subsection !== '') out.push(`### ${q.subsection}`);
    sub = q.subsection;
    out.push(`- ${q.main_field}：${answers[`${q.no}:main`] ?? PLACEHOLDER}`);
    out.push(`- ${q.fu_field}：${answers[`${q.no}:followup`] ?? PLACEHOLDER}`);
    out.push('');
  }
  return out.join('\n') + '\n';
}

/** Answers for every line of the questions 1..last. */
export function filledUpTo(last) {
  const a = {};
  for (let no = 1; no <= last; no++) { a[`${no}:main`] = `答え${no}`; a[`${no}:followup`] = `裏の答え${no}`; }
  return a;
}
