// A loopback port for a resident a test starts: free a moment ago, held for
// this process, and below the kernel's ephemeral range. Ports of that range
// are what every client connection of the tests running beside this one
// takes, so a port picked there is soon another socket's; a port picked
// below it is held (holdPort) from the pick to the end of the process, so
// no other test takes it either. Never 9999.
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';

const kLowest = 20000;
// The holds of this process: kept open until it ends.
const held = [];

function firstEphemeralPort() {
  try {
    return Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
  } catch {
    return 32768;
  }
}

// Keeps the port number for this process, as FreePort of
// tests/server/test_server.h does: a UDP socket bound to it on loopback.
// A resident listens on TCP, so the hold never stands in its way, while
// every other picker on this machine finds the number held and picks
// another, also while nothing listens on it (before a resident binds,
// between a stop and a restart). True when this process now holds it.
function holdPort(port) {
  return new Promise((resolve) => {
    const socket = dgram.createSocket({ type: 'udp4', reuseAddr: false });
    socket.once('error', () => {
      socket.close();
      resolve(false);
    });
    socket.bind({ port, address: '127.0.0.1', exclusive: true }, () => {
      socket.unref();
      held.push(socket);
      resolve(true);
    });
  });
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
    if (port === 9999 || !(await holdPort(port))) continue;
    if (await bindsAt(port)) return port;
    held.pop().close();
  }
  for (;;) {
    const port = await bindsAt(0);
    if (port !== 9999 && (await holdPort(port))) return port;
  }
}
