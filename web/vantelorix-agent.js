// Talks to VantelorixAgent, the print agent that runs on the user's PC, from a web page.
//
//   import { createAgent } from './vantelorix-agent.js';
//   const agent = createAgent();               // https://localhost:9111
//   await agent.pair('123456');                // once; the token is kept in localStorage
//   const [printer] = await agent.printers();
//   await agent.print({ printerId: printer.id, data: '^XA^FO50,50^A0N,30,30^FDHello^FS^XZ' });
//
// Every failure is thrown as an AgentError whose message can be shown to the user as it is and
// whose `kind` tells the page what to offer next (see AgentError).
//
// No dependencies: a plain ES module for any current browser (and Node 18 or later).

/** The address the agent serves on unless told otherwise. */
export const DEFAULT_BASE_URL = 'https://localhost:9111';

const TOKEN_KEY_PREFIX = 'vantelorix-agent-token:';
const DEFAULT_TIMEOUT_MS = 15000;
// A print can wait for a network scan (a few seconds) and then for the printer to take the job
// (up to 35 s), so it gets more time than the other calls.
const DEFAULT_PRINT_TIMEOUT_MS = 60000;

/**
 * A failure, worded for the user. `kind` is one of:
 *  - "unreachable": the request never got an answer the page may read: the agent is not running,
 *    this browser does not trust its certificate yet, or this site is not allowed to use it;
 *  - "timeout": the agent did not answer in time;
 *  - "unpaired": the agent wants a (new) pairing; the stored token has been dropped;
 *  - "rejected": the agent refused the request (`status` is the HTTP status, the message the
 *    agent's own text, e.g. "Invalid pairing code" or "Printer not found");
 *  - "delivery": the agent could not hand the job to the printer (the message carries its reason);
 *  - "invalid": the call's arguments were refused before anything was sent;
 *  - "protocol": the answer was not what an agent sends (wrong address?).
 */
export class AgentError extends Error {
  /**
   * @param {string} message text for the user
   * @param {{kind: string, status?: number, detail?: string, cause?: unknown}} info
   */
  constructor(message, { kind, status = 0, detail = '', cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'AgentError';
    /** @type {string} */
    this.kind = kind;
    /** HTTP status of the agent's answer, 0 when there was none. @type {number} */
    this.status = status;
    /** The agent's own text, when it gave one. @type {string} */
    this.detail = detail;
  }
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, String(v)),
    removeItem: (k) => void items.delete(k),
  };
}

function defaultStorage() {
  try {
    // Reading the property throws where storage is blocked (some private modes, sandboxed frames).
    if (globalThis.localStorage) return globalThis.localStorage;
  } catch {
    /* fall through */
  }
  return memoryStorage();
}

function normaliseBaseUrl(baseUrl) {
  let url;
  try {
    url = new URL(baseUrl);
  } catch (cause) {
    throw new AgentError(`Not a valid agent address: ${baseUrl}`, { kind: 'invalid', cause });
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') {
    throw new AgentError(`Not a valid agent address: ${baseUrl}`, { kind: 'invalid' });
  }
  return url.origin;
}

/** A client for one agent. Make it with createAgent(). */
export class AgentClient {
  /**
   * @param {object} [options]
   * @param {string} [options.baseUrl] the agent's address, default https://localhost:9111
   * @param {{getItem(k: string): string|null, setItem(k: string, v: string): void,
   *          removeItem(k: string): void}} [options.storage] where the token is kept,
   *        default localStorage (an in-memory store where that is unavailable)
   * @param {number} [options.timeoutMs] time limit for health, pair, printers and status
   * @param {number} [options.printTimeoutMs] time limit for print
   * @param {typeof fetch} [options.fetch] the fetch to use, default the global one
   */
  constructor(options = {}) {
    /** The agent's origin, e.g. "https://localhost:9111". @type {string} */
    this.baseUrl = normaliseBaseUrl(options.baseUrl ?? DEFAULT_BASE_URL);
    this._storage = options.storage ?? defaultStorage();
    this._timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    this._printTimeoutMs = options.printTimeoutMs ?? DEFAULT_PRINT_TIMEOUT_MS;
    this._fetch = options.fetch ?? ((...args) => globalThis.fetch(...args));
    // One token per agent address, so two agents on two ports do not overwrite each other's.
    this._tokenKey = TOKEN_KEY_PREFIX + this.baseUrl;
  }

  /** The stored API token, or null when this browser has not paired. @returns {string|null} */
  get token() {
    try {
      return this._storage.getItem(this._tokenKey) || null;
    } catch {
      return null;
    }
  }

  /** True when a token is stored (the agent may still refuse it after a re-pairing elsewhere). */
  isPaired() {
    return this.token !== null;
  }

  /** Drops the stored token; the next printer call needs a new pairing. */
  forgetPairing() {
    try {
      this._storage.removeItem(this._tokenKey);
    } catch {
      /* nothing stored, nothing to drop */
    }
  }

  /**
   * Asks the agent whether it runs. Needs no pairing.
   * @returns {Promise<{version: string, paired: boolean, pairingCode?: string}>} `paired` is the
   *   agent's view (it has given out a token); `pairingCode` is present only while it has not.
   */
  async health() {
    const body = await this._call('GET', '/health');
    if (!body || typeof body.version !== 'string') throw this._protocolError();
    const result = { version: body.version, paired: typeof body.pairingCode !== 'string' };
    if (!result.paired) result.pairingCode = body.pairingCode;
    return result;
  }

  /**
   * Exchanges the six-digit pairing code the agent shows for an API token and stores the token.
   * Blanks around the code are ignored.
   * @param {string} code
   * @returns {Promise<void>}
   */
  async pair(code) {
    const trimmed = String(code ?? '').trim();
    if (!/^\d{6}$/.test(trimmed)) {
      throw new AgentError('The pairing code is the six digits the agent shows.', {
        kind: 'invalid',
      });
    }
    const body = await this._call('POST', '/pair', { code: trimmed });
    if (!body || typeof body.token !== 'string' || body.token === '') {
      throw this._protocolError();
    }
    try {
      this._storage.setItem(this._tokenKey, body.token);
    } catch (cause) {
      throw new AgentError('Paired, but this browser could not store the token.', {
        kind: 'invalid',
        cause,
      });
    }
  }

  /**
   * Lists the printers the agent can reach (it scans the local network when its list is older
   * than a few seconds, so this can take a few seconds).
   * @returns {Promise<Array<{id: string, name: string, model: string, connection: string,
   *   language: string, dpi: number, status: string}>>} empty when none was found
   */
  async printers() {
    const body = await this._call('GET', '/printers', undefined, { auth: true });
    if (body === null) return [];
    if (!Array.isArray(body)) throw this._protocolError();
    return body;
  }

  /**
   * One word about the first printer the agent finds: "ready", or "offline" when there is none.
   * @returns {Promise<string>}
   */
  async status() {
    const body = await this._call('GET', '/status', undefined, { auth: true });
    if (!body || typeof body.printerStatus !== 'string') throw this._protocolError();
    return body.printerStatus;
  }

  /**
   * Prints label data (ZPL or TSPL; the agent translates it to the printer's language).
   * Resolves once the printer has taken the whole job.
   * @param {object} job
   * @param {string} job.printerId `id` of a printer from printers()
   * @param {string} job.data the label program
   * @param {number} [job.density] print darkness on the printer's scale; leave out for its own
   * @param {number} [job.speed] print speed on the printer's scale; leave out for its own
   * @returns {Promise<void>}
   */
  async print({ printerId, data, density, speed } = {}) {
    if (typeof printerId !== 'string' || printerId === '') {
      throw new AgentError('Choose a printer first.', { kind: 'invalid' });
    }
    if (typeof data !== 'string' || data === '') {
      throw new AgentError('There is no label data to print.', { kind: 'invalid' });
    }
    const request = { printerId, data };
    for (const [name, value] of [['density', density], ['speed', speed]]) {
      if (value === undefined || value === null || value === '') continue;
      const n = Number(value);
      if (!Number.isSafeInteger(n) || n < 0) {
        throw new AgentError(`The ${name} must be a whole number (0 or empty: printer default).`, {
          kind: 'invalid',
        });
      }
      if (n > 0) request[name] = n;
    }
    const body = await this._call('POST', '/print', request, {
      auth: true,
      timeoutMs: this._printTimeoutMs,
    });
    if (!body || typeof body.success !== 'boolean') throw this._protocolError();
    if (!body.success) {
      const detail = typeof body.error === 'string' ? body.error : '';
      throw new AgentError(`The printer did not take the job: ${detail || 'no reason given'}`, {
        kind: 'delivery',
        status: 200,
        detail,
      });
    }
  }

  async _call(method, path, payload, { auth = false, timeoutMs = this._timeoutMs } = {}) {
    const headers = {};
    if (payload !== undefined) headers['Content-Type'] = 'application/json';
    if (auth) {
      const token = this.token;
      if (token === null) {
        throw new AgentError('This browser is not paired with the print agent yet. Enter the ' +
          'pairing code that the agent shows.', { kind: 'unpaired' });
      }
      headers.Authorization = `Bearer ${token}`;
    }
    const signal = typeof AbortSignal.timeout === 'function' ? AbortSignal.timeout(timeoutMs) : undefined;
    let response;
    try {
      response = await this._fetch(this.baseUrl + path, {
        method,
        headers,
        body: payload === undefined ? undefined : JSON.stringify(payload),
        signal,
        // The agent uses no cookies; the token travels in the Authorization header only.
        credentials: 'omit',
        cache: 'no-store',
      });
    } catch (cause) {
      if (cause && (cause.name === 'TimeoutError' || cause.name === 'AbortError')) {
        throw new AgentError(`The print agent did not answer within ${timeoutMs / 1000} s.`,
          { kind: 'timeout', cause });
      }
      // Browsers report a refused connection, an untrusted certificate and a refused
      // cross-origin answer alike, without telling which: name all three.
      throw new AgentError(`Cannot reach the print agent at ${this.baseUrl}. Make sure ` +
        'VantelorixAgent is running, that this browser trusts its certificate (open ' +
        `${this.baseUrl}/health once and accept it), and that this site may use the agent.`,
      { kind: 'unreachable', cause });
    }

    let body;
    let parsed = false;
    try {
      const text = await response.text();
      if ((response.headers.get('Content-Type') || '').startsWith('application/json')) {
        body = JSON.parse(text);
        parsed = true;
      }
    } catch {
      parsed = false;
    }
    if (response.ok) {
      if (!parsed) throw this._protocolError(response.status);
      return body;
    }
    const detail = parsed && body && typeof body.error === 'string' ? body.error : '';
    if (response.status === 401) {
      this.forgetPairing();
      throw new AgentError('The print agent no longer accepts this browser\'s pairing. Enter the ' +
        'pairing code again.', { kind: 'unpaired', status: 401, detail });
    }
    if (detail === '') throw this._protocolError(response.status);
    throw new AgentError(detail, { kind: 'rejected', status: response.status, detail });
  }

  _protocolError(status = 0) {
    return new AgentError(`The answer from ${this.baseUrl} is not one the print agent gives` +
      `${status ? ` (HTTP ${status})` : ''}. Is the agent address right?`, {
      kind: 'protocol',
      status,
    });
  }
}

/**
 * Makes a client for the agent.
 * @param {ConstructorParameters<typeof AgentClient>[0]} [options] see AgentClient
 * @returns {AgentClient}
 */
export function createAgent(options) {
  return new AgentClient(options);
}

/** One-call forms on a client with the given options (default: https://localhost:9111). */

/** @param {ConstructorParameters<typeof AgentClient>[0]} [options] @see AgentClient#health */
export const health = (options) => createAgent(options).health();
/** @param {string} code @param {ConstructorParameters<typeof AgentClient>[0]} [options] @see AgentClient#pair */
export const pair = (code, options) => createAgent(options).pair(code);
/** @param {ConstructorParameters<typeof AgentClient>[0]} [options] @see AgentClient#printers */
export const printers = (options) => createAgent(options).printers();
/** @param {ConstructorParameters<typeof AgentClient>[0]} [options] @see AgentClient#status */
export const status = (options) => createAgent(options).status();
/** @param {Parameters<AgentClient['print']>[0]} job @param {ConstructorParameters<typeof AgentClient>[0]} [options] @see AgentClient#print */
export const print = (job, options) => createAgent(options).print(job);
