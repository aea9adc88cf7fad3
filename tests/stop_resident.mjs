// Stops the resident of a port the way mw does: POST /shutdown with the
// token of its data root, then waits until the process the answer names is
// gone, which it is only after everything it started has ended. Resolves to
// true when it is gone within the limit.
import fs from 'node:fs';
import path from 'node:path';

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

export async function stopResident(port, conf, limitMs = 30000) {
  const token = fs.readFileSync(path.join(conf, 'config', 'shutdown.token'), 'utf8').trim();
  const answer = await fetch(`http://127.0.0.1:${port}/shutdown`, { method: 'POST', headers: { 'X-Mrw-Control': token } });
  const { pid } = await answer.json();
  if (!pid) return false;
  for (const end = Date.now() + limitMs; Date.now() < end;) {
    if (!running(pid)) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}
