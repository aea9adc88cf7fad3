// What the scanner's node tests share: a certificate authority made for the
// test and a server certificate it signed, a local HTTPS feed (openssl
// s_server -HTTP, which sends each file as a whole HTTP answer, status line
// included, so a test writes 200s and 404s alike), and a long-poll reader.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { freePort } from '../free_port.mjs';

function openssl(args, cwd) {
  const run = spawnSync('openssl', args, { cwd, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`openssl ${args.join(' ')}: ${run.stderr}`);
}

// ca.pem signs server.pem for 127.0.0.1 and localhost; stranger.pem is
// self-signed, a certificate nobody trusts.
export function makeCertificates(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=mw test ca'], folder);
  openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], folder);
  fs.writeFileSync(path.join(folder, 'san.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out',
           'server.pem', '-days', '2', '-extfile', 'san.ext'], folder);
  openssl(['req', '-x509', ...ec, '-keyout', 'stranger.key', '-out', 'stranger.pem', '-days', '2', '-subj',
           '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], folder);
  return {
    ca: path.join(folder, 'ca.pem'),
    server: { cert: path.join(folder, 'server.pem'), key: path.join(folder, 'server.key') },
    stranger: { cert: path.join(folder, 'stranger.pem'), key: path.join(folder, 'stranger.key') },
  };
}

// A whole HTTP answer as s_server -HTTP sends a file.
export function httpAnswer(body, status = '200 OK') {
  return `HTTP/1.0 ${status}\r\nContent-Type: text/plain\r\n\r\n${body}`;
}

async function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// An HTTPS server of the files in `folder` on a free loopback port.
export async function startFeed(folder, identity) {
  const port = await freePort();
  const child = spawn('openssl', ['s_server', '-accept', `127.0.0.1:${port}`, '-cert', identity.cert, '-key',
                                  identity.key, '-HTTP', '-quiet'], { cwd: folder, stdio: 'ignore' });
  for (const end = Date.now() + 60000; Date.now() < end && child.exitCode === null;) {
    if (await accepts(port)) {
      return {
        port,
        url: (file) => `https://127.0.0.1:${port}/${file}`,
        stop: () => new Promise((resolve) => {
          if (child.exitCode !== null || child.signalCode !== null) return resolve();
          child.once('exit', resolve);
          child.kill('SIGKILL');
        }),
      };
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill('SIGKILL');
  throw new Error('the feed server did not come up');
}

// A bot that reads the chat by long poll, every message kept in order.
export class LongPollReader {
  constructor(port, bot, channel) {
    this.url = `http://127.0.0.1:${port}/chat/next?bot=${bot}&channel=${channel}`;
    this.seen = [];
    this.cursor = 0;
    this.abort = new AbortController();
    this.running = this.loop();
  }

  async loop() {
    while (!this.abort.signal.aborted) {
      try {
        const answer = await fetch(this.url, { signal: this.abort.signal });
        this.seen.push(...JSON.parse(await answer.text()).messages);
      } catch {
        if (!this.abort.signal.aborted) await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  }

  // The first message from the cursor on that satisfies the test.
  async until(test, label, ms = 10000) {
    // Never under a minute: a loaded machine runs the scanners slowly.
    const deadline = Date.now() + Math.max(ms, 60000);
    for (;;) {
      for (let i = this.cursor; i < this.seen.length; ++i) {
        if (test(this.seen[i])) {
          this.cursor = i + 1;
          return this.seen[i];
        }
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${label}; seen ${JSON.stringify(this.seen.slice(this.cursor))}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async stop() {
    this.abort.abort();
    await this.running;
  }
}
