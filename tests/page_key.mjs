// The page key of a resident, as the person's page gets it (GET / from
// loopback), and the headers a test sends to play that page: a test of a
// door that only the person's own page may use (an approval, the event
// stream) proves itself the way the page does.

// The key at the head of the resident's page, or '' when it carries none.
export async function pageKey(port) {
  const page = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  return /<meta name="mw-page-key" content="([0-9a-f]+)">/.exec(page)?.[1] ?? '';
}

// This server's Origin and the page key, as headers.
export async function ownPageHeaders(port) {
  return { Origin: `http://127.0.0.1:${port}`, 'X-Mrw-Page-Key': await pageKey(port) };
}
