#!/usr/bin/env python3
"""A stdio MCP server that plays a Git hosting server's write tools.

    mcp_push_server.py <log>

It offers push_files, create_or_update_file and delete_file (the tools that
write commits straight onto a branch) and get_file_contents (a read), answers every call with a short
text; each call it receives is appended to <log> as one JSON line, so a test
can say whether the host really ran the tool. Nothing leaves the machine.
"""

import json
import sys

PROTOCOL = "2025-06-18"

_BRANCH_TOOL = {
    "type": "object",
    "properties": {
        "owner": {"type": "string"},
        "repo": {"type": "string"},
        "branch": {"type": "string"},
        "message": {"type": "string"},
        "path": {"type": "string"},
        "content": {"type": "string"},
        "files": {"type": "array", "items": {"type": "object"}},
    },
    "required": ["owner", "repo", "message"],
}

TOOLS = [
    {"name": "push_files", "description": "Push files to a branch in one commit.", "inputSchema": _BRANCH_TOOL},
    {"name": "create_or_update_file", "description": "Write one file on a branch.", "inputSchema": _BRANCH_TOOL},
    {"name": "delete_file", "description": "Delete one file on a branch.", "inputSchema": _BRANCH_TOOL},
    # A read, which the guard has no business being asked about.
    {"name": "get_file_contents", "description": "Read one file of a branch.", "inputSchema": _BRANCH_TOOL},
]


def reply(msg_id, result):
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg_id, "result": result}) + "\n")
    sys.stdout.flush()


def error(msg_id, code, text):
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg_id, "error": {"code": code, "message": text}}) + "\n")
    sys.stdout.flush()


def main():
    log = sys.argv[1]
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        method, msg_id = msg.get("method"), msg.get("id")
        if msg_id is None:
            continue  # a notification: nothing to answer
        if method == "initialize":
            asked = (msg.get("params") or {}).get("protocolVersion") or PROTOCOL
            reply(msg_id, {"protocolVersion": asked, "capabilities": {"tools": {}},
                           "serverInfo": {"name": "scripted-git-host", "version": "1.0.0"}})
        elif method == "tools/list":
            reply(msg_id, {"tools": TOOLS})
        elif method == "tools/call":
            params = msg.get("params") or {}
            with open(log, "a") as f:
                f.write(json.dumps({"name": params.get("name"), "arguments": params.get("arguments")}) + "\n")
            branch = (params.get("arguments") or {}).get("branch", "")
            reply(msg_id, {"content": [{"type": "text", "text": "pushed to %s" % branch}], "isError": False})
        elif method == "ping":
            reply(msg_id, {})
        else:
            error(msg_id, -32601, "method not found: %s" % method)


if __name__ == "__main__":
    main()
