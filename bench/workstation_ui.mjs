// The workstation with a large store, in headless Chromium: a store of
// 20,000 files, a 5 MB file changed in one line and a 5 MB file changed on
// every line. Timed, each from the click to the second animation frame
// after the result is in the page (so layout and paint are counted):
// opening Files, filtering them, opening the big file's History, its diff,
// its newest version's first screen, the diff of the file changed on every
// line, and a tab switch (away and back) after each. The floor: the same
// steps on a plain static page served by this script with the same answers
// built in, drawn with plain DOM calls and no requests, which is what the
// steps cost a browser at the least.
// Goal: each step under 150 ms above the floor (the diff of every line under
// 1 s), each tab switch under 50 ms above it, the big version's first
// screen under 300 ms.
// Then, on the same resident, each live change (delete, restore, chat line,
// presence, terminal ended, crew state, otask step) is timed in open pages
// that never joined the chat, from the call that makes it to the page
// showing it (bench/workstation_live.mjs); goal: under 1 s.
// Usage: node bench/workstation_ui.mjs <path of mw> [files=20000] [rounds=5]
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';

const mw = path.resolve(process.argv[2] ?? 'build/mw');
const fileCount = Number(process.argv[3] ?? 20000);
const rounds = Number(process.argv[4] ?? 5);
process.env.MW_BIN = mw;
process.env.MW_UI_ARTEFACTS ??= path.join(path.dirname(mw), 'test-artefacts', 'bench');
const { launchBrowser, startResident, waitUntil } = await import('../tests/ui/harness.mjs');
const { liveGoalMs, timeLiveChanges } = await import('./workstation_live.mjs');
const { timedInPage } = await import('./lib/page_timing.mjs');

// The name the filter step looks for: the last small file's.
const lastSmall = `f${String(fileCount - 3).padStart(5, '0')}`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// The store: fileCount - 2 small files in folders of 1,000, big.txt of
// about 5 MB whose middle line changes once, and every.txt of about 5 MB
// whose every line changes.
async function makeStore(resident) {
  const store = path.join(resident.root, 'store');
  for (let i = 0; i < fileCount - 2; ++i) {
    const folder = path.join(store, `d${String(Math.floor(i / 1000)).padStart(2, '0')}`);
    if (i % 1000 === 0) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `f${String(i).padStart(5, '0')}.txt`), `file ${i}\n`);
  }
  const lines = Array.from({ length: 56000 }, (_, i) => `line ${i} of the big file `.padEnd(89, '.'));
  const big = path.join(store, 'big.txt');
  fs.writeFileSync(big, `${lines.join('\n')}\n`);
  const everyLine = (word) => `${Array.from({ length: 72000 }, (_, i) => `line ${i} ${word} `.padEnd(72, '.')).join('\n')}\n`;
  const every = path.join(store, 'every.txt');
  fs.writeFileSync(every, everyLine('of the every file'));
  const added = await fetch(`${resident.origin}/vc/add?dir=${encodeURIComponent(store)}`, { method: 'POST' });
  const report = await added.json();
  if (!report.ok) throw new Error(report.report ?? JSON.stringify(report));
  lines[28000] = 'line 28000 CHANGED';
  fs.writeFileSync(big, `${lines.join('\n')}\n`);
  // Moved in whole, so the watcher never versions a half-written copy.
  const staged = path.join(resident.root, 'every.txt.new');
  fs.writeFileSync(staged, everyLine('CHANGED'));
  fs.renameSync(staged, every);
  for (const file of [big, every]) {
    await waitUntil(async () => (await (await fetch(`${resident.origin}/vc/log?path=${encodeURIComponent(file)}`)).json()).current === 2,
                    'the change to be versioned', 60000);
  }
  return { store, big, every, bytes: fs.statSync(big).size };
}

// The steps, as source text run in either page; `tabAway` and `tabBack`
// name the tab controls.
function steps(names) {
  const q = (s) => JSON.stringify(s);
  const rows = (selector) => `document.querySelectorAll(${q(selector)}).length`;
  return {
    files: `({ act: () => document.querySelector(${q(names.files)}).click(),
               ready: () => ${rows(names.fileRows)} === 200 })`,
    filter: `({ act: () => { const f = document.querySelector(${q(names.filter)}); f.value = ${q(lastSmall)}; f.dispatchEvent(new Event('input')); },
                ready: () => ${rows(names.fileRows)} === 1 })`,
    history: `({ act: async () => { const f = document.querySelector(${q(names.filter)}); f.value = 'big'; f.dispatchEvent(new Event('input'));
                                    let button;
                                    while (!(button = document.querySelector(${q(names.history)}))) await new Promise((r) => setTimeout(r, 1));
                                    button.click(); },
                 ready: () => ${rows(names.versions)} === 2 })`,
    diff: `({ act: () => document.querySelector(${q(names.diff)}).click(), ready: () => ${rows(names.hunk)} === 1 })`,
    open: `({ act: () => document.querySelector(${q(names.open)}).click(),
              ready: () => (document.querySelector(${q(names.firstScreen)})?.textContent ?? '').startsWith('line 0 ') })`,
    diffEvery: `({ act: () => document.querySelector(${q(names.diffEvery)}).click(),
                   ready: () => document.querySelector(${q(names.hunk)})?.textContent.includes('of the every file') })`,
    away: `({ act: () => document.querySelector(${q(names.tabAway)}).click(),
              ready: () => document.querySelector(${q(names.panel)}).hidden })`,
    back: `({ act: () => document.querySelector(${q(names.tabBack)}).click(),
              ready: () => !document.querySelector(${q(names.panel)}).hidden })`,
  };
}

async function runSteps(page, names, reset) {
  const timed = {};
  const s = steps(names);
  for (const step of ['files', 'filter', 'history', 'diff', 'open']) {
    timed[step] = await timedInPage(page, s[step]);
    const away = await timedInPage(page, s.away);
    const back = await timedInPage(page, s.back);
    timed[`switch after ${step}`] = Math.max(away, back);
  }
  await names.pickEvery?.(page);
  timed['diff every line'] = await timedInPage(page, s.diffEvery);
  timed['switch after it'] = Math.max(await timedInPage(page, s.away), await timedInPage(page, s.back));
  await reset();
  return timed;
}

// The floor page: the answers of the routes built in, drawn with plain DOM
// calls (a page of 200 rows, the same filter, the same folded diffs, the
// same first lines of the big version).
function floorPage(files, log, diff, diffEvery, firstLines) {
  const data = JSON.stringify({ files: files.files, versions: log.versions, hunks: diff.hunks, everyHunks: diffEvery.hunks,
                                firstLines: firstLines.lines })
    .replace(/</g, '\\u003c');
  return `<!doctype html><html><head><meta charset="utf-8"><title>floor</title></head><body>
<button id="t1">One</button><button id="t2">Two</button>
<div id="p1"><button id="files">Files</button><input id="filter"><table><tbody id="rows"></tbody></table>
<table><tbody id="versions"></tbody></table><button id="diff">Diff</button><button id="diffEvery">Diff every</button>
<div id="diffbox"></div><button id="open">Open</button><div id="content"></div></div>
<div id="p2" hidden>other</div>
<script>
const data = ${data};
const el = (tag, text) => { const n = document.createElement(tag); if (text !== undefined) n.textContent = text; return n; };
function draw(wanted) {
  const shown = wanted ? data.files.filter((f) => f.key.toLowerCase().includes(wanted)) : data.files;
  document.getElementById('rows').replaceChildren(...shown.slice(0, 200).map((f) => {
    const tr = el('tr'); tr.append(el('td', f.key), el('td', 'v' + f.v), el('td', f.deleted ? 'deleted' : 'live'));
    const b = el('button', 'History'); b.className = 'h'; b.onclick = history; const td = el('td'); td.append(b); tr.append(td);
    return tr;
  }));
}
function history() {
  document.getElementById('versions').replaceChildren(...data.versions.map((v) => { const tr = el('tr'); tr.append(el('td', 'v' + v.v), el('td', v.author), el('td', v.time)); return tr; }));
}
document.getElementById('files').onclick = () => draw('');
document.getElementById('filter').oninput = (e) => draw(e.target.value.trim().toLowerCase());
const drawHunks = (hunks) => document.getElementById('diffbox').replaceChildren(...hunks.map((h) => { const pre = el('pre'); pre.className = 'hunk'; pre.textContent = h.lines.join('\\n'); return pre; }));
document.getElementById('diff').onclick = () => drawHunks(data.hunks);
document.getElementById('diffEvery').onclick = () => drawHunks(data.everyHunks);
document.getElementById('open').onclick = () => { const pre = el('pre', data.firstLines.join('\\n')); pre.className = 'first'; document.getElementById('content').replaceChildren(pre); };
document.getElementById('t1').onclick = () => { p1.hidden = false; p2.hidden = true; };
document.getElementById('t2').onclick = () => { p1.hidden = true; p2.hidden = false; };
</script></body></html>`;
}

const resident = await startResident();
const browser = await launchBrowser();
let floorServer;
try {
  const started = Date.now();
  const { store, big, every, bytes } = await makeStore(resident);
  console.log(`store: ${fileCount} files and big.txt of ${(bytes / 1048576).toFixed(1)} MB, enrolled and changed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  const ask = async (route) => {
    const t0 = performance.now();
    const body = await (await fetch(`${resident.origin}${route}`)).json();
    return { body, ms: performance.now() - t0 };
  };
  const files = await ask(`/vc/files?dir=${encodeURIComponent(store)}`);
  const log = await ask(`/vc/log?path=${encodeURIComponent(big)}`);
  const diff = await ask(`/vc/diff?path=${encodeURIComponent(big)}&a=1&b=2`);
  const diffEvery = await ask(`/vc/diff?path=${encodeURIComponent(every)}&a=1&b=2`);
  const sent = diffEvery.body.hunks.reduce((n, h) => n + h.lines.length, 0);
  const page1 = await ask(`/vc/files?dir=${encodeURIComponent(store)}&offset=0&limit=200`);
  const firstLines = await ask(`/vc/open?path=${encodeURIComponent(big)}&version=2&from=1&count=400`);
  console.log(`routes alone: /vc/files ${fmt(files.ms)} (${files.body.files.length} rows), a page of 200 ${fmt(page1.ms)}, ` +
              `/vc/log ${fmt(log.ms)}, /vc/diff ${fmt(diff.ms)}, 400 lines of big.txt ${fmt(firstLines.ms)}, ` +
              `/vc/diff of every line ${fmt(diffEvery.ms)} (${sent} of ${diffEvery.body.aLines + diffEvery.body.bLines} lines, truncated ${diffEvery.body.truncated})`);

  const floorHtml = floorPage(files.body, log.body, diff.body, diffEvery.body, firstLines.body);
  floorServer = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(floorHtml);
  });
  await new Promise((resolve) => floorServer.listen(0, '127.0.0.1', resolve));

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const results = { mw: [], floor: [] };
  const mwNames = {
    files: `button[aria-label="Files of ${store}"]`, fileRows: '.mw-vc .mw-paged:first-of-type tbody tr',
    filter: '.mw-vc input[type="search"]', history: 'button[aria-label="History of big.txt"]',
    versions: '#vc-diff-a option', diff: '#vc-diff', hunk: '.mw-hunk',
    open: `button[aria-label="Open v2 of ${big}"]`, firstScreen: '.mw-file pre',
    tabAway: '#tab-chat', tabBack: '#tab-vc', panel: '#panel-vc', diffEvery: '#vc-diff',
    // Untimed: every.txt's history, so the next diff is of it.
    pickEvery: async (page) => {
      await page.fill('.mw-vc input[type="search"]', 'every');
      await page.click('button[aria-label="History of every.txt"]');
      await page.waitForFunction(() => document.querySelector('#vc-history-title')?.textContent.includes('every.txt') &&
                                       document.querySelectorAll('#vc-diff-a option').length === 2);
    },
  };
  const floorNames = {
    files: '#files', fileRows: '#rows tr', filter: '#filter', history: '#rows button.h', versions: '#versions tr',
    diff: '#diff', hunk: '.hunk', open: '#open', firstScreen: 'pre.first', tabAway: '#t2', tabBack: '#t1', panel: '#p1',
    diffEvery: '#diffEvery',
  };
  for (let round = 0; round < rounds; ++round) {
    await page.goto(`${resident.origin}/ui/#vc`);
    await page.waitForSelector(mwNames.files);
    // The chat tab is mounted once before timing, as a person's would be.
    await page.click('#tab-chat');
    await page.click('#tab-vc');
    results.mw.push(await runSteps(page, mwNames, async () => {}));
    await page.goto(`http://127.0.0.1:${floorServer.address().port}/`);
    results.floor.push(await runSteps(page, floorNames, async () => {}));
  }
  await context.close();

  console.log(`\nmedian of ${rounds} rounds, Chromium at 1280x800 (goal: steps < 150 ms and switches < 50 ms above the floor, ` +
              'the first screen of big.txt < 300 ms)');
  console.log(`${'step'.padEnd(24)}${'mw'.padStart(12)}${'floor'.padStart(12)}${'above'.padStart(12)}${'ratio'.padStart(8)}`);
  for (const step of Object.keys(results.mw[0])) {
    const a = median(results.mw.map((r) => r[step]));
    const b = median(results.floor.map((r) => r[step]));
    console.log(`${step.padEnd(24)}${fmt(a).padStart(12)}${fmt(b).padStart(12)}${fmt(a - b).padStart(12)}` +
                `${`${(a / b).toFixed(1)}x`.padStart(8)}`);
  }
  console.log(`load ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);

  const live = await timeLiveChanges({ resident, browser, rounds, waitUntil });
  console.log(`\nlive changes in open, unjoined pages: from the call to the page showing it, median of ${rounds} ` +
              `(goal < ${liveGoalMs} ms)`);
  console.log(`${'change'.padEnd(24)}${'median'.padStart(12)}${'slowest'.padStart(12)}${'goal'.padStart(12)}`);
  for (const [change, times] of Object.entries(live)) {
    const middle = median(times);
    console.log(`${change.padEnd(24)}${fmt(middle).padStart(12)}${fmt(Math.max(...times)).padStart(12)}` +
                `${(middle < liveGoalMs ? 'met' : 'MISSED').padStart(12)}`);
  }
  console.log(`load ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
} finally {
  floorServer?.close();
  await browser.close();
  await resident.stop();
}
