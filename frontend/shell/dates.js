// Month and date entries that a person types into and that show only what they hold.
// The engines' own month and date pickers draw this month or today in an empty field and,
// in some engines, take no typed digits; these entries are plain text fields instead.
//   __readDate(text, kind)   kind 'month' ("YYYY-MM") or 'date' ("YYYY-MM-DD"):
//                            the value written in its one form, null when blank,
//                            undefined when it is not a month or day of the calendar
//   __dateEntry(input, kind) dresses a text input as such an entry (done for every
//                            input with data-hizuke="month" or "date" when the page is ready)
//   __dateValue(input)       what the entry holds, as __readDate reads it
(function () {
  'use strict';

  // Years a person plans or looks back in; anything outside is a slip of the keys.
  var YEAR_MIN = 1900;
  var YEAR_MAX = 2199;

  var KINDS = {
    month: { placeholder: '例：2029-03', length: 7, bad: '年と月を 2029-03 のように入れてください（1900〜2199年）' },
    date: { placeholder: '例：2029-03-31', length: 10, bad: '日付を 2029-03-31 のように入れてください（1900〜2199年）' }
  };

  var two = window.__two;

  // Full-width digits and the usual separators (／ ー 年 月 日 . /) read as typed in ASCII.
  function plain(text) {
    return String(text).replace(/[０-９]/g, function (c) { return String.fromCharCode(c.charCodeAt(0) - 0xfee0); })
      .replace(/[／/.．ー－―‐年月]/g, '-').replace(/日/g, '').trim();
  }

  function daysIn(year, month) { return new Date(Date.UTC(year, month, 0)).getUTCDate(); }

  window.__readDate = function (text, kind) {
    if (text === null || text === undefined) return null;
    var t = plain(text);
    if (t === '') return null;
    var m = kind === 'month'
      ? /^(\d{4})-?(\d{1,2})-?$/.exec(t.length === 6 && /^\d+$/.test(t) ? t.slice(0, 4) + '-' + t.slice(4) : t)
      : /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t.length === 8 && /^\d+$/.test(t)
        ? t.slice(0, 4) + '-' + t.slice(4, 6) + '-' + t.slice(6) : t);
    if (!m) return undefined;
    var year = Number(m[1]), month = Number(m[2]);
    if (year < YEAR_MIN || year > YEAR_MAX || month < 1 || month > 12) return undefined;
    if (kind === 'month') return m[1] + '-' + two(month);
    var day = Number(m[3]);
    if (day < 1 || day > daysIn(year, month)) return undefined;
    return m[1] + '-' + two(month) + '-' + two(day);
  };

  function kindOf(input) {
    var k = input.getAttribute('data-hizuke');
    return KINDS[k] ? k : null;
  }

  window.__dateValue = function (input) {
    if (!input) return null;
    return window.__readDate(input.value, kindOf(input) || 'date');
  };

  // Marks an entry whose text is not a month or day, and writes one that is in its one form.
  function check(input, tidy) {
    var kind = kindOf(input);
    if (!kind) return;
    var v = window.__readDate(input.value, kind);
    var bad = v === undefined;
    input.classList.toggle('hizuke-bad', bad);
    if (bad) {
      input.setAttribute('aria-invalid', 'true');
      input.title = KINDS[kind].bad;
      return;
    }
    input.removeAttribute('aria-invalid');
    input.removeAttribute('title');
    if (tidy && v !== null && input.value !== v) input.value = v;
  }

  window.__dateEntry = function (input, kind) {
    if (!input || !KINDS[kind]) return;
    if (input.classList.contains('hizuke')) return;
    var spec = KINDS[kind];
    input.type = 'text';
    input.setAttribute('data-hizuke', kind);
    input.setAttribute('inputmode', 'numeric');
    input.setAttribute('autocomplete', 'off');
    input.setAttribute('spellcheck', 'false');
    // room for a few separators typed the long way ("2029年3月31日")
    input.maxLength = spec.length + 4;
    if (!input.getAttribute('placeholder')) input.setAttribute('placeholder', spec.placeholder);
    input.classList.add('hizuke');
    input.addEventListener('input', function () {
      if (input.classList.contains('hizuke-bad')) check(input, false);
    });
    input.addEventListener('change', function () { check(input, true); });
    input.addEventListener('blur', function () { check(input, true); });
  };

  function dressAll() {
    var inputs = document.querySelectorAll('input[data-hizuke]');
    for (var i = 0; i < inputs.length; i++) window.__dateEntry(inputs[i], inputs[i].getAttribute('data-hizuke'));
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', dressAll);
  else dressAll();
})();
