// The workstation's two heaviest routes on real text from this machine
// (bench/workstation_corpus.mjs), two builds side by side, each answer
// timed from the request to its last byte on loopback:
//   diff wide   /vc/diff of a 50 MB file of real text on one line that
//               grew by a few bytes at its end (goal: well under 300 ms);
//   diff mid    the same file with a few bytes changed in its middle;
//   diff lines  /vc/diff of a 10 MB real text file changed in 20 places;
//   files       the unpaged /vc/files of a tree of real text files;
//   files page  its first page of 200, as the workstation asks for it.
// Every answer of the two builds must be the same bytes (the resident's
// temporary folder aside), and so must, once each, /vc/diff (contexts 0, 3
// and 10) and the diff verb of a table of small cases: a few lines, many
// lines, long lines (grown, changed in the middle, of one length), CRLF,
// a final newline added or lost, empty on either side, binary and UTF-8.
// A difference is reported and fails the run.
// Usage: node bench/workstation_routes.mjs <mw> --base <old mw> [--files 37000] [--rounds 7] [--seed 7401]
import fs from 'node:fs';
import path from 'node:path';
import { oneLine, realLines, realTextTree } from './workstation_corpus.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at < 0 ? fallback : args[at + 1];
};
const mw = path.resolve(args[0] ?? 'build/mw');
const base = option('base', '') ? path.resolve(option('base', '')) : '';
const fileCount = Number(option('files', 37000));
const rounds = Number(option('rounds', 7));
const seed = Number(option('seed', 7401));
process.env.MW_BIN = mw;
const { startResident, waitUntil } = await import('../tests/ui/harness.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const cpu = () => /model name\s*:\s*(.*)/.exec(fs.readFileSync('/proc/cpuinfo', 'utf8'))?.[1] ?? 'unknown';
const loadAtStart = load();

const wide = oneLine(50 * 1048576, seed + 1);
const lineList = realLines(10 * 1048576, seed + 2);
const lines = Buffer.from(lineList.join('\n'), 'latin1');
// The text with `count` runs of its bytes replaced, spread evenly, each
// by its own marker.
const changed = (text, count) => {
  const out = Buffer.from(text);
  for (let i = 1; i <= count; ++i) out.write(`<changed ${i}>`, Math.floor((out.length * i) / (count + 1)), 'latin1');
  return out;
};

const numbered = (n, changes = {}) => Array.from({ length: n }, (_, i) => changes[i + 1] ?? `line ${i + 1}`).join('\n') + '\n';
const long = 'x'.repeat(300000);
const cases = {
  small: ['a\nb\n', 'a\nc\n'],
  many: [numbered(5000), numbered(5010, { 7: 'seven', 2500: 'mid', 4999: 'end' })],
  manyShort: [numbered(3000).replaceAll('line ', ''), numbered(2990, { 1: 'x', 1500: 'y' }).replaceAll('line ', '')],
  longGrown: [long, `${long} more`],
  longMiddle: [`${long}\n${long}\nz\n`, `${long}\n${long.slice(0, 150000)}y${long.slice(150001)}\nz\n`],
  longSameLength: [`${long}\nA${long}\nB${long}\n`, `B${long}\n${long}\nA${long}\n`],
  crlf: ['a\r\nb\r\nc\r\n', 'a\r\nB\r\nc\r\nd\r\n'],
  noFinalNewline: ['a\nb', 'a\nb\nc'],
  lostFinalNewline: ['a\nb\n', 'a\nb'],
  emptyToText: ['', 'x\ny\n'],
  textToEmpty: ['x\ny\n', ''],
  binary: ['a\0b\n', 'a\0c\n'],
  utf8: ['caf\u00e9\n\u00fcber\n', 'caf\u00e9!\n\u00fcber\n'],
};

const builds = [];
const q = encodeURIComponent;
try {
  for (const [who, binary] of base ? [['mw', mw], ['base', base]] : [['mw', mw]]) {
    const resident = await startResident({ binary });
    const store = path.join(resident.root, 'store');
    fs.mkdirSync(path.join(store, 'tree'), { recursive: true });
    realTextTree(path.join(store, 'tree'), fileCount, seed);
    const files = { wide: path.join(store, 'wide.txt'), mid: path.join(store, 'mid.txt'), lines: path.join(store, 'lines.txt') };
    fs.writeFileSync(files.wide, wide);
    fs.writeFileSync(files.mid, wide);
    fs.writeFileSync(files.lines, lines);
    fs.mkdirSync(path.join(store, 'cases'));
    const caseFile = (name) => path.join(store, 'cases', `${name}.txt`);
    for (const [name, [first]] of Object.entries(cases)) fs.writeFileSync(caseFile(name), first, 'utf8');
    const added = await resident.exec(`Marrowin EnrollVersionControl ${store} max=0`);
    if (!/^OK: enrolled/.test(added)) throw new Error(`${who}: ${added}`);
    fs.appendFileSync(files.wide, ' and a new end');
    fs.writeFileSync(files.mid, changed(wide, 1));
    fs.writeFileSync(files.lines, changed(lines, 20));
    for (const [name, [, second]] of Object.entries(cases)) fs.writeFileSync(caseFile(name), second, 'utf8');
    for (const file of [...Object.values(files), ...Object.keys(cases).map(caseFile)]) {
      await waitUntil(async () => (await (await fetch(`${resident.origin}/vc/log?path=${q(file)}`)).json()).current === 2,
                      `v2 of ${file}`, 120000);
    }
    const once = {};
    for (const name of Object.keys(cases)) {
      for (const context of [0, 3, 10]) once[`${name}: /vc/diff context ${context}`] = `/vc/diff?path=${q(caseFile(name))}&a=1&b=2&context=${context}`;
      once[`${name}: the diff verb`] = `fsvctl:diff <path>${caseFile(name)}</path><a>1</a><b>2</b>`;
    }
    builds.push({ who, resident, once, routes: {
      'diff wide': `/vc/diff?path=${q(files.wide)}&a=1&b=2`,
      'diff mid': `/vc/diff?path=${q(files.mid)}&a=1&b=2`,
      'diff lines': `/vc/diff?path=${q(files.lines)}&a=1&b=2`,
      files: `/vc/files?dir=${q(path.join(store, 'tree'))}`,
      'files page': `/vc/files?dir=${q(path.join(store, 'tree'))}&offset=0&limit=200`,
    } });
  }
  console.log(`corpus: ${fileCount} real text files, a 50 MB one-line file, a 10 MB file of ${lineList.length} lines`);

  const figures = new Map();
  const answers = new Map();
  for (let round = 0; round < rounds; ++round) {
    for (const build of round % 2 === 0 ? builds : [...builds].reverse()) {
      for (const [name, route] of Object.entries(build.routes)) {
        const started = performance.now();
        const response = await fetch(`${build.resident.origin}${route}`);
        const body = await response.text();
        const ms = performance.now() - started;
        if (!response.ok) throw new Error(`${build.who} ${route}: ${response.status} ${body.slice(0, 300)}`);
        const key = `${build.who}\t${name}`;
        figures.set(key, [...(figures.get(key) ?? []), ms]);
        answers.set(key, body.replaceAll(build.resident.root, '<root>'));
      }
    }
  }

  console.log(`\nmedian of ${rounds} paired rounds (order alternated): mw ${mw}${base ? `, base ${base}` : ''}`);
  console.log('goals: the 50 MB one-line diff well under 300 ms; every answer the same bytes as the base\'s');
  let differ = false;
  for (const name of Object.keys(builds[0].routes)) {
    const of = (who) => figures.get(`${who}\t${name}`);
    const parts = builds.map(({ who }) => `${who} ${median(of(who)).toFixed(1)} ms [${of(who).map((v) => v.toFixed(0)).join(' ')}]`);
    const size = (answers.get(`mw\t${name}`).length / 1024).toFixed(0);
    let tail = '';
    if (base) {
      const same = answers.get(`mw\t${name}`) === answers.get(`base\t${name}`);
      differ ||= !same;
      tail = ` | mw/base ${(median(of('mw')) / median(of('base'))).toFixed(3)}x | answers ${same ? 'identical' : 'DIFFER'}`;
    }
    console.log(`${name} (${size} KiB): ${parts.join(', ')}${tail}`);
  }
  if (base) {
    let same = 0;
    const said = async (build, ask) => (ask.startsWith('/')
      ? await (await fetch(`${build.resident.origin}${ask}`)).text()
      : await build.resident.exec(ask)).replaceAll(build.resident.root, '<root>');
    for (const [name, ask] of Object.entries(builds[0].once)) {
      const mine = await said(builds[0], ask);
      const theirs = await said(builds[1], builds[1].once[name]);
      if (mine === theirs) ++same;
      else console.log(`${name}: answers DIFFER\n  mw:   ${mine.slice(0, 300)}\n  base: ${theirs.slice(0, 300)}`);
      differ ||= mine !== theirs;
    }
    console.log(`table of small cases: ${same} of ${Object.keys(builds[0].once).length} answers identical`);
  }
  console.log(`load at start ${loadAtStart}, at end ${load()}; cpu ${cpu()}`);
  if (differ) process.exitCode = 1;
} finally {
  for (const build of builds) await build.resident.stop();
}
