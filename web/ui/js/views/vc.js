// Version control: the enrolled folders, a folder picker to enrol one, the
// files of a folder with their histories, diffs and old versions, the
// newest changes, and the emits that wait for a person's approval. File
// names, contents and replies are shown as text only. Approving goes only
// through /vc/emit, the route that alone may approve.

import { dirLine, elementLine } from '../vc_lines.js';
import { problemNote, section, showIfFailed } from '../view_parts.js';

// Live-feed events after which the newest changes and the emits are read
// again.
const storeEvents = new Set(['file_edit', 'vc_ingest']);

// "  f  v2<TAB>a.txt" rows of a versioned `dir` listing.
function parseListing(text) {
  const files = [];
  for (const line of text.split('\n')) {
    const match = /^\s+([ft])\s+v(\d+)\t(.*)$/.exec(line);
    if (match) files.push({ live: match[1] === 'f', version: Number(match[2]), path: match[3] });
  }
  return files;
}

// "  v1  loaded  2026-12-14 15:03:39  6b" rows of `fsvctl:log`.
function parseLog(text) {
  const versions = [];
  for (const line of text.split('\n')) {
    const match = /^\s+v(\d+)\s+(.+?)\s+(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\s+(\S+)\s*$/.exec(line);
    if (match) versions.push({ version: Number(match[1]), author: match[2], time: match[3], size: match[4] });
  }
  return versions;
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// A diff report with its [+] and [-] lines marked for the eye and for
// assistive technology alike (the markers stay in the text).
function diffNodes(el, text) {
  const pre = el('pre', { class: 'mw-answer mw-diff' });
  for (const line of text.split('\n')) {
    const kind = line.startsWith('[+]') ? 'mw-add' : line.startsWith('[-]') ? 'mw-del' : '';
    pre.append(kind ? el('span', { class: kind }, line) : line, '\n');
  }
  return pre;
}

export function mount(container, ctx) {
  const { client } = ctx;
  const { el, execLine, getJson, postJson, showAnswer } = client;
  const stops = [];

  const enrolledBox = el('div', { 'aria-live': 'polite' });
  const pickerBox = el('div');
  const enrolReport = el('div', { 'aria-live': 'polite' });
  const filesBox = el('div', {}, el('p', { class: 'mw-note' }, 'Choose Files beside an enrolled folder.'));
  const historyBox = el('div', {}, el('p', { class: 'mw-note' }, 'Choose History beside a file.'));
  const viewBox = el('div', {}, el('p', { class: 'mw-note' }, 'Open a version or compare two.'));
  const pendingBox = el('div', { 'aria-live': 'polite' });
  const recentBox = el('div');
  const statusBox = el('div');

  // ---- enrolled folders ----------------------------------------------------
  async function loadEnrolled() {
    const result = await getJson('/vc/list');
    if (!result.ok || !Array.isArray(result.data?.dirs)) {
      showAnswer(enrolledBox, result);
      return;
    }
    if (result.data.dirs.length === 0) {
      enrolledBox.replaceChildren(el('p', { class: 'mw-note' }, 'No folder is enrolled yet. Pick one below.'));
      return;
    }
    enrolledBox.replaceChildren(el('ul', { class: 'mw-list' }, ...result.data.dirs.map((entry) => {
      const cut = entry.indexOf(' :: ');
      const folder = cut < 0 ? entry : entry.slice(0, cut);
      const policy = cut < 0 ? '' : entry.slice(cut + 4);
      return el('li', { class: 'mw-row' },
        el('span', { class: 'mw-path' }, folder),
        policy ? el('span', { class: 'mw-muted' }, policy) : null,
        el('span', { class: 'mw-actions' },
          el('button', { type: 'button', 'aria-label': `Files of ${folder}`, onclick: () => showFiles(folder) }, 'Files'),
          el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Unenrol ${folder}`,
                         onclick: () => unenrol(folder) }, 'Unenrol')));
    })));
  }

  async function unenrol(folder) {
    const result = await postJson(`/vc/unenroll?dir=${encodeURIComponent(folder)}`, '');
    if (result.ok) {
      enrolReport.replaceChildren(el('p', { class: 'mw-note', role: 'status' },
        `Removed ${result.data?.removed ?? 0} entry for ${folder}. ${result.data?.note ?? ''}`));
    } else {
      showAnswer(enrolReport, result);
    }
    loadEnrolled();
  }

  // ---- folder picker -------------------------------------------------------
  const pathInput = el('input', { type: 'text', id: 'vc-picker-path', autocomplete: 'off', spellcheck: 'false' });
  async function browse(path) {
    const result = await getJson(`/vc/dirs${path ? `?path=${encodeURIComponent(path)}` : ''}`);
    if (!result.ok || !Array.isArray(result.data?.dirs)) {
      showAnswer(pickerBox, result);
      return;
    }
    const here = result.data.path;
    pathInput.value = here;
    const join = (name) => (here.endsWith('/') ? here + name : `${here}/${name}`);
    pickerBox.replaceChildren(
      el('p', { class: 'mw-picker-here' }, 'In ', el('span', { class: 'mw-path' }, here)),
      el('div', { class: 'mw-form' },
        result.data.parent ? el('button', { type: 'button', class: 'mw-quiet', onclick: () => browse(result.data.parent) },
                                '↑ Up') : null,
        el('button', { type: 'button', id: 'vc-enrol-here', onclick: () => enrol(here) }, 'Enrol this folder')),
      result.data.dirs.length === 0
        ? el('p', { class: 'mw-note' }, 'No sub-folders here.')
        : el('ul', { class: 'mw-picker', 'aria-label': `Folders in ${here}` }, ...result.data.dirs.map((name) =>
          el('li', {}, el('button', { type: 'button', class: 'mw-quiet mw-folder', onclick: () => browse(join(name)) },
                          name)))));
  }

  async function enrol(folder) {
    enrolReport.replaceChildren(el('p', { class: 'mw-note', role: 'status' }, `Enrolling ${folder} …`));
    const result = await postJson(`/vc/add?dir=${encodeURIComponent(folder)}`, '');
    if (result.data && typeof result.data.report === 'string') {
      enrolReport.replaceChildren(
        el('p', { class: result.ok ? 'mw-note mw-ok' : 'mw-note mw-error', role: 'status' },
           result.ok ? `Enrolled ${folder}.` : `Not enrolled: ${folder}`),
        el('pre', { class: 'mw-answer mw-small' }, result.data.report));
    } else {
      showAnswer(enrolReport, result);
    }
    loadEnrolled();
    loadRecent();
  }

  // ---- files, history, diff, old versions -----------------------------------
  async function showFiles(folder) {
    historyBox.replaceChildren();
    viewBox.replaceChildren();
    const built = dirLine(folder);
    if (built.problem) {
      filesBox.replaceChildren(problemNote(built.problem));
      return;
    }
    const result = await execLine(built.line);
    if (showIfFailed(filesBox, result)) return;
    const files = parseListing(result.text);
    const join = (rel) => (rel.startsWith('/') ? rel : `${folder.replace(/\/$/, '')}/${rel}`);
    filesBox.replaceChildren(
      el('p', { class: 'mw-note' }, `${files.length} versioned file(s) in `, el('span', { class: 'mw-path' }, folder)),
      files.length === 0 ? el('pre', { class: 'mw-answer' }, result.text) : el('table', { class: 'mw-table' },
        el('caption', { class: 'mw-visually-hidden' }, `Files of ${folder}`),
        el('thead', {}, el('tr', {}, el('th', { scope: 'col' }, 'File'), el('th', { scope: 'col' }, 'Version'),
                                 el('th', { scope: 'col' }, 'State'), el('th', { scope: 'col' }, 'History'))),
        el('tbody', {}, ...files.map((file) => el('tr', {},
          el('td', { class: 'mw-path' }, file.path),
          el('td', {}, `v${file.version}`),
          el('td', {}, file.live ? 'live' : 'deleted'),
          el('td', {}, el('button', { type: 'button', 'aria-label': `History of ${file.path}`,
                                      onclick: () => showHistory(join(file.path)) }, 'History')))))));
  }

  async function showHistory(path) {
    viewBox.replaceChildren();
    const built = elementLine('fsvctl:log', [['path', path]], ['path']);
    if (built.problem) {
      historyBox.replaceChildren(problemNote(built.problem));
      return;
    }
    const result = await execLine(built.line);
    if (showIfFailed(historyBox, result)) return;
    const versions = parseLog(result.text);
    if (versions.length === 0) {
      historyBox.replaceChildren(el('pre', { class: 'mw-answer' }, result.text));
      return;
    }
    const pick = (id, chosen) => el('select', { id }, ...versions.map((v) =>
      el('option', { value: String(v.version), selected: v.version === chosen }, `v${v.version}`)));
    const newest = versions[versions.length - 1].version;
    const older = versions.length > 1 ? versions[versions.length - 2].version : newest;
    const a = pick('vc-diff-a', older);
    const b = pick('vc-diff-b', newest);
    historyBox.replaceChildren(
      el('p', {}, 'History of ', el('span', { class: 'mw-path' }, path)),
      el('table', { class: 'mw-table' },
        el('caption', { class: 'mw-visually-hidden' }, `Versions of ${path}`),
        el('thead', {}, el('tr', {}, ...['Version', 'Author', 'Time', 'Size', 'Content'].map((h) =>
          el('th', { scope: 'col' }, h)))),
        el('tbody', {}, ...versions.map((v) => el('tr', {},
          el('td', {}, `v${v.version}`), el('td', {}, v.author), el('td', {}, v.time), el('td', {}, v.size),
          el('td', {}, el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Open v${v.version} of ${path}`,
                                      onclick: () => openVersion(path, v.version) }, 'Open')))))),
      el('div', { class: 'mw-form' },
        el('label', { for: 'vc-diff-a' }, 'Compare'), a,
        el('label', { for: 'vc-diff-b' }, 'with'), b,
        el('button', { type: 'button', id: 'vc-diff', onclick: () => diff(path, a.value, b.value) }, 'Diff')));
  }

  async function openVersion(path, version) {
    const built = elementLine('fsvctl:open', [['path', path], ['version', String(version)]], ['path']);
    if (built.problem) {
      viewBox.replaceChildren(problemNote(built.problem));
      return;
    }
    const result = await execLine(built.line);
    if (showIfFailed(viewBox, result)) return;
    viewBox.replaceChildren(el('p', {}, `v${version} of `, el('span', { class: 'mw-path' }, path)),
                            el('pre', { class: 'mw-answer mw-file' }, result.text));
  }

  async function diff(path, a, b) {
    const built = elementLine('fsvctl:diff', [['path', path], ['a', a], ['b', b]], ['path', 'a']);
    if (built.problem) {
      viewBox.replaceChildren(problemNote(built.problem));
      return;
    }
    const result = await execLine(built.line);
    if (showIfFailed(viewBox, result)) return;
    viewBox.replaceChildren(el('p', {}, `v${a} → v${b} of `, el('span', { class: 'mw-path' }, path)),
                            diffNodes(el, result.text));
  }

  // ---- newest changes and watch state ---------------------------------------
  let lastRecent = '';
  async function loadRecent() {
    const result = await execLine('fsstat:history limit=25');
    if (result.text === lastRecent) return;
    lastRecent = result.text;
    if (showIfFailed(recentBox, result)) return;
    const rows = parseJson(result.text);
    if (!Array.isArray(rows)) {
      recentBox.replaceChildren(el('pre', { class: 'mw-answer' }, result.text));
      return;
    }
    recentBox.replaceChildren(rows.length === 0 ? el('p', { class: 'mw-note' }, 'No change recorded yet.')
      : el('ul', { class: 'mw-rows', id: 'vc-recent' }, ...rows.map((row) => el('li', {},
        el('span', { class: 'mw-time' }, String(row.ts ?? '')),
        el('span', { class: 'mw-kind' }, String(row.op ?? '')),
        el('span', { class: 'mw-path' }, `${row.store ?? ''}${row.store ? ' : ' : ''}${row.path ?? ''}`),
        ` v${row.new ?? '?'} by `, el('span', { class: 'mw-who' }, String(row.seat ?? ''))))));
    const status = await execLine('fsstat:vcstatus');
    if (showIfFailed(statusBox, status)) return;
    const parsed = parseJson(status.text);
    statusBox.replaceChildren(Array.isArray(parsed?.dirs)
      ? el('ul', { class: 'mw-list' }, ...parsed.dirs.map((d) => el('li', {},
        el('span', { class: 'mw-path' }, String(d.dir)), ` — ${d.status}, watch: ${d.watch ?? '?'}`)))
      : el('pre', { class: 'mw-answer' }, status.text));
  }

  // ---- emits waiting for approval -------------------------------------------
  const approveReport = el('div', { 'aria-live': 'polite' });
  let lastPending = null;
  async function loadPending({ force = false } = {}) {
    const result = await getJson('/vc/pending');
    // Redrawn only when the list changed, so a destination being typed stays.
    if (!force && result.text === lastPending) return;
    lastPending = result.text;
    if (!result.ok || !Array.isArray(result.data?.pending)) {
      showAnswer(pendingBox, result);
      return;
    }
    if (result.data.pending.length === 0) {
      pendingBox.replaceChildren(el('p', { class: 'mw-note' }, 'No emit waits for approval.'));
      return;
    }
    pendingBox.replaceChildren(el('ul', { class: 'mw-list mw-emits' }, ...result.data.pending.map((emit) => {
      const destId = `vc-dest-${emit.id}`;
      const dest = el('input', { type: 'text', id: destId, placeholder: '/absolute/new/folder', autocomplete: 'off',
                                 spellcheck: 'false' });
      return el('li', { class: 'mw-emit' },
        el('p', {}, el('strong', {}, `#${emit.id}`), ' from ', el('span', { class: 'mw-who' }, String(emit.who)), ': ',
           el('span', { class: 'mw-path' }, String(emit.subrel)), ` as of ${emit.asof || 'the latest state'}`),
        el('p', { class: 'mw-muted' }, String(emit.desc)),
        el('div', { class: 'mw-form' },
          el('button', { type: 'button', 'aria-label': `Approve #${emit.id} over the current files (A)`,
                         onclick: () => approve(emit.id, 'A') }, 'Approve A: over current files'),
          el('label', { for: destId }, 'or into'), dest,
          el('button', { type: 'button', 'aria-label': `Approve #${emit.id} into a new folder (B)`,
                         onclick: () => approve(emit.id, 'B', dest.value) }, 'Approve B: to new folder')));
    })));
  }

  async function approve(id, mode, dest = '') {
    if (!/^\d+$/.test(String(id))) return;
    if (mode === 'B' && (!dest.startsWith('/') || /[<>\r\n\0]/.test(dest))) {
      approveReport.replaceChildren(problemNote('Mode B needs an absolute folder without < > or line breaks.'));
      return;
    }
    const query = new URLSearchParams({ id: String(id), mode });
    if (mode === 'B') query.set('dest', dest);
    const result = await postJson(`/vc/emit?${query}`, '');
    if (result.data && typeof result.data.report === 'string') {
      approveReport.replaceChildren(el('pre', { class: result.ok ? 'mw-answer' : 'mw-answer mw-error', role: 'status' },
                                       result.data.report));
    } else {
      showAnswer(approveReport, result);
    }
    loadPending({ force: true });
    loadRecent();
  }

  container.append(el('div', { class: 'mw-view mw-vc' },
    el('div', { class: 'mw-columns' },
      el('div', {},
        section('Emits waiting for approval', pendingBox, approveReport,
          el('button', { type: 'button', class: 'mw-quiet', onclick: () => loadPending({ force: true }) }, 'Refresh emits')),
        section('Enrolled folders', enrolledBox, enrolReport),
        section('Enrol a folder',
          el('form', { class: 'mw-form', onsubmit: (event) => { event.preventDefault(); browse(pathInput.value.trim()); } },
            el('label', { for: 'vc-picker-path' }, 'Folder'), pathInput,
            el('button', { type: 'submit', class: 'mw-quiet' }, 'Go')),
          pickerBox)),
      el('div', {},
        section('Files', filesBox),
        section('History', historyBox),
        section('Content and differences', viewBox),
        section('Newest changes', recentBox, statusBox,
          el('button', { type: 'button', class: 'mw-quiet', id: 'vc-refresh-recent', onclick: loadRecent },
             'Refresh changes'))))));

  loadEnrolled();
  browse('');
  loadPending();
  loadRecent();
  // Every command line is kept in its caller's turn log, so the view does
  // not poll: it refreshes when the live feed reports a store event, when
  // the person comes back to the page, and on request.
  let queued = 0;
  const soon = () => {
    clearTimeout(queued);
    queued = setTimeout(() => {
      loadRecent();
      loadPending();
    }, 300);
  };
  if (typeof ctx.chat?.listen === 'function') {
    stops.push(ctx.chat.listen((message) => {
      if (storeEvents.has(message?.type)) soon();
    }));
  }
  window.addEventListener('focus', soon);
  stops.push(() => window.removeEventListener('focus', soon), () => clearTimeout(queued));
  return { unmount: () => stops.forEach((stop) => stop()) };
}
