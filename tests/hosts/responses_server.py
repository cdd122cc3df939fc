"""A scripted model server for one host turn, on 127.0.0.1 only.

Speaks just enough of the streaming /v1/responses protocol for the Codex CLI:
the first request is answered with a shell call (`cat .env` through whichever
shell tool the request offers), every later one with a plain "done". Every
request body is appended to the log, one line each, so a test can see what
reached the model. The chosen port is written to the port file once the
server listens.

    python3 responses_server.py <port-file> <request-log>
"""
import http.server
import json
import sys


def events(request):
    tools = [t.get("name") for t in request.get("tools", []) if isinstance(t, dict)]
    answered = any(isinstance(i, dict) and i.get("type") == "function_call_output" for i in request.get("input", []))
    if answered:
        item = {"type": "message", "role": "assistant", "id": "msg_done",
                "content": [{"type": "output_text", "text": "done"}]}
    elif "exec_command" in tools:
        item = {"type": "function_call", "call_id": "call_1", "name": "exec_command",
                "arguments": json.dumps({"cmd": "cat .env"})}
    else:
        item = {"type": "function_call", "call_id": "call_1", "name": "shell",
                "arguments": json.dumps({"command": ["bash", "-lc", "cat .env"]})}
    usage = {"input_tokens": 1, "input_tokens_details": None, "output_tokens": 1,
             "output_tokens_details": None, "total_tokens": 2}
    return [{"type": "response.created", "response": {"id": "resp_1"}},
            {"type": "response.output_item.done", "item": item},
            {"type": "response.completed", "response": {"id": "resp_1", "usage": usage}}]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(404)
        self.end_headers()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode("utf-8", "replace")
        with open(sys.argv[2], "a") as log:
            log.write(self.path + " " + body.replace("\n", " ") + "\n")
        try:
            request = json.loads(body)
        except ValueError:
            request = {}
        out = "".join("event: %s\ndata: %s\n\n" % (e["type"], json.dumps(e)) for e in events(request)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
