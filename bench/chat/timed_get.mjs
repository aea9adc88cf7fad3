// A GET whose answer carries the time its last byte arrived, on the clock
// the caller gives (the long-poll benchmark's readers, in the main thread
// and in worker threads, time their answers the same way).
import http from 'node:http';

export function timedGet(agent, now, port, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, agent }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ at: now(), body }));
    }).on('error', reject);
  });
}
