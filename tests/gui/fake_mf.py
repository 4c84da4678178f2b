# The accounting service for the real-window tests, on 127.0.0.1 at a free port (printed on the
# first line), identity host and API in one: a code is exchanged for a grant; every API request
# is refused with 401, so each fetch refreshes its token; a refresh is answered 503 (the service
# down for a while, which cuts no link) until the file REFUSE exists, and from then on refused
# with 400 invalid_grant, as the service refuses a revoked or expired refresh token.
# Usage: python3 fake_mf.py REFUSE
import http.server, json, os, sys, urllib.parse
REFUSE = sys.argv[1]
class Service(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        out = json.dumps(body).encode() if not isinstance(body, bytes) else body
        self.send_response(status)
        self.send_header('content-type', 'application/json')
        self.send_header('content-length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def do_POST(self):
        n = min(int(self.headers.get('content-length') or 0), 1 << 16)
        form = urllib.parse.parse_qs(self.rfile.read(n).decode())
        grant = form.get('grant_type', [''])[0]
        if grant == 'authorization_code':
            return self.answer(200, {'access_token': 'AT-1', 'token_type': 'Bearer', 'expires_in': 3600,
                                     'refresh_token': 'RT-1', 'scope': 'mfc/accounting/report.read'})
        if not os.path.exists(REFUSE):
            return self.answer(503, b'maintenance')
        return self.answer(400, {'error': 'invalid_grant', 'error_description': 'The refresh token is invalid.'})
    def do_GET(self):
        self.answer(401, {'error': 'invalid_token'})
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Service)
print(server.server_address[1], flush=True)
server.serve_forever()
