// The version line of the foot menu: the version, a development-build mark
// and the build time; pressing the version text checks for a newer version.
// Outside the application window the build time reads "（ブラウザ）".
(function () {
  'use strict';

  var root = document.documentElement;
  root.setAttribute('data-app-kind', 'prod');
  var ver = document.getElementById('app-ver');
  var kind = document.getElementById('app-kind');
  var stamp = document.getElementById('build-stamp');
  if (!window.__ipc()) {
    if (stamp) stamp.textContent = '（ブラウザ）';
    if (/(^|[?&])dev=1(&|$)/.test(window.location.search.replace(/^\?/, ''))) root.setAttribute('data-app-kind', 'dev');
    return;
  }

  var ask = window.__call;
  function ignore() {}

  ask('app_version').then(function (v) {
    if (ver) ver.textContent = 'v' + v;
  }, ignore);
  ask('app_kind').then(function (k) {
    if (!k) return;
    if (kind) {
      kind.textContent = '（' + k + '）';
      kind.classList.add('is-dev');
    }
    root.setAttribute('data-app-kind', 'dev');
  }, ignore);
  if (ver) {
    ver.style.cursor = 'pointer';
    ver.title = '押すと、新しい版が出ていないか確かめます。';
    ver.addEventListener('click', function () {
      if (typeof window.checkUpdate === 'function') window.checkUpdate(false);
    });
  }
  ask('build_stamp').then(function (s) {
    if (!stamp) return;
    stamp.textContent = '組み立て ' + s;
    stamp.title = 'この実行ファイルを組み立てた時刻です。アプリを開き直しても変わりません。変わるのは組み立て直したときだけです。';
  }, ignore);
})();
