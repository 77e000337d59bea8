// The demo page: agent state, pairing, printer list and a test print, using the client module
// exactly as a web application would. `?agent=https://localhost:9112` points it at another port.
import { createAgent, DEFAULT_BASE_URL } from '../vantelorix-agent.js';

const SAMPLES = {
  zpl: [
    '^XA',
    '^CI28',
    '^FO50,40^A0N,30,30^FDVantelorix^FS',
    '^FO50,100^A0N,30,30^FDHello, label!^FS',
    '^FO300,40^BXN,5,200^FDVX-0001^FS',
    '^XZ',
  ].join('\n'),
  tspl: [
    'SIZE 58 mm, 40 mm',
    'GAP 2 mm, 0 mm',
    'CLS',
    'TEXT 50,40,"3",0,1,1,"Vantelorix"',
    'TEXT 50,100,"3",0,1,1,"Hello, label!"',
    'DMATRIX 300,40,60,60,"VX-0001"',
    'PRINT 1,1',
  ].join('\n'),
};

const $ = (id) => document.getElementById(id);
const baseUrl = new URLSearchParams(location.search).get('agent') || DEFAULT_BASE_URL;

let agent;
try {
  agent = createAgent({ baseUrl });
} catch (e) {
  agent = createAgent();
  show('agent-state', 'error', `${e.message} Using ${DEFAULT_BASE_URL}.`);
}
$('agent-url').textContent = agent.baseUrl;

function show(id, state, text) {
  const el = $(id);
  el.dataset.state = state;
  el.textContent = text;
}

// Runs an action with its button disabled, so a double click cannot send a request twice.
async function busy(button, action) {
  button.disabled = true;
  try {
    await action();
  } finally {
    button.disabled = false;
  }
}

function showPairing(health) {
  if (agent.isPaired()) {
    show('pair-state', 'ok', 'This browser is paired with the agent.');
  } else if (health && !health.paired) {
    $('pair-code').value = health.pairingCode;
    show('pair-state', '', `The agent shows the pairing code ${health.pairingCode}. Press Pair to connect.`);
  } else if (health) {
    show('pair-state', '',
      'The agent is paired with another application. Enter its current pairing code to pair this ' +
      'browser instead (the other application will then need to pair again).');
  } else {
    show('pair-state', '', 'Not paired.');
  }
}

// A refused token means the pairing is gone: say so where the user can act on it.
function handleUnpaired(error) {
  if (error.kind === 'unpaired') {
    show('pair-state', 'error', error.message);
    $('printer').replaceChildren();
  }
}

async function checkAgent() {
  show('agent-state', 'busy', 'Looking for the print agent…');
  try {
    const health = await agent.health();
    show('agent-state', 'ok',
      `VantelorixAgent ${health.version} is running · ${health.paired ? 'paired' : 'waiting for pairing'}`);
    showPairing(health);
    return health;
  } catch (error) {
    show('agent-state', 'error', error.message);
    showPairing(null);
    return null;
  }
}

async function findPrinters() {
  if (!agent.isPaired()) {
    show('printers-state', '', 'Pair this browser to list printers.');
    return;
  }
  show('printers-state', 'busy', 'Looking for printers on the local network…');
  try {
    const list = await agent.printers();
    const select = $('printer');
    const previous = select.value;
    select.replaceChildren(...list.map((p) => {
      const option = new Option(`${p.name} · ${p.language.toUpperCase()} · ${p.dpi} dpi`, p.id);
      option.title = `${p.model} (${p.id})`;
      option.dataset.name = p.name;
      return option;
    }));
    if (list.some((p) => p.id === previous)) select.value = previous;
    if (list.length === 0) {
      show('printers-state', 'error', 'No printer found. Is the printer on and on this network?');
      return;
    }
    const word = await agent.status();
    show('printers-state', 'ok',
      `${list.length === 1 ? '1 printer' : `${list.length} printers`} found · status: ${word}`);
  } catch (error) {
    show('printers-state', 'error', error.message);
    handleUnpaired(error);
  }
}

$('check').addEventListener('click', (e) => busy(e.currentTarget, checkAgent));
$('find').addEventListener('click', (e) => busy(e.currentTarget, findPrinters));

$('pair-form').addEventListener('submit', (e) => {
  e.preventDefault();
  busy($('pair'), async () => {
    show('pair-state', 'busy', 'Pairing…');
    try {
      await agent.pair($('pair-code').value);
      $('pair-code').value = '';
      await checkAgent();
      await findPrinters();
    } catch (error) {
      show('pair-state', 'error', error.message);
    }
  });
});

$('unpair').addEventListener('click', () => {
  agent.forgetPairing();
  $('printer').replaceChildren();
  show('printers-state', '', 'Pair this browser to list printers.');
  checkAgent();
});

for (const radio of document.querySelectorAll('input[name=language]')) {
  radio.addEventListener('change', () => { $('label-data').value = SAMPLES[radio.value]; });
}
$('label-data').value = SAMPLES.zpl;

$('print-form').addEventListener('submit', (e) => {
  e.preventDefault();
  busy($('print'), async () => {
    const select = $('printer');
    const name = select.selectedOptions[0]?.dataset.name ?? '';
    show('print-state', 'busy', 'Printing…');
    try {
      await agent.print({
        printerId: select.value,
        data: $('label-data').value,
        density: $('density').value,
        speed: $('speed').value,
      });
      show('print-state', 'ok', `The label went to ${name}.`);
    } catch (error) {
      show('print-state', 'error', error.message);
      handleUnpaired(error);
    }
  });
});

if (await checkAgent()) await findPrinters();
