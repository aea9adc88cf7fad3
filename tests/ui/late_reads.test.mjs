// A list drawn from a read is drawn by the newest read asked for it: on
// the Memory tab, the topics of a context chosen after another are never
// drawn over by the late answer for the one chosen first.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { assertClean, countReads, launchBrowser, openPage, readsQuiet, skipReason, startResident, waitUntil } from './harness.mjs';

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

test('memory: the topics of the context chosen last stay, whatever answers last', { skip: skipReason }, async () => {
  // The answer for the first context is held until the second is drawn.
  let releaseFirst;
  const firstHeld = new Promise((resolve) => { releaseFirst = resolve; });
  let firstAsked = false;
  const watch = await openPage(browser, resident, '/panel#memory', { beforeLoad: async (page) => {
    await page.addInitScript(countReads);
    await page.route((url) => url.pathname === '/console/exec', async (route) => {
      const line = route.request().postData() ?? '';
      if (!line.startsWith('memory.')) return route.continue();
      let out = 'OK: 2 context(s)\n  first — 1 topic(s), 10 bytes (loaded)\n  second — 1 topic(s), 10 bytes (loaded)';
      if (/^memory\.contexts [^,]+, first$/.test(line)) {
        firstAsked = true;
        await firstHeld;
        out = 'OK: 1 topic(s)\n  topic-of-first';
      } else if (/^memory\.contexts [^,]+, second$/.test(line)) {
        out = 'OK: 1 topic(s)\n  topic-of-second';
      }
      return route.fulfill({ json: { ok: true, out } });
    });
  } });
  const { page } = watch;
  await page.locator('[data-context="first"]').click();
  await waitUntil(() => firstAsked, 'the first context\'s topics asked for');
  await page.locator('[data-context="second"]').click();
  await page.locator('[data-topic="topic-of-second"]').waitFor();
  releaseFirst();
  await waitUntil(() => readsQuiet(page), 'the late answer taken in');
  assert.equal(await page.locator('[data-topic="topic-of-first"]').count(), 0);
  assert.equal(await page.locator('[data-topic="topic-of-second"]').count(), 1);
  assertClean(watch);
  await watch.context.close();
});
