#!/usr/bin/env python3
"""The release executable where users run it: inside a Debian 11 root
(glibc 2.31), inside a root with no C library at all, and the arm64 build
under qemu-aarch64-static. In each: `version`, a hook denial, `statusline`,
`install` into an empty home, `diagram examples`, and `update --check`
against a release site on 127.0.0.1 (through curl where the root has one).

    smoke_test.py <amd64 qiv> [<arm64 qiv>]

The roots and the arm64 build libraries come from
scripts/bootstrap-release.sh (cached between runs). Whatever cannot be had
(no root privileges for chroot, no debootstrap, no mirror, no qemu) is said
and skipped: exit status 77 when nothing could run at all.
"""
import contextlib
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BOOTSTRAP = os.path.join(SOURCE, "scripts", "bootstrap-release.sh")
SKIP = 77
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"

DENY_PAYLOAD = '{"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"rm -rf /"}}'
STATUS_PAYLOAD = '{"model":{"display_name":"Opus"},"workspace":{"current_dir":"/"}}'
# A stand-in release: what `update --check` finds and asks for its version.
STAND_IN = b"#!/bin/sh\necho v-smoke-9\n"

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Site:
    """A release site on 127.0.0.1 serving <dir>/latest/<asset> and its digest."""

    def __init__(self, assets):
        self.dir = tempfile.mkdtemp(prefix="qiv-smoke-site-")
        os.makedirs(os.path.join(self.dir, "latest"))
        for name in assets:
            with open(os.path.join(self.dir, "latest", name), "wb") as f:
                f.write(STAND_IN)
            with open(os.path.join(self.dir, "latest", name + ".sha256"), "w") as f:
                f.write(hashlib.sha256(STAND_IN).hexdigest() + "  " + name + "\n")
        handler = functools.partial(Quiet, directory=self.dir)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def bootstrap(what):
    """The folder bootstrap-release.sh made, or None with the reason printed."""
    r = subprocess.run(["bash", BOOTSTRAP, what], capture_output=True, text=True)
    if r.returncode != 0:
        print("skip %s: %s" % (what, (r.stderr.strip() or r.stdout.strip())[-500:]), flush=True)
        return None
    return r.stdout.strip().splitlines()[-1]


def smoke(label, run, home, has_curl, base, arch, home_here=None):
    """The same six uses of qiv, through `run(args, stdin, env)`; home_here
    is where this script sees `home`."""
    home_here = home_here or home
    env = {"HOME": home, "PATH": "/usr/local/bin:/usr/bin:/bin", "TMPDIR": "/tmp"}
    r = run(["version"], "", env)
    check(r.returncode == 0 and r.stdout.strip() != "", "%s: version (%r)" % (label, r.stdout.strip()))
    r = run(["hook", "run", "claude", "danger"], DENY_PAYLOAD, env)
    check(r.returncode == 0 and '"permissionDecision":"deny"' in r.stdout,
          "%s: the hook denies rm -rf / (%s)" % (label, (r.stdout + r.stderr)[:120]))
    r = run(["statusline", "claude"], STATUS_PAYLOAD, env)
    check(r.returncode == 0 and "Opus" in r.stdout, "%s: statusline (%s)" % (label, r.stderr.strip()[:200]))
    r = run(["install"], "", env)
    check(r.returncode == 0, "%s: install into an empty home exits 0 (%s)" % (label, r.stderr.strip()[-300:]))
    check(os.path.isfile(os.path.join(home_here, ".local/bin/qiv")) and
          os.path.isdir(os.path.join(home_here, ".claude")), "%s: install placed the launcher and wired Claude" % label)
    r = run(["diagram", "examples", home + "/examples"], "", env)
    check(r.returncode == 0 and len(os.listdir(os.path.join(home_here, "examples"))) == 11,
          "%s: diagram examples (%s)" % (label, r.stderr.strip()[:200]))
    env["QIV_BASE_URL"] = base
    r = run(["update", "--check"], "", env)
    if has_curl:
        check(r.returncode == 0 and r.stdout.startswith("an update is available: v-smoke-9 (running "),
              "%s: update --check through curl (%s%s)" % (label, r.stdout.strip(), r.stderr.strip()))
    else:
        check(r.returncode == 1 and "install the curl package" in r.stderr,
              "%s: update --check without curl names the package (%s)" % (label, r.stderr.strip()))
    # Not a crash where neither $HOME nor /etc/passwd knows the user.
    r = run(["install"], "", {"PATH": "/usr/bin:/bin"})
    return r


@contextlib.contextmanager
def mounted_proc(root):
    os.makedirs(os.path.join(root, "proc"), exist_ok=True)
    subprocess.run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", "-l", os.path.join(root, "proc")])


def chroot_runner(root, prefix=()):
    def run(args, stdin, env):
        return subprocess.run([CHROOT, root] + list(prefix) + ["/smoke/qiv"] + args, input=stdin,
                              capture_output=True, text=True, env=env, timeout=300)
    return run


def prepare_root(root, qiv, extra=()):
    """qiv (and extra files) at /smoke in root, an empty home, /tmp and /dev/null."""
    smoke_dir = os.path.join(root, "smoke")
    shutil.rmtree(smoke_dir, ignore_errors=True)
    os.makedirs(smoke_dir)
    shutil.copy2(qiv, os.path.join(smoke_dir, "qiv"))
    for src in extra:
        shutil.copy2(src, os.path.join(smoke_dir, os.path.basename(src)))
    os.makedirs(os.path.join(smoke_dir, "home"))
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    dev = os.path.join(root, "dev")
    os.makedirs(dev, exist_ok=True)
    if not os.path.exists(os.path.join(dev, "null")):
        os.mknod(os.path.join(dev, "null"), 0o666 | 0o020000, os.makedev(1, 3))
        os.chmod(os.path.join(dev, "null"), 0o666)
    return smoke_dir


def build_arm64(folder):
    """Cross-compiles qiv for arm64 into folder, as `make release` does; the
    executable's path, or "" with the reason printed."""
    if not shutil.which("aarch64-linux-gnu-g++"):
        bootstrap("packages")
    sysroot = bootstrap("sysroot")
    if not sysroot:
        return ""
    if not shutil.which("aarch64-linux-gnu-g++"):
        print("skip arm64: g++-aarch64-linux-gnu is not installed (scripts/bootstrap-release.sh packages)")
        return ""
    jobs = os.environ.get("QIV_JOBS") or str(min(os.cpu_count() or 2, 8))
    for cmd in (["cmake", "-S", SOURCE, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DQIV_TESTS=OFF",
                 "-DQIV_WERROR=ON", "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake/aarch64-linux-gnu.cmake"),
                 "-DQIV_SYSROOT=" + sysroot],
                ["cmake", "--build", folder, "-j", jobs, "--target", "qiv"]):
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            check(False, "arm64: the cross build works (%s)" % (r.stdout + r.stderr)[-1500:])
            return ""
    return os.path.join(folder, "qiv")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    qiv = os.path.abspath(sys.argv[1])
    arm64 = ""
    if len(sys.argv) > 3 and sys.argv[2] == "--build-arm64":
        arm64 = build_arm64(os.path.abspath(sys.argv[3]))
    elif len(sys.argv) > 2:
        arm64 = os.path.abspath(sys.argv[2])
    ran = 0
    site = Site(["qiv-linux-amd64", "qiv-linux-arm64"])
    try:
        if os.geteuid() != 0:
            print("skip the Debian 11 and no-libc roots: chroot needs root", flush=True)
        else:
            bullseye = bootstrap("bullseye")
            if bullseye:
                ran += 1
                d = prepare_root(bullseye, qiv)
                try:
                    with mounted_proc(bullseye):
                        smoke("debian 11", chroot_runner(bullseye), "/smoke/home", True, site.base, "amd64", d + "/home")
                    libc = subprocess.run([CHROOT, bullseye, "/usr/bin/ldd", "--version"], capture_output=True,
                                          text=True).stdout.splitlines()[:1]
                    print("     (the root's C library: %s)" % (libc[0] if libc else "?"), flush=True)
                finally:
                    shutil.rmtree(d, ignore_errors=True)

            bare = tempfile.mkdtemp(prefix="qiv-smoke-nolibc-")
            try:
                ran += 1
                d = prepare_root(bare, qiv)
                with mounted_proc(bare):
                    r = smoke("no C library", chroot_runner(bare), "/smoke/home", False, site.base, "amd64",
                              d + "/home")
                    check(r.returncode == 1 and "$HOME is not defined" in r.stderr,
                          "no C library: no $HOME and no /etc/passwd is a clear error (%d %s)" %
                          (r.returncode, r.stderr.strip()))
                has_libc = any(f.startswith("libc") for _, _, fs in os.walk(bare) for f in fs)
                check(not has_libc, "no C library: the root holds no libc")
            finally:
                subprocess.run(["umount", "-l", os.path.join(bare, "proc")], stderr=subprocess.DEVNULL)
                shutil.rmtree(bare, ignore_errors=True)

        qemu = shutil.which("qemu-aarch64-static")
        if not arm64:
            print("skip arm64: no arm64 executable was given", flush=True)
        elif not qemu:
            print("skip arm64: qemu-aarch64-static is not installed (scripts/bootstrap-release.sh packages)",
                  flush=True)
        else:
            ran += 1
            home = tempfile.mkdtemp(prefix="qiv-smoke-arm64-")
            try:
                def run(args, stdin, env):
                    return subprocess.run([qemu, arm64] + args, input=stdin, capture_output=True, text=True,
                                          env=env, timeout=600, cwd=home)
                smoke("arm64 under qemu", run, home, shutil.which("curl") is not None, site.base, "arm64")
            finally:
                shutil.rmtree(home, ignore_errors=True)
    finally:
        site.close()
    if failures:
        print("%d smoke check(s) failed" % len(failures))
        return 1
    if ran == 0:
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
