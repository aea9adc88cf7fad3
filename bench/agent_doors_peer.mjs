// The peers of the agent-door benchmark, each a minimal server on its
// protocol's own SDK: "a2a PORT" (an executor that echoes the message's
// text) and "mcp PORT" (one static 1 KiB text resource, stateless JSON
// Streamable HTTP).
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'node_modules');
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const [mode, portText] = process.argv.slice(2);
const port = Number(portText);
const ready = () => process.stdout.write('listening\n');

if (mode === 'a2a') {
  const { default: express } = await load('express/index.js');
  const { DefaultRequestHandler, InMemoryTaskStore } = await load('@a2a-js/sdk/dist/server/index.js');
  const { A2AExpressApp } = await load('@a2a-js/sdk/dist/server/express/index.js');
  const card = {
    name: 'echo', description: 'echo', url: `http://127.0.0.1:${port}/`, version: '1.0.0', protocolVersion: '0.3.0',
    capabilities: { streaming: false, pushNotifications: false }, defaultInputModes: ['text/plain'],
    defaultOutputModes: ['text/plain'], skills: [],
  };
  const executor = {
    async execute(context, bus) {
      const text = context.userMessage.parts.filter((p) => p.kind === 'text').map((p) => p.text).join('\n');
      bus.publish({ kind: 'message', role: 'agent', messageId: 'r', parts: [{ kind: 'text', text }] });
      bus.finished();
    },
    async cancelTask() {},
  };
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), executor);
  new A2AExpressApp(handler).setupRoutes(express()).listen(port, '127.0.0.1', ready);
} else {
  const { McpServer } = await load('@modelcontextprotocol/sdk/dist/esm/server/mcp.js');
  const { StreamableHTTPServerTransport } = await load('@modelcontextprotocol/sdk/dist/esm/server/streamableHttp.js');
  const text = 'x'.repeat(1023) + '\n';
  http
    .createServer(async (request, response) => {
      let body = '';
      for await (const piece of request) body += piece;
      const server = new McpServer({ name: 'static-peer', version: '1.0.0' });
      server.registerResource('one', 'mem:///one.txt', { mimeType: 'text/plain' }, async (uri) => ({
        contents: [{ uri: uri.href, mimeType: 'text/plain', text }],
      }));
      const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
      response.on('close', () => {
        transport.close();
        server.close();
      });
      await server.connect(transport);
      await transport.handleRequest(request, response, body ? JSON.parse(body) : undefined);
    })
    .listen(port, '127.0.0.1', ready);
}
