// Run inside the real window by QUORVANE_TEST_PAGE_SCRIPT before advisor_walk.js: stores an
// agent code that no catalogue holds and a genre no screen writes, as an older or a damaged
// installation may have left them, for the next start of the window to read. Answers { ok }.
localStorage.setItem('quorvane_sanbo_agent', 'kaikei-old');
localStorage.setItem('quorvane_sanbo_genre', 'old-genre');
const kept = localStorage.getItem('quorvane_sanbo_agent') === 'kaikei-old';
return { ok: kept, failed: kept ? [] : ['stored'], results: {} };
