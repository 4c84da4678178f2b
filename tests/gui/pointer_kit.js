// Put after prelude.js in front of the page scripts of pointer_test.sh. A real click of the
// pointer is asked of the test outside the page with a console line "pointer-test: click X Y"
// (the centre of the element, in the window's coordinates); it answers with xdotool, a press and
// a release through the X server as a mouse gives them. pointerClick(el) resolves whether a
// press came at that place (it may come before a page load that the click starts). The test
// puts the run's mode in front as POINTER_MODE.
const pointerClick = (el) => {
  const r = el.getBoundingClientRect();
  const x = Math.round(r.left + r.width / 2);
  const y = Math.round(r.top + r.height / 2);
  const pressed = new Promise((resolve) => {
    const on = (e) => {
      document.removeEventListener('pointerdown', on, true);
      console.log(`pointer-test: pressed ${e.clientX} ${e.clientY} (asked ${x} ${y})`);
      resolve(Math.abs(e.clientX - x) <= 1 && Math.abs(e.clientY - y) <= 1);
    };
    document.addEventListener('pointerdown', on, true);
  });
  console.log(`pointer-test: click ${x} ${y}`);
  return Promise.race([pressed, until(() => false, 15000).then(() => false)]);
};
