// Real-text corpora for the workstation benchmarks, read from this
// machine's own documentation, headers, man pages and Python/Perl sources
// at bench time (nothing copied is committed). The same seed on the same
// machine gives the same bytes; another machine gives text of the same
// kind and shape.
//
//   realTextTree(dest, files, seed): `files` real text files laid out as
//     they lie on the machine (deep and wide trees), man pages unpacked;
//     files with a NUL byte are left out. Gives { files, bytes }.
//   oneLine(bytes, seed): real text joined into one line of that size.
//   realLines(bytes, seed): real text lines, about `bytes` of them.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

export const realTextRoots = ['/usr/share/doc', '/usr/include', '/usr/share/man', '/usr/lib/python3',
  ...(fs.existsSync('/usr/lib') ? fs.readdirSync('/usr/lib').filter((n) => /^python3\.\d+$/.test(n)).map((n) => `/usr/lib/${n}`) : []),
  '/usr/share/perl', '/usr/share/perl5'];

// A small seeded generator (mulberry32): the same picks for a seed.
export function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const largest = 1 << 20;

// Every regular file under the roots, in name order.
function listed() {
  const found = [];
  const walk = (folder) => {
    let entries;
    try {
      entries = fs.readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const entry of entries) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && !entry.name.endsWith('.pyc')) found.push(full);
    }
  };
  for (const root of realTextRoots) if (fs.existsSync(root)) walk(root);
  return found;
}

// A file's text (a .gz unpacked), or null when it is not text or too large.
function textOf(file) {
  try {
    if (fs.statSync(file).size > largest) return null;
    let bytes = fs.readFileSync(file);
    if (file.endsWith('.gz')) bytes = zlib.gunzipSync(bytes);
    if (bytes.length === 0 || bytes.length > largest || bytes.includes(0)) return null;
    return bytes;
  } catch {
    return null;
  }
}

function shuffled(items, seed) {
  const random = seeded(seed);
  const out = [...items];
  for (let i = out.length - 1; i > 0; --i) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function realTextTree(dest, files, seed = 7401) {
  let written = 0;
  let bytes = 0;
  for (const source of shuffled(listed(), seed)) {
    if (written === files) break;
    const text = textOf(source);
    if (text === null) continue;
    const target = path.join(dest, source.replace(/^\/usr\//, '').replace(/\.gz$/, ''));
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, text);
    ++written;
    bytes += text.length;
  }
  if (written < files) throw new Error(`only ${written} real text files on this machine (${files} asked)`);
  return { files: written, bytes };
}

// Real text, in a seeded order of files, until `bytes` are gathered.
function gathered(bytes, seed) {
  const parts = [];
  let have = 0;
  for (const source of shuffled(listed(), seed)) {
    if (have >= bytes) break;
    const text = textOf(source);
    if (text === null) continue;
    parts.push(text);
    have += text.length;
  }
  return Buffer.concat(parts).subarray(0, bytes);
}

export function oneLine(bytes, seed = 7402) {
  const text = gathered(bytes, seed);
  for (let i = 0; i < text.length; ++i) if (text[i] === 10 || text[i] === 13) text[i] = 32;
  return text;
}

export function realLines(bytes, seed = 7403) {
  return gathered(bytes, seed).toString('latin1').split('\n');
}
