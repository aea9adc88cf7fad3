// The minimal Node peers the chat benchmark measures mw against, each run as
// a process of its own: "ws" broadcasts every message it receives to every
// connected client (the sender included, as the chat does); "poll" holds GET
// /next requests until a POST /say arrives, then answers every waiting one
// with the said text (GET /waiting tells how many wait). Prints the port on standard output.
// Usage: node chat_peers.mjs ws|poll
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

if (process.argv[2] === 'ws') {
  // npm "ws" from tests/node_modules (only this peer needs it).
  const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'node_modules');
  const { WebSocketServer } = (await import(pathToFileURL(path.join(modules, 'ws', 'index.js')).href)).default;
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  server.on('connection', (ws) => {
    ws.on('message', (data) => {
      const text = String(data);
      for (const client of server.clients) client.send(text);
    });
  });
  server.on('listening', () => console.log(server.address().port));
} else {
  let waiting = [];
  const server = http.createServer((request, response) => {
    if (request.url.startsWith('/next')) {
      waiting.push(response);
      return;
    }
    if (request.url.startsWith('/waiting')) {
      response.writeHead(200).end(String(waiting.length));
      return;
    }
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      const answered = waiting;
      waiting = [];
      const text = JSON.stringify({ messages: [body] });
      for (const r of answered) r.writeHead(200, { 'content-type': 'application/json' }).end(text);
      response.writeHead(200).end('{"ok":true}');
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));
}
