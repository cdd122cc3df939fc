"""Mark hooks trusted through Codex's own app-server, as its /hooks panel does.

Codex runs a hook from hooks.json only when config.toml holds a trust entry
for it, keyed by the entry's position and carrying Codex's own digest of it.
Rather than guess the digest, ask Codex: `codex app-server` speaks JSON-RPC
(one JSON object per line on stdin/stdout, no "jsonrpc" member):

  -> {"id":1,"method":"initialize","params":{"clientInfo":{"name":..,"version":..}}}
  <- {"id":1,"result":{...}}
  -> {"method":"initialized"}
  -> {"id":2,"method":"hooks/list","params":{"cwds":[<dir>]}}
  <- {"id":2,"result":{"data":[{"cwd":..,"hooks":[{"key":"<hooks.json>:pre_tool_use:<group>:<handler>",
        "command":..,"matcher":..,"timeoutSec":..,"statusMessage":..,"source":"user",
        "sourcePath":"<hooks.json>","currentHash":"sha256:..","trustStatus":"untrusted"|"trusted"|"modified"|"managed",..}],
        "warnings":[..],"errors":[..]}]}}
  -> {"id":3,"method":"config/batchWrite","params":{"edits":[{"keyPath":"hooks.state","mergeStrategy":"upsert",
        "value":{"<key>":{"trusted_hash":"<currentHash>"}}}]}}
  <- {"id":3,"result":{"status":"ok","version":"sha256:..","filePath":"<CODEX_HOME>/config.toml",..}}

Notifications (no "id") arrive in between and are skipped. Usable as a module
(`trust`) or from the command line (see `main`).
"""

import argparse
import json
import os
import select
import subprocess
import sys
import time


class TrustError(Exception):
    pass


class AppServer:
    """One `codex app-server` child over stdio, with a deadline on every answer."""

    def __init__(self, codex, env, cwd=None, deadline=20.0):
        self.deadline = time.monotonic() + deadline
        self.proc = subprocess.Popen(
            [codex, "app-server", "--disable", "plugins", "-c", "analytics.enabled=false"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd)
        self.next_id = 1
        self.buf = b""

    def notify(self, method, params=None):
        msg = {"method": method}
        if params is not None:
            msg["params"] = params
        self._write(msg)

    def call(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self._write({"id": rid, "method": method, "params": params})
        while True:
            msg = self._read()
            if msg.get("id") != rid:
                continue
            if "error" in msg:
                raise TrustError("codex app-server %s: %s" % (method, json.dumps(msg["error"])))
            return msg.get("result")

    def _write(self, msg):
        try:
            self.proc.stdin.write((json.dumps(msg) + "\n").encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise TrustError("codex app-server ended early: %s" % self._stderr())

    def _read(self):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buf:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TrustError("codex app-server did not answer in time")
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise TrustError("codex app-server ended early: %s" % self._stderr())
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        try:
            return json.loads(line)
        except ValueError:
            return {}

    def _stderr(self):
        try:
            self.proc.kill()
            return self.proc.communicate(timeout=5)[1].decode(errors="replace").strip()[-500:]
        except Exception:  # noqa: BLE001 - only for the message
            return ""

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()


def list_hooks(server, cwd):
    result = server.call("hooks/list", {"cwds": [cwd]})
    hooks = []
    for entry in (result or {}).get("data") or []:
        hooks.extend(entry.get("hooks") or [])
    return hooks


def trust(codex, codex_home, wanted, env=None, cwd=None, deadline=20.0):
    """Trusts the user-level command hooks of <codex_home>/hooks.json whose
    command `wanted` accepts, leaving every other hook's trust alone.

    Returns the hooks as `hooks/list` shows them after the write (only the
    ones `wanted` accepts). Raises TrustError when Codex cannot be asked or
    a wanted hook is still not trusted afterwards.
    """
    env = dict(os.environ if env is None else env)
    env["CODEX_HOME"] = codex_home
    cwd = cwd or codex_home
    hooks_json = os.path.join(os.path.realpath(codex_home), "hooks.json")

    def ours(h):
        return (h.get("source") == "user" and h.get("handlerType") == "command"
                and os.path.realpath(h.get("sourcePath") or "") == hooks_json
                and wanted(h.get("command") or ""))

    server = AppServer(codex, env, cwd=cwd, deadline=deadline)
    try:
        server.call("initialize", {"clientInfo": {"name": "qiv-tests", "version": "0"}})
        server.notify("initialized")
        mine = [h for h in list_hooks(server, cwd) if ours(h)]
        todo = {h["key"]: {"trusted_hash": h["currentHash"]} for h in mine if h.get("trustStatus") != "trusted"}
        if todo:
            server.call("config/batchWrite", {"edits": [
                {"keyPath": "hooks.state", "mergeStrategy": "upsert", "value": todo}]})
        after = [h for h in list_hooks(server, cwd) if ours(h)]
    finally:
        server.close()
    untrusted = [h["key"] for h in after if h.get("trustStatus") != "trusted"]
    if untrusted:
        raise TrustError("still not trusted after the write: %s" % ", ".join(untrusted))
    return after


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--codex", required=True, help="the codex executable")
    ap.add_argument("--codex-home", required=True, help="CODEX_HOME holding hooks.json and config.toml")
    ap.add_argument("--command-contains", default=" hook run ",
                    help="trust only hooks whose command holds this text")
    args = ap.parse_args(argv)
    try:
        hooks = trust(args.codex, args.codex_home, lambda c: args.command_contains in c)
    except (TrustError, OSError) as e:
        print("codex_trust: %s" % e, file=sys.stderr)
        return 1
    for h in hooks:
        print("%s\t%s\t%s" % (h["key"], h["currentHash"], h["trustStatus"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
