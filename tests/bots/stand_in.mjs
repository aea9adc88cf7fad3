// The stand-in of the claude command-line tool for node tests, the same
// script as stand_in_claude.h: it records its argv under $STANDIN_DIR and
// answers with the first line of $STANDIN_DIR/answers whose pattern (before
// a TAB) occurs in the prompt (the answer follows the TAB), else
// "stand-in says: <prompt>". The resident is started with standInEnv(dir)
// so that the bots it spawns find it first on PATH.
import fs from 'node:fs';
import path from 'node:path';

const script = `#!/bin/sh
printf '%s\\n' "$@" > "$STANDIN_DIR/argv.$$"
if [ -f "$STANDIN_DIR/answers" ]; then
  tab=$(printf '\\t')
  while IFS="$tab" read -r pattern answer; do
    case "$2" in *"$pattern"*) printf '%s\\n' "$answer"; exit 0;; esac
  done < "$STANDIN_DIR/answers"
fi
echo "stand-in says: $2"
`;

// Writes <dir>/bin/claude; returns the environment entries for the resident.
export function standInEnv(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(bin, 'claude'), script, { mode: 0o755 });
  return { PATH: `${bin}:${process.env.PATH}`, STANDIN_DIR: dir };
}

// The answers, one [pattern, answer] pair each, first match wins.
export function setAnswers(dir, pairs) {
  fs.writeFileSync(path.join(dir, 'answers'), pairs.map(([pattern, answer]) => `${pattern}\t${answer}\n`).join(''));
}
