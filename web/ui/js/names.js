// The person's chosen name: what it may be, and where the browser keeps it;
// and how any name (a member's, a file's) is drawn.

// Names the resident keeps for its own parts; a person never takes one.
export const reservedNames = new Set([
  'versioncontrol', 'console', 'cli', 'system', 'server', 'operator', 'mcp', 'a2a', 'interp', 'taskharness',
  'tickengine', 'teamfactory', 'scanner', 'terminal', 'tasksync', 'forum', '_dm', 'external', 'mw', 'mw-engine',
  'mw-guard',
]);

// Characters a reader cannot see for what they are: controls (with the line
// and paragraph separators), invisible ones (format, zero-width and filler
// characters, blanks other than U+0020, variation selectors, tags), direction
// marks, embeddings, overrides and isolates, and U+FFFD (a repaired byte).
// The same set the resident refuses in a chat name.
const unseen = /[\u0000-\u001F\u007F-\u00A0\u00AD\u034F\u0600-\u0605\u061C\u06DD\u070F\u08E2\u115F\u1160\u1680\u17B4\u17B5\u180B-\u180F\u2000-\u200F\u2028-\u202F\u205F-\u206F\u3000\u3164\uFE00-\uFE0F\uFEFF\uFFA0\uFFF9-\uFFFB\uFFFD\u{110BD}\u{110CD}\u{13430}-\u{1343F}\u{1BCA0}-\u{1BCA3}\u{1D173}-\u{1D17A}\u{E0000}-\u{E0FFF}]/gu;

// A name (a member's, a file's or folder's path) as it is drawn: each
// character of the set above written as "<U+XXXX>", so "ev\u202Eil" shows as
// "ev<U+202E>il" rather than as "evli", and a name with a zero-width
// character never looks like its plain twin. Every page draws names through
// this; el() applies it to the text of .mw-who and .mw-path elements.
export function visibleName(name) {
  return String(name).replace(unseen,
    (c) => `<U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);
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
