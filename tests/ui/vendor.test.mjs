// The vendored terminal files are the pinned npm packages' own, byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const vendor = path.join(path.dirname(new URL(import.meta.url).pathname), '../../web/ui/vendor');

test('web/ui/vendor holds the pinned xterm files unchanged', () => {
  const rows = [
    ['@xterm/xterm', '6.0.0', [['lib/xterm.js', 'xterm/xterm.js'], ['css/xterm.css', 'xterm/xterm.css'], ['LICENSE', 'xterm/LICENSE']]],
    ['@xterm/addon-fit', '0.11.0', [['lib/addon-fit.js', 'addon-fit/addon-fit.js'], ['LICENSE', 'addon-fit/LICENSE']]],
  ];
  for (const [name, version, files] of rows) {
    const root = path.dirname(require.resolve(`${name}/package.json`));
    assert.equal(JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version, version, name);
    for (const [from, to] of files) {
      assert.ok(fs.readFileSync(path.join(root, from)).equals(fs.readFileSync(path.join(vendor, to))), `${name} ${from}`);
    }
  }
});
