// One share of the paired long-poll benchmark's readers, in a worker thread:
// for each round it keeps a poll waiting for each of its names (an answer
// without the round's marker is followed by the next poll), says "sent"
// once every first poll of the round has left and "polled" whenever a later
// one has, and reports when each answer carrying the marker arrived
// (process.hrtime, one clock for all threads).
import http from 'node:http';
import { parentPort, workerData } from 'node:worker_threads';

const { port, isMw, names } = workerData;
const agent = new http.Agent({ keepAlive: false, maxSockets: 1000 });
const now = () => Number(process.hrtime.bigint()) / 1e6;

function get(target, onSent) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: target, agent }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ at: now(), body }));
    });
    request.on('finish', onSent);
    request.on('error', reject);
  });
}

parentPort.on('message', async ({ marker }) => {
  let unsent = names.length;
  const sent = () => { if (--unsent === 0) parentPort.postMessage({ sent: true }); };
  const arrivals = await Promise.all(names.map(async (name) => {
    for (let first = true; ; first = false) {
      const answer = await get(isMw ? `/chat/next?bot=${name}&channel=lp` : '/next',
                               first ? sent : () => parentPort.postMessage({ polled: true }));
      if (answer.body.includes(marker)) return answer.at;
    }
  }));
  parentPort.postMessage({ arrivals });
});
