// Command lines of the version-control and memory views, built only from
// values that reach the resident unchanged. Each builder gives {line} or
// {problem}: a value the command language cannot carry is reported to the
// person, never altered to fit.

import { quoteArg } from './client.js';
import { reservedNames } from './names.js';

const lineBreaks = /[\r\n\0]/;

// `dir` reads its folder as one bare word: it takes no quotes, and a line
// holding | & < > ^ is not a listing at all.
export function dirLine(folder) {
  if (typeof folder !== 'string' || folder === '') return { problem: 'no folder given' };
  if (quoteArg(folder) !== folder || /[|&<>^]/.test(folder)) {
    return { problem: `the folder name ${JSON.stringify(folder)} holds blanks, quotes or | & < > ^, which a dir line cannot carry` };
  }
  return { line: `dir ${folder}` };
}

// An element argument such as <path>…</path>: no line break, no NUL, and no
// < or > (either would end the element early or open another one).
function elementValue(tag, value) {
  const text = String(value);
  if (lineBreaks.test(text) || /[<>]/.test(text)) {
    return { problem: `the ${tag} ${JSON.stringify(text)} holds a line break, NUL, < or >, which an element cannot carry` };
  }
  return { text };
}

// verb followed by <tag>value</tag> for every pair whose value is not
// empty; a required tag with an empty value is a problem.
export function elementLine(verb, pairs, required = []) {
  let line = verb;
  for (const [tag, value] of pairs) {
    if (value === undefined || value === null || value === '') {
      if (required.includes(tag)) return { problem: `${tag} required` };
      continue;
    }
    const checked = elementValue(tag, value);
    if (checked.problem) return checked;
    line += `${line === verb ? ' ' : ''}<${tag}>${checked.text}</${tag}>`;
  }
  return { line };
}

// A comma field of a memory verb: commas and braces separate fields and
// lists, CDATA markers would open a section, line breaks end the command.
// Blanks at either end are trimmed by the verb, so the value must not
// depend on them.
export function memoryField(name, value, { allowEmpty = false } = {}) {
  const text = String(value ?? '');
  if (!allowEmpty && text.trim() === '') return { problem: `${name} required` };
  if (lineBreaks.test(text) || /[,{}]/.test(text) || text.includes('<![CDATA[') || text.includes(']]>') ||
      text !== text.trim()) {
    return { problem: `the ${name} ${JSON.stringify(text)} holds a comma, a brace, a CDATA marker, a line break or outer blanks, which a memory field cannot carry` };
  }
  return { text };
}

// memory.<verb> <caller>, field, field, …
export function memoryLine(verb, caller, fields) {
  const parts = [caller];
  for (const [name, value, options] of fields) {
    const checked = memoryField(name, value, options);
    if (checked.problem) return checked;
    parts.push(checked.text);
  }
  return { line: `memory.${verb} ${parts.join(', ')}` };
}

// The label memory verbs take first: the person's name when it is a plain
// name the resident does not keep for itself, else "web".
export function memoryCaller(name) {
  return typeof name === 'string' && /^[A-Za-z0-9._-]{1,64}$/.test(name) && name !== '.' && name !== '..' &&
    !reservedNames.has(name.toLowerCase()) ? name : 'web';
}
