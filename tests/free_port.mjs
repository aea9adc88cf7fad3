// A loopback port for a resident a test starts: free a moment ago, and
// below the kernel's ephemeral range. Ports of that range are what every
// client connection of the tests running beside this one takes, so a port
// picked there is soon another socket's; a port picked below it can only
// be taken by another test picking the same number. Never 9999.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';

const kLowest = 20000;

function firstEphemeralPort() {
  try {
    return Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
  } catch {
    return 32768;
  }
}

function bindsAt(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(0));
    server.listen(port, '127.0.0.1', () => {
      const bound = server.address().port;
      server.close(() => resolve(bound));
    });
  });
}

export async function freePort() {
  const below = firstEphemeralPort();
  for (let attempt = 0; below - kLowest > 1000 && attempt < 200; ++attempt) {
    const port = kLowest + crypto.randomInt(below - kLowest);
    if (port !== 9999 && (await bindsAt(port))) return port;
  }
  for (;;) {
    const port = await bindsAt(0);
    if (port !== 9999) return port;
  }
}
