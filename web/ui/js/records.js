// How the live events the resident pushes look as rows: store and worker
// events, task steps and scanner lines.

import { visibleName as shown } from './names.js';

export function formatTime(ts) {
  const ms = Number(ts);
  if (!Number.isFinite(ms) || ms <= 0) return '';
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// What each event says, in a person's words, from its own fields. Names and
// paths are parts of their own, so el() can isolate each for bidirectional
// text, and drawn as visibleName draws them.
const eventText = {
  vc_ingest: (e) => ['loading ', shown(e.dir), ': ', shown(e.path), ` (${e.n}/${e.total}, ${e.bytes} bytes)`],
  file_edit: (e) => [shown(e.path), ` v${e.prevVer} → v${e.newVer} by `, shown(e.seat)],
  file_delete: (e) => [shown(e.path), ` deleted (v${e.newVer}) by `, shown(e.seat)],
  file_restore: (e) => [shown(e.path), ` restored as v${e.newVer} by `, shown(e.seat)],
  mrn_divide: (e) => ['task ', String(e.task), ' divided by ', shown(e.seat), ` (v${e.prevVer} → v${e.newVer})`, e.diff ? `\n${e.diff}` : ''],
  mrn_stage: (e) => ['task ', String(e.task), ` ${e.stage} (`, shown(e.seat), `, rank ${e.fromRank} → ${e.toRank})`, e.text ? ': ' : '',
                     e.text ? String(e.text) : ''],
  task_step: (e) => ['task ', String(e.taskId), e.leafId ? [' leaf ', String(e.leafId)] : '', ` step ${e.step} ${e.phase} by `,
                     shown(e.seat), e.verdict ? [': ', String(e.verdict)] : ''],
  scan: (e, el) => [`[${e.label}] `, findingParts(el, String(e.line ?? ''))],
};

export function isFeedEvent(message) {
  return Boolean(message && typeof message === 'object' && Object.hasOwn(eventText, message.type));
}

// One event as a list row; every field goes in as text.
export function renderEvent(el, event) {
  const describe = eventText[event.type];
  return el('li', { class: `mw-event mw-event-${event.type}`, 'data-type': event.type },
    el('span', { class: 'mw-time' }, formatTime(event.ts ?? Date.now())),
    el('span', { class: 'mw-kind' }, event.type),
    describe ? describe(event, el) : JSON.stringify(event));
}

// A live list of rows inside a log region (the region takes the role, so
// the list keeps its own): { box } goes in the page, rows go in { list }.
export function logList(el, label, className = '') {
  const list = el('ul', { class: 'mw-rows' });
  const box = el('div', { class: ['mw-log', className], role: 'log', 'aria-label': label, tabindex: '0' }, list);
  return { box, list };
}

// The mark of a member on another machine (one that joined with the chat
// password): its roster row and every line it said carry it.
export function outsideMark(el) {
  return el('span', { class: 'mw-outside', title: 'on another machine: joined with the chat password' }, 'outside');
}

// How the scanner names the file of a finding: "!!! MALWARE MATCH  <path>
// sha256=<hex>" as a scan says it, "  <path>  <hex>" in its report's list.
const findingShapes = [/^(.*MALWARE MATCH {2})(.+)( {2}sha256=[0-9a-f]{64})$/, /^( {2})(.+)( {2}[0-9a-f]{64})$/];

// Scanner text (a line, a report) as children for el(): the file of each
// finding drawn as visibleName draws names (a path of its own, isolated), so
// "sig\u202Egpj.exe" never reads as "…exe.jpg" nor turns its hash round.
export function findingParts(el, text) {
  return String(text).split('\n').flatMap((line, i) => {
    const found = findingShapes.map((shape) => shape.exec(line)).find(Boolean);
    const parts = found ? [found[1], el('span', { class: 'mw-path' }, found[2]), found[3]] : [line];
    return i === 0 ? parts : ['\n', ...parts];
  });
}
