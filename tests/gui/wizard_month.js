// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT on a fresh home: the setup wizard's
// month entry, left empty, must look empty in this engine (whose own month field draws a month
// in an empty field) — nothing but its "未定" placeholder — and be saved as empty.
// Answers { ok, failed, results, month }.
const ok = document.getElementById('doui-ok');
if (ok && document.getElementById('doui-back').classList.contains('on')) ok.click();
check('wizard_shown', await until(() => !document.getElementById('setup').hidden), 'no wizard');
const wizard = document.getElementById('setup');
const tops = [];
const top = () => Math.round(wizard.querySelector('.setup-box').getBoundingClientRect().top);
tops.push(top());
for (const step of ['1', '2', '3']) {
  wizard.querySelector(`.setup-p[data-p="${step}"] [data-next]`).click();
  await frame();
  tops.push(top());
}
check('box_keeps_its_place', tops.every((t) => t === tops[0]), tops);

const input = document.getElementById('su-by');
const looks = () => ({
  value: input.value,
  note: input.matches(':placeholder-shown') && input.placeholder.startsWith('未定'),
  drawn: input.value !== '' && getComputedStyle(input).color !== 'rgba(0, 0, 0, 0)',
});
await frame();
check('empty_looks_empty', JSON.stringify(looks()) === JSON.stringify({ value: '', note: true, drawn: false }), looks());
check('shot_empty', (await shot('wizard-month-empty')) === 'ok', 'snapshot');

// a quick button fills it, and it shows what it holds
wizard.querySelector('[data-years="1"]').click();
await frame();
const chosen = looks();
check('chosen_looks_chosen', /^\d{4}-\d{2}$/.test(chosen.value) && !chosen.note && chosen.drawn, chosen);
check('shot_chosen', (await shot('wizard-month-chosen')) === 'ok', 'snapshot');

// emptied again (as a person clearing it would), then saved: nothing is saved for the month
input.value = '';
input.dispatchEvent(new Event('input', { bubbles: true }));
input.dispatchEvent(new Event('blur'));
await frame();
check('emptied_looks_empty', looks().note && !looks().drawn, looks());

const core = window.__QUORVANE__.core;
const invoke = core.invoke;
let sent = null;
const saved = new Promise((resolve) => {
  core.invoke = (name, args) => {
    const p = Promise.resolve(invoke(name, args));
    if (name === 'setup_set') { sent = args; p.then(() => resolve(true), () => resolve(false)); }
    return p;
  };
});
document.getElementById('su-done').click();
check('saved', await saved, sent);
check('sent_no_month', sent && sent.targetBy === null, sent);
return verdict({ month: sent && sent.targetBy });
