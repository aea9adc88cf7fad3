// Command lines of the memory view, built only from values that reach the
// resident unchanged. Each builder gives {line} or {problem}: a value the
// command language cannot carry is reported to the person, never altered
// to fit.

import { reservedNames } from './names.js';

const lineBreaks = /[\r\n\0]/;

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
