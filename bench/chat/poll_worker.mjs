// One share of the long-poll benchmark's readers, run as a worker thread so
// that reading 100 answers is not serialised in one event loop: for each
// round the main thread names, it keeps polls for its names waiting (a poll
// answered without the round's marker is followed by the next), and reports
// when each answer carrying the marker arrived (process.hrtime, the same
// clock in every thread).
import http from 'node:http';
import { parentPort, workerData } from 'node:worker_threads';
import { timedGet } from './timed_get.mjs';

const { port, isMw, names } = workerData;
const agent = new http.Agent({ keepAlive: false, maxSockets: 1000 });
const now = () => Number(process.hrtime.bigint()) / 1e6;

const get = (target) => timedGet(agent, now, port, target);

parentPort.on('message', async ({ marker }) => {
  const arrivals = await Promise.all(names.map(async (name) => {
    for (;;) {
      const answer = await get(isMw ? `/chat/next?bot=${name}&channel=lp` : '/next');
      if (answer.body.includes(marker)) return answer.at;
    }
  }));
  parentPort.postMessage({ arrivals });
});
