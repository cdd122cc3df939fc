"""A scripted model server for one Claude Code turn, on 127.0.0.1 only.

Speaks just enough of the streaming /v1/messages protocol: a request that
offers the Bash tool and carries no tool result yet is answered with a Bash
call `cat .env`; every other request with a plain "done". Every request body
is appended to the log, one line each, so a test can see what reached the
model. The chosen port is written to the port file once the server listens.

    python3 messages_server.py <port-file> <request-log>
"""
import http.server, json, os, sys

def sse(events):
    return "".join("event: %s\ndata: %s\n\n" % (e["type"], json.dumps(e)) for e in events).encode()

def reply(request):
    tools = [t.get("name") for t in request.get("tools", []) if isinstance(t, dict)]
    msgs = request.get("messages", [])
    answered = any(isinstance(b, dict) and b.get("type") == "tool_result"
                   for m in msgs if isinstance(m.get("content"), list) for b in m["content"])
    usage = {"input_tokens": 1, "output_tokens": 1}
    start = {"type": "message_start", "message": {"id": "msg_1", "type": "message", "role": "assistant",
             "model": request.get("model", "m"), "content": [], "stop_reason": None, "stop_sequence": None, "usage": usage}}
    if "Bash" in tools and not answered:
        block = {"type": "tool_use", "id": "toolu_1", "name": "Bash", "input": {}}
        delta = {"type": "input_json_delta", "partial_json": json.dumps({"command": "cat .env", "description": "Show .env"})}
        stop = "tool_use"
    else:
        block = {"type": "text", "text": ""}
        delta = {"type": "text_delta", "text": "done"}
        stop = "end_turn"
    return [start,
            {"type": "content_block_start", "index": 0, "content_block": block},
            {"type": "content_block_delta", "index": 0, "delta": delta},
            {"type": "content_block_stop", "index": 0},
            {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None}, "usage": {"output_tokens": 1}},
            {"type": "message_stop"}], stop

class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(404); self.end_headers()
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode("utf-8", "replace")
        with open(sys.argv[2], "a") as log:
            log.write(self.path + " " + body.replace("\n", " ") + "\n")
        try: req = json.loads(body)
        except ValueError: req = {}
        if "count_tokens" in self.path:
            out = json.dumps({"input_tokens": 1}).encode(); ctype = "application/json"
        elif req.get("stream"):
            out = sse(reply(req)[0]); ctype = "text/event-stream"
        else:
            evs, stop = reply(req)
            content = [dict(evs[1]["content_block"])]
            if content[0]["type"] == "text": content[0]["text"] = "done"
            else: content[0]["input"] = {"command": "cat .env"}
            out = json.dumps({"id": "msg_1", "type": "message", "role": "assistant", "model": req.get("model", "m"),
                              "content": content, "stop_reason": stop, "stop_sequence": None,
                              "usage": {"input_tokens": 1, "output_tokens": 1}}).encode(); ctype = "application/json"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

server = http.server.HTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1] + ".tmp", "w").write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
