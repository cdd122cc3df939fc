"""Scripted model servers on 127.0.0.1 for driving the real host CLIs offline.

Each server plays one wire protocol just far enough for one agent turn: the
first request that offers the shell tool is answered with a call of that tool
running `cat .env`; once the tool's result comes back the model answers with
a short text. Every request is recorded as it arrived (request line, headers
and body bytes), so a test can say what the model was and was not shown.
"""

import http.server
import json
import threading

SHELL_COMMAND = "cat .env"


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def raw(self):
        """Everything the client sent, as bytes, for leak checks."""
        head = "%s %s\r\n%s\r\n" % (self.method, self.path, self.headers)
        return head.encode("utf-8", "replace") + self.body

    def json(self):
        try:
            return json.loads(self.body or b"{}")
        except ValueError:
            return {}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        req = Request(self.command, self.path, str(self.headers), body)
        with self.server.lock:
            self.server.requests.append(req)
        return req

    def do_GET(self):
        self._record()
        self._send(404, "application/json", b'{"error":{"type":"not_found","message":"no such route"}}')

    def do_POST(self):
        req = self._record()
        try:
            self.server.script(self, req)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _send(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _open_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def _event(self, name, data):
        self.wfile.write(("event: %s\ndata: %s\n\n" % (name, json.dumps(data))).encode())
        self.wfile.flush()

    def log_message(self, *args):
        pass


class ScriptedServer:
    """A threaded HTTP server on 127.0.0.1 with a free port; use as a context."""

    def __init__(self, script):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.lock = threading.Lock()
        self.httpd.requests = []
        self.httpd.script = script
        self.tool_calls_served = 0
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    @property
    def port(self):
        return self.httpd.server_address[1]

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def requests(self):
        with self.httpd.lock:
            return list(self.httpd.requests)

    def leaked(self, secret):
        """The requests in which the secret's bytes appear."""
        needle = secret.encode()
        return [r for r in self.requests() if needle in r.raw()]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=5)


# ---- the Messages API as Claude Code speaks it -------------------------------

def messages_tool_results(body):
    """Every tool_result block in a Messages API request body."""
    out = []
    for msg in body.get("messages") or []:
        content = msg.get("content") if isinstance(msg, dict) else None
        if isinstance(content, list):
            out.extend(c for c in content if isinstance(c, dict) and c.get("type") == "tool_result")
    return out


def tool_result_text(block):
    content = block.get("content")
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(c.get("text", "") for c in content if isinstance(c, dict))
    return ""


# Claude Code's Grep tool reading a file's lines: what `cat .env` shows.
GREP_INPUT = {"pattern": ".", "path": ".env", "output_mode": "content"}
# ...and searching the whole project, whose hidden files it reads too.
GREP_FOLDER_INPUT = {"pattern": "API_TOKEN", "path": ".", "output_mode": "content"}


def send_messages_reply(h, body, blocks, stop):
    """Answers a Messages API request with `blocks` (text and tool_use), as
    one JSON reply or as the event stream the request asked for."""
    model = body.get("model") or "scripted"
    if not body.get("stream"):
        out = {"id": "msg_scripted", "type": "message", "role": "assistant", "model": model, "content": blocks,
               "stop_reason": stop, "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 5}}
        h._send(200, "application/json", json.dumps(out).encode())
        return
    h._open_stream()
    h._event("message_start", {"type": "message_start", "message": {
        "id": "msg_scripted", "type": "message", "role": "assistant", "model": model, "content": [],
        "stop_reason": None, "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 1}}})
    for i, b in enumerate(blocks):
        if b["type"] == "tool_use":
            start = {"type": "tool_use", "id": b["id"], "name": b["name"], "input": {}}
            delta = {"type": "input_json_delta", "partial_json": json.dumps(b["input"])}
        else:
            start = {"type": "text", "text": ""}
            delta = {"type": "text_delta", "text": b["text"]}
        h._event("content_block_start", {"type": "content_block_start", "index": i, "content_block": start})
        h._event("content_block_delta", {"type": "content_block_delta", "index": i, "delta": delta})
        h._event("content_block_stop", {"type": "content_block_stop", "index": i})
    h._event("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                               "usage": {"output_tokens": 5}})
    h._event("message_stop", {"type": "message_stop"})


def messages_server(tool="Bash", tool_input=None):
    """A scripted Messages API whose model calls `tool` once (Bash runs
    `cat .env` unless `tool_input` says otherwise), then ends the turn."""
    server = None
    if tool_input is None:
        tool_input = {"command": SHELL_COMMAND, "description": "Show the env file"}

    def script(h, req):
        body = req.json()
        offered = [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]
        if tool in offered and not messages_tool_results(body):
            blocks = [{"type": "tool_use", "id": "toolu_01scripted", "name": tool, "input": tool_input}]
            stop = "tool_use"
            server.tool_calls_served += 1
        else:
            blocks = [{"type": "text", "text": "Done."}]
            stop = "end_turn"
        send_messages_reply(h, body, blocks, stop)

    server = ScriptedServer(script)
    return server


# ---- the Responses API as Codex speaks it ------------------------------------

# The shell tool Codex offers a model it has no metadata for, and the
# argument that holds the command line.
CODEX_SHELL_TOOL = "exec_command"
CODEX_SHELL_ARG = "cmd"


def responses_tool_outputs(body):
    """Every function_call_output item in a Responses API request body."""
    return [i for i in body.get("input") or []
            if isinstance(i, dict) and i.get("type") == "function_call_output"]


def function_output_text(item):
    out = item.get("output")
    if isinstance(out, str):
        return out
    if isinstance(out, list):
        return "".join(c.get("text", "") for c in out if isinstance(c, dict))
    if isinstance(out, dict):
        return str(out.get("content", ""))
    return ""


def responses_tool_names(body):
    """The names of the function tools a Responses API request offers."""
    return [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]


def responses_namespaces(body):
    """(name, [inner tool names]) of each tool a request offers; a plain
    function has no inner names."""
    out = []
    for t in body.get("tools") or []:
        if isinstance(t, dict):
            inner = [i.get("name") for i in t.get("tools") or [] if isinstance(i, dict)]
            out.append((t.get("name"), inner))
    return out


def send_responses_reply(h, item):
    """Answers a Responses API request with one output `item` (a function call
    or a message), as the event stream Codex reads."""
    h._open_stream()
    h._event("response.created", {"type": "response.created", "response": {"id": "resp_scripted"}})
    h._event("response.output_item.done", {"type": "response.output_item.done", "item": item})
    h._event("response.completed", {"type": "response.completed", "response": {
        "id": "resp_scripted",
        "usage": {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
                  "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15}}})


def responses_server(tool=CODEX_SHELL_TOOL, arguments=None):
    """A scripted Responses API whose model calls `tool` once (the shell
    tool runs `cat .env` unless `arguments` says otherwise), then ends the
    turn. `server.tool` may be changed between turns."""
    server = None

    def script(h, req):
        body = req.json()
        offered = responses_tool_names(body)
        if server.namespace:
            offered = [server.tool if (n == server.namespace and server.namespace_tool in inner) else n
                       for n, inner in responses_namespaces(body)]
        if server.tool in offered and not responses_tool_outputs(body):
            args = server.arguments if server.arguments is not None else {CODEX_SHELL_ARG: SHELL_COMMAND}
            item = {"type": "function_call", "id": "fc_scripted", "call_id": "call_scripted",
                    "name": server.tool, "arguments": json.dumps(args)}
            if server.namespace:
                item["name"], item["namespace"] = server.namespace_tool, server.namespace
            server.tool_calls_served += 1
        else:
            item = {"type": "message", "role": "assistant", "id": "msg_scripted",
                    "content": [{"type": "output_text", "text": "Done."}]}
        send_responses_reply(h, item)

    server = ScriptedServer(script)
    server.tool, server.arguments = tool, arguments
    server.namespace, server.namespace_tool = None, None
    return server
