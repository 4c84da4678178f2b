// The advisor screen's chat: agent tabs, engine bar, the local-data switch, the input and the
// turn through sanbo_send, with the records-only mode of the records agent. Every outside text
// goes into the page as text; only the catalogue's <br>, <b> and </b> become elements.
// Loads the advisors and engines once when the page is ready; repaints its send key on
// quorvane:enter-sends; raises quorvane:sanbo-agent and quorvane:sanbo-incident.
(function () {
  'use strict';

  var AGENT_KEY = 'quorvane_sanbo_agent';
  var LOCAL_KEY = 'quorvane_use_local_data';
  var GENRE_KEY = 'quorvane_sanbo_genre';
  var GUARD_WINDOW_MIN = 10;
  var GUARD_LIMIT = 30;

  // the copy used when the catalogue commands cannot be reached
  var BUILTIN_AGENTS = [
    { code: 'orin', name: 'AI-Orin', ready: true,
      placeholder: '今、ビジネスでひとりで考えると堂々巡りになるあれやこれ',
      hello: 'こんにちは。経営の壁打ち相手、AI-Orin です。<br><br>時間の制限はありません。<b>納得がいくまで</b>話してください。<br>終わるときに「やること1〜2つ」と「いつまでにやるか」を決めます。<br><br>今、ビジネスでひとりで考えると堂々巡りになるあれやこれ、ここで切り分けましょう。ぼんやりとしたことからでいいです。' },
    { code: 'sensei', name: 'AI先生', ready: false,
      placeholder: '分からない言葉・使い方を、そのまま書いてください。',
      hello: 'AI先生です。<br><br>私は<b>教える側</b>です。あなたの会社をどうするかは決めません。<br><br>「＠って何ですか」「ロンビクスの使い方は」「この画面の数字はどこから来ているのか」── 分かるまで何度でも聞いてください。' },
    { code: 'rireki', name: 'AI作業履歴', ready: false,
      placeholder: 'いつごろの、何の話か。覚えている言葉だけで結構です。',
      hello: 'AI作業履歴です。<br><br>これまでの作業の記録から答えます。<b>新しい判断はしません</b>。<br><br>「あのときどうやったか」「なぜそうしたのか」「どこに置いたか」── 覚えている限りお答えします。' },
    { code: 'gasshuku', name: 'AI合宿ナビ', ready: false,
      placeholder: 'とれる時間と、今日考えたいことを1つ。',
      hello: 'AI合宿ナビです。<br><br>ここでは私から<b>考えるべき課題を出しません</b>。道具立てと筋道だけをお渡しします。<br><br>まず決めるのは2つだけです。<b>何時間とるか</b>と、<b>今日それだけを考える1つのこと</b>。<br><br>時間から決めましょう。何時間、机に向かえますか。' }
  ];
  var BUILTIN_ENGINES = [
    { code: 'A', name: 'FAST', sub: '速い・汎用AIが回答（既定）', ready: true, is_default: true,
      note: '材料を引かずに、AIそのものの力で答えます。3つの中でいちばん速いです。これが既定です。考えを整理したいとき・壁打ちしたいときに向きます。' },
    { code: 'C', name: 'NORMAL', sub: 'ヴァルネルメソッドで答える', ready: true, is_default: false,
      note: 'ヴァルネルの知見を呼び出して、ヴァルネルメソッドとして答えます。速さと濃さの真ん中です。' },
    { code: 'B', name: 'DEEP', sub: '過去のデータをたどって深く考える（遅め）', ready: true, is_default: false,
      note: 'ヴァルネルの知見を貯めた台帳を毎回たどってから答えます。3つの中でいちばん時間がかかります（返事まで15秒以上かかることがあります）。いちばん濃いものを試したい方へ。' }
  ];

  // the genres the other screens' ask buttons store; anything else is sent as "sonota"
  var GENRES = ['keiei', 'shukyaku', 'uriage', 'okane', 'seisan', 'hito', 'ai', 'sonota'];

  var agents = BUILTIN_AGENTS;
  var engines = BUILTIN_ENGINES;
  // the agent asked for: the stored one, then the tab chosen; shown only while the catalogue
  // holds it, otherwise the catalogue's first agent stands in
  var wanted = window.__lsGet(AGENT_KEY) || 'orin';
  var state = {
    incidentId: null,
    agent: 'orin',
    engine: 'A',
    useLocal: window.__lsGet(LOCAL_KEY) === '1',
    sending: false,
    sendTimes: [],
    laterOpen: false
  };
  // code → ready, shared with the other scripts of the screen
  window.__sbReady = {};

  function $(id) { return document.getElementById(id); }
  var invoke = window.__call, el = window.__el;

  // ---- rich text made of parts: a string is text, 'br' a line break, {b}, {small}, {pre} ----
  function rich(target, parts) {
    parts.forEach(function (p) {
      if (p === '\n' || p === 'br') target.appendChild(document.createElement('br'));
      else if (typeof p === 'string') target.appendChild(document.createTextNode(p));
      else if (p.b !== undefined) target.appendChild(el('b', null, p.b));
      else if (p.small !== undefined) target.appendChild(el('small', 'sb-small', p.small));
      else if (p.pre !== undefined) target.appendChild(el('pre', 'sb-pre', p.pre));
    });
    return target;
  }
  window.__sbRich = rich;

  // The catalogue's texts: <br>, <b> and </b> become elements, anything else stays text.
  function catalogueText(target, html) {
    var bold = null;
    String(html || '').split(/(<br\s*\/?>|<b>|<\/b>)/i).forEach(function (tok) {
      if (!tok) return;
      var t = tok.toLowerCase();
      if (/^<br\s*\/?>$/.test(t)) (bold || target).appendChild(document.createElement('br'));
      else if (t === '<b>') { if (!bold) { bold = document.createElement('b'); target.appendChild(bold); } }
      else if (t === '</b>') bold = null;
      else (bold || target).appendChild(document.createTextNode(tok));
    });
    return target;
  }
  window.__sbCatalogueText = catalogueText;

  // An advisor answer: **bold** on one line, "- " / "* " at a line start becomes "・ ".
  function answerText(target, text) {
    String(text === null || text === undefined ? '' : text).split('\n').forEach(function (line, i) {
      if (i > 0) target.appendChild(document.createElement('br'));
      line = line.replace(/^[-*]\s+/, '・ ');
      line.split(/\*\*(.+?)\*\*/).forEach(function (piece, j) {
        if (piece === '') return;
        if (j % 2 === 1) target.appendChild(el('b', null, piece));
        else target.appendChild(document.createTextNode(piece));
      });
    });
    return target;
  }

  function plainText(target, text) {
    String(text === null || text === undefined ? '' : text).split('\n').forEach(function (line, i) {
      if (i > 0) target.appendChild(document.createElement('br'));
      if (line) target.appendChild(document.createTextNode(line));
    });
    return target;
  }

  function scrollEnd() {
    var log = $('sb-log');
    if (log) log.scrollTop = log.scrollHeight;
  }

  // Adds a message and answers the element holding its text. `text` may be a string or a list
  // of rich parts; a user message keeps its text as typed.
  function addMsg(speaker, text) {
    var log = $('sb-log');
    var isUser = speaker === 'user' || speaker === 'me';
    var row = el('div', 'sb-msg ' + (isUser ? 'sb-user' : 'sb-ai'));
    if (!isUser) {
      var icon = el('img', 'sb-icon');
      icon.setAttribute('src', 'img/orin.png');
      icon.setAttribute('alt', '');
      row.appendChild(icon);
    }
    var body = el('div', 'sb-body');
    if (Array.isArray(text)) rich(body, text);
    else if (isUser) plainText(body, text);
    else answerText(body, text);
    row.appendChild(body);
    log.appendChild(row);
    scrollEnd();
    var close = $('sb-close');
    if (close) close.hidden = false;
    return body;
  }
  window.addMsg = addMsg;

  function addCentre(text) {
    var row = el('div', 'sb-centre', text);
    $('sb-log').appendChild(row);
    scrollEnd();
    return row;
  }

  function dots(body) {
    var d = el('span', 'sb-dots');
    for (var i = 0; i < 3; i++) d.appendChild(el('i', null, ''));
    body.appendChild(d);
    return d;
  }

  function agentRow(code) {
    for (var i = 0; i < agents.length; i++) if (agents[i].code === code) return agents[i];
    return null;
  }
  function settleAgent() {
    state.agent = agentRow(wanted) ? wanted : agents[0].code;
  }
  function storedGenre() {
    var g = window.__lsGet(GENRE_KEY);
    return GENRES.indexOf(g) >= 0 ? g : 'sonota';
  }
  function engineRow(code) {
    for (var i = 0; i < engines.length; i++) if (engines[i].code === code) return engines[i];
    return null;
  }

  // ---- agent tabs ----
  function renderTabs() {
    var ready = $('sb-tabs');
    var later = $('sb-later-tabs');
    ready.textContent = '';
    later.textContent = '';
    var waiting = 0;
    agents.forEach(function (a) {
      var tab = el('button', 'sb-tab' + (a.code === state.agent ? ' on' : ''));
      tab.type = 'button';
      tab.setAttribute('data-agent', a.code);
      tab.appendChild(el('span', 'sb-tab-name', a.name));
      if (!a.ready) {
        tab.appendChild(el('span', 'sb-tab-mark', '準備中'));
        waiting++;
        later.appendChild(tab);
      } else {
        ready.appendChild(tab);
      }
      tab.addEventListener('click', function () { chooseAgent(a.code); });
    });
    var cur = agentRow(state.agent);
    if (cur && !cur.ready) state.laterOpen = true;
    $('sb-later').hidden = waiting === 0;
    later.hidden = !state.laterOpen;
    $('sb-later-btn').textContent = (state.laterOpen ? '▾' : '▸') + ' これから増える相手（' + waiting + '）';
  }

  function dress() {
    var a = agentRow(state.agent);
    $('sb-input').setAttribute('placeholder', a.placeholder || '');
    state.incidentId = null;
    $('sb-log').textContent = '';
    var body = addMsg('ai', []);
    catalogueText(body, a.hello);
    if (!a.ready) {
      var note = addMsg('ai', []);
      if (a.code === 'rireki') {
        rich(note, ['答えを組み立てるAIはまだ繋がっていません。', { b: 'ただし、記録を探すところは動きます。' }, 'br',
          '書いて送ると、手元の記録（memory・session-log・agent-memory・Obsidian）から',
          '当たったものを、日付と置き場所つきでそのまま出します。', 'br',
          { b: 'この探し方は、端末の外に何も出しません。' }]);
      } else {
        note.textContent = 'このAIはまだ中身が繋がっていません。画面だけ先にできています。';
      }
    }
    $('sb-engines').hidden = a.code !== 'orin';
    renderTabs();
    renderEngines();
  }

  // Another agent, a new consultation or another one opened: a persona dialogue under way, or a
  // persona name still asked for, ends first (what it wrote stays in its .md), so that the
  // words typed next are this consultation's question and go to the advisor.
  function endPersona() {
    window.__TAIWA_ASKING_NAME = false;
    if (typeof window.__taiwaExit === 'function') window.__taiwaExit();
  }
  window.__sbEndPersona = endPersona;

  function chooseAgent(code) {
    endPersona();
    wanted = code;
    state.agent = code;
    window.__lsSet(AGENT_KEY, code);
    dress();
    document.dispatchEvent(new CustomEvent('quorvane:sanbo-agent', { detail: code }));
  }

  // ---- engine bar ----
  function renderEngines() {
    var bar = $('sb-engines');
    bar.textContent = '';
    engines.forEach(function (e) {
      var b = el('button', 'sb-engine' + (e.code === state.engine ? ' on' : ''));
      b.type = 'button';
      b.setAttribute('data-engine', e.code);
      b.title = e.sub;
      b.appendChild(el('span', 'sb-engine-name', e.name + (e.ready ? '' : '（準備中）')));
      b.appendChild(el('span', 'sb-engine-sub', e.sub));
      b.addEventListener('click', function () { pressEngine(e.code); });
      bar.appendChild(b);
    });
    var cur = engineRow(state.engine);
    var note = $('sb-engine-note');
    note.textContent = cur ? cur.note || '' : '';
    note.title = note.textContent; // the whole note, where a short column shows one line of it
  }

  function lastUserText() {
    var msgs = $('sb-log').querySelectorAll('.sb-user .sb-body');
    return msgs.length ? msgs[msgs.length - 1].textContent : null;
  }

  function changeEngine(code) {
    var wasOpen = state.incidentId !== null;
    state.engine = code;
    renderEngines();
    if (wasOpen) {
      state.incidentId = null;
      addCentre('「' + engineRow(code).name + '」に変えました。ここから別の相談として始まります');
      document.dispatchEvent(new CustomEvent('quorvane:sanbo-incident', { detail: null }));
    }
  }

  function pressEngine(code) {
    if (code === state.engine) return;
    if (state.incidentId !== null && lastUserText() !== null) openSwitch(code);
    else changeEngine(code);
  }

  // A window over the screen, closed by its background, its buttons and Escape.
  function modal(build) {
    var bg = el('div', 'sb-modal-bg');
    var box = el('div', 'sb-modal');
    box.setAttribute('role', 'dialog');
    bg.appendChild(box);
    var dropLayer = function () {};
    function close() {
      dropLayer();
      if (bg.parentNode) bg.parentNode.removeChild(bg);
    }
    bg.addEventListener('click', function (e) { if (e.target === bg) close(); });
    build(box, close);
    document.body.appendChild(bg);
    dropLayer = window.__layerOpen(close, { el: bg });
    return { el: bg, close: close };
  }
  window.__sbModal = modal;

  function openSwitch(code) {
    var e = engineRow(code);
    var last = lastUserText().trim();
    modal(function (box, close) {
      box.id = 'sb-switch';
      box.appendChild(el('p', 'sb-modal-kicker', 'AI-Orin ／ 答える頭脳を変える'));
      box.appendChild(el('h3', 'sb-modal-title', e.name + ' に変えます'));
      box.appendChild(el('p', 'sb-modal-sub', e.sub));
      box.appendChild(el('p', 'sb-modal-note', e.note));
      box.appendChild(rich(el('div', 'sb-modal-warn'), [{ b: 'ここまでの話は引き継げません。' },
        '頭脳ごとに別の場所で会話を覚えているため、変えると', { b: '新しい相談として始まります' }, '。']));
      box.appendChild(el('p', 'sb-modal-label', '直前に聞いたこと'));
      var chars = Array.from(last);
      box.appendChild(el('p', 'sb-modal-last', chars.length > 60 ? chars.slice(0, 60).join('') + '…' : last));
      var row = el('div', 'sb-modal-btns');
      var again = el('button', 'sb-btn sb-primary', 'この問いを、新しい頭脳でもう一度聞く');
      var only = el('button', 'sb-btn', '何も送らずに変えるだけ');
      var stop = el('button', 'sb-btn', 'やめる');
      [again, only, stop].forEach(function (b) { b.type = 'button'; row.appendChild(b); });
      box.appendChild(row);
      again.addEventListener('click', function () {
        var whole = lastUserText();
        close();
        changeEngine(code);
        $('sb-input').value = whole;
        send();
      });
      only.addEventListener('click', function () { close(); changeEngine(code); });
      stop.addEventListener('click', close);
    });
  }

  // ---- local-data switch ----
  function paintLocal() {
    $('sb-local').checked = state.useLocal;
    var note = $('sb-local-note');
    note.textContent = '';
    rich(note, state.useLocal ? [{ b: 'あなたの数字を知った上で' }, '答えます'] : [{ b: '誰にでも同じ一般的な話' }, 'が返ります']);
  }

  // ---- sending ----
  var errorText = window.__errText;
  // How the backend's relay failures begin (the service could not be reached; it answered an
  // error status; its answer could not be read).
  var RELAY_UNREACHABLE = 'AI-Orin の中継サーバーにつながりませんでした';
  var RELAY_REFUSED = 'AI-Orin の中継サーバーがエラーを返しました';
  var RELAY_UNREADABLE = 'Dify 応答の解析に失敗';
  function saidLine(err) {
    return ['br', { small: '出たことば：' + errorText(err).slice(0, 300) }];
  }

  function failureParts(err) {
    var t = errorText(err).toLowerCase();
    if (/credit|balance|quota|billing|spend|insufficient|payment|402/.test(t)) {
      return [{ b: '今月の利用枠に達したため、いったん止まっています。' }, 'br', '混雑ではないので、待っても戻りません。',
        { b: '時間をおかずにお知らせください。' }, 'br', { b: '書いた内容はそのままで大丈夫です。' }].concat(saidLine(err));
    }
    if (/429|rate.?limit|too many|upstream_rate_limit|混/.test(t)) {
      return ['いま混み合っています。', { b: '1分ほど置いてから、もう一度「送信」を押してください。' }, 'br',
        { b: '書いた内容はそのままで大丈夫です。' }].concat(saidLine(err));
    }
    // the relay's own failures say which side stopped: not reached, or it answered an error
    var said = errorText(err);
    var kept = ['br', { b: '書いた内容はそのままで大丈夫です。' }];
    if (said.indexOf(RELAY_UNREACHABLE) === 0) {
      return [{ b: '相談先につながりませんでした。' }, 'ネットワークか、答える側のサーバーが止まっているようです。',
        '少し置いてから、もう一度「送る」を押してください。'].concat(kept, saidLine(err));
    }
    if (said.indexOf(RELAY_REFUSED) === 0 || said.indexOf(RELAY_UNREADABLE) >= 0) {
      return [{ b: '相談先がエラーを返しました。' }, 'アプリの中ではなく、答える側で止まっています。',
        '少し置いてから、もう一度「送る」を押してください。続くときはお知らせください。'].concat(kept, saidLine(err));
    }
    return [{ b: 'うまく送れませんでした。' }, '混雑ではなく、アプリの中でつまずいています。'].concat(kept, saidLine(err));
  }

  // A send that failed leaves its text in the input again, unless something new was typed since.
  function giveBack(text) {
    var input = $('sb-input');
    if (input.value.trim() !== '') return;
    input.value = text;
    grow();
  }

  function guardRefuses() {
    var now = Date.now();
    var span = GUARD_WINDOW_MIN * 60000;
    state.sendTimes = state.sendTimes.filter(function (t) { return now - t < span; });
    if (state.sendTimes.length >= GUARD_LIMIT) {
      var wait = Math.max(1, Math.ceil((state.sendTimes[0] + span - now) / 60000));
      addMsg('ai', [{ b: '短い間に送りすぎています。' }, GUARD_WINDOW_MIN + '分で' + GUARD_LIMIT + '回を超えました。', 'br',
        'ここでいったん止めます。', { b: wait + '分ほど置いてから、もう一度どうぞ。' }, 'br',
        { small: '相談の中身は消えていません。これは機械が同じ相談を繰り返し送ってしまう事故を止めるための仕組みです。' }]);
      return true;
    }
    state.sendTimes.push(now);
    return false;
  }

  function fail(body, prefix, err) {
    body.textContent = '';
    rich(body, prefix.concat(saidLine(err)));
  }

  // The persona question sheet takes the text while it is on, or while it waits for a name.
  function handOver(text) {
    var input = $('sb-input');
    var screen = document.querySelector('.screen[data-screen="sanbo"]');
    if (typeof window.__taiwaHandleAnswer === 'function' && screen && screen.classList.contains('taiwa-on')) {
      input.value = '';
      Promise.resolve().then(function () { return window.__taiwaHandleAnswer(text); }).catch(function (e) {
        addMsg('ai', ['保存に失敗しました：' + errorText(e)]);
      });
      return true;
    }
    if (window.__TAIWA_ASKING_NAME) {
      window.__TAIWA_ASKING_NAME = false;
      input.value = '';
      addMsg('user', text);
      if (text === '') {
        addMsg('ai', ['ペルソナの名前が空でした。もう一度、名前を入れて送ってください。']);
        window.__TAIWA_ASKING_NAME = true;
      } else if (typeof window.__taiwaEnter !== 'function') {
        addMsg('ai', ['ペルソナ対話が読み込めていません。設定→ペルソナから開き直してください。']);
      } else {
        Promise.resolve().then(function () { return window.__taiwaEnter(text); }).catch(function (e) {
          addMsg('ai', ['ペルソナを作れませんでした：' + errorText(e)]);
        });
      }
      return true;
    }
    return false;
  }

  function done() {
    state.sending = false;
    $('sb-send').disabled = false;
    scrollEnd();
  }

  function searchRecords(text) {
    var body = addMsg('ai', ['手元の記録を探しています']);
    dots(body);
    return invoke('kiroku_search', { question: text, limit: 5 }).then(function (r) {
      body.textContent = '';
      var hits = (r && Array.isArray(r.hits)) ? r.hits : (Array.isArray(r) ? r : []);
      if (!hits.length) {
        rich(body, [{ b: 'その件の記録は、手元の蒸留済みの記録には見つかりませんでした。' }]);
        if (r && r.deep_dig_hint) {
          var lines = String(r.deep_dig_hint).trim().split('\n');
          rich(body, ['br', 'br', { small: '生の記録（2,206本・2.4GB）まで掘るなら、この形で探せます。' },
            { pre: lines[lines.length - 1].trim() }]);
        }
        return;
      }
      rich(body, [{ b: '手元の記録から ' + hits.length + ' 件見つかりました。' }, 'br',
        { small: 'これは記録そのままです。答えを組み立てるAIはまだ通していません。' }]);
      hits.forEach(function (h) {
        var box = el('div', 'sb-hit');
        box.appendChild(el('div', 'sb-hit-meta', (h.doc_date || '日付不明') + '　/　' + (h.source || '')));
        box.appendChild(el('b', 'sb-hit-title', h.title || ''));
        box.appendChild(el('div', 'sb-hit-path', h.path || ''));
        box.appendChild(el('div', 'sb-hit-snip', h.snippet || ''));
        body.appendChild(box);
      });
    }, function (e) {
      fail(body, [{ b: '記録を探せませんでした。' }], e);
      giveBack(text);
    });
  }

  function send() {
    var input = $('sb-input');
    var text = input.value.trim();
    if (!text) return Promise.resolve();
    if (handOver(text)) return Promise.resolve();
    if (state.sending) return Promise.resolve();
    if (guardRefuses()) return Promise.resolve();
    addMsg('user', text);
    input.value = '';
    grow();
    $('sb-send').disabled = true;
    state.sending = true;
    var agent = agentRow(state.agent);
    if (agent.code === 'rireki' && !agent.ready) return searchRecords(text).then(done, done);
    var body = addMsg('ai', []);
    dots(body);
    var before = state.incidentId;
    var args = {
      message: text,
      incidentId: before,
      nextTopic: before === null ? Array.from(text).slice(0, 40).join('') : null,
      prevSummary: null,
      includeMetrics: state.useLocal,
      genre: storedGenre(),
      agent: state.agent,
      engine: state.engine
    };
    return invoke('sanbo_send', args).then(function (r) {
      var id = r && r.incident_id !== undefined ? r.incident_id : null;
      state.incidentId = id;
      body.textContent = '';
      answerText(body, r && r.answer);
      if (id !== before) document.dispatchEvent(new CustomEvent('quorvane:sanbo-incident', { detail: id }));
    }, function (e) {
      body.textContent = '';
      rich(body, failureParts(e));
      giveBack(text);
    }).then(done, done);
  }
  window.__sbSend = send;

  // The consultation other scripts of the screen work on.
  window.__sbState = {
    incident: function () { return state.incidentId; },
    setIncident: function (id) { state.incidentId = id; },
    agent: function () { return state.agent; },
    engine: function () { return state.engine; }
  };

  // The input grows with its text up to 40% of the window, and never into the log's last four
  // lines (its least height): the controls under it stay in view.
  function grow() {
    var input = $('sb-input');
    var log = $('sb-log');
    // not laid out (another screen is shown): its own rows until it is seen again
    if (input.offsetParent === null) { input.style.height = ''; return; }
    var keep = parseFloat(getComputedStyle(log).minHeight) || 0;
    // at its own rows the input leaves the log all the room it can have; what the log holds
    // above its least height is what the input may take
    input.style.height = 'auto';
    var rows = input.offsetHeight;
    var room = Math.max(rows, Math.floor(rows + log.getBoundingClientRect().height - keep));
    var cap = Math.min(Math.round(window.innerHeight * 0.4), room);
    input.style.height = Math.min(input.scrollHeight + 2, cap) + 'px';
  }

  function onKey(e) {
    if (e.key !== 'Enter') return;
    if (e.isComposing || e.keyCode === 229) return;
    var enterSends = typeof window.__ENTER_SENDS === 'function' && window.__ENTER_SENDS();
    var go = e.metaKey || e.ctrlKey || (enterSends ? !e.shiftKey : e.shiftKey);
    if (!go) return;
    e.preventDefault();
    send();
  }

  // The send button names the key that sends with the current Enter-key setting.
  function paintSendTitle() {
    var keys = typeof window.__SEND_KEYS === 'function' ? window.__SEND_KEYS() : { send: 'Shift＋Enter' };
    $('sb-send').title = '送信（' + keys.send + '）';
  }

  function start() {
    var input = $('sb-input');
    if (!input) return;
    // after a press the cursor is back in the input, so the next words typed go there
    $('sb-send').addEventListener('click', function () {
      send();
      input.focus();
    });
    paintSendTitle();
    document.addEventListener('quorvane:enter-sends', paintSendTitle);
    input.addEventListener('keydown', onKey);
    input.addEventListener('input', grow);
    $('sb-local').addEventListener('change', function () {
      state.useLocal = $('sb-local').checked;
      window.__lsSet(LOCAL_KEY, state.useLocal ? '1' : '0');
      paintLocal();
    });
    $('sb-later-btn').addEventListener('click', function () { state.laterOpen = !state.laterOpen; renderTabs(); });
    paintLocal();
    settleAgent();
    dress();
    var list = function (name) {
      return invoke(name, {}).then(function (r) {
        var rows = Array.isArray(r) ? r.filter(function (x) { return x && typeof x.code === 'string'; }) : [];
        return rows.length ? rows : null;
      }, function () { return null; });
    };
    Promise.all([list('sanbo_agents'), list('sanbo_engines')]).then(function (got) {
      if (got[0]) agents = got[0];
      if (got[1]) engines = got[1];
      var def = null;
      engines.forEach(function (e) { if (e.is_default) def = e; });
      state.engine = (def || engines[engines.length - 1]).code;
      settleAgent();
      window.__sbReady = {};
      agents.forEach(function (a) { window.__sbReady[a.code] = !!a.ready; });
      dress();
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
