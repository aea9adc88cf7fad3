// The person's chosen name: what it may be, and where the browser keeps it.

// Names the resident keeps for its own parts; a person never takes one.
export const reservedNames = new Set([
  'versioncontrol', 'console', 'cli', 'system', 'server', 'operator', 'mcp', 'a2a', 'interp', 'taskharness',
  'tickengine', 'teamfactory', 'scanner', 'terminal', 'tasksync', 'forum', '_dm', 'external',
]);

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
