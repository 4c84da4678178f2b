// The sample card of the own-data screen (its markup is the screen's): what the database holds,
// installing the shipped sample or a picked sample.db, and removing the sample again (two presses).
// Loads the sample's state when this script runs; installing or removing the sample reloads the page.
(function () {
  'use strict';

  var T = window.__dsTools;
  var $ = function (id) { return document.getElementById(id); };

  var stateLine = $('sample-data-state');
  var installBtn = $('sample-data-install');
  var removeBtn = $('sample-data-remove');
  var fileRow = $('sample-data-file-row');
  var fileInput = $('sample-data-file');
  var fileBtn = $('sample-data-install-file');
  var msg = $('sample-data-msg');
  if (!stateLine) return;

  function show(node, on) { if (node) node.hidden = !on; }
  function say(text) { if (msg) msg.textContent = text; }

  if (!window.__ipc()) {
    stateLine.textContent = 'この箱は、AI-Orin＆経営アプリのアプリの中でだけ動きます（いまはブラウザで開いています）。';
    if (installBtn) installBtn.disabled = true;
    if (fileBtn) fileBtn.disabled = true;
    show(removeBtn, false);
    return;
  }

  T.settle('sample_data_status').then(function (r) {
    if (!r.ok) {
      stateLine.textContent = '状態を読めませんでした：' + window.__errText(r.error);
      return;
    }
    var st = r.value && typeof r.value === 'object' ? r.value : {};
    if (st.installed === true) {
      stateLine.textContent = 'サンプルデータが入っています（' + (st.installed_at == null ? '' : st.installed_at) + '）。印は「見本」のまま出ます。';
      show(installBtn, false);
      show(fileRow, false);
      show(removeBtn, true);
    } else if (st.has_data === true) {
      stateLine.textContent = 'ご自身のデータが入っています（' + (st.rows == null ? 0 : st.rows) + ' 行）。サンプルは入れません。';
      show(installBtn, false);
      show(fileRow, false);
      show(removeBtn, false);
    } else {
      stateLine.textContent = '何も入っていません。';
      show(installBtn, true);
      show(fileRow, true);
      show(removeBtn, false);
    }
  });

  // One backend step of the box: the button waits, the message line tells, success reloads.
  function run(btn, busyText, failLead, name, args) {
    btn.disabled = true;
    say(busyText);
    T.settle(name, args).then(function (r) {
      if (r.ok) { window.__pageReload(); return; }
      say(failLead + window.__errText(r.error));
      btn.disabled = false;
    });
  }

  if (installBtn) {
    installBtn.addEventListener('click', function () {
      run(installBtn, '入れています…', '入れられませんでした：', 'sample_data_install');
    });
  }

  if (fileBtn) {
    fileBtn.addEventListener('click', function () {
      var file = fileInput && fileInput.files && fileInput.files[0];
      if (!file) { say('先にファイルを選んでください（sample.db）'); return; }
      fileBtn.disabled = true;
      say('入れています…');
      file.arrayBuffer().then(function (buf) {
        run(fileBtn, '入れています…', '入れられませんでした：', 'sample_data_install_bytes',
          { bytes: Array.from(new Uint8Array(buf)) });
      }, function (e) {
        say('入れられませんでした：' + window.__errText(e));
        fileBtn.disabled = false;
      });
    });
  }

  if (removeBtn) {
    removeBtn.addEventListener('click', function () {
      window.__kakunin(removeBtn, 'もう一度押すと消します', function () {
        run(removeBtn, '消しています…', '消せませんでした：', 'sample_data_remove');
      });
    });
  }
})();
