// The persona dialogue inside the advisor screen: AI-Orin asks the 33 questions of the question
// sheet one at a time, every answer sent goes straight into the persona's .md (never to the chat
// relay), and a side panel shows the document as it grows. The page keeps only the position;
// what is answered is read back from the document, so a dialogue resumes at its first open line.
// Names, questions and the document are outside text: they go in as text only.
// Loads nothing at the start: each show of the advisor screen takes, after a short wait, the
// dialogue the persona card handed over (__TAIWA_ENTER); it raises quorvane:persona-written
// after each write into a document.
(function () {
  'use strict';

  var PLACEHOLDER = '（まだ答えていません）';
  var ORIN = 'AI-Orin';
  var ME = 'me';
  var TOTAL = 33;
  var EXAMPLE_NAME = '山田 花子';
  var GROWS_INTO = '戦略の決定＞ペルソナ';
  var FINISH = '33問、走り切りました。\nこの .md は「' + GROWS_INTO + '」の中にあります。このまま AI-Orin の相談に使えます。ここで対話モードを閉じます。';
  var THINK_HINT = ['この問いは ', { b: 'AI-Orin の考えどころ' },
    'です。一緒に考える場面なので、思ったことを短く書いてください。書けなければ「わからない」と入れれば構いません。'];
  var ENTER_DELAY = 40;

  // The dialogue state, or null while the mode is off; published for the advisor screen's send.
  var state = null;
  // Answers are taken one after another, so a quick second send never writes past the first.
  var queue = Promise.resolve();
  // Counts the ends of the mode: an entry still reading its document when the mode is ended
  // (another consultation started meanwhile) opens nothing over what the screen shows by then.
  var ended = 0;

  function $(id) { return document.getElementById(id); }
  function str(v) { return v === null || v === undefined ? '' : String(v); }
  var el = window.__el, errText = window.__errText, call = window.__call;
  function screen() { return document.querySelector('.screen[data-screen="sanbo"]'); }
  function publish(s) {
    state = s;
    window.__TAIWA_STATE = s;
  }

  // ---- messages ----

  function say(text) { return window.addMsg(ORIN, text); }
  function sayParts(parts) {
    var body = window.addMsg(ORIN, []);
    if (window.__sbRich) window.__sbRich(body, parts);
    else parts.forEach(function (p) { body.appendChild(document.createTextNode(typeof p === 'string' ? p : str(p.b))); });
    return body;
  }
  function buttons(body, list) {
    var row = el('div', 'tw-btns');
    list.forEach(function (b) {
      var btn = el('button', 'tw-btn', b[0]);
      btn.type = 'button';
      btn.addEventListener('click', b[1]);
      row.appendChild(btn);
    });
    body.appendChild(row);
    scrollEnd();
    return row;
  }
  function hintBox(body, parts) {
    var box = el('div', 'tw-hint');
    if (window.__sbRich) window.__sbRich(box, parts);
    else box.textContent = parts.map(function (p) { return typeof p === 'string' ? p : str(p.b); }).join('');
    body.appendChild(box);
    scrollEnd();
    return box;
  }
  function scrollEnd() {
    var log = $('sb-log');
    if (log) log.scrollTop = log.scrollHeight;
  }

  // Scrolls the log so that the message asking the current question is in sight: the end of the
  // log when the question and what follows it fit, else the question's first line at the top.
  function showAsked(body) {
    var log = $('sb-log');
    var msg = body && body.closest ? body.closest('.sb-msg') : null;
    if (!log || !msg) return;
    var top = msg.getBoundingClientRect().top - log.getBoundingClientRect().top + log.scrollTop - 8;
    log.scrollTop = Math.max(0, Math.min(top, log.scrollHeight - log.clientHeight));
  }

  // ---- reading the document ----

  // The index of the line `- {label}：` under the question's own section and subsection, or -1.
  function findLine(lines, q, label) {
    var start = -1;
    for (var i = 0; i < lines.length; i++) {
      if (lines[i].trim() === '## ' + q.section) { start = i; break; }
    }
    if (start < 0) return -1;
    var end = lines.length;
    for (var j = start + 1; j < lines.length; j++) {
      if (lines[j].indexOf('## ') === 0) { end = j; break; }
    }
    if (q.subsection) {
      var sub = -1;
      for (var k = start + 1; k < end; k++) {
        if (lines[k].trim() === '### ' + q.subsection) { sub = k; break; }
      }
      if (sub < 0) return -1;
      start = sub;
      for (var m = sub + 1; m < end; m++) {
        if (lines[m].indexOf('### ') === 0 || lines[m].indexOf('## ') === 0) { end = m; break; }
      }
    }
    var head = '- ' + label + '：';
    for (var n = start + 1; n < end; n++) {
      if (lines[n].indexOf(head) === 0) return n;
    }
    return -1;
  }

  function answered(lines, q, label) {
    var at = findLine(lines, q, label);
    if (at < 0) return false;
    var value = lines[at].slice(('- ' + label + '：').length).trim();
    return value !== '' && value !== PLACEHOLDER;
  }

  // The first open line, main before follow-up in question order, and how many are filled before it.
  function resumePoint(questions, body) {
    var lines = str(body).split('\n');
    var filled = 0;
    for (var i = 0; i < questions.length; i++) {
      var q = questions[i];
      if (!answered(lines, q, q.main_field)) return { idx: i, phase: 'main', filled: filled };
      filled++;
      if (!answered(lines, q, q.fu_field)) return { idx: i, phase: 'followup', filled: filled };
      filled++;
    }
    return { idx: questions.length, phase: 'main', filled: filled };
  }

  // ---- the side panel ----

  function panel() {
    var p = $('taiwa-panel');
    if (p) return p;
    var scr = screen();
    if (!scr) return null;
    p = el('aside', 'tw-panel');
    p.id = 'taiwa-panel';
    p.hidden = true;
    p.setAttribute('aria-label', 'ペルソナの .md');
    var head = el('div', 'tw-head');
    var title = el('b', 'tw-title');
    title.id = 'taiwa-title';
    var progress = el('span', 'tw-progress');
    progress.id = 'taiwa-progress';
    var stop = el('button', 'tw-btn tw-stop', 'やめる');
    stop.type = 'button';
    stop.id = 'taiwa-stop';
    stop.addEventListener('click', exit);
    head.appendChild(title);
    head.appendChild(progress);
    head.appendChild(stop);
    var block = el('div', 'tw-block');
    block.id = 'taiwa-block';
    var now = el('p', 'tw-now');
    now.id = 'taiwa-now';
    var doc = el('pre', 'tw-doc');
    doc.id = 'taiwa-doc';
    var foot = el('div', 'tw-foot');
    foot.appendChild(el('p', null, '答えた文字はそのまま .md に入ります（要約しません）。'));
    var into = el('p', null, '育っていく先：');
    into.appendChild(el('b', null, GROWS_INTO));
    foot.appendChild(into);
    p.appendChild(head);
    p.appendChild(block);
    p.appendChild(now);
    p.appendChild(doc);
    p.appendChild(foot);
    // beside the log, in its row: the input and the send button below stay where they are
    var log = $('sb-log');
    var row = log && log.parentNode && log.parentNode.classList.contains('sb-logrow') ? log.parentNode : scr;
    row.appendChild(p);
    return p;
  }

  function refreshPanel() {
    var s = state;
    var p = panel();
    if (!s || !p) return;
    p.hidden = false;
    screen().classList.add('taiwa-on');
    $('taiwa-title').textContent = 'ペルソナ｜' + s.name;
    // the question being answered is counted: Q1 reads 1／33, past the last 33／33
    var past = s.q_idx >= s.questions.length;
    $('taiwa-progress').textContent = (past ? TOTAL : Math.min(TOTAL, s.q_idx + 1)) + '／' + TOTAL;
    var q = s.questions[Math.min(s.q_idx, s.questions.length - 1)];
    $('taiwa-block').textContent = q ? '塊 ' + q.kata + '｜' + str(q.kata_label) : '';
    // what the next words sent answer, and into which line they go
    var now = $('taiwa-now');
    now.replaceChildren();
    if (!past && q) {
      var main = s.phase === 'main';
      now.appendChild(el('b', null, 'いま答える問い：Q' + q.no + (main ? '' : '（裏）')));
      now.appendChild(document.createTextNode(str(main ? q.prompt : q.followup) + '　→「' + str(main ? q.main_field : q.fu_field) + '」へ'));
    }
    now.title = now.textContent;
    var doc = $('taiwa-doc');
    doc.replaceChildren();
    var lines = str(s.growing_body).split('\n');
    var mark = s.lastLine ? findLine(lines, s.lastLine.q, s.lastLine.label) : -1;
    var marked = null;
    lines.forEach(function (line, i) {
      var span = el('span', i === mark ? 'tw-line tw-last' : 'tw-line', line + (i < lines.length - 1 ? '\n' : ''));
      if (i === mark) marked = span;
      doc.appendChild(span);
    });
    if (marked) doc.scrollTop = Math.max(0, marked.offsetTop - doc.clientHeight / 2);
  }

  // ---- asking ----

  function current() { return state.questions[state.q_idx]; }

  function ask() {
    var s = state;
    if (s.q_idx >= s.questions.length) return finish();
    var q = current();
    if (q.is_kata_start) say('■ 塊 ' + q.kata + '｜' + str(q.kata_label));
    // the buttons of a question act only while it is still the one asked
    var idx = s.q_idx;
    var phase = s.phase;
    var still = function (fn) { return function () { if (state === s && s.q_idx === idx && s.phase === phase) fn(); }; };
    var body;
    if (phase === 'main') {
      body = say('**Q' + q.no + '／' + TOTAL + '**　' + str(q.prompt));
      if (q.ai_generated) hintBox(body, THINK_HINT);
      buttons(body, [['わからない（塊ごとの逃げ道を出す）', still(wakaranai)], ['この項目は後回し', still(skip)]]);
    } else {
      body = say('**裏を1枚めくる問い**　' + str(q.followup));
      buttons(body, [['この項目は後回し', still(skip)]]);
    }
    refreshPanel();
    showAsked(body);
    return Promise.resolve();
  }

  function advance() {
    var s = state;
    if (s.phase === 'main') s.phase = 'followup';
    else { s.phase = 'main'; s.q_idx++; }
    if (s.q_idx >= s.questions.length) return finish();
    return ask();
  }

  function finish() {
    var s = state;
    s.q_idx = s.questions.length;
    s.phase = 'main';
    say(FINISH);
    return call('persona_read', { name: s.name }).then(function (c) {
      if (state === s && c && typeof c.body === 'string') s.growing_body = c.body;
    }, function () {}).then(function () {
      if (state === s) refreshPanel();
    });
  }

  function wakaranai() {
    if (!state || state.q_idx >= state.questions.length) return;
    var q = current();
    var hint = state.nige[Number(q.kata) - 1];
    var body = window.addMsg(ORIN, []);
    hintBox(body, ['（逃げ道）' + str(hint)]);
  }

  function skip() {
    if (!state || state.q_idx >= state.questions.length) return Promise.resolve();
    return advance();
  }

  function restart() {
    if (!state) return Promise.resolve();
    state.q_idx = 0;
    state.phase = 'main';
    say('では、Q1 から聞き直します。答えた内容はそのまま上書きされます。');
    refreshPanel();
    return ask();
  }

  // Ends the mode, and a name still asked for: the next words sent go to the chat again. What
  // was answered stays in the .md, where the next entry for that name resumes.
  function exit() {
    ended++;
    window.__TAIWA_ASKING_NAME = false;
    var p = $('taiwa-panel');
    if (p) p.hidden = true;
    var scr = screen();
    if (scr) scr.classList.remove('taiwa-on');
    publish(null);
  }

  // The persona card lists the store: it reads the list again after each document written here.
  function written(name) {
    document.dispatchEvent(new CustomEvent('quorvane:persona-written', { detail: name }));
  }

  // One answer: written into the line of the current question and phase, exactly as typed.
  function take(text) {
    var s = state;
    if (!s) return Promise.resolve();
    window.addMsg(ME, text);
    if (s.q_idx >= s.questions.length) return finish();
    var q = current();
    var kind = s.phase;
    return call('taiwa_write_answer', { name: s.name, qNo: q.no, kind: kind, answer: text }).then(function (c) {
      written(s.name);
      if (state !== s) return null;
      if (c && typeof c.body === 'string') s.growing_body = c.body;
      var label = kind === 'main' ? q.main_field : q.fu_field;
      s.lastWrittenField = label;
      s.lastLine = { q: q, label: label };
      refreshPanel();
      return advance();
    }, function (e) {
      if (state === s) say('.md に落とせませんでした：' + errText(e));
    });
  }

  function handleAnswer(text) {
    var run = queue.then(function () { return take(text); });
    queue = run.catch(function () {});
    return run;
  }

  // ---- entering ----

  function enter(name) {
    if (!window.__ipc()) return Promise.resolve();
    name = str(name);
    // a dialogue for a name is no longer waiting for one
    window.__TAIWA_ASKING_NAME = false;
    var book;
    var at = ended;
    var still = function () { return ended === at; };
    return Promise.all([call('taiwa_questions'), call('taiwa_nige_michi')]).then(function (got) {
      book = { questions: Array.isArray(got[0]) ? got[0] : [], nige: Array.isArray(got[1]) ? got[1] : [] };
      return call('persona_read', { name: name }).then(null, function () {
        return call('taiwa_create_blank', { name: name }).then(function (c) {
          written(name);
          return c;
        });
      }).then(function (c) {
        if (still()) open(name, book, c && typeof c.body === 'string' ? c.body : '');
      }, function (e) {
        if (still()) say('ペルソナ .md を作れません：' + errText(e));
      });
    }, function (e) {
      if (still()) say('対話の台帳が読めません：' + errText(e));
    });
  }

  function open(name, book, body) {
    var at = resumePoint(book.questions, body);
    publish({
      active: true, name: name, questions: book.questions, nige: book.nige,
      q_idx: at.idx, phase: at.phase, growing_body: body, lastWrittenField: null, lastLine: null
    });
    $('sb-log').textContent = '';
    var total = book.questions.length;
    if (at.idx >= total) {
      var all = say('ペルソナ「' + name + '」は 33問すべて答えが入っています。\n直したいところがあれば、頭からやり直せます（答えは上書きされます）。');
      buttons(all, [['頭からやり直す', restart], ['やめる', exit]]);
      refreshPanel();
      return;
    }
    if (at.filled > 0) {
      var some = say('ペルソナ「' + name + '」は、' + at.filled + ' 個の欄まで答えが入っています。\n**続きの Q' + book.questions[at.idx].no +
        ' から始めます。**\n答えた言葉はそのまま .md に入ります（要約しません）。');
      buttons(some, [['頭からやり直す', restart], ['やめる', exit]]);
    } else {
      var none = say('ここから 33問、あなたのペルソナ「' + name + '」を組み立てていきます。\n一度に全部は出しません。1問ずつ答えてください。\n' +
        '**答えた言葉はそのまま .md に入ります**（要約しません）。\n塊の切れ目でやめても、そこまでで使える .md が残ります。');
      buttons(none, [['やめる', exit]]);
    }
    ask();
  }

  // ---- the entry signal left by the persona box ----

  function consumeNow() {
    var signal = window.__TAIWA_ENTER;
    window.__TAIWA_ENTER = null;
    if (!signal || typeof signal !== 'object') return;
    if (signal.name !== undefined && signal.name !== null) { enter(signal.name); return; }
    if (!signal.ask_name) return;
    // The name asked for starts another persona: a dialogue under way ends here, so that the
    // name can never be taken as the answer to its open question. What it wrote stays in its
    // .md, where the next entry for that name resumes.
    var left = state;
    if (left) exit();
    $('sb-log').textContent = '';
    if (left) say('ペルソナ「' + left.name + '」との対話は、ここでいったん止めました。答えた分は .md に残っています。一覧でこのペルソナを選んで開き直すと、続きから始まります。');
    window.__TAIWA_ASKING_NAME = true;
    say('ペルソナの名前を教えてください（例：' + EXAMPLE_NAME + '）。\nこの名前で .md を作り、そのまま **33問の対話**を始めます。\n答えた言葉はそのまま .md に入ります（要約しません）。');
    var input = $('sb-input');
    if (input) input.focus();
  }

  function consumeEnter() { setTimeout(consumeNow, ENTER_DELAY); }

  window.__onShow('sanbo', consumeEnter);

  // ---- preview in an ordinary browser ----

  // With ?taiwa_demo=1 and no bridge, a local stand-in answers the dialogue's five commands with
  // one sample question, so the screen can be looked at without the application.
  var DEMO_DELAY = 200;
  var DEMO_NAME = '見本 花子';
  var DEMO_Q = {
    no: 1, kata: 1, kata_label: '好きなお客さんを1人 捕まえる',
    prompt: 'これまで会ってきたお客さんの中で、いちばん相手をしていて楽だった人を1人だけ思い浮かべてください。誰ですか。',
    why: '', followup: 'その人が最初に来たとき、何と言って来ましたか。', section: '顔', subsection: '好きなお客さん1人目',
    main_field: '名前', fu_field: '初めての一言', ai_generated: false, is_kata_start: true, is_kata_end: true
  };

  function demoBridge() {
    var doc = '# ペルソナ｜' + DEMO_NAME + '\n\n## 顔\n\n### 好きなお客さん1人目\n- 名前：' + PLACEHOLDER +
      '\n- 初めての一言：' + PLACEHOLDER + '\n';
    var content = function () { return { name: DEMO_NAME, body: doc, updated_at: '', path: '' }; };
    var answers = {
      taiwa_questions: function () { return [DEMO_Q]; },
      taiwa_nige_michi: function () { return ['思い浮かばないなら、この1週間で名前が真っ先に出てきた1人にしてください。']; },
      persona_read: content,
      taiwa_create_blank: content,
      taiwa_write_answer: function (a) {
        var label = a.kind === 'main' ? DEMO_Q.main_field : DEMO_Q.fu_field;
        var lines = doc.split('\n');
        for (var i = 0; i < lines.length; i++) {
          if (lines[i].indexOf('- ' + label + '：') === 0) { lines[i] = '- ' + label + '：' + str(a.answer).trim(); break; }
        }
        doc = lines.join('\n');
        return content();
      }
    };
    window.__QUORVANE__ = {
      core: {
        invoke: function (name, args) {
          if (!answers[name]) return Promise.reject('見本の画面では使えません：' + name);
          return Promise.resolve(answers[name](args || {}));
        }
      },
      event: { listen: function () { return Promise.resolve(function () {}); } }
    };
  }

  function demo() {
    if (!/[?&]taiwa_demo=1(&|$)/.test(location.search || '') || window.__ipc()) return;
    demoBridge();
    var start = function () {
      var consent = $('doui-back');
      if (consent) consent.classList.remove('on');
      setTimeout(function () {
        if (typeof window.__goto === 'function') window.__goto('sanbo');
        setTimeout(function () { enter(DEMO_NAME); }, DEMO_DELAY);
      }, DEMO_DELAY);
    };
    if (document.readyState === 'complete') start();
    else window.addEventListener('load', start);
  }

  window.__TAIWA_STATE = null;
  window.__taiwaEnter = enter;
  window.__taiwaExit = exit;
  window.__taiwaRestart = restart;
  window.__taiwaWakaranai = wakaranai;
  window.__taiwaSkip = skip;
  window.__taiwaHandleAnswer = handleAnswer;
  window.__taiwaConsumeEnter = consumeEnter;
  demo();
})();
