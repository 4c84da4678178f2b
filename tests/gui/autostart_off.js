// Second run (after prelude.js, as the body of an async function): switches start at login
// off again from the page.
const q = window.__QUORVANE__;
const before = await settle(q.core.invoke('plugin:autostart|is_enabled'));
const off = await settle(q.core.invoke('plugin:autostart|disable'));
const after = await settle(q.core.invoke('plugin:autostart|is_enabled'));
const ok = before.ok && before.v === true && off.ok && off.v === null && after.ok && after.v === false;
return { ok, before, off, after };
