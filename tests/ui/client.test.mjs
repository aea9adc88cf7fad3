// The client module in a real page of a real resident: outside text stays
// text, command-line values are carried unchanged or refused, answers are
// shown honestly, and no page can frame one.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertClean, launchBrowser, openPage, skipReason, startResident } from './harness.mjs';

let resident;
let browser;
before(async () => {
  if (skipReason) return;
  resident = await startResident();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await resident?.stop();
});

test('the chat page loads clean and its helpers keep outside text as text', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/');
  const seen = await watch.page.evaluate(async () => {
    const c = await import('/ui/js/client.js');
    window.ran = false;
    const box = c.el('div', {}, '<img src=x onerror="window.ran=true">', c.ansiNodes('\x1b[31mred\x1b[0m \x1b]0;title\x07<b>x</b>\x1b[2J'));
    document.body.append(box);
    await new Promise((resolve) => setTimeout(resolve, 200));
    const red = box.querySelector('span');
    let refused = '';
    try {
      c.el('a', { href: 'javascript:alert(1)' });
    } catch (error) {
      refused = error.message;
    }
    let unknown = '';
    try {
      c.el('iframe', { srcdoc: '<b>x</b>' });
    } catch (error) {
      unknown = error.message;
    }
    const attributes = [c.el('th', { scope: 'col' }).outerHTML, c.el('a', { rel: 'help', href: '/manual/' }).outerHTML];
    const rows = c.el('ul', {}, ...[1, 2, 3, 4, 5].map((n) => c.el('li', {}, String(n))));
    c.boundRows(rows, 2);
    const answer = c.el('div');
    c.showAnswer(answer, { ok: false, status: 403, data: { ok: false, error: 'loopback only' }, text: '' });
    const missing = await c.getJson('/no/such/route');
    const missingBox = c.el('div');
    c.showAnswer(missingBox, missing);
    return {
      ran: window.ran, images: box.querySelectorAll('img').length, text: box.textContent,
      redColour: red && getComputedStyle(red).color, refused, unknown, attributes,
      rows: rows.textContent, answer: answer.textContent, missing: missing.status, missingText: missingBox.textContent,
      ansi: [
        ['\x1b[1;38;5;196mhot\x1b[22;39m cold', 'hot cold', 'rgb(255, 0, 0)'],
        ['\x1b[38;2;1;2;3mrgb', 'rgb', 'rgb(1, 2, 3)'],
        ['a\x1b[12\nb\x07c\x1bPdcs\x1b\\d', 'a12\nbcd', null],
      ].map(([input, text, colour]) => {
        const box = c.el('div', {}, c.ansiNodes(input));
        document.body.append(box);
        const span = box.querySelector('span');
        const seen = [box.textContent, span ? getComputedStyle(span).color : null];
        box.remove();
        return { expected: [text, colour], seen };
      }),
      // A failure is one sentence: mw's own words without JSON around them.
      sentences: [
        { ok: false, status: 0, data: null, text: '' },
        { ok: false, status: 200, data: null, text: 'ERROR: context notes has no embeddings' },
        { ok: false, status: 400, data: { ok: false, error: 'dir required' }, text: '{"ok":false,"error":"dir required"}' },
        { ok: false, status: 200, data: { ok: false }, text: '{"ok":false}' },
        { ok: false, status: 403, data: { ok: false, error: 'loopback only' }, text: '' },
        missing,
      ].map(c.failureSentence),
      // A route the table lacks is asked once; the second ask is answered here.
      missingAgain: await (async () => {
        const before = performance.getEntriesByType('resource').filter((e) => e.name.includes('/no/such/route')).length;
        const again = await c.getJson('/no/such/route?x=1');
        const after = performance.getEntriesByType('resource').filter((e) => e.name.includes('/no/such/route')).length;
        return { unavailable: again.unavailable === true, asked: after - before };
      })(),
      exec: await c.execLine('help'),
      names: await import('/ui/js/names.js').then((n) =>
        ['ada', 'bob-2', 'Operator', 'cli', '../x', 'a b', '', 'x'.repeat(33)].map((name) => n.nameProblem(name) === '')),
    };
  });
  assert.equal(seen.ran, false);
  assert.equal(seen.images, 0);
  assert.equal(seen.text, '<img src=x onerror="window.ran=true">red <b>x</b>');
  assert.equal(seen.redColour, 'rgb(204, 51, 51)');
  for (const { expected, seen: got } of seen.ansi) assert.deepEqual(got, expected);
  assert.match(seen.refused, /stay on this resident/);
  assert.match(seen.unknown, /attribute srcdoc is not allowed/);
  assert.deepEqual(seen.attributes, ['<th scope="col"></th>', '<a rel="help" href="/manual/"></a>']);
  assert.equal(seen.rows, '45');
  assert.match(seen.answer, /needs this machine/);
  assert.equal(seen.missing, 404);
  assert.equal(seen.missingText, 'This build of mw has no /no/such/route yet: it comes with a later version.');
  assert.match(seen.sentences[0], /^mw [\d.]+ on port \d+ is not answering\.$/);
  assert.deepEqual(seen.sentences.slice(1), [
    'Context notes has no embeddings.',
    'Dir required.',
    'mw refused this without saying why (status 200).',
    'This needs this machine: mw answers it only to a browser on its own computer (loopback only).',
    'This build of mw has no /no/such/route yet: it comes with a later version.',
  ]);
  assert.deepEqual(seen.missingAgain, { unavailable: true, asked: 0 });
  assert.deepEqual(seen.names, [true, true, false, false, false, false, false, false]);
  assert.equal(seen.exec.status, 200);
  assert.ok(seen.exec.text.length > 0);
  // The page's own 404 probe is the only error the console may show.
  assertClean(watch, [/404 \(Not Found\)/]);
});

test('no page can frame a page of the resident, not even one of its own origin', { skip: skipReason }, async () => {
  const watch = await openPage(browser, resident, '/');
  const page = watch.page;
  // The answer's headers forbid every frame; the page's own guard (it hides
  // itself when it is not the top window) is never reached.
  const loaded = await page.evaluate(() => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.title = 'framed';
    frame.addEventListener('load', () => resolve(true), { once: true });
    frame.src = '/';
    document.body.append(frame);
  }));
  assert.equal(loaded, true);
  const framed = await page.evaluate(() => {
    const doc = document.querySelector('iframe')?.contentDocument;
    return doc ? doc.querySelectorAll('h1').length : -1;
  });
  assert.ok(framed <= 0, `the framed page was shown (${framed} headings)`);
  assertClean(watch, [/X-Frame-Options|frame-ancestors|Refused to (display|frame)/]);
});
