/*
 * Carries calls from the page to the backend: a script for the page that posts each call as JSON
 * text, and the host side that reads, checks and routes it. take_message picks the thread,
 * read_message decodes the text and checks its sender, and the routing functions pass the call to
 * plugin_answer or to PageCalls. The answer travels back through the Reply handed down with the
 * message. The token filled into the script has to be the one later given in MessageSource, or the
 * page's calls are refused.
 */
#include "platform/bridge.h"

#include <random>

#include "base/request_json.h"
#include "base/text.h"
#include "platform/acl.h"
#include "platform/autostart.h"
#include "platform/context.h"
#include "platform/handover.h"

namespace quorvane::platform {

namespace {

// The token is held by the outer function only: the functions the page can
// reach never carry it in their source text.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'quorvane:' || location.host !== 'localhost') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.quorvane;
  if (!port) return;
  var token = '@TOKEN@';
  var answerKey = '@KEY@';
  var post = port.postMessage.bind(port);  // bound now: later page code cannot wrap it
  var listeners = Object.create(null);
  var nextId = 1;

  function bytesOf(v) {
    if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
    return Array.from(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
  }

  // A long answer waits in the window under a one-time ticket. Its text comes in lines: the
  // answer with its long arrays empty, then [where, items] lines that append the items to the
  // array at `where`. The text is read as it arrives, a line at a time, and the page gets its
  // turn (a frame, a click) after every few milliseconds of reading.
  var fetchOnce = window.fetch.bind(window);
  var later = window.setTimeout.bind(window);
  var frame = window.requestAnimationFrame.bind(window);
  var now = performance.now.bind(performance);
  var Decoder = window.TextDecoder;
  var SLICE_MS = 8;
  var DECODE_BYTES = 128 * 1024;
  var spent = 0;  // milliseconds of reading since the page last had its turn

  // Resolves after the page's next frame (timers alone would run ahead of the frames), or in
  // a while when none comes: a hidden window paints none.
  function pageTurn() {
    return new Promise(function (go) {
      var done = false;
      var turn = function () {
        if (done) return;
        done = true;
        later(go, 0);
      };
      frame(turn);
      later(turn, 100);
    });
  }

  function pieceReader() {
    var rest = '';
    var answer;
    function take(line) {
      var piece = JSON.parse(line);
      if (answer === undefined) { answer = piece; return; }
      var into = answer;
      for (var i = 0; i < piece[0].length; i++) into = into[piece[0][i]];
      var items = piece[1];
      for (var k = 0; k < items.length; k++) into.push(items[k]);
    }
    // Reads the whole lines of what came so far; at the end, the last line too.
    function add(text, end) {
      var buf = rest + text;
      var at = 0;
      function more() {
        var from = now();
        for (var nl = buf.indexOf('\n', at); nl >= 0; nl = buf.indexOf('\n', at)) {
          take(buf.slice(at, nl));
          at = nl + 1;
          var t = now();
          spent += t - from;
          from = t;
          if (spent >= SLICE_MS) { spent = 0; return pageTurn().then(more); }
        }
        rest = buf.slice(at);
        if (end && rest !== '') take(rest);
        spent += now() - from;
      }
      return Promise.resolve().then(more);
    }
    return { add: add, answer: function () { return answer; } };
  }

  // The text comes in parts, each fetched once and in order, and is read as it arrives (what
  // has arrived can be megabytes at once: it is decoded 128 KiB at a time).
  function fetchAnswer(ticket, parts) {
    var decoder = new Decoder();
    var pieces = pieceReader();
    function decode(bytes, at) {
      var from = now();
      var text = decoder.decode(bytes.subarray(at, at + DECODE_BYTES), { stream: true });
      spent += now() - from;
      return pieces.add(text, false).then(function () {
        return at + DECODE_BYTES < bytes.length ? decode(bytes, at + DECODE_BYTES) : null;
      });
    }
    function part(n) {
      if (n >= parts) return pieces.add(decoder.decode(), true).then(function () { return pieces.answer(); });
      var asked = { cache: 'no-store', headers: { '@KEYHEADER@': answerKey } };
      return fetchOnce('@ANSWERS@' + encodeURIComponent(ticket) + '/' + n, asked).then(function (r) {
        if (!r.ok || !r.body) throw new Error(String(r.status));
        var reader = r.body.getReader();
        function pump() {
          return reader.read().then(function (step) {
            return step.done ? part(n + 1) : decode(step.value, 0).then(pump);
          });
        }
        return pump();
      });
    }
    return part(0).then(null, function (e) {
      throw '答えを受け取れませんでした（' + String(e && e.message || e) + '）';
    });
  }

  // Answers settle in the order their replies came, as when every answer was its reply
  // itself: one that came after a long answer waits until that has been read.
  var turns = [];
  function inTurn(turn) {
    if (turn) turns.push(turn);
    while (turns.length && turns[0].done) turns.shift().run();
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var msg = { t: token, n: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg.b = bytesOf(args);
      else msg.a = (args === undefined) ? {} : args;
      var text;
      try { text = JSON.stringify(msg); } catch (e) { reject(String(e && e.message || e)); return; }
      var settle = function (answer) {
        // a rejection while the database file is damaged also tells the page what to say about it
        if (answer && !answer.ok && answer.damaged_db) deliver('database://damaged', JSON.stringify(answer.damaged_db));
        if (answer && answer.ok) resolve(answer.value); else reject(answer ? answer.value : null);
      };
      post(text).then(function (reply) {
        var answer;
        try { answer = JSON.parse(reply); } catch (e) { reject(String(reply)); return; }
        if (!answer || typeof answer.ticket !== 'string') return inTurn({ done: true, run: function () { settle(answer); } });
        var turn = { done: false, run: null };
        inTurn(turn);
        var ready = function (run) { turn.run = run; turn.done = true; inTurn(null); };
        fetchAnswer(answer.ticket, Number(answer.parts) || 1).then(function (a) { ready(function () { settle(a); }); },
          function (e) { ready(function () { reject(e); }); });
      }, function (e) { reject(String(e && e.message || e)); });
    });
  }

  function listen(event, handler) {
    var id = nextId++;
    var name = String(event);
    (listeners[name] = listeners[name] || []).push({ id: id, handler: handler });
    return Promise.resolve(function unlisten() {
      var list = listeners[name] || [];
      listeners[name] = list.filter(function (l) { return l.id !== id; });
    });
  }

  function deliver(event, payloadText) {
    var list = listeners[event];
    if (!list || !list.length) return;
    var payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    list.slice().forEach(function (l) {
      try { l.handler({ event: event, id: l.id, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  // Links meant for a new window (target "_blank", or Ctrl / Shift held)
  // to the web, mail or telephone open in the system's handler.
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (x) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) { console.error(err); });
  });

  var core = { invoke: invoke };
  window.__QUORVANE__ = { core: core, event: { listen: listen }, invoke: invoke };
  Object.defineProperty(window, '__QUORVANE_DELIVER__', { value: deliver, writable: false, configurable: false });
})();
)JS";

// The script's click listener spells out the same name, so a change here has to be made there too.
constexpr std::string_view kOpenerPlugin = "plugin:opener|open_url";

// Carries out one plugin call on the calling thread. It does not consult the allow-list, so
// route_call has to do that first. `app` may be null: only the branches that use it reject then,
// while the autostart and context branches still answer.
Answer plugin_answer(const std::string& name, const nlohmann::json& args, AppHandle* app) {
    if (name == "plugin:autostart|enable") {
        auto exe = current_executable();
        if (!exe) return Answer::reject(exe.error());
        auto r = autostart_enable(*exe);
        return r ? Answer::resolve(nullptr) : Answer::reject(r.error());
    }
    if (name == "plugin:autostart|disable") {
        auto r = autostart_disable();
        return r ? Answer::resolve(nullptr) : Answer::reject(r.error());
    }
    if (name == "plugin:autostart|is_enabled") {
        auto r = autostart_is_enabled();
        // A missing entry is a resolved false; a rejection means that the state could not be found
        // out.
        return r ? Answer::resolve(*r) : Answer::reject(r.error());
    }
    AppContext ctx = build_context();
    if (name == "plugin:app|version") return Answer::resolve(ctx.version);
    if (name == "plugin:app|name") return Answer::resolve(ctx.product_name);
    if (name == "plugin:app|identifier") return Answer::resolve(ctx.identifier);
    if (name == "plugin:event|emit") {
        // The arguments may be a binary value or another JSON type, as decode_request does not
        // insist on an object. Anything but an object takes end() here and is rejected like a
        // missing key, and the end() test has to come before is_string(), which would dereference
        // it.
        auto it = args.is_object() ? args.find("event") : args.end();
        if (it == args.end() || !it->is_string())
            return Answer::reject("invalid args `event` for command `emit`: command emit missing required key event");
        if (!app) return Answer::reject(std::string("送り先がありません"));
        // Having found "event" proves that args is an object. A missing payload is sent on as
        // null, so listeners still get the event.
        auto payload = args.find("payload");
        app->emit(it->get<std::string>(), payload == args.end() ? nlohmann::json(nullptr) : *payload);
        return Answer::resolve(nullptr);
    }
    if (name == kOpenerPlugin) {
        auto it = args.is_object() ? args.find("url") : args.end();
        if (it == args.end() || !it->is_string())
            return Answer::reject("invalid args `url` for command `open_url`: command open_url missing required key url");
        std::string url = it->get<std::string>();
        // The scope is checked before the address reaches the opener, and an address outside it is
        // rejected even when there is no `app`.
        if (!opener_scope_allows(url)) return Answer::reject("Not allowed to open url " + url);
        if (!app) return Answer::reject(std::string("開けるものがありません"));
        // A value from open_url is the error text; an empty result means success.
        if (auto e = app->open_url(url)) return Answer::reject(*e);
        return Answer::resolve(nullptr);
    }
    return Answer::reject(name + " はこのアプリでは使えません");
}

}  // namespace

// The values land inside single-quoted script strings without escaping, so they must hold no
// quote, backslash or line break. The hex text of new_bridge_token meets this.
std::string bridge_script(std::string_view token, std::string_view answer_key) {
    std::string s = kBridgeScript;
    const std::pair<std::string_view, std::string_view> fills[] = {
        {"@TOKEN@", token}, {"@KEY@", answer_key}, {"@KEYHEADER@", kAnswerKeyHeader}, {"@ANSWERS@", kAnswerPath}};
    // Each mark stands once in the script, and one replacement fills it: with the token "ab12",
    // '@TOKEN@' becomes 'ab12'. If a mark were removed from the script, find would give npos and
    // replace would throw std::out_of_range.
    for (const auto& [mark, value] : fills) s.replace(s.find(mark), mark.size(), value);
    return s;
}

std::string new_bridge_token() {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string t;
    // Each digit carries 4 bits, so 32 of them give 128. The range of random_device is a multiple
    // of 16, so the remainder favours no digit.
    for (int i = 0; i < 32; ++i) t += hex[rd() % 16];
    return t;
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
long escape_unit(std::string_view s, size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    for (size_t k = at + 2; k < at + 6; ++k)
        if (!is_hex(s[k])) return -1;
    return std::stol(std::string(s.substr(at + 2, 4)), nullptr, 16);
}

// The message text with every broken character (an escaped lone surrogate, bytes that are
// not UTF-8) replaced by U+FFFD; nothing when the text has none.
std::optional<std::string> mend_broken_characters(std::string_view s) {
    // One pass over the raw JSON text, before it is parsed. Each branch copies or replaces one
    // whole unit and moves `i` past it, so intact text comes out byte for byte.
    std::string out;
    out.reserve(s.size());
    bool mended = false;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            long u = escape_unit(s, i);
            if (u >= 0xD800 && u <= 0xDBFF) {
                long low = escape_unit(s, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(s.substr(i, 12));
                    i += 12;
                    continue;
                }
            }
            if (u >= 0xD800 && u <= 0xDFFF) {
                out += "\\ufffd";
                mended = true;
                i += 6;
                continue;
            }
            size_t n = u >= 0 ? 6 : 2;
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        char32_t cp;
        size_t n = utf8_decode_at(s, i, cp);
        // A length of zero marks bytes that do not decode. One replacement character stands for
        // the whole broken run that utf8_maximal_subpart measures, not for each byte of it.
        if (n == 0) {
            out += kReplacementCharacter;
            mended = true;
            i += utf8_maximal_subpart(s, i);
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    if (!mended) return std::nullopt;
    return out;
}

}  // namespace

// Tries the text as it came and mends it only if that fails, so a well-formed message costs one
// parse. Token and name must be strings. Bytes under "b" win over "a", and with neither the
// arguments stay an empty object.
std::optional<BridgeRequest> decode_request(std::string_view text) {
    nlohmann::json msg = parse_request_json(text, "a", "b");
    bool unreadable = false;
    if (msg.is_discarded()) {
        // The page's own call whose arguments hold a broken character: still a message, whose
        // token and name can be checked, but whose arguments must not be guessed at.
        auto mended = mend_broken_characters(text);
        // With no broken character to blame, the text is simply not JSON.
        if (!mended) return std::nullopt;
        msg = parse_request_json(*mended, "a", "b");
        if (msg.is_discarded()) return std::nullopt;
        unreadable = true;
    }
    if (!msg.is_object()) return std::nullopt;
    auto t = msg.find("t");
    auto n = msg.find("n");
    if (t == msg.end() || !t->is_string() || n == msg.end() || !n->is_string()) return std::nullopt;
    BridgeRequest r{t->get<std::string>(), n->get<std::string>(), nlohmann::json::object()};
    // This return has to come before "b" and "a" are read: the values in `msg` now hold U+FFFD
    // where the page had something else, and a command given them could store altered text.
    if (unreadable) {
        r.args_unreadable = true;
        return r;
    }
    if (auto b = msg.find("b"); b != msg.end()) {
        if (b->is_binary()) {
            r.args = std::move(*b);
            return r;
        }
        if (!b->is_array()) return std::nullopt;
        std::vector<uint8_t> bytes;
        bytes.reserve(b->size());
        for (const auto& v : *b) {
            // One element that is negative, fractional or above 255 refuses the whole message;
            // without the test the cast would turn 256 into 0. The type is tested before the value
            // is read as unsigned.
            if (!v.is_number_unsigned() || v.get<uint64_t>() > 255) return std::nullopt;
            bytes.push_back(static_cast<uint8_t>(v.get<uint64_t>()));
        }
        r.args = nlohmann::json::binary(std::move(bytes));
    } else if (auto a = msg.find("a"); a != msg.end()) {
        r.args = std::move(*a);
    }
    return r;
}

// The slash that ends kAppOrigin is part of the comparison, so a host that merely begins with
// "localhost" does not match. An address shorter than the origin, or an empty one, compares
// unequal.
bool sender_allowed(const Sender& s) {
    std::string_view origin = kAppOrigin;
    return s.token_matches && s.window_label == "main" && s.document_uri.substr(0, origin.size()) == origin;
}

std::string sender_refused_text() { return "この画面からは呼び出せません（アプリの画面だけが呼び出せます）"; }

std::string args_unreadable_text() {
    return "送られた引数を読み取れませんでした（文字として壊れた部分があります）";
}

void route_call(PageCalls& calls, const std::string& name, nlohmann::json args, std::string_view window_label,
                const AppState* state, AppHandle* app, Reply reply) {
    if (is_plugin_call(name)) {
        // Checked ahead of both plugin paths, so a denied opener call never becomes a task.
        if (!plugin_allowed(name, window_label)) return reply(Answer::reject(acl_denied(name)));
        // The opener's answer is waited for as a task, off the caller's thread.
        if (name == kOpenerPlugin) {
            // The task may run after this function has returned, so it owns the name, the
            // arguments and the reply. `app` is captured as a bare pointer and has to outlive the
            // task. `window_label` is a view and is deliberately not captured.
            calls.spawn_task([name, args = std::move(args), app, reply = std::move(reply)] {
                reply(plugin_answer(name, args, app));
            });
            return;
        }
        return reply(plugin_answer(name, args, app));
    }
    calls.call(name, std::move(args), state, app, std::move(reply));
}

void route_call_in_order(PageCalls& calls, const std::string& name, nlohmann::json args,
                         std::string_view window_label, const AppState* state, AppHandle* app, Reply reply,
                         HostThread host_thread) {
    // Plugin calls do not queue with the sync commands: one sent after a slow command can be
    // answered before it.
    if (is_plugin_call(name))
        return route_call(calls, name, std::move(args), window_label, state, app, std::move(reply));
    calls.call_in_order(name, std::move(args), state, app, std::move(reply), std::move(host_thread));
}

namespace {

// Reads the message and answers or routes its call; `in_lane_turn` when this runs as a job of
// the sync lane, in the message's turn.
void read_message(PageCalls& calls, const std::string& text, const MessageSource& from, const AppState* state,
                  AppHandle* app, const Reply& reply, const HostThread& host_thread, const AcceptedCall& accepted,
                  bool in_lane_turn) {
    std::optional<BridgeRequest> req = decode_request(text);
    // The token is compared only once a message was decoded. The views in `sender` point into
    // `from`, which outlives them. Undecodable text and a sender not allowed get the same
    // rejection below.
    Sender sender{from.window_label, from.document_uri, req && req->token == from.token};
    if (!req || !sender_allowed(sender)) return reply(Answer::reject(sender_refused_text()));
    // Comes after the sender check, so only an allowed sender gets this text.
    if (req->args_unreadable) return reply(Answer::reject(args_unreadable_text()));
    // Has to run before routing, which moves the arguments out of `req`.
    if (accepted) accepted(req->name, req->args);
    if (!in_lane_turn)
        return route_call_in_order(calls, req->name, std::move(req->args), from.window_label, state, app, reply,
                                   host_thread);
    // The message already holds its place in the lane. If a long message 1 is being read while a
    // short message 2 waits behind it, queueing the call of 1 again would run it after 2.
    if (!is_plugin_call(req->name))
        return calls.call_in_lane_turn(req->name, std::move(req->args), state, app, reply, host_thread);
    // plugin calls are answered on the host's thread, as when they are read there
    auto plugin = [&] { route_call(calls, req->name, std::move(req->args), from.window_label, state, app, reply); };
    // The closure refers to locals of this function, so host_thread must have finished running it
    // by the time it returns. Without a host_thread the call runs right here on the lane.
    if (host_thread) return host_thread(plugin);
    plugin();
}

}  // namespace

void take_message(PageCalls& calls, std::string text, MessageSource from, const AppState* state, AppHandle* app,
                  Reply reply, HostThread host_thread, AcceptedCall accepted) {
    // The bound counts bytes of message text and is inclusive: 65536 is read here, 65537 on the
    // lane. A payload byte can take four characters ("255,"), so a file of about 16 KiB can
    // already pass it.
    if (text.size() <= kReadOnLaneBound)
        return read_message(calls, text, from, state, app, reply, host_thread, accepted, false);
    // The job owns the text, source and callbacks because the caller may be gone when it runs;
    // `calls`, `state` and `app` are only referred to and must outlive it. A sync command from a
    // later short message queues behind this job, so the order of arrival holds.
    calls.run_in_order([&calls, text = std::move(text), from = std::move(from), state, app, reply = std::move(reply),
                        host_thread = std::move(host_thread), accepted = std::move(accepted)] {
        read_message(calls, text, from, state, app, reply, host_thread, accepted, true);
    });
}

}  // namespace quorvane::platform
