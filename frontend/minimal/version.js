// The version line: the version the backend reports, or "（ブラウザ）" when
// the page runs outside the application window.
(function () {
  var ver = document.getElementById('app-ver');
  var stamp = document.getElementById('build-stamp');
  var q = window.__QUORVANE__;
  var invoke = q && q.core && q.core.invoke;
  if (!invoke) {
    stamp.textContent = '（ブラウザ）';
    return;
  }
  invoke('app_version', {}).then(function (v) { ver.textContent = 'v' + v; }, function () {});
})();
