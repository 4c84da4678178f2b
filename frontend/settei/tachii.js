// The stance card of the settings screen ("戦略の決定"): the TALVO position and the direction
// of the next moves, as the advisor is told them with every question. The answer of
// stance_get / stance_set is shown as it comes: its labels, dates and the reason of the
// direction in force. Texts from the backend are written as plain text.
// Loads the stance once when the page is ready; each choice shows the answer of its save.
(function () {
  'use strict';

  var MODE_LABEL = { auto: '自動判定' };
  var OUTSIDE = 'アプリの中で開くと、ここで決められます。';

  var $ = function (id) { return document.getElementById(id); };
  var errorText = window.__errText, call = window.__call;
  function text(v) { return v === null || v === undefined ? '' : String(v); }

  function say(msg, kind) {
    var line = $('st-msg');
    if (!line) return;
    line.className = 'note st-msg' + (kind ? ' ' + kind : '');
    line.textContent = msg;
  }

  function mark(boxId, attr, value) {
    var btns = document.querySelectorAll('#' + boxId + ' button[' + attr + ']');
    for (var i = 0; i < btns.length; i++) {
      var on = btns[i].getAttribute(attr) === value;
      btns[i].classList.toggle('on', on);
      btns[i].setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function paint(a) {
    if (!a || typeof a !== 'object') return;
    var talvo = $('st-talvo-now');
    var hasTalvo = a.talvo_label !== null && a.talvo_label !== undefined;
    talvo.classList.toggle('unset', !hasTalvo);
    talvo.textContent = hasTalvo
      ? '我が社は TALVO の ' + text(a.talvo_label) + (a.talvo_at ? '（' + text(a.talvo_at) + ' に決めました）' : '')
      : 'TALVO はまだ決めていません';
    mark('st-talvo', 'data-talvo', text(a.talvo));

    var mode = text(a.move_mode) || 'auto';
    var modeLabel = MODE_LABEL[mode] || '自分で選択';
    var move = $('st-move-now');
    var hasMove = a.move_label !== null && a.move_label !== undefined;
    move.classList.toggle('unset', !hasMove);
    move.textContent = hasMove
      ? '打ち手の向きは ' + text(a.move_label) + '（' + modeLabel + (a.move_at ? '・' + text(a.move_at) + ' に決めました' : '') + '）'
      : '打ち手の向きはまだ決まっていません（＠が取れていないため自動で置けません）';
    mark('st-move', 'data-move', mode);

    var reason = $('st-move-reason');
    var parts = [];
    if (a.move_reason) parts.push('理由：' + text(a.move_reason));
    if (typeof a.atmark === 'number') parts.push('いまの＠ ' + window.__jaNum(Math.trunc(a.atmark)) + ' 円');
    reason.textContent = parts.join('　／　');
    reason.hidden = parts.length === 0;
  }

  function choose(args) {
    if (!window.__ipc()) { say(OUTSIDE); return; }
    say('保存しています…');
    call('stance_set', args).then(function (a) {
      paint(a);
      say('保存しました。次の相談から AI-Orin に添えて送ります。');
    }, function (e) {
      say('保存に失敗：' + errorText(e), 'err');
    });
  }

  function start() {
    if (!$('set-card-tachii')) return;
    var wire = function (boxId, attr, key) {
      var btns = document.querySelectorAll('#' + boxId + ' button[' + attr + ']');
      for (var i = 0; i < btns.length; i++) {
        (function (btn) {
          btn.addEventListener('click', function () {
            var args = {};
            args[key] = btn.getAttribute(attr);
            choose(args);
          });
        })(btns[i]);
      }
    };
    wire('st-talvo', 'data-talvo', 'talvo');
    wire('st-move', 'data-move', 'move');
    if (!window.__ipc()) { say(OUTSIDE); return; }
    call('stance_get').then(paint, function (e) {
      say('戦略の決定を読めませんでした：' + errorText(e), 'err');
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
