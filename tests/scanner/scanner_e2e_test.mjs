// The security scanner through the real mw: a resident with its own
// --conf, curl for the routes, an npm "ws" client in "general" for the scan
// events and chat lines, and an overseer bot with a home that reads by long
// poll. The known-malware list comes from a local HTTPS feed (openssl
// s_server) signed by a CA the test makes; clamscan runs with a database
// the test writes, over a HOME with a planted file; nmap looks at
// 127.0.0.1 only. Every fixture is made here.
// Usage: node scanner_e2e_test.mjs <path of mw>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import {
  Member, check, dotDir, eventually, freePort, inboxOf, isRecord, makeRoot, rawRequest, startResident, writeFixture,
} from '../chat/chat_harness.mjs';
import { pageKey } from '../page_key.mjs';
import { LongPollReader, httpAnswer, makeCertificates, startFeed } from './scan_fixtures.mjs';

const mw = path.resolve(process.argv[2]);
const root = makeRoot('mw_scanner_');
const D = ' \u2014 ';
const marker = `MW_SCANNER_TEST=${process.pid}`;
const configFile = path.join(root, 'conf', 'config', 'Marrowin.cfg');
const listFile = path.join(dotDir(root), 'sigs', 'malware_sha256.txt');
const tempFile = `${listFile}.tmp$`;
const home = path.join(root, 'home');

const sha256sum = (file) => spawnSync('sha256sum', [file], { encoding: 'utf8' }).stdout.slice(0, 64);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The fixture tree: an empty file, 64 KiB and one byte more, a nested file,
// a FIFO, a link to a listed file and a link to a folder outside.
const tree = path.join(root, 'tree');
const outside = path.join(root, 'outside');
fs.mkdirSync(path.join(tree, 'nested', 'deeper'), { recursive: true });
fs.mkdirSync(outside);
fs.writeFileSync(path.join(tree, 'empty'), '');
fs.writeFileSync(path.join(tree, 'k64'), Buffer.alloc(65536, 'a'));
fs.writeFileSync(path.join(tree, 'k64plus'), Buffer.alloc(65537, 'b'));
fs.writeFileSync(path.join(tree, 'nested', 'deeper', 'evil.bin'), 'pretend malware\n');
fs.writeFileSync(path.join(outside, 'evil2'), 'never reached\n');
assert.equal(spawnSync('mkfifo', [path.join(tree, 'fifo')]).status, 0);
fs.symlinkSync(path.join(tree, 'k64plus'), path.join(tree, 'link-to-listed'));
fs.symlinkSync(outside, path.join(tree, 'outside'));
const listed = ['empty', 'k64plus', 'nested/deeper/evil.bin'].map((f) => path.join(tree, f));
const digests = [...listed, path.join(outside, 'evil2')].map(sha256sum);
const listText = `# recent digests\n"${digests[0].toUpperCase()}","exe"\n${digests[1]}\r\n\n  ${digests[2]}\n${digests[3]}\n${digests[0]}\n`;

// The feed's files, each a whole HTTP answer.
const feedDir = path.join(root, 'feed');
const certs = makeCertificates(path.join(root, 'certs'));
fs.mkdirSync(feedDir);
fs.writeFileSync(path.join(feedDir, 'list.txt?key=SECRETKEY'), httpAnswer(listText));
fs.writeFileSync(path.join(feedDir, 'missing.txt'), httpAnswer('not here\n', '404 Not Found'));
fs.writeFileSync(path.join(feedDir, 'prose.txt'), httpAnswer('no digests in here\ndeadbeef\n'));
const hugeHead = httpAnswer('');
fs.writeFileSync(path.join(feedDir, 'huge.txt'), hugeHead);
fs.truncateSync(path.join(feedDir, 'huge.txt'), Buffer.byteLength(hugeHead) + 268435456 + 1);  // sparse
assert.equal(spawnSync('mkfifo', [path.join(feedDir, 'slow.txt')]).status, 0);

// A planted file in HOME and a clamscan database naming it.
const planted = path.join(home, 'planted.bin');
fs.writeFileSync(planted, 'planted test payload\n');
const database = path.join(root, 'clam', 'test.hsb');
fs.mkdirSync(path.dirname(database));
fs.writeFileSync(database, `${sha256sum(planted)}:${fs.statSync(planted).size}:Mw.Test.Planted\n`);
fs.mkdirSync(path.dirname(configFile), { recursive: true });
fs.writeFileSync(configFile, `scan.feedcafile = ${certs.ca}\nscan.clamdatabase = ${database}\nscan.nmaptarget = 127.0.0.1\n`);
fs.mkdirSync(path.join(dotDir(root), 'bots', 'ovs'), { recursive: true });

let port = await freePort();
let resident = await startResident(mw, root, port, { MW_SCANNER_TEST: String(process.pid) });
const feed = await startFeed(feedDir, certs.server);
const stranger = await startFeed(feedDir, certs.stranger);
let watcher = await Member.open(port);
await watcher.join('watcher', 'general');
let overseer = new LongPollReader(port, 'ovs', 'general');

function curl(method, target, headers = []) {
  const run = spawnSync('curl', ['-s', '--noproxy', '*', '-X', method, '-w', '\n%{http_code}',
                                 ...headers.flatMap((h) => ['-H', h]), `http://127.0.0.1:${port}${target}`],
                        { encoding: 'utf8' });
  const cut = run.stdout.lastIndexOf('\n');
  return { status: Number(run.stdout.slice(cut + 1)), json: JSON.parse(run.stdout.slice(0, cut)) };
}
const busy = () => curl('GET', '/scan/status').json.busy;
const count = () => curl('GET', '/scan/sigcount').json.signatures;
const idle = () => eventually(() => !busy(), 'the scanner to be free', 60000);
const event = (label, line) => (m) => m.type === 'scan' && m.label === label &&
  (line instanceof RegExp ? line.test(m.line) : m.line === line);
const scannerDm = (text) => (m) => m.type === 'msg' && m.msg.kind === 'dm' && m.msg.from === 'scanner' &&
  m.msg.to === 'ovs' && (text instanceof RegExp ? text.test(m.msg.text) : m.msg.text === text);
const sys = (text) => isRecord('sys', 'scanner', text);

async function refresh(url, line) {
  writeFixture(root, 'sigs/feed.url', `  ${url}  \r\n`);
  const answer = curl('POST', '/scan/sigupdate');
  assert.equal(answer.status, 200);
  await watcher.until(sys(`[sigupdate] downloading signatures from ${answer.json.feed}`), 'the download line');
  await watcher.until(sys(line), line, 30000);
  await idle();
  return answer.json.feed;
}

// The processes of this test's residents whose command is `name`.
function running(name) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== name) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(marker)) found.push(pid);
    } catch {}
  }
  return found;
}

async function stopResident() {
  watcher.close();
  await overseer.stop();
  if (resident.exitCode === null && resident.signalCode === null) {
    const exited = new Promise((resolve) => resident.once('exit', resolve));
    resident.kill('SIGTERM');
    await exited;
  }
}

let failed = false;
try {
  await check('with no list, a signature scan says so to the chat, the events and the overseer', async () => {
    await overseer.until((m) => m.type === 'msg' && m.msg.kind === 'join' && m.msg.from === 'ovs', 'the join');
    assert.equal(count(), 0);
    assert.deepEqual(curl('POST', `/scan/sig?path=${encodeURIComponent(tree)}&bot=ovs`),
                     { status: 200, json: { ok: true, root: tree, overseer: 'ovs' } });
    const line = `[sigscan] no signatures loaded${D}run 'update signatures' first (fetches the known-malware hash DB)`;
    await watcher.until(sys(line), 'the chat line');
    await watcher.until(event('defender', line), 'the event');
    await overseer.until(scannerDm(line), 'the DM');
    await idle();
    assert.equal(curl('GET', '/security/last').json.report, `${line}\n`);
  });

  await check('a refresh from the HTTPS feed loads the list; the URL key is never shown', async () => {
    const shown = await refresh(`https://user:pw@127.0.0.1:${feed.port}/list.txt?key=SECRETKEY`,
                                `[sigupdate] done${D}${Buffer.byteLength(listText)} bytes, 4 signatures loaded`);
    assert.equal(shown, `https://***@127.0.0.1:${feed.port}/list.txt?key=***`);
    assert.equal(count(), 4);
    assert.equal(fs.readFileSync(listFile, 'utf8'), listText);
    assert.ok(!fs.existsSync(tempFile));
    const general = fs.readFileSync(path.join(dotDir(root), 'chatlogs', 'general.log'), 'utf8');
    assert.ok(!general.includes('SECRETKEY') && !general.includes('pw@'), general);
    assert.ok(!JSON.stringify(watcher.seen).includes('SECRETKEY'));
  });

  await check('a signature scan reports its matches in walk order as events, chat lines and DMs', async () => {
    const answer = curl('POST', `/scan/sig?path=${encodeURIComponent(`${tree}/ \r\n`)}&bot=ovs`);
    assert.deepEqual(answer, { status: 200, json: { ok: true, root: tree, overseer: 'ovs' } });
    const start = `[sigscan] scanning ${tree} against 4 known-malware signatures  (overseer: ovs)`;
    const matches = listed.map((file, i) => `!!! MALWARE MATCH  ${file}  sha256=${digests[i]}`);
    const summary = `[sigscan] complete${D}4 files hashed, 3 match(es), 2 unreadable/skipped`;
    for (const line of [`>>> ${start}`, ...matches, `<<< ${summary}`]) await watcher.until(event('defender', line), line);
    watcher.cursor = 0;
    for (const line of [start, ...matches.map((m) => `[sigscan] ${m}`), summary]) await watcher.until(sys(line), line);
    const report = `${summary}\nMatches:${listed.map((file, i) => `\n  ${file}  ${digests[i]}`).join('')}`;
    for (const text of [`you are overseeing the signature scan${D}${start}`, ...matches, report])
      await overseer.until(scannerDm(text), text);
    await idle();
    assert.equal(curl('GET', '/security/last').json.report, `${start}\n${matches.join('\n')}\n${report}\n`);
    assert.ok(inboxOf(root, 'ovs').includes(JSON.stringify(matches[2]).slice(1, -1)));
  });

  await check('one piece of work at a time: a stalled refresh holds the guard, others get 409, then it frees', async () => {
    writeFixture(root, 'sigs/feed.url', `${feed.url('slow.txt')}\n`);
    assert.equal(curl('POST', '/scan/sigupdate').status, 200);
    assert.equal(busy(), true);
    const refused = { status: 409, json: { ok: false, error: 'a scan is already running' } };
    assert.deepEqual(curl('POST', `/scan/sig?path=${encodeURIComponent(tree)}`), refused);
    assert.deepEqual(curl('POST', '/scan/sigupdate'), refused);
    assert.deepEqual(curl('POST', '/scan/av'), refused);
    assert.deepEqual(curl('POST', '/scan/nmap'), refused);
    assert.equal(busy(), true);
    const writer = await fs.promises.open(path.join(feedDir, 'slow.txt'), 'w');  // the feed was waiting for this
    await writer.writeFile(httpAnswer(listText));
    await writer.close();
    await watcher.until(sys(`[sigupdate] done${D}${Buffer.byteLength(listText)} bytes, 4 signatures loaded`), 'done');
    await idle();
    assert.equal(curl('POST', `/scan/sig?path=${encodeURIComponent(tree)}`).status, 200);
    await idle();
  });

  await check('starting work is for this machine alone; status and count are open', async () => {
    const refusal = JSON.stringify({ ok: false, error: 'scans are loopback-only (this endpoint refuses non-local peers)' });
    for (const target of ['/scan/sig', '/scan/av', '/scan/nmap', '/scan/sigupdate', '/scan/cancel'])
      assert.deepEqual(await rawRequest(port, 'POST', target, '127.0.0.2'), { status: 403, body: refusal });
    assert.equal((await rawRequest(port, 'GET', '/security/last', '127.0.0.2')).status, 403);
    assert.deepEqual(await rawRequest(port, 'GET', '/scan/status', '127.0.0.2'),
                     { status: 200, body: '{"ok":true,"busy":false}' });
    assert.deepEqual(await rawRequest(port, 'GET', '/scan/sigcount', '127.0.0.2'),
                     { status: 200, body: '{"ok":true,"signatures":4}' });
    for (const header of ['Origin: http://evil.test', 'Sec-Fetch-Site: cross-site', 'Host: evil.test'])
      assert.equal(curl('POST', `/scan/sig?path=${encodeURIComponent(tree)}`, [header]).status, 403, header);
    assert.equal(busy(), false);
    // The person's page: our Origin alone is no proof, its page key is.
    assert.equal(curl('POST', '/scan/sig?path=/nonexistent', [`Origin: http://127.0.0.1:${port}`]).status, 403);
    assert.equal(busy(), false);
    assert.equal(curl('POST', '/scan/sig?path=/nonexistent',
                      [`Origin: http://127.0.0.1:${port}`, `X-Mrw-Page-Key: ${await pageKey(port)}`]).status, 200);
    await watcher.until(sys(/^\[sigscan\] FAILED — could not list \/nonexistent \(No such file or directory\); nothing was scanned$/),
                        'the unlistable root');
    await idle();
  });

  await check('failed refreshes keep the old list and leave no temporary file', async () => {
    const before = fs.readFileSync(listFile, 'utf8');
    const cases = [
      [feed.url('missing.txt'), 'HTTP 404 from feed'],
      [`http://127.0.0.1:${feed.port}/list.txt`, 'feed URL must be https'],
      [`https://127.0.0.1:${stranger.port}/list.txt?key=SECRETKEY`, 'request failed (err 60)'],
      [feed.url('prose.txt'), `feed returned no usable hashes${D}check the URL / auth`],
      [feed.url('huge.txt'), 'feed exceeds 256 MB cap'],
      ['not a url', 'malformed URL'],
    ];
    for (const [url, error] of cases) {
      await refresh(url, `[sigupdate] FAILED${D}${error}`);
      assert.equal(count(), 4, url);
      assert.equal(fs.readFileSync(listFile, 'utf8'), before, url);
      assert.ok(!fs.existsSync(tempFile), url);
    }
    const general = fs.readFileSync(path.join(dotDir(root), 'chatlogs', 'general.log'), 'utf8');
    assert.ok(!general.includes('SECRETKEY'));
  });

  await check('clamscan over HOME finds the planted file and the exit code is explained', async () => {
    assert.deepEqual(curl('POST', '/scan/av?full=yes&bot=ovs'), { status: 200, json: { ok: true, scan: 'quick' } });
    const started = await watcher.until(event('defender', /^>>> \/\S*\/clamscan -r -i -d /), 'the start event');
    assert.ok(started.line.endsWith(` -r -i -d ${database} ${home}`), started.line);
    await watcher.until(event('defender', `${planted}: Mw.Test.Planted.UNOFFICIAL FOUND`), 'FOUND');
    await watcher.until(event('defender', '<<< done (exit 1)'), 'the done event');
    const summary = await watcher.until(sys(/^\[defender\] complete — exit 1 \(virus\(es\) found\), \d+ line\(s\) of output$/),
                                        'the summary');
    await overseer.until(scannerDm(`you are overseeing the [defender] scan${D}starting: ${started.line.slice(4)}`), 'DM');
    await overseer.until(scannerDm(summary.msg.text), 'the summary DM');
    await idle();
    assert.match(curl('GET', '/security/last').json.report, /UNOFFICIAL FOUND\n[^]*<<< done \(exit 1\)\n\[defender\] complete/);
  });

  await check('nmap looks at 127.0.0.1 alone and sees the port the test opened', async () => {
    const services = fs.readFileSync('/usr/share/nmap/nmap-services', 'utf8').split('\n')
      .map((line) => line.split('\t')).filter((f) => /^\d+\/tcp$/.test(f[1] ?? ''))
      .sort((a, b) => Number(b[2]) - Number(a[2])).slice(0, 100).map((f) => Number(f[1].split('/')[0]));
    let listener = null;
    let opened = 0;
    for (const candidate of services.filter((p) => p >= 1024 && p !== 9999)) {
      listener = await new Promise((resolve) => {
        const server = net.createServer((socket) => socket.destroy());
        server.once('error', () => resolve(null));
        server.listen(candidate, '127.0.0.1', () => resolve(server));
      });
      if (listener) {
        opened = candidate;
        break;
      }
    }
    assert.ok(listener, 'no port of the fast list could be opened');
    try {
      assert.deepEqual(curl('POST', '/scan/nmap'), { status: 200, json: { ok: true, target: '127.0.0.1' } });
      await watcher.until(event('nmap', /^>>> \/\S*\/nmap -F -T4 --host-timeout 30s 127\.0\.0\.1$/), 'the start');
      await watcher.until(event('nmap', new RegExp(`^${opened}/tcp\\s+open\\b`)), 'the open port', 60000);
      await watcher.until(event('nmap', /^Nmap done: 1 IP address \(1 host up\)/), 'one address', 60000);
      await watcher.until(sys(/^\[nmap\] complete — exit 0, \d+ line\(s\) of output$/), 'the summary', 60000);
      await idle();
    } finally {
      listener.close();
    }
  });

  await check('the resident\'s stop ends a running clamscan', async () => {
    assert.deepEqual(curl('POST', '/scan/av?full=1'), { status: 200, json: { ok: true, scan: 'full' } });
    await watcher.until(event('defender-full', /^>>> \S*clamscan -r -i -d \S+ --exclude-dir=\^\/\(proc\|sys\|dev\|run\)\(\/\|\$\) \/$/),
                        'the full scan');
    await eventually(() => running('clamscan').length > 0, 'clamscan running', 20000);
    await stopResident();
    await eventually(() => running('clamscan').length === 0, 'clamscan ended with the resident', 10000);
  });

  await check('without the programs the routes name what is missing; the list is loaded at start', async () => {
    const empty = path.join(root, 'nothing-on-path');
    fs.mkdirSync(empty);
    port = await freePort();
    resident = await startResident(mw, root, port, { MW_SCANNER_TEST: String(process.pid), PATH: empty });
    watcher = await Member.open(port);
    await watcher.join('watcher', 'general');
    overseer = new LongPollReader(port, 'ovs', 'general');
    assert.equal(count(), 4);
    assert.deepEqual(curl('POST', '/scan/av'), {
      status: 500, json: { ok: false, error: 'ClamAV clamscan not found (install the Debian package clamav)' } });
    assert.deepEqual(curl('POST', '/scan/nmap'), {
      status: 500, json: { ok: false, error: 'nmap not found (install the Debian package nmap)' } });
    fs.writeFileSync(configFile, 'scan.nmaptarget = 127.0.0.1; id\n');
    assert.deepEqual(curl('POST', '/scan/nmap'), {
      status: 500, json: { ok: false, error: 'scan.nmaptarget is not a canonical IPv4 address or prefix (no leading zero in a number) or ::1: 127.0.0.1; id' } });
    assert.equal(busy(), false);
    assert.equal(curl('POST', `/scan/sig?path=${encodeURIComponent(tree)}&bot=no.such`).status, 200);
    await watcher.until(sys(`[sigscan] scanning ${tree} against 4 known-malware signatures`), 'no overseer');
    await idle();
  });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await stopResident().catch(() => {});
  await feed.stop();
  await stranger.stop();
  await sleep(0);
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
