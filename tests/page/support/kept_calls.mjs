// Backend calls kept across reloads: an init script, run after the stub bridge and before
// the page's scripts, that writes every call into session storage, so that the calls a page
// makes just before it reloads itself can still be read after the reload.
export const KEEP_CALLS = `
  (() => {
    const core = window.__QUORVANE__ && window.__QUORVANE__.core;
    if (!core) return;
    const invoke = core.invoke.bind(core);
    core.invoke = (name, args) => {
      const kept = JSON.parse(sessionStorage.getItem('test.calls') || '[]');
      kept.push({ name, args: args === undefined ? null : args });
      sessionStorage.setItem('test.calls', JSON.stringify(kept));
      return invoke(name, args);
    };
  })();
`;

/** The kept calls of one command name, oldest first. */
export const keptCalls = async (page, name) =>
  (await page.evaluate(() => JSON.parse(sessionStorage.getItem('test.calls') || '[]'))).filter((c) => c.name === name);
