// The person's chosen name: what it may be, and where the browser keeps it;
// and how any name (a member's, a file's) is drawn.

// Names the resident keeps for its own parts; a person never takes one.
export const reservedNames = new Set([
  'versioncontrol', 'console', 'cli', 'system', 'server', 'operator', 'mcp', 'a2a', 'interp', 'taskharness',
  'tickengine', 'teamfactory', 'scanner', 'terminal', 'tasksync', 'forum', '_dm', 'external', 'mw', 'mw-engine',
  'mw-guard',
]);

// Characters a reader cannot see for what they are, by their Unicode
// properties: default-ignorable ones (zero-width, fillers, variation
// selectors, tags), blanks other than U+0020 (with the line and paragraph
// separators), direction marks, embeddings, overrides and isolates, other
// controls and format characters, U+2800 (a Braille pattern with no dots,
// drawn as a blank but a letter to Unicode) and U+FFFD (a repaired byte).
// The same classes the resident refuses in a chat name.
const unseen = /(?!\u0020)[\p{Default_Ignorable_Code_Point}\p{White_Space}\p{Bidi_Control}\p{Cc}\p{Cf}\u2800\uFFFD]/gu;

// Characters that reorder the text after them: direction marks,
// embeddings, overrides and isolates.
const direction = /\p{Bidi_Control}/u;
const directionAll = /\p{Bidi_Control}/gu;

// "<U+202E>": how a character of either class is written where it stood.
export function codePointLabel(c) {
  return `<U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`;
}

// A name (a member's, a channel's, a memory context's or topic's, a crew's,
// a task's, a file's or folder's path) as it is drawn: each character of
// the unseen classes written as "<U+XXXX>", so "ev\u202Eil" shows as
// "ev<U+202E>il" rather than as "evli", and a name with a zero-width
// character never looks like its plain twin. Every page draws names through
// this; el() applies it to the text of .mw-who, .mw-path and .mw-name
// elements.
export function visibleName(name) {
  return String(name).replace(unseen, codePointLabel);
}

// Free text (a chat line, a title, a command, a file's lines) cut at its
// direction characters: strings, and {mark, code} for each direction
// character, which the page draws as a visible mark in its place, as code
// hosts warn of bidirectional text; every other character of the text is
// kept. Text without one comes back as one string.
export function directionPieces(text) {
  const source = String(text);
  if (!direction.test(source)) return [source];
  const pieces = [];
  let at = 0;
  for (const found of source.matchAll(directionAll)) {
    if (found.index > at) pieces.push(source.slice(at, found.index));
    pieces.push({ mark: codePointLabel(found[0]), code: found[0].codePointAt(0) });
    at = found.index + found[0].length;
  }
  if (at < source.length) pieces.push(source.slice(at));
  return pieces;
}

export function holdsDirection(text) {
  return direction.test(String(text));
}

// The reason a chosen name cannot be used, or '' when it can.
export function nameProblem(name) {
  if (typeof name !== 'string' || name === '') return 'choose a name';
  if (name.length > 32) return 'a name has at most 32 characters';
  if (!/^[A-Za-z0-9._-]+$/.test(name) || name === '.' || name === '..') {
    return 'a name uses only letters, digits, ".", "_" and "-"';
  }
  if (reservedNames.has(name.toLowerCase())) return `"${name}" is reserved for the resident`;
  return '';
}

const nameKey = 'mw.name';

// The person's chosen name, kept for this browser; commands run under it.
export function chosenName() {
  let name = '';
  try {
    name = localStorage.getItem(nameKey) ?? '';
  } catch {
    name = '';
  }
  return nameProblem(name) === '' ? name : '';
}

export function rememberName(name) {
  try {
    localStorage.setItem(nameKey, name);
  } catch {
    // Storage refused (private mode): the name lasts as long as the page.
  }
}
