# The advisor's relay for the real-window tests, on 127.0.0.1 at a free port (printed on the
# first line): every chat post is kept, one per line, in LOG, and answered as MODE says:
#   answer      200 with an answer of the chat app
#   error-page  500 with an HTML error page, as a proxy in front of a failing relay sends
# Usage: python3 fake_relay.py LOG MODE
import http.server, json, sys
LOG, MODE = sys.argv[1], sys.argv[2]
LIMIT = 1 << 20  # a question with its context is far below this
ERROR_PAGE = (b'<!DOCTYPE html><html><head><title>502 Bad Gateway &amp; retry</title></head>'
              b'<body><h1>Bad Gateway</h1><hr><center>nginx</center></body></html>')
class Relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = min(int(self.headers.get('content-length') or 0), LIMIT)
        with open(LOG, 'ab') as f:
            f.write(self.rfile.read(n) + b'\n')
        if MODE == 'error-page':
            status, kind, out = 500, 'text/html', ERROR_PAGE
        else:
            status, kind = 200, 'application/json'
            out = json.dumps({'answer': 'まず常連の方の数を見ましょう。', 'conversation_id': 'conv-w', 'message_id': 'm1'}).encode()
        self.send_response(status)
        self.send_header('content-type', kind)
        self.send_header('content-length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Relay)
print(server.server_address[1], flush=True)
server.serve_forever()
