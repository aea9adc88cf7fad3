// Stops the resident of a port the way mw does: POST /shutdown with the
// token of its data root, then waits until the process the answer names is
// gone, which it is only after everything it started has ended. Resolves to
// true when it is gone within the limit; rejects when no answer to the ask
// came within it.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// The ask on a connection of its own. A fetch would take a kept connection
// of the test's earlier requests, which the resident may be closing as the
// ask goes out: the ask would fail and the resident run on.
function askShutdown(port, token) {
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1', port, path: '/shutdown', method: 'POST', agent: false,
      headers: { 'X-Mrw-Control': token, 'Content-Length': 0, Connection: 'close' },
    }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve(body));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end();
  });
}

export async function stopResident(port, conf, limitMs = 60000) {
  const token = fs.readFileSync(path.join(conf, 'config', 'shutdown.token'), 'utf8').trim();
  const end = Date.now() + limitMs;
  let answer;
  for (;;) {
    try {
      answer = JSON.parse(await askShutdown(port, token));
      break;
    } catch (error) {
      if (Date.now() >= end) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const { pid } = answer;
  if (!pid) return false;
  while (Date.now() < end) {
    if (!running(pid)) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}
