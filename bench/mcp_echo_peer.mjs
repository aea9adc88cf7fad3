// The peer of the MCP benchmark: a minimal server on the same SDK with one
// tool, "echo", answering its "text" argument. Over standard input/output,
// or with "--http PORT" over the SDK's Streamable HTTP transport, stateless
// with JSON answers (a fresh server and transport per request, the SDK's
// stateless pattern).
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'node_modules');
const load = (file) => import(pathToFileURL(path.join(modules, file)).href);
const { McpServer } = await load('@modelcontextprotocol/sdk/dist/esm/server/mcp.js');
const { StdioServerTransport } = await load('@modelcontextprotocol/sdk/dist/esm/server/stdio.js');
const { StreamableHTTPServerTransport } = await load('@modelcontextprotocol/sdk/dist/esm/server/streamableHttp.js');
const { z } = await load('zod/index.js');

function makeServer() {
  const server = new McpServer({ name: 'echo-peer', version: '1.0.0' });
  server.registerTool('echo', { description: 'echo the text', inputSchema: { text: z.string() } }, async ({ text }) => ({
    content: [{ type: 'text', text }],
  }));
  return server;
}

const at = process.argv.indexOf('--http');
if (at < 0) {
  await makeServer().connect(new StdioServerTransport());
} else {
  const port = Number(process.argv[at + 1]);
  http
    .createServer(async (request, response) => {
      let body = '';
      for await (const piece of request) body += piece;
      const server = makeServer();
      const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
      response.on('close', () => {
        transport.close();
        server.close();
      });
      await server.connect(transport);
      await transport.handleRequest(request, response, body ? JSON.parse(body) : undefined);
    })
    .listen(port, '127.0.0.1', () => process.stdout.write('listening\n'));
}
