// The client module against a fake agent (plain HTTP on loopback): what it sends, and how each
// kind of failure reaches the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createAgent, AgentError } from '../../web/vantelorix-agent.js';

const TOKEN = `vxa_${'0123456789abcdef'.repeat(4)}`;
let server;
let baseUrl;
let answer; // (request, body) => [status, contentType, text] | null (never answer)
const seen = [];

before(async () => {
  server = createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, body });
    const reply = answer(req, body);
    if (!reply) return; // a hung agent
    const [status, type, text] = reply;
    res.writeHead(status, { 'Content-Type': type }).end(text);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}`;
});
after(() => {
  server.closeAllConnections();
  server.close();
});

const json = (status, value) => [status, 'application/json', `${JSON.stringify(value)}\n`];

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => items.set(k, v),
    removeItem: (k) => items.delete(k),
  };
}

function client(storage = memoryStorage(), options = {}) {
  return createAgent({ baseUrl, storage, ...options });
}

test('pairing stores the token; printer calls send it and read the agent\'s replies', async () => {
  seen.length = 0;
  answer = (req, body) => {
    switch (req.url) {
      case '/health': return json(200, { pairingCode: '004217', version: '1.0.0' });
      case '/pair': return JSON.parse(body).code === '004217' ? json(200, { token: TOKEN }) : json(403, { error: 'Invalid pairing code' });
      case '/printers': return json(200, null);
      case '/status': return json(200, { printerStatus: 'offline' });
      case '/print': return json(200, { success: true });
      default: return [404, 'text/plain; charset=utf-8', '404 page not found\n'];
    }
  };
  const storage = memoryStorage();
  const agent = client(storage);
  assert.deepEqual(await agent.health(), { version: '1.0.0', paired: false, pairingCode: '004217' });
  assert.equal(agent.isPaired(), false);

  await agent.pair(' 004217 '); // as typed, blanks included
  assert.equal(agent.token, TOKEN);
  assert.deepEqual([...storage.items.keys()], [`vantelorix-agent-token:${baseUrl}`]);
  // Another client on the same storage (a reload of the page) is paired too.
  assert.equal(client(storage).isPaired(), true);

  assert.deepEqual(await agent.printers(), []); // the agent's null: no printer
  assert.equal(await agent.status(), 'offline');
  await agent.print({ printerId: 'net-127.0.0.1', data: 'TEXT 1,1,"0",0,1,1,"a"', density: '', speed: 3 });
  await agent.print({ printerId: 'net-127.0.0.1', data: '^XA^XZ', density: '12', speed: 0 });

  assert.deepEqual(seen.map((r) => [r.method, r.url, r.auth]), [
    ['GET', '/health', undefined],
    ['POST', '/pair', undefined],
    ['GET', '/printers', `Bearer ${TOKEN}`],
    ['GET', '/status', `Bearer ${TOKEN}`],
    ['POST', '/print', `Bearer ${TOKEN}`],
    ['POST', '/print', `Bearer ${TOKEN}`],
  ]);
  assert.deepEqual(JSON.parse(seen[1].body), { code: '004217' });
  // Empty or zero options are left out, so that the printer keeps its own setting.
  assert.deepEqual(JSON.parse(seen[4].body), { printerId: 'net-127.0.0.1', data: 'TEXT 1,1,"0",0,1,1,"a"', speed: 3 });
  assert.deepEqual(JSON.parse(seen[5].body), { printerId: 'net-127.0.0.1', data: '^XA^XZ', density: 12 });
});

test('every failure becomes an AgentError the page can show', async (t) => {
  const paired = () => memoryStorage({ [`vantelorix-agent-token:${baseUrl}`]: TOKEN });
  const job = { printerId: 'net-10.0.0.5', data: '^XA^XZ' };
  const cases = [
    {
      name: 'nothing listens at the address',
      call: () => createAgent({ baseUrl: 'http://127.0.0.1:1', storage: paired() }).health(),
      kind: 'unreachable', message: /^Cannot reach the print agent at http:\/\/127\.0\.0\.1:1\. .*certificate/,
    },
    {
      name: 'the agent does not answer in time',
      answer: () => null,
      call: () => client(paired(), { timeoutMs: 300 }).status(),
      kind: 'timeout', message: /^The print agent did not answer within 0\.3 s\.$/,
    },
    {
      name: 'the token is refused: it is dropped',
      answer: () => json(401, { error: 'Invalid token' }),
      call: async (storage) => client(storage).printers(),
      kind: 'unpaired', status: 401, message: /Enter the pairing code again/, tokenAfter: null,
    },
    {
      name: 'no token yet: nothing is sent',
      storage: memoryStorage,
      call: (storage) => client(storage).print(job),
      kind: 'unpaired', status: 0, message: /not paired/, requests: 0,
    },
    {
      name: 'a wrong pairing code, in the agent\'s words',
      answer: () => json(403, { error: 'Invalid pairing code' }),
      call: (storage) => client(storage).pair('000000'),
      kind: 'rejected', status: 403, message: /^Invalid pairing code$/, tokenAfter: TOKEN,
    },
    {
      name: 'an unknown printer, in the agent\'s words',
      answer: () => json(404, { error: 'Printer not found' }),
      call: (storage) => client(storage).print(job),
      kind: 'rejected', status: 404, message: /^Printer not found$/, tokenAfter: TOKEN,
    },
    {
      name: 'the printer did not take the job',
      answer: () => json(200, { error: 'не удалось подключиться к принтеру 10.0.0.5:9100: dial tcp 10.0.0.5:9100: i/o timeout', success: false }),
      call: (storage) => client(storage).print(job),
      kind: 'delivery', status: 200,
      message: /^The printer did not take the job: не удалось подключиться к принтеру 10\.0\.0\.5:9100: /,
    },
    {
      name: 'an answer no agent gives (a 404 page)',
      answer: () => [404, 'text/plain; charset=utf-8', '404 page not found\n'],
      call: (storage) => client(storage).status(),
      kind: 'protocol', status: 404, message: /not one the print agent gives \(HTTP 404\)/,
    },
    {
      name: 'a pairing code that is not six digits: nothing is sent',
      call: (storage) => client(storage).pair('12345'),
      kind: 'invalid', message: /six digits/, requests: 0,
    },
    {
      name: 'a density that is not a whole number: nothing is sent',
      call: (storage) => client(storage).print({ ...job, density: 2.5 }),
      kind: 'invalid', message: /density must be a whole number/, requests: 0,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      seen.length = 0;
      answer = c.answer ?? (() => json(500, { error: 'unexpected request' }));
      const storage = (c.storage ?? paired)();
      const error = await c.call(storage).then(() => null, (e) => e);
      assert.ok(error instanceof AgentError, `expected an AgentError, got ${error}`);
      assert.equal(error.kind, c.kind);
      assert.match(error.message, c.message);
      if (c.status !== undefined) assert.equal(error.status, c.status);
      if (c.requests !== undefined) assert.equal(seen.length, c.requests);
      if (c.tokenAfter !== undefined) assert.equal(client(storage).token, c.tokenAfter);
    });
  }
});
