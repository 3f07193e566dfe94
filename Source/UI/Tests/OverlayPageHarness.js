// Plays the browser side of the library's pages under node, for the UI tests.
//
//   node OverlayPageHarness.js values FILE
//     Reads every line of FILE as one JavaScript expression and prints, one line each, how the
//     engine read it (describe below), or "error:" with the engine's message.
//
//   node OverlayPageHarness.js page FILE
//     FILE is JSON: {"pageScript": text, "scripts": [text...], "steps": [...]}. Defines a window with
//     a recording qd.social, runs the page script, then the steps in order:
//       {"register": true}            registers a state listener (window.qnv.registerStatesListener)
//       {"register": "twice"}         registers a second one
//       {"register": "not-a-function"}
//       {"unregister": true}          unregisters the listener registered first
//       {"run": N}                    runs scripts[N]
//       {"dropSocial": true}          removes window.qd.social
//     and prints one JSON line per event: {"listener": [arguments]} for every state the listener
//     heard, {"social": [registered, features]} for every call of qd.social.onStatesListenerUpdated,
//     {"error": message} for every step that threw.
'use strict';
const fs = require('fs');

function describe(value) {
  if (value === null) return 'null';
  if (value === undefined) return 'undefined';
  switch (typeof value) {
    case 'string': {
      const units = [];
      for (let i = 0; i < value.length; ++i) units.push(value.charCodeAt(i).toString(16).padStart(4, '0'));
      return 's:' + units.join(',');
    }
    case 'number': {
      if (Number.isNaN(value)) return 'n:NaN';
      const view = new DataView(new ArrayBuffer(8));
      view.setFloat64(0, value);
      return 'n:' + view.getBigUint64(0).toString(16).padStart(16, '0');
    }
    case 'boolean':
      return 'b:' + value;
    case 'object':
      if (Array.isArray(value)) return '[' + value.map(describe).join(',') + ']';
      return '{' + Object.keys(value).map((key) => describe(key) + ':' + describe(value[key])).join(',') + '}';
    default:
      return 'other:' + typeof value;
  }
}

function values(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  for (const line of lines) {
    try {
      // Indirect eval: the text is read as an expression in the global scope.
      console.log(describe((0, eval)('(' + line + ')')));
    } catch (error) {
      console.log('error:' + error.message);
    }
  }
}

function page(file) {
  const input = JSON.parse(fs.readFileSync(file, 'utf8'));
  const out = (record) => console.log(JSON.stringify(record));
  const social = {
    onStatesListenerUpdated: (...args) => out({social: args}),
  };
  globalThis.window = globalThis;
  window.qd = {social};
  const listeners = [];
  const listener = (...args) => out({listener: args});
  const step = (run) => {
    try {
      run();
    } catch (error) {
      out({error: error.message});
    }
  };
  step(() => (0, eval)(input.pageScript));
  for (const entry of input.steps) {
    if (entry.register === true) {
      step(() => window.qnv.registerStatesListener(listener, entry.features));
      listeners.push(listener);
    } else if (entry.register === 'twice') {
      step(() => window.qnv.registerStatesListener((...args) => out({second: args})));
    } else if (entry.register === 'not-a-function') {
      step(() => window.qnv.registerStatesListener(42));
    } else if (entry.unregister) {
      step(() => window.qnv.unregisterStatesListener(listeners[0]));
    } else if (entry.dropSocial) {
      delete window.qd.social;
    } else if (entry.run !== undefined) {
      step(() => (0, eval)(input.scripts[entry.run]));
    }
  }
}

const [mode, file] = process.argv.slice(2);
if (mode === 'values') values(file);
else if (mode === 'page') page(file);
else {
  console.error('usage: OverlayPageHarness.js values|page FILE');
  process.exit(2);
}
