// The diagram page in headless Chromium: every label stays inside its box on
// every example, the exported SVG is well-formed XML even for hostile text,
// and the page script pans, zooms, searches, focuses and switches views.
// Usage: node diagram_page.test.mjs <path of the qiv executable>
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import util from 'node:util';

const qiv = process.argv[2];
if (!qiv) {
  console.error('usage: node diagram_page.test.mjs <qiv>');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qiv-browser-'));
const failures = [];
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}\n${e && e.stack ? e.stack : e}`);
  }
}

function run(args) {
  return execFileSync(qiv, args, { encoding: 'utf8' });
}

const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  acceptDownloads: true,
  viewport: { width: 1400, height: 900 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'],
});
// Nothing may be fetched: every request other than the page file itself fails the test.
const requests = [];
context.on('request', (r) => { if (!r.url().startsWith('file:') && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) requests.push(r.url()); });
const page = context.pages()[0] || (await context.newPage());
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));

// ---- every example: labels inside their boxes, head and legend on the canvas ----
const exdir = path.join(work, 'ex');
run(['diagram', 'examples', exdir]);
const examples = fs.readdirSync(exdir).filter((n) => n.endsWith('.json')).sort();
for (const name of examples) {
  const stem = name.slice(0, -5);
  const type = stem.slice(stem.lastIndexOf('.') + 1);
  const out = path.join(exdir, stem + '.html');
  await check(`${stem}: every label stays inside its box`, async () => {
    run(['diagram', 'deliver', type, path.join(exdir, name), out]);
    await page.goto('file://' + out);
    // QIV_SHOTS=<folder> keeps a picture of each example page, to look at.
    if (process.env.QIV_SHOTS) await page.screenshot({ path: path.join(process.env.QIV_SHOTS, stem + '.png'), fullPage: true });
    const bad = await page.evaluate(() => {
      const svg = document.querySelector('#stage svg');
      svg.style.transform = 'none';
      const slack = 0.5;
      const inside = (t, r) => t.x >= r.x - slack && t.y >= r.y - slack && t.x + t.width <= r.x + r.width + slack &&
        t.y + t.height <= r.y + r.height + slack;
      const out = [];
      for (const g of svg.querySelectorAll('.box, .path .label, .path .end')) {
        const rect = g.querySelector(':scope > rect');
        if (!rect) continue;
        const r = rect.getBBox();
        for (const t of g.querySelectorAll(':scope > text')) {
          const b = t.getBBox();
          if (!inside(b, r)) out.push(`${g.getAttribute('data-id') || g.parentNode.getAttribute('data-id')}: "${t.textContent}" ` +
            `[${b.x.toFixed(1)},${b.y.toFixed(1)} ${b.width.toFixed(1)}x${b.height.toFixed(1)}] leaves ` +
            `[${r.x},${r.y} ${r.width}x${r.height}]`);
        }
      }
      const vb = svg.viewBox.baseVal;
      for (const sel of ['.head', '.legend', '.boxes', '.frames', '.paths']) {
        const el = svg.querySelector(sel);
        if (!el || !el.getBBox().width) continue;
        const b = el.getBoundingClientRect(), s = svg.getBoundingClientRect();
        const k = vb.width / s.width;
        if ((b.right - s.left) * k > vb.width + 1 || (b.bottom - s.top) * k > vb.height + 1 || b.left < s.left - 1)
          out.push(`${sel} runs off the ${vb.width}x${vb.height} canvas`);
      }
      return out;
    });
    assert.deepEqual(bad, []);
  });
}

// ---- hostile text: escaped in the page, and the SVG export is valid XML ----
await check('hostile text renders and exports as well-formed XML', async () => {
  const nasty = 'A <b>&amp; "q" \'s\' ]]> \u001b[31m\u0007 end';
  const doc = {
    type: 'architecture', title: nasty, subtitle: nasty, edges: [{ id: 'e', from: 'a', to: 'b', label: 'x<y' }],
    nodes: [{ id: 'a', kind: 'ui', label: '<&>', sub: '"]]>', row: 0, col: 0, note: nasty },
      { id: 'b', kind: 'store', label: 'B', row: 0, col: 1 }],
    views: [{ id: 'v', label: nasty, nodes: ['a'], note: nasty }],
  };
  const input = path.join(work, 'nasty.json');
  fs.writeFileSync(input, JSON.stringify(doc));
  const out = path.join(work, 'nasty.html');
  run(['diagram', 'render', 'architecture', input, out]);
  await page.goto('file://' + out);
  assert.equal(await page.title(), 'A <b>&amp; "q" \'s\' ]]> [31m end');
  assert.equal(await page.locator('.brand .t').textContent(), 'A <b>&amp; "q" \'s\' ]]> [31m end');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exp-svg')]);
  assert.equal(download.suggestedFilename(), 'a-b-amp-q-s-31m-end.svg');
  const text = fs.readFileSync(await download.path(), 'utf8');
  const verdict = await page.evaluate((t) => {
    const d = new DOMParser().parseFromString(t, 'image/svg+xml');
    const err = d.getElementsByTagName('parsererror');
    return { error: err.length ? err[0].textContent : '', root: d.documentElement.nodeName,
      style: d.documentElement.getAttribute('style'), tabindex: d.querySelectorAll('[tabindex]').length,
      title: d.querySelector('title').textContent };
  }, text);
  assert.equal(verdict.error, '');
  assert.equal(verdict.root, 'svg');
  assert.equal(verdict.style, null);
  assert.equal(verdict.tabindex, 0);
  assert.equal(verdict.title, 'A <b>&amp; "q" \'s\' ]]> [31m end');
  const [png] = await Promise.all([page.waitForEvent('download'), page.click('#exp-png')]);
  assert.equal(png.suggestedFilename(), 'a-b-amp-q-s-31m-end.png');
  assert.ok(fs.statSync(await png.path()).size > 1000);
});

// ---- the page script ----
// The page script may apply a change a task after the event that caused it
// (a fragment's hashchange, a search's input event): each check reads the
// page until it shows the state asserted, and only a state that never comes
// fails. The long deadline bounds a failure, it never paces a pass.
async function settled(read, done) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const got = await read();
    if (done(got) || Date.now() > deadline) return got;
    await new Promise((r) => setTimeout(r, 10));
  }
}
const same = (want) => (got) => util.isDeepStrictEqual(got, want);
const web = path.join(exdir, 'web-app.architecture.html');
await check('search marks the boxes that match', async () => {
  await page.goto('file://' + web);
  await page.fill('#q', '  GATE ');
  assert.equal(await settled(() => page.evaluate(() => document.querySelector('#stage svg').classList.contains('searching')), same(true)), true);
  assert.deepEqual(await settled(() => page.$$eval('.box.hit', (bs) => bs.map((b) => b.getAttribute('data-id'))), same(['gateway'])), ['gateway']);
  await page.fill('#q', 'postgres');
  assert.deepEqual(await settled(() => page.$$eval('.box.hit', (bs) => bs.map((b) => b.getAttribute('data-id'))), same(['db'])), ['db']);
  await page.locator('body').press('Escape');
  assert.equal(await settled(() => page.inputValue('#q'), same('')), '');
  assert.equal(await settled(() => page.$$eval('.box.hit', (bs) => bs.length), same(0)), 0);
  await page.click('.brand');
  await page.keyboard.press('/');
  assert.equal(await settled(() => page.evaluate(() => document.activeElement.id), same('q')), 'q');
});

await check('a click focuses a node and its neighbours through the fragment', async () => {
  await page.goto('file://' + web);
  await page.click('.box[data-id="api"] rect');
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('#focus=api')), '#focus=api');
  assert.equal(await settled(() => page.evaluate(() => document.querySelector('#stage svg').classList.contains('focused')), same(true)), true);
  const wantOn = ['api', 'db', 'gateway', 'jobs', 'payments'], wantPaths = ['e-auth', 'e-enq', 'e-pay', 'e-rw'];
  const on = await settled(() => page.$$eval('.box.on', (bs) => bs.map((b) => b.getAttribute('data-id')).sort()), same(wantOn));
  assert.deepEqual(on, wantOn);
  const paths = await settled(() => page.$$eval('.path.on', (ps) => ps.map((p) => p.getAttribute('data-id')).sort()), same(wantPaths));
  assert.deepEqual(paths, wantPaths);
  // The same box again clears the focus; Enter on a focused box acts as a click.
  await page.click('.box[data-id="api"] rect');
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('')), '');
  assert.equal(await settled(() => page.$$eval('.box.on', (bs) => bs.length), same(0)), 0);
  await page.focus('.box[data-id="db"]');
  await page.keyboard.press('Enter');
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('#focus=db')), '#focus=db');
  assert.equal(await settled(() => page.$$eval('.notes li.on', (ls) => ls.map((l) => l.getAttribute('data-id')).join()), same('db')), 'db');
  await page.keyboard.press('Escape');
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('')), '');
  // A note item focuses its node; a plain click on the background clears it.
  await page.click('.notes li[data-id="gateway"]');
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('#focus=gateway')), '#focus=gateway');
  const s = await page.locator('#stage svg').boundingBox();
  await page.mouse.click(s.x + 5, s.y + 5);
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('')), '');
  assert.equal(await settled(() => page.$$eval('.box.on', (bs) => bs.length), same(0)), 0);
  // The focus shows in the same task as the click, before any hashchange.
  await page.goto('file://' + web);
  assert.deepEqual(await page.evaluate(() => {
    document.querySelector('.box[data-id="worker"]').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    return [location.hash, Array.from(document.querySelectorAll('.box.on')).map((b) => b.getAttribute('data-id')).sort()];
  }), ['#focus=worker', ['jobs', 'worker']]);
  // A link with a focus fragment opens focused; a malformed one marks "All".
  await page.goto('file://' + web + '#focus=worker');
  assert.deepEqual(await settled(() => page.$$eval('.box.on', (bs) => bs.map((b) => b.getAttribute('data-id')).sort()), same(['jobs', 'worker'])), ['jobs', 'worker']);
  await page.goto('file://' + web + '#focus=1bad');
  assert.equal(await settled(() => page.$$eval('.box.on', (bs) => bs.length), same(0)), 0);
  assert.equal(await settled(() => page.$$eval('.views button.on', (bs) => bs.map((b) => b.textContent).join()), same('All')), 'All');
});

await check('view buttons light their nodes and show the view note', async () => {
  await page.goto('file://' + web);
  await page.click('button[data-view="background"]');
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('#view=background')), '#view=background');
  assert.deepEqual(await settled(() => page.$$eval('.box.on', (bs) => bs.map((b) => b.getAttribute('data-id')).sort()), same(['api', 'jobs', 'worker'])), ['api', 'jobs', 'worker']);
  assert.deepEqual(await settled(() => page.$$eval('.path.on', (ps) => ps.map((p) => p.getAttribute('data-id')).sort()), same(['e-enq', 'e-run'])), ['e-enq', 'e-run']);
  assert.equal(await settled(() => page.isVisible('#view-note'), same(true)), true);
  assert.equal(await settled(() => page.textContent('#view-title'), same('Background')), 'Background');
  assert.equal(await settled(() => page.textContent('#view-text'), same('Work done after the response.')), 'Work done after the response.');
  await page.click('button[data-view=""]');
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('')), '');
  assert.equal(await settled(() => page.isVisible('#view-note'), same(false)), false);
  assert.equal(await settled(() => page.$$eval('.box.on', (bs) => bs.length), same(0)), 0);
});

await check('wheel zooms around the pointer, drag pans, Fit resets, the view box never changes', async () => {
  await page.goto('file://' + web);
  const vb0 = await page.getAttribute('#stage svg', 'viewBox');
  const box = await page.locator('.box[data-id="api"] rect').boundingBox();
  const px = box.x + box.width / 2, py = box.y + box.height / 2;
  await page.mouse.move(px, py);
  await page.mouse.wheel(0, -100);
  const t = await settled(() => page.evaluate(() => document.querySelector('#stage svg').style.transform), (v) => /scale\(1\.12\)/.test(v));
  assert.match(t, /scale\(1\.12\)/);
  const after = await page.locator('.box[data-id="api"] rect').boundingBox();
  assert.ok(Math.abs(after.x + after.width / 2 - px) < 1.5 && Math.abs(after.y + after.height / 2 - py) < 1.5,
    `point under the pointer moved: ${JSON.stringify(after)}`);
  for (let i = 0; i < 40; i++) await page.mouse.wheel(0, -100);
  assert.match(await settled(() => page.evaluate(() => document.querySelector('#stage svg').style.transform), (v) => /scale\(6\)/.test(v)), /scale\(6\)/);
  await page.click('#fit');
  assert.equal(await settled(() => page.evaluate(() => document.querySelector('#stage svg').style.transform), same('translate(0px, 0px) scale(1)')), 'translate(0px, 0px) scale(1)');
  // Drag the background.
  const s = await page.locator('#stage svg').boundingBox();
  await page.mouse.move(s.x + 10, s.y + s.height - 10);
  await page.mouse.down();
  await page.mouse.move(s.x + 60, s.y + s.height + 20, { steps: 5 });
  await page.mouse.up();
  assert.equal(await settled(() => page.evaluate(() => document.querySelector('#stage svg').style.transform), same('translate(50px, 30px) scale(1)')), 'translate(50px, 30px) scale(1)');
  assert.equal(await settled(() => page.getAttribute('#stage svg', 'viewBox'), same(vb0)), vb0);
  // A drag that starts on a box does not focus it.
  await page.click('#fit');
  await page.mouse.move(px, py);
  await page.mouse.down();
  await page.mouse.move(px + 40, py + 40, { steps: 4 });
  await page.mouse.up();
  assert.equal(await settled(() => page.evaluate(() => location.hash), same('')), '');
});

await check('theme switch and the notes panel width survive a reload', async () => {
  await page.goto('file://' + web);
  const before = await page.getAttribute('html', 'data-theme');
  await page.click('#theme');
  const after = await page.getAttribute('html', 'data-theme');
  assert.notEqual(after, before);
  assert.equal(await settled(() => page.getAttribute('#stage svg', 'data-theme'), same(after)), after);
  const g = await page.locator('#gutter').boundingBox();
  await page.mouse.move(g.x + 3, g.y + 100);
  await page.mouse.down();
  await page.mouse.move(g.x - 97, g.y + 100, { steps: 4 });
  await page.mouse.up();
  assert.equal(Math.round((await page.locator('#side').boundingBox()).width), 400);
  await page.reload();
  assert.equal(await settled(() => page.getAttribute('html', 'data-theme'), same(after)), after);
  assert.equal(Math.round((await page.locator('#side').boundingBox()).width), 400);
  await page.dblclick('#gutter');
  assert.equal(Math.round((await page.locator('#side').boundingBox()).width), 300);
});

await check('nothing was fetched and no script error was raised', async () => {
  assert.deepEqual(requests, []);
  assert.deepEqual(errors, []);
});

await context.close();
fs.rmSync(work, { recursive: true, force: true });
if (failures.length) {
  console.log(`${failures.length} failed: ${failures.join('; ')}`);
  process.exit(1);
}
console.log('all browser checks passed');
