"""The CI workflow that qiv init writes, run here step by step.

A small runner reads the workflow's YAML, decides each step's `if:` the way
the CI service does for the one kind of condition the file uses (hashFiles of
files present in the checkout), and runs the `run:` steps with bash in a
fixture project of each kind. Package managers are stand-ins that log how
they were called (they would need the network); a Python project is
installed for real into a virtualenv, offline, and then has to pass
verify-full.sh, which it cannot without the install step.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

from support import asset, read

WORKFLOW = asset("scaffold", ".github", "workflows", "verify.yml.tmpl")
STAND_INS = ("npm", "pnpm", "yarn", "corepack", "bun", "composer", "uv", "poetry")
GIT_ENV = {"GIT_AUTHOR_NAME": "Test", "GIT_AUTHOR_EMAIL": "test@example.com", "GIT_COMMITTER_NAME": "Test",
           "GIT_COMMITTER_EMAIL": "test@example.com", "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null"}

# python as the workflow calls it: an install of a package by name would need
# the network and is only logged; an install of the project itself (-e .,
# -r file) runs for real, offline.
PYTHON_SHIM = r"""#!/bin/sh
if [ "$1 $2 $3" = "-m pip install" ]; then
  shift 3
  echo "python -m pip install $*" >> "$STEP_LOG"
  for a in "$@"; do
    case "$a" in
      -e | -r | .*) exec "$REAL_PYTHON" -m pip install --quiet --no-index --no-build-isolation "$@" ;;
    esac
  done
  exit 0
fi
exec "$REAL_PYTHON" "$@"
"""

# The smallest PEP 517 backend that builds an editable wheel, so the project
# installs with no build tools from the network.
BACKEND = r'''
import base64, hashlib, os, zipfile

def _wheel(directory, files):
    dist = "demo-0.1.0.dist-info"
    files = dict(files)
    files[dist + "/METADATA"] = b"Metadata-Version: 2.1\nName: demo\nVersion: 0.1.0\nProvides-Extra: test\n"
    files[dist + "/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: fixture\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    lines = []
    for name, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append("%s,sha256=%s,%d" % (name, digest, len(data)))
    files[dist + "/RECORD"] = ("\n".join(lines + [dist + "/RECORD,,"]) + "\n").encode()
    name = "demo-0.1.0-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, name), "w") as z:
        for n, d in files.items():
            z.writestr(n, d)
    return name

def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _wheel(wheel_directory, {"demo.pth": (os.path.abspath("src") + "\n").encode()})

def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with open("src/demo/__init__.py", "rb") as f:
        return _wheel(wheel_directory, {"demo/__init__.py": f.read()})
'''

PYPROJECT = """[build-system]
requires = []
build-backend = "backend"
backend-path = ["_build"]

[project]
name = "demo"
version = "0.1.0"

[project.optional-dependencies]
test = []
"""

# A src layout: the tests import the package only once it is installed.
PYTHON_PROJECT = {
    "pyproject.toml": PYPROJECT,
    "_build/backend.py": BACKEND,
    "src/demo/__init__.py": "def double(x):\n    return 2 * x\n",
    "tests/__init__.py": "",
    "tests/test_demo.py": "import unittest\n\nimport demo\n\n\nclass DoubleTest(unittest.TestCase):\n"
                          "    def test_double(self):\n        self.assertEqual(demo.double(2), 4)\n",
}

PACKAGE_JSON = '{"name": "demo", "version": "1.0.0", "private": true, "scripts": {"test": "node test.js"}}'


def hash_files_condition(cond):
    """The patterns of `hashFiles('a', 'b') != ''`; anything else is a
    condition this runner cannot decide, and fails the test."""
    m = re.fullmatch(r"hashFiles\(((?:'[^']*'(?:,\s*)?)+)\)\s*!=\s*''", cond.strip())
    if not m:
        raise AssertionError("a condition the local runner cannot decide: %r" % cond)
    return re.findall(r"'([^']*)'", m.group(1))


def any_file(root, patterns):
    import glob
    return any(os.path.isfile(p) for pat in patterns for p in glob.glob(os.path.join(root, pat)))


class WorkflowRun(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.steps = yaml.safe_load(read(WORKFLOW))["jobs"]["verify"]["steps"]
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        self.log = os.path.join(self.tmp, "steps.log")
        for tool in STAND_INS:
            self.script(tool, '#!/bin/sh\necho "%s $*" >> "$STEP_LOG"\n' % tool)
        self.script("python", PYTHON_SHIM)
        self.real_python = sys.executable

    def script(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def project(self, files):
        root = os.path.join(self.tmp, "project")
        os.mkdir(root)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        env = dict(os.environ, **GIT_ENV)
        subprocess.run(["git", "init", "-q", "-b", "main", root], check=True, env=env)
        subprocess.run([qiv_or_skip(self), "init", "-C", root], check=True, capture_output=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True, env=env)
        subprocess.run(["git", "-C", root, "commit", "-q", "-m", "Start"], check=True, env=env)
        return root

    def env(self, path_first=()):
        path = os.pathsep.join([self.bin, *path_first, os.environ.get("PATH", "")])
        return dict(os.environ, **GIT_ENV, PATH=path, STEP_LOG=self.log, REAL_PYTHON=self.real_python,
                    VERIFY_BASE="", PYTHONDONTWRITEBYTECODE="1", PIP_DISABLE_PIP_VERSION_CHECK="1")

    def run_steps(self, root, skip=("verify-full",), path_first=()):
        """Runs the steps the workflow would run in root; returns the actions
        it would set up and the lines the stand-ins logged."""
        actions = []
        for step in self.steps:
            if "if" in step and not any_file(root, hash_files_condition(step["if"])):
                continue
            if "uses" in step:
                actions.append(step["uses"].split("@")[0])
                continue
            if step.get("name") in skip:
                continue
            r = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", step["run"]], cwd=root,
                               capture_output=True, text=True, env=self.env(path_first), timeout=300)
            self.assertEqual(r.returncode, 0, "%s: %s%s" % (step.get("name"), r.stdout, r.stderr))
        logged = read(self.log).splitlines() if os.path.exists(self.log) else []
        return actions, logged

    def verify_full(self, root, path_first=()):
        step = next(s for s in self.steps if s.get("name") == "verify-full")
        return subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", step["run"]], cwd=root,
                              capture_output=True, text=True, env=self.env(path_first), timeout=300)


def qiv_or_skip(case):
    binary = os.environ.get("QIV_BINARY", "")
    if not binary:
        case.skipTest("QIV_BINARY is not set to a built qiv; run this suite through ctest")
    return binary


class InstallStepsTest(WorkflowRun):
    KINDS = [
        ("npm", {"package.json": PACKAGE_JSON, "package-lock.json": "{}"},
         ["actions/setup-node"], ["npm ci"]),
        ("npm without a lockfile", {"package.json": PACKAGE_JSON}, ["actions/setup-node"], ["npm install"]),
        ("pnpm", {"package.json": PACKAGE_JSON, "pnpm-lock.yaml": "lockfileVersion: '9.0'\n"},
         ["actions/setup-node"], ["npm install --global corepack", "corepack enable", "pnpm install --frozen-lockfile"]),
        ("yarn 1", {"package.json": PACKAGE_JSON, "yarn.lock": "# yarn lockfile v1\n"},
         ["actions/setup-node"], ["npm install --global corepack", "corepack enable", "yarn install --frozen-lockfile"]),
        ("yarn 2+", {"package.json": PACKAGE_JSON, "yarn.lock": "__metadata:\n", ".yarnrc.yml": "nodeLinker: pnp\n"},
         ["actions/setup-node"], ["npm install --global corepack", "corepack enable", "yarn install --immutable"]),
        ("bun", {"package.json": PACKAGE_JSON, "bun.lock": "{}\n"},
         ["actions/setup-node", "oven-sh/setup-bun"], ["bun install --frozen-lockfile"]),
        ("composer", {"composer.json": '{"name": "a/b"}', "composer.lock": "{}"},
         ["shivammathur/setup-php"], ["composer install --no-interaction --no-progress"]),
        ("uv", {"pyproject.toml": PYPROJECT, "uv.lock": "version = 1\n"},
         [], ["python -m pip install uv", "uv sync --frozen --all-extras"]),
        ("poetry", {"pyproject.toml": PYPROJECT, "poetry.lock": "# poetry\n"},
         [], ["python -m pip install poetry", "poetry install --no-interaction"]),
        ("requirements only", {"requirements.txt": "# nothing yet\n"},
         [], ["python -m pip install --upgrade pip", "python -m pip install -r requirements.txt",
              "python -m pip install pytest"]),
    ]

    def test_each_project_is_installed_with_its_own_package_manager(self):
        for name, files, actions, logged in self.KINDS:
            with self.subTest(kind=name):
                self.setUp()
                root = self.project(files)
                got_actions, got = self.run_steps(root)
                self.assertEqual(got_actions, ["actions/checkout"] + actions + ["actions/setup-python"])
                self.assertEqual(got, logged)


class PythonProjectTest(WorkflowRun):
    def test_a_pyproject_project_is_installed_so_its_tests_can_import_it(self):
        venv = os.path.join(self.tmp, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
        venv_bin = os.path.join(venv, "bin")
        self.real_python = os.path.join(venv_bin, "python")
        if subprocess.run([self.real_python, "-c", "import pytest"], capture_output=True).returncode == 0:
            self.skipTest("pytest is installed here; the check needs the unittest path of verify-quick")
        root = self.project(PYTHON_PROJECT)
        # Without the install step the suite cannot even import the package.
        before = self.verify_full(root, path_first=[venv_bin])
        self.assertEqual(before.returncode, 1)
        self.assertIn("ModuleNotFoundError: No module named 'demo'", before.stdout + before.stderr)
        actions, logged = self.run_steps(root, path_first=[venv_bin])
        self.assertEqual(logged, ["python -m pip install --upgrade pip", "python -m pip install -e .[test]",
                                  "python -m pip install pytest"])
        after = self.verify_full(root, path_first=[venv_bin])
        self.assertEqual(after.returncode, 0, after.stdout + after.stderr)
        self.assertIn("verify-full: ok", after.stdout)


class VerifyQuickEnvironmentsTest(WorkflowRun):
    def test_uv_and_poetry_projects_run_their_tests_in_the_tools_environment(self):
        for tool, lock, prefix in (("uv", "uv.lock", "run --frozen"), ("poetry", "poetry.lock", "run")):
            with self.subTest(tool=tool):
                self.setUp()
                # The tool runs the command it is handed, and logs the call.
                self.script(tool, '#!/bin/sh\necho "%s $*" >> "$STEP_LOG"\nshift %d\nexec "$@"\n'
                            % (tool, len(prefix.split())))
                files = dict(PYTHON_PROJECT, **{lock: "# lock\n"})
                files["tests/test_demo.py"] = files["tests/test_demo.py"].replace("import demo\n", "")
                files["tests/test_demo.py"] = files["tests/test_demo.py"].replace("demo.double(2)", "4")
                root = self.project(files)
                r = subprocess.run(["sh", "scripts/verify-quick.sh"], cwd=root, capture_output=True, text=True,
                                   env=self.env())
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("verify-quick: ok", r.stdout)
                calls = read(self.log).splitlines()
                self.assertTrue(calls and all(c.startswith("%s %s python " % (tool, prefix)) for c in calls), calls)

    def test_a_uv_project_without_uv_fails_loudly(self):
        root = self.project(dict(PYTHON_PROJECT, **{"uv.lock": "# lock\n"}))
        os.unlink(os.path.join(self.bin, "uv"))
        env = self.env()
        env["PATH"] = os.pathsep.join(p for p in env["PATH"].split(os.pathsep) if not shutil.which("uv", path=p))
        r = subprocess.run(["sh", "scripts/verify-quick.sh"], cwd=root, capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("uv.lock names uv, which is not on the PATH", r.stderr)


if __name__ == "__main__":
    unittest.main()
