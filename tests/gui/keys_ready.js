// Run inside the real window by keys_test.sh while the test closes and quits the window from
// outside: the focus in a text field of the page, as while the owner types, then the line
// "keys-test: ready typing"; the script never answers, so the program ends only as the test
// makes it.
const field = document.createElement('input');
field.type = 'text';
document.body.appendChild(field);
field.focus();
console.log(`keys-test: ready ${document.activeElement === field ? 'typing' : 'unfocused'}`);
// held by the page: a promise no one can reach is collected, and the window takes the script as failed
await new Promise((resolve) => { window.__keysTestHold = resolve; });
