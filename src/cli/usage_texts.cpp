// The usage text of every command, exactly as each command prints it.
#include "cli/usage.h"

namespace qiv::cli {

// Each text is a raw string between usage( and )usage, so quotes and backslashes print as written.
// It begins with Usage: right after the delimiter and ends with one line break, which lets callers
// such as the uninstall and update commands append it after a blank line with nothing added. The
// views refer to string literals, so they stay valid for the whole run.
const std::string_view kVersionUsage = R"usage(Usage:
  qiv version

Prints the version this binary was built as: the release tag when the build
stamped one, else the git revision. When there is neither — a build that
recorded no metadata, or one made outside git — it says so outright rather
than making up a string that looks like a build number.
)usage";

// The listed surfaces and units are plain text that no code here reads, so a new surface or unit
// has to be added to these lines by hand.
const std::string_view kHookUsage = R"usage(Usage:
  qiv hook run <surface> <unit>

  surface   claude | codex | antigravity
  unit      secret | danger

The tool-call payload comes in on stdin; the decision goes out in the exact shape that surface expects.
The retired units tier and workflow still parse, and let every call through: run qiv install to rewire.
)usage";

// This surface list is narrower than the hook text's: codex appears there but not here, and the
// last line tells the user why.
const std::string_view kStatuslineUsage = R"usage(Usage:
  qiv statusline <surface>

  surface   claude | antigravity

The session payload comes in on stdin; the status line goes out on stdout.
Codex is NOT here: it configures its status line in TOML and calls no command.
)usage";

// This text is never printed as it stands: InstallUsage replaces the first <bundles> with the
// joined bundle names, so the mark must stay exactly once, on the --with line. The later <home>
// and <dir> marks differ from it and are left alone. If <bundles> were removed, fill would return
// the text unchanged.
const std::string_view kInstallUsage = R"usage(Usage:
  qiv install [--with <bundle>] [--without <bundle>] [--from <dir>] [--offline]
             [--wire-only] [--claude-dir <dir>]

  --with <bundle>     Add a bundle to the set this machine keeps; may repeat.
                      The binary ships: <bundles>
                      (core is always installed). The set is remembered in the
                      lockfile: a later install or update without flags keeps it.
  --without <bundle>  Drop a bundle from that set; its skills leave the store.
                      core cannot be dropped — that is qiv uninstall.
  --from <dir>        Take skills from a real directory instead of the bundle embedded in the binary.
                      Records the set as core only; cannot be combined with --with/--without.
  --offline           Skip external skills entirely (never touch the network).
  --wire-only         SKIP skills entirely: only place the launcher and wire hooks + status line.
  --claude-dir <dir>  Declare an extra Claude config dir (multi-account setups
                      relocating ~/.claude via CLAUDE_CONFIG_DIR). Absolute path;
                      may repeat. A set CLAUDE_CONFIG_DIR is declared automatically.
                      Declared dirs are remembered and re-wired by every later
                      install and update; qiv uninstall unwires and forgets them.

Populates the canonical store <home>/.agents/skills, fans out symlinks to each
surface's skills directory, places the launcher at <home>/.local/bin/qiv, then
wires hooks + status line into each surface's config.

Finally it runs "codex features enable default_mode_request_user_input", the flag
behind Codex's ask-the-user tool, so the global prompt's "ask through the host's
ask-the-user tool" rule has something to call outside Plan mode. qiv uninstall
leaves that flag alone — turn it off yourself with
"codex features disable default_mode_request_user_input".

Re-running this command is safe: a config file is never rewritten when its
content has not changed. The config as it stood right before the install is
always kept under <home>/.qiv-backups.
)usage";

// RunUninstall prints this after an unknown-argument complaint; its loop accepts exactly --yes and
// -y, the two spellings listed, and any other argument exits 2. The paragraph about printing and
// waiting matches uninstallOn, which asks only when assumeYes is false and the plan is not empty.
const std::string_view kUninstallUsage = R"usage(Usage:
  qiv uninstall [--yes]

  --yes, -y   Remove without asking (for scripts).

Removes hooks + status line from every surface's config, removes the skill
symlinks qiv placed, then removes qiv's skills from the canonical store. Only
things recorded in the lockfile <home>/.agents/.skill-lock.json are removed.
Claude config dirs declared at install time (multi-account) are unwired the
same way and their record removed.

By default the command prints what it will touch and then waits for you to type
yes.

Never touched: backups already made, skills you installed yourself, and config
blocks that are not qiv's.
)usage";

// This matches parseUpdateFlags, whose only flag is --check, and RunUpdate, which takes
// QIV_BASE_URL when it is set and non-empty and otherwise buildinfo::kBuild.baseURL. A change to
// either needs this text changed too. It is printed after the complaint, with exit 2.
const std::string_view kUpdateUsage = R"usage(Usage:
  qiv update [--check]

  --check   Only report whether an update is available; change nothing.

Downloads the latest released binary for this machine and, when it differs
from the installed launcher, runs that binary's own install — so the launcher,
the embedded skills, and the wiring all move together.

The download source is $QIV_BASE_URL when set, else the site stamped into this
binary at release time. A build carrying neither (a local one) cannot know
where releases live: download the new binary from where this one came from and
run its install yourself.
)usage";

// The exit-code statement here is something scripts and CI read: 0 unless a check fails, with
// warnings and --json leaving it unchanged. The doctor code and this text therefore have to change
// together.
const std::string_view kDoctorUsage = R"usage(Usage:
  qiv doctor [--json]

Checks whether this machine is fully installed and prints EXACTLY what is missing.
When the current project has an .aiguard.json, it also warns if its allow list
re-exposes a default-protected secret. Exits 0 when no check FAILs; warnings do
NOT change the exit code.

  --json   emit the same report as one JSON object for CI, exit code unchanged.
)usage";

// The counts in this prose are fixed numbers. examples promises one file per type plus six more,
// and with the five types named above that gives 5 + 6 = 11, the stated total. Adding a type or an
// example means updating both numbers.
const std::string_view kDiagramUsage = R"usage(Usage:
  qiv diagram validate <type> <in.json> [--level basic|showcase] [--json]
  qiv diagram render   <type> <in.json> <out.html> [--level basic|showcase]
  qiv diagram deliver  <type> <in.json> <out.html> [--level basic|showcase] [--json]
  qiv diagram examples <dir>

Turns a typed JSON description of a system into one self-contained HTML page
(inline SVG, no network), and reports — with a stable code, the subject, the
measurement, and the fields allowed to fix it — every reason it would not draw
cleanly. <type> is architecture, flow, sequence, state or data.

  validate  checks the JSON at a level and prints each diagnostic. Exits 1
            when any is reported, so a repair loop can branch on it.
  render    writes the page whenever the geometry is defined — basic faults
            block, showcase ones are printed as warnings — for looking at a
            candidate mid-repair.
  deliver   the acceptance step: validates at showcase (default), renders,
            and commits the page atomically. Any diagnostic fails it and
            leaves the previous page untouched. Prints a receipt with the
            SHA-256 and byte count of both the JSON and the page.
  examples  writes one reference JSON per type into <dir>, plus six more:
            four for the architecture questions (dependency graph,
            deployment map, C4 context, systems nested in systems), a state
            machine with a nested state, and a flow with nested clusters —
            11 files in total; never overwrites.

<out.html> must end in .html, and so must every link it points through:
anything else is refused before a byte is written, with output/cli-extension
or output/cli-resolved-extension on stderr (the --json receipt too) and exit
2. A link to a page is kept; the page is written at its target.

  --level   basic: schema, references, placement, an edge through a box.
            showcase: also crossings, shared corridors, label clearance, and
            an authored viewbox that clips. validate and render default to
            basic; deliver defaults to showcase.
  --json    print the diagnostics (validate) or the receipt (deliver) as one
            JSON object on stdout; exit codes unchanged.
)usage";

// The four call shapes at the top and the exit codes at the end (2 for a malformed call, 1 for a
// refused swap or a file error) are the user-facing statement of what RunSwitchIn parses and
// returns, with list as the default.
const std::string_view kSwitchUsage = R"usage(Usage:
  qiv switch [list]
  qiv switch save <name>
  qiv switch import <name> --from <dir>
  qiv switch <name> [--kill]

Keeps one ~/.claude for every Claude account and swaps only who it is
signed in as, so sessions, memory and history stay in one place.

list (the default) prints every saved account, * marking the signed-in one.
save stores the account ~/.claude is signed in as under <name>.
import stores the account a separate Claude config dir is signed in as —
the dir an alias like CLAUDE_CONFIG_DIR=<dir> claude used — without
touching ~/.claude. <dir> must be an absolute path.
<name> signs ~/.claude in as that saved account.

Each account is one file, ~/.claude-accounts/<name>.json, mode 0600 (on
Windows, as private as your user profile): it holds the refresh token.
Only the token and the account profile move; MCP server tokens,
per-project state and settings stay.
Before a swap, the signed-in account's current token is written back to its
own file (tokens rotate), and both host files are copied to the backup dir.

A swap refuses, changing nothing, while any Claude Code session or its
background daemon is running, or when the signed-in account was never
saved. --kill lists the running sessions, asks, ends them (SIGTERM),
waits for them to exit, swaps, and prints a claude --resume line for each;
run it from a plain terminal, not from inside a session (not on Windows
yet). list, save and import only read ~/.claude, so they run alongside a
session. Every subcommand refuses while CLAUDE_CONFIG_DIR is set, and on
macOS, where Claude Code keeps the token in the Keychain.

Exits 2 on a malformed call, 1 when the swap is refused or a file cannot
be read or written.
)usage";

// This text is never printed as it stands: TrackUsage replaces <forms> with
// tracker::OptInFormsText. The two spaces before the mark indent only the first line of that
// value, so a multi-line value gets no indent on its later lines. track() prints the filled text
// after a parse complaint and a blank line, with exit 2.
const std::string_view kTrackUsage = R"usage(Usage:
  qiv track next                              the next items to work on
  qiv track idea <title>                      record a raw idea
  qiv track add <issue>                       put an issue of this repo on the tracker
  qiv track status <issue> <todo|in-progress|done>
                                             move an issue
  qiv track check                             check gh, its scopes, and the tracker's setup

Reads the tracker a project opts into with one line in CLAUDE.local.md at the
repo root — the uncommitted file, so turning it on is one person's choice:

  <forms>

With no such line every subcommand exits 1 and says how to add it. Every call
to GitHub goes through the gh binary on PATH. Nothing here deletes or archives
an item, or creates a project, field, or label: check prints the gh command
that creates what is missing.
)usage";

// The field names given for --json (names, uses, usedBy, roots, leaves and cycles) are what a
// reader of that output is told to expect, so renaming a field in the output means renaming it
// here.
const std::string_view kSkillsUsage = R"usage(Usage:
  qiv skills graph [--json]

Prints the delegation graph the installed skill set declares: who hands work
to whom, where a chain starts, where it ends.

The edges come from each skill's metadata.uses — the same declarations the
build lint and qiv doctor hold closed — so the picture cannot drift from the
skills on disk. This is the DELEGATION graph, not the routing table: uses
says which skill a skill may hand work to, the routes in a project's AGENTS.md
say under which conditions.

  graph  walks the set from every way in and prints it as a tree, then the
         ends of the chains. --json emits the same graph as an object with
         names, uses, usedBy, roots, leaves and cycles, for a skill or a hook
         to read.

Exits 1 when a declaration points at a skill the store does not hold; the
tree is still printed, with the unresolved names marked.
)usage";

// The file table is aligned by hand with spaces, so a new entry must keep the column. The text
// promises that a rerun changes nothing, and anything init gains later has to keep that promise.
const std::string_view kInitUsage = R"usage(Usage:
  qiv init [-C <dir>]

Writes what a project needs to work with the qiv skills into the git
repository holding the current directory (or <dir> with -C):

  AGENTS.md                     the routes and the rules every agent reads
  CONTEXT.md                    the terms and business rules, to fill in
  docs/architecture.md          the modules and the data flow, to fill in
  scripts/verify-quick.sh       the check a change passes before it is done
  scripts/verify-full.sh        what CI runs: the quick check, then the rest
  scripts/check-new-deps.py     a new dependency needs a record naming it
  .github/workflows/verify.yml  runs verify-full.sh on pushes and PRs
  .gitignore                    gains /.ai/, where session notes live

A file that exists is kept as it is — only a missing /.ai/ line is added to
.gitignore — so running it again changes nothing. No CLAUDE.md is written:
Claude Code reads AGENTS.md itself, and qiv install sets the mode that keeps
it reading one beside a CLAUDE.md. Exits 1 outside a git repository.
)usage";

// The path shape and the folder order are spelled out for users: docs/decisions/, then docs/adr/,
// then docs/decisions/ as the fallback. For example, with only docs/adr/ present, the record is
// placed there.
const std::string_view kDocsUsage = R"usage(Usage:
  qiv docs [-C <dir>] record <slug>

record acts on the git repository holding the current directory (or <dir>
with -C): its root is the nearest directory upward that has a .git. Outside
any repository it exits 1 and names the repositories one level down, so a
workspace of several repos picks one with -C.

record prints the path of a new change-log record,
<log>/<YYYY-MM-DD>-<slug>-<4 hex>.md, where <log> is docs/decisions/ when it
exists, else docs/adr/ when that exists, else docs/decisions/. The path is
relative to the repo root, or, with -C, to the directory the command ran in,
so it resolves from there. The four hex digits are random, so two branches
recording the same slug on the same day still write two files and merge
cleanly. It creates nothing — write the record at the printed path. The slug
is lower-case words joined by single hyphens.
)usage";

// This text fixes several user-visible strings: the two output words added and set, the backup
// name with its -2 and -3 suffixes, and the exit codes 2 and 1. Any change to those in the command
// has to be made here as well.
const std::string_view kEnvUsage = R"usage(Usage:
  qiv env set <file> KEY=VALUE [KEY=VALUE…]

set writes keys into a .env or .env.* file that already exists, without
printing its content: the secret-guard blocks an agent from reading or
editing these files, and this is the one way to change a key through it.

Each key prints one line on stdout: "added KEY" when the file did not have
it, "set KEY" otherwise. Whether an existing value was different is not
said, so the command cannot confirm a guessed secret. Every line assigning
the key is rewritten (export and indentation kept); the value is written
verbatim, quotes included. A value that would read back as something else
is refused: a line break, a leading blank, a blank followed by #, or a
quote that does not enclose the whole value — wrap such a value in double
quotes, as in KEY="a #b".

Before an existing value is overwritten, the whole file is copied to
<file>.qiv-bak-<YYYYMMDDTHHMMSS> beside it (-2, -3… when that second already
has one), with the same permissions. That copy holds the old secret: a
.gitignore entry like .env*.local does not match it. The file is rewritten,
and backed up when a key was there, even when no value differed, so that
neither the file nor its backups tell a right guess from a wrong one.

Exits 2 on a file outside the .env family or a malformed KEY=VALUE, 1 when
the file is missing, is a symlink, or cannot be written.
)usage";

}  // namespace qiv::cli
