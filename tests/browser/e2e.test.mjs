// The web application's side, end to end: headless Chromium opens the demo page, which uses the
// client module to talk to the real agent over HTTPS, pairs, lists a fake printer and prints.
//
// Run it through run-e2e.sh (ctest does): everything here must live in a private network
// namespace, because the agent scans the local networks for printers.
//
// Environment: VX_AGENT, the agent executable (required); VX_CHROMIUM, default /usr/bin/chromium.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import https from 'node:https';
import { chromium } from 'playwright-core';

const AGENT = process.env.VX_AGENT;
const CHROMIUM = process.env.VX_CHROMIUM || '/usr/bin/chromium';
const WEB_SERVER = fileURLToPath(new URL('../../web/serve.mjs', import.meta.url));
const AGENT_URL = 'https://localhost:9111';
const TOKEN_KEY = `vantelorix-agent-token:${AGENT_URL}`;
const PRINTER_ID_ANSWER = 'VX-LP100,V1.2.0,8,8192KB';

// Chromium as it runs on a locked-down machine; the profile is fresh for every case.
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// ---- processes and clean-up -------------------------------------------------------------------

const children = new Set();

// Each child gets a process group of its own, so that ending it by its id also ends the helper
// processes it started (Chromium's renderers, for one).
function startChild(file, args, env) {
  const child = spawn(file, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.setEncoding('utf8').on('data', (s) => { child.output += s; });
  child.stderr.setEncoding('utf8').on('data', (s) => { child.output += s; });
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  children.add(child);
  return child;
}

async function stopChild(child) {
  if (!children.delete(child)) return;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const signalGroup = (signal) => {
    try { process.kill(-child.pid, signal); } catch { /* already gone */ }
  };
  signalGroup('SIGTERM');
  const done = await Promise.race([child.exited.then(() => true), sleep(3000).then(() => false)]);
  if (!done) {
    signalGroup('SIGKILL');
    await Promise.race([child.exited, sleep(3000)]);
  }
}

function killAllNow() {
  for (const child of children) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  children.clear();
}
process.on('exit', killAllNow);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { killAllNow(); process.exit(1); });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value, at most `timeoutMs`.
async function waitFor(what, probe, timeoutMs = 10000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// ---- the fake printer and the web server, shared by the cases ----------------------------------

// A label printer on 127.0.0.1:9100: it answers the identification query and keeps every other
// connection's bytes as one job.
function startFakePrinter() {
  const jobs = [];
  const server = net.createServer((socket) => {
    const chunks = [];
    socket.on('data', (chunk) => {
      chunks.push(chunk);
      if (Buffer.concat(chunks).toString('latin1') === '~HI\r\n') socket.write(PRINTER_ID_ANSWER);
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      const bytes = Buffer.concat(chunks);
      if (bytes.length > 0 && bytes.toString('latin1') !== '~HI\r\n') jobs.push(bytes);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(9100, '127.0.0.1', () => resolve({ server, jobs }));
  });
}

let shared;
async function sharedFixtures() {
  if (shared) return shared;
  const printer = await startFakePrinter();
  const web = startChild(process.execPath, [WEB_SERVER, '--port', '3000', '--host', '127.0.0.1'],
    process.env);
  shared = { printer, web };
  await waitFor('the web server', () => web.output.includes('Serving') || web.exitCode !== null);
  assert.equal(web.exitCode, null, `web server ended: ${web.output}`);
  return shared;
}

after(async () => {
  if (!shared) return;
  await stopChild(shared.web);
  await new Promise((resolve) => shared.printer.server.close(resolve));
});

// ---- one agent and one browser per case ---------------------------------------------------------

// A request from this process (not the browser), trusting exactly the agent's certificate.
function agentRequest(stack, path, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: 'localhost', family: 4, port: 9111, path, method, headers, ca: stack.cert, timeout: 10000,
    }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (s) => { text += s; }).on('end', () => {
        resolve({ status: res.statusCode, headers: res.headers, text });
      });
    });
    req.on('timeout', () => req.destroy(new Error('request timed out')));
    req.on('error', reject);
    req.end(body);
  });
}

function readConfig(stack) {
  return JSON.parse(readFileSync(join(stack.configDir, 'config.json'), 'utf8'));
}

async function startAgent(tmp) {
  const xdg = join(tmp, 'config');
  mkdirSync(xdg);
  const agent = startChild(AGENT, [], { ...process.env, XDG_CONFIG_HOME: xdg, HOME: join(tmp, 'home') });
  const configDir = join(xdg, 'VantelorixAgent');
  const stack = { agent, configDir };
  await waitFor('the agent\'s certificate', () => agent.exitCode !== null || existsSync(join(configDir, 'cert.pem')));
  assert.equal(agent.exitCode, null, `agent ended: ${agent.output}`);
  // The certificate file may be seen before it is complete: read it once the agent answers.
  await waitFor('the agent to answer', async () => {
    if (agent.exitCode !== null) throw new Error(`agent ended: ${agent.output}`);
    try {
      stack.cert = readFileSync(join(configDir, 'cert.pem'));
      return (await agentRequest(stack, '/health')).status === 200;
    } catch {
      return false;
    }
  });
  const banner = /Pairing code: (\d{6})/.exec(agent.output);
  assert.ok(banner, `no pairing code in the agent's banner: ${agent.output}`);
  stack.bannerCode = banner[1];
  return stack;
}

// Trusts the agent's certificate the way a user does on Linux: as a trusted server certificate
// in the user's NSS database ($HOME/.pki/nssdb), which Chromium reads.
function trustCertificate(home, certFile) {
  const db = `sql:${join(home, '.pki', 'nssdb')}`;
  mkdirSync(join(home, '.pki', 'nssdb'), { recursive: true });
  execFileSync('certutil', ['-N', '-d', db, '--empty-password'], { stdio: 'pipe' });
  execFileSync('certutil', ['-A', '-d', db, '-t', 'P,,', '-n', 'VantelorixAgent', '-i', certFile],
    { stdio: 'pipe' });
}

async function startBrowser(tmp) {
  const home = join(tmp, 'home');
  const proc = startChild(CHROMIUM, [
    ...CHROMIUM_FLAGS, `--user-data-dir=${join(tmp, 'profile')}`, '--remote-debugging-port=0',
    'about:blank',
  ], { ...process.env, HOME: home });
  const ws = await waitFor('Chromium\'s DevTools endpoint', () => {
    if (proc.exitCode !== null) throw new Error(`Chromium ended: ${proc.output}`);
    return /DevTools listening on (ws:\/\/\S+)/.exec(proc.output)?.[1];
  }, 30000);
  const browser = await chromium.connectOverCDP(ws, { timeout: 30000 });
  const context = browser.contexts()[0];
  const page = await context.newPage();
  page.setDefaultTimeout(15000);

  // What the browser's network stack saw, including what it hid from the page.
  const network = { responses: [], raw: [], failures: [], urls: new Map() };
  const cdp = await context.newCDPSession(page);
  cdp.on('Network.requestWillBeSent', (e) => network.urls.set(e.requestId, e.request.url));
  cdp.on('Network.responseReceived', (e) => network.responses.push({
    url: e.response.url, status: e.response.status, protocol: e.response.protocol, type: e.type,
  }));
  // The status and headers as they came over the wire, also for answers the page may not read.
  cdp.on('Network.responseReceivedExtraInfo', (e) => network.raw.push({
    requestId: e.requestId, status: e.statusCode, headers: e.headers,
  }));
  cdp.on('Network.loadingFailed', (e) => network.failures.push({
    url: network.urls.get(e.requestId), error: e.errorText, cors: e.corsErrorStatus?.corsError,
  }));
  await cdp.send('Network.enable');
  return { proc, browser, page, network };
}

// One case: a fresh temporary folder, agent and browser, all ended whatever happens.
async function withStack(body) {
  const fixtures = await sharedFixtures();
  fixtures.printer.jobs.length = 0;
  const tmp = mkdtempSync(join(tmpdir(), 'vx-browser-'));
  let stack;
  let browser;
  try {
    mkdirSync(join(tmp, 'home'));
    stack = await startAgent(tmp);
    trustCertificate(join(tmp, 'home'), join(stack.configDir, 'cert.pem'));
    browser = await startBrowser(tmp);
    await body({ ...stack, ...browser, jobs: fixtures.printer.jobs });
  } finally {
    if (browser) {
      await Promise.race([browser.browser.close().catch(() => {}), sleep(3000)]);
      await stopChild(browser.proc);
    }
    if (stack) await stopChild(stack.agent);
    rmSync(tmp, { recursive: true, force: true });
  }
}

// The wire-level answers the browser got for `url`.
function rawAnswers(network, url) {
  return network.raw.filter((r) => network.urls.get(r.requestId) === url);
}

async function textOf(page, selector) {
  return (await page.textContent(selector)) ?? '';
}

// Waits until the element's text matches `pattern`; on a timeout, says what the text was.
async function waitForText(page, selector, pattern) {
  try {
    await page.waitForFunction(([sel, source, flags]) =>
      new RegExp(source, flags).test(document.querySelector(sel)?.textContent ?? ''),
    [selector, pattern.source, pattern.flags]);
  } catch (e) {
    throw new Error(`${selector} never matched ${pattern}; it reads "${await textOf(page, selector)}"`,
      { cause: e });
  }
}

// ---- the cases ---------------------------------------------------------------------------------

const TSPL_LABEL = [
  'SIZE 58 mm, 40 mm',
  'GAP 2 mm, 0 mm',
  'DENSITY 8',
  'SPEED 4',
  'CLS',
  'TEXT 50,40,"3",0,1,1,"Grüße €5"',
  'DMATRIX 200,40,60,60,"123"',
  'PRINT 1,1',
  '',
].join('\n');

// The job options first, then the translation: one label per PRINT-delimited piece, so the copy
// count behind PRINT makes a second, empty label.
const EXPECTED_JOB = [
  '~SD10', '^PR3',
  '^XA', '^CI28', '~SD8', '^PR4',
  '^FO50,40^A0N,20,20^FDGrüße €5^FS',
  '^FO200,40^BXN,60,200^FD123^FS',
  '^XZ',
  '^XA', '^CI28', '^XZ',
  '',
].join('\n');

test('the demo page pairs, lists the printer and prints a TSPL label as ZPL over HTTP/2',
  { timeout: 120000 }, () => withStack(async (s) => {
    const { page } = s;
    await page.goto('http://localhost:3000/demo/');

    // Unpaired: the page shows the agent and fills in the code the agent offers on /health.
    await waitForText(page, '#agent-state', /^VantelorixAgent 1\.0\.0 is running · waiting for pairing$/);
    assert.equal(await page.inputValue('#pair-code'), s.bannerCode);
    assert.match(await textOf(page, '#pair-state'), new RegExp(`pairing code ${s.bannerCode}\\b`));

    await page.click('#pair');
    await waitForText(page, '#pair-state', /^This browser is paired with the agent\.$/);
    await waitForText(page, '#agent-state', /^VantelorixAgent 1\.0\.0 is running · paired$/);
    const token = await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY);
    assert.match(token, /^[a-z]{3}_[0-9a-f]{64}$/);
    assert.equal(token, readConfig(s).apiToken, 'the stored token is the one the agent saved');

    await waitForText(page, '#printers-state', /^1 printer found · status: ready$/);
    const options = await page.$$eval('#printer option', (list) => list.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['net-127.0.0.1', `${PRINTER_ID_ANSWER} (127.0.0.1) · ZPL · 203 dpi`]]);

    await page.check('input[name=language][value=tspl]');
    assert.match(await page.inputValue('#label-data'), /^SIZE .*PRINT 1,1$/s, 'the TSPL sample is loaded');
    await page.fill('#label-data', TSPL_LABEL);
    await page.fill('#density', '10');
    await page.fill('#speed', '3');
    await page.click('#print');
    await waitForText(page, '#print-state', new RegExp(`^The label went to ${PRINTER_ID_ANSWER} \\(127\\.0\\.0\\.1\\)\\.$`));

    const jobs = await waitFor('the job at the printer', () => s.jobs.length > 0 && s.jobs);
    assert.equal(jobs.length, 1);
    assert.equal(jobs[0].toString('hex'), Buffer.from(EXPECTED_JOB, 'utf8').toString('hex'),
      `delivered: ${JSON.stringify(jobs[0].toString('utf8'))}`);

    // Every answer from the agent came over HTTP/2, and every endpoint was used.
    const fromAgent = s.network.responses.filter((r) => r.url.startsWith(`${AGENT_URL}/`));
    for (const path of ['/health', '/pair', '/printers', '/status', '/print']) {
      assert.ok(fromAgent.some((r) => new URL(r.url).pathname === path && r.status === 200),
        `no 200 answer for ${path}: ${JSON.stringify(fromAgent)}`);
    }
    assert.deepEqual([...new Set(fromAgent.map((r) => r.protocol))], ['h2']);
    assert.deepEqual(s.network.failures.filter((f) => f.url?.startsWith(AGENT_URL)), []);
    // The browser trusted the certificate from its first connection on.
    assert.doesNotMatch(s.agent.output, /TLS handshake error/);

    // The pairing survives a reload: the token comes back from localStorage.
    await page.reload();
    await waitForText(page, '#pair-state', /^This browser is paired with the agent\.$/);
    await waitForText(page, '#printers-state', /^1 printer found · status: ready$/);

    // Another application pairs with the agent's fresh code: this browser's token is refused,
    // the page says so and drops it.
    const repair = await agentRequest(s, '/pair', {
      method: 'POST', body: JSON.stringify({ code: readConfig(s).pairingCode }),
    });
    assert.equal(repair.status, 200, repair.text);
    await page.click('#find');
    await waitForText(page, '#pair-state', /no longer accepts this browser's pairing/);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY), null);
    assert.equal(await page.locator('#printer option').count(), 0);
  }));

test('a page from an origin the agent does not allow cannot read its answers or pair',
  { timeout: 120000 }, () => withStack(async (s) => {
    const { page } = s;
    await page.goto('http://127.0.0.1:3000/demo/');

    // The agent answers, but without the cross-origin grant the browser keeps the answer from
    // the page, which reports the agent as unreachable.
    await waitForText(page, '#agent-state', /^Cannot reach the print agent at https:\/\/localhost:9111\./);
    assert.equal(await page.inputValue('#pair-code'), '', 'the page must not learn the code');
    assert.ok(s.network.failures.some((f) => f.url === `${AGENT_URL}/health` &&
      f.cors === 'MissingAllowOriginHeader'), `no cross-origin refusal: ${JSON.stringify(s.network.failures)}`);
    const health = rawAnswers(s.network, `${AGENT_URL}/health`);
    assert.deepEqual(health.map((r) => r.status), [200], 'the browser got the agent\'s answer');
    assert.equal(health[0].headers['access-control-allow-origin'], undefined);
    const direct = await agentRequest(s, '/health', { headers: { Origin: 'http://127.0.0.1:3000' } });
    assert.equal(direct.status, 200);
    assert.equal(direct.headers['access-control-allow-origin'], undefined);
    assert.deepEqual(JSON.parse(direct.text), { pairingCode: s.bannerCode, version: '1.0.0' });

    // Even knowing the code, the page cannot pair: the pre-flight gets no grant ...
    await page.fill('#pair-code', s.bannerCode);
    await page.click('#pair');
    await waitForText(page, '#pair-state', /^Cannot reach the print agent/);
    // ... and a request that needs no pre-flight is refused by the agent itself.
    const opaque = await page.evaluate(async ([url, code]) => {
      const r = await fetch(url, {
        method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify({ code }),
      });
      return r.type;
    }, [`${AGENT_URL}/pair`, s.bannerCode]);
    assert.equal(opaque, 'opaque');
    await waitFor('the answer to the simple pairing request',
      () => rawAnswers(s.network, `${AGENT_URL}/pair`).some((r) => r.status === 403));

    const config = readConfig(s);
    assert.equal(config.apiToken, '', 'the agent must still be unpaired');
    assert.equal(config.pairingCode, s.bannerCode);
    assert.equal(s.jobs.length, 0);
  }));
