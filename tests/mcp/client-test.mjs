// The agent's MCP mode driven by the official MCP client (the TypeScript SDK), as a model's
// host would drive it: gtk3-widget-factory inside the private desktop.
//   scripts/virtual-desktop node tests/mcp/client-test.mjs AGENT
// Exits 0 when every check holds, 1 at the first that does not (named on stderr).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const agent = process.argv[2];
if (!agent) {
  console.error('usage: client-test.mjs AGENT');
  process.exit(64);
}
if (!process.env.DISPLAY) {
  console.error('client-test: runs only inside scripts/virtual-desktop');
  process.exit(77);
}

const target = 'gtk3-widget-factory';
const work = mkdtempSync(join(tmpdir(), 'quillfen-mcp-'));
const shots = join(work, 'shots');
mkdirSync(shots);
const sessionPath = join(work, 'session.json');
writeFileSync(sessionPath, JSON.stringify({
  sessionId: 'mcp-client-test',
  seatLease: 'mcp-client-test-lease',
  targetBundleId: target,
  deniedApps: ['gnome-calculator'],
  screenshotDir: shots,
  actions: [],
}));

let failures = 0;
function check(condition, what, detail) {
  if (condition) {
    console.log(`  ok   ${what}`);
  } else {
    failures += 1;
    console.error(`  FAIL ${what}${detail === undefined ? '' : `: ${JSON.stringify(detail)}`}`);
  }
}

// Resolves once `predicate` holds, polling; rejects past the deadline.
async function eventually(predicate, seconds, what) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    if (await predicate()) {
      return;
    }
    if (Date.now() > end) {
      throw new Error(`${what}: not within ${seconds} s`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function textOf(result) {
  return result.content.filter((item) => item.type === 'text').map((item) => item.text).join('\n');
}

async function main() {
  // A server started by hand ends with status 0 once its standard input closes.
  const bare = spawn(agent, ['mcp', sessionPath], { stdio: ['pipe', 'ignore', 'inherit'] });
  const bareEnded = new Promise((resolve) => bare.on('exit', (code, signal) => resolve({ code, signal })));
  bare.stdin.end();
  const ending = await bareEnded;
  check(ending.code === 0, 'a server whose input closes exits with status 0', ending);

  const transport = new StdioClientTransport({
    command: agent, args: ['mcp', sessionPath], stderr: 'inherit',
    // The client passes on only a few variables by default; the agent needs the desktop's.
    env: process.env,
  });
  const client = new Client({ name: 'quillfen-mcp-test', version: '1.0.0' });
  await client.connect(transport);
  const pid = transport.pid;

  check(client.getServerVersion()?.name === 'QuillfenDriverAgent', 'the server names itself', client.getServerVersion());
  check(client.getServerCapabilities()?.tools !== undefined, 'the server offers tools');

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  const expected = ['launch', 'focus', 'click', 'doubleClick', 'typeText', 'keyPress', 'scroll', 'query',
    'assert', 'screenshot', 'frontmost', 'healthTick', 'rightClick', 'hover', 'drag', 'press', 'setValue'];
  check(JSON.stringify(names) === JSON.stringify(expected), 'one tool per action kind, named as the kind', names);
  const click = tools.find((tool) => tool.name === 'click');
  check(click?.inputSchema?.properties?.selector?.properties?.role?.type === 'string' &&
        click?.inputSchema?.properties?.point?.required?.includes('x') &&
        click?.description?.length > 40, 'click describes its selector and point', click);

  const launched = await client.callTool({ name: 'launch', arguments: { label: 'start' } });
  check(!launched.isError && launched.structuredContent?.succeeded === true &&
        launched.structuredContent?.label === 'start', 'launch succeeds, its receipt as structured content', launched);
  check(JSON.parse(launched.content.at(-1).text).receiptId === launched.structuredContent?.receiptId,
    'the receipt comes as text too');

  // The entry that README's example types into, found the way a model would find it.
  const entry = { role: 'AXTextField', valueContains: 'entry', index: 3 };
  const found = await client.callTool({ name: 'query', arguments: { selector: entry } });
  const elements = found.structuredContent?.queryResult ?? [];
  check(!found.isError && elements.length === 1 && elements[0].role === 'AXTextField', 'query finds the entry', found);

  const clicked = await client.callTool({ name: 'click', arguments: { selector: entry } });
  check(!clicked.isError && clicked.structuredContent?.frontmostTargetMatch === true, 'click on the entry', clicked);
  const selected = await client.callTool({ name: 'keyPress', arguments: { keys: ['cmd+a'] } });
  check(!selected.isError, 'keyPress selects its text', selected);
  const typed = await client.callTool({ name: 'typeText', arguments: { text: 'Hello over MCP' } });
  check(!typed.isError, 'typeText types', typed);
  const held = await client.callTool({
    name: 'assert',
    arguments: { selector: { role: 'AXTextField', valueContains: 'over MCP' }, expect: { valueEquals: 'Hello over MCP' } },
  });
  check(!held.isError && held.structuredContent?.succeeded === true, 'assert sees the typed text', held);
  const wrong = await client.callTool({
    name: 'assert', arguments: { selector: { role: 'AXTextField' }, expect: { valueEquals: 'never typed' } },
  });
  check(wrong.isError === true && textOf(wrong).startsWith('assertion failed'),
    'a failed assertion is a tool error with the receipt\'s error', wrong);

  const shot = await client.callTool({ name: 'screenshot', arguments: { scope: 'window' } });
  const image = shot.content.find((item) => item.type === 'image');
  check(!shot.isError && image?.mimeType === 'image/png' &&
        Buffer.from(image.data, 'base64').subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
    'a screenshot comes back as a PNG image', { ...shot, content: shot.content.map((item) => item.type) });

  // Admission is the session's: no call can name another application.
  const other = await client.callTool({ name: 'launch', arguments: { targetBundleId: 'gnome-calculator' } });
  check(other.isError === true && textOf(other).includes('arguments.targetBundleId'),
    'a call naming a denied application is refused', other);
  const widened = await client.callTool({ name: 'query', arguments: { approvedApps: ['gnome-calculator'] } });
  check(widened.isError === true && textOf(widened).includes('arguments.approvedApps'),
    'a call cannot widen the approved applications', widened);

  // Bad arguments: the model sees why (a tool error); a call of no tool is the protocol's error.
  const misspelt = await client.callTool({ name: 'query', arguments: { selector: { name: 'OK' } } });
  check(misspelt.isError === true && textOf(misspelt).includes('arguments.selector.name'),
    'an unknown selector criterion is refused, not ignored', misspelt);
  const mistyped = await client.callTool({ name: 'click', arguments: { point: { x: 'left', y: 1 } } });
  check(mistyped.isError === true && textOf(mistyped).includes('arguments.point.x'),
    'a point of the wrong type is refused', mistyped);
  let unknownError;
  try {
    await client.callTool({ name: 'format-disk', arguments: {} });
  } catch (error) {
    unknownError = error;
  }
  check(unknownError?.code === -32602, 'a tool that does not exist is a JSON-RPC error', String(unknownError));

  await client.ping();
  // The transport's child process (not public API): how the server ended, by itself (status 0
  // once its input closed) or by the transport's SIGTERM two seconds later.
  const child = transport._process;
  const ended = child ? new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))
    : Promise.resolve(undefined);
  await client.close();
  const how = await ended;
  check(how === undefined || (how.code === 0 && how.signal === null), 'the server exits by itself when the client closes', how);
  await eventually(() => pid === undefined || !alive(pid), 10, 'the server ends when the client closes');
  check(true, 'the server is gone once the client closes');
  check(readdirSync(shots).length === 1, 'one screenshot written', readdirSync(shots));
}

try {
  await main();
} catch (error) {
  failures += 1;
  console.error(`  FAIL ${error?.stack ?? error}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
